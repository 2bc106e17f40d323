// The month-end report: choosing the month, the figures of a month with
// sales, purchases, expenses and receipts in several currencies (a receipt
// whose bill has no rupee rate is named, never counted as rupees), and the
// PDF read back with qpdf and poppler.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/money/money.h"
#include "exports/month_end/month_pdf.h"
#include "exports/month_end/month_report.h"
#include "tests/exports/export_fixture.h"
#include "tests/pdf/pdf_tools.h"

using namespace vl;
using namespace vl::test;
using namespace vl::exports;

namespace {

// Checks the month-end report from the inside out: the month arithmetic alone, then the
// MonthReport figures, then the page and the PDF made from them. The report tests store rows
// through the export fixture and plain inserts, and either call report() with a fixed day or ask
// the server as a signed-in user. PDFs are read back as text, page counts and pixels, so the
// layout is tested as a reader would see it.
TEST(MonthEnd, MonthsAreChosenAndCountedAcrossYearEnds) {
    EXPECT_EQ(previous_month(*iso_date("2026-01-15")), "2025-12");
    // The 31st has no counterpart in February, so the step must be taken on the month and not on
    // the day.
    EXPECT_EQ(previous_month(*iso_date("2026-03-31")), "2026-02");
    // Five steps back from January cross the year end: December, November, October, September,
    // August. A negative count goes forward.
    EXPECT_EQ(month_before("2026-01", 5), "2025-08");
    EXPECT_EQ(month_before("2026-01", -12), "2027-01");
    EXPECT_EQ(month_label("2026-03"), "March 2026");
    // The key needs four digits, a dash and a two-digit month from 01 to 12; "2026-3" fails for
    // its missing zero.
    for (const char* bad : {"2026-13", "26-03", "2026-00", "2026-3", "2026/03", ""}) EXPECT_FALSE(month_key(bad)) << bad;
    EXPECT_TRUE(month_key("2026-12"));
}

class MonthReportTest : public ExportTest {
protected:
    int64_t supplier() {
        return insert("INSERT INTO suppliers (company_id, name) VALUES (?, 'Kaveri Yarns')", {company});
    }
    int64_t sales_bill(const std::string& no, const std::string& date, const std::string& currency, double total) {
        return insert("INSERT INTO sales_bills (company_id, bill_no, bill_date, currency, grand_total, status) VALUES "
                      "(?, ?, ?, ?, ?, 'unpaid')",
                      {company, no, date, currency, total});
    }
    // Today is handed in, so the figures don't hang on the day the tests are run. The default lies
    // just after March 2026, the month most tests report on.
    MonthReport report(const std::string& ym, const std::string& today = "2026-04-02") {
        auto db = srv().db();
        return month_report(*db, company_row(), ym, *iso_date(today));
    }
};

// Each row below is there to land in one figure or to be kept out of one; the sums are written out
// in the expectations so that a wrong total can be traced to its row.
TEST_F(MonthReportTest, TheFiguresOfAMonthInRupeesAndOtherCurrencies) {
    int64_t inr = invoice({.no = "INR/1", .date = "2026-03-05", .currency = "INR", .amount = 10000});
    int64_t usd = invoice({.no = "USD/1", .date = "2026-03-10", .rate = 80.0, .amount = 1000});
    int64_t norate = invoice({.no = "USD/2", .date = "2026-03-31", .amount = 500});
    invoice({.no = "APR/1", .date = "2026-04-01", .currency = "INR", .amount = 7});  // another month
    // Takes the default amount of 1000, which would show up in the sales and in the pending rupees
    // if cancelled invoices were counted.
    invoice({.no = "GONE", .date = "2026-03-15", .currency = "INR", .status = "cancelled"});
    int64_t bill = sales_bill("SB/1", "2026-03-20", "INR", 5000);
    int64_t usd_bill = sales_bill("SB/2", "2026-03-21", "USD", 100);
    int64_t sup = supplier();
    // The round-off belongs to the purchase: 20000 + 500 + 500 from its item, plus 0.4, makes
    // 21000.4.
    int64_t pe = insert("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, currency, round_off) "
                        "VALUES (?, ?, 'K/1', '2026-03-03', 'INR', 0.4)", {company, sup});
    insert("INSERT INTO purchase_entry_items (purchase_id, quantity, rate, taxable, cgst, sgst) VALUES (?, 1, 20000, 20000, 500, 500)", {pe});
    // The other kind of purchase record, with its tax held as a JSON rate: 10 x 100 = 1000, plus
    // 5% makes 1050.
    insert("INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_name, quantity, unit_price, other_charges, "
           "taxes_json, status, currency) VALUES (?, 'OLD/1', '2026-03-04', 'Old Mills', 10, 100, 0, '[{\"name\":\"IGST\",\"rate\":5}]', "
           "'unpaid', 'INR')", {company});
    insert("INSERT INTO expenses (company_id, expense_date, category, currency, amount, payment_mode) VALUES (?, '2026-03-08', 'Rent', 'INR', 3000, 'bank')", {company});
    // A dollar expense has no rupee value here, so the expenses stay at 3000.
    insert("INSERT INTO expenses (company_id, expense_date, category, currency, amount, payment_mode) VALUES (?, '2026-03-08', 'Fair', 'USD', 50, 'bank')", {company});
    // Receipts of March.
    payment(inr, 1000, "2026-03-12");
    payment(usd, 10, "2026-03-13");     // 800 rupees at the invoice's rate
    payment(norate, 5, "2026-03-14");   // no rate: named, not counted
    insert("INSERT INTO customer_payments (company_id, sales_bill_id, amount, payment_date, method) VALUES (?, ?, 250, '2026-03-15', 'bank')", {company, bill});
    insert("INSERT INTO customer_payments (company_id, sales_bill_id, amount, payment_date, method) VALUES (?, ?, 20, '2026-03-16', 'bank')", {company, usd_bill});
    // Money tied to no bill: it counts as received, but lowers no bill's balance.
    insert("INSERT INTO customer_payments (company_id, amount, payment_date, method) VALUES (?, 500, '2026-03-17', 'cash')", {company});
    // Realised at 82 while the invoice says 80: the receipt must use the realisation's own rate,
    // giving 8200 and not 8000.
    realization(usd, 100, 82, "2026-03-25");

    MonthReport r = report("2026-03");
    EXPECT_EQ(r.label, "March 2026");
    EXPECT_EQ(r.start, "2026-03-01");
    EXPECT_EQ(r.end, "2026-03-31");
    EXPECT_DOUBLE_EQ(r.sales_inr.to_double(), 10000 + 80000 + 5000);
    // The currency totals keep the bills without a rate: 1000 + 500 + 100 dollars, though just the
    // first 1000 reached the rupee sales.
    EXPECT_EQ(r.sales_by_currency, (std::map<std::string, double>{{"INR", 15000}, {"USD", 1600}}));
    EXPECT_EQ(r.no_rate, (std::vector<std::string>{"USD/2", "SB/2"}));
    EXPECT_DOUBLE_EQ(r.purchases_inr.to_double(), 21000.4 + 1050);
    EXPECT_DOUBLE_EQ(r.expenses_inr.to_double(), 3000);
    // 95000 - 22050.4 - 3000 leaves 69949.6.
    EXPECT_DOUBLE_EQ(r.gross_profit.to_double(), 95000 - 22050.4 - 3000);
    // 1,000 + 800 + 250 + 500 rupees, and 100 dollars realised at 82.
    EXPECT_DOUBLE_EQ(r.received_inr.to_double(), 1000 + 800 + 250 + 500 + 8200);
    EXPECT_EQ(r.received_no_rate, (std::vector<std::string>{"5.00 USD for USD/2", "20.00 USD for SB/2"}));
    // Now pending: rupee bills' balances, and the rest per currency.
    EXPECT_DOUBLE_EQ(r.pending_inr.to_double(), 9000 + 4750 + 7);
    // What is left of each dollar bill: 1000 - 10 - 100, 500 - 5 and 100 - 20. Pending is not
    // bound to the month, which is why the rupee figure above includes the 7 of the April invoice.
    EXPECT_EQ(r.pending_foreign, (std::map<std::string, double>{{"USD", 890 + 495 + 80}}));
    ASSERT_EQ(r.chart.size(), 6u);
    // Six months ending with the reported one, oldest first.
    EXPECT_EQ(r.chart.front().key, "2025-10");
    EXPECT_EQ(r.chart.back().label, "Mar");
    // Bars are scaled to the largest amount in the chart, here the March sales of 95000. Purchases
    // of 22050.4 are 23.21% of that, kept to one decimal.
    EXPECT_DOUBLE_EQ(r.chart.back().sales_pct, 100.0);
    EXPECT_DOUBLE_EQ(r.chart.back().purchases_pct, 23.2);

    // The page says which receipts were left out of the rupees.
    auto page = as(owner, company).get("/reports/month-end?month=2026-03");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "Receipts not in the rupee totals (no exchange rate on the bill): 5.00 USD for USD/2, 20.00 USD for SB/2"));
    EXPECT_TRUE(has(page, "Not in the rupee totals (no exchange rate on the bill): USD/2, SB/2"));
    // The message sits in a link, so its spaces and colon must be percent-encoded. The check stops
    // before the amount.
    EXPECT_TRUE(has(page, "https://wa.me/?text=Asha%20Exports%20-%20month-end%20report%20for%20March%202026%3A%20sales%20Rs."));
}

TEST_F(MonthReportTest, AMonthThatIsNotOneFallsBackOnThePageAnd404sOnThePdf) {
    auto c = as(owner, company);
    const std::string previous = previous_month();
    // The page forgives a bad or empty month and selects the previous one; the PDF address answers
    // 404 for a malformed month and falls back just when none is given.
    for (const char* month : {"2026-13", "26-03", ""}) {
        auto r = c.get(std::string("/reports/month-end?month=") + month);
        ASSERT_EQ(r->status, 200) << month;
        EXPECT_TRUE(has(r, "<option value=\"" + previous + "\" selected>")) << month;
    }
    EXPECT_EQ(c.get("/reports/month-end.pdf?month=2026-13")->status, 404);
    EXPECT_EQ(c.get("/reports/month-end.pdf?month=26-03")->status, 404);
    auto pdf = c.get("/reports/month-end.pdf");
    ASSERT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    EXPECT_NE(pdf->get_header_value("Content-Disposition").find("Month-End-Report-" + previous + ".pdf"), std::string::npos);
    // A page script asks for the stored file: the Bills folder's reports.
    auto stored = c.get("/reports/month-end.pdf?month=2026-03&open=1");
    ASSERT_EQ(stored->status, 200);
    auto path = nlohmann::json::parse(stored->body)["path"].get<std::string>();
    EXPECT_NE(path.find("reports/2026/Month-End-2026-03.pdf"), std::string::npos) << path;
    // A staff member may not see the company's figures.
    EXPECT_EQ(as(staff, company).get("/reports/month-end")->status, 403);
}

TEST_F(MonthReportTest, AnEmptyCompanysPdfSaysNoneThreeTimes) {
    MonthReport r = report("2026-01");
    // With no amounts the largest bar is 0, so the percentages must come out as 0 and not as a
    // division by zero.
    for (const auto& m : r.chart) {
        EXPECT_EQ(m.sales_pct, 0);
        EXPECT_EQ(m.purchases_pct, 0);
    }
    EXPECT_EQ(r.chart.front().key, "2025-08");
    PdfFile pdf(month_report_pdf(r, [](double v) { return money(v); }));
    ASSERT_TRUE(pdf.qpdf_ok());
    EXPECT_EQ(count_of(pdf.text(), "None."), 3);
    EXPECT_EQ(pdf.pages(), 1);
}

TEST_F(MonthReportTest, FifteenOverdueInvoicesFlowOntoASecondPage) {
    // Five buyers with three overdue dollar invoices each, all without documents.
    for (int i = 0; i < 15; ++i)
        invoice({.no = "EXP/" + std::to_string(100 + i), .date = "2024-0" + std::to_string(1 + i % 9) + "-10",
                 .rate = 80.0, .amount = 1000.0 + i, .customer = "Buyer number " + std::to_string(i % 5) + " of the old days"});
    // The sole sale within the chart's six months, so the sales bar looked for below comes from
    // it. As a domestic rupee invoice it joins neither export list.
    invoice({.no = "MAR/1", .date = "2026-03-05", .currency = "INR", .type = "domestic", .amount = 50000});
    auto c = as(owner, company);
    auto r = c.get("/reports/month-end.pdf?month=2026-03");
    ASSERT_EQ(r->status, 200);
    PdfFile pdf(r->body);
    ASSERT_TRUE(pdf.qpdf_ok());
    const std::string text = pdf.text();
    EXPECT_NE(text.find("Asha Exports - Month-end report, March 2026"), std::string::npos);
    EXPECT_NE(run_tool({"pdfinfo", pdf.path().string()}).out.find("Month-end report March 2026"), std::string::npos);
    EXPECT_NE(text.find("Overdue export payments"), std::string::npos);
    // Each list prints 12 rows and counts the rest: 15 - 12 = 3. An extra invoice in either list
    // would change the number.
    EXPECT_EQ(count_of(text, "... and 3 more."), 2);  // the overdue payments and the missing documents
    EXPECT_GE(pdf.pages(), 2);
    EXPECT_NE(pdf.text(2, 2).find("Customer"), std::string::npos) << pdf.text(2, 2);
    // The chart's sales bar is drawn in its colour.
    auto picture = pdf.render(1);
    int bar = 0;
    // Each pixel close to the bar's colour adds one; the tolerance of 30 lets smoothed edges count
    // too.
    for (uint32_t px : picture.px) bar += colour_distance(px, 0x0e7490) < 30;
    EXPECT_GT(bar, 50);
    EXPECT_NE(text.find("Sales and purchases, last six months (Rs.)"), std::string::npos);
    EXPECT_NE(text.find("Purchases"), std::string::npos);
}

TEST_F(MonthReportTest, ATableThatFlowsRepeatsItsHeader) {
    MonthReport r = report("2026-03");
    // Rows are pushed straight into the report, with nothing stored. Twelve is as many as the list
    // prints, so no row is cut and the length comes from their height.
    for (int i = 0; i < 12; ++i) {
        TrackingRow t;
        t.number = "EXP/" + std::to_string(i);
        t.customer = std::string(400, 'W').replace(0, 10, "Customer " + std::to_string(i) + " ");
        // Turns a letter into a space every 25 characters, so the long name can wrap over many
        // lines and make the row tall.
        for (size_t k = 20; k < t.customer.size(); k += 25) t.customer[k] = ' ';
        t.pending = Money::from_paise(100000);
        t.currency = "USD";
        // Negative days mean the deadline has passed, here by 30 days.
        t.days = -30;
        r.overdue.push_back(t);
    }
    PdfFile pdf(month_report_pdf(r, [](double v) { return money(v); }));
    ASSERT_TRUE(pdf.qpdf_ok());
    ASSERT_GE(pdf.pages(), 2);
    // The column heading must stand on both pages, so that the rows carried over can still be
    // read.
    EXPECT_NE(pdf.text(1, 1).find("Overdue by"), std::string::npos);
    EXPECT_NE(pdf.text(2, 2).find("Overdue by"), std::string::npos);
}

}  // namespace
