// The report pages with their period and links, the accounting home and the
// report downloads, through the real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/accounting/screens/screens_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::test {
namespace {

// Opens the report pages and downloads of a real server for a company with one journal of 1,500,
// rent debited and Cash credited on 10 June 2025. That single voucher gives the pages something to
// show, so the tests can look for its ledger, amount, number and links. The period arrives in the
// query, either as a financial year or as two dates, and must reach the links and the file names
// unchanged. Downloads are read back as real files, not just by their headers.
class ReportScreens : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        rent = add_ledger("Office Rent", "indirect_exp");
        voucher("journal", "JV-1", "2025-06-10", rent, ledger("cash"), 1500);
    }
    int64_t rent = 0;
};

TEST_F(ReportScreens, EveryReportOpensAndUnknownOnesAreNotFound) {
    auto c = owner_client();
    // The group report is checked apart from this list because it needs an id.
    for (const char* key : {"day_book", "journal", "ledger", "trial_balance", "profit_loss", "balance_sheet",
                            "cash_book", "bank_book", "receivables", "payables", "gst"}) {
        auto r = c.get(std::string("/accounting/report/") + key + "?fy=2025-26");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << key;
    }
    EXPECT_EQ(c.get("/accounting/report/nonsense?fy=2025-26")->status, 404);
    EXPECT_EQ(c.get("/accounting/report/group?fy=2025-26&id=999999")->status, 404);
    EXPECT_EQ(c.get("/accounting/report/group?fy=2025-26&id=" + std::to_string(group("indirect_exp")))->status, 200);
    // The report exists but is not offered as CSV; the next line has a good format and an unknown
    // report. Both give 404.
    EXPECT_EQ(c.get("/accounting/export/trial_balance.csv?fy=2025-26")->status, 404);
    EXPECT_EQ(c.get("/accounting/export/nonsense.pdf?fy=2025-26")->status, 404);
}

TEST_F(ReportScreens, LinksCarryTheReportsOwnPeriod) {
    auto c = owner_client();
    // Half a year is asked for on purpose: a link that fell back to the whole financial year would
    // end on 31 March and be caught. The ampersands are looked for in their escaped form, as they
    // stand in the HTML.
    auto r = c.get("/accounting/report/trial_balance?start=2025-04-01&end=2025-09-30");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "/accounting/report/ledger?id=" + std::to_string(rent) + "&amp;start=2025-04-01&amp;end=2025-09-30"))
        << r->body.substr(0, 200);
    // The Ledger report without an id shows the Cash ledger.
    r = c.get("/accounting/report/ledger?fy=2025-26");
    EXPECT_TRUE(has(r, "<option value=\"" + std::to_string(ledger("cash")) + "\" selected>"));
    // The journal credits Cash, so the default ledger has a row that links to its voucher.
    EXPECT_TRUE(has(r, "/accounting/vouchers/"));
    // The condensed trial balance keeps the groups and drops the ledgers.
    r = c.get("/accounting/report/trial_balance?fy=2025-26&view=condensed");
    // The angle brackets limit the search to an element holding just this name, so the same words
    // elsewhere on the page, such as in an attribute, do not count.
    EXPECT_FALSE(has(r, ">Office Rent<"));
    EXPECT_TRUE(has(r, "Indirect Expenses"));
}

TEST_F(ReportScreens, APeriodThatCannotBeShownIs400) {
    auto c = owner_client();
    struct Case {
        std::string query, sentence;
    };
    // April has no 31st, so the first case fails as a date. The last period is 10,981 days from
    // start to end, one more than the limit.
    for (const Case& k : {Case{"start=2025-04-31&end=2025-05-01", "Choose valid From and To dates."},
                          Case{"start=2025-05-02&end=2025-05-01", "The To date is before the From date."},
                          Case{"start=1990-01-01&end=2020-01-25", "Choose a period of at most 30 years."}}) {
        auto r = c.get("/accounting/report/day_book?" + k.query);
        EXPECT_EQ(r->status, 400) << k.query;
        EXPECT_TRUE(has(r, k.sentence)) << k.query;
    }
    // One day less gives 10,980 days, the longest period accepted.
    EXPECT_EQ(c.get("/accounting/report/day_book?start=1990-01-01&end=2020-01-24")->status, 200);
    // The closing digits of the year are not compared with the first part: 2024-99 is read as the
    // year from 1 April 2024 to 31 March 2025.
    auto r = c.get("/accounting/report/day_book?fy=2024-99");
    EXPECT_TRUE(has(r, "value=\"2024-04-01\""));
    EXPECT_TRUE(has(r, "value=\"2025-03-31\""));
}

TEST_F(ReportScreens, TheDownloadsAreNamedAfterTheReportAndPeriod) {
    auto c = owner_client();
    auto r = c.get("/accounting/export/profit_loss.xlsx?start=2025-04-01&end=2026-03-31");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("Profit-Loss-A-c-2025-04-01-to-2026-03-31.xlsx"),
              std::string::npos)
        << r->get_header_value("Content-Disposition");
    // An xlsx file is a zip archive, which starts with the letters PK.
    EXPECT_EQ(r->body.substr(0, 2), "PK");
    // With open=1 the answer is JSON with the path of a stored file instead of the file's bytes.
    r = c.get("/accounting/export/trial_balance.pdf?start=2025-04-01&end=2026-03-31&open=1");
    ASSERT_EQ(r->status, 200) << r->body;
    auto path = nlohmann::json::parse(r->body)["path"].get<std::string>();
    EXPECT_NE(path.find("Trial-Balance-2025-04-01-to-2026-03-31"), std::string::npos) << path;
    // Binary mode keeps line endings as they are; a changed byte would shift the offsets a PDF
    // relies on.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PdfFile pdf(bytes);
    EXPECT_TRUE(pdf.qpdf_ok());
}

TEST_F(ReportScreens, TheHomeShowsTheKeyFiguresAndLatestVouchers) {
    auto c = owner_client();
    auto r = c.get("/accounting?fy=2025-26");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "1,500.00"));
    EXPECT_TRUE(has(r, "JV-1"));
}

}  // namespace
}  // namespace vl::test
