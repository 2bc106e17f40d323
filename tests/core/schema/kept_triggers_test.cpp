// The kept sums' triggers fire on what their readers declare they read: for
// every table a kept sum is worked out from, an update of each of its columns
// drops the kept row exactly when the column is declared, and a column
// planted in a declaration makes the rebuilt trigger fire on it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/kept_reads.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

using kept::Source;

// One kept sum: how a row of it is planted, whether it is still there, and
// the tables it is worked out from (`changed_only`: the trigger looks at
// whether a value changed, not only at the columns an update names).
struct Kept {
    std::string name;
    std::function<void()> plant;
    std::function<bool()> there;
    std::vector<Source> sources;
    std::vector<Source> changed_only = {};
};

class KeptTriggers : public ::testing::Test {
protected:
    void SetUp() override {
        const auto file = dir.path() / "billing.db";
        init_db(file, {}, fresh_layout_image());
        db = Db::connect(file.string());
        Transaction tx(*db);
        auto add = [&](const std::string& table, const std::string& sql, const Params& params) {
            db->execute(sql, params);
            return row[table] = db->last_insert_id();
        };
        const int64_t user = add("users",
                                 "INSERT INTO users (name, email, password_hash) VALUES ('Owner', "
                                 "'owner@example.com', 'x')",
                                 {});
        company = add("companies", "INSERT INTO companies (user_id, company_name) VALUES (?, 'Acme Exports')", {user});
        customer = add("customers",
                       "INSERT INTO customers (company_id, name, gst, phone) VALUES (?, 'Meena Stores', "
                       "'33AAAAA0000A1Z5', '9840000000')",
                       {company});
        const int64_t supplier =
            add("suppliers", "INSERT INTO suppliers (company_id, name, gst) VALUES (?, 'Kumar Yarns', '')", {company});
        invoice =
            add("invoices",
                "INSERT INTO invoices (company_id, customer_id, invoice_no, invoice_date, invoice_type, currency, "
                "exchange_rate, bill_to_name, status, token) VALUES (?, ?, 'EXP/1', '2026-11-03', 'export', "
                "'USD', 83.5, 'Meena Stores', 'unpaid', 'kept-1')",
                {company, customer});
        add("invoice_items",
            "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, cgst_amount, "
            "sgst_amount, igst_amount) VALUES (?, 'Towels', 1, 100, 100, 0, 0, 0)",
            {invoice});
        sales_bill = add("sales_bills",
                         "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, grand_total, "
                         "status) VALUES (?, ?, 'SB/1', '2026-11-05', 'INR', 118, 'unpaid')",
                         {company, customer});
        add("sales_bill_items",
            "INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, cgst, sgst, igst) VALUES "
            "(?, 'Towels', 1, 100, 100, 9, 9, 0)",
            {sales_bill});
        const int64_t entry = add("purchase_entries",
                                  "INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, entry_no, "
                                  "purchase_date, currency) VALUES (?, ?, 'KY/7', 'PUR/1', '2026-11-07', 'INR')",
                                  {company, supplier});
        add("purchase_entry_items",
            "INSERT INTO purchase_entry_items (purchase_id, description, quantity, rate, taxable, cgst, sgst, igst) "
            "VALUES (?, 'Yarn', 1, 50, 50, 4.5, 4.5, 0)",
            {entry});
        add("purchase_bills",
            "INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_id, supplier_name, supplier_gst, "
            "quantity, unit_price, other_charges, taxes_json, currency, status) VALUES (?, 'PB/1', '2026-11-09', ?, "
            "'Kumar Yarns', '', 1, 40, 0, '[]', 'INR', 'unpaid')",
            {company, supplier});
        add("customer_payments",
            "INSERT INTO customer_payments (company_id, customer_id, invoice_id, sales_bill_id, amount, payment_date, "
            "method) VALUES (?, ?, ?, ?, 10, '2026-11-20', 'bank')",
            {company, customer, invoice, sales_bill});
        add("export_realizations",
            "INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate) VALUES "
            "(?, ?, '2026-12-01', 1, 84)",
            {company, invoice});
        add("export_documents", "INSERT INTO export_documents (invoice_id, company_id, doc_key) VALUES (?, ?, 'bl')",
            {invoice, company});
        tx.commit();
    }

    // A kept row of `table` with `given` values, every other column that
    // must have one taking 0.
    void plant(const std::string& table, const std::map<std::string, Value>& given) {
        std::string names, marks;
        Params values;
        for (const auto& c :
             db->query("SELECT name, \"notnull\" AS nn, dflt_value FROM pragma_table_info(?)", {table})) {
            auto g = given.find(c.s("name"));
            if (g == given.end() && (c.i("nn") == 0 || !c["dflt_value"].is_null())) continue;
            names += (names.empty() ? "" : ", ") + c.s("name");
            marks += names.size() == c.s("name").size() ? "?" : ", ?";
            values.push_back(g == given.end() ? Value(0) : g->second);
        }
        db->execute("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", values);
    }
    int64_t count(const std::string& sql, const Params& params) { return db->scalar(sql, params).as_int(); }

    std::vector<Kept> kept_sums() {
        // The planting outlives this call: it keeps its own month.
        const Value month("2026-11");
        auto gst = [this, month] { plant("gst_month_sums", {{"company_id", company}, {"month", month}}); };
        auto report = [this, month] {
            plant("report_month_sums", {{"company_id", company}, {"month", month}, {"part", 0}, {"seq", 0}});
        };
        auto states = [this] { plant("export_states", {{"invoice_id", invoice}, {"company_id", company}}); };
        auto pay = [this] {
            for (const auto& [kind, id] : {std::pair{"invoice", invoice}, std::pair{"sales_bill", sales_bill}})
                plant(
                    "bill_pay_states",
                    {{"kind", kind}, {"bill_id", id}, {"company_id", company}, {"ref_key", "x"}, {"state", "unpaid"}});
        };
        auto risk = [this] { plant("customer_risk_sums", {{"customer_id", customer}, {"company_id", company}}); };
        std::vector<Source> gst_sources{kept::gst::kCustomers, kept::gst::kSuppliers};
        for (const kept::MonthBills& k : kept::gst::kBills) {
            gst_sources.push_back(k.bills);
            if (!k.rows.table.empty()) gst_sources.push_back(k.rows);
        }
        std::vector<Source> report_sources;
        for (const kept::MonthBills& k : kept::report::kBills)
            report_sources.insert(report_sources.end(), {k.bills, k.rows});
        namespace es = kept::export_states;
        namespace ps = kept::pay_states;
        namespace rk = kept::risk;
        return {
            {"gst_month_sums", gst,
             [this] { return count("SELECT COUNT(*) FROM gst_month_sums WHERE company_id = ?", {company}) == 1; },
             gst_sources},
            {"report_month_sums", report,
             [this] { return count("SELECT COUNT(*) FROM report_month_sums WHERE part = 0", {}) == 1; }, report_sources},
            {"export_states",
             states,
             [this] { return count("SELECT COUNT(*) FROM export_states", {}) == 1; },
             {es::kInvoices, es::kInvoiceItems, es::kPayments, es::kRealizations, es::kDocuments},
             {es::kCompanies}},
            {"bill_pay_states",
             pay,
             [this] { return count("SELECT COUNT(*) FROM bill_pay_states", {}) == 2; },
             {ps::kInvoices, ps::kInvoiceItems, ps::kSalesBills, ps::kSalesBillItems, ps::kPayments, ps::kRealizations},
             {ps::kCustomers}},
            {"customer_risk_sums",
             risk,
             [this] { return count("SELECT COUNT(*) FROM customer_risk_sums", {}) == 1; },
             {rk::kInvoices, rk::kSalesBills, rk::kPayments, rk::kRealizations, rk::kCustomers}},
        };
    }

    // Updates each column of the fixture's row of `s.table`, first to its own
    // value, then (where the table's rules allow) to another, each on a kept
    // row of `k` planted afresh and rolled back after; the row must go
    // exactly when the declaration keeps the column (and, for `changed_only`,
    // the value changed). Returns the number of updates made.
    int probe(const Kept& k, const Source& s, bool changed_only) {
        const std::string table(s.table);
        EXPECT_TRUE(row.count(table)) << table;
        int probed = 0;
        for (const auto& c : db->query("SELECT name FROM pragma_table_info(?)", {table})) {
            const std::string col = c.s("name");
            for (bool change : {false, true}) {
                Transaction tx(*db);  // never committed: each probe starts from the fixture
                k.plant();
                EXPECT_TRUE(k.there()) << k.name;
                const std::string to = change ? "CASE WHEN " + col + " IS NULL THEN 1 WHEN typeof(" + col +
                                                    ") = 'text' THEN " + col + " || '~' ELSE " + col + " + 1 END"
                                              : col;
                bool ran = true;
                try {
                    db->execute("UPDATE " + table + " SET " + col + " = " + to + " WHERE rowid = ?", {row[table]});
                } catch (const std::exception& e) {
                    ran = false;
                    // Writing a value back as it was breaks no rule.
                    EXPECT_TRUE(change) << table << "." << col << ": " << e.what();
                }
                if (ran) {
                    ++probed;
                    const bool fires = kept::keeps(s, col) && (change || !changed_only);
                    EXPECT_EQ(!k.there(), fires)
                        << k.name << ": " << table << "." << col << (change ? " changed" : " written as it was");
                }
            }
        }
        return probed;
    }

    test::TempDir dir;
    std::unique_ptr<Db> db;
    std::map<std::string, int64_t> row;  // the fixture's row of each table
    int64_t company = 0, customer = 0, invoice = 0, sales_bill = 0;
};

TEST_F(KeptTriggers, AnUpdateDropsAKeptRowExactlyWhenItNamesADeclaredColumn) {
    for (const Kept& k : kept_sums()) {
        for (const Source& s : k.sources) EXPECT_GT(probe(k, s, false), 0) << k.name << ": " << s.table;
        for (const Source& s : k.changed_only) EXPECT_GT(probe(k, s, true), 0) << k.name << ": " << s.table;
    }
}

TEST_F(KeptTriggers, AColumnPlantedInADeclarationMakesItsTriggerFire) {
    // The GST months start keeping the buyer's name of an invoice, which
    // they only passed along so far.
    ASSERT_FALSE(kept::keeps(kept::gst::kInvoices.bills, "bill_to_name"));
    const std::string planted = std::string(kept::gst::kInvoices.bills.kept) + ", bill_to_name";
    kept::MonthBills kinds[] = {kept::gst::kInvoices};
    kinds[0].bills.kept = planted;
    Transaction tx(*db);
    auto month_kept_after_rename = [&](const std::string& name) {
        plant("gst_month_sums", {{"company_id", company}, {"month", "2026-11"}});
        db->execute("UPDATE invoices SET bill_to_name = ? WHERE id = ?", {name, invoice});
        const bool kept_still = count("SELECT COUNT(*) FROM gst_month_sums", {}) == 1;
        db->execute("DELETE FROM gst_month_sums");
        return kept_still;
    };
    EXPECT_TRUE(month_kept_after_rename("Meena Stores (Madurai)"));
    db->exec_script(init_steps::kept_trigger_script("gst_month_sums_", init_steps::gst_month_triggers(kinds)));
    EXPECT_FALSE(month_kept_after_rename("Meena Stores (Chennai)"));
    // The other columns of the invoice still leave the month alone.
    plant("gst_month_sums", {{"company_id", company}, {"month", "2026-11"}});
    db->execute("UPDATE invoices SET bill_to_gst = '33BBBBB1111B1Z5' WHERE id = ?", {invoice});
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_month_sums", {}), 1);
}

TEST_F(KeptTriggers, ADeclarationsUpdateClauseNamesItsColumns) {
    EXPECT_EQ(init_steps::on_update({"invoices", kept::kWholeRow}), "AFTER UPDATE ON invoices");
    EXPECT_EQ(init_steps::on_update({"customers", "id, name"}), "AFTER UPDATE OF id, name ON customers");
    EXPECT_EQ(init_steps::on_update({"customers", "id, name"}, true),
              "AFTER UPDATE OF id, name ON customers WHEN OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name");
}

}  // namespace
}  // namespace vl
