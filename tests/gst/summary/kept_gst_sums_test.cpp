// The GST summary's kept months (`gst_month_sums`) stay what the bills add up
// to whoever writes: invoices, sales bills, purchase entries and purchase
// bills made, edited (amounts, another month, another currency or rate),
// cancelled and deleted through the real forms; rows an import or a repair
// wrote with plain SQL; names changed after a month was kept. After each step
// every month's page, read from its kept row, is compared with the page the
// full read gives once the row is gone, and its figures, bills left out and
// bills with monthly()'s; the row kept again is the one that was kept. A long
// month's pages cross from invoices to sales bills and from entries to
// purchase bills. A read inside a transaction keeps nothing; a file whose
// kept rows an older program left behind gets them dropped when opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/money/money.h"
#include "core/schema/init_db_steps.h"
#include "gst/summary/gst_summary.h"
#include "tests/documents/invoices/form_fixture.h"
#include "tests/gst/summary/summary_fixture.h"

namespace vl {
namespace {

std::string shown(const Decimal& d) { return money(d.to_string()); }

// The page's own part, without what the frame around it draws per request.
std::string section(const std::string& body) {
    const size_t from = body.find("<section class=\"gst-summary\">");
    const size_t to = body.find("</section>", from);
    return from == std::string::npos || to == std::string::npos ? std::string() : body.substr(from, to - from);
}

// The row of a side's figures as the page's table draws it.
std::string figures_row(const gst::SummarySide& s) {
    std::string row;
    for (const Decimal* d : {&s.taxable, &s.cgst, &s.sgst, &s.igst, &s.tax})
        row += "<td class=\"num\">" + shown(*d) + "</td>";
    return row;
}

class KeptGstSums : public test::InvoiceForm {
protected:
    void SetUp() override {
        InvoiceForm::SetUp();
        supplier = stock_and_supplier();
    }

    // ---- the forms

    httplib::Params invoice_form(const std::string& type, const std::string& date, const std::string& qty,
                                 const std::string& price, const std::string& rate = "83.5") {
        auto form = base_form(type);
        set(form, "invoice_date", date);
        set(form, "bill_to_city", "");
        set(form, "customer_id", std::to_string(customer));
        if (type == "export") set(form, "exchange_rate", rate);
        add_goods(form, {{"Cotton Towel", qty, price, "6302", "pcs", "0", "12", std::to_string(cotton)},
                         {"Packing", "1", "12.35", "4819", "nos", "0", "18", ""}});
        return form;
    }
    int64_t save_invoice(test::TestClient& c, const std::string& type, const std::string& date, const std::string& qty,
                         const std::string& price) {
        post(c, "/invoices/new", invoice_form(type, date, qty, price));
        return last_invoice();
    }
    void edit_invoice(test::TestClient& c, int64_t id, const std::string& type, const std::string& date,
                      const std::string& qty, const std::string& price, const std::string& rate = "83.5") {
        auto form = invoice_form(type, date, qty, price, rate);
        set(form, "invoice_no", invoice(id)->s("invoice_no"));
        post(c, "/invoices/" + std::to_string(id) + "/edit", form);
    }

    int64_t save_bill(test::TestClient& c, const std::string& number, const std::string& date, const std::string& qty,
                      const std::string& currency = "INR") {
        post(c, "/bills/sales/new", sales_bill_form(number, date, qty, currency));
        return count("SELECT MAX(id) FROM sales_bills");
    }

    httplib::Params purchase_bill_form(const std::string& number, const std::string& date, const std::string& qty,
                                       const std::string& currency = "INR") {
        return {{"bill_no", number},      {"bill_date", date},
                {"currency", currency},   {"party_id", std::to_string(supplier)},
                {"quantity", qty},        {"unit_price", "41.35"},
                {"other_charges", "3.3"}, {"ship_to_same", "on"},
                {"tax_name", "CGST"},     {"tax_rate", "9"},
                {"tax_name", "SGST"},     {"tax_rate", "9"},
                {"tax_name", "Cess"},     {"tax_rate", "0.65"}};
    }
    int64_t save_purchase_bill(test::TestClient& c, const std::string& number, const std::string& date,
                               const std::string& qty, const std::string& currency = "INR") {
        post(c, "/bills/purchase/new", purchase_bill_form(number, date, qty, currency));
        return count("SELECT MAX(id) FROM purchase_bills");
    }

    int64_t save_entry(test::TestClient& c, const std::string& no, const std::string& date, const std::string& qty,
                       const std::string& currency = "INR") {
        auto r = c.post_multipart("/purchases/new", purchase_entry_form(supplier, no, date, qty, currency));
        EXPECT_TRUE(r && r->status == 302) << (r ? said_text(c, r) : "no answer");
        return count("SELECT MAX(id) FROM purchase_entries");
    }

    // ---- the checks

    std::string kept_row(int64_t cid, const std::string& month) {
        auto r = srv().db()->query_one("SELECT * FROM gst_month_sums WHERE company_id = ? AND month = ?",
                                       {cid, month});
        if (!r) return "";
        std::string out;
        for (size_t i = 0; i < r->size(); ++i) out += r->at(i).as_text("NULL") + "|";
        return out;
    }
    std::string page(test::TestClient& c, const std::string& query) {
        auto r = c.get("/gst-summary?" + query);
        EXPECT_TRUE(r && r->status == 200) << query;
        return r ? section(r->body) : "";
    }

    // One page of a company's month: read from its kept row, the same as the
    // full read gives with the row gone, the row kept again as it was; the
    // figures and bills left out monthly()'s, and the bills `first` to
    // `last` of each side's list the ones shown, in order.
    void check_page(int64_t cid, const std::string& month, const std::string& query, size_t sales_first,
                    size_t purchases_first) {
        SCOPED_TRACE(query);
        auto c = cid == company ? as(owner, company) : as(other_owner, other_company);
        page(c, query);  // keeps the month when it is not kept
        const std::string row = kept_row(cid, month);
        ASSERT_NE(row, "") << "kept after a read";
        const std::string kept = page(c, query);
        exec("DELETE FROM gst_month_sums WHERE company_id = ? AND month = ?", {cid, month});
        const std::string walked = page(c, query);
        EXPECT_EQ(kept, walked);
        EXPECT_EQ(kept_row(cid, month), row) << "kept again as it was";

        const gst::MonthlyGstSummary m = gst::monthly(*srv().db(), cid, month);
        EXPECT_NE(kept.find(figures_row(m.sales)), std::string::npos) << figures_row(m.sales);
        EXPECT_NE(kept.find(figures_row(m.purchases)), std::string::npos) << figures_row(m.purchases);
        for (const Decimal* d : {&m.difference.cgst, &m.difference.sgst, &m.difference.igst, &m.difference.tax})
            EXPECT_NE(kept.find("<td class=\"num\">" + shown(*d) + "</td>"), std::string::npos);
        for (const auto& s : m.skipped) EXPECT_NE(kept.find("<li>" + s + "</li>"), std::string::npos) << s;
        EXPECT_EQ(kept.find("<li>") == std::string::npos, m.skipped.empty());
        size_t at = kept.find("<h2>Sales</h2>");
        auto shows = [&](const std::vector<gst::SummaryBill>& bills, size_t first) {
            const size_t last = std::min(bills.size(), first + 200);
            for (size_t i = first; i < last; ++i) {
                const std::string cell =
                    "<td class=\"nowrap\">" + bills[i].number + (bills[i].entry_no.empty() ? "</td>" : "<div");
                const size_t pos = kept.find(cell, at);
                EXPECT_NE(pos, std::string::npos) << bills[i].number << " at " << i;
                if (pos != std::string::npos) at = pos;
            }
            if (bills.empty()) EXPECT_NE(kept.find("No ", at), std::string::npos);
        };
        shows(m.sales.bills, sales_first);
        at = kept.find("<h2>Purchases</h2>");
        shows(m.purchases.bills, purchases_first);
    }

    // Every month of both companies.
    void check(const std::string& step) {
        SCOPED_TRACE(step);
        for (const int64_t cid : {company, other_company})
            for (const char* month : {"2026-05", "2026-06", "2026-07", "2026-09"}) {
                SCOPED_TRACE(std::to_string(cid) + " " + month);
                check_page(cid, month, std::string("month=") + month, 0, 0);
            }
    }

    int64_t supplier = 0;
};

TEST_F(KeptGstSums, EveryWriteToTheBillsKeepsTheMonthsFigures) {
    auto c = as(owner, company);
    check("no bills");

    // Made through the forms, in several months and kinds.
    const int64_t may = save_invoice(c, "domestic", "2026-05-04", "7", "101.10");
    const int64_t dollars = save_invoice(c, "export", "2026-05-06", "3", "12.55");
    const int64_t july = save_invoice(c, "domestic", "2026-07-20", "3", "250.55");
    const int64_t bill1 = save_bill(c, "SB-1", "2026-05-04", "2");
    const int64_t bill2 = save_bill(c, "SB-2", "2026-06-10", "5");
    save_bill(c, "SB-3", "2026-05-09", "1", "USD");
    const int64_t entry1 = save_entry(c, "KY/1", "2026-05-05", "10");
    save_entry(c, "KY/2", "2026-06-02", "4.5");
    save_entry(c, "KY/3", "2026-05-07", "2", "USD");
    const int64_t pb1 = save_purchase_bill(c, "PB-1", "2026-05-08", "3");
    const int64_t pb2 = save_purchase_bill(c, "PB-2", "2026-06-08", "2");
    save_purchase_bill(c, "PB-3", "2026-05-08", "1", "USD");
    check("made through the forms");

    // A write drops its month's row and nothing more.
    ASSERT_NE(kept_row(company, "2026-05"), "");
    ASSERT_NE(kept_row(company, "2026-07"), "");
    save_bill(c, "SB-4", "2026-05-12", "1");
    EXPECT_EQ(kept_row(company, "2026-05"), "");
    EXPECT_NE(kept_row(company, "2026-07"), "");
    EXPECT_NE(kept_row(company, "2026-06"), "");
    check("one more in May");

    // Edited: other amounts, another month, another rate, another currency.
    edit_invoice(c, july, "domestic", "2026-09-02", "4", "251.15");
    edit_invoice(c, dollars, "export", "2026-05-06", "3", "12.55", "84.125");
    post(c, "/bills/sales/" + std::to_string(bill1) + "/edit", sales_bill_form("SB-1", "2026-06-04", "6"));
    post(c, "/bills/sales/" + std::to_string(bill2) + "/edit", sales_bill_form("SB-2", "2026-06-10", "5", "USD"));
    post(c, "/bills/purchase/" + std::to_string(pb1) + "/edit", purchase_bill_form("PB-1", "2026-07-08", "5"));
    post(c, "/bills/purchase/" + std::to_string(pb2) + "/edit", purchase_bill_form("PB-2", "2026-06-08", "2", "USD"));
    check("edited");

    // Cancelled, then deleted.
    post(c, "/invoices/" + std::to_string(may) + "/status", {{"status", "cancelled"}});
    post(c, "/bills/sales/" + std::to_string(bill1) + "/status", {{"status", "cancelled"}});
    post(c, "/bills/purchase/" + std::to_string(pb1) + "/status", {{"status", "cancelled"}});
    check("cancelled");
    post(c, "/invoices/" + std::to_string(may) + "/delete", {});
    post(c, "/invoices/" + std::to_string(july) + "/delete", {});
    post(c, "/bills/sales/" + std::to_string(bill1) + "/delete", {});
    post(c, "/bills/purchase/" + std::to_string(pb2) + "/delete", {});
    check("deleted");

    // What an import or a repair writes with plain SQL: bills of both
    // companies, a rate taken away, rows changed, a bill moved to the other
    // company and into another month, an entry removed with its lines.
    {
        auto db = srv().db();
        Transaction tx(*db);
        test::SummaryBills ours{*db, company}, theirs{*db, other_company};
        const int64_t theirs_supplier = theirs.supplier("Far Yarns", "32AAFCK2222N1Z1");
        ours.invoice("IMP/1", "2026-06-15", "export", "EUR", 90.5, 100.01, 0, 0, 0.35);
        ours.invoice("IMP/2", "2026-06-15", "domestic", "", Value(), 10.005, 0.9, 0.9, 0);
        ours.legacy_sales_bill("IMP/3", "2026-06-16", customer, 2, 50.5, 1.1, R"([{"name": "IGST", "rate": 12.0}])");
        theirs.invoice("OTHER/1", "2026-06-15", "domestic", "INR", 1.0, 777, 0, 0, 99);
        theirs.purchase_entry("FY/1", "E-1", "2026-06-20", theirs_supplier, 300, 27, 27, 0);
        theirs.purchase_bill("FP/1", "2026-07-01", std::nullopt, "Loose Supplier", "", 2, 10, 0,
                             R"([{"name": "IGST", "rate": 5.0}])");
        tx.commit();
    }
    check("imported");
    // Rows alone, their bills left as they were, each checked on its own.
    const struct {
        std::string sql;
        Params params;
    } row_changes[] = {
        {"UPDATE invoice_items SET taxable_value = taxable_value + 10.013 WHERE invoice_id = (SELECT id FROM "
         "invoices WHERE invoice_no = 'IMP/2')",
         {}},
        {"UPDATE sales_bill_items SET igst = igst + 0.333 WHERE bill_id = (SELECT MAX(id) FROM sales_bills WHERE "
         "company_id = ? AND bill_no = 'SB-4')",
         {company}},
        {"UPDATE purchase_entry_items SET cgst = cgst + 1.5, sgst = sgst + 1.5 WHERE purchase_id = ?", {entry1}},
        {"INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, igst_amount) "
         "VALUES (?, 'Freight', 1, 30, 30, 5.4)",
         {dollars}},
        {"DELETE FROM sales_bill_items WHERE bill_id = (SELECT MAX(id) FROM sales_bills WHERE company_id = ? AND "
         "bill_no = 'SB-4')",
         {company}},
    };
    for (const auto& change : row_changes) {
        exec(change.sql, change.params);
        check(change.sql);
    }
    exec("UPDATE invoices SET exchange_rate = NULL WHERE id = ?", {dollars});
    exec("UPDATE invoices SET company_id = ? WHERE invoice_no = 'IMP/1'", {other_company});
    exec("UPDATE sales_bills SET bill_date = '2026-07-03 10:30:00' WHERE bill_no = 'IMP/3'");
    exec("UPDATE purchase_bills SET quantity = 4, taxes_json = '[{\"name\": \"CGST\", \"rate\": 2.5}]' WHERE "
         "bill_no = 'FP/1'");
    check("bills changed by SQL");
    {
        auto db = srv().db();
        Transaction tx(*db);
        db->execute("DELETE FROM purchase_entry_items WHERE purchase_id = ?", {entry1});
        db->execute("DELETE FROM purchase_entries WHERE id = ?", {entry1});
        tx.commit();
    }
    check("an entry removed");

    // Names are read with the page's bills, never kept.
    exec("UPDATE customers SET name = 'Meena Stores (Hubli)', gst = '29ZZZZZ1234F1Z5' WHERE id = ?", {customer});
    exec("UPDATE suppliers SET name = 'Kaveri Yarns (Erode)' WHERE id = ?", {supplier});
    check("renamed");
}

// A month of more bills than a page holds, with bills left out among them:
// every page of each list, read from the kept month, shows what the full read
// shows, also where a page crosses from invoices to sales bills and from
// purchase entries to purchase bills.
TEST_F(KeptGstSums, APageOfAKeptMonthShowsTheBillsOfTheFullRead) {
    {
        auto db = srv().db();
        Transaction tx(*db);
        test::SummaryBills b{*db, company};
        auto day = [](int i) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "2026-09-%02d", 28 - i % 27);
            return std::string(buf);
        };
        for (int i = 0; i < 420; ++i) {
            const std::string no = "TN/" + std::to_string(i);
            if (i % 9 == 4)
                b.invoice(no, day(i), "export", "USD", Value(), 10 + i, 0, 0, 0);  // left out: no rate
            else if (i % 5 == 1)
                b.invoice(no, day(i), "export", "USD", 83.25 + i * 0.001, 10.01 * i, 0, 0, 0.07 * i);
            else
                b.invoice(no, day(i), "domestic", "INR", 1.0, 100.1 + i, 4.505, 4.505, 0);
        }
        for (int i = 0; i < 60; ++i)
            b.sales_bill("SB/" + std::to_string(i), day(i * 7), customer, 20.2 + i, 0, 0, 1.01 * i,
                         i % 11 == 3 ? "USD" : "INR");
        for (int i = 0; i < 190; ++i)
            b.purchase_entry("KY/" + std::to_string(i), "", day(i * 3), supplier, 50 + i, 4.5, 4.5, 0,
                             i % 13 == 6 ? "EUR" : "INR");
        for (int i = 0; i < 40; ++i)
            b.purchase_bill("PB/" + std::to_string(i), day(i), supplier, "", "", 1 + i, 9.99, 0.5,
                            R"([{"name": "CGST", "rate": 6.0}, {"name": "SGST", "rate": 6.0}])",
                            i % 7 == 2 ? "USD" : "INR");
        tx.commit();
    }
    const auto m = gst::monthly(*srv().db(), company, "2026-09");
    ASSERT_GT(m.sales.bills.size(), 400u);
    ASSERT_GT(m.purchases.bills.size(), 200u);
    ASSERT_LT(m.purchases.bills.size(), 400u);
    ASSERT_GT(m.skipped.size(), 30u);
    const struct {
        const char* query;
        size_t sales_first, purchases_first;
    } pages[] = {
        {"month=2026-09", 0, 0},
        {"month=2026-09&page=2&purchases_page=2", 200, 200},
        {"month=2026-09&page=3", 400, 0},
        {"month=2026-09&page=9&purchases_page=9", 400, 200},  // past the end: the last page
    };
    for (const auto& p : pages) check_page(company, "2026-09", p.query, p.sales_first, p.purchases_first);
}

TEST_F(KeptGstSums, AReadInsideATransactionKeepsNothing) {
    auto c = as(owner, company);
    save_invoice(c, "domestic", "2026-05-04", "7", "101.10");
    save_bill(c, "SB-1", "2026-05-06", "2");
    save_entry(c, "KY/1", "2026-05-05", "10");
    auto db = srv().db();
    auto all = [](size_t sales, size_t purchases) {
        return std::pair{gst::ListStretch{0, sales}, gst::ListStretch{0, purchases}};
    };
    {
        Transaction tx(*db);
        const gst::SummaryPage inside = gst::monthly_page(*db, company, "2026-05", all);
        const gst::MonthlyGstSummary full = gst::monthly(*db, company, "2026-05");
        EXPECT_EQ(figures_row(inside.summary.sales), figures_row(full.sales));
        EXPECT_EQ(figures_row(inside.summary.purchases), figures_row(full.purchases));
        EXPECT_EQ(inside.sales_count, 2u);
        EXPECT_EQ(inside.purchases_count, 1u);
        EXPECT_EQ(inside.summary.sales.bills.size(), 2u);
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_month_sums"), 0);
    check("read outside");
}

TEST_F(KeptGstSums, AnOlderFilesKeptRowsAreDroppedWhenItIsOpened) {
    auto c = as(owner, company);
    save_invoice(c, "domestic", "2026-05-04", "7", "101.10");
    save_purchase_bill(c, "PB-1", "2026-05-08", "3");
    check("kept");
    ASSERT_GT(count("SELECT COUNT(*) FROM gst_month_sums"), 0);
    {
        // An older program: its bills written without the triggers.
        auto db = srv().db();
        Transaction tx(*db);
        drop_triggers(*db, "gst_month_sums_");
        db->execute("UPDATE invoice_items SET taxable_value = taxable_value + 1 WHERE id = (SELECT MIN(id) FROM "
                    "invoice_items)");
        db->execute("DELETE FROM purchase_bills WHERE id = (SELECT MAX(id) FROM purchase_bills)");
        tx.commit();
        init_steps::full_run(*db);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_month_sums"), 0);
    check("opened");
    save_invoice(c, "domestic", "2026-05-06", "1", "10.05");
    EXPECT_EQ(kept_row(company, "2026-05"), "");
    check("written after the opening");
}

}  // namespace
}  // namespace vl
