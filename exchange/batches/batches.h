// Import batches and their undo.
//
// Every import is one batch: who imported what and when, the backup made
// just before, and every top row the import added to the business tables,
// so that undoing the last import takes exactly those rows out again. Rows
// that something made later still uses (a newer bill, a payment, a typed
// voucher) are kept and counted. A company an import created is removed
// again only when nothing at all uses it.
//
// Tables (made here when missing, no foreign keys):
//   import_batches  id, company_id, user_id, created_at, source, summary,
//                   backup_file, undone_at, and `marks`: the highest row id
//                   of every table that refers to companies when the import
//                   ended, so that the undo can tell rows made afterwards
//   import_rows     batch_id, table_name, row_id (top rows only: bill lines,
//                   voucher entries, stock movements, godown quantities and
//                   packing lines go with their parent)
//   import_matches  batch_id, kind, incoming, existing_id, existing_name, how
//   import_replaced batch_id, table_name, row_id: a sales bill or invoice
//                   the import deleted or overwrote (a sales bill moved to
//                   the export invoices, an invoice updated from the file)
//   import_kept_<table>  import_batch_id and an exact copy of each such
//                   document's row and of its lines, packing lines and the
//                   stock movements of either as they were before the import,
//                   written and read back by the document's own store
//                   (records/base/kept_rows.h)
//
// The removal takes tables in this order, so that vouchers free their
// ledgers, bills free their products and parties, and products and parties
// come last: acc_vouchers (with entries and bill allocations), acc_ledgers,
// delivery_challans (items), invoices (items, packing lines), sales_bills
// (items, stock movements), purchase_entries (items, stock movements),
// products (godown quantities), suppliers, customers. A listed row is kept
// when any other row of any table points at it (the child tables of the
// removal and the running stock totals excepted); totals left over no
// movement are dropped. Documents (challans, invoices, sales bills, purchase
// entries) are deleted, kept and put back by their stores, and vouchers
// deleted by theirs; the books learn of each change by the stores' triggers,
// and of the parties, ledgers and vouchers by the triggers on the listed
// rows (core/schema/books_stale.cpp), inside the import's or the undo's own
// transaction.
//
// A company the batch listed is in use, and kept, when any of customers,
// suppliers, products, invoices, sales_bills, purchase_entries,
// purchase_bills, expenses, quotations or consignees still has a row of it,
// or a typed voucher (empty source_type) of it is left; and also when any
// other table that refers to companies (challans, members, ledgers and
// groups a person made, payments, export records, ...) holds a row of it
// made after the import ended — only the rows the program makes by itself
// (the standard groups, the system and party ledgers, automatic vouchers,
// the books' state and the number counters) do not count. Deleting the
// company row cascades to everything else of it.
//
// After the removal, each document the batch replaced is put back exactly
// as it was, under its own id, in place of whatever stands there then.
//
// Nothing here commits except open_batch and undo. Functions
// run on the caller's connection and thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"

namespace vl::exchange {

// Creates the three tables and their indexes when missing. No commit.
void ensure_batch_tables(Db& db);

// Referenced table -> (referencing table, column) for every foreign key
// declared in the database, the child tables of the removal (packing_lines,
// stock_godowns, acc_bill_allocs) and the running stock totals left out.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> foreign_keys_of(Db& db);

// Opens a batch ("unfinished") and commits it at once, before any row is
// written; returns its id. `source` is cut to 200 characters.
int64_t open_batch(Db& db, int64_t company_id, int64_t user_id, std::string_view source,
                   std::string_view backup_file);
// Lists one written top row in the batch. No commit.
void list_row(Db& db, int64_t batch_id, std::string_view table, int64_t row_id);
// Copies a sales bill or invoice ("sales_bills" or "invoices"; anything
// else: std::invalid_argument) with its lines, stock movements and packing
// lines into the batch before the import deletes or overwrites it, so that
// the undo puts it back. Only the first copy per batch counts; a row that
// is not there is ignored. No commit.
void keep_replaced(Db& db, int64_t batch_id, std::string_view table, int64_t row_id);
// Records an incoming party linked to an existing one. No commit.
void record_match(Db& db, int64_t batch_id, std::string_view kind, std::string_view incoming, int64_t existing_id,
                  std::string_view existing_name, std::string_view how);
// The summary of a finished import, and the company an import started with
// no company open ended in (none: unchanged); the marks are taken now. No commit.
void finish_batch(Db& db, int64_t batch_id, std::string_view summary, std::optional<int64_t> company_id = {});
// Deletes a batch row and its lists (an import that failed within its request). No commit.
void drop_batch(Db& db, int64_t batch_id);

// Takes out the rows of one batch, whatever companies they belong to; gives
// (removed, kept). Touches neither the batch's row nor its lists. No commit.
std::pair<int64_t, int64_t> remove_batch(Db& db, int64_t batch_id);

// A background import stopped (cancelled or failed): its committed rows are
// removed, its row list dropped, and the batch reads "stopped: nothing kept".
// Gives what remove_batch gives. No commit.
std::pair<int64_t, int64_t> stop_batch(Db& db, int64_t batch_id);

// While one lives, this program is writing the batch (an import within a
// request or in a job): an "unfinished" batch nobody writes is one whose
// import could not finish nor take out what it had saved (a full disk),
// which an undo then takes out. Thread-safe.
class BatchWriting {
public:
    explicit BatchWriting(int64_t batch_id);
    ~BatchWriting();
    BatchWriting(const BatchWriting&) = delete;
    BatchWriting& operator=(const BatchWriting&) = delete;

private:
    int64_t batch_id_;
};
bool batch_being_written(int64_t batch_id);

// The company's last batch: its batch with the highest id not yet undone,
// finished or not.
std::optional<Row> last_batch(Db& db, int64_t company_id);

struct UndoResult {
    int64_t removed = 0, kept = 0;
    Row batch;
    bool running = false;  // the last batch is still being written: nothing was done
};
// Undoes the company's last batch and commits; none when there is none. An
// unfinished last batch is never passed over for an older one: while it is
// being written nothing is done (`running`), otherwise it is stopped as
// stop_batch does. A database failure (locked past the busy time-out, a full
// disk) escapes with nothing committed.
std::optional<UndoResult> undo(Db& db, int64_t company_id);

// Batches left "unfinished" by a program that stopped without finishing
// them (a power cut during a background import, or a full disk that kept it
// from taking its rows out again) are stopped as a cancel would: their rows
// removed, "stopped: nothing kept". Commits; returns how many were stopped.
// Call only when no import of this program runs.
int stop_unfinished_batches(Db& db);

}  // namespace vl::exchange
