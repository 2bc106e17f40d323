// The export suite as a person meets it: the realisation period and where
// saving it returns to, the dashboard's export boxes and reminders, the
// sections of the export invoice page, the reports, the invoice page's
// follow-up strip and the menu.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exports/suite/suite.h"
#include "tests/exports/export_fixture.h"

using namespace vl;
using namespace vl::test;

namespace {

// Checks the export pages as signed-in users of different roles see them, mostly by searching the
// returned HTML for exact fragments. Data enters through the fixture or through the program's own
// forms, and the pages are then fetched afresh. Deadlines follow from the invoice date plus the
// company's realisation period, 15 months until a test changes it. Since the dashboard boxes
// depend on the day, the class adds a route that takes the day from the query; the other tests run
// on the real clock.
class Suite : public ExportTest {
protected:
    // The extra route is handed over in before_start, so it is in place before the server takes
    // its first request.
    TestServer::Options options() override {
        TestServer::Options o;
        // The boxes on a chosen day, as the dashboards receive them.
        o.before_start = [](web::App& app) {
            // Only the day is replaced. The request itself is passed on, so the signed-in user
            // still decides what comes back, as the null answer for staff shows.
            app.get("/t/export-boxes", "t_export_boxes", web::Open, [](web::Request& req) {
                return web::Response::json(exports::export_dashboard(req, exports::iso_date(req.query("today"))));
            });
        };
        return o;
    }
};

TEST_F(Suite, ThePeriodIsWholeMonthsFromOneToSixtyAndSavingReturnsOnlyWithinTheProgram) {
    struct Case {
        const char *months, *next, *said, *to;
        // The period expected in the company's row after the post. It stays 15 through the four
        // refusals and then follows each save.
        int stored;
    };
    // A refusal also honours next, as the first case shows. An accepted next is a path on this
    // site: browsers read "//host" and "/\host" as another host, and a line break would end the
    // Location header early, so those fall back to the billing settings.
    const Case cases[] = {
        {"0", "/exports", "Enter the export payment realization period as whole months from 1 to 60.", "/exports", 15},
        {"61", "", "Enter the export payment realization period as whole months from 1 to 60.", "/settings?section=billing", 15},
        {"12.5", "", "Enter the export payment realization period as whole months from 1 to 60.", "/settings?section=billing", 15},
        {"abc", "", "Enter the export payment realization period as whole months from 1 to 60.", "/settings?section=billing", 15},
        {" 60 ", "/exports?show=all", "Export payment realization period saved: 60 months.", "/exports?show=all", 60},
        {"6", "//evil.example/x", "Export payment realization period saved: 6 months.", "/settings?section=billing", 6},
        {"7", "https://evil.example/", "Export payment realization period saved: 7 months.", "/settings?section=billing", 7},
        {"8", "/\\evil.example", "Export payment realization period saved: 8 months.", "/settings?section=billing", 8},
        {"9", "/ok\r\nSet-Cookie: x=1", "Export payment realization period saved: 9 months.", "/settings?section=billing", 9},
    };
    for (const auto& cs : cases) {
        auto c = as(accountant, company);  // not only the admin
        auto r = c.post_form("/settings/export-period", {{"realization_months", cs.months}, {"next", cs.next}});
        ASSERT_EQ(r->status, 302) << cs.months;
        EXPECT_EQ(location(r), cs.to) << cs.next;
        EXPECT_EQ(said_text(c, r), std::string("[") + cs.said + "]") << cs.months;
        EXPECT_EQ(company_row().i("realization_months"), cs.stored) << cs.months;
    }
    // The refused 3 must not be stored either: the form checked next still shows the 9 of the last
    // case.
    EXPECT_EQ(as(staff, company).post_form("/settings/export-period", {{"realization_months", "3"}})->status, 403);
    // The tracking page's form shows the period in force.
    EXPECT_TRUE(has(as(owner, company).get("/exports"), "name=\"realization_months\" value=\"9\""));
}

// The overdue invoice must appear in two places, the box and the to-do list, both linked to its
// export page. Its date of 2024-01-10 plus 15 months gives the deadline 2025-04-10 named in the
// sentence.
TEST_F(Suite, TheDashboardShowsTheExportBoxesAndReminders) {
    // Today is 2026-12-15 or later; deadlines are 15 months after these dates.
    int64_t overdue = invoice({.no = "EXP/OLD", .date = "2024-01-10"});
    invoice({.no = "EXP/NEW", .date = "2030-01-10"});
    auto c = as(owner, company);
    auto page = c.get("/dashboard");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "Export payments due"));
    EXPECT_TRUE(has(page, "href=\"/exports/" + std::to_string(overdue) + "\">EXP/OLD</a>"));
    // The to-do list of the dashboard: the overdue realisation, linked to its page.
    EXPECT_TRUE(has(page, "Invoice EXP/OLD: 1,000.00 USD not yet realized, deadline 2025-04-10"));
    EXPECT_TRUE(has(page, "<a href=\"/exports/" + std::to_string(overdue) + "\">Export payment to realize</a>"));
    // Staff get the staff dashboard, without export boxes.
    auto staff_page = as(staff, company).get("/dashboard");
    ASSERT_EQ(staff_page->status, 200);
    EXPECT_FALSE(has(staff_page, "Export payments due"));
}

// Seen from 2025-07-03, two deadlines have passed, SOON's is 17 days ahead, and FAR's is nine
// months off and must be in neither list.
TEST_F(Suite, TheBoxesSaySoonOverdueMissingAndEarlyInTheMonthTheReport) {
    invoice({.no = "LATE1", .date = "2024-01-10"});                     // deadline 2025-04-10
    invoice({.no = "LATE2", .date = "2024-03-10"});                     // 2025-06-10
    invoice({.no = "SOON", .date = "2024-04-20"});                      // 2025-07-20
    invoice({.no = "FAR", .date = "2025-01-10"});                       // 2026-04-10
    auto c = as(owner, company);
    auto boxes = nlohmann::json::parse(c.get("/t/export-boxes?today=2025-07-03")->body);
    std::vector<std::string> soon, overdue;
    for (const auto& r : boxes["due"]["soon"]) soon.push_back(r["number"]);
    for (const auto& r : boxes["due"]["overdue"]) overdue.push_back(r["number"]);
    EXPECT_EQ(soon, std::vector<std::string>{"SOON"});
    EXPECT_EQ(overdue, (std::vector<std::string>{"LATE1", "LATE2"}));  // most overdue first
    EXPECT_EQ(boxes["due"]["months"], 15);
    // As many as the invoices made above, FAR included, so this list does not depend on how near
    // the deadline is.
    EXPECT_EQ(boxes["missing"].size(), 4u);
    // The 3rd is still early enough to offer last month's report and the 4th is not. Only
    // month_ready empties then; the label keeps naming the month.
    EXPECT_EQ(boxes["month_ready"], "2025-06");
    EXPECT_EQ(boxes["month_ready_label"], "June 2025");
    boxes = nlohmann::json::parse(c.get("/t/export-boxes?today=2025-07-04")->body);
    EXPECT_EQ(boxes["month_ready"], "");
    EXPECT_EQ(boxes["month_ready_label"], "June 2025");
    // Staff members get no boxes.
    EXPECT_TRUE(nlohmann::json::parse(as(staff, company).get("/t/export-boxes?today=2025-07-03")->body).is_null());
}

TEST_F(Suite, TheExportInvoicePageCarriesItsSections) {
    // Worth 1000 x 80 = 80000 rupees. The costs below come to 64000, which leaves the 16,000.00
    // and 20.0% looked for on both pages.
    int64_t iid = invoice({.no = "EXP/S1", .rate = 80.0, .amount = 1000});
    auto c = as(owner, company);
    c.post_form("/exports/" + std::to_string(iid) + "/costs",
                {{"goods", "60000"}, {"freight", "4000"}, {"insurance", ""}, {"cha", ""}, {"transport", ""}, {"bank", ""}, {"other", ""}});
    // The benefits total 500 + 300 = 800 and are shown on their own line; the profit on the pages
    // does not include them.
    c.post_form("/exports/" + std::to_string(iid) + "/benefits", {{"rodtep", "500"}, {"drawback", "300"}, {"status", "claimed"}});
    auto page = c.get("/exports/" + std::to_string(iid));
    ASSERT_EQ(page->status, 200);
    // The amount typed as 60000 comes back in its field with two decimals, and the saved status
    // comes back selected.
    for (const char* part : {"id=\"shipping\"", "id=\"realizations\"", "id=\"benefits\"", "id=\"documents\"", "id=\"costs\"",
                             "name=\"file_coo\"", "Certificate of Origin", "Rs. 16,000.00 (20.0%)", "value=\"60000.00\"",
                             "<option value=\"claimed\" selected>"})
        EXPECT_TRUE(has(page, part)) << part;
    // The invoice's own page leads to it with the documents, benefits and profit.
    auto view = c.get("/invoices/" + std::to_string(iid));
    ASSERT_EQ(view->status, 200);
    EXPECT_TRUE(has(view, "href=\"/exports/" + std::to_string(iid) + "\""));
    EXPECT_TRUE(has(view, "Shipping documents: 0 of 7"));
    EXPECT_TRUE(has(view, "Export benefits: Rs. 800.00 (Claimed)"));
    EXPECT_TRUE(has(view, "Profit: Rs. 16,000.00 (20.0%)"));
    // Staff may open the invoice, but the follow-up strip is left out for them.
    EXPECT_FALSE(has(as(staff, company).get("/invoices/" + std::to_string(iid)), "Export follow-up"));
}

TEST_F(Suite, TheBenefitsReportFiltersRowsButTotalsEveryState) {
    int64_t a = invoice({.no = "B1", .rate = 80.0});
    int64_t b = invoice({.no = "B2", .rate = 80.0});
    // B3 never has its benefits saved. It is hidden by the status filter and listed only when no
    // filter is given.
    invoice({.no = "B3", .rate = 80.0});
    auto c = as(owner, company);
    c.post_form("/exports/" + std::to_string(a) + "/benefits", {{"rodtep", "100"}, {"drawback", "50"}, {"status", "claimed"}});
    c.post_form("/exports/" + std::to_string(b) + "/benefits", {{"rodtep", "70"}, {"drawback", "0"}, {"status", "received"}});
    auto r = c.get("/exports/benefits?status=claimed");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, ">B1</a>"));
    EXPECT_FALSE(has(r, ">B2</a>"));
    EXPECT_FALSE(has(r, ">B3</a>"));
    // B2's row is filtered out, so this text can only come from the totals.
    EXPECT_TRUE(has(r, "RoDTEP Rs. 70.00"));   // the received total still shows
    EXPECT_TRUE(has(r, "RoDTEP Rs. 100.00"));
    r = c.get("/exports/benefits");
    EXPECT_TRUE(has(r, ">B3</a>"));
    // Saved benefits alone do not bring a shipment into the profit report; it needs costs.
    auto profit = c.get("/exports/profit");
    ASSERT_EQ(profit->status, 200);
    EXPECT_TRUE(has(profit, "No shipment has its costs entered yet."));
}

TEST_F(Suite, TheMenuLeadsToTheExportPages) {
    auto o = as(owner, company);
    auto menu = o.get("/menu");
    ASSERT_EQ(menu->status, 200);
    EXPECT_TRUE(has(menu, "href=\"/section/export\""));
    EXPECT_TRUE(has(menu, "href=\"/section/reports\""));
    auto exports = o.get("/section/export");
    ASSERT_EQ(exports->status, 200);
    // The closing quote in the searched text makes the match exact, so "/exports" is not satisfied
    // by "/exports/benefits".
    for (const char* link : {"/exports", "/exports/exchange-gain-loss", "/exports/benefits", "/exports/profit",
                             "/invoices/container-calculator"})
        EXPECT_TRUE(has(exports, std::string("href=\"") + link + "\"")) << link;
    auto reports = o.get("/section/reports");
    ASSERT_EQ(reports->status, 200);
    for (const char* link : {"/customers/risk", "/reports/month-end"})
        EXPECT_TRUE(has(reports, std::string("href=\"") + link + "\"")) << link;
    // For staff the section still opens with 200, because one of its links, the container
    // calculator, is theirs to use.
    auto staff_exports = as(staff, company).get("/section/export");
    ASSERT_EQ(staff_exports->status, 200);
    EXPECT_TRUE(has(staff_exports, "href=\"/invoices/container-calculator\""));
    EXPECT_FALSE(has(staff_exports, "href=\"/exports\""));
}

}  // namespace
