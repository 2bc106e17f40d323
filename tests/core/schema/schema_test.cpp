/*
 * Builds the schema in a real SQLite file in a temporary directory, then checks it twice over: as
 * catalogue text and column lists read back from SQLite, and as behaviour when rows are inserted,
 * updated and deleted. The fixture opens the file, runs the creation steps and only then starts
 * the transaction a test writes in. Small helpers read the catalogue, and the tests compare their
 * results with fixed counts, names and the declared layout. Those numbers are pinned on purpose,
 * so a change to the schema has to be matched here. Two tests look at the name and layout lists
 * without the fixture, and the last one opens its own file to watch how the accounting step treats
 * its caller's transaction.
 */
#include "core/schema/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/schema/accounting_tables.h"
#include "core/db/db.h"
#include "tests/support/temp_dir.h"

namespace {

using vl::Db;

// Everything these statements create, in init_db's order of creation.
void create_all(Db& db) {
    // The base script has to run before the loop, and the position checks below depend on this
    // sequence: swapping steps moves tables even when the same set is created.
    db.exec_script(vl::SCHEMA);
    for (auto name : vl::startup_table_names()) {
        if (name == "gst_filed") vl::accounting::ensure_schema(db);  // the accounting step comes first
        db.exec_script(vl::table_sql(name));
    }
}

// Columns come back in the order of their definition, which the prefix comparison needs. An
// unknown table gives no rows and so an empty vector rather than an error; the tests use that to
// tell that a table does not exist.
std::vector<std::string> table_columns(Db& db, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}))
        out.push_back(r.s("name"));
    return out;
}

// Ordering by rowid of the catalogue stands in for the order of creation. The name filter leaves
// out the tables SQLite makes for itself, such as the one behind AUTOINCREMENT, which would
// otherwise upset the counts and positions.
std::vector<std::string> user_tables(Db& db) {
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"))
        out.push_back(r.s("name"));
    return out;
}

// Sorting by type and name makes two dumps comparable whatever the order of creation. The SQL text
// is part of each line, so a table dropped and made again with a different definition shows up
// even though its name is the same.
std::string master_dump(Db& db) {
    std::string s;
    for (const auto& r : db.query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))
        s += r.s("type") + "|" + r.s("name") + "|" + r.s("tbl_name") + "|" + r.s("sql") + "\n";
    return s;
}

// A fresh file and connection for each test, so tests share no rows and can count on the ids they
// get.
class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = Db::connect((tmp / "billing.db").string());
        // SQLite sets foreign key enforcement per connection, and unless built otherwise leaves it
        // off. Without it the delete tests would see no cascades and no refusals, so the setup
        // stops here if it is off.
        ASSERT_EQ(db->scalar("PRAGMA foreign_keys").as_int(), 1);
        // The tables are made before the test's transaction opens, so its rollback takes back rows
        // and not the schema.
        create_all(*db);
        tx.emplace(*db);  // each test writes in one transaction, rolled back at its end unless committed
    }
    // The order of these members matters: they are destroyed in reverse, so the transaction ends
    // while the connection is still open, and the connection closes before the directory is
    // removed.
    vl::test::TempDir tmp;
    std::unique_ptr<Db> db;
    std::optional<vl::Transaction> tx;
};

TEST_F(SchemaTest, CreatesTablesAndIndexesInOrder) {
    auto tables = user_tables(*db);
    // 69 tables in all. The checks below pin both ends of the order: indexes count from zero, so
    // 37 is the 38th table, and size() - 5 is index 64. A wrong total stops the test before any of
    // them is read.
    ASSERT_EQ(tables.size(), 39u + 21u + 9u);
    EXPECT_EQ(tables.front(), "idempotency_keys");
    EXPECT_EQ(tables[37], "cloud_pending_deletes");
    EXPECT_EQ(tables[38], "sessions");
    EXPECT_EQ(tables[39], "transporters");
    EXPECT_EQ(tables[tables.size() - 5], "bill_locks");
    EXPECT_EQ(tables[tables.size() - 4], "bill_pay_states");
    EXPECT_EQ(tables[tables.size() - 3], "ledger_month_sums");
    EXPECT_EQ(tables[tables.size() - 2], "report_month_sums");
    EXPECT_EQ(tables.back(), "gst_month_sums");

    std::set<std::string> indexes;
    // The filter drops the automatic indexes SQLite makes for UNIQUE and PRIMARY KEY constraints.
    // The rest are compared as a set, so a missing or an extra index fails, but their order is not
    // checked.
    for (const auto& r : db->query("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"))
        indexes.insert(r.s("name"));
    const std::set<std::string> expected = {
        "idx_stock_movements_product", "idx_gst_notes_company_date", "idx_challans_company_date",
        "idx_challan_items_challan", "idx_customer_payments_customer", "idx_bank_lines_statement",
        "idx_export_realizations_invoice", "idx_gst_portal_log_company", "idx_acc_ledgers_code",
        "idx_acc_vouchers_source", "idx_acc_vouchers_date", "idx_acc_vouchers_missing_rate",
        "idx_acc_entries_ledger", "idx_acc_entries_book", "idx_acc_allocs_ledger", "idx_acc_allocs_voucher", "idx_sessions_user"};
    EXPECT_EQ(indexes, expected);
}

TEST_F(SchemaTest, RunningAgainChangesNothing) {
    const auto before = master_dump(*db);
    // This second run meets tables and indexes that are already there, so each statement has to
    // tolerate that; one that does not would throw before the dumps are compared.
    create_all(*db);
    EXPECT_EQ(master_dump(*db), before);
}

TEST_F(SchemaTest, EveryForeignKeyNamesAnExistingTableAndKey) {
    auto tables = user_tables(*db);
    std::set<std::string> known(tables.begin(), tables.end());
    for (const auto& t : tables) {
        // "table" and "to" are SQL keywords, hence the quotes. A key that leaves out its parent
        // column has no value in "to", so the check for "id" also asks that the column be written
        // out.
        for (const auto& fk : db->query("SELECT \"table\" AS target, \"to\" AS col FROM pragma_foreign_key_list(?)", {t})) {
            EXPECT_TRUE(known.count(fk.s("target"))) << t << " references missing " << fk.s("target");
            EXPECT_EQ(fk.s("col"), "id") << t << " -> " << fk.s("target");
        }
    }
    // Raises "foreign key mismatch" when a parent key is neither primary key nor unique.
    EXPECT_NO_THROW(db->query("PRAGMA foreign_key_check"));
}

// Holds the declared layout and the creation statements together: a created table must have the
// first columns of its layout, in the same order, and whatever follows them is left for later
// column additions.
TEST_F(SchemaTest, CreatedColumnsArePrefixOfFreshLayout) {
    auto layout = vl::expected_fresh_layout();
    std::set<std::string> seen;
    size_t added_columns = 0, tables_with_additions = 0;
    for (const auto& [table, cols] : layout) {
        EXPECT_TRUE(seen.insert(table).second) << "listed twice: " << table;
        std::set<std::string> unique_cols(cols.begin(), cols.end());
        EXPECT_EQ(unique_cols.size(), cols.size()) << "column listed twice in " << table;
        if (table == "audit_log") continue;  // made by the audit step
        auto created = table_columns(*db, table);
        ASSERT_FALSE(created.empty()) << table << " was not created";
        // Must stop the test, not just record a failure: the next line steps created.size() places
        // into cols and would run past its end if the table had more columns than the layout.
        ASSERT_LE(created.size(), cols.size()) << table;
        EXPECT_EQ(created, std::vector<std::string>(cols.begin(), cols.begin() + created.size())) << table;
        if (created.size() < cols.size()) {
            // For example, acc_vouchers is created with 16 columns and laid out with 18, and
            // acc_entries with 5 and 8, so these two tables add 2 and 3 to the sum.
            added_columns += cols.size() - created.size();
            ++tables_with_additions;
        }
    }
    // The 69 tables created here plus audit_log, which the loop skips after noting its name. The
    // next check goes the other way, from created tables to the layout, so neither side can hold a
    // table the other lacks.
    EXPECT_EQ(layout.size(), 70u);
    for (const auto& t : user_tables(*db)) EXPECT_TRUE(seen.count(t)) << t << " missing from the layout";
    // Columns that only the column additions bring.
    EXPECT_EQ(added_columns, 141u);
    EXPECT_EQ(tables_with_additions, 21u);
}

TEST(SchemaLayout, ColumnCountsOfAFreshFile) {
    const std::map<std::string, size_t> counts = {
        {"users", 11}, {"companies", 57}, {"user_preferences", 7}, {"customers", 14},
        {"suppliers", 14}, {"consignees", 14}, {"products", 17}, {"stock_movements", 8},
        {"invoices", 78}, {"invoice_items", 17}, {"packing_lines", 8}, {"sales_bills", 52},
        {"sales_bill_items", 17}, {"customer_payments", 11}, {"purchase_bills", 33},
        {"purchase_entries", 15}, {"purchase_entry_items", 13}, {"supplier_payments", 10},
        {"expenses", 9}, {"expense_categories", 3}, {"quotations", 19}, {"quotation_items", 9},
        {"gst_notes", 23}, {"gst_note_items", 13}, {"delivery_challans", 30},
        {"delivery_challan_items", 13}, {"export_realizations", 14}, {"gst_documents", 24},
        {"acc_vouchers", 18}, {"acc_entries", 8}};
    std::map<std::string, std::vector<std::string>> layout;
    for (auto& [t, c] : vl::expected_fresh_layout()) layout[t] = c;
    // A table missing from the layout gets an empty list from operator[], so it fails as 0 columns
    // against n under its own name.
    for (const auto& [t, n] : counts) EXPECT_EQ(layout[t].size(), n) << t;
    EXPECT_EQ(layout["export_realizations"].back(), "bank_ref");
    EXPECT_EQ(layout["companies"].back(), "realization_months");
}

TEST(SchemaTables, UnknownNameIsABug) {
    // An unknown name must throw rather than give back empty SQL, which would run without error
    // and create nothing.
    EXPECT_THROW(vl::table_sql("bimp_lines"), std::out_of_range);
    EXPECT_EQ(vl::startup_table_names().size(), 23u);
}

// The older-file widenings of init_db look for these texts; a fresh file must
// already have the wide checks so they never fire on it.
TEST_F(SchemaTest, FreshChecksAreTheWideOnes) {
    // SQLite keeps the text of a CREATE TABLE statement, so its checks can be searched for as
    // written.
    auto sql = [&](const char* t) {
        return db->scalar("SELECT sql FROM sqlite_master WHERE name=?", {t}).as_text();
    };
    // The closing bracket is part of the search: a list that ends after 'ta' matches, while one
    // that goes on to further languages does not.
    EXPECT_EQ(sql("user_preferences").find("'en','ta')"), std::string::npos);
    EXPECT_EQ(sql("company_members").find("CHECK(role='staff')"), std::string::npos);

    // The tests name rows by literal ids, which works because the first row in an empty table gets
    // id 1 and the next one 2. An insert added in between would shift the ids used further down.
    db->execute("INSERT INTO users (name, email, password_hash) VALUES ('A', 'a@x.in', '')");
    db->execute("INSERT INTO user_preferences (user_id, language) VALUES (1, 'hi')");
    // A refused statement undoes only itself in SQLite, so the transaction stays open and the
    // inserts after it still run.
    EXPECT_THROW(db->execute("UPDATE user_preferences SET language='fr'"), vl::DbError);
    EXPECT_THROW(db->execute("UPDATE user_preferences SET color_mode='blue'"), vl::DbError);
    db->execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Acme')");
    db->execute("INSERT INTO users (name, email, password_hash) VALUES ('B', 'b@x.in', '')");
    db->execute("INSERT INTO company_members (company_id, user_id, role) VALUES (1, 2, 'accountant')");
    // The same company and user a second time, now without a role, must be refused.
    EXPECT_THROW(db->execute("INSERT INTO company_members (company_id, user_id) VALUES (1, 2)"), vl::DbError);
    EXPECT_THROW(db->execute("UPDATE company_members SET role='admin'"), vl::DbError);
    EXPECT_THROW(db->execute("INSERT INTO companies (company_name) VALUES ('No owner')"), vl::DbError);
}

TEST_F(SchemaTest, DefaultsAndDeleteActions) {
    db->execute("INSERT INTO users (name, email, password_hash) VALUES ('A', 'a@x.in', '')");
    db->execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Acme')");
    auto co = db->query_one("SELECT theme, reminders_on, gst_state FROM companies");
    EXPECT_EQ(co->s("theme"), "indigo");
    EXPECT_EQ(co->i("reminders_on"), 1);
    EXPECT_EQ(co->s("gst_state"), "");

    db->execute("INSERT INTO customers (company_id, name) VALUES (1, 'Buyer')");
    db->execute("INSERT INTO invoices (company_id, customer_id, invoice_no, invoice_date, token) VALUES (1, 1, 'E1', '2026-04-01', 't1')");
    auto inv = db->query_one("SELECT * FROM invoices");
    EXPECT_EQ(inv->s("currency"), "USD");
    EXPECT_EQ(inv->s("pre_carriage"), "N.A.");
    EXPECT_EQ(inv->s("place_of_receipt"), "N.A.");
    EXPECT_EQ(inv->s("terms"), "CIF");
    EXPECT_EQ(inv->s("unit_of_measure"), "Kg");
    EXPECT_EQ(inv->s("status"), "unpaid");
    EXPECT_EQ(inv->i("ship_to_same"), 1);
    // The invoice number differs from the first one, so what is refused is the repeated token
    // 't1'.
    EXPECT_THROW(db->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, token) VALUES (1, 'E2', '2026-04-01', 't1')"), vl::DbError);

    db->execute("INSERT INTO sales_bills (company_id, bill_no, bill_date) VALUES (1, 'S1', '2026-04-01')");
    auto sb = db->query_one("SELECT currency, taxes_json, status, ship_to_same FROM sales_bills");
    EXPECT_EQ(sb->s("currency"), "INR");
    EXPECT_EQ(sb->s("taxes_json"), "[]");
    EXPECT_EQ(sb->i("ship_to_same"), 0);

    db->execute("INSERT INTO delivery_challans (company_id, challan_no, challan_date) VALUES (1, 'C1', '2026-04-01')");
    auto ch = db->query_one("SELECT reason, transport_mode, status FROM delivery_challans");
    EXPECT_EQ(ch->s("reason"), "Supply on approval");
    EXPECT_EQ(ch->s("transport_mode"), "Road");
    EXPECT_EQ(ch->s("status"), "Open");

    // A receipt must be above zero.
    EXPECT_THROW(db->execute("INSERT INTO customer_payments (company_id, invoice_id, amount, payment_date, method) VALUES (1, 1, 0, '2026-04-02', 'Cash')"), vl::DbError);
    db->execute("INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, method) VALUES (1, 1, 1, 5, '2026-04-02', 'Cash')");

    // A product with stock movements cannot go; one only named on lines can.
    db->execute("INSERT INTO products (company_id, name) VALUES (1, 'Silk')");
    db->execute("INSERT INTO products (company_id, name) VALUES (1, 'Wool')");
    db->execute("INSERT INTO stock_movements (company_id, product_id, source_type, source_id, quantity_delta) VALUES (1, 1, 'invoice', 1, -2)");
    // Same product and same source document as the movement before, with only the quantity
    // changed: a document moves a product's stock once, so a correction cannot be a second row.
    EXPECT_THROW(db->execute("INSERT INTO stock_movements (company_id, product_id, source_type, source_id, quantity_delta) VALUES (1, 1, 'invoice', 1, -3)"), vl::DbError);
    db->execute("INSERT INTO invoice_items (invoice_id, product_id) VALUES (1, 2)");
    EXPECT_THROW(db->execute("DELETE FROM products WHERE id=1"), vl::DbError);
    db->execute("DELETE FROM products WHERE id=2");
    EXPECT_TRUE(db->scalar("SELECT product_id FROM invoice_items").is_null());

    // Deleting a customer keeps its documents; deleting the invoice keeps the receipt.
    db->execute("DELETE FROM customers WHERE id=1");
    EXPECT_TRUE(db->scalar("SELECT customer_id FROM invoices").is_null());
    // The movement still holds product 1 in place, as shown above, so it is cleared before the
    // user's deletion has to take the company's products.
    db->execute("DELETE FROM stock_movements");
    db->execute("DELETE FROM invoices WHERE id=1");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM invoice_items").as_int(), 0);
    EXPECT_TRUE(db->scalar("SELECT invoice_id FROM customer_payments").is_null());

    // Deleting the user takes the company and everything under it.
    db->execute("DELETE FROM users WHERE id=1");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sales_bills").as_int(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customer_payments").as_int(), 0);
    // SQLite checks deferred foreign keys at commit, so a dangling reference of that kind would
    // surface here, where a rollback would pass over it.
    tx->commit();
}

TEST_F(SchemaTest, SupplierWithEntriesCannotBeDeleted) {
    db->execute("INSERT INTO users (name, email, password_hash) VALUES ('A', 'a@x.in', '')");
    db->execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Acme')");
    db->execute("INSERT INTO suppliers (company_id, name) VALUES (1, 'Mill')");
    db->execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date) VALUES (1, 1, 'P1', '2026-04-01')");
    // Only the date differs from the first entry, and that does not make the repeated number P1
    // acceptable.
    EXPECT_THROW(db->execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date) VALUES (1, 1, 'P1', '2026-04-02')"), vl::DbError);
    // Unlike a customer, whose invoices stay with an empty customer_id, a supplier is held in
    // place by its purchase entries.
    EXPECT_THROW(db->execute("DELETE FROM suppliers WHERE id=1"), vl::DbError);
}

TEST_F(SchemaTest, BooksAndBankTablesFollowTheirParents) {
    db->execute("INSERT INTO users (name, email, password_hash) VALUES ('A', 'a@x.in', '')");
    db->execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Acme')");
    db->execute("INSERT INTO acc_groups (company_id, name, nature) VALUES (1, 'Bank Accounts', 'asset')");
    db->execute("INSERT INTO acc_ledgers (company_id, group_id, name) VALUES (1, 1, 'HDFC')");
    db->execute("INSERT INTO acc_ledgers (company_id, group_id, name) VALUES (1, 1, 'Cash')");
    // Two identical journals with no source document must both be accepted; the third voucher
    // names one and so falls under the rule tested next.
    db->execute("INSERT INTO acc_vouchers (company_id, vtype, vdate) VALUES (1, 'journal', '2026-04-01')");
    db->execute("INSERT INTO acc_vouchers (company_id, vtype, vdate) VALUES (1, 'journal', '2026-04-01')");
    db->execute("INSERT INTO acc_vouchers (company_id, vtype, vdate, source_type, source_id) VALUES (1, 'sales', '2026-04-01', 'invoice', 9)");
    // Only automatic vouchers are unique per source document.
    EXPECT_THROW(db->execute("INSERT INTO acc_vouchers (company_id, vtype, vdate, source_type, source_id) VALUES (1, 'sales', '2026-04-02', 'invoice', 9)"), vl::DbError);
    auto v = db->query_one("SELECT currency, fx_rate FROM acc_vouchers WHERE id=1");
    EXPECT_EQ(v->s("currency"), "INR");
    EXPECT_EQ(v->d("fx_rate"), 1.0);

    db->execute("INSERT INTO acc_entries (voucher_id, ledger_id, amount) VALUES (1, 1, 100)");
    db->execute("INSERT INTO acc_bill_allocs (voucher_id, ledger_id, amount) VALUES (1, 1, 100)");
    EXPECT_EQ(db->scalar("SELECT bill_type FROM acc_bill_allocs").as_text(), "Agst Ref");
    db->execute("INSERT INTO bank_statements (company_id, ledger_id, imported_at, from_date, to_date) VALUES (1, 1, 'x', '2026-04-01', '2026-04-30')");
    db->execute("INSERT INTO bank_lines (statement_id, company_id, ledger_id, txn_date, matched_entry_id) VALUES (1, 1, 1, '2026-04-01', 1)");

    // Entry 1 and the allocation go with voucher 1. The bank line matched to that entry stays,
    // since it records the bank's side, and only loses its match.
    db->execute("DELETE FROM acc_vouchers WHERE id=1");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_entries").as_int(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_bill_allocs").as_int(), 0);
    EXPECT_TRUE(db->scalar("SELECT matched_entry_id FROM bank_lines").is_null());
    db->execute("DELETE FROM acc_ledgers WHERE id=1");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM bank_lines").as_int(), 0);
    db->execute("INSERT INTO acc_state (company_id) VALUES (1)");
    EXPECT_EQ(db->scalar("SELECT dirty FROM acc_state").as_int(), 1);
    // The ledger 'Cash' is still there at this point, as only ledger 1 was deleted, so the zero
    // count of ledgers below does come from the company's deletion.
    db->execute("DELETE FROM companies");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_ledgers").as_int(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_state").as_int(), 0);
}

TEST(AccountingSchema, LeavesTheCallersTransactionOpen) {
    vl::test::TempDir other;
    auto fresh = Db::connect((other / "b.db").string());
    fresh->exec_script(vl::SCHEMA);
    std::optional<vl::Transaction> tx(std::in_place, *fresh);
    // Called twice to show that a repeat inside the same open transaction neither throws nor ends
    // it.
    vl::accounting::ensure_schema(*fresh);
    vl::accounting::ensure_schema(*fresh);
    ASSERT_TRUE(fresh->in_transaction());
    // The later voucher and entry columns come from init_db's additions.
    EXPECT_EQ(table_columns(*fresh, "acc_vouchers").size(), 16u);
    EXPECT_EQ(table_columns(*fresh, "acc_entries").size(), 5u);
    // Dropping the transaction uncommitted rolls it back. The accounting tables must vanish with
    // it, which also rules out a commit inside the step followed by a new transaction, a case the
    // in_transaction() check alone would miss.
    tx.reset();
    EXPECT_TRUE(table_columns(*fresh, "acc_groups").empty());
}

}  // namespace
