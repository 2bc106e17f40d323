// Tables written: hsn_codes, hsn_meta, hsn_memory.
#include "gst/hsn/hsn.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "exchange/reader/reader.h"

namespace vl::gst::hsn {

namespace {

using Json = nlohmann::json;

// Answers searches, rate checks and recalls from a shared code table and a table of what each
// company used per product name. Most public calls run ensure_tables first; list_info and
// apply_remote leave that to their caller. remember, recall and search meet through memory_key, so
// changing its output leaves stored keys unreachable. The code table is rewritten along two paths:
// import_list marks its rows 'excel', while update_now fetches a list, compares versions and has
// apply_remote swap the 'builtin' and 'online' rows inside one transaction.
constexpr const char* kUsedBefore = "Used before for this product";

// NULL means that no rate is known and must stay apart from 0, which is a real rate.
std::optional<double> rate_of(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_double();
}

// "6109.10" becomes "610910". Text without a digit gives an empty string, which the callers turn
// away by their length checks.
std::string digits_only(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// The empty test is needed because all_of is true over nothing.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Runs of ASCII letters and digits, lower-cased.
std::vector<std::string> alnum_runs(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        // The cast matters: a negative char passed to isalnum is undefined behaviour.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            cur += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (!cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    // A run that reaches the end of the text has no separator after it to store it.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

// The shortest general form of a rate: 5, 12.5.
std::string rate_text(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", r);
    return buf;
}

// The whole trimmed text must be one finite number: "12.5" gives 12.5, "12.5x" gives none.
std::optional<double> number_of(std::string_view text) {
    std::string t(text::trim(text));
    if (t.empty()) return std::nullopt;
    double d = 0;
    const char* b = t.data();
    // from_chars does not take a leading plus sign, so it is stepped over here.
    if (*b == '+') ++b;
    auto res = std::from_chars(b, t.data() + t.size(), d);
    // Leftover characters show in res.ptr, not in res.ec, so both are tested. from_chars also
    // reads "inf" and "nan", which isfinite turns away.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// The row must come from a query that selects code, description and gst_rate.
Result row_result(const Row& r, bool remembered) {
    return {r.s("code"), r.s("description"), rate_of(r["gst_rate"]), remembered};
}

// One statement inserts or overwrites, so callers need not know whether the key already exists.
void set_meta(Db& db, const std::string& key, const std::string& value) {
    db.execute("INSERT INTO hsn_meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               {key, value});
}

std::string now_stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[24];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// Days since 1970 of an ISO date; none for anything else.
std::optional<int64_t> day_number(const std::string& iso) {
    // Only the first ten characters count, so a longer stamp that starts with a date is read too.
    // The empty text of a list that was not yet checked ends here.
    if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
    std::tm tm{};
    try {
        tm.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
        tm.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
        tm.tm_mday = std::stoi(iso.substr(8, 2));
    } catch (...) {
        return std::nullopt;
    }
    // stoi also takes signs, leading blanks and trailing letters ("1x" as 1), so each part must be
    // digits throughout.
    if (!all_digits(iso.substr(0, 4)) || !all_digits(iso.substr(5, 2)) || !all_digits(iso.substr(8, 2)))
        return std::nullopt;
    // timegm reads the fields as UTC, so daylight saving cannot shift the count: "1970-01-08"
    // gives 7.
    return int64_t(timegm(&tm) / 86400);
}

}  // namespace

std::string today_iso() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

void ensure_tables(Db& db) {
    db.exec_script(
        "CREATE TABLE IF NOT EXISTS hsn_codes (code TEXT PRIMARY KEY, description TEXT NOT NULL, gst_rate REAL, "
        "source TEXT NOT NULL DEFAULT 'builtin');"
        "CREATE TABLE IF NOT EXISTS hsn_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE IF NOT EXISTS hsn_memory (company_id INTEGER NOT NULL, key TEXT NOT NULL, hsn TEXT NOT NULL, "
        "gst_rate REAL, updated_at TEXT NOT NULL DEFAULT '', PRIMARY KEY (company_id, key));");
    // A filled list returns here before any transaction is opened. Callers that run this ahead of
    // their own Transaction therefore get the fill committed separately, and the repeated call
    // inside goes no further.
    if (db.scalar("SELECT EXISTS (SELECT 1 FROM hsn_codes)").as_int() != 0) return;
    // Two connections may fill it at once: each inserts only what is missing.
    Transaction tx(db);
    for (const auto& r : HSN_LIST)
        db.execute("INSERT OR IGNORE INTO hsn_codes (code, description, gst_rate, source) VALUES (?, ?, ?, 'builtin')",
                   {r.code, r.description, double(r.rate)});
    tx.commit();
}

// Starts from the struct's defaults, so without stored rows the version is LIST_VERSION and only a
// higher web version counts as new. The tables must already exist.
ListInfo list_info(Db& db) {
    ListInfo info;
    for (const Row& r : db.query("SELECT key, value FROM hsn_meta WHERE key IN ('version', 'date', 'checked')")) {
        std::string k = r.s("key"), v = r.s("value");
        if (k == "version") {
            int64_t n = 0;
            auto res = std::from_chars(v.data(), v.data() + v.size(), n);
            // The whole value must be a number; with "12a" the default version stays.
            if (res.ec == std::errc() && res.ptr == v.data() + v.size()) info.version = n;
        } else if (k == "date") {
            info.date = v;
        } else {
            info.checked = v;
        }
    }
    return info;
}

std::string memory_key(const std::string& name) {
    std::string out;
    bool gap = false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // The 0x80 test keeps the bytes of non-ASCII characters out whatever the locale, so such a
        // character separates words like punctuation does.
        bool keep = u < 0x80 && std::isalnum(u);
        if (keep) {
            // The blank is written only once another kept character follows, so gaps at either end
            // leave nothing: " Cotton--Shirt! " becomes "cotton shirt".
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out += char(std::tolower(u));
        } else {
            gap = true;  // a blank, or any other character, is one separating blank
        }
    }
    // The key holds ASCII only, so cutting by bytes cannot split a character. The cut may land
    // just after a blank, which is why trimming follows it.
    if (out.size() > 120) out.resize(120);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<Result> search(Db& db, int64_t company_id, const std::string& query_in, int limit) {
    ensure_tables(db);
    std::string query = text::collapse_spaces(query_in);
    std::vector<Result> out;
    if (query.empty()) return out;

    // Remembered codes first: the exact name, then names that begin with it.
    std::string key = memory_key(query);
    // A query of symbols alone has an empty key, and an empty prefix would match every name the
    // company has stored.
    if (!key.empty()) {
        // The comparison m.key = ? yields 1 for the exact name, so DESC puts it first. The LEFT
        // JOIN keeps remembered codes that the list does not hold.
        auto rows = db.query(
            "SELECT m.key, m.hsn, m.gst_rate, c.description FROM hsn_memory m LEFT JOIN hsn_codes c ON c.code = m.hsn "
            "WHERE m.company_id = ? AND substr(m.key, 1, length(?)) = ? ORDER BY (m.key = ?) DESC, m.key LIMIT 3",
            {company_id, key, key, key});
        // The rate shown is the one stored with the name, not the list's. A code without a list
        // row gets kUsedBefore as its description.
        for (const Row& r : rows)
            out.push_back({r.s("hsn"), r["description"].is_null() ? kUsedBefore : r.s("description"),
                           rate_of(r["gst_rate"]), true});
    }

    std::vector<Result> found;
    std::string compact = text::remove_spaces(query);
    // Blanks inside a code do not matter: "61 09" is searched as the prefix 6109.
    if (all_digits(compact)) {
        // Shorter codes come first, so 6109 stands before 610910. Twice the limit is read because
        // rows already shown as remembered are dropped later.
        for (const Row& r : db.query("SELECT code, description, gst_rate FROM hsn_codes WHERE substr(code, 1, length(?)) = ? "
                                     "ORDER BY length(code), code LIMIT ?",
                                     {compact, compact, 2 * limit}))
            found.push_back(row_result(r, false));
    } else {
        std::vector<std::string> all = alnum_runs(query);
        std::vector<std::string> words;
        // Each word is a copy, so the full forms in all remain for the phrase test below.
        for (auto w : all) {
            if (w.size() < 2) continue;
            // Dropping a final s lets "shirts" find both "shirt" and "shirts". Words of three
            // letters or fewer, such as "gas", keep theirs.
            if (w.size() > 3 && w.back() == 's') w.pop_back();
            words.push_back(w);
        }
        // With single characters only there is nothing to search by, and a query without
        // conditions would return the start of the whole list.
        if (words.empty()) return out;
        // WHERE 1 lets each word add its own AND. The words travel as bound parameters; only their
        // number shapes the SQL text.
        std::string sql = "SELECT code, description, gst_rate FROM hsn_codes WHERE 1";
        Params params;
        for (const auto& w : words) {
            sql += " AND instr(lower(description), ?) > 0";
            params.emplace_back(w);
        }
        sql += " ORDER BY length(code), code LIMIT ?";
        // Ranking happens after the fetch, so more rows than needed are read: 36 for a limit of
        // 12.
        params.emplace_back(3 * limit);
        // The blanks at both ends make the phrase match whole words only: " shirt " is not found
        // in " shirts ".
        std::string phrase = " " + join(all) + " ";
        struct Ranked {
            Result r;
            int tier;
        };
        std::vector<Ranked> ranked;
        for (const Row& row : db.query(sql, params)) {
            Result r = row_result(row, false);
            std::vector<std::string> desc_words = alnum_runs(r.description);
            std::string desc = " " + join(desc_words) + " ";
            // For the query "shirt", "T-shirt" holds the phrase (tier 0), "Cotton shirts" has a
            // word that begins with it (tier 1), and "Sweatshirts" only contains it (tier 2).
            int tier = 2;
            if (desc.find(phrase) != std::string::npos) {
                tier = 0;
            } else {
                bool every = true;
                for (const auto& w : words) {
                    bool begins = false;
                    for (const auto& d : desc_words) begins = begins || d.compare(0, w.size(), w) == 0;
                    every = every && begins;
                }
                if (every) tier = 1;
            }
            ranked.push_back({std::move(r), tier});
        }
        // The sort must be stable: rows equal in tier and code length keep the code order the
        // query gave them.
        std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
            if (a.tier != b.tier) return a.tier < b.tier;
            return a.r.code.size() < b.r.code.size();
        });
        for (auto& x : ranked) found.push_back(std::move(x.r));
    }
    // Seeding the set with the remembered codes drops list rows that would repeat them. Two
    // remembered names that share a code both stay.
    std::set<std::string> seen;
    for (const auto& r : out) seen.insert(r.code);
    for (auto& r : found)
        if (seen.insert(r.code).second) out.push_back(std::move(r));
    if (out.size() > size_t(limit)) out.resize(size_t(limit));
    return out;
}

CheckResult check(Db& db, const std::string& code_in, std::optional<double> rate) {
    ensure_tables(db);
    CheckResult res;
    std::string code = text::remove_spaces(code_in);
    // An empty code or one with other characters gets its single warning and is not looked up; a
    // wrong length only warns and the lookup may still run.
    if (code.empty()) {
        res.warnings.push_back("The HSN code is missing.");
    } else if (!all_digits(code)) {
        res.warnings.push_back("The HSN code should have digits only.");
    } else {
        if (code.size() < 4)
            res.warnings.push_back("The HSN code is too short. Use at least 4 digits (6 or 8 digits if your turnover needs it).");
        else if (code.size() == 5 || code.size() == 7)
            res.warnings.push_back("An HSN code usually has 4, 6 or 8 digits. Please check it.");
        else if (code.size() > 8)
            res.warnings.push_back("An HSN code has at most 8 digits.");
        if (code.size() >= 4) {
            // Tries the longest prefix first, so a detailed code missing from the list falls back
            // on its heading: 61091000 is tried with 8, 7, 6, 5 and then 4 digits. Codes over 8
            // digits start from their first 8.
            for (size_t n = std::min<size_t>(8, code.size()); n >= 4; --n) {
                auto row = db.query_one("SELECT code, description, gst_rate FROM hsn_codes WHERE code = ?",
                                        {code.substr(0, n)});
                if (row) {
                    res.match = Match{row->s("code"), row->s("description"), rate_of((*row)["gst_rate"])};
                    break;
                }
            }
        }
        // Rates are compared only when both are known. The tolerance absorbs floating-point
        // differences, so 5 and 5.0000001 agree.
        if (res.match && rate && res.match->rate && std::fabs(*res.match->rate - *rate) > 0.001)
            res.warnings.push_back("The GST rate " + rate_text(*rate) + "% is not the " + rate_text(*res.match->rate) +
                                   "% listed for HSN " + res.match->code + ". Please check both.");
    }
    // A code without a match adds no warning, so ok can be true while match is empty.
    res.ok = res.warnings.empty();
    return res;
}

// An empty outer optional means nothing is remembered; an empty inner one means the code was
// stored without a rate. The key must match in full, unlike the prefix match in search.
std::optional<std::pair<std::string, std::optional<double>>> recall(Db& db, int64_t company_id, const std::string& name) {
    ensure_tables(db);
    std::string key = memory_key(name);
    if (key.empty()) return std::nullopt;
    auto row = db.query_one("SELECT hsn, gst_rate FROM hsn_memory WHERE company_id = ? AND key = ?", {company_id, key});
    if (!row) return std::nullopt;
    return std::make_pair(row->s("hsn"), rate_of((*row)["gst_rate"]));
}

bool remember(Db& db, int64_t company_id, const std::string& name, const std::string& code,
              std::optional<double> rate) {
    ensure_tables(db);
    std::string key = memory_key(name);
    std::string digits = digits_only(code);
    // The length is judged after stripping, so "HSN 6109.10" passes as the six digits 610910.
    if (key.empty() || digits.size() < 4 || digits.size() > 8) return false;
    // The primary key is company and name key, so a later code for the same name replaces the
    // earlier one, rate included.
    db.execute("INSERT OR REPLACE INTO hsn_memory (company_id, key, hsn, gst_rate, updated_at) VALUES (?, ?, ?, ?, ?)",
               {company_id, key, digits, rate, now_stamp()});
    return true;
}

std::pair<int, int> import_list(Db& db, const std::string& filename, std::string_view data, bool replace) {
    ensure_tables(db);
    std::vector<filereader::CellRow> rows = filereader::rows(filename, data);  // ReadProblem is a UserError

    enum { Code, Desc, Rate };
    int heading = -1;
    int col[3] = {-1, -1, -1};
    // Stops at the first row that has both a code and a description heading; rows above it, such
    // as titles, are passed over.
    for (size_t r = 0; r < rows.size() && r < 15 && heading < 0; ++r) {
        int found[3] = {-1, -1, -1};
        for (size_t c = 0; c < rows[r].size(); ++c) {
            // Only the letters are compared, so "HSN Code *" is read as "hsncode".
            std::string letters;
            for (char ch : rows[r][c].to_text())
                if (std::isalpha(static_cast<unsigned char>(ch)) && static_cast<unsigned char>(ch) < 0x80)
                    letters += char(std::tolower(static_cast<unsigned char>(ch)));
            int kind = -1;
            // The order of these tests decides mixed headings: "HSN Description" counts as a code
            // column, "Name of tax" as a description.
            if (letters.find("hsn") != std::string::npos || letters == "code" || letters == "sac" || letters == "hsncode")
                kind = Code;
            else if (letters.find("desc") != std::string::npos || letters.find("particular") != std::string::npos ||
                     letters.find("name") != std::string::npos || letters.find("goods") != std::string::npos)
                kind = Desc;
            else if (letters.find("rate") != std::string::npos || letters.find("gst") != std::string::npos ||
                     letters.find("tax") != std::string::npos ||
                     (letters.size() >= 7 && letters.compare(letters.size() - 7, 7, "percent") == 0))
                kind = Rate;
            // The first column of each kind wins; later ones with a similar heading are ignored.
            if (kind >= 0 && found[kind] < 0) found[kind] = int(c);
        }
        // The rate column is optional: without one, col[Rate] stays -1 and the rows are taken
        // without a rate.
        if (found[Code] >= 0 && found[Desc] >= 0) {
            heading = int(r);
            std::copy(found, found + 3, col);
        }
    }
    if (heading < 0) throw UserError("The first rows must have the headings HSN, Description and GST rate.");
    int last = std::max({col[Code], col[Desc], col[Rate]});

    struct Taken {
        std::string code, description;
        std::optional<double> rate;
    };
    std::vector<Taken> taken;
    for (size_t r = size_t(heading) + 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        // A row that ends before the rightmost needed column is skipped, which keeps the indexing
        // below within bounds.
        if (int(row.size()) <= last) continue;
        const auto& cc = row[size_t(col[Code])];
        std::string code;
        // A numeric code goes through an integer because a decimal text such as "6109.0" would
        // yield the digits 61090. The bound keeps the conversion within int64_t.
        if (cc.is_double() && std::isfinite(cc.decimal()) && std::fabs(cc.decimal()) < 1e15)
            code = digits_only(std::to_string(int64_t(cc.decimal())));
        else
            code = digits_only(cc.to_text());
        std::string desc = text::collapse_spaces(row[size_t(col[Desc])].to_text());
        std::optional<double> rate;
        if (col[Rate] >= 0 && row[size_t(col[Rate])].filled()) {
            std::string t = row[size_t(col[Rate])].to_text();
            t.erase(std::remove(t.begin(), t.end(), '%'), t.end());
            // A rate that cannot be read leaves the row in the list without one.
            rate = number_of(t);
            // Percent-formatted cells hold a fraction: 0.18 becomes 18, while 0 and values from 1
            // up stay as they are.
            if (rate && *rate > 0 && *rate < 1) *rate *= 100;
        }
        if (code.size() < 2 || code.size() > 8 || desc.empty()) continue;
        taken.push_back({code, std::string(text::cut_chars(desc, 300)), rate});
    }
    // Thrown before anything is deleted, so a file without usable rows leaves the list as it was,
    // even with replace.
    if (taken.empty()) throw UserError("No HSN rows were found under the headings.");

    if (replace) db.execute("DELETE FROM hsn_codes");
    int added = 0, changed = 0;
    for (const auto& t : taken) {
        auto old = db.query_one("SELECT description, gst_rate FROM hsn_codes WHERE code = ?", {t.code});
        if (old) {
            // A code met twice in one file is changed by its later row.
            std::optional<double> old_rate = rate_of((*old)["gst_rate"]);
            // Gaining or losing a rate counts as a difference, as does a new description or a
            // changed rate.
            bool differs = old->s("description") != t.description || old_rate.has_value() != t.rate.has_value() ||
                           (old_rate && t.rate && std::fabs(*old_rate - *t.rate) > 1e-9);
            // Runs even when nothing differs, because the source 'excel' is what keeps the row
            // when apply_remote deletes the others.
            db.execute("UPDATE hsn_codes SET description = ?, gst_rate = ?, source = 'excel' WHERE code = ?",
                       {t.description, t.rate, t.code});
            changed += differs;
        } else {
            db.execute("INSERT INTO hsn_codes (code, description, gst_rate, source) VALUES (?, ?, ?, 'excel')",
                       {t.code, t.description, t.rate});
            ++added;
        }
    }
    return {added, changed};
}

namespace {

// The text form of a JSON value, as the list's cells are read.
std::string json_text(const Json& v) {
    // A string is taken as it is, since dump would put quotes around it.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
    if (v.is_number_float()) return filereader::Cell::number_text(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    return v.dump();
}

// Takes 3 or "3"; a missing version, 3.5 or "3a" throws. update_now calls it before opening its
// transaction.
int64_t version_of(const Json& data) {
    if (!data.is_object() || !data.contains("version")) throw std::runtime_error("no version");
    const Json& v = data["version"];
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_string()) {
        std::string t(text::trim(v.get<std::string>()));
        int64_t n = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), n);
        if (!t.empty() && res.ec == std::errc() && res.ptr == t.data() + t.size()) return n;
    }
    throw std::runtime_error("version is not a whole number");
}

}  // namespace

int64_t apply_remote(Db& db, const Json& data) {
    int64_t version = version_of(data);
    if (version < 1) throw std::runtime_error("version below 1");
    // contains must come first: on a const object, operator[] with a missing key is undefined
    // behaviour.
    if (!data.contains("codes") || !data["codes"].is_array()) throw std::runtime_error("no codes");
    struct Clean {
        std::string code, description;
        std::optional<double> rate;
    };
    std::vector<Clean> rows;
    for (const Json& row : data["codes"]) {
        // A row of the wrong shape rejects the whole list, not just that row.
        if (!row.is_array() || row.size() < 2) throw std::runtime_error("a row is not a list of two or more");
        std::string code = digits_only(json_text(row[0]));
        std::string desc(text::cut_chars(text::collapse_spaces(json_text(row[1])), 300));
        std::optional<double> rate;
        // A missing, null or empty third item means no rate. Any other value must be a number or
        // the list is rejected, while a number outside 0 to 100 drops only its row.
        if (row.size() >= 3 && !row[2].is_null() && !(row[2].is_string() && row[2].get<std::string>().empty())) {
            if (row[2].is_number()) rate = row[2].get<double>();
            else if (row[2].is_string()) rate = number_of(row[2].get<std::string>());
            if (!rate || !std::isfinite(*rate)) throw std::runtime_error("a rate is not a number");
            if (*rate < 0 || *rate > 100) continue;
        }
        if (code.size() < 2 || code.size() > 8 || desc.empty()) continue;
        rows.push_back({code, desc, rate});
    }
    // Checked before the delete, so a list that is nearly empty cannot displace the stored one.
    if (rows.size() < 50) throw std::runtime_error("fewer than 50 usable rows");
    db.execute("DELETE FROM hsn_codes WHERE source IN ('builtin', 'online')");
    // The user's rows are still in the table, so OR IGNORE lets them win over a web row with the
    // same code. Of two web rows with one code, the first stays.
    for (const auto& r : rows)
        db.execute("INSERT OR IGNORE INTO hsn_codes (code, description, gst_rate, source) VALUES (?, ?, ?, 'online')",
                   {r.code, r.description, r.rate});
    std::string date = data.contains("date") ? json_text(data["date"]) : std::string();
    set_meta(db, "version", std::to_string(version));
    set_meta(db, "date", std::string(text::cut_chars(date, 10)));
    return version;
}

UpdateOutcome update_now(Db& db, bool force, const Fetch& fetch, const std::string& today) {
    constexpr const char* kOffline = "Could not reach the website. The saved list is still in use.";
    try {
        ensure_tables(db);
        ListInfo info = list_info(db);
        if (!force) {
            // A missing or unreadable date does not hold the check back. With a last check on the
            // 1st, the 7th is skipped (6 days) and the 8th goes ahead (7 days).
            auto last = day_number(info.checked), now = day_number(today);
            if (last && now && *now - *last < CHECK_EVERY_DAYS) return {"skipped", "Checked recently."};
        }
        Json data;
        int64_t version = 0;
        // The download finishes before the transaction opens, so a slow site does not hold it. A
        // failure here leaves 'checked' unchanged, and the next call tries again.
        try {
            data = fetch();
            version = version_of(data);
        } catch (...) {
            return {"offline", kOffline};
        }
        try {
            // The rows, the version, the date and the check day are committed together; an
            // exception on the way skips the commit.
            Transaction tx(db);
            UpdateOutcome out;
            // An equal or lower version changes no rows, but the check day is still stored below.
            if (version > info.version) {
                int64_t v = apply_remote(db, data);
                out = {"updated", "The HSN list was updated to version " + std::to_string(v) + "."};
            } else {
                out = {"current", "You already have the latest HSN list."};
            }
            set_meta(db, "checked", today);
            tx.commit();
            return out;
        } catch (...) {
            return {"offline", "The downloaded list could not be used. The saved list is still in use."};
        }
    } catch (...) {
        return {"offline", kOffline};
    }
}

Stats stats(Db& db) {
    Stats s;
    try {
        ensure_tables(db);
        ListInfo info = list_info(db);
        s.count = db.scalar("SELECT count(*) FROM hsn_codes").as_int();
        s.custom = db.scalar("SELECT count(*) FROM hsn_codes WHERE source = 'excel'").as_int();
        s.version = info.version;
        s.date = info.date;
        s.checked = info.checked;
    } catch (...) {
        // Drops figures filled in before the failure, so a page does not show a mix of old and
        // default values.
        s = Stats();
    }
    return s;
}

}  // namespace vl::gst::hsn
