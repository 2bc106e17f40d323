// The GST summary page through the real server: the month's figures and
// bills (a long month a page at a time), the months refused, who may open it,
// and its menu link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>
#include <vector>

#include "tests/core/company/company_test_support.h"
#include "tests/gst/summary/summary_fixture.h"

namespace vl {
namespace {

// Writes bills straight into the running server's database, then fetches /gst-summary over HTTP as
// a chosen user and searches the returned HTML for the expected text. SetUp leaves one company
// with an owner, an accountant and a staff member, and the tests pass their ids to as() to choose
// who is asking. Figures are compared as the page prints them, with thousands commas and two
// decimals, so a changed number format or link layout fails here as well as a wrong sum.
class GstSummaryPage : public test::CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        accountant = user("acct1");
        srv().add_member(company, accountant, "accountant");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
    }
    // A plain substring search: "360.00" is also found inside "1,360.00", which is why the paging
    // test wraps its figures in ">" and "<".
    static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
    int64_t owner = 0, company = 0, accountant = 0, staff = 0;
};

TEST_F(GstSummaryPage, ShowsTheMonthsFiguresAndBills) {
    auto d = srv().db();
    test::SummaryBills bills{*d, company};
    int64_t yarn = bills.supplier("Kumar Yarns", "33AAFCK2222N1Z1");
    // 1000 USD at 83.25 is 83,250.00; with the domestic bill's 1,000 the sales come to 84,250.00.
    // Tax of 180 less credit of 180 + 180 gives the -180.00 checked below.
    bills.invoice("EXP/1/26-27", "2026-11-03", "export", "USD", 83.25, 1000, 0, 0, 0);
    // Value() stores no exchange rate, so this bill must be named as left out and its 500 must not
    // reach the taxable total.
    bills.invoice("EXP/2/26-27", "2026-11-04", "export", "USD", Value(), 500, 0, 0, 0);
    bills.invoice("TN/1/26-27", "2026-11-06", "domestic", "INR", 1.0, 1000, 0, 0, 180);
    bills.purchase_entry("KY/77", "PUR/1/26-27", "2026-11-10", yarn, 2000, 180, 180, 0);
    // A second company with a bill in the same month: its number and its odd amount of 777 must
    // not show up on the first company's page.
    int64_t other = srv().add_company(user("owner2"), "Other Mills");
    test::SummaryBills theirs{*d, other};
    theirs.invoice("OTHER/9", "2026-11-10", "domestic", "INR", 1.0, 777, 0, 0, 99);

    for (int64_t who : {owner, accountant}) {
        auto c = as(who, company);
        auto r = c.get("/gst-summary?month=2026-11");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const std::string& b = r->body;
        EXPECT_TRUE(has(b, "November 2026"));
        EXPECT_TRUE(has(b, "value=\"2026-11\""));
        EXPECT_TRUE(has(b, "84,250.00")) << "sales taxable";
        EXPECT_TRUE(has(b, "83,250.00"));
        EXPECT_TRUE(has(b, "360.00")) << "input credit";
        EXPECT_TRUE(has(b, "-180.00")) << "difference";
        EXPECT_TRUE(has(b, "Invoice EXP/2/26-27 (USD, no saved exchange rate)"));
        EXPECT_TRUE(has(b, "PUR/1/26-27"));
        EXPECT_TRUE(has(b, "Kumar Yarns"));
        EXPECT_FALSE(has(b, "OTHER/9"));
        EXPECT_FALSE(has(b, "777.00"));
    }
}

// A month of 450 sales and 230 purchases: each list shows 200 bills a page in
// the month's order (by date, then as saved), every page shows the whole
// month's figures, and the links keep the month and the other list's page.
TEST_F(GstSummaryPage, ALongMonthsBillsArePagedWithTheMonthsFiguresOnEveryPage) {
    auto d = srv().db();
    test::SummaryBills bills{*d, company};
    const int64_t yarn = bills.supplier("Kumar Yarns", "33AAFCK2222N1Z1");
    using Bill = std::tuple<std::string, int64_t, std::string>;  // date, id, number
    // The field order matters: tuples compare date first and then id, so sorting gives the order
    // the page promises. The number comes last and is only looked up.
    std::vector<Bill> sales, purchases;
    auto date = [](int i) {
        char buf[16];
        // i = 0 falls on the 28th, i = 27 on the 1st and i = 28 on the 28th again, so the order of
        // saving differs from the order by date and each day holds several bills.
        std::snprintf(buf, sizeof buf, "2026-11-%02d", 28 - i % 28);  // later saves, earlier days
        return std::string(buf);
    };
    auto number = [](const char* prefix, int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s/%04d/26-27", prefix, i);
        return std::string(buf);
    };
    {
        Transaction tx(*d);
        for (int i = 0; i < 450; ++i)
            sales.emplace_back(date(i), bills.invoice(number("TN", i), date(i), "domestic", "INR", 1.0, 100 + i, 0, 0, 18),
                               number("TN", i));
        for (int i = 0; i < 230; ++i)
            purchases.emplace_back(date(i), bills.purchase_entry(number("KY", i), "", date(i), yarn, 50, 4.5, 4.5, 0),
                                   number("KY", i));
        // One day past the month: were it counted, the taxable total would be 999 too high. Page 3
        // of the sales also checks that its number is absent.
        bills.invoice("TN/DEC/1", "2026-12-01", "domestic", "INR", 1.0, 999, 0, 0, 9);
        tx.commit();
    }
    std::sort(sales.begin(), sales.end());
    std::sort(purchases.begin(), purchases.end());
    auto c = as(owner, company);
    // Which of a list's bills a page shows must be exactly [first, last).
    auto shows = [&](const std::string& b, const std::vector<Bill>& list, size_t first, size_t last) {
        std::vector<size_t> at;
        for (size_t i = 0; i < list.size(); ++i) {
            // The brackets around the number demand an element whose whole text is that number, so
            // a longer text that contains it does not count.
            const size_t pos = b.find(">" + std::get<2>(list[i]) + "<");
            // Compares presence with membership of the range, so a bill missing from its page and
            // a bill shown on the wrong page both fail.
            EXPECT_EQ(pos != std::string::npos, i >= first && i < last) << std::get<2>(list[i]);
            if (pos != std::string::npos) at.push_back(pos);
        }
        // Positions were gathered in sorted order, so they rise only if the page lists the bills
        // in that same order.
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << "the month's order";
    };
    struct Case {
        std::string query;
        size_t sales_first, sales_last, purchases_first, purchases_last;
        std::vector<std::string> shown, links, absent;
    };
    // The expected links end with the closing quote, so a link with further parameters does not
    // pass for a shorter one. A list on its first page has no parameter in the link: going back
    // from sales page 2 drops "page" but keeps "purchases_page=2".
    const std::vector<Case> cases = {
        {"month=2026-11",
         0, 200, 0, 200,
         {"Showing 1-200 of 450.", "Showing 1-200 of 230."},
         {"/gst-summary?month=2026-11&amp;page=2\"", "/gst-summary?month=2026-11&amp;purchases_page=2\""},
         {"Previous page"}},
        {"month=2026-11&page=2&purchases_page=2",
         200, 400, 200, 230,
         {"Showing 201-400 of 450.", "Showing 201-230 of 230."},
         {"/gst-summary?month=2026-11&amp;purchases_page=2\"", "/gst-summary?month=2026-11&amp;page=3&amp;purchases_page=2\"",
          "/gst-summary?month=2026-11&amp;page=2\""},
         {}},
        {"month=2026-11&page=3",
         400, 450, 0, 200,
         {"Showing 401-450 of 450."},
         {"/gst-summary?month=2026-11&amp;page=2\"", "/gst-summary?month=2026-11&amp;page=3&amp;purchases_page=2\""},
         {"page=4", "TN/DEC/1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        auto r = c.get("/gst-summary?" + k.query);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        // Sales taxable is 450 x 100 plus 0 + 1 + ... + 449 = 101,025, so 146,025. IGST is 450 x
        // 18 = 8,100, credit is 230 x 9 = 2,070, and the difference is 6,030.
        const std::string& b = r->body;
        // The month's figures: 450 taxable values of 100..549 with IGST 18
        // each, 230 purchases of 50 with CGST and SGST 4.50 each.
        for (const char* figure : {"146,025.00", "8,100.00", "11,500.00", "1,035.00", "6,030.00"})
            EXPECT_TRUE(has(b, std::string(">") + figure + "<")) << figure;
        shows(b, sales, k.sales_first, k.sales_last);
        shows(b, purchases, k.purchases_first, k.purchases_last);
        for (const auto& t : k.shown) EXPECT_TRUE(has(b, t)) << t;
        for (const auto& l : k.links) EXPECT_TRUE(has(b, "href=\"" + l)) << l;
        for (const auto& a : k.absent) EXPECT_FALSE(has(b, a)) << a;
    }
}

TEST_F(GstSummaryPage, MonthsThatAreNotRealAnswer400) {
    auto c = as(owner, company);
    // Month numbers out of range, a missing leading zero, letters, a full date, and escaped markup
    // that decodes to <b>.
    for (const char* bad : {"2026-13", "2026-1", "2026-00", "abcd-ef", "2026-11-01", "%3Cb%3E"}) {
        auto r = c.get(std::string("/gst-summary?month=") + bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
        EXPECT_TRUE(has(r->body, "Choose a valid month.")) << bad;
    }
}

TEST_F(GstSummaryPage, WithoutAMonthShowsTheCurrentOne) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Local time, not UTC: around the turn of a month the two can name different months.
    localtime_r(&t, &tm);
    char key[16];
    std::strftime(key, sizeof key, "%Y-%m", &tm);
    auto c = as(owner, company);
    // An empty month counts as none given, unlike a malformed one, which is answered with 400.
    for (const char* path : {"/gst-summary", "/gst-summary?month="}) {
        auto r = c.get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(has(r->body, std::string("value=\"") + key + "\"")) << path;
    }
}

TEST_F(GstSummaryPage, StaffAreRefusedAndOnlyOwnersSeeTheMenuLink) {
    auto s = as(staff, company);
    auto r = s.get("/gst-summary?month=2026-11");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    auto menu_staff = s.get("/section/gst");
    auto menu_owner = as(owner, company).get("/section/gst");
    // Both answers are dereferenced below, so a request that got no reply has to stop the test
    // here.
    ASSERT_TRUE(menu_staff && menu_owner);
    EXPECT_FALSE(has(menu_staff->body, "/gst-summary"));
    EXPECT_TRUE(has(menu_owner->body, "/gst-summary")) << menu_owner->body.substr(0, 2000);
}

}  // namespace
}  // namespace vl
