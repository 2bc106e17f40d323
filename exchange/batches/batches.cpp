/*
 * Records what each import wrote so that it can be taken back later. open_batch starts a batch
 * marked 'unfinished', list_row and keep_replaced note the rows added and the documents
 * overwritten, and finish_batch stores the summary and a high-water mark per table. undo reverses
 * a company's latest batch through remove_batch, which deletes listed rows nothing else points at,
 * restores the replaced documents and leaves companies until last. A process-wide list of batches
 * being written lets undo tell a running import from an interrupted one.
 */
#include "exchange/batches/batches.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "core/base/dates.h"
#include "core/base/text_norm.h"
#include "core/db/sql_quote.h"
#include "core/schema/init_db_steps.h"
#include "records/challans/challan_store.h"
#include "records/invoices/invoice_store.h"
#include "records/parties/party_store.h"
#include "records/products/product_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"
#include "records/stock/stock_movements.h"
#include "records/vouchers/voucher_store.h"

namespace vl::exchange {

namespace {

// Each statement has IF NOT EXISTS, so the script can run before any operation. An empty undone_at
// means the batch still stands, and marks holds a JSON object of table name to highest rowid.
constexpr const char* kTables = R"SQL(
CREATE TABLE IF NOT EXISTS import_batches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL,
    user_id INTEGER,
    created_at TEXT NOT NULL,
    source TEXT NOT NULL,
    summary TEXT NOT NULL DEFAULT '',
    backup_file TEXT NOT NULL DEFAULT '',
    undone_at TEXT NOT NULL DEFAULT '',
    marks TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS import_rows (
    batch_id INTEGER NOT NULL,
    table_name TEXT NOT NULL,
    row_id INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_import_rows_batch ON import_rows(batch_id, table_name);
CREATE TABLE IF NOT EXISTS import_matches (
    batch_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    incoming TEXT NOT NULL,
    existing_id INTEGER,
    existing_name TEXT NOT NULL DEFAULT '',
    how TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_import_matches_batch ON import_matches(batch_id);
CREATE TABLE IF NOT EXISTS import_replaced (
    batch_id INTEGER NOT NULL,
    table_name TEXT NOT NULL,
    row_id INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_import_replaced_batch ON import_replaced(batch_id, table_name, row_id);
)SQL";

// The removal's tables in order, each with its item table and column, and
// for a document or master the store that deletes it with what belongs to it.
struct Removal {
    const char* table;
    const char* items;  // null: none
    const char* items_column;
    // Returns how many rows it deleted; remove_batch works out the kept count from that number.
    int64_t (*remove)(Db&, const std::vector<int64_t>& ids);  // null: deleted here
};
// Order matters: vouchers go before ledgers, and documents before the products, suppliers and
// customers they may point at. If customers came first, an imported invoice could still refer to
// its customer, and that customer would be kept for no reason.
constexpr Removal kRemoval[] = {
    {"acc_vouchers", "acc_entries", "voucher_id", voucher_store::remove_imported},
    {"acc_ledgers", nullptr, nullptr, nullptr},
    {"delivery_challans", "delivery_challan_items", "challan_id", challan_store::remove_imported},
    {"invoices", "invoice_items", "invoice_id", invoice_store::remove_imported},
    {"sales_bills", "sales_bill_items", "bill_id", sales_bill_store::remove_imported},
    {"purchase_entries", "purchase_entry_items", "purchase_id", purchase_store::remove_imported},
    {"products", nullptr, nullptr, product_store::remove_imported},
    {"suppliers", nullptr, nullptr, party_store::remove_imported_suppliers},
    {"customers", nullptr, nullptr, party_store::remove_imported_customers},
};

// References from these never keep a row.
const std::set<std::string> kChildTables = {"packing_lines", "stock_godowns", "acc_bill_allocs"};
// Nor from the running sums the triggers keep of other rows: a product's
// total outlives its last movement (at 0) and is no use of the product,
// while every movement that still counts is a use on its own.
const std::set<std::string> kRunningSums = {"stock_totals"};

// The tables whose rows of a company count as use whatever their age.
constexpr const char* kUseTables[] = {"customers", "suppliers", "products", "invoices", "sales_bills",
                                      "purchase_entries", "purchase_bills", "expenses", "quotations", "consignees"};

// Rows the program keeps for a company by itself; they never count as use.
const std::set<std::string> kOwnBookkeeping = {"acc_state", "bill_sequences", "invoice_sequences"};

// SQLite limits the bound parameters of one statement, by default to 999 in older releases; 500
// leaves room for the parameters that come before the list.
constexpr size_t kChunk = 500;

std::string placeholders(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
}

// Runs `sql` with "(IN-LIST)" replaced by chunks of the ids; adds the changes.
int64_t in_chunks(Db& db, const std::string& sql, const std::vector<int64_t>& ids, const Params& before = {}) {
    // With 1200 ids this runs three statements, of 500, 500 and 200. An empty list runs none and
    // returns 0.
    int64_t changed = 0;
    for (size_t i = 0; i < ids.size(); i += kChunk) {
        size_t n = std::min(kChunk, ids.size() - i);
        std::string q = sql;
        // The text must contain the marker, which is 9 characters long; without it find returns
        // npos and replace throws.
        q.replace(q.find("(IN-LIST)"), 9, "(" + placeholders(n) + ")");
        // These values are bound first, so their question marks must stand before the list in the
        // SQL.
        Params p = before;
        for (size_t k = 0; k < n; ++k) p.emplace_back(ids[i + k]);
        changed += db.execute(q, p);
    }
    return changed;
}

std::string now_text() { return dates::local_now(); }

// The documents an import may delete or overwrite, each kept and put back by
// its own store.
struct Replaceable {
    const char* table;
    bool (*keep)(Db&, int64_t batch_id, int64_t id);
    void (*restore)(Db&, int64_t batch_id, int64_t id);
    void (*forget)(Db&, int64_t batch_id);
};
constexpr Replaceable kReplaceables[] = {
    {"sales_bills", sales_bill_store::keep_for_undo, sales_bill_store::restore_kept, sales_bill_store::forget_kept},
    {"invoices", invoice_store::keep_for_undo, invoice_store::restore_kept, invoice_store::forget_kept},
};
const Replaceable* replaceable(std::string_view table) {
    // A null result means the table has no keep and restore functions: keep_replaced throws on it,
    // restore_replaced skips the row.
    for (const auto& r : kReplaceables)
        if (table == r.table) return &r;
    return nullptr;
}

// Every document the batch replaced is put back as it was, in the order the
// import replaced them.
int64_t restore_replaced(Db& db, int64_t batch_id) {
    int64_t restored = 0;
    for (const auto& r : db.query("SELECT table_name, row_id FROM import_replaced WHERE batch_id = ? ORDER BY rowid",
                                  {batch_id})) {
        const Replaceable* what = replaceable(r.s("table_name"));
        if (!what) continue;
        what->restore(db, batch_id, r.i("row_id"));
        ++restored;
    }
    return restored;
}

void drop_kept(Db& db, int64_t batch_id) {
    // Every store is asked to forget, whether or not this batch replaced one of its documents.
    for (const auto& r : kReplaceables) r.forget(db, batch_id);
    db.execute("DELETE FROM import_replaced WHERE batch_id = ?", {batch_id});
}

std::vector<std::string> company_tables(Db& db) {
    std::vector<std::string> out;
    for (const auto& [table, refs] : foreign_keys_of(db))
        if (table == "companies")
            for (const auto& [t, col] : refs)
                if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    return out;
}

// Decides whether a company made by an import must stay. Rows in the main tables count whatever
// their age, then typed vouchers, and for the other tables that refer to companies only rows added
// after the batch finished.
bool company_in_use(Db& db, int64_t cid, const nlohmann::json& marks) {
    for (const char* t : kUseTables)
        if (!db.query(std::string("SELECT 1 FROM ") + sql::quote_ident(t) + " WHERE company_id = ? LIMIT 1", {cid}).empty())
            return true;
    if (voucher_store::has_typed(db, cid)) return true;
    const auto keys = foreign_keys_of(db);  // kept: the loop reads into it
    const auto refs = keys.find("companies");
    if (refs == keys.end()) return false;
    for (const auto& ref : refs->second) {
        const std::string& t = ref.first;
        if (kOwnBookkeeping.count(t)) continue;
        if (std::find(std::begin(kUseTables), std::end(kUseTables), t) != std::end(kUseTables)) continue;
        // The mark is the highest rowid when the import ended: with a mark of 40, row 41 is use
        // and row 40 is not. A missing mark counts as 0, so any row of the company then keeps it.
        int64_t mark = marks.is_object() && marks.contains(t) && marks[t].is_number_integer() ? marks[t].get<int64_t>() : 0;
        // Typed vouchers were counted above; automatic ones never count.
        if (t == "acc_vouchers") continue;
        std::string extra;
        // In these two tables only rows with an empty code count as use; a row that has a code
        // does not keep the company.
        if (t == "acc_groups" || t == "acc_ledgers") extra = " AND code = ''";
        std::string sql = "SELECT 1 FROM " + sql::quote_ident(t) + " WHERE " + sql::quote_ident(ref.second) + " = ? AND rowid > ?" +
                          extra + " LIMIT 1";
        if (!db.query(sql, {cid, mark}).empty()) return true;
    }
    return false;
}

}  // namespace

void ensure_batch_tables(Db& db) {
    db.exec_script(kTables);
    init_steps::install_import_books_marks(db);
}

// Turns the schema around: the key is the table pointed at, the value the tables and columns that
// point at it. If invoices.customer_id refers to customers, the entry for customers holds
// ("invoices", "customer_id"). Only declared foreign keys are found, so a link without one does
// not protect a row.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> foreign_keys_of(Db& db) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
    for (const auto& r : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const std::string t = r.s("name");
        if (kChildTables.count(t) || kRunningSums.count(t)) continue;
        for (const auto& fk : db.query("SELECT \"table\", \"from\" FROM pragma_foreign_key_list(?)", {t}))
            out[fk.s("table")].emplace_back(t, fk.s("from"));
    }
    return out;
}

int64_t open_batch(Db& db, int64_t company_id, int64_t user_id, std::string_view source,
                   std::string_view backup_file) {
    ensure_batch_tables(db);
    Transaction tx(db);
    // The word 'unfinished' is a state, not just text: undo and stop_unfinished_batches look for
    // exactly this value, and finish_batch replaces it. A user id of 0 is stored as NULL.
    db.execute(
        "INSERT INTO import_batches (company_id, user_id, created_at, source, summary, backup_file) "
        "VALUES (?, ?, ?, ?, 'unfinished', ?)",
        {company_id, user_id ? Value(user_id) : Value(), now_text(), std::string(text::cut_chars(source, 200)),
         std::string(backup_file)});
    const int64_t id = db.last_insert_id();
    tx.commit();
    return id;
}

// List each row once, because remove_batch derives its kept figure from the number of listings.
// Companies are listed here too, under "companies", though they are removed in a step of their
// own.
void list_row(Db& db, int64_t batch_id, std::string_view table, int64_t row_id) {
    db.execute("INSERT INTO import_rows (batch_id, table_name, row_id) VALUES (?, ?, ?)",
               {batch_id, std::string(table), row_id});
}

// Call this before the import changes or deletes the document, since the copy is taken from the
// row as it stands now.
void keep_replaced(Db& db, int64_t batch_id, std::string_view table, int64_t row_id) {
    const Replaceable* what = replaceable(table);
    if (!what) throw std::invalid_argument("an import cannot keep a replaced row of " + std::string(table));
    if (!db.query("SELECT 1 FROM import_replaced WHERE batch_id = ? AND table_name = ? AND row_id = ?",
                  {batch_id, std::string(table), row_id})
             .empty())
        return;  // the first copy is the one from before the import
    // When the store reports that it kept nothing, no row is noted, so the undo does not try to
    // restore a copy that was never made.
    if (!what->keep(db, batch_id, row_id)) return;
    db.execute("INSERT INTO import_replaced (batch_id, table_name, row_id) VALUES (?, ?, ?)",
               {batch_id, std::string(table), row_id});
}

// Kept as a record of how incoming names were matched; no removal step here reads it, and only
// drop_batch deletes it.
void record_match(Db& db, int64_t batch_id, std::string_view kind, std::string_view incoming, int64_t existing_id,
                  std::string_view existing_name, std::string_view how) {
    db.execute(
        "INSERT INTO import_matches (batch_id, kind, incoming, existing_id, existing_name, how) VALUES (?, ?, ?, ?, ?, ?)",
        {batch_id, std::string(kind), std::string(incoming), existing_id, std::string(existing_name),
         std::string(how)});
}

// Call this after the last imported row is written. Marks taken earlier would leave later imported
// rows above them, and company_in_use would read those as the user's own work.
void finish_batch(Db& db, int64_t batch_id, std::string_view summary, std::optional<int64_t> company_id) {
    nlohmann::json marks = nlohmann::json::object();
    // The highest rowid is taken over the whole table, not just this company's rows.
    for (const auto& t : company_tables(db))
        marks[t] = db.scalar("SELECT COALESCE(MAX(rowid), 0) FROM " + sql::quote_ident(t)).as_int();
    db.execute("UPDATE import_batches SET summary = ?, marks = ? WHERE id = ?",
               {std::string(summary), marks.dump(), batch_id});
    // Lets a batch opened under one company id be moved to another; without a value the first id
    // stays.
    if (company_id) db.execute("UPDATE import_batches SET company_id = ? WHERE id = ?", {*company_id, batch_id});
}

// Forgets the batch but leaves the imported data in place; after this there is nothing left to
// undo it by.
void drop_batch(Db& db, int64_t batch_id) {
    db.execute("DELETE FROM import_rows WHERE batch_id = ?", {batch_id});
    db.execute("DELETE FROM import_matches WHERE batch_id = ?", {batch_id});
    drop_kept(db, batch_id);
    db.execute("DELETE FROM import_batches WHERE id = ?", {batch_id});
}

// Returns the rows removed and the rows kept. It neither commits nor marks the batch as undone, so
// the caller has to do both.
std::pair<int64_t, int64_t> remove_batch(Db& db, int64_t batch_id) {
    int64_t removed = 0, kept = 0;
    const auto fks = foreign_keys_of(db);
    for (const auto& rm : kRemoval) {
        std::vector<int64_t> listed;
        for (const auto& r : db.query("SELECT row_id FROM import_rows WHERE batch_id = ? AND table_name = ?",
                                      {batch_id, rm.table}))
            listed.push_back(r.i("row_id"));
        if (listed.empty()) continue;
        // Ids that some row still points at.
        std::unordered_set<int64_t> referenced;
        // Each table is checked just before its own deletes, so references from rows removed in
        // earlier rounds no longer count.
        if (auto it = fks.find(rm.table); it != fks.end())
            for (const auto& [t, col] : it->second) {
                // A document's own items always point at it and go with it, so they must not count
                // as a reason to keep it.
                if (rm.items && t == rm.items && col == rm.items_column) continue;
                for (const auto& r : db.query("SELECT DISTINCT " + sql::quote_ident(col) + " AS v FROM " + sql::quote_ident(t) +
                                              " WHERE " + sql::quote_ident(col) + " IS NOT NULL AND " + sql::quote_ident(col) +
                                              " <> ''"))
                    referenced.insert(r.i("v"));
            }
        std::vector<int64_t> doomed;
        for (int64_t id : listed)
            if (!referenced.count(id)) doomed.push_back(id);
        // What goes with them.
        const std::string table(rm.table);
        int64_t gone = 0;
        if (rm.remove) {
            gone = rm.remove(db, doomed);
        } else {
            // Items go before their parents, while the ids still link the two.
            if (rm.items)
                in_chunks(db,
                          "DELETE FROM " + sql::quote_ident(rm.items) + " WHERE " + sql::quote_ident(rm.items_column) +
                              " IN (IN-LIST)",
                          doomed);
            gone = in_chunks(db, "DELETE FROM " + sql::quote_ident(table) + " WHERE id IN (IN-LIST)", doomed);
        }
        removed += gone;
        // With 10 listed, 2 still referenced and 8 deleted, this adds 8 to removed and 2 to kept.
        // A listed row that the delete no longer finds also counts as kept.
        kept += int64_t(listed.size()) - gone;
    }
    // Runs after the deletes, because a product's running total stays behind at 0 once its
    // movements are gone.
    stock::drop_empty_totals(db);
    // Documents come back after the imported rows are deleted and before the companies are
    // checked, so a restored bill or invoice counts as use of its company.
    restore_replaced(db, batch_id);
    auto batch = db.query_one("SELECT marks FROM import_batches WHERE id = ?", {batch_id});
    // Marks that cannot be parsed give a discarded value instead of an exception, and
    // company_in_use then takes 0 for every table.
    nlohmann::json marks = nlohmann::json::parse(batch ? batch->s("marks") : std::string(), nullptr, false);
    for (const auto& r : db.query("SELECT row_id FROM import_rows WHERE batch_id = ? AND table_name = 'companies'",
                                  {batch_id})) {
        const int64_t cid = r.i("row_id");
        if (company_in_use(db, cid, marks)) {
            ++kept;
            continue;
        }
        removed += db.execute("DELETE FROM companies WHERE id = ?", {cid});
    }
    return {removed, kept};
}

// Undoes an import that never finished and also clears its row list and kept copies. The new
// summary and undone_at take the batch out of both last_batch and the search for unfinished ones.
// Both callers hold the transaction around it.
std::pair<int64_t, int64_t> stop_batch(Db& db, int64_t batch_id) {
    const auto out = remove_batch(db, batch_id);
    db.execute("DELETE FROM import_rows WHERE batch_id = ?", {batch_id});
    drop_kept(db, batch_id);
    db.execute("UPDATE import_batches SET undone_at = ?, summary = 'stopped: nothing kept' WHERE id = ?",
               {now_text(), batch_id});
    return out;
}

namespace {

struct Writing {
    std::mutex mu;
    // A multiset, so a batch guarded by two objects stays listed until the second is destroyed. It
    // lives in memory only, so after a restart no batch counts as being written.
    std::multiset<int64_t> batches;
};
Writing& writing() {
    // A function-local static is created on first use, and the language makes that initialisation
    // thread-safe.
    static Writing w;
    return w;
}

}  // namespace

BatchWriting::BatchWriting(int64_t batch_id) : batch_id_(batch_id) {
    std::lock_guard lock(writing().mu);
    writing().batches.insert(batch_id_);
}

BatchWriting::~BatchWriting() {
    std::lock_guard lock(writing().mu);
    // Erasing through the iterator removes one entry; erasing by value would drop every guard of
    // the same batch.
    if (auto it = writing().batches.find(batch_id_); it != writing().batches.end()) writing().batches.erase(it);
}

bool batch_being_written(int64_t batch_id) {
    std::lock_guard lock(writing().mu);
    return writing().batches.count(batch_id) > 0;
}

// Unfinished batches are included. Once a batch is undone it no longer matches, so the next call
// finds the one before it.
std::optional<Row> last_batch(Db& db, int64_t company_id) {
    ensure_batch_tables(db);
    return db.query_one("SELECT * FROM import_batches WHERE company_id = ? AND undone_at = '' ORDER BY id DESC LIMIT 1",
                        {company_id});
}

std::optional<UndoResult> undo(Db& db, int64_t company_id) {
    ensure_batch_tables(db);
    // The write lock first: an import within a request commits its batch
    // before it is read here, never after.
    Transaction tx(db, Transaction::Immediate);
    auto batch = last_batch(db, company_id);
    if (!batch) return std::nullopt;
    const int64_t id = batch->i("id");
    // Holds the batch row as it was before the undo, so its undone_at is still empty in the
    // result.
    UndoResult out{0, 0, *batch, false};
    if (batch->s("summary") == "unfinished") {
        if (batch_being_written(id)) {
            // Another thread is still writing this batch, so the function returns before any
            // change and without a commit.
            out.running = true;
            return out;
        }
        std::tie(out.removed, out.kept) = stop_batch(db, id);
    } else {
        std::tie(out.removed, out.kept) = remove_batch(db, id);
        // Unlike stop_batch, this leaves the row list and the kept copies in place and only marks
        // the batch as undone.
        db.execute("UPDATE import_batches SET undone_at = ? WHERE id = ?", {now_text(), id});
    }
    tx.commit();
    return out;
}

// Does not consult the list of batches being written, so it must run when no import is active, or
// it would take back one still under way. All batches share one transaction, so an error part way
// commits none of them.
int stop_unfinished_batches(Db& db) {
    ensure_batch_tables(db);
    Transaction tx(db);
    int n = 0;
    for (const auto& r : db.query("SELECT id FROM import_batches WHERE summary = 'unfinished'")) {
        stop_batch(db, r.i("id"));
        ++n;
    }
    tx.commit();
    return n;
}

}  // namespace vl::exchange
