// The business report's kept month sums (`report_month_sums`) stay what the
// bills add up to whoever writes: invoices and sales bills made, edited,
// moved to another month, cancelled and deleted through the real forms; rows
// an import or a repair wrote with plain SQL; names changed after the sums
// were kept; a product gone from under a goods row. After each step the
// page's figures of several ranges (whole months, months cut at either end,
// one day, a year) are read from the kept sums and compared, as the page
// shows them, with the bill-by-bill walk, and every kept row is compared with
// the month worked out afresh from its bills. A read inside a transaction
// keeps nothing; a file whose kept rows an older program left behind gets
// them dropped when it is opened.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/money/money.h"
#include "core/schema/init_db_steps.h"
#include "documents/reports/business_report.h"
#include "tests/documents/invoices/form_fixture.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using namespace vl::business_reports;

// Every figure the page shows, as it shows it.
std::string page_figures(const Report& r) {
    std::ostringstream o;
    auto signed_money = [](double v) { return (v < 0 ? "-" : "") + money(std::abs(v)); };
    for (const auto& [code, s] : r.summary)
        for (double v :
             {s.sales, s.purchases, s.profit, s.expenses, s.net_profit, s.pending, s.today_sales, s.month_sales})
            o << code << ' ' << signed_money(v) << '\n';
    for (const auto& m : r.monthly)
        o << "month " << m.month << ' ' << money(m.sales) << ' ' << money(m.purchases) << '\n';
    for (const auto& d : r.daily)
        if (d.sales != 0 || d.purchases != 0)
            o << "day " << d.date << ' ' << money(d.sales) << ' ' << money(d.purchases) << '\n';
    for (const auto& c : r.top_customers)
        o << "customer " << c.name << ' ' << c.currency << ' ' << money(c.total) << '\n';
    for (const auto& p : r.top_products)
        o << "product " << p.name << ' ' << p.unit << ' ' << p.currency << ' ' << num(p.quantity) << ' '
          << money(p.sales) << '\n';
    for (const auto& g : r.gst)
        o << "gst " << num(g.rate) << ' ' << g.currency << ' ' << money(g.taxable) << ' ' << money(g.cgst) << ' '
          << money(g.sgst) << ' ' << money(g.igst) << ' ' << money(g.input_cgst) << ' ' << money(g.input_sgst) << ' '
          << money(g.input_igst) << '\n';
    return o.str();
}

class KeptReportSums : public test::InvoiceForm {
protected:
    void SetUp() override {
        InvoiceForm::SetUp();
        exec("UPDATE products SET opening_stock = 100000 WHERE id = ?", {cotton});
        today = test::days_ago(0);
        year_ago = test::days_ago(364);
    }

    httplib::Params invoice_form(const std::string& date, const std::string& qty, const std::string& price) {
        auto form = base_form("domestic");
        set(form, "invoice_date", date);
        set(form, "bill_to_state", "Tamil Nadu");
        set(form, "bill_to_city", "");
        set(form, "customer_id", std::to_string(customer));
        add_goods(form, {{"Cotton Towel", qty, price, "6302", "pcs", "0", "12", std::to_string(cotton)},
                         {"Packing", "1", "12.35", "4819", "nos", "0", "18", ""}});
        return form;
    }
    int64_t save_invoice(test::TestClient& c, const std::string& date, const std::string& qty,
                         const std::string& price) {
        post(c, "/invoices/new", invoice_form(date, qty, price));
        return last_invoice();
    }

    int64_t save_bill(test::TestClient& c, const std::string& number, const std::string& date, const std::string& qty) {
        post(c, "/bills/sales/new", sales_bill_form(number, date, qty));
        return count("SELECT MAX(id) FROM sales_bills");
    }

    // What an import job writes: bills with their goods rows in one
    // transaction, straight into the tables.
    std::vector<int64_t> import_bills(int64_t cid, int64_t cust, int64_t product, const std::string& date, int n) {
        std::vector<int64_t> ids;
        auto db = srv().db();
        Transaction tx(*db);
        for (int i = 0; i < n; ++i) {
            const bool dollars = i % 2 == 1;
            const std::string key = std::to_string(cid) + "/" + date + "/" + std::to_string(i);
            db->execute(
                "INSERT INTO invoices (company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
                "exchange_rate, status, round_off, token) VALUES (?, ?, ?, ?, ?, ?, ?, 'unpaid', ?, ?)",
                {cid, cust, dollars ? "export" : "domestic", "IMP/" + key, date, dollars ? "USD" : "INR",
                 dollars ? Value(83.25) : Value(), 0.01 * i, "imp-" + key});
            const int64_t id = db->last_insert_id();
            ids.push_back(id);
            db->execute(
                "INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, unit, "
                "taxable_value, cgst_amount, sgst_amount, gst_rate, cost_price) VALUES (?, ?, 'Towel', ?, 10.1, "
                "'pcs', ?, ?, ?, 12, 7.77)",
                {id, product, 1.5 + i, 10.1 * (1.5 + i), 0.61 * (i + 1), 0.61 * (i + 1)});
            db->execute(
                "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, unit, taxable_value, "
                "igst_amount, gst_rate) VALUES (?, 'Freight', 1, 3.3, 'nos', 3.3, 0.17, 5)",
                {id});
            db->execute(
                "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, "
                "items_subtotal, grand_total) VALUES (?, ?, ?, ?, 'INR', 'unpaid', ?, ?)",
                {cid, cust, "ISB/" + key, date, 20.2 * (i + 1), 21.21 * (i + 1)});
            db->execute(
                "INSERT INTO sales_bill_items (bill_id, product_id, description, quantity, rate, taxable, "
                "igst, gst_rate, cost_price) VALUES (?, ?, 'Towel', 2, ?, ?, ?, 5, 3.33)",
                {db->last_insert_id(), product, 10.1 * (i + 1), 20.2 * (i + 1), 1.01 * (i + 1)});
        }
        tx.commit();
        return ids;
    }

    std::vector<std::pair<std::string, std::string>> ranges() const {
        return {{year_ago, today},
                {"2026-01-01", "2026-12-31"},
                {"2026-05-01", "2026-05-31"},
                {"2026-05-04", "2026-05-04"},
                {"2026-05-10", "2026-07-20"},
                {"2026-06-01", "2026-09-30"},
                {today, today}};
    }

    // The kept rows of the company, every column, in their order.
    std::string kept_rows(int64_t cid) {
        std::ostringstream o;
        o.precision(17);
        for (const auto& r : srv().db()->query("SELECT * FROM report_month_sums WHERE company_id = ? "
                                               "ORDER BY month, part, seq",
                                               {cid})) {
            for (const char* col : {"month", "part", "seq", "currency", "key_id", "unit", "lo", "hi"})
                o << r.s(col) << '|';
            for (const char* col : {"rate", "a", "b", "c", "d"}) o << r.d(col) << '|';
            o << '\n';
        }
        return o.str();
    }

    // The page's figures from the kept sums against the bill-by-bill walk for
    // every range; then every kept row against its month worked out afresh.
    void check(const std::string& step) {
        SCOPED_TRACE(step);
        auto db = srv().db();
        for (const int64_t cid : {company, other_company}) {
            SCOPED_TRACE(cid);
            for (const auto& [start, end] : ranges())
                for (const char* currency : {"INR", "USD"}) {
                    SCOPED_TRACE(start + ".." + end + " " + currency);
                    const Report kept = report_figures(*db, cid, start, end, currency);
                    const Report walked = report_data(*db, cid, start, end, currency);
                    EXPECT_EQ(page_figures(kept), page_figures(walked));
                    // The sale list is left empty only when the kept sums answered.
                    if (cid == company && kept.sales.empty() && !walked.sales.empty()) ++from_sums;
                }
            // Every month holding a bill of the ranges is kept after the reads.
            EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT substr(invoice_date, 1, 7) AS m FROM invoices WHERE "
                            "company_id = ?1 AND invoice_date >= ?2 UNION SELECT substr(bill_date, 1, 7) FROM "
                            "sales_bills WHERE company_id = ?1 AND bill_date >= ?2) WHERE m NOT IN (SELECT month "
                            "FROM report_month_sums WHERE company_id = ?1 AND part = 0)",
                            {cid, "2026-01-01"}),
                      0);
            const std::string kept = kept_rows(cid);
            exec("DELETE FROM report_month_sums WHERE company_id = ?", {cid});
            for (const auto& [start, end] : ranges()) report_figures(*db, cid, start, end, "INR");
            EXPECT_EQ(kept_rows(cid), kept) << "the kept rows are those worked out afresh";
        }
    }

    std::string today, year_ago;
    int from_sums = 0;  // reports of the fixture's company the kept sums answered
};

TEST_F(KeptReportSums, EveryWriteToTheBillsKeepsTheReportsMonthSums) {
    auto c = as(owner, company);
    check("no bills");

    // Made through the forms, over several months and today.
    const int64_t may = save_invoice(c, "2026-05-04", "7", "101.10");
    const int64_t july = save_invoice(c, "2026-07-20", "3", "250.55");
    const int64_t now = save_invoice(c, today, "11", "99.95");
    save_invoice(c, "2026-05-31", "2", "0.35");
    const int64_t bill1 = save_bill(c, "SB-1", "2026-05-04", "2");
    const int64_t bill2 = save_bill(c, "SB-2", today, "5");
    save_bill(c, "SB-3", "2026-06-01", "1");
    post(c, "/customers/" + std::to_string(customer) + "/payments",
         {{"source_type", "invoice"},
          {"source_id", std::to_string(may)},
          {"amount", "300.33"},
          {"payment_date", "2026-05-28"},
          {"method", "Cash"},
          {"reference", ""},
          {"notes", ""}});
    check("made through the forms");
    EXPECT_GT(from_sums, 10);
    ASSERT_GT(count("SELECT COUNT(*) FROM report_month_sums WHERE part = 0"), 4);
    ASSERT_GT(count("SELECT COUNT(*) FROM report_month_sums WHERE part <> 0"), 10);

    // A write drops its month's mark and nothing more.
    const int64_t rows = count("SELECT COUNT(*) FROM report_month_sums WHERE part <> 0");
    save_invoice(c, "2026-05-06", "1", "10.05");
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_month_sums WHERE part <> 0"), rows);
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_month_sums WHERE part = 0 AND month = '2026-05' AND company_id = ?",
                    {company}),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_month_sums WHERE part = 0 AND month = '2026-07' AND company_id = ?",
                    {company}),
              1);
    check("one more in May");
    from_sums = 0;

    // Edited (other figures, another month), cancelled, deleted.
    auto edited = invoice_form("2026-09-02", "4", "251.15");
    set(edited, "invoice_no", invoice(july)->s("invoice_no"));
    post(c, "/invoices/" + std::to_string(july) + "/edit", edited);
    post(c, "/bills/sales/" + std::to_string(bill1) + "/edit", sales_bill_form("SB-1", "2026-06-04", "6"));
    check("edited into another month");
    EXPECT_GT(from_sums, 10);
    post(c, "/invoices/" + std::to_string(now) + "/status", {{"status", "cancelled"}});
    post(c, "/bills/sales/" + std::to_string(bill2) + "/status", {{"status", "cancelled"}});
    check("cancelled");
    post(c, "/invoices/" + std::to_string(may) + "/delete", {});
    post(c, "/bills/sales/" + std::to_string(bill1) + "/delete", {});
    check("deleted");

    // An import into both companies, then undone; goods rows changed and
    // removed, a bill moved to the other company, with plain SQL.
    const auto imported = import_bills(company, customer, cotton, "2026-06-15", 6);
    import_bills(other_company, other_customer, other_product, "2026-06-15", 3);
    check("imported");
    exec(
        "UPDATE invoice_items SET taxable_value = taxable_value + 10.01, quantity = quantity + 1 WHERE "
        "invoice_id = ?",
        {imported[1]});
    exec("DELETE FROM invoice_items WHERE invoice_id = ? AND product_id IS NULL", {imported[2]});
    exec(
        "UPDATE sales_bill_items SET taxable = taxable * 2 WHERE bill_id = (SELECT MAX(id) FROM sales_bills WHERE "
        "company_id = ?)",
        {company});
    exec("UPDATE invoices SET company_id = ?, customer_id = ? WHERE id = ?",
         {other_company, other_customer, imported[3]});
    exec("UPDATE invoices SET invoice_date = '2026-08-09 10:30:00' WHERE id = ?", {imported[4]});
    check("rows changed by SQL");
    {
        auto db = srv().db();
        Transaction tx(*db);
        db->execute(
            "DELETE FROM invoice_items WHERE invoice_id IN (SELECT id FROM invoices WHERE invoice_no LIKE 'IMP/%')");
        db->execute("DELETE FROM invoices WHERE invoice_no LIKE 'IMP/%'");
        db->execute(
            "DELETE FROM sales_bill_items WHERE bill_id IN (SELECT id FROM sales_bills WHERE bill_no LIKE "
            "'ISB/%')");
        db->execute("DELETE FROM sales_bills WHERE bill_no LIKE 'ISB/%'");
        tx.commit();
    }
    check("import undone");

    // Names are the ones of the moment of reading; a goods row whose product
    // is gone goes by its own description.
    import_bills(company, customer, cotton, "2026-07-03", 2);
    check("imported again");
    exec("UPDATE customers SET name = 'Meena Stores (Hubli)' WHERE id = ?", {customer});
    exec("UPDATE products SET name = 'Towel, cotton', unit = 'box' WHERE id = ?", {cotton});
    check("renamed");
    exec("UPDATE invoice_items SET product_id = ? WHERE id = (SELECT MAX(id) FROM invoice_items WHERE product_id = ?)",
         {other_product, cotton});
    check("a product of another company");

    auto page = c.get("/reports?start=" + year_ago + "&end=" + today);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

TEST_F(KeptReportSums, AReadInsideATransactionKeepsNothing) {
    auto c = as(owner, company);
    save_invoice(c, "2026-05-04", "7", "101.10");
    save_bill(c, "SB-1", "2026-06-04", "2");
    auto db = srv().db();
    {
        Transaction tx(*db);
        const Report inside = report_figures(*db, company, "2026-01-01", "2026-12-31", "INR");
        EXPECT_EQ(page_figures(inside), page_figures(report_data(*db, company, "2026-01-01", "2026-12-31", "INR")));
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_month_sums"), 0);
    check("read outside");
}

TEST_F(KeptReportSums, AnOlderFilesKeptRowsAreDroppedWhenItIsOpened) {
    auto c = as(owner, company);
    save_invoice(c, "2026-05-04", "7", "101.10");
    save_bill(c, "SB-1", "2026-05-05", "2");
    check("kept");
    {
        // An older program: its bills written without the triggers.
        auto db = srv().db();
        Transaction tx(*db);
        drop_triggers(*db, "report_month_sums_");
        db->execute(
            "UPDATE invoice_items SET taxable_value = taxable_value + 1 WHERE id = (SELECT MIN(id) FROM "
            "invoice_items)");
        db->execute("DELETE FROM sales_bills WHERE id = (SELECT MAX(id) FROM sales_bills)");
        tx.commit();
        init_steps::full_run(*db);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM report_month_sums"), 0);
    check("opened");
    save_invoice(c, "2026-05-06", "1", "10.05");
    check("written after the opening");
}

}  // namespace
}  // namespace vl
