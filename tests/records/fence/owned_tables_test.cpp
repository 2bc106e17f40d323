// Each table a store in records/ declares its own (its kOwnedTables) is
// written by that store alone: no SQL text anywhere else in the program
// inserts into it, updates it, replaces into it or deletes from it. The
// schema's own upgrades (core/schema/) are the one exception. The rule holds
// without a reviewer: a stray write fails here with its file and line.
//
// The check reads the program's source as text. It sees the SQL a file
// spells out in string literals (adjacent literals joined, raw strings too);
// a table name put together at run time escapes it, which is why a store
// takes table names only from its own fixed list.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A text the source spells out: adjacent literals joined, and the line its
// first literal starts on.
struct Literal {
    std::string text;
    int line = 0;
};

// The string literals of a C++ source, outside comments and character
// literals; literals separated only by blanks are joined, as the compiler
// joins them.
std::vector<Literal> literals_of(const std::string& s) {
    std::vector<Literal> out;
    std::optional<Literal> open;
    int line = 1;
    auto close = [&] {
        if (open) out.push_back(std::move(*open));
        open.reset();
    };
    auto add = [&](int at, const std::string& piece) {
        if (!open) open = Literal{"", at};
        open->text += piece;
    };
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto count_lines = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < s.size(); ++k) line += s[k] == '\n';
    };
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            end = end == std::string::npos ? s.size() : end + 2;
            count_lines(i, end);
            i = end;
        } else if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
                   (i == 0 || !ident(s[i - 1]) || s[i - 1] == '8' || s[i - 1] == 'L' || s[i - 1] == 'u' ||
                    s[i - 1] == 'U')) {
            const size_t open_paren = s.find('(', i + 2);
            if (open_paren == std::string::npos) break;
            const std::string ending = ")" + s.substr(i + 2, open_paren - i - 2) + "\"";
            size_t end = s.find(ending, open_paren + 1);
            if (end == std::string::npos) end = s.size();
            add(line, s.substr(open_paren + 1, end - open_paren - 1));
            const size_t next = std::min(s.size(), end + ending.size());
            count_lines(i, next);
            i = next;
        } else if (c == '"') {
            const int at = line;
            std::string piece;
            ++i;
            while (i < s.size() && s[i] != '"' && s[i] != '\n') {
                if (s[i] == '\\' && i + 1 < s.size()) {
                    piece += s[i + 1] == 'n' ? ' ' : s[i + 1];
                    i += 2;
                } else {
                    piece += s[i++];
                }
            }
            ++i;
            add(at, piece);
        } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1])))) {
            // A character literal; a quote after a digit separates digits (1'000).
            close();
            ++i;
            while (i < s.size() && s[i] != '\'' && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            line += c == '\n';
            ++i;
        } else {
            close();
            ++i;
        }
    }
    close();
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The words of an SQL text: names (a schema's "main." dropped), with quotes
// and punctuation between them; what is inside an SQL string ('...') is data,
// not words.
std::vector<std::string> words_of(const std::string& sql) {
    std::vector<std::string> out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        const size_t dot = word.rfind('.');
        out.push_back(dot == std::string::npos ? word : word.substr(dot + 1));
        word.clear();
    };
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
            word += c;
            continue;
        }
        flush();
        if (c == '\'') {
            const size_t end = sql.find('\'', i + 1);  // a doubled quote is two strings side by side
            i = end == std::string::npos ? sql.size() : end;
        }
    }
    flush();
    return out;
}

// The tables an SQL text writes: INSERT [OR x] INTO t, REPLACE INTO t,
// UPDATE [OR x] t, DELETE FROM t, in any letter case; each statement once.
std::vector<std::string> tables_written(const std::string& sql) {
    const std::vector<std::string> w = words_of(sql);
    std::vector<std::string> out;
    auto at = [&](size_t k) { return k < w.size() ? upper(w[k]) : std::string(); };
    for (size_t k = 0; k < w.size(); ++k) {
        const std::string verb = at(k);
        size_t name = 0;
        if (verb == "INSERT" || verb == "UPDATE") {
            size_t next = k + 1;
            if (at(next) == "OR") next += 2;
            if (verb == "INSERT") {
                if (at(next) != "INTO") continue;
                ++next;
            }
            name = next;
        } else if (verb == "REPLACE" && at(k + 1) == "INTO" && !(k > 0 && at(k - 1) == "OR")) {
            name = k + 2;
        } else if (verb == "DELETE" && at(k + 1) == "FROM") {
            name = k + 2;
        } else {
            continue;
        }
        if (name < w.size()) out.push_back(w[name]);
    }
    return out;
}

// The tables the stores of records/ declare their own, each with the header
// that declares it: the names listed in a `kOwnedTables[] = {...};`.
std::multimap<std::string, std::string> declared_owners(const fs::path& root) {
    std::multimap<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root / "records")) {
        if (!e.is_regular_file() || e.path().extension() != ".h") continue;
        const std::string text = read_file(e.path());
        const size_t decl = text.find("kOwnedTables[] = {");
        if (decl == std::string::npos) continue;
        const size_t end = text.find("};", decl);
        if (end == std::string::npos) continue;
        for (const auto& lit : literals_of(text.substr(decl, end - decl)))
            out.emplace(lit.text, e.path().lexically_relative(root).string());
    }
    return out;
}

struct Stray {
    std::string file;
    int line;
    std::string table;
};

// Every write of an owned table in the product's folders outside records/
// and core/schema/.
std::vector<Stray> stray_writes(const fs::path& root, const std::set<std::string>& owned, size_t& files) {
    std::vector<Stray> out;
    for (const char* dir : {"core", "records", "documents", "pdf", "accounting", "gst", "exchange", "exports", "shell",
                            "network", "platform", "app"}) {
        if (std::string(dir) == "records") continue;
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            const fs::path& p = e.path();
            if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
            const std::string rel = p.lexically_relative(root).generic_string();
            if (rel.rfind("core/schema/", 0) == 0) continue;
            ++files;
            for (const auto& lit : literals_of(read_file(p)))
                for (const auto& t : tables_written(lit.text))
                    if (owned.count(t)) out.push_back({rel, lit.line, t});
        }
    }
    return out;
}

TEST(OwnedTables, TheScanFindsWritesInCodeAndNothingElse) {
    struct Case {
        const char* source;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"db.execute(\"INSERT INTO customers (name) VALUES (?)\", {n});", {"customers"}},
        {"db.execute(\"INSERT INTO \"\n   \"products (name) VALUES (?)\", {n});", {"products"}},
        {"q(\"insert or replace into stock_godowns (a) values (1)\");", {"stock_godowns"}},
        {"q(\"REPLACE INTO suppliers (id) VALUES (1)\");", {"suppliers"}},
        {"q(\"UPDATE OR IGNORE suppliers SET name = ?\");", {"suppliers"}},
        {"q(\"DELETE FROM \\\"consignees\\\" WHERE id = ?\");", {"consignees"}},
        {"q(\"DELETE FROM main.customers WHERE id = ?\");", {"customers"}},
        {"q(R\"SQL(\nUPDATE products\n SET name = 'x')SQL\");", {"products"}},
        {"q(\"UPDATE `customers` SET gst = ''\");", {"customers"}},
        {"q(\"INSERT INTO customer_payments (a) VALUES (1)\");", {"customer_payments"}},
        {"// INSERT INTO customers (name)\n/* DELETE FROM products */ int n = 1'000;", {}},
        {"q(\"SELECT * FROM customers WHERE name = 'DELETE FROM products'\");", {}},
        {"q(\"SELECT id FROM products\"); char c = '\"'; q(\"FROM customers\");", {}},
        {"q(\"INSERT INTO \" + table + \" (a) VALUES (1)\");", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const auto& lit : literals_of(c.source))
            for (const auto& t : tables_written(lit.text)) found.push_back(t);
        EXPECT_EQ(found, c.written) << c.source;
    }
    // The line given is the one the SQL text starts on.
    const auto lits = literals_of("int a;\n/* two\nlines */\nq(R\"(x\ny)\");\nq(\"INSERT INTO customers\");");
    ASSERT_EQ(lits.size(), 2u);
    EXPECT_EQ(lits[1].line, 6);
}

TEST(OwnedTables, EachDeclaredTableExistsAndHasOneOwner) {
    const fs::path root = VELDORA_SOURCE_DIR;
    const auto owners = declared_owners(root);
    // The masters are owned, so the fence below can never pass by seeing no owner at all.
    for (const char* t : {"customers", "suppliers", "consignees", "products", "stock_godowns"})
        EXPECT_EQ(owners.count(t), 1u) << t;

    test::TempDir tmp;
    const std::string path = (tmp / "billing.db").string();
    init_db(path);
    auto db = Db::connect(path);
    for (auto it = owners.begin(); it != owners.end(); it = owners.upper_bound(it->first)) {
        EXPECT_EQ(owners.count(it->first), 1u) << it->first << " is declared by more than one store";
        EXPECT_TRUE(db->query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {it->first}))
            << it->second << " declares " << it->first << ", which a fresh billing.db does not have";
    }
}

TEST(OwnedTables, NoSqlOutsideTheOwningStoreWritesAnOwnedTable) {
    const fs::path root = VELDORA_SOURCE_DIR;
    std::set<std::string> owned;
    for (const auto& [table, header] : declared_owners(root)) owned.insert(table);
    ASSERT_FALSE(owned.empty());
    size_t files = 0;
    for (const auto& s : stray_writes(root, owned, files))
        ADD_FAILURE() << s.file << ":" << s.line << " writes " << s.table
                      << ", which only its store in records/ may write";
    EXPECT_GT(files, 100u);
}

}  // namespace
}  // namespace vl
