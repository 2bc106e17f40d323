// The GST returns screens through the real server: the overview with its
// frequency and filed markers, the GSTR-3B page and workbook, and the GSTR-2B
// import with its checks, matching and removal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gst/periods/periods.h"
#include "tests/core/company/company_test_support.h"
#include "tests/documents/stock/xlsx_reader.h"
#include "tests/gst/summary/summary_fixture.h"

namespace vl {
namespace {

// Gives each test a fresh company with an owner, an accountant and a staff member, so that the
// same page can be asked for under different roles.
class ReturnsPages : public test::CompanyTest {
protected:
    // The base set-up has to come first, since everything after it uses the server. The GSTIN set
    // here turns up in download names and is what an imported GSTR-2B is checked against; the
    // state is the one the due dates are worked out for.
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        accountant = user("acct1");
        srv().add_member(company, accountant, "accountant");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
        auto db = srv().db();
        Transaction tx(*db);
        db->execute("UPDATE companies SET gst = ?, gst_state = ? WHERE id = ?",
                    {std::string("33AAFCA1111N1Z1"), std::string("Tamil Nadu"), company});
        tx.commit();
    }
    // A plain, case-sensitive search: quotes and tags in the expected text must match the page's
    // markup exactly.
    static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
    // The newest flash waiting in the session (redirects leave them there).
    static std::string last_flash(test::TestClient& c) {
        // An empty list gives an empty string, so a missing flash shows up as a failed comparison
        // instead of a call to back() on an empty vector.
        auto all = messages(c);
        return all.empty() ? "" : all.back();
    }
    // A table name cannot be bound as a parameter, so it is joined into the SQL; pass literals.
    // The count covers all companies, not just the one under test.
    int64_t count(const char* table) {
        return srv().db()->query_one(std::string("SELECT COUNT(*) AS n FROM ") + table, {})->i("n");
    }
    int64_t owner = 0, company = 0, accountant = 0, staff = 0;
};

TEST_F(ReturnsPages, OverviewListsSixPeriodsWithBothReturns) {
    auto c = as(owner, company);
    auto r = c.get("/gst/returns");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // The periods are computed, not typed in, so the test holds whatever day it runs.
    for (const auto& p : gst::recent_periods("monthly", 6)) {
        EXPECT_TRUE(has(r->body, "/gst/gstr1?period=" + p)) << p;
        EXPECT_TRUE(has(r->body, "/gst/gstr3b?period=" + p)) << p;
        // The due date is asked for with the state from SetUp, because the GSTR-3B date depends on
        // it.
        EXPECT_TRUE(has(r->body, gst::iso(gst::due_date("GSTR3B", p, "monthly", "Tamil Nadu")))) << p;
    }
    // Staff belong to the company but may not open the returns.
    EXPECT_EQ(as(staff, company).get("/gst/returns")->status, 403);
}

// The return pages name their periods in the reader's language; the files for
// the portal keep their own format.
TEST_F(ReturnsPages, PeriodsAreNamedInTamilAndHindi) {
    struct Case {
        const char* lang;
        std::string april, quarter;
    };
    // The quarter label is the first of the financial year, April to June 2025, which the address
    // writes as 2025-Q1.
    for (const Case& k : {Case{"ta", "ஏப்ரல் 2025", "ஏப் - ஜூன் 2025 (காலாண்டு 1, 2025-26)"},
                          Case{"hi", "अप्रैल 2025", "अप्रै - जून 2025 (तिमाही 1, 2025-26)"}}) {
        SCOPED_TRACE(k.lang);
        auto c = as(owner, company);
        // The language is saved through the preferences form for the same owner in both rounds, so
        // the Hindi round also shows that a choice can be changed.
        ASSERT_EQ(c.post_form("/preferences", {{"color_mode", "light"}, {"language", k.lang}})->status, 302);
        for (const char* page : {"/gst/gstr1?period=2025-04", "/gst/gstr3b?period=2025-04"}) {
            auto r = c.get(page);
            ASSERT_EQ(r->status, 200) << page;
            EXPECT_TRUE(has(r->body, k.april)) << page;
            // The English name is looked for together with its surrounding tags, as the whole text
            // of an element or the end of a heading.
            EXPECT_FALSE(has(r->body, ">April 2025<")) << page;
            EXPECT_FALSE(has(r->body, "April 2025</h1>")) << page;
        }
        auto q = c.get("/gst/gstr1?period=2025-Q1");
        ASSERT_EQ(q->status, 200);
        EXPECT_TRUE(has(q->body, k.quarter)) << q->body.substr(0, 3000);
        // The file for the portal is the same in every language.
        auto file = c.get("/gst/gstr1.json?period=2025-04");
        ASSERT_EQ(file->status, 200);
        // The portal writes a period as month then year without a separator, so April 2025 is
        // 042025 even while the page is in Tamil or Hindi.
        EXPECT_TRUE(has(file->body, "\"fp\": \"042025\"")) << file->body.substr(0, 300);
    }
}

// Done as the accountant, which shows that changing the frequency does not need the owner.
TEST_F(ReturnsPages, FrequencyIsMonthlyOrQuarterly) {
    auto c = as(accountant, company);
    auto r = c.post_form("/gst/returns/frequency", {{"frequency", "quarterly"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(last_flash(c), "Returns are now filed quarterly.");
    EXPECT_EQ(srv().db()->query_one("SELECT gst_frequency FROM companies WHERE id = ?", {company})->s("gst_frequency"),
              "quarterly");
    auto page = c.get("/gst/gstr3b");
    ASSERT_EQ(page->status, 200);
    // With no period in the address, the page must select the previous period, counted in quarters
    // now that the company files quarterly.
    EXPECT_TRUE(has(page->body, "value=\"" + gst::previous_period("quarterly") + "\" selected"));
    // An unknown word, an empty value and a wrong capital are all refused with 400; the value has
    // to match exactly.
    for (const char* bad : {"weekly", "", "Monthly"}) {
        auto b = c.post_form("/gst/returns/frequency", {{"frequency", bad}});
        EXPECT_EQ(b->status, 400) << bad;
        EXPECT_TRUE(has(b->body, "Choose monthly or quarterly.")) << bad;
    }
    // Read again after the refusals: the quarterly setting saved earlier must still be there.
    EXPECT_EQ(srv().db()->query_one("SELECT gst_frequency FROM companies WHERE id = ?", {company})->s("gst_frequency"),
              "quarterly");
}

TEST_F(ReturnsPages, FiledMarkerTwiceKeepsOneAndUndoRemovesIt) {
    auto c = as(owner, company);
    {
        auto db = srv().db();
        Transaction tx(*db);
        // Plants a marker with an old filing date. Marking the same return again must leave one
        // row, and that row must carry today's date instead of 2026-12-01.
        db->execute("INSERT INTO gst_filed (company_id, return_type, period, filed_on) VALUES (?, 'GSTR1', '2026-11', "
                    "'2026-12-01')",
                    {company});
        tx.commit();
    }
    auto r = c.post_form("/gst/returns/filed", {{"return_type", "GSTR1"}, {"period", "2026-11"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/gst/returns");
    EXPECT_EQ(last_flash(c), "GSTR-1 for November 2026 marked as filed.");
    auto rows = srv().db()->query("SELECT filed_on FROM gst_filed WHERE company_id = ?", {company});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s("filed_on"), gst::iso(gst::today()));

    // Back to the page it came from, never to another site.
    auto back = c.post_form("/gst/returns/filed", {{"return_type", "GSTR3B"}, {"period", "2026-11"}, {"_back", "/gst/gstr3b?period=2026-11"}});
    EXPECT_EQ(back->get_header_value("Location"), "/gst/gstr3b?period=2026-11");
    // With no _back field, a Referer from another site must not decide the target; the redirect
    // falls back to the overview.
    auto evil = c.post_form("/gst/returns/filed", {{"return_type", "GSTR3B"}, {"period", "2026-11"}},
                            {{"Referer", "https://evil.example/x"}});
    EXPECT_EQ(evil->get_header_value("Location"), "/gst/returns");
    // Starts with a slash like a local path, but browsers read two slashes as the start of another
    // host, so checking the first character alone would not be enough.
    auto evil2 = c.post_form("/gst/returns/filed",
                             {{"return_type", "GSTR3B"}, {"period", "2026-11"}, {"_back", "//evil.example/x"}});
    EXPECT_EQ(evil2->get_header_value("Location"), "/gst/returns");

    // The same form with undo set takes the marker away instead of adding one.
    auto undo = c.post_form("/gst/returns/filed", {{"return_type", "GSTR1"}, {"period", "2026-11"}, {"undo", "1"}});
    ASSERT_EQ(undo->status, 302);
    EXPECT_EQ(last_flash(c), "Marked as not filed.");
    // Counts GSTR1 rows alone, because the GSTR3B marker made by the redirect checks is still
    // stored.
    EXPECT_EQ(srv().db()->query("SELECT 1 FROM gst_filed WHERE company_id = ? AND return_type = 'GSTR1'", {company}).size(), 0u);

    // One wrong field at a time: a return type that cannot be marked here, then a month 13 with a
    // good type.
    for (auto fields : std::vector<httplib::Params>{{{"return_type", "GSTR2"}, {"period", "2026-11"}},
                                                   {{"return_type", "GSTR1"}, {"period", "2026-13"}}}) {
        auto b = c.post_form("/gst/returns/filed", fields);
        EXPECT_EQ(b->status, 400);
    }
}

// The period under way is offered first on both return pages, so this
// month's figures can be read before they fall due; a quarterly filer is
// offered the current quarter.
TEST_F(ReturnsPages, TheCurrentPeriodCanBeChosen) {
    auto c = as(owner, company);
    const std::string month = gst::current_period("monthly");
    for (const char* page : {"/gst/gstr1", "/gst/gstr3b"}) {
        const std::string b = c.get(page)->body;
        // Finds the first option on the page, so the period picker must be the first select whose
        // options are written this way.
        const size_t first = b.find("<option value=\"");
        ASSERT_NE(first, std::string::npos) << page;
        // The opening text is 15 characters long; adding a month such as 2026-04 (7) and its
        // closing quote (1) compares 23 characters. Comparing from the first option proves the
        // order, which a plain search would not.
        EXPECT_EQ(b.substr(first, 15 + month.size() + 1), "<option value=\"" + month + "\"") << page;
        auto chosen = c.get(std::string(page) + "?period=" + month);
        ASSERT_EQ(chosen->status, 200);
        EXPECT_TRUE(has(chosen->body, "<option value=\"" + month + "\" selected>")) << page;
    }
    auto d = srv().db();
    {
        Transaction tx(*d);
        // Written straight to the table, since the frequency form has its own test. The next
        // request must pick the change up.
        d->execute("UPDATE companies SET gst_frequency = 'quarterly' WHERE id = ?", {company});
        tx.commit();
    }
    // Checks that the current quarter is offered, not that it comes first.
    EXPECT_TRUE(has(c.get("/gst/gstr1")->body, "<option value=\"" + gst::current_period("quarterly") + "\""));
}

TEST_F(ReturnsPages, Gstr3bPeriodsAndRefusals) {
    auto c = as(owner, company);
    auto bad = c.get("/gst/gstr3b?period=2026-13");
    EXPECT_EQ(bad->status, 400);
    EXPECT_TRUE(has(bad->body, "Choose a valid return period."));
    // The workbook has to refuse a bad period just as the page does; here it is a fifth quarter.
    EXPECT_EQ(c.get("/gst/gstr3b.xlsx?period=2026-Q5")->status, 400);
    auto old = c.get("/gst/gstr3b?period=2025-05");
    ASSERT_EQ(old->status, 200);
    const std::string& b = old->body;
    const size_t first = b.find("<option value=\"");
    ASSERT_NE(first, std::string::npos);
    // The 41 characters are 15 for the opening, 7 for 2025-05, 11 for the closing quote with the
    // selected mark, and 8 for May 2025. The month asked for must be both first and selected.
    EXPECT_EQ(b.substr(first, 41), "<option value=\"2025-05\" selected>May 2025");
    EXPECT_EQ(as(staff, company).get("/gst/gstr3b")->status, 403);
}

TEST_F(ReturnsPages, Gstr3bWorkbookHoldsTheTables) {
    auto db = srv().db();
    test::SummaryBills bills{*db, company};
    // The supplier's GSTIN starts with 29 and the company's with 33, so the purchase crosses
    // states and carries IGST: 18% of 2000 is 360.
    int64_t yarn = bills.supplier("Kumar Yarns", "29ABCDE1234F1Z5");
    bills.purchase_entry("KY/77", "PUR/1", "2026-04-10", yarn, 2000, 0, 0, 360);
    // A purchase in dollars in the same month. It must not change any figure, yet the page has to
    // name it as left out.
    bills.purchase_bill("OLD-1", "2026-04-11", std::nullopt, "Dollar Mills", "", 1, 500, 0, "[]", "USD");
    auto c = as(accountant, company);
    auto r = c.get("/gst/gstr3b.xlsx?period=2026-04");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    // The workbook's name carries the period as the address writes it, while the JSON file further
    // down uses the GSTIN and 042026.
    EXPECT_TRUE(has(r->get_header_value("Content-Disposition"), "GSTR3B_2026-04.xlsx"));
    auto sheet = test::read_xlsx(r->body);
    EXPECT_EQ(sheet.name, "GSTR-3B");
    EXPECT_EQ(sheet.text("A1"), "GSTR-3B");
    EXPECT_EQ(sheet.text("B1"), "Asha Textiles");
    EXPECT_EQ(sheet.text("C1"), "33AAFCA1111N1Z1");
    EXPECT_EQ(sheet.text("D1"), "April 2026");
    EXPECT_TRUE(sheet.cells.at("A3").bold);
    EXPECT_EQ(sheet.text("A12"), "4 Eligible ITC");
    EXPECT_EQ(sheet.text("A13"), "(A)(5) All other ITC");
    // The input tax credit is the 360 of IGST from the one rupee purchase.
    EXPECT_EQ(sheet.text("B13"), "360");
    EXPECT_TRUE(sheet.cells.at("E15").bold) << "a bold row is bold in every cell";
    EXPECT_EQ(sheet.text("A21"), "Integrated tax");
    EXPECT_EQ(sheet.text("A25"), "ITC carried forward");
    // April has no sales here, so there is no tax to set the credit against and all 360 is carried
    // forward.
    EXPECT_EQ(sheet.text("C25"), "360");
    // Widths are compared within 1, not exactly. Columns count from 0, so 6 is column G.
    EXPECT_NEAR(sheet.widths.at(0), 70, 1);
    EXPECT_NEAR(sheet.widths.at(6), 18, 1);

    auto json = c.get("/gst/gstr3b.json?period=2026-04");
    ASSERT_EQ(json->status, 200);
    EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
    EXPECT_TRUE(has(json->get_header_value("Content-Disposition"), "GSTR3B_33AAFCA1111N1Z1_042026.json"));
    const auto data = nlohmann::ordered_json::parse(json->body);
    EXPECT_EQ(data["ret_period"], "042026");
    // Read back through a parser, so spacing in the file does not matter for this check.
    EXPECT_EQ(data["itc_elg"]["itc_net"]["iamt"], 360.0) << "the foreign purchase adds nothing";
    EXPECT_EQ(c.get("/gst/gstr3b.json?period=2026-13")->status, 400);

    auto page = c.get("/gst/gstr3b?period=2026-04");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page->body, "360.00"));
    EXPECT_TRUE(has(page->body, "Purchase bill OLD-1 (USD): left out")) << "a foreign purchase is named, not hidden";
}

TEST_F(ReturnsPages, Gstr9PageAndDownloadsAddTheYear) {
    {
        auto db = srv().db();
        test::SummaryBills bills{*db, company};
        // The invoices sit on the edges of the year: one in its first month, one on its last day,
        // and one a day later that must stay out.
        bills.invoice("TN-1", "2025-04-10", "domestic", "INR", 1.0, 1000, 90, 90, 0, "unpaid", "Ravi Traders",
                      "33AADCR1111M1Z9");
        bills.invoice("TN-2", "2026-03-31", "domestic", "INR", 1.0, 500, 45, 45, 0, "unpaid", "Ravi Traders",
                      "33AADCR1111M1Z9");
        bills.invoice("TN-3", "2026-04-01", "domestic", "INR", 1.0, 7000, 630, 630, 0, "unpaid", "Ravi Traders",
                      "33AADCR1111M1Z9");  // the next year
        int64_t yarn = bills.supplier("Kumar Yarns", "29ABCDE1234F1Z5");
        bills.purchase_entry("KY/77", "PUR/1", "2025-06-10", yarn, 2000, 0, 0, 360);
    }
    auto c = as(accountant, company);
    auto page = c.get("/gst/gstr9?fy=2025-26");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << page->body;
    // The expected sums are 1000 + 500 = 1,500.00 turnover, 90 + 45 = 135.00 CGST and the same
    // SGST, so 270.00 tax in all, beside 360.00 of credit. The links must lead to the year's JSON
    // file and to a single month's GSTR-3B.
    for (const char* shown : {"1,500.00", "135.00", "360.00", "270.00", "April 2025", "March 2026",
                              "/gst/gstr9.json?fy=2025-26", "/gst/gstr3b?period=2025-06"})
        EXPECT_TRUE(has(page->body, shown)) << shown;
    EXPECT_FALSE(has(page->body, "7,000.00")) << "April 2026 belongs to the next year";

    auto json = c.get("/gst/gstr9.json?fy=2025-26");
    ASSERT_EQ(json->status, 200);
    EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
    // A yearly file is labelled with the last month of its year, so 2025-26 becomes 032026.
    EXPECT_TRUE(has(json->get_header_value("Content-Disposition"), "GSTR9_33AAFCA1111N1Z1_032026.json"));
    const auto data = nlohmann::ordered_json::parse(json->body);
    EXPECT_EQ(data["fp"], "032026");
    EXPECT_EQ(data["gt"], 1500.0);
    // Comparing the dumped text also fixes the order of the keys; ordered_json keeps them as the
    // file has them, where the plain json type would sort them.
    EXPECT_EQ(data["table6"].dump(), R"({"iamt":360.0,"camt":0.0,"samt":0.0})");
    EXPECT_EQ(data["totals"].dump(), R"({"turnover":1500.0,"tax_payable":270.0,"itc_availed":360.0})");

    auto book = c.get("/gst/gstr9.xlsx?fy=2025-26");
    ASSERT_EQ(book->status, 200);
    EXPECT_TRUE(has(book->get_header_value("Content-Disposition"), "GSTR9_2025-26.xlsx"));
    auto sheet = test::read_xlsx(book->body);
    EXPECT_EQ(sheet.name, "GSTR-9");
    EXPECT_EQ(sheet.text("D1"), "Financial year 2025-26");
    EXPECT_EQ(sheet.text("B4"), "1500");
    EXPECT_EQ(sheet.text("B9"), "1500");   // turnover
    EXPECT_EQ(sheet.text("B12"), "360");   // ITC, IGST
    EXPECT_EQ(sheet.text("C15"), "135");   // tax payable, CGST
    // The months fill rows 18 to 29, twelve in all, from April to March.
    EXPECT_EQ(sheet.text("A18"), "April 2025");
    EXPECT_EQ(sheet.text("A29"), "March 2026");
    // March holds just the second invoice, so its tax is 45 + 45 = 90.
    EXPECT_EQ(sheet.text("C29"), "90");

    // Without a year the last finished one is shown; a year that is no
    // financial year is refused, on the page and on both downloads.
    auto plain = c.get("/gst/gstr9");
    ASSERT_EQ(plain->status, 200);
    EXPECT_TRUE(has(plain->body, "value=\"" + gst::previous_financial_year() + "\" selected"));
    // Three ways to be wrong, one for each address: years that do not follow each other, an end
    // year in four digits, and no year at all.
    for (const char* bad : {"/gst/gstr9?fy=2025-27", "/gst/gstr9.json?fy=2025-2026", "/gst/gstr9.xlsx?fy=abc"}) {
        auto r = c.get(bad);
        EXPECT_EQ(r->status, 400) << bad;
        EXPECT_TRUE(has(r->body, "Choose a financial year like 2025-26.")) << bad;
    }
    // A year from long ago is still accepted and has to appear in the picker as the selected
    // choice.
    auto old = c.get("/gst/gstr9?fy=2011-12");
    ASSERT_EQ(old->status, 200);
    EXPECT_TRUE(has(old->body, "<option value=\"2011-12\" selected>")) << "an older year is put first";
    EXPECT_EQ(as(staff, company).get("/gst/gstr9")->status, 403);
}

TEST_F(ReturnsPages, Gstr1PageShowsTheReturnAndItsProblems) {
    auto db = srv().db();
    test::SummaryBills bills{*db, company};
    // A good invoice but for its HSN, so the page must show it and list the problem as well; a
    // problem does not turn the page into an error.
    bills.invoice("TN/1", "2026-04-06", "domestic", "INR", 1.0, 1000, 90, 90, 0, "unpaid", "Ravi Traders",
                  "33AADCR1111M1Z9");
    auto c = as(accountant, company);
    auto r = c.get("/gst/gstr1?period=2026-04");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(has(r->body, "GSTR-1 &middot; April 2026"));
    EXPECT_TRUE(has(r->body, "TN/1"));
    EXPECT_TRUE(has(r->body, "of Goods must be 4 to 8 digits.")) << "the missing HSN is listed";
    EXPECT_TRUE(has(r->body, "/gst/gstr1.json?period=2026-04"));
    EXPECT_TRUE(has(r->body, "/gst/gstr1.xlsx?period=2026-04"));
    auto bad = c.get("/gst/gstr1?period=2026-13");
    EXPECT_EQ(bad->status, 400);
    EXPECT_TRUE(has(bad->body, "Choose a valid return period."));
    EXPECT_EQ(as(staff, company).get("/gst/gstr1")->status, 403);

    // The GST section of the menu leads to every returns page.
    auto menu = c.get("/section/gst");
    ASSERT_EQ(menu->status, 200);
    for (const char* href : {"/gst/returns", "/gst/gstr1", "/gst/gstr3b", "/gst/gstr2b"})
        EXPECT_TRUE(has(menu->body, std::string("href=\"") + href + "\"")) << href;
}

// ---- GSTR-2B import ----------------------------------------------------------------

std::string gstr2b_json(const std::string& gstin = "33AAFCA1111N1Z1", const std::string& period = "042026") {
    // Builds a small GSTR-2B file with two invoices from one supplier: 2000 + 360 = 2360 and 100 +
    // 18 = 118. An empty argument leaves its key out altogether instead of writing an empty value,
    // which lets a test import a file that names no GSTIN or no month.
    std::string head = "{\"data\":{";
    if (!period.empty()) head += "\"rtnprd\":\"" + period + "\",";
    if (!gstin.empty()) head += "\"gstin\":\"" + gstin + "\",";
    return head +
           R"("docdata":{"b2b":[{"ctin":"29ABCDE1234F1Z5","trdnm":"Kumar Yarns","inv":[)"
           R"({"inum":"KY/077","dt":"10-04-2026","val":2360,"txval":2000,"igst":360},)"
           R"({"inum":"KY-99","dt":"12-04-2026","val":118,"txval":100,"igst":18}]}]}}})";
}

TEST_F(ReturnsPages, ImportRefusalsStoreNothing) {
    auto c = as(accountant, company);
    // Two 30 MiB uploads: give a loaded machine time to take them in.
    c.raw().set_write_timeout(120, 0);
    c.raw().set_read_timeout(120, 0);
    std::string exact = gstr2b_json();
    // 31457280 is 30 x 1024 x 1024. Spaces after the closing brace are still valid JSON, so the
    // file reaches the limit without changing its content, and one more space goes over it.
    exact.resize(31457280, ' ');
    std::string over = exact + " ";
    struct Case {
        const char* name;
        httplib::MultipartFormDataItems items;
        const char* sentence;
    };
    // Every row differs in what is wrong and in the sentence it must bring. The row without a
    // month also sends 2026-13 in the form, so neither the file nor the form gives a usable one.
    const std::vector<Case> cases = {
        {"no file", {{"period", "2026-04", "", ""}}, "Choose the GSTR-2B JSON file from the GST portal."},
        {"no file name", {{"file", gstr2b_json(), "", "application/json"}}, "Choose the GSTR-2B JSON file from the GST portal."},
        {"one byte too big", {{"file", over, "big.json", "application/json"}}, "That file is too big (30 MB at most)."},
        {"not JSON", {{"file", "hello", "a.json", "application/json"}}, "This is not a JSON file."},
        {"wrong kind", {{"file", "[{\"b2b\":1}]", "a.json", "application/json"}}, "This does not look like a GSTR-2B file."},
        {"no docdata", {{"file", "{\"data\":{\"x\":1}}", "a.json", "application/json"}},
         "No invoice details (docdata) found. Download GSTR-2B as JSON from the GST portal."},
        {"no month", {{"file", gstr2b_json("33AAFCA1111N1Z1", ""), "a.json", "application/json"}, {"period", "2026-13", "", ""}},
         "The file does not say which month it is for. Choose the month and import again."},
        {"another GSTIN", {{"file", gstr2b_json("29ZZZZZ9999Z1Z9"), "a.json", "application/json"}},
         "This GSTR-2B is for 29ZZZZZ9999Z1Z9, not for this company's GSTIN 33AAFCA1111N1Z1."},
    };
    // All the refusals share one database, so the counts of zero hold because the good import
    // comes after the loop.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh connection for each upload: a kept-alive one may be closed by
        // the server while the checks below read the database.
        c = as(accountant, company);
        c.raw().set_write_timeout(120, 0);
        c.raw().set_read_timeout(120, 0);
        auto r = c.post_multipart("/gst/gstr2b/import", k.items);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        // A refused upload is answered with a redirect and a flash, not with a 400, so the
        // sentence is what tells it from a success.
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(r->get_header_value("Location"), "/gst/gstr2b");
        EXPECT_EQ(last_flash(c), k.sentence);
        EXPECT_EQ(count("gstr2b_imports"), 0);
        // The documents are counted too, so an import dropped halfway, with its rows left behind,
        // would be noticed.
        EXPECT_EQ(count("gstr2b_docs"), 0);
    }
    // Exactly 30 MiB is read.
    c = as(accountant, company);
    // The new client starts with its own time limits, so they are raised again before the last big
    // upload.
    c.raw().set_write_timeout(120, 0);
    c.raw().set_read_timeout(120, 0);
    auto ok = c.post_multipart("/gst/gstr2b/import", {{"file", exact, "exact.json", "application/json"}});
    ASSERT_EQ(ok->status, 302);
    EXPECT_EQ(last_flash(c), "2 supplier document(s) imported for April 2026.");
    EXPECT_EQ(count("gstr2b_imports"), 1);
}

TEST_F(ReturnsPages, ImportMatchesAndOnlyTheAdminRemoves) {
    auto db = srv().db();
    test::SummaryBills bills{*db, company};
    int64_t yarn = bills.supplier("Kumar Yarns", "29ABCDE1234F1Z5");
    // The books say KY-77 where the file says KY/077: the same supplier, date and amounts, with
    // the number written differently. KY-80 is in the books alone, and KY-99 in the file alone, so
    // both kinds of gap appear.
    bills.purchase_entry("KY-77", "PUR/1", "2026-04-10", yarn, 2000, 0, 0, 360);
    bills.purchase_entry("KY-80", "PUR/2", "2026-04-15", yarn, 500, 0, 0, 90);

    auto acc = as(accountant, company);
    // A file without a GSTIN and without a month: the month comes from the form.
    auto r = acc.post_multipart("/gst/gstr2b/import",
                                {{"file", gstr2b_json("", ""), "april.json", "application/json"}, {"period", "2026-04", "", ""}});
    ASSERT_EQ(r->status, 302);
    // Safe to read without a filter because this is the one import stored so far.
    const int64_t id = db->query_one("SELECT id FROM gstr2b_imports", {})->i("id");
    EXPECT_EQ(r->get_header_value("Location"), "/gst/gstr2b?import=" + std::to_string(id));
    EXPECT_EQ(last_flash(acc), "2 supplier document(s) imported for April 2026.");

    auto page = acc.get("/gst/gstr2b?import=" + std::to_string(id));
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page->body, "april.json"));
    EXPECT_TRUE(has(page->body, "KY/077"));
    EXPECT_TRUE(has(page->body, "KY-99")) << "missing in the books";
    EXPECT_TRUE(has(page->body, "KY-80")) << "missing in GSTR-2B";
    auto latest = acc.get("/gst/gstr2b?import=abc");
    EXPECT_TRUE(has(latest->body, "April 2026</a> <span class=\"state state-paid\">")) << "a query that is no number shows the latest";
    EXPECT_TRUE(has(latest->body, "KY-99"));

    // A second company with an import of its own, to show that ids from another company are not
    // honoured.
    int64_t other = srv().add_company(user("owner2"), "Other Mills");
    int64_t theirs = 0;
    {
        Transaction tx(*db);
        db->execute("INSERT INTO gstr2b_imports (company_id, period, filename, imported_at, doc_count) "
                    "VALUES (?, '2026-04', 'theirs.json', '2026-05-01T10:00:00', 0)",
                    {other});
        // Taken inside the transaction, before another insert can change it.
        theirs = db->last_insert_id();
        tx.commit();
    }
    // A foreign id still gives a page, but with no import chosen: it shows neither the other
    // company's file nor falls back to the latest one, as the address with abc did.
    auto foreign = acc.get("/gst/gstr2b?import=" + std::to_string(theirs));
    ASSERT_EQ(foreign->status, 200);
    EXPECT_FALSE(has(foreign->body, "theirs.json"));
    EXPECT_FALSE(has(foreign->body, "KY-99")) << "no import chosen";

    EXPECT_FALSE(has(page->body, "/gst/gstr2b/" + std::to_string(id) + "/delete")) << "no remove button for an accountant";
    EXPECT_TRUE(has(as(owner, company).get("/gst/gstr2b")->body, "/gst/gstr2b/" + std::to_string(id) + "/delete"));
    // The missing button is not enough: the accountant posts to the address directly and must be
    // refused, with both imports still stored.
    auto denied = acc.post_form("/gst/gstr2b/" + std::to_string(id) + "/delete", {});
    EXPECT_EQ(denied->status, 403);
    EXPECT_EQ(count("gstr2b_imports"), 2);
    auto boss = as(owner, company);
    // The owner may remove imports, but one belonging to another company is answered as not found.
    EXPECT_EQ(boss.post_form("/gst/gstr2b/" + std::to_string(theirs) + "/delete", {})->status, 404);
    auto gone = boss.post_form("/gst/gstr2b/" + std::to_string(id) + "/delete", {});
    ASSERT_EQ(gone->status, 302);
    EXPECT_EQ(last_flash(boss), "The GSTR-2B import was removed.");
    // The one left is the other company's. It was planted without documents, so a document count
    // of 0 shows that the removed import took its own two along.
    EXPECT_EQ(count("gstr2b_imports"), 1);
    EXPECT_EQ(count("gstr2b_docs"), 0);
}

}  // namespace
}  // namespace vl
