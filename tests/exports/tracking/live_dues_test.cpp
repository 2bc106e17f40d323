// Export tracking's dues on the home page's live cards, through the real
// program: GET /home/live counts and lists the company's export invoices
// overdue and due soon, and leaves out the realised, the distant, the
// cancelled and another company's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exports/tracking/tracking.h"
#include "tests/exports/export_fixture.h"

using namespace vl;
using namespace vl::test;

namespace {

using nlohmann::json;

class LiveDues : public ExportTest {
protected:
    // The ISO date `months` months and `days` days before today.
    static std::string before_today(int months, int days) {
        const auto day = std::chrono::sys_days(exports::add_months(exports::local_today(), -months)) -
                         std::chrono::days(days);
        return exports::iso(std::chrono::year_month_day(day));
    }
    json live_of(int64_t who) {
        auto r = as(who, company).get("/home/live", {{"Accept", "application/json"}});
        EXPECT_TRUE(r);
        if (!r) return json();
        EXPECT_EQ(r->status, 200) << r->body;
        return json::parse(r->body);
    }
    static const json* entry(const json& answer, const std::string& title) {
        for (const auto& t : answer["timeline"])
            if (t["title"] == title) return &t;
        return nullptr;
    }
};

TEST_F(LiveDues, AnOverdueExportInvoiceReachesTheLiveCardsAndTheTimeline) {
    // Nothing followed yet: no export dues.
    EXPECT_EQ(live_of(owner)["export"], json({{"overdue", 0}, {"soon", 0}}));

    // The realisation period is 15 months unless the company set its own.
    const int64_t late = invoice({.no = "EXP/LATE", .date = before_today(15, 10)});
    const int64_t soon = invoice({.no = "EXP/SOON", .date = before_today(14, 0), .amount = 800});
    invoice({.no = "EXP/NEW", .date = before_today(0, 3)});                                   // far off
    const int64_t paid = invoice({.no = "EXP/PAID", .date = before_today(16, 0)});            // realised
    realization(paid, 1000, 83.5);
    invoice({.no = "EXP/VOID", .date = before_today(16, 0), .status = "cancelled"});          // not followed
    invoice({.no = "EXP/THEIRS", .date = before_today(16, 0), .company = other_company});     // another company's
    const int soon_days = exports::tracking_row(*srv().db(), company_row(), soon)->days;
    ASSERT_GE(soon_days, 0);

    json o = live_of(owner);
    EXPECT_EQ(o["export"], json({{"overdue", 1}, {"soon", 1}})) << o.dump();
    const json* alert = entry(o, "1 export payment(s) overdue");
    ASSERT_NE(alert, nullptr) << o["timeline"].dump();
    EXPECT_EQ((*alert)["url"], "/exports");
    const json* due = entry(o, "EXP/SOON due in " + std::to_string(soon_days) + " days");
    ASSERT_NE(due, nullptr) << o["timeline"].dump();
    EXPECT_EQ((*due)["sub"], "Harbor Imports LLC · 800.00 USD");
    EXPECT_EQ((*due)["url"], "/exports/" + std::to_string(soon));

    // Realised in full, the late invoice leaves the overdue count.
    realization(late, 1000, 83.5);
    EXPECT_EQ(live_of(owner)["export"], json({{"overdue", 0}, {"soon", 1}}));
    // Staff get today's documents only, never the export dues.
    EXPECT_FALSE(live_of(staff).contains("export"));
}

}  // namespace
