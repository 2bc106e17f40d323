// The GST summary page through the real server: the month's figures and
// bills, the months refused, who may open it, and its menu link.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/core/company/company_test_support.h"
#include "tests/gst/summary/summary_fixture.h"

namespace vl {
namespace {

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
    static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
    int64_t owner = 0, company = 0, accountant = 0, staff = 0;
};

TEST_F(GstSummaryPage, ShowsTheMonthsFiguresAndBills) {
    auto d = srv().db();
    test::SummaryBills bills{*d, company};
    int64_t yarn = bills.supplier("Kumar Yarns", "33AAFCK2222N1Z1");
    bills.invoice("EXP/1/26-27", "2026-11-03", "export", "USD", 83.25, 1000, 0, 0, 0);
    bills.invoice("EXP/2/26-27", "2026-11-04", "export", "USD", Value(), 500, 0, 0, 0);
    bills.invoice("TN/1/26-27", "2026-11-06", "domestic", "INR", 1.0, 1000, 0, 0, 180);
    bills.purchase_entry("KY/77", "PUR/1/26-27", "2026-11-10", yarn, 2000, 180, 180, 0);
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

TEST_F(GstSummaryPage, MonthsThatAreNotRealAnswer400) {
    auto c = as(owner, company);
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
    localtime_r(&t, &tm);
    char key[16];
    std::strftime(key, sizeof key, "%Y-%m", &tm);
    auto c = as(owner, company);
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
    ASSERT_TRUE(menu_staff && menu_owner);
    EXPECT_FALSE(has(menu_staff->body, "/gst-summary"));
    EXPECT_TRUE(has(menu_owner->body, "/gst-summary")) << menu_owner->body.substr(0, 2000);
}

}  // namespace
}  // namespace vl
