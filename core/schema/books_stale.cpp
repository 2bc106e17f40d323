// The books learn of a changed document inside the write itself: triggers on
// every table the books post from set the company's `acc_state.dirty` in the
// same transaction as the change. So whoever writes a document (a form, a
// conversion, an import job on its own connection, the undo of a delete)
// leaves the books marked for their next rebuild, and a write that rolls back
// takes its mark with it.
//
// A row update marks only when it sets a column the books may read: columns
// that only the program's own bookkeeping touches (when a reminder went out,
// the cloud copy's flags, the e-invoice record, edit stamps) are left out, so
// sending a reminder or uploading a copy does not cost a rebuild. Parties,
// products and settings carry no triggers: the books read none of them but
// the party names, which the party pages keep in step themselves.
//
// The books' own tables mark them too where the rebuild must act: an
// automatic voucher whose fingerprint is emptied (a typed exchange rate) asks
// to be posted again. Their other writes do not: the rebuild writes them
// itself, and a typed voucher is read as it stands.
//
// The typed rate's mark makes the books' state row when there is none yet,
// as a mark through core/books_state does.
//
// An import writes parties, ledgers and typed vouchers that no trigger of
// their own follows (a party's form makes its ledger itself; an import leaves
// that to the rebuild), and lists every row it writes in `import_rows`, in
// the same transaction. So the listing of such a row marks the books of the
// row's company, and so does its removal when an import is stopped or taken
// out (then the row is gone, and the batch names the company), and the undo
// of a batch marks the batch's company. The import's tables are made by the
// first import: the import installs these triggers then
// (install_import_books_marks), and every start after.
//
// Books with no state row count as stale already; a mark that finds the
// books stale writes nothing.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/db/sql_quote.h"
#include "core/schema/init_db_steps.h"

namespace vl::init_steps {

namespace {

struct Posted {
    std::string_view table;
    std::string_view parent;      // the document table of an item table; empty for a document table
    std::string_view parent_key;  // the item row's column naming its document
};

// The tables the books' rebuild reads its documents from.
constexpr std::array<Posted, 13> kPosted{{
    {"invoices", "", ""},
    {"invoice_items", "invoices", "invoice_id"},
    {"sales_bills", "", ""},
    {"sales_bill_items", "sales_bills", "bill_id"},
    {"purchase_entries", "", ""},
    {"purchase_entry_items", "purchase_entries", "purchase_id"},
    {"purchase_bills", "", ""},
    {"customer_payments", "", ""},
    {"supplier_payments", "", ""},
    {"expenses", "", ""},
    {"export_realizations", "", ""},
    {"gst_notes", "", ""},
    {"gst_note_items", "gst_notes", "note_id"},
}};

// Columns whose change the books never see.
constexpr std::array<std::string_view, 10> kUnposted{
    "created_at",    "updated_at",   "updated_by",         "last_reminder", "cloud_dirty",
    "cloud_enabled", "drive_file_id", "packing_public_url", "public_token",  "gst_details"};

constexpr std::string_view kPrefix = "books_stale_";

// The tables whose rows an import lists and the books follow without a
// trigger of their own; each has a company_id.
constexpr std::array<std::string_view, 4> kListed{"customers", "suppliers", "acc_ledgers", "acc_vouchers"};

bool table_exists(Db& db, std::string_view table) {
    return db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).as_int() != 0;
}

std::string company_of(const Posted& t, const char* alias) {
    using sql::quote_ident;
    if (t.parent.empty()) return std::string(alias) + ".company_id";
    return "(SELECT company_id FROM " + quote_ident(t.parent) + " WHERE id = " + alias + "." +
           quote_ident(t.parent_key) + ")";
}

std::string mark(const Posted& t, const char* alias) {
    return "UPDATE acc_state SET dirty = 1 WHERE company_id = " + company_of(t, alias) + " AND dirty = 0;";
}

// A fixed table name as an SQL text (the names above hold no quote).
std::string literal(std::string_view text) { return "'" + std::string(text) + "'"; }

// The company of the listed row `alias` (NEW or OLD of import_rows); null
// once the row is gone.
std::string listed_company(const char* alias) {
    using sql::quote_ident;
    std::string out = std::string("CASE ") + alias + ".table_name";
    for (std::string_view t : kListed)
        out += " WHEN " + literal(t) + " THEN (SELECT company_id FROM " + quote_ident(t) + " WHERE id = " +
               alias + ".row_id)";
    return out + " END";
}

std::string listed_condition(const char* alias) {
    std::string in;
    for (std::string_view t : kListed) in += (in.empty() ? "" : ", ") + literal(t);
    return std::string(alias) + ".table_name IN (" + in + ")";
}

std::string import_marks_script(const char* create) {
    const std::string base = std::string(kPrefix) + "import_rows";
    return std::string(create) + sql::quote_ident(base + "_i") + " AFTER INSERT ON import_rows WHEN " +
           listed_condition("NEW") + " BEGIN UPDATE acc_state SET dirty = 1 WHERE company_id = " +
           listed_company("NEW") + " AND dirty = 0; END;" + create + sql::quote_ident(base + "_d") +
           " AFTER DELETE ON import_rows WHEN " + listed_condition("OLD") +
           " BEGIN UPDATE acc_state SET dirty = 1 WHERE company_id = COALESCE(" + listed_company("OLD") +
           ", (SELECT company_id FROM import_batches WHERE id = OLD.batch_id)) AND dirty = 0; END;" + create +
           sql::quote_ident(std::string(kPrefix) + "import_batches_undone") +
           " AFTER UPDATE OF undone_at ON import_batches WHEN NEW.undone_at <> '' AND OLD.undone_at = ''"
           " BEGIN UPDATE acc_state SET dirty = 1 WHERE company_id = NEW.company_id AND dirty = 0; END;";
}

}  // namespace

void install_import_books_marks(Db& db) {
    if (!table_exists(db, "acc_state") || !table_exists(db, "import_rows")) return;
    db.exec_script(import_marks_script("CREATE TRIGGER IF NOT EXISTS "));
}

void install_books_stale_triggers(Db& db) {
    using sql::quote_ident;
    for (const auto& r : db.query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE ?",
                                  {std::string(kPrefix) + "%"}))
        db.exec_script("DROP TRIGGER IF EXISTS " + quote_ident(r.s("name")));
    if (!table_exists(db, "acc_state")) return;
    for (const Posted& t : kPosted) {
        if (!table_exists(db, t.table)) continue;
        std::vector<std::string> watched;
        for (const auto& c : db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {t.table})) {
            std::string name = c.s("name");
            if (std::find(kUnposted.begin(), kUnposted.end(), name) == kUnposted.end())
                watched.push_back(quote_ident(name));
        }
        const std::string base = std::string(kPrefix) + std::string(t.table);
        const std::string table = quote_ident(t.table);
        std::string columns;
        for (const auto& c : watched) columns += (columns.empty() ? "" : ", ") + c;
        db.exec_script("CREATE TRIGGER " + quote_ident(base + "_i") + " AFTER INSERT ON " + table + " BEGIN " +
                       mark(t, "NEW") + " END;");
        db.exec_script("CREATE TRIGGER " + quote_ident(base + "_u") + " AFTER UPDATE OF " + columns + " ON " +
                       table + " BEGIN " + mark(t, "NEW") + " END;");
        db.exec_script("CREATE TRIGGER " + quote_ident(base + "_d") + " AFTER DELETE ON " + table + " BEGIN " +
                       mark(t, "OLD") + " END;");
    }
    if (table_exists(db, "acc_vouchers"))
        db.exec_script("CREATE TRIGGER " + quote_ident(std::string(kPrefix) + "acc_vouchers_rate") +
                       " AFTER UPDATE OF fingerprint ON acc_vouchers WHEN NEW.fingerprint = '' AND "
                       "NEW.source_type <> '' BEGIN INSERT INTO acc_state (company_id, dirty) VALUES "
                       "(NEW.company_id, 1) ON CONFLICT(company_id) DO UPDATE SET dirty = 1 WHERE dirty = 0; END;");
    install_import_books_marks(db);
}

}  // namespace vl::init_steps
