/*
 * Runs vl::init_db on throwaway SQLite files and checks the layout, rows and journal mode it
 * leaves behind. Files start in one of several states: absent, empty, built by an earlier run,
 * rolled back by hand to an older shape, or filled from kOlderLayout by make_older_file. A typical
 * test prepares the file in its own scope, commits, runs init_db, and then opens a new connection
 * to look at the result. Where a run must change nothing, dump turns the whole database into text,
 * or file_bytes reads it raw, and the two states are compared. The InitDbNotes tests call the text
 * helpers in init_steps directly, without a database.
 */
#include "core/schema/init_db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using vl::Db;
using vl::Transaction;

namespace {

// Text is quoted so that the word NULL stored as text differs from a real NULL, and '5' differs
// from the number 5, which reaches the last line unquoted. A blob is shown by its length alone:
// twelve bytes give X'12'.
std::string render(const vl::Value& v) {
    if (v.is_null()) return "NULL";
    if (v.is_blob()) return "X'" + std::to_string(v.as_blob().bytes.size()) + "'";
    if (v.is_text()) return "'" + v.as_text() + "'";
    return v.as_text();
}

// Every schema object and every row of every table, as text. `with_audit_triggers`
// false leaves out the per-table audit triggers.
std::string dump(const fs::path& file, bool with_audit_triggers = true) {
    // The result is compared as one string, so whatever order the rows come in must be fixed. Both
    // catalogue queries sort by name and the rows by rowid; without that, two equal files could
    // give different text. Sorting by rowid also means that a table declared WITHOUT ROWID would
    // make this query fail.
    auto db = Db::open_plain(file.string(), true);
    std::ostringstream out;
    for (auto& r : db->query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")) {
        // rfind with start position 0 is a prefix test. The log's own guards, such as
        // audit_log_no_update, have an i where the prefix has its underscore, so they stay in the
        // dump even when the per-table triggers are left out. The tests of failed runs pass false
        // here, so those triggers play no part in their before and after.
        if (!with_audit_triggers && r.s("type") == "trigger" && r.s("name").rfind("aud_", 0) == 0) continue;
        out << r.s("type") << " " << r.s("name") << " " << r.s("tbl_name") << " " << r.s("sql") << "\n";
    }
    // SQLite's own sqlite_sequence is listed as a table too, so the AUTOINCREMENT counters are
    // part of the comparison: a run that inserts a row and deletes it again still shows up as a
    // change.
    for (auto& t : db->query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        out << "== " << t.s("name") << "\n";
        for (auto& row : db->query("SELECT * FROM \"" + t.s("name") + "\" ORDER BY rowid")) {
            for (size_t i = 0; i < row.size(); ++i) out << row.columns()[i] << "=" << render(row.at(i)) << "|";
            out << "\n";
        }
    }
    return out.str();
}

std::vector<std::string> columns_of(Db& db, const std::string& table) {
    std::vector<std::string> out;
    for (auto& r : db.query("SELECT name FROM pragma_table_info(?)", {table})) out.push_back(r.s("name"));
    return out;
}

// Binary mode keeps the bytes as they are on disk, with no newline translation on Windows. A file
// that cannot be opened yields an empty string, so a comparison of two unreadable files would
// succeed.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The indexes every file has after a run (the accounting tables' own indexes aside).
const std::vector<std::string> kExpectedIndexes = {
    "idx_stock_movements_product",
    "idx_stock_movements_on_hand",
    "idx_stock_movements_document",
    "idx_gst_notes_company_date",
    "idx_challans_company_date",
    "idx_challan_items_challan",
    "idx_customer_payments_customer",
    "idx_products_company_barcode",
    "idx_bank_lines_statement",
    "idx_export_realizations_invoice",
    "idx_gst_portal_log_company",
    "idx_sales_bill_items_bill_id",
    "idx_invoice_items_invoice_id",
    "idx_purchase_entry_items_purchase_id",
    "idx_packing_lines_invoice_id",
    "idx_quotation_items_quotation_id",
    "idx_customer_payments_invoice_id",
    "idx_customer_payments_sales_bill_id",
    "idx_supplier_payments_supplier_id",
    "idx_supplier_payments_purchase_id",
    "idx_sales_bills_customer_id",
    "idx_invoices_customer_id",
    "idx_invoices_consignee_id",
    "idx_quotations_customer_id",
    "idx_quotations_invoice_id",
    "idx_purchase_entries_supplier_id",
    "idx_purchase_bills_supplier_id",
    "idx_sales_bill_items_product_id",
    "idx_invoice_items_product_id",
    "idx_purchase_entry_items_product_id",
    "idx_quotation_items_product_id",
    "idx_sales_bills_product_id",
    "idx_purchase_bills_product_id",
    "idx_users_username",
    "idx_users_email",
    "idx_registration_username",
    "idx_registration_email",
    "idx_suppliers_company",
    "idx_consignees_company",
    "idx_suppliers_company_name",
    "idx_audit_company_time",
};

// An older file: tables as they were before most columns were added, the
// narrow checks of user_preferences and company_members, and rows that
// every back-fill has something to do with.
const char* kOlderLayout = R"SQL(
CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE registration_otp_challenges (id TEXT PRIMARY KEY, name TEXT NOT NULL, username TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, code_hash TEXT NOT NULL, created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);
CREATE TABLE login_attempts (username TEXT PRIMARY KEY, failures INTEGER NOT NULL DEFAULT 0,
    locked_until INTEGER NOT NULL DEFAULT 0);
CREATE TABLE companies (id INTEGER PRIMARY KEY AUTOINCREMENT, company_name TEXT NOT NULL, owner_name TEXT DEFAULT '',
    address TEXT DEFAULT '', location TEXT DEFAULT '', phone TEXT DEFAULT '', email TEXT DEFAULT '', gst TEXT DEFAULT '',
    bank_name TEXT DEFAULT '', bank_account_name TEXT DEFAULT '', bank_account_no TEXT DEFAULT '',
    bank_ifsc_swift TEXT DEFAULT '', bank_branch TEXT DEFAULT '', theme TEXT DEFAULT 'indigo',
    invoice_prefix TEXT DEFAULT '', reminders_on INTEGER DEFAULT 1, created_at TEXT DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE company_members (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL DEFAULT 'staff' CHECK(role='staff'), created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(company_id, user_id));
CREATE TABLE user_preferences (user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    color_mode TEXT NOT NULL DEFAULT 'light' CHECK(color_mode IN ('light','dark')),
    language TEXT NOT NULL DEFAULT 'en' CHECK(language IN ('en','ta')));
CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE, name TEXT NOT NULL,
    address TEXT DEFAULT '', country TEXT DEFAULT '', phone TEXT DEFAULT '', email TEXT DEFAULT '',
    gst TEXT DEFAULT '', created_at TEXT DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE suppliers (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE, name TEXT NOT NULL,
    email TEXT DEFAULT '', phone TEXT DEFAULT '', gst TEXT DEFAULT '', country TEXT DEFAULT '', state TEXT DEFAULT '',
    city TEXT DEFAULT '', address TEXT DEFAULT '', created_at TEXT DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE products (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE, name TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'fabric', hsn_code TEXT DEFAULT '', unit TEXT NOT NULL DEFAULT 'meters',
    purchase_price REAL NOT NULL DEFAULT 0, selling_price REAL NOT NULL DEFAULT 0,
    opening_stock REAL NOT NULL DEFAULT 0, min_stock REAL NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE invoices (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
    invoice_no TEXT NOT NULL, invoice_date TEXT NOT NULL, currency TEXT DEFAULT 'USD', buyer_order_no TEXT DEFAULT '',
    other_reference TEXT DEFAULT '', consignee TEXT DEFAULT '', buyer_other TEXT DEFAULT '',
    country_origin TEXT DEFAULT '', country_destination TEXT DEFAULT '', pre_carriage TEXT DEFAULT 'N.A.',
    place_of_receipt TEXT DEFAULT 'N.A.', terms TEXT DEFAULT 'CIF', transport_mode TEXT DEFAULT '',
    port_of_loading TEXT DEFAULT '', port_of_discharge TEXT DEFAULT '', place_of_delivery TEXT DEFAULT '',
    marks_nos TEXT DEFAULT '', packages_kind TEXT DEFAULT '', unit_of_measure TEXT DEFAULT 'Kg',
    freight REAL DEFAULT 0, insurance REAL DEFAULT 0, round_off REAL DEFAULT 0, notes TEXT DEFAULT '',
    status TEXT DEFAULT 'unpaid', token TEXT NOT NULL UNIQUE, last_reminder TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP, payment_terms TEXT DEFAULT '');
CREATE TABLE invoice_items (id INTEGER PRIMARY KEY AUTOINCREMENT,
    invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    description TEXT DEFAULT '', quantity REAL DEFAULT 0, unit_price REAL DEFAULT 0);
CREATE TABLE purchase_bills (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE, bill_no TEXT NOT NULL,
    bill_date TEXT NOT NULL, supplier_name TEXT NOT NULL, supplier_address TEXT DEFAULT '',
    supplier_gst TEXT DEFAULT '', currency TEXT DEFAULT 'INR', description TEXT DEFAULT '', quantity REAL DEFAULT 0,
    unit_price REAL DEFAULT 0, other_charges REAL DEFAULT 0, notes TEXT DEFAULT '', status TEXT DEFAULT 'unpaid',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE sales_bills (id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL, bill_no TEXT NOT NULL, bill_date TEXT NOT NULL,
    currency TEXT DEFAULT 'INR', description TEXT DEFAULT '', quantity REAL DEFAULT 0, unit_price REAL DEFAULT 0,
    other_charges REAL DEFAULT 0, notes TEXT DEFAULT '', status TEXT DEFAULT 'unpaid', last_reminder TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP, payment_terms TEXT NOT NULL DEFAULT '',
    import_source TEXT NOT NULL DEFAULT '');

INSERT INTO users (id, name, email, password_hash) VALUES
    (1, 'Asha', ' Asha@Example.COM ', 'h'), (2, 'AB', 'a.b@x.in', 'h'), (3, 'Desk', 'Sales.Desk+x@y.in', 'h'),
    (4, 'Short', 'ab@z.in', 'h'), (5, 'S1', 'sales@a.in', 'h'), (6, 'S2', 'Sales@b.in', 'h'),
    (7, 'S3', 'sales@c.in', 'h'), (8, 'L1', 'abcdefghijklmnopqrstuvwxyz0123@a.in', 'h'),
    (9, 'L2', 'abcdefghijklmnopqrstuvwxyz0123@b.in', 'h');
INSERT INTO registration_otp_challenges (id, name, username, email, password_hash, code_hash, created_at, expires_at)
    VALUES ('r1', 'R1', 'AB', ' QQ@x.in', 'h', 'c', 10, 99), ('r2', 'R2', 'asha', 'Zed.Lee@x.in', 'h', 'c', 11, 99),
           ('r3', 'R3', 'Good_Name', 'gn@x.in', 'h', 'c', 12, 99), ('r4', 'R4', 'x', 'ab@y.in', 'h', 'c', 13, 99);
INSERT INTO companies (id, company_name, invoice_prefix) VALUES (7, 'Seven Exports', 'EXP'), (12345, 'Big Co', NULL);
INSERT INTO company_members (company_id, user_id) VALUES (7, 2);
INSERT INTO user_preferences (user_id, language) VALUES (1, 'ta');
INSERT INTO customers (id, company_id, name, address, country, phone, email, gst)
    VALUES (1, 7, 'Globe Ltd', 'Street 1', 'USA', '123', 'g@l.com', 'G1');
INSERT INTO suppliers (id, company_id, name) VALUES (1, 7, 'Acme Traders');
INSERT INTO products (id, company_id, name) VALUES (42, 7, 'Silk'), (5, 12345, 'Cotton');
INSERT INTO invoices (id, company_id, customer_id, invoice_no, invoice_date, buyer_other, consignee, unit_of_measure,
    payment_terms, notes, token) VALUES
    (1, 7, 1, 'E1', '2024-01-02', '', '', 'Kg', '',
        'Imported from Excel: stock.xlsx / Sheet1' || char(10) || 'Each bale 12 bundle', 't1'),
    (2, 7, NULL, 'E2', '2024-01-03', 'Other Buyer', 'Ship Co', NULL, ' D.A. ', 'Plain note', 't2'),
    (3, 7, NULL, 'E3', '2024-01-04', '', '  ', '', 'Net 30', '', 't3');
INSERT INTO invoice_items (id, invoice_id, description, quantity, unit_price) VALUES
    (1, 1, 'Silk', 2.5, 4), (2, 2, 'Wool', 1, 0), (3, 3, 'Jute', 0, 3);
INSERT INTO purchase_bills (id, company_id, bill_no, bill_date, supplier_name, supplier_address, supplier_gst) VALUES
    (1, 7, 'P1', '2024-02-01', 'acme traders', 'Mill Rd', '33ABCDE1234F1Z5'),
    (2, 7, 'P2', '2024-02-02', ' New Mill ', 'Loom St', ''),
    (3, 7, 'P3', '2024-02-03', 'NEW MILL', 'Other St', 'GST3'),
    (4, 7, 'P4', '2024-02-04', '  ', '', '');
INSERT INTO sales_bills (id, company_id, bill_no, bill_date, notes, import_source, payment_terms) VALUES
    (1, 7, 'S1', '2024-03-01', 'x', 'excel-invoice', ' '), (2, 7, 'S2', '2024-03-02', '', '', ' D.A. '),
    (3, 7, 'S3', '2024-03-03', '', '', '');
)SQL";

// Writes the older tables and their sample rows, then extra_sql, which lets a test add a
// conflicting row or object of its own. Ordinary extra SQL joins the same transaction, so the file
// is either complete or left without any of it. If the text contains journal_mode, the whole of
// extra_sql runs after the commit instead.
void make_older_file(const fs::path& file, const std::string& extra_sql = "") {
    auto db = Db::open_plain(file.string());
    Transaction tx(*db);
    db->exec_script(kOlderLayout);
    // A journal-mode switch cannot run inside a transaction.
    bool journal_mode = extra_sql.find("journal_mode") != std::string::npos;
    if (!extra_sql.empty() && !journal_mode) db->exec_script(extra_sql);
    tx.commit();
    if (journal_mode) db->exec_script(extra_sql);
}

}  // namespace

TEST(InitDb, FreshFileHasEveryTableColumnAndIndex) {
    vl::test::TempDir tmp;
    // The data directory is not created here, so the run has to make the parent folder itself
    // before it can open the file.
    auto file = tmp / "data" / "billing.db";
    vl::init_db(file);
    auto db = Db::open_plain(file.string(), true);

    std::set<std::string> expected_tables;
    for (auto& [table, cols] : vl::expected_fresh_layout()) {
        expected_tables.insert(table);
        // Compares the vectors, not sets: in a fresh file the columns must also stand in the
        // expected order. The migration test further down drops the order and compares sets.
        EXPECT_EQ(columns_of(*db, table), cols) << table;
    }
    std::set<std::string> actual_tables;
    // Leaves out SQLite's internal tables such as sqlite_sequence, which no layout list names.
    // Comparing whole sets then fails both for a table that was not created and for one nobody
    // expected.
    for (auto& r : db->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
        actual_tables.insert(r.s("name"));
    EXPECT_EQ(actual_tables, expected_tables);
    // The expected list comes from the program too, so a table lost from both the list and the
    // file would still compare equal. The fixed number catches that: 39 + 23 + 7 + 1 = 70. Adding
    // a table means changing it here as well.
    EXPECT_EQ(actual_tables.size(), 70u);  // SCHEMA 39, start-up 23, accounting 7, audit_log

    std::set<std::string> indexes;
    for (auto& r : db->query("SELECT name FROM sqlite_master WHERE type = 'index'")) indexes.insert(r.s("name"));
    // Checked in one direction only: each listed index must exist, while further ones, such as the
    // accounting tables' and SQLite's automatic indexes, are allowed.
    for (auto& i : kExpectedIndexes) EXPECT_TRUE(indexes.count(i)) << i;

    // The audit trail is in place and guarded.
    for (auto t : {"audit_log_no_update", "audit_log_no_delete"})
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?", {t}).as_int(),
                  1);
    // In LIKE an underscore matches any single character, so an unescaped pattern would also match
    // audit_log_no_update and the count could be above zero with no per-table trigger at all. The
    // ESCAPE clause makes the underscore literal.
    EXPECT_GT(
        db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'aud\\_%' ESCAPE '\\'")
            .as_int(),
        0);
}

// Inserts rows that name only a few columns and reads the others back, so the values seen are
// those the layout supplies. The inserts depend on one another: in a fresh file the first user and
// the first company both get id 1, and the later statements use that number directly.
TEST(InitDb, FreshFileDefaultsMatchTheLayout) {
    vl::test::TempDir tmp;
    auto file = tmp / "billing.db";
    vl::init_db(file);
    auto db = Db::connect(file.string());
    Transaction setup(*db);
    db->execute("INSERT INTO users (name, email, password_hash) VALUES ('A', 'a@b.in', 'h')");
    db->execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'C')");
    db->execute(
        "INSERT INTO invoices (company_id, invoice_no, invoice_date, token) VALUES (1, 'E1', '2026-04-01', 't')");
    setup.commit();
    auto c = *db->query_one("SELECT * FROM companies");
    EXPECT_EQ(c.s("default_payment_terms"), "D.A");
    EXPECT_EQ(c.s("invoice_comments"), "Total payment due in 30 days.");
    EXPECT_EQ(c.i("realization_months"), 15);
    EXPECT_EQ(c.s("gst_frequency"), "monthly");
    auto inv = *db->query_one("SELECT * FROM invoices");
    EXPECT_EQ(inv.i("ship_to_same"), 1);
    EXPECT_EQ(inv.s("invoice_type"), "export");
    EXPECT_EQ(inv.s("gst_details"), "{}");
    // With no rate given the column is NULL, which keeps an unknown rate apart from a rate of
    // zero. The grand_total of a sales bill is checked the same way below.
    EXPECT_TRUE(inv["exchange_rate"].is_null());
    EXPECT_EQ(db->scalar("SELECT lock_minutes FROM users").as_int(), 15);
    EXPECT_EQ(c.s("setup_wizard"), "done");
    EXPECT_EQ(c.i("watermark_on"), 1);
    EXPECT_EQ(inv.i("cloud_enabled"), 1);
    EXPECT_EQ(inv.i("include_signature"), 1);
    // The inserts above had to be committed, but these rows are only looked at through the same
    // connection, which sees its own uncommitted changes.
    Transaction tx(*db);  // never committed
    db->execute("INSERT INTO sales_bills (company_id, bill_no, bill_date) VALUES (1, 'S1', '2026-04-01')");
    auto sb = *db->query_one("SELECT * FROM sales_bills");
    EXPECT_EQ(sb.s("taxes_json"), "[]");
    EXPECT_EQ(sb.i("ship_to_same"), 0);
    EXPECT_TRUE(sb["grand_total"].is_null());
    EXPECT_EQ(sb.s("gst_details"), "{}");
    db->execute("INSERT INTO user_preferences (user_id) VALUES (1)");
    // Joining a NULL to text with || gives NULL in SQLite, so this single comparison proves that
    // all three columns are set and that each holds an empty JSON object.
    EXPECT_EQ(db->scalar("SELECT shortcuts || appearance || ui_prefs FROM user_preferences").as_text(), "{}{}{}");
    // Shows that the column refuses NULL: code that reads it may count on text, and code that
    // clears it must write an empty string.
    EXPECT_THROW(db->execute("UPDATE companies SET pan = NULL"), vl::DbError);
}

// Runs twice on a fresh file and on an older one. The first dump is taken after the first run, so
// for the older file the migration itself is allowed to change things, but its result must be a
// fixed point. The dump covers the rows of audit_log as well, so a second run that rewrote an
// audited row with the same value could be noticed by its log entry.
TEST(InitDb, SecondRunChangesNothing) {
    vl::test::TempDir tmp;
    for (bool older : {false, true}) {
        auto file = tmp / (older ? "older.db" : "fresh.db");
        if (older) make_older_file(file);
        vl::init_db(file);
        auto first = dump(file);
        vl::init_db(file);
        EXPECT_EQ(dump(file), first) << (older ? "older file" : "fresh file");
    }
}

// An older file's voucher_id index on the book lines goes when it is opened;
// the lines of a voucher are still found through an index (the book index,
// which leads with the same column), never by reading the whole table.
TEST(InitDb, OlderVoucherLineIndexIsDroppedAndLookupsKeepAnIndex) {
    vl::test::TempDir tmp;
    auto file = tmp / "data" / "billing.db";
    vl::init_db(file);
    {
        auto db = Db::open_plain(file.string(), false);
        // Puts back the older index and sets user_version to 0, the value a new SQLite file starts
        // with. That clears the layout marker, so the next run meets the file as one whose layout
        // it has not yet brought up to date. The tests on book lines and exchange rates below use
        // the same step.
        db->exec_script("CREATE INDEX idx_acc_entries_voucher ON acc_entries(voucher_id); PRAGMA user_version = 0");
    }
    vl::init_db(file);
    auto db = Db::open_plain(file.string(), true);
    // A query without a row gives a null value, so null here means that the index is gone.
    EXPECT_TRUE(db->scalar("SELECT name FROM sqlite_master WHERE name = 'idx_acc_entries_voucher'").is_null());
    for (const char* sql : {"SELECT ledger_id, amount FROM acc_entries WHERE voucher_id = ?",
                            "SELECT * FROM acc_entries WHERE voucher_id = ? ORDER BY line",
                            "DELETE FROM acc_entries WHERE voucher_id = ?"}) {
        std::string plan;
        // EXPLAIN QUERY PLAN only describes how a statement would run, so the DELETE in the list
        // removes nothing. The detail texts of all steps are joined, since the index may be named
        // in any of them.
        for (auto& r : db->query(std::string("EXPLAIN QUERY PLAN ") + sql, {1})) plan += r.s("detail") + "; ";
        // The searched text starts at INDEX and not at USING, so it matches both a normal index
        // lookup and a covering one. A full read of the table would be reported as a SCAN without
        // this name and fail the check.
        EXPECT_NE(plan.find("INDEX idx_acc_entries_book"), std::string::npos) << sql << ": " << plan;
    }
}

// An older file's book lines get their voucher's date and the ledger index
// by date when it is opened; from then on every writer's lines carry the date
// (given or copied), a voucher moved to another day takes its lines along, and
// a ledger's period is read from the index alone.
TEST(InitDb, OlderBookLinesGetTheirVoucherDateAndTheLedgerIndexByDate) {
    vl::test::TempDir tmp;
    auto file = tmp / "data" / "billing.db";
    vl::init_db(file);
    {
        auto db = Db::connect(file.string());
        Transaction tx(*db);
        db->exec_script(
            "DROP TRIGGER acc_entries_vdate_i; DROP TRIGGER acc_entries_vdate_u; DROP TRIGGER acc_vouchers_vdate_u;"
            "DROP INDEX idx_acc_entries_ledger; DROP INDEX IF EXISTS idx_import_notes_acc_entries;"
            "ALTER TABLE acc_entries DROP COLUMN vdate;"
            "CREATE INDEX idx_acc_entries_ledger ON acc_entries(ledger_id);"
            "INSERT INTO users (name, email, password_hash) VALUES ('A', 'a@x.in', '');"
            "INSERT INTO companies (user_id, company_name) VALUES (1, 'Acme');"
            "INSERT INTO acc_groups (company_id, name, nature) VALUES (1, 'Cash-in-hand', 'asset');"
            "INSERT INTO acc_ledgers (company_id, group_id, name) VALUES (1, 1, 'Cash'), (1, 1, 'Sales');"
            "INSERT INTO acc_vouchers (company_id, vtype, vdate) VALUES (1, 'receipt', '2026-04-02'),"
            " (1, 'receipt', '2026-04-01');"
            "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) VALUES (1, 1, 100, 0), (1, 2, -100, 1),"
            " (2, 1, 50, 0), (2, 2, -50, 1);");
        tx.commit();
        db->exec_script("PRAGMA user_version = 0");
    }
    vl::init_db(file);
    auto db = Db::connect(file.string());
    // Shows each line as id:date in one string, with the word null for a line without a date, so a
    // failed check prints the state of all lines at once.
    auto dates = [&] {
        std::string out;
        for (auto& r : db->query("SELECT id, vdate FROM acc_entries ORDER BY id"))
            out += std::to_string(r.i("id")) + ":" + (r["vdate"].is_null() ? "null" : r.s("vdate")) + " ";
        return out;
    };
    EXPECT_EQ(dates(), "1:2026-04-02 2:2026-04-02 3:2026-04-01 4:2026-04-01 ");
    // The index exists under this name before and after the run, so only its definition can show
    // that it was replaced.
    const std::string index =
        db->scalar("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'idx_acc_entries_ledger'").as_text();
    EXPECT_NE(index.find("vdate"), std::string::npos) << index;

    {
        Transaction tx(*db);
        // A line written without its date takes its voucher's; one written with it keeps it.
        db->execute("INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) VALUES (2, 1, 5, 2)");
        db->execute(
            "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line, vdate) VALUES (1, 1, 7, 2, '2026-04-02')");
        // A voucher moved to another day takes its lines; a line moved to another voucher takes that one's date.
        db->execute("UPDATE acc_vouchers SET vdate = '2026-05-09' WHERE id = 2");
        db->execute("UPDATE acc_entries SET voucher_id = 2 WHERE id = 2");
        tx.commit();
    }
    EXPECT_EQ(dates(), "1:2026-04-02 2:2026-05-09 3:2026-05-09 4:2026-05-09 5:2026-05-09 6:2026-04-02 ");
    // This run happens while db is still open, which works because the block above has committed;
    // an open write transaction would hold the lock the run may need. The dates must come out as
    // they were, so a back-fill may not undo what the triggers have written.
    vl::init_db(file);
    EXPECT_EQ(dates(), "1:2026-04-02 2:2026-05-09 3:2026-05-09 4:2026-05-09 5:2026-05-09 6:2026-04-02 ");

    // A ledger's count and sums over a period, and a page of its lines in the
    // account's order, come from the index without the table or the vouchers.
    for (const char* sql :
         {"SELECT COUNT(*), TOTAL(e.amount) FROM acc_entries e WHERE e.ledger_id = ? AND e.vdate >= ? AND e.vdate <= ?",
          "SELECT e.id FROM acc_entries e WHERE e.ledger_id = ? AND e.vdate >= ? AND e.vdate <= ? "
          "ORDER BY e.vdate, e.voucher_id, e.line, e.id LIMIT 200 OFFSET 400"}) {
        std::string plan;
        for (auto& r : db->query(std::string("EXPLAIN QUERY PLAN ") + sql, {1, "2026-04-01", "2027-03-31"}))
            plan += r.s("detail") + "; ";
        // COVERING means that SQLite answers from the index entries alone. It holds only while the
        // index contains each column these queries use, the amount included, so taking one out of
        // the index fails here.
        EXPECT_NE(plan.find("COVERING INDEX idx_acc_entries_ledger"), std::string::npos) << sql << ": " << plan;
        // A TEMP B-TREE step means that SQLite gathers and sorts the matching lines before it can
        // skip the first 400 and return 200. Its absence shows that the index order already is the
        // order asked for, id as the last tie-break included.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << ": " << plan;
    }
}

// An older file gets the index of the vouchers waiting for an exchange rate
// when it is opened; the count the accounting home shows reads only those
// vouchers, and follows a rate filled in or found missing.
TEST(InitDb, VouchersWaitingForARateAreCountedFromTheirOwnIndex) {
    vl::test::TempDir tmp;
    auto file = tmp / "data" / "billing.db";
    vl::init_db(file);
    {
        auto db = Db::connect(file.string());
        Transaction tx(*db);
        // Two companies are used so that the count must respect company_id. Vouchers 1 and 4 of
        // company 1 and voucher 3 of company 2 are marked; voucher 2 is in INR and is not.
        db->exec_script(
            "DROP INDEX idx_acc_vouchers_missing_rate;"
            "INSERT INTO users (name, email, password_hash) VALUES ('A', 'a@x.in', '');"
            "INSERT INTO companies (user_id, company_name) VALUES (1, 'Acme'), (1, 'Zen');"
            "INSERT INTO acc_vouchers (company_id, vtype, vdate, currency, fx_missing) VALUES"
            " (1, 'sales', '2026-04-02', 'USD', 1), (1, 'sales', '2026-04-03', 'INR', 0),"
            " (2, 'sales', '2026-04-03', 'EUR', 1), (1, 'receipt', '2026-04-04', 'USD', 1);");
        tx.commit();
        db->exec_script("PRAGMA user_version = 0");
    }
    vl::init_db(file);
    auto db = Db::connect(file.string());
    const char* count = "SELECT COUNT(*) FROM acc_vouchers WHERE company_id = ? AND fx_missing = 1";
    std::string plan;
    for (auto& r : db->query(std::string("EXPLAIN QUERY PLAN ") + count, {1})) plan += r.s("detail") + "; ";
    EXPECT_NE(plan.find("INDEX idx_acc_vouchers_missing_rate"), std::string::npos) << plan;
    EXPECT_EQ(db->scalar(count, {1}).as_int(), 2);
    EXPECT_EQ(db->scalar(count, {2}).as_int(), 1);
    {
        Transaction tx(*db);
        db->execute("UPDATE acc_vouchers SET fx_missing = 0, fx_rate = 83.5 WHERE id = 1");
        db->execute("UPDATE acc_vouchers SET fx_missing = 1 WHERE id = 2");
        db->execute("DELETE FROM acc_vouchers WHERE id = 4");
        tx.commit();
    }
    // Company 1 went from two to one: voucher 1 got its rate, voucher 2 was newly marked and
    // voucher 4 was deleted, so 2 - 1 + 1 - 1 = 1. Company 2 was not touched and stays at one.
    EXPECT_EQ(db->scalar(count, {1}).as_int(), 1);
    EXPECT_EQ(db->scalar(count, {2}).as_int(), 1);
}

// A new file started from the build's image is the file a step-by-step run
// makes: the same objects, rows and layout marker, and the next run on it
// changes nothing. An image is used only where no file (or an empty one) is.
TEST(InitDb, NewFileFromTheLayoutImageIsTheSteppedLayout) {
    vl::test::TempDir tmp;
    const std::string image(vl::fresh_layout_image());
    // Stops the test early, because the comparisons below are about a file made from the image and
    // would say nothing about it if there were none.
    ASSERT_FALSE(image.empty());
    auto stepped = tmp / "stepped.db";
    vl::init_db(stepped);
    // user_version is kept in the file header, not in a table or in sqlite_master, so dump does
    // not show it and it has to be compared on its own.
    auto version = [](const fs::path& f) { return Db::open_plain(f.string(), true)->scalar("PRAGMA user_version").as_int(); };

    for (bool empty_file : {false, true}) {
        SCOPED_TRACE(empty_file ? "empty file" : "no file");
        auto file = tmp / (empty_file ? "empty.db" : "new.db");
        // Opening an output stream creates the file, and the temporary is closed at the end of the
        // statement, which leaves a file of zero bytes for init_db to find.
        if (empty_file) std::ofstream(file).flush();
        vl::init_db(file, {}, image);
        EXPECT_EQ(dump(file), dump(stepped));
        EXPECT_EQ(version(file), version(stepped));
        // Nothing with the .new suffix may stay beside the finished database.
        EXPECT_FALSE(fs::exists(file.string() + ".new"));
        const auto first = dump(file);
        vl::init_db(file, {}, image);
        EXPECT_EQ(dump(file), first);
    }

    // A file with rows keeps them: the image never replaces a database.
    auto kept = tmp / "kept.db";
    vl::init_db(kept);
    {
        auto db = Db::connect(kept.string());
        vl::Transaction tx(*db);
        db->execute("INSERT INTO users (name, email, password_hash, username) VALUES ('A', 'a@b.in', 'h', 'a')");
        tx.commit();
    }
    // The image holds a fresh layout. Had it replaced this file, the user inserted above would be
    // gone and the count would be 0.
    vl::init_db(kept, {}, image);
    EXPECT_EQ(Db::open_plain(kept.string(), true)->scalar("SELECT COUNT(*) FROM users").as_int(), 1);
}

TEST(InitDb, NewAndOlderFilesRunWithTheWriteAheadLog) {
    vl::test::TempDir tmp;
    for (bool older : {false, true}) {
        auto file = tmp / (older ? "older.db" : "fresh.db");
        if (older) {
            make_older_file(file);
            // Confirms the starting point: the older file uses SQLite's default rollback journal,
            // so the WAL mode seen afterwards is the work of the run and not of the test's own
            // setup.
            ASSERT_EQ(Db::open_plain(file.string(), true)->scalar("PRAGMA journal_mode").as_text(), "delete");
        }
        vl::init_db(file);
        // Bytes 18 and 19 of the header: 2 is WAL, kept in the file for every later opener.
        const std::string head = file_bytes(file).substr(0, 20);
        // Byte 18 is the write version of the SQLite file format and byte 19 the read version; a
        // file with a rollback journal has 1 in both. Reading the raw header shows the stored
        // state without opening a connection. The cast makes a failure print a number instead of a
        // control character.
        EXPECT_EQ(int(head[18]), 2) << (older ? "older file" : "fresh file");
        EXPECT_EQ(int(head[19]), 2) << (older ? "older file" : "fresh file");
        // Closed, the log is folded back into the file and removed.
        EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    }
}

TEST(InitDb, OlderFileIsMigratedWithItsRowsAndBackFills) {
    vl::test::TempDir tmp;
    auto file = tmp / "billing.db";
    make_older_file(file);
    vl::init_db(file);
    auto db = Db::connect(file.string());

    // Every table has every column of a fresh file (older tables keep their own order).
    for (auto& [table, cols] : vl::expected_fresh_layout()) {
        // Columns added to an existing table go to its end, so the order differs from a fresh file
        // and only the sets can be equal. Code that reads these tables must go by column name and
        // not by position.
        auto actual = columns_of(*db, table);
        EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()), std::set<std::string>(cols.begin(), cols.end()))
            << table;
    }

    // Users: addresses lower-cased, names derived and numbered.
    std::vector<std::pair<std::string, std::string>> users;
    for (auto& r : db->query("SELECT email, username FROM users ORDER BY id"))
        users.emplace_back(r.s("email"), r.s("username"));
    // Each name comes from the part before the @. The plus sign is dropped from sales.desk+x, and
    // ab is too short, so user 4 becomes user4. The three sales addresses are numbered in id
    // order: sales, sales1, sales2. The last two share a 30-character name; the second is cut to
    // 29 characters to make room for its 1, so 0123 at the end becomes 0121.
    std::vector<std::pair<std::string, std::string>> want_users = {
        {"asha@example.com", "asha"},
        {"a.b@x.in", "a.b"},
        {"sales.desk+x@y.in", "sales.deskx"},
        {"ab@z.in", "user4"},
        {"sales@a.in", "sales"},
        {"sales@b.in", "sales1"},
        {"sales@c.in", "sales2"},
        {"abcdefghijklmnopqrstuvwxyz0123@a.in", "abcdefghijklmnopqrstuvwxyz0123"},
        {"abcdefghijklmnopqrstuvwxyz0123@b.in", "abcdefghijklmnopqrstuvwxyz0121"},
    };
    EXPECT_EQ(users, want_users);

    // Pending registrations.
    std::vector<std::pair<std::string, std::string>> regs;
    for (auto& r : db->query("SELECT email, username FROM registration_otp_challenges ORDER BY id"))
        regs.emplace_back(r.s("email"), r.s("username"));
    // A usable name is kept as typed, capitals included: Good_Name. In r1 both AB and qq are too
    // short, so it falls back to account, and r4 then gets account1. In r2 the name asha is
    // already held by user 1, so the name is derived from zed.lee. Pending requests and existing
    // users therefore share one set of names.
    std::vector<std::pair<std::string, std::string>> want_regs = {
        {"qq@x.in", "account"}, {"zed.lee@x.in", "zed.lee"}, {"gn@x.in", "Good_Name"}, {"ab@y.in", "account1"}};
    EXPECT_EQ(regs, want_regs);

    // Companies: owner adopted, short names from the older prefix.
    auto c7 = *db->query_one("SELECT * FROM companies WHERE id = 7");
    // The older companies table has no owner column at all. The run has to add it and put an
    // existing user there, here user 1.
    EXPECT_EQ(c7.i("user_id"), 1);
    EXPECT_EQ(c7.s("export_short_name"), "EXP");
    EXPECT_EQ(c7.s("domestic_short_name"), "EXP");
    EXPECT_EQ(db->scalar("SELECT export_short_name FROM companies WHERE id = 12345").as_text("?"), "");

    // Barcodes.
    EXPECT_EQ(db->scalar("SELECT barcode_code FROM products WHERE id = 42").as_text(), "T000700000042");
    EXPECT_EQ(db->scalar("SELECT barcode_code FROM products WHERE id = 5").as_text(), "T1234500000005");

    // Invoice snapshots, terms and import notes.
    auto i1 = *db->query_one("SELECT * FROM invoices WHERE id = 1");
    // Invoice 1 has a customer, so the name, address and GST number are copied from that
    // customer's row. It has no consignee, so shipping counts as the same as billing, and its
    // empty payment terms become D.A. The import note is cut out of the notes, and its workbook
    // and sheet move to import_file.
    EXPECT_EQ(i1.s("bill_to_name"), "Globe Ltd");
    EXPECT_EQ(i1.s("bill_to_address"), "Street 1");
    EXPECT_EQ(i1.s("bill_to_gst"), "G1");
    EXPECT_EQ(i1.i("ship_to_same"), 1);
    EXPECT_EQ(i1.s("payment_terms"), "D.A");
    EXPECT_EQ(i1.s("notes"), "Each bale 12 bundle");
    EXPECT_EQ(i1.s("import_file"), "stock.xlsx / Sheet1");
    auto i2 = *db->query_one("SELECT * FROM invoices WHERE id = 2");
    // Invoice 2 has no customer, so the typed buyer_other supplies the name and the address stays
    // empty. Its consignee makes shipping differ from billing, and ' D.A. ' is brought to the
    // standard spelling D.A.
    EXPECT_EQ(i2.s("bill_to_name"), "Other Buyer");
    EXPECT_EQ(i2.s("bill_to_address"), "");
    EXPECT_EQ(i2.s("ship_to_name"), "Ship Co");
    EXPECT_EQ(i2.i("ship_to_same"), 0);
    EXPECT_EQ(i2.s("payment_terms"), "D.A");
    EXPECT_EQ(i2.s("notes"), "Plain note");
    EXPECT_EQ(i2.s("import_file"), "");
    auto i3 = *db->query_one("SELECT * FROM invoices WHERE id = 3");
    // A consignee made of spaces counts as none, and terms that already say something else, here
    // Net 30, are left alone.
    EXPECT_EQ(i3.i("ship_to_same"), 1);
    EXPECT_EQ(i3.s("payment_terms"), "Net 30");

    std::vector<std::string> sb_terms;
    for (auto& r : db->query("SELECT payment_terms FROM sales_bills ORDER BY id"))
        sb_terms.push_back(r.s("payment_terms"));
    // Bill 1 has blank terms but came from an Excel import, so it gets D.A. Bill 2 only has its
    // spelling put right. Bill 3 is blank and was not imported, so it stays blank, unlike an
    // invoice with empty terms.
    EXPECT_EQ(sb_terms, (std::vector<std::string>{"D.A", "D.A", ""}));

    // Item units and values.
    auto items = db->query("SELECT unit, taxable_value FROM invoice_items ORDER BY id");
    ASSERT_EQ(items.size(), 3u);
    // Item 1 takes its invoice's unit and 2.5 x 4 = 10 as its value. The invoice of item 2 has a
    // NULL unit, so pieces is used instead, while item 3 takes over its invoice's empty unit as it
    // is. NULL and empty text are thus handled differently here.
    EXPECT_EQ(items[0].s("unit"), "Kg");
    EXPECT_DOUBLE_EQ(items[0].d("taxable_value"), 10.0);
    EXPECT_EQ(items[1].s("unit"), "pieces");
    EXPECT_EQ(items[2].s("unit"), "");  // its invoice's unit is empty
    EXPECT_DOUBLE_EQ(items[2].d("taxable_value"), 0.0);

    // Suppliers of older purchase bills.
    auto acme = *db->query_one("SELECT * FROM suppliers WHERE id = 1");
    // Bill P1 names 'acme traders', which matches the existing 'Acme Traders' without regard to
    // case. That supplier had no GST number or address, so both are filled in from the bill.
    EXPECT_EQ(acme.s("gst"), "33ABCDE1234F1Z5");
    EXPECT_EQ(acme.s("address"), "Mill Rd");
    auto mill = db->query("SELECT id, name, address, gst FROM suppliers WHERE name = 'New Mill'");
    // P2 writes ' New Mill ' and P3 'NEW MILL': trimmed and compared without case they are one
    // supplier, created once. It gets its spelling and address from P2, the first bill.
    ASSERT_EQ(mill.size(), 1u);
    EXPECT_EQ(mill[0].s("address"), "Loom St");
    auto pbs = db->query("SELECT supplier_id, bill_to_address, bill_to_gst FROM purchase_bills ORDER BY id");
    EXPECT_EQ(pbs[0].i("supplier_id"), 1);
    EXPECT_EQ(pbs[0].s("bill_to_address"), "Mill Rd");
    EXPECT_EQ(pbs[0].s("bill_to_gst"), "33ABCDE1234F1Z5");
    EXPECT_EQ(pbs[1].i("supplier_id"), mill[0].i("id"));
    EXPECT_EQ(pbs[2].i("supplier_id"), mill[0].i("id"));
    EXPECT_EQ(pbs[2].s("bill_to_address"), "Other St");  // its own typed address
    EXPECT_EQ(pbs[2].s("bill_to_gst"), "GST3");
    // P4 has only spaces as its supplier name. No supplier is made up for it and the link stays
    // NULL, so readers of purchase_bills must allow for that.
    EXPECT_TRUE(pbs[3]["supplier_id"].is_null());

    // Widened checks keep the rows and accept the new values.
    EXPECT_EQ(db->scalar("SELECT language FROM user_preferences WHERE user_id = 1").as_text(), "ta");
    // Held by pointer so that it can be ended by reset below while db stays open; another
    // transaction on the same connection follows. The failing inserts do not end it, because
    // SQLite undoes only the statement that breaks a constraint.
    auto probe = std::make_unique<Transaction>(*db);  // never committed
    // The older table allowed only en and ta as the language, and only staff as the role. SQLite
    // cannot alter a CHECK in place, so the new rules need the table to be rebuilt; the count
    // below proves that the old member row came through. An unknown role such as boss is still
    // refused.
    db->execute("INSERT INTO user_preferences (user_id, language) VALUES (2, 'hi')");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM company_members WHERE company_id = 7 AND user_id = 2").as_int(), 1);
    db->execute("INSERT INTO company_members (company_id, user_id, role) VALUES (7, 3, 'accountant')");
    EXPECT_THROW(db->execute("INSERT INTO company_members (company_id, user_id, role) VALUES (7, 4, 'boss')"),
                 vl::DbError);
    // The case-insensitive unique indexes hold.
    EXPECT_THROW(
        db->execute("INSERT INTO users (name, email, password_hash, username) VALUES ('X', 'ASHA@example.com', "
                    "'h', 'zz')"),
        vl::DbError);
    EXPECT_THROW(db->execute("INSERT INTO suppliers (company_id, name) VALUES (7, 'ACME TRADERS')"), vl::DbError);
    probe.reset();

    // The one-time back-fills do not run again; the every-start ones do.
    {
        Transaction tx(*db);
        // Each edit separates two kinds of step. Empty terms would turn into D.A again if the
        // one-time fill were repeated, and the typed name would be overwritten by Globe Ltd. The
        // emptied unit, on the other hand, is expected to be filled from the invoice again.
        db->execute("UPDATE invoices SET payment_terms = '' WHERE id = 1");
        db->execute("UPDATE invoice_items SET unit = '' WHERE id = 1");
        db->execute("UPDATE invoices SET bill_to_name = 'Typed' WHERE id = 1");
        tx.commit();
    }
    // Closes this connection before the next run, so that the run starts with no other connection
    // to the file, and the result is then read through a new one.
    db.reset();
    vl::init_db(file);
    db = Db::connect(file.string());
    EXPECT_EQ(db->scalar("SELECT payment_terms FROM invoices WHERE id = 1").as_text(), "");
    EXPECT_EQ(db->scalar("SELECT bill_to_name FROM invoices WHERE id = 1").as_text(), "Typed");
    EXPECT_EQ(db->scalar("SELECT unit FROM invoice_items WHERE id = 1").as_text(), "Kg");
}

TEST(InitDb, RepeatedAccountsStopTheRunAndLeaveTheFileAsItWas) {
    struct Case {
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"INSERT INTO users (id, name, email, password_hash) VALUES (20, 'Dup', 'asha@example.com', 'h')",
         "Existing e-mail addresses are not unique; resolve duplicates before starting."},
        {"ALTER TABLE users ADD COLUMN username TEXT NOT NULL DEFAULT '';"
         "UPDATE users SET username = 'u' || id; UPDATE users SET username = ' U1' WHERE id = 2",
         "Existing usernames are not unique; resolve duplicates before starting."},
        {"INSERT INTO registration_otp_challenges (id, name, email, password_hash, code_hash, created_at, expires_at) "
         "VALUES ('r9', 'R9', 'qq@X.in ', 'h', 'c', 20, 99)",
         "Existing account requests use the same e-mail address more than once."},
    };
    vl::test::TempDir tmp;
    int n = 0;
    for (auto& c : cases) {
        auto file = tmp / ("case" + std::to_string(n++) + ".db");
        make_older_file(file, c.sql);
        auto before = dump(file, false);
        try {
            vl::init_db(file);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The run adds columns and rewrites values before or around these checks, so an equal dump
        // shows that all of it is rolled back when one check fails.
        EXPECT_EQ(dump(file, false), before) << c.message;
    }
}

TEST(InitDb, FailedRunOnACurrentFileKeepsItsDataAndLayout) {
    vl::test::TempDir tmp;
    auto file = tmp / "billing.db";
    vl::init_db(file);
    {
        auto db = Db::connect(file.string());
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, email, password_hash, username) VALUES ('A', 'a@b.in', 'h', 'a')");
        db->execute("INSERT INTO users (name, email, password_hash, username) VALUES ('B', 'b@b.in', 'h', 'b')");
        // Make the two addresses collide the way an older program could have stored them.
        db->exec_script("DROP INDEX idx_users_email");
        // The index has to go first, since it would reject an address that differs from another
        // only in case. The user_version marker is left as the first run set it, so this also
        // shows that a file already at the current layout still has its addresses checked.
        db->execute("UPDATE users SET email = 'A@B.IN' WHERE username = 'b'");
        tx.commit();
    }
    // Taken after the index was dropped, so the state to be kept is the one without it. A run that
    // put the index back or lower-cased the address before failing would show up in the second
    // dump.
    auto before = dump(file, false);
    EXPECT_THROW(vl::init_db(file), std::runtime_error);
    EXPECT_EQ(dump(file, false), before);
}

TEST(InitDb, LegacyFileIsCopiedOnceAndNeverChanged) {
    vl::test::TempDir tmp;
    auto legacy = tmp / "old" / "billing.db";
    fs::create_directories(legacy.parent_path());
    make_older_file(legacy);
    // The old file is compared byte by byte and not by dump, so even a header change without any
    // effect on the rows would be noticed.
    const auto legacy_bytes = file_bytes(legacy);

    auto target = tmp / "new" / "billing.db";
    vl::init_db(target, legacy);
    EXPECT_EQ(file_bytes(legacy), legacy_bytes);
    {
        auto db = Db::open_plain(target.string(), true);
        EXPECT_EQ(db->scalar("SELECT company_name FROM companies WHERE id = 7").as_text(), "Seven Exports");
        EXPECT_EQ(db->scalar("SELECT barcode_code FROM products WHERE id = 42").as_text(), "T000700000042");
    }
    // The copy goes through a working file whose name starts with this prefix; once the run has
    // succeeded, none may be left in the target folder.
    for (auto& e : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(e.path().filename().string().rfind("billing-migration-", 0), std::string::npos) << e.path();

    // With the target present nothing is copied again.
    {
        auto db = Db::connect(target.string());
        Transaction tx(*db);
        // The legacy file still has three invoice items. Emptying the table in the target makes a
        // second copy visible, since it would bring those rows back; the count of 0 below shows
        // that it did not happen.
        db->execute("DELETE FROM invoice_items");
        tx.commit();
    }
    vl::init_db(target, legacy);
    EXPECT_EQ(Db::open_plain(target.string(), true)->scalar("SELECT COUNT(*) FROM invoice_items").as_int(), 0);
    EXPECT_EQ(file_bytes(legacy), legacy_bytes);
}

TEST(InitDb, DamagedLegacyFileStopsTheStartAndLeavesNothing) {
    vl::test::TempDir tmp;
    auto legacy = tmp / "old.db";
    {
        std::ofstream out(legacy, std::ios::binary);
        std::string junk(8192, 'x');
        // The 15 characters and the zero byte form the 16-byte signature of an SQLite file, and
        // all that follows is junk. A check of the signature alone would accept it. The zero byte
        // is written separately because streaming a string literal stops at its terminator.
        out << "SQLite format 3" << '\0' << junk;
    }
    const auto legacy_bytes = file_bytes(legacy);
    auto target = tmp / "new" / "billing.db";
    try {
        vl::init_db(target, legacy);
        ADD_FAILURE() << "damaged legacy file accepted";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Legacy database failed its integrity check.");
    }
    EXPECT_FALSE(fs::exists(target));
    // The run may or may not have made the target folder before it stopped. Either is fine, but no
    // partial copy may be left in it, because a later start would find a target and not copy the
    // legacy file again.
    if (fs::exists(target.parent_path())) EXPECT_TRUE(fs::is_empty(target.parent_path()));
    EXPECT_EQ(file_bytes(legacy), legacy_bytes);
}

TEST(InitDb, ImportNotesAreRemovedAndTheirWorkbookKept) {
    vl::test::TempDir tmp;
    auto file = tmp / "billing.db";
    vl::init_db(file);
    {
        auto db = Db::connect(file.string());
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, email, password_hash, username) VALUES ('A', 'a@b.in', 'h', 'a')");
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'C')");
        // The three invoices cover the choices: E1 has an empty import_file and gets the workbook
        // from its note, E2 already has one and keeps given.xlsx while its note still goes, and E3
        // only contains similar words, without a colon or a workbook, and stays as it is. In the
        // customer's address the note ends the text, and the spaces before it go too.
        db->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, token, notes, import_file) VALUES "
            "(1, 'E1', '2026-04-01', 't1', 'Imported from Excel: a.xlsx / S' || char(10) || 'Keep', ''), "
            "(1, 'E2', '2026-04-01', 't2', 'Imported from Excel: b.xlsx' || char(10) || 'Keep', 'given.xlsx'), "
            "(1, 'E3', '2026-04-01', 't3', 'imported from excel is just a phrase', '')");
        db->execute(
            "INSERT INTO customers (company_id, name, address) VALUES "
            "(1, 'Cust', 'Road 1  Imported from Excel: c.xls')");
        tx.commit();
    }
    vl::init_db(file);  // the trail records the inserts above; the clean-up must leave it alone
    auto db = Db::open_plain(file.string(), true);
    auto inv = db->query("SELECT notes, import_file FROM invoices ORDER BY id");
    EXPECT_EQ(inv[0].s("notes"), "Keep");
    EXPECT_EQ(inv[0].s("import_file"), "a.xlsx / S");
    EXPECT_EQ(inv[1].s("notes"), "Keep");
    EXPECT_EQ(inv[1].s("import_file"), "given.xlsx");
    EXPECT_EQ(inv[2].s("notes"), "imported from excel is just a phrase");
    EXPECT_EQ(db->scalar("SELECT address FROM customers").as_text(), "Road 1");
    // The log must still show what was really written at the time, so the old note has to be found
    // in the recorded JSON even though it is gone from the invoices.
    EXPECT_GT(db->scalar("SELECT COUNT(*) FROM audit_log WHERE new_json LIKE '%Imported from Excel:%'").as_int(), 0);
}

TEST(InitDbNotes, NoteForms) {
    struct Case {
        std::string in;
        bool found;
        std::string cleaned, file, sheet;
    };
    // A note runs from the phrase, in any case, to a workbook ending in xls, xlsx or xlsm, with an
    // optional sheet after a slash. Names may contain spaces, so known openings such as 'Each
    // bale' or 'We declare' mark where the note stops. Other words after the workbook, as in
    // 'a.xlsx and more words', mean it is not taken for a note. With two notes both are removed,
    // but file and sheet come from the first: one.xlsx and no sheet.
    const std::vector<Case> cases = {
        {"Imported from Excel: stock.xlsx / Sheet1\nEach bale 12 bundle", true, "Each bale 12 bundle", "stock.xlsx",
         "Sheet1"},
        {"Goods as per order. Imported from Excel: a b.xls Each bale 12 bundle", true,
         "Goods as per order. Each bale 12 bundle", "a b.xls", ""},
        {"IMPORTED FROM EXCEL:x.XLSM / Data Sheet We declare that it is true", true, "We declare that it is true",
         "x.XLSM", "Data Sheet"},
        {"Imported from Excel: f.xlsx(the freight of 20)", true, "(the freight of 20)", "f.xlsx", ""},
        {"Imported from Excel: s.xlsx / Sheet 2 Each bale 5 x", true, "Each bale 5 x", "s.xlsx", "Sheet 2"},
        {"Imported from Excel: a.xlsx  Declaration: goods", true, "Declaration: goods", "a.xlsx", ""},
        {"Line one\n\n  \n\nImported from Excel: a.xlsx\nLine\t\ttwo", true, "Line one\n \nLine two", "a.xlsx", ""},
        {"Imported from Excel: a.xlsx", true, "", "a.xlsx", ""},
        {"No note here", false, "", "", ""},
        {"Imported from Excel: notes.txt", false, "", "", ""},
        {"Imported from Excel: a.xlsx and more words", false, "", "", ""},
        {"Imported from Excel: one.xlsx\nImported from Excel: two.xls / T\nRest", true, "Rest", "one.xlsx", ""},
    };
    for (auto& c : cases) {
        auto r = vl::init_steps::strip_import_notes(c.in);
        EXPECT_EQ(r.found, c.found) << c.in;
        // For text without a note only the found flag is specified; callers should not depend on
        // the other fields then.
        if (!c.found) continue;
        EXPECT_EQ(r.cleaned, c.cleaned) << c.in;
        EXPECT_EQ(r.file, c.file) << c.in;
        EXPECT_EQ(r.sheet, c.sheet) << c.in;
    }
    // A long value is handled without deep recursion.
    std::string long_value = "Imported from Excel: " + std::string(200000, 'a') + ".xlsx\nEnd";
    EXPECT_EQ(vl::init_steps::strip_import_notes(long_value).cleaned, "End");
}

TEST(InitDbNotes, UserNameDerivation) {
    using vl::init_steps::derive_username;
    // Names already in use, chosen so that both numbering and shortening are needed below. The
    // lambda stands in for the lookup a caller supplies.
    std::set<std::string> taken = {"sales", "sales1", std::string(30, 'q')};
    auto is_taken = [&](const std::string& n) { return taken.count(n) > 0; };
    EXPECT_EQ(derive_username("a.b@x", "user1", is_taken), "a.b");
    // The name is lower-cased, loses the plus sign, and is trimmed of dots, dashes and underscores
    // at its ends, while the dot in the middle stays. Three characters are enough, as a.b shows.
    // Two are not: ab, and ..ab.. after trimming, give the fallback instead.
    EXPECT_EQ(derive_username("Sales.Desk+x@x", "user1", is_taken), "sales.deskx");
    EXPECT_EQ(derive_username("ab@x", "user17", is_taken), "user17");
    EXPECT_EQ(derive_username("..ab..@x", "account", is_taken), "account");
    // Trimming leaves sales; that and sales1 are taken, so the next number gives sales2.
    EXPECT_EQ(derive_username("-_.Sales._-@x", "u", is_taken), "sales2");
    // Forty characters are cut to 30, which is taken. The number must fit within the same limit,
    // so the base shrinks to 29 and 1 is added, again 30 in all.
    EXPECT_EQ(derive_username(std::string(40, 'q') + "@x", "u", is_taken), std::string(29, 'q') + "1");
}

TEST(InitDb, FailedTriggerStepStopsTheRunButKeepsTheMigration) {
    vl::test::TempDir tmp;
    auto file = tmp / "billing.db";
    make_older_file(file, "CREATE VIEW audit_log AS SELECT 1 AS id");  // blocks the log's protection triggers
    EXPECT_THROW(vl::init_db(file), vl::DbError);
    auto db = Db::open_plain(file.string(), true);
    // The new barcode and the full set of invoice columns show that the migration was committed
    // before the triggers were set up. A failure in that later step stops the start but does not
    // undo it.
    EXPECT_EQ(db->scalar("SELECT barcode_code FROM products WHERE id = 42").as_text(), "T000700000042");
    EXPECT_EQ(columns_of(*db, "invoices").size(), 78u);
}

TEST(InitDb, LegacyFileInWalModeIsCopiedWhole) {
    vl::test::TempDir tmp;
    auto legacy = tmp / "old" / "billing.db";
    fs::create_directories(legacy.parent_path());
    make_older_file(legacy, "PRAGMA journal_mode = WAL");
    {
        // Rows still in the write-ahead log when the old program stopped.
        auto db = Db::open_plain(legacy.string());
        // Turns off automatic checkpoints, so the row added next stays in the -wal file. The
        // connection is also kept open until the end of the block, because closing the last one
        // would fold the log into the main file and remove the case under test.
        db->exec_script("PRAGMA wal_autocheckpoint = 0");
        Transaction tx(*db);
        db->exec_script("INSERT INTO companies (id, company_name) VALUES (8, 'Late Co')");
        tx.commit();
        const auto legacy_bytes = file_bytes(legacy);
        auto target = tmp / "new" / "billing.db";
        vl::init_db(target, legacy);
        EXPECT_EQ(file_bytes(legacy), legacy_bytes);
        // Company 8 exists only in the log at the time of the copy, so a plain copy of billing.db
        // would lack it. Finding it here while the old file's bytes are unchanged shows that the
        // log was read without being folded back.
        EXPECT_EQ(
            Db::open_plain(target.string(), true)->scalar("SELECT company_name FROM companies WHERE id = 8").as_text(),
            "Late Co");
    }
}
