/*
 * Writes SQLite triggers that log changes to a fixed list of tables into audit_log, and keeps
 * those triggers in step with each table's columns. The entry point is ensure: it creates the log,
 * reads each listed table's columns, has build_triggers compose three CREATE TRIGGER statements,
 * and replaces a table's triggers when one of the expected names is missing. The column rules
 * decide what reaches the stored JSON and what counts as an edit. After that the logging runs
 * inside SQLite, in the same transaction as the write it records. The code holds no state beyond
 * constant tables, so the schema itself is the record of what is installed.
 */
#include "core/audit/triggers.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

#include "core/db/db.h"
#include "core/db/sql_quote.h"

namespace vl::audit {

namespace {

// Returns an ASCII-style lower-case copy. The cast matters: passing a negative char, such as a
// UTF-8 byte, to tolower is undefined behaviour.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Lowers only the haystack, so needles must be written in lower case or they never match.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    std::string h = lower(haystack);
    for (auto n : needles)
        if (h.find(n) != std::string::npos) return true;
    return false;
}

using vl::sql::quote_ident;

// Makes an SQL string literal by doubling single quotes: O'Brien becomes 'O''Brien'. Trigger
// bodies cannot take bound parameters, so names and actions have to be written into the SQL text
// this way.
std::string quote_text(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// Ignores case because SQLite does so for column names; an exact comparison could miss a column
// declared as "ID".
bool has_column(const std::vector<Column>& cols, std::string_view name) {
    return std::any_of(cols.begin(), cols.end(), [&](const Column& c) { return lower(c.name) == lower(name); });
}

// json_object() of the kept columns of the row `alias` (NEW or OLD). SQLite
// limits a function to SQLITE_LIMIT_FUNCTION_ARG arguments (127 on common
// builds), and a wide table such as `invoices` has more kept columns than
// that allows, so the object is built in chunks whose texts are spliced:
// each chunk's closing brace and the next chunk's opening brace are cut. A
// chunk never ends in a nested object, so its last character is its own brace.
std::string json_expr(const std::vector<std::string>& kept, std::string_view alias, int arg_limit) {
    if (kept.empty()) return "'{}'";
    // Every column takes two arguments, its name and its value. A limit of 127 allows 63 pairs,
    // which the cap brings down to 50; a limit of 40 gives 20. The lower bound of 1 keeps the loop
    // below advancing.
    size_t per_chunk = std::max<size_t>(1, std::min<size_t>(50, size_t(arg_limit) / 2));
    std::vector<std::string> chunks;
    for (size_t i = 0; i < kept.size(); i += per_chunk) {
        std::string s = "json_object(";
        for (size_t j = i; j < std::min(kept.size(), i + per_chunk); ++j) {
            if (j > i) s += ", ";
            s += quote_text(kept[j]) + ", " + std::string(alias) + "." + quote_ident(kept[j]);
        }
        s += ")";
        chunks.push_back(std::move(s));
    }
    if (chunks.size() == 1) return chunks[0];
    std::string out;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const bool first = i == 0, last = i + 1 == chunks.size();
        // With 120 kept columns and 50 per chunk there are chunks of 50, 50 and 20. The first
        // loses its closing brace, the middle one both braces, the last its opening brace, and
        // '{"a":1' || ',' || '"b":2}' shows how the pieces join into one object.
        std::string piece = last ? chunks[i] : "rtrim(" + chunks[i] + ", '}')";
        if (!first) piece = "substr(" + piece + ", 2)";
        if (!first) out += " || ',' || ";
        out += piece;
    }
    return out;
}

// The two arrays run in parallel: sql[i] creates the trigger called names[i].
struct TriggerSet {
    std::string names[3];  // _i, _u, _d
    std::string sql[3];
};

// Composes the SQL without touching the database. The table must have an "id" column, which ensure
// checks first, because the log insert reads it. Names depend on the table and its column names
// alone, so after an edit to the SQL built here, triggers already installed keep their old text
// until drop_triggers removes them and ensure runs again.
TriggerSet build_triggers(const AuditedTable& t, const std::vector<Column>& cols, int arg_limit) {
    const std::string table(t.name);
    const std::string fp = fingerprint(cols);
    const std::string base = "aud_" + table + "_" + fp;
    const auto kept = kept_columns(cols);

    // A row of companies belongs to itself, so its own id is the company. Tables without
    // company_id log NULL, which marks the line as belonging to no company.
    auto company = [&](const char* alias) -> std::string {
        if (table == "companies") return std::string(alias) + ".\"id\"";
        if (has_column(cols, "company_id")) return std::string(alias) + ".\"company_id\"";
        return "NULL";
    };
    // NULLIF turns an empty column into NULL so that COALESCE moves on to the next: a
    // purchase_entries row with purchase_no '' and entry_no 'E7' is labelled 'E7'. The closing ''
    // is needed because audit_log.label is NOT NULL. Columns the table lacks are left out, since
    // naming one would make the trigger fail.
    auto label = [&](const char* alias) -> std::string {
        std::string parts;
        for (auto lc : t.label_columns) {
            if (!has_column(cols, lc)) continue;
            parts += "NULLIF(" + std::string(alias) + "." + quote_ident(lc) + ", ''), ";
        }
        if (parts.empty()) return "''";
        return "COALESCE(" + parts + "'')";
    };
    // Vouchers posted by the books' rebuild carry a source type and are not recorded.
    auto voucher_cond = [&](const char* alias) -> std::string {
        // COALESCE lets a NULL source_type count as empty, so such a voucher is recorded; a bare
        // comparison would give NULL and the trigger would not fire.
        if (table == "acc_vouchers" && has_column(cols, "source_type"))
            return "COALESCE(" + std::string(alias) + ".\"source_type\", '') = ''";
        return {};
    };
    // The actor functions are called when the trigger fires, not when it is built, so each line
    // gets the user set on the writing connection's side at that moment. The alias must be one the
    // event offers: SQLite has no OLD on insert and no NEW on delete.
    auto insert_log = [&](const char* action, const char* alias, const std::string& old_json,
                          const std::string& new_json) {
        return "INSERT INTO audit_log (company_id, user_id, user_name, action, table_name, row_id, label, "
               "old_json, new_json) VALUES (" +
               company(alias) + ", zuv_actor_id(), zuv_actor_name(), " + quote_text(action) + ", " + quote_text(table) +
               ", " + alias + ".\"id\", " + label(alias) + ", " + old_json + ", " + new_json + ");";
    };

    TriggerSet ts;
    ts.names[0] = base + "_i";
    ts.names[1] = base + "_u";
    ts.names[2] = base + "_d";

    std::string cond_new = voucher_cond("NEW"), cond_old = voucher_cond("OLD");

    ts.sql[0] = "CREATE TRIGGER " + quote_ident(ts.names[0]) + " AFTER INSERT ON " + quote_ident(table) +
                (cond_new.empty() ? "" : " WHEN " + cond_new) + " BEGIN " +
                insert_log("created", "NEW", "''", json_expr(kept, "NEW", arg_limit)) + " END";

    std::string diff;
    for (auto& k : kept) {
        if (is_noise_column(k)) continue;
        if (!diff.empty()) diff += " OR ";
        // IS NOT compares NULLs as values, so a change from NULL to 5 is seen; with <> the result
        // would be NULL and the edit would go unlogged. Only kept columns are compared, so an
        // update of nothing but a password column writes no line.
        diff += "NEW." + quote_ident(k) + " IS NOT OLD." + quote_ident(k);
    }
    // With no column left to compare, the constant 0 keeps the WHEN clause valid and the trigger
    // silent.
    if (diff.empty()) diff = "0";
    std::string when_u = "(" + diff + ")";
    if (!cond_new.empty()) when_u += " AND " + cond_new;
    ts.sql[1] = "CREATE TRIGGER " + quote_ident(ts.names[1]) + " AFTER UPDATE ON " + quote_ident(table) + " WHEN " +
                when_u + " BEGIN " +
                insert_log("edited", "NEW", json_expr(kept, "OLD", arg_limit), json_expr(kept, "NEW", arg_limit)) +
                " END";

    ts.sql[2] = "CREATE TRIGGER " + quote_ident(ts.names[2]) + " AFTER DELETE ON " + quote_ident(table) +
                (cond_old.empty() ? "" : " WHEN " + cond_old) + " BEGIN " +
                insert_log("deleted", "OLD", json_expr(kept, "OLD", arg_limit), "''") + " END";
    return ts;
}

}  // namespace

// Built once on first use; the string views point at literals and stay valid for the whole run.
// The order of label columns is their priority, and an empty list gives an empty label.
const std::vector<AuditedTable>& audited_tables() {
    static const std::vector<AuditedTable> tables = {
        {"invoices", "Invoice", {"invoice_no"}},
        {"sales_bills", "Sales bill", {"bill_no"}},
        {"purchase_bills", "Purchase bill", {"bill_no"}},
        {"purchase_entries", "Purchase", {"purchase_no", "entry_no"}},
        {"quotations", "Quotation", {}},
        {"delivery_challans", "Delivery challan", {"challan_no"}},
        {"gst_notes", "Credit / debit note", {"note_no"}},
        {"customer_payments", "Receipt", {"reference"}},
        {"supplier_payments", "Payment", {}},
        {"expenses", "Expense", {}},
        {"customers", "Customer", {"name"}},
        {"suppliers", "Supplier", {"name"}},
        {"consignees", "Consignee", {"name"}},
        {"products", "Item", {"name"}},
        {"stock_godowns", "Godown", {}},
        {"export_realizations", "Export payment received", {}},
        {"export_costs", "Export cost", {}},
        {"acc_vouchers", "Voucher", {"number", "narration"}},
        {"acc_ledgers", "Ledger", {"name"}},
        {"companies", "Company details", {"company_name"}},
        {"company_members", "Staff access", {}},
        {"users", "User", {"name", "username"}},
    };
    return tables;
}

std::optional<std::string_view> display_name(std::string_view table) {
    for (auto& t : audited_tables())
        if (t.name == table) return t.display;
    return std::nullopt;
}

// Matching is by substring, so "reset_token" and "pin_code" are dropped while "pincode" is kept. A
// column matched here stays out of the JSON of later log lines, and its changes alone no longer
// cause an "edited" line.
bool is_secret_column(std::string_view column) {
    return contains_any(
        column, {"password", "passwd", "secret", "token", "otp", "pin_", "_pin", "hash", "salt", "api_key", "private"});
}

bool is_binary_column(std::string_view column, std::string_view declared_type) {
    return contains_any(column, {"logo", "signature", "image", "photo", "stamp", "attachment", "blob", "file_data",
                                 "pdf_data"}) ||
           contains_any(declared_type, {"blob"});
}

// The whole name has to match, unlike the substring rules above: "updated_by" is noise,
// "updated_by_name" is not. Noise columns are still stored in the JSON; they just don't cause an
// "edited" line by themselves.
bool is_noise_column(std::string_view column) {
    // number_key is the program's own indexed copy of a document's number,
    // written with the number: it says nothing the number does not.
    static const std::set<std::string> noise = {"created_at", "last_login", "login_time", "number_key", "updated_at",
                                                "updated_by"};
    return noise.count(lower(column)) > 0;
}

bool is_undoable(std::string_view table) {
    static const std::set<std::string_view> undoable = {"expenses", "customers", "suppliers", "consignees",
                                                        "stock_godowns"};
    return undoable.count(table) > 0;
}

std::vector<Column> table_columns(Db& db, std::string_view table) {
    std::vector<Column> out;
    for (auto& r : db.query("SELECT name, type FROM pragma_table_info(?)", {std::string(table)}))
        out.push_back({r.s("name"), r.s("type")});
    return out;
}

std::vector<std::string> kept_columns(const std::vector<Column>& columns) {
    std::vector<std::string> out;
    for (auto& c : columns)
        if (!is_secret_column(c.name) && !is_binary_column(c.name, c.type)) out.push_back(c.name);
    return out;
}

// All columns count, including those kept out of the JSON, and so does their order; declared types
// do not. Columns id and name are hashed as "id,name", and adding, renaming or reordering a column
// gives new trigger names.
std::string fingerprint(const std::vector<Column>& columns) {
    std::string joined;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) joined += ',';
        joined += columns[i].name;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(joined.data(), joined.size(), md, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Four bytes give eight digits, high half first: a byte 0x3f becomes "3f".
    for (int i = 0; i < 4; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// AUTOINCREMENT keeps ids rising without reuse, which lets a remembered last id separate the lines
// a request wrote from earlier ones. Since each statement says IF NOT EXISTS, a changed definition
// here does not alter a database that already has the object.
void create_log(Db& db) {
    db.exec_script(
        "CREATE TABLE IF NOT EXISTS audit_log ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " at TEXT NOT NULL DEFAULT (datetime('now','localtime')),"
        " company_id INTEGER,"
        " user_id INTEGER,"
        " user_name TEXT NOT NULL DEFAULT '',"
        " action TEXT NOT NULL,"
        " table_name TEXT NOT NULL,"
        " row_id INTEGER,"
        " label TEXT NOT NULL DEFAULT '',"
        " old_json TEXT NOT NULL DEFAULT '',"
        " new_json TEXT NOT NULL DEFAULT ''"
        ");"
        "CREATE TRIGGER IF NOT EXISTS audit_log_no_update BEFORE UPDATE ON audit_log"
        " BEGIN SELECT RAISE(ABORT, 'The audit trail cannot be changed.'); END;"
        "CREATE TRIGGER IF NOT EXISTS audit_log_no_delete BEFORE DELETE ON audit_log"
        " BEGIN SELECT RAISE(ABORT, 'The audit trail cannot be deleted.'); END;"
        "CREATE INDEX IF NOT EXISTS idx_audit_company_time ON audit_log(company_id, id);");
}

void drop_triggers(Db& db) noexcept {
    try {
        Transaction tx(db);
        // substr is used because "_" is a wildcard in LIKE: 'aud_%' would also match
        // audit_log_no_update and audit_log_no_delete and so remove the log's protection.
        auto rows = db.query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND substr(name, 1, 4) = 'aud_'");
        for (auto& r : rows) db.exec_script("DROP TRIGGER IF EXISTS " + quote_ident(r.s("name")));
        tx.commit();
    } catch (...) {
    }
}

void ensure(Db& db) {
    Transaction tx(db);
    {
        create_log(db);
        std::map<std::string, std::string> existing;  // trigger name -> table
        for (auto& r : db.query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' AND "
                                "substr(name, 1, 4) = 'aud_'"))
            existing[r.s("name")] = r.s("tbl_name");

        // Passing -1 reads the connection's limit without changing it.
        const int arg_limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_FUNCTION_ARG, -1);
        std::set<std::string> wanted;
        for (auto& t : audited_tables()) {
            auto cols = table_columns(db, t.name);
            if (cols.empty() || !has_column(cols, "id")) continue;
            auto ts = build_triggers(t, cols, arg_limit);
            bool all = true;
            for (auto& n : ts.names) {
                wanted.insert(n);
                if (!existing.count(n)) all = false;
            }
            if (all) continue;
            // A single missing name means rebuilding all three. The table's remaining triggers go
            // first, because the CREATE TRIGGER statements have no IF NOT EXISTS and would fail on
            // a name that survived, and old ones left in place would log each change twice.
            for (auto it = existing.begin(); it != existing.end();) {
                if (it->second == t.name) {
                    db.exec_script("DROP TRIGGER IF EXISTS " + quote_ident(it->first));
                    it = existing.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto& s : ts.sql) db.exec_script(s);
        }
        // Reaches triggers of tables that were skipped above or are no longer listed, since their
        // names never entered wanted.
        for (auto& [name, table] : existing)
            if (!wanted.count(name)) db.exec_script("DROP TRIGGER IF EXISTS " + quote_ident(name));
    }
    tx.commit();
}

}  // namespace vl::audit
