// Removal of the "Imported from Excel:" notes that earlier versions wrote into
// the text of imported documents; the workbook's name moves to `import_file`.
//
// The note is matched by hand rather than with std::regex: the lazy file and
// sheet runs backtrack over the whole value, and std::regex recurses once per
// character, which overflows the stack on long notes.
#include <cctype>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/db/sql_quote.h"

namespace vl::init_steps {

namespace {

constexpr std::string_view kMarker = "imported from excel:";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_word(char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || u >= 0x80;
}
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, size_t at, std::string_view word) {
    if (at + word.size() > s.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (fold(s[at + i]) != word[i]) return false;
    return true;
}

size_t skip_space(std::string_view s, size_t i) {
    while (i < s.size() && is_space(s[i])) ++i;
    return i;
}

// What may follow a note (not part of it): " each <word> <number>",
// " declaration" / " we declare", "(the freight of", or the end of the line.
bool note_may_end_at(std::string_view s, size_t i) {
    size_t j = skip_space(s, i);
    const bool spaced = j > i;
    if (spaced && starts_with_ci(s, j, "each")) {
        size_t k = j + 4, k2 = skip_space(s, k);
        if (k2 > k) {
            size_t w = k2;
            while (w < s.size() && is_word(s[w])) ++w;
            if (w > k2) {
                size_t n = skip_space(s, w);
                if (n > w && n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) return true;
            }
        }
    }
    if (spaced && starts_with_ci(s, j, "declaration")) return true;
    if (spaced && starts_with_ci(s, j, "we")) {
        size_t k = j + 2, k2 = skip_space(s, k);
        if (k2 > k && starts_with_ci(s, k2, "declare")) return true;
    }
    if (starts_with_ci(s, j, "(the freight of")) return true;
    // Optional white space, then a line feed or the end of the text.
    for (size_t k = i; k <= s.size(); ++k) {
        if (k == s.size() || s[k] == '\n') return true;
        if (!is_space(s[k])) return false;
    }
    return false;
}

struct Note {
    size_t begin = 0, end = 0;
    std::string file, sheet;
};

// A note starting at `at` (where the marker is), or false.
bool match_note(std::string_view s, size_t at, Note& out) {
    size_t file_start = skip_space(s, at + kMarker.size());
    // Candidate file ends, shortest first: ".xls" before ".xlsx" at one dot.
    for (size_t i = file_start; i < s.size() && s[i] != '\n'; ++i) {
        if (s[i] != '.' || !starts_with_ci(s, i, ".xls")) continue;
        size_t ends[2] = {i + 4, 0};
        int n_ends = 1;
        if (i + 4 < s.size() && (fold(s[i + 4]) == 'x' || fold(s[i + 4]) == 'm')) ends[n_ends++] = i + 5;
        for (int e = 0; e < n_ends; ++e) {
            size_t file_end = ends[e];
            // With a sheet: white space, "/", white space, the shortest sheet run.
            size_t slash = skip_space(s, file_end);
            if (slash < s.size() && s[slash] == '/') {
                size_t sheet_start = skip_space(s, slash + 1);
                for (size_t k = sheet_start; k <= s.size(); ++k) {
                    if (k > sheet_start && s[k - 1] == '\n') break;
                    if (note_may_end_at(s, k)) {
                        out = {at, k, std::string(s.substr(file_start, file_end - file_start)),
                               std::string(s.substr(sheet_start, k - sheet_start))};
                        return true;
                    }
                    if (k == s.size()) break;
                }
            }
            if (note_may_end_at(s, file_end)) {
                out = {at, file_end, std::string(s.substr(file_start, file_end - file_start)), {}};
                return true;
            }
        }
    }
    return false;
}

std::string tidy(const std::string& s) {
    // Runs of two or more spaces or tabs become one space.
    std::string a;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ' ' || s[i] == '\t') {
            size_t j = i;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
            a += (j - i >= 2) ? std::string(" ") : std::string(1, s[i]);
            i = j;
        } else {
            a += s[i++];
        }
    }
    // A line feed followed by blanks and further line feeds becomes one line feed.
    std::string b;
    for (size_t i = 0; i < a.size();) {
        if (a[i] == '\n') {
            size_t j = i + 1;
            while (j < a.size() && (a[j] == ' ' || a[j] == '\t')) ++j;
            if (j < a.size() && a[j] == '\n') {
                while (j < a.size() && a[j] == '\n') ++j;
                b += '\n';
                i = j;
                continue;
            }
        }
        b += a[i++];
    }
    const char* edges = " \t\r\n";
    auto first = b.find_first_not_of(edges);
    if (first == std::string::npos) return {};
    return b.substr(first, b.find_last_not_of(edges) - first + 1);
}

std::string trim_blanks(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// The first `n` characters of UTF-8 text.
std::string cut_chars(const std::string& s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

using vl::sql::quote_ident;

bool is_text_type(const std::string& type) {
    std::string t;
    for (char c : type) t += fold(c);
    return t.empty() || t.find("text") != std::string::npos || t.find("char") != std::string::npos;
}

}  // namespace

NoteCleanup strip_import_notes(std::string_view value) {
    NoteCleanup out;
    std::string kept;
    size_t copied = 0;
    for (size_t i = 0; i + kMarker.size() <= value.size();) {
        Note note;
        if (starts_with_ci(value, i, kMarker) && match_note(value, i, note)) {
            if (!out.found) {
                out.file = note.file;
                out.sheet = note.sheet;
            }
            out.found = true;
            kept.append(value.substr(copied, note.begin - copied));
            copied = note.end;
            i = note.end;
        } else {
            ++i;
        }
    }
    if (!out.found) return out;
    kept.append(value.substr(copied));
    out.cleaned = tidy(kept);
    return out;
}

namespace {

// A table whose text columns may hold notes, with the condition that finds
// them and the partial index that holds exactly those rows.
struct NoteTable {
    std::string name;
    std::vector<std::string> text_cols;
    bool has_import_file = false;
    std::string condition;  // "(...)": some text column holds the marker
    std::string index_name;
    std::string index_sql;  // as sqlite_master keeps it
};

std::vector<NoteTable> note_tables(Db& db) {
    std::vector<Row> tables;
    try {
        // Ordinary tables only: virtual tables and their shadow tables are
        // kept by their own module, and a table without rowid has no handle
        // to write a value back by.
        tables = db.query(
            "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND wr = 0 "
            "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> 'audit_log' ORDER BY name");
    } catch (const std::exception&) {
        return {};
    }
    std::vector<NoteTable> out;
    for (auto& t : tables) {
        NoteTable nt;
        nt.name = t.s("name");
        std::string first_col;
        for (auto& c : db.query("SELECT name, type FROM pragma_table_info(?) ORDER BY cid", {nt.name})) {
            const std::string name = c.s("name");
            if (first_col.empty()) first_col = name;
            if (name == "import_file") {
                nt.has_import_file = true;
                continue;
            }
            if (is_text_type(c.s("type"))) nt.text_cols.push_back(name);
        }
        if (nt.text_cols.empty()) continue;
        std::string where;
        for (auto& c : nt.text_cols) {
            if (!where.empty()) where += " OR ";
            // Reading a wide row's columns is most of a scan's cost; the
            // empty-text test spares the pattern match on the many empty ones.
            where += "(" + quote_ident(c) + " <> '' AND " + quote_ident(c) + " LIKE '%Imported from Excel:%')";
        }
        nt.condition = "(" + where + ")";
        nt.index_name = "idx_import_notes_" + nt.name;
        nt.index_sql = "CREATE INDEX " + quote_ident(nt.index_name) + " ON " + quote_ident(nt.name) + "(" +
                       quote_ident(first_col) + ") WHERE " + nt.condition;
        out.push_back(std::move(nt));
    }
    return out;
}

bool index_is(Db& db, const NoteTable& t) {
    auto sql = db.query_one("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {t.index_name});
    return sql && sql->s("sql") == t.index_sql;
}

}  // namespace

void index_import_notes(Db& db) {
    for (const auto& t : note_tables(db)) {
        if (index_is(db, t)) continue;
        db.exec_script("DROP INDEX IF EXISTS " + quote_ident(t.index_name));
        db.exec_script(t.index_sql);
    }
}

void drop_import_note_indexes(Db& db) {
    for (auto& r : db.query("SELECT name FROM sqlite_master WHERE type = 'index' "
                            "AND name LIKE 'idx\\_import\\_notes\\_%' ESCAPE '\\'"))
        db.exec_script("DROP INDEX " + quote_ident(r.s("name")));
}

bool import_notes_due(Db& db) {
    // The indexes are the ones index_import_notes made for the current
    // layout (the caller knows it is current), so each condition is read
    // back from its index and the lookup reads that index alone.
    for (auto& r : db.query("SELECT tbl_name, name, sql FROM sqlite_master WHERE type = 'index' "
                            "AND name LIKE 'idx\\_import\\_notes\\_%' ESCAPE '\\'")) {
        const std::string sql = r.s("sql");
        const auto at = sql.find(") WHERE (");
        if (at == std::string::npos) return true;
        if (db.scalar("SELECT EXISTS (SELECT 1 FROM " + quote_ident(r.s("tbl_name")) + " INDEXED BY " +
                      quote_ident(r.s("name")) + " WHERE " + sql.substr(at + 8) + ")")
                .as_int() != 0)
            return true;
    }
    return false;
}

int64_t clean_import_notes(Db& db) {
    int64_t rewritten = 0;
    for (const auto& t : note_tables(db)) {
        const auto& text_cols = t.text_cols;
        const bool has_import_file = t.has_import_file;
        const std::string& table = t.name;
        // One pass over the table for all its text columns, or over its
        // index of the rows holding a note when it has one.
        std::string select = "SELECT rowid AS zz_rowid";
        for (auto& c : text_cols) select += ", " + quote_ident(c);
        if (has_import_file) select += ", import_file AS zz_import_file";
        select += " FROM " + quote_ident(table);
        if (index_is(db, t)) select += " INDEXED BY " + quote_ident(t.index_name);
        auto rows = db.query(select + " WHERE " + t.condition);
        for (auto& r : rows) {
            std::string import_file = has_import_file ? r["zz_import_file"].as_text() : std::string();
            for (size_t ci = 0; ci < text_cols.size(); ++ci) {
                const Value& v = r.at(ci + 1);
                if (!v.is_text()) continue;
                auto res = strip_import_notes(v.as_text());
                if (!res.found) continue;
                if (has_import_file) {
                    if (import_file.empty()) {
                        std::string name = res.file;
                        if (!res.sheet.empty()) name += " / " + res.sheet;
                        import_file = cut_chars(trim_blanks(name), 300);
                    }
                    db.execute("UPDATE " + quote_ident(table) + " SET " + quote_ident(text_cols[ci]) +
                                   " = ?, import_file = ? WHERE rowid = ?",
                               {res.cleaned, import_file, r["zz_rowid"]});
                } else {
                    db.execute(
                        "UPDATE " + quote_ident(table) + " SET " + quote_ident(text_cols[ci]) + " = ? WHERE rowid = ?",
                        {res.cleaned, r["zz_rowid"]});
                }
                ++rewritten;
            }
        }
    }
    return rewritten;
}

}  // namespace vl::init_steps
