// The reports dashboard PDF: sums per currency in code order with their
// symbols, the GST, customer and product tables, the notices of an empty
// range, and a plain build (no watermark, no signing record).
#include "pdf/layouts/report/report_pdf.h"

#include <gtest/gtest.h>

#include "pdf/render_record.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/decimal_text.h"

using namespace vl;
using namespace vl::pdf;
using vl::test::PdfFile;

namespace {

using ::vl::test::d;

// Each run of spaces, tabs, line ends and page breaks becomes one space, and a run at the very
// start is dropped. A phrase can then be matched even where the PDF text breaks it across lines:
// "Sales  INR\nRs.5" becomes "Sales INR Rs.5". One space may remain at the end.
std::string squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (space) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Each phrase is looked up from the start of the text, so neither order nor repeats are checked
// here. A missing phrase prints itself and the whole text, and the loop goes on to the next one.
void expect_all(const std::string& text, std::initializer_list<const char*> wants) {
    for (const char* want : wants) EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST(ReportsDashboard, SumsPerCurrencyInCodeOrderWithSymbolsAndTheTables) {
    BusinessReport r;
    r.start = "2026-04-01";
    r.end = "2026-04-30";
    r.currency = "INR";
    // Sums in decimal: 0.1 + 0.2 is 0.30 exactly.
    r.sales = {{"INR", d("1000.10")}, {"USD", d("0.1")}, {"INR", d("499.90")}, {"USD", d("0.2")}};
    r.purchases = {{"INR", d("600")}};
    r.profit = {{"INR", d("250.5")}};
    r.expenses = {{"INR", d("100")}, {"EUR", d("40")}};  // EUR: expenses only
    r.pending = {{"USD", d("1234567.8")}};
    // These totals agree with the rows above: INR 1500 - 600 - 100 = 800, and EUR has only its
    // expenses, so 0 - 0 - 40 = -40.
    r.net_profit = {{"INR", d("800")}, {"USD", d("0.3")}, {"EUR", d("-40")}};
    // 18% of 1000 is split as 90 + 90, while 0.25% of 500 puts its whole 1.25 in the third tax
    // column, so a swapped column would show up.
    r.gst = {{d("18"), "INR", d("1000"), d("90"), d("90"), d("0"), d("27"), d("27"), d("0")},
             {d("0.25"), "USD", d("500"), d("0"), d("0"), d("1.25"), d("0"), d("0"), d("0")}};
    r.top_customers = {{"Asha Exports", "INR", d("1500")}, {"Blue Harbor LLC", "USD", d("0.3")}};
    r.top_products = {{"Turmeric", "KGS", "INR", d("12.5"), d("1000.10")}};

    RenderLog log;
    // The scope has to be open before the build; otherwise the empty log checked below would prove
    // nothing.
    ScopedRenderLog scope(log);
    PdfFile file(build_report_pdf(r, "Kaveri Traders", currency_symbols()));
    ASSERT_TRUE(file.qpdf_ok());
    EXPECT_TRUE(log.dsc_renders.empty()) << "the dashboard is built plain";
    std::string text = squeezed(file.raw_text());
    expect_all(text, {"Kaveri Traders", "REPORTS DASHBOARD", "Date range: 2026-04-01 to 2026-04-30 · Chart currency: INR",
                      "Summary", "Metric Currency Amount",
                      // EUR: expenses only; its code symbol is "EUR ".
                      "Sales EUR EUR 0.00", "Purchases EUR EUR 0.00", "Tracked-product profit EUR EUR 0.00",
                      "Expenses EUR EUR 40.00", "Net profit (sales - purchases - expenses) EUR EUR -40.00",
                      "Pending balance EUR EUR 0.00",
                      "Sales INR Rs.1,500.00", "Purchases INR Rs.600.00", "Tracked-product profit INR Rs.250.50",
                      "Expenses INR Rs.100.00", "Net profit (sales - purchases - expenses) INR Rs.800.00",
                      "Sales USD $0.30", "Pending balance USD $1,234,567.80",
                      "GST Summary", "18% INR 1,000.00 90.00 90.00 0.00 27.00 27.00 0.00",
                      "0.25% USD 500.00 0.00 0.00 1.25 0.00 0.00 0.00",
                      "Top Customers", "Asha Exports INR Rs.1,500.00", "Blue Harbor LLC USD $0.30",
                      "Top Products", "Top products Unit Currency Quantity Sales", "Turmeric KGS INR 12.5 1,000.10"});
    // Code order: EUR, INR, USD.
    size_t eur = text.find("Sales EUR"), inr = text.find("Sales INR"), usd = text.find("Sales USD");
    // The sales rows start with INR and EUR appears only in the expenses and net profit, so input
    // order could not give this result.
    EXPECT_LT(eur, inr);
    EXPECT_LT(inr, usd);
    // The search is case-sensitive. The name in mixed case is expected as the heading, so only the
    // capitals would point to a watermark.
    EXPECT_EQ(text.find("KAVERI TRADERS"), std::string::npos) << "no watermark";
}

TEST(ReportsDashboard, AnEmptyRangePrintsItsNotices) {
    BusinessReport r;
    // A range of one day, with every list left empty.
    r.start = r.end = "2026-05-01";
    r.currency = "USD";
    PdfFile file(build_report_pdf(r, "Kaveri Traders", currency_symbols()));
    ASSERT_TRUE(file.qpdf_ok());
    EXPECT_EQ(file.pages(), 1);
    expect_all(squeezed(file.raw_text()),
               {"No sales in this date range", "No GST sales or purchase items in this date range",
                "No linked customers in this date range", "No tracked-product sales in this date range"});
}

TEST(ReportsDashboard, ACurrencyWithoutASymbolPrintsTheAmountAlone) {
    BusinessReport r;
    r.start = "2026-04-01";
    r.end = "2026-04-30";
    r.currency = "INR";
    // A currency with a symbol entry prints it after the code, as in "EUR EUR 40.00" above. Here
    // the code must be followed directly by the amount, still with two decimals.
    r.sales = {{"XYZ", d("10")}};
    r.top_customers = {{"Far Away Co", "XYZ", d("10")}};
    // The temporary PdfFile lives until the end of this statement, so its folder still exists
    // while pdftotext reads it.
    std::string text = squeezed(PdfFile(build_report_pdf(r, "Kaveri Traders", currency_symbols())).raw_text());
    expect_all(text, {"Sales XYZ 10.00", "Far Away Co XYZ 10.00"});
}

}  // namespace
