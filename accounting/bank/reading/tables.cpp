/*
 * Creates the tables that hold bank statement imports, and brings an existing bimp_lines up to the
 * column it needs. ensure_tables first asks the catalogue and the column list, and runs the script
 * only when something is missing. Calling it again is harmless, as it leaves existing tables and
 * their rows alone. It has to run before code that uses these tables without checking for them.
 */
#include "accounting/bank/reading/tables.h"

#include "core/db/db.h"

namespace vl::accounting::bank {

namespace {

// Each statement says IF NOT EXISTS, so the script can run over a partly filled database. It does
// not alter a table that exists: a new column needs its own ALTER below as well. No foreign keys
// are declared, so deleting a batch does not delete its lines.
const char* const kTables = R"SQL(
CREATE TABLE IF NOT EXISTS bimp_batches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL,
    ledger_id INTEGER NOT NULL,
    filename TEXT NOT NULL DEFAULT '',
    bank_name TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT '',
    created_by INTEGER,
    status TEXT NOT NULL DEFAULT 'review',
    posted_at TEXT NOT NULL DEFAULT '',
    statement_id INTEGER,
    summary TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE IF NOT EXISTS bimp_lines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    batch_id INTEGER NOT NULL,
    line_no INTEGER NOT NULL DEFAULT 0,
    txn_date TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    reference TEXT NOT NULL DEFAULT '',
    debit REAL NOT NULL DEFAULT 0,
    credit REAL NOT NULL DEFAULT 0,
    balance REAL,
    action TEXT NOT NULL DEFAULT 'skip',
    target TEXT NOT NULL DEFAULT '',
    ledger_id INTEGER,
    fc_amount REAL,
    confidence TEXT NOT NULL DEFAULT 'red',
    reason TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    include_it INTEGER NOT NULL DEFAULT 1,
    voucher_id INTEGER,
    realization_id INTEGER,
    learn_key TEXT NOT NULL DEFAULT '',
    message TEXT NOT NULL DEFAULT '',
    scan_flag TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_bimp_lines_batch ON bimp_lines(batch_id);
CREATE INDEX IF NOT EXISTS idx_bimp_batches_company ON bimp_batches(company_id, ledger_id);
CREATE TABLE IF NOT EXISTS bimp_learned (
    company_id INTEGER NOT NULL,
    pattern TEXT NOT NULL,
    action TEXT NOT NULL,
    ledger_id INTEGER,
    party_ledger_id INTEGER,
    party_name TEXT NOT NULL DEFAULT '',
    times INTEGER NOT NULL DEFAULT 1,
    updated_at TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, pattern)
);
CREATE TABLE IF NOT EXISTS bimp_formats (
    company_id INTEGER NOT NULL,
    signature TEXT NOT NULL,
    header_row INTEGER NOT NULL DEFAULT 0,
    mapping TEXT NOT NULL DEFAULT '{}',
    name TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, signature)
);
CREATE TABLE IF NOT EXISTS bimp_uploads (
    token TEXT PRIMARY KEY,
    company_id INTEGER NOT NULL,
    ledger_id INTEGER NOT NULL,
    filename TEXT NOT NULL DEFAULT '',
    data BLOB,
    created_at TEXT NOT NULL DEFAULT ''
);
)SQL";

}  // namespace

void ensure_tables(Db& db) {
    // One look at the catalogue when everything is there: the screens call
    // this on every request.
    const int64_t have =
        db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                  "('bimp_batches', 'bimp_lines', 'bimp_learned', 'bimp_formats', 'bimp_uploads')")
            .as_int();
    // The number must match the list of names in the query. A table added to the script has to be
    // added to both, or databases that already have these five never get it.
    if (have == 5) {
        bool flag = false;
        for (const auto& r : db.query("PRAGMA table_info(bimp_lines)")) flag = flag || r.s("name") == "scan_flag";
        // Leaves before the script runs, so an index added there would not reach a complete
        // database.
        if (flag) return;
    }
    db.exec_script(kTables);
    bool flag = false;
    // Asked again after the script, because a bimp_lines just created already has the column and
    // adding it twice is an error in SQLite.
    for (const auto& r : db.query("PRAGMA table_info(bimp_lines)")) flag = flag || r.s("name") == "scan_flag";
    // SQLite accepts a new NOT NULL column only with a default that is not null; rows already
    // stored take the empty flag.
    if (!flag) db.exec_script("ALTER TABLE bimp_lines ADD COLUMN scan_flag TEXT NOT NULL DEFAULT ''");
}

}  // namespace vl::accounting::bank
