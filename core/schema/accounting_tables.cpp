/*
 * Holds the layout of the books as one SQL script and runs it on a connection. Groups nest through
 * parent_id, ledgers sit in a group, and a voucher's entries and bill allocations each point to
 * both the voucher and a ledger. With foreign keys enforced, deletes cascade down these links: a
 * group takes its subgroups, its ledgers and their lines along. A document, named by source_type
 * and source_id, has at most one voucher per company, while vouchers with an empty source_type are
 * exempt from that unique index. acc_state keeps one row per company, and a new row starts dirty
 * unless told otherwise.
 */
#include "core/schema/accounting_tables.h"

#include "core/db/db.h"

namespace vl::accounting {

// Amounts are rupees stored as REAL, debit positive; every table is keyed by an
// id that is never reused, so a deleted voucher's number never comes back.
// The later columns of acc_vouchers and acc_entries are appended by init_db,
// which is also how an older file receives them.
const char* const ACCOUNTING_SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS acc_groups (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    code TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL,
    parent_id INTEGER REFERENCES acc_groups(id) ON DELETE CASCADE,
    nature TEXT NOT NULL,
    direct INTEGER NOT NULL DEFAULT 0,
    sort INTEGER NOT NULL DEFAULT 0,
    UNIQUE(company_id, name)
);

CREATE TABLE IF NOT EXISTS acc_ledgers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    group_id INTEGER NOT NULL REFERENCES acc_groups(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    code TEXT NOT NULL DEFAULT '',
    opening REAL NOT NULL DEFAULT 0,
    gstin TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(company_id, name)
);
CREATE INDEX IF NOT EXISTS idx_acc_ledgers_code ON acc_ledgers(company_id, code);

CREATE TABLE IF NOT EXISTS acc_vouchers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    vtype TEXT NOT NULL,
    number TEXT NOT NULL DEFAULT '',
    vdate TEXT NOT NULL,
    narration TEXT NOT NULL DEFAULT '',
    source_type TEXT NOT NULL DEFAULT '',
    source_id INTEGER NOT NULL DEFAULT 0,
    fingerprint TEXT NOT NULL DEFAULT '',
    currency TEXT NOT NULL DEFAULT 'INR',
    fx_rate REAL NOT NULL DEFAULT 1,
    fx_manual INTEGER NOT NULL DEFAULT 0,
    fx_missing INTEGER NOT NULL DEFAULT 0,
    created_by INTEGER,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_acc_vouchers_source
    ON acc_vouchers(company_id, source_type, source_id) WHERE source_type <> '';
CREATE INDEX IF NOT EXISTS idx_acc_vouchers_date ON acc_vouchers(company_id, vdate);
-- The accounting home counts the vouchers still waiting for an exchange rate
-- on every visit; they are few, and this index holds only them, so the count
-- never walks the whole table.
CREATE INDEX IF NOT EXISTS idx_acc_vouchers_missing_rate ON acc_vouchers(company_id) WHERE fx_missing = 1;

CREATE TABLE IF NOT EXISTS acc_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    voucher_id INTEGER NOT NULL REFERENCES acc_vouchers(id) ON DELETE CASCADE,
    ledger_id INTEGER NOT NULL REFERENCES acc_ledgers(id) ON DELETE CASCADE,
    amount REAL NOT NULL,
    line INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_acc_entries_ledger ON acc_entries(ledger_id);
-- The books' sums read every line of a company with its ledger and amount in
-- voucher order; this index holds all three, so that read never visits the table.
-- It also serves every look-up of a voucher's lines (and the cascade when a
-- voucher goes): an index on voucher_id alone would only repeat its first
-- column and cost every line written one more b-tree insert.
CREATE INDEX IF NOT EXISTS idx_acc_entries_book ON acc_entries(voucher_id, ledger_id, amount);

CREATE TABLE IF NOT EXISTS acc_bill_allocs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    voucher_id INTEGER NOT NULL REFERENCES acc_vouchers(id) ON DELETE CASCADE,
    line INTEGER NOT NULL DEFAULT 0,
    ledger_id INTEGER NOT NULL REFERENCES acc_ledgers(id) ON DELETE CASCADE,
    bill_ref TEXT NOT NULL DEFAULT '',
    bill_type TEXT NOT NULL DEFAULT 'Agst Ref',
    amount REAL NOT NULL,
    side INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_acc_allocs_ledger ON acc_bill_allocs(ledger_id, bill_ref);
CREATE INDEX IF NOT EXISTS idx_acc_allocs_voucher ON acc_bill_allocs(voucher_id);

CREATE TABLE IF NOT EXISTS acc_masters (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    parent TEXT NOT NULL DEFAULT '',
    extra TEXT NOT NULL DEFAULT '',
    UNIQUE(company_id, kind, name)
);

CREATE TABLE IF NOT EXISTS acc_state (
    company_id INTEGER PRIMARY KEY REFERENCES companies(id) ON DELETE CASCADE,
    dirty INTEGER NOT NULL DEFAULT 1,
    synced_at TEXT NOT NULL DEFAULT ''
);
)SQL";

// IF NOT EXISTS looks at names alone, so a second run changes nothing, but a table or index
// already there also keeps its old definition. A column added to a CREATE TABLE in the script
// therefore reaches new files only; an older file needs it appended separately. An index in the
// script on such a column would fail on that older file, since its table is skipped and the index
// then names a column it lacks. Within the script each table must come before its indexes, whereas
// a REFERENCES target may be created later, because SQLite does not look it up when the table is
// made.
void ensure_schema(Db& conn) { conn.exec_script(ACCOUNTING_SCHEMA); }

}  // namespace vl::accounting
