// Help and the welcome tour: the what-is-new list made from release notes,
// the tour offered on the main menu until it is finished or skipped, shown
// again from Help, and the Help page itself.
#include <gtest/gtest.h>

#include "core/base/build_info.h"
#include "shell/help/help_tour.h"
#include "tests/core/company/company_test_support.h"

namespace vl {
namespace {

TEST(HelpTour, WhatIsNewFromReleaseNotes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(help_tour::release_sentences("Faster lists. Sharper PDFs.. Tally import"),
              (V{"Faster lists.", "Sharper PDFs.", "Tally import."}));
    EXPECT_EQ(help_tour::release_sentences("Rates to 2.5 per cent.\nNew\nhelp page."),
              (V{"Rates to 2.5 per cent.", "New help page."}));  // no cut inside a number
    EXPECT_EQ(help_tour::release_sentences(""), (V{"Bug fixes and improvements."}));
    EXPECT_EQ(help_tour::release_sentences("  .  . "), (V{"Bug fixes and improvements."}));
    ASSERT_EQ(help_tour::tour_steps().size(), 8u);
    EXPECT_EQ(help_tour::tour_steps()[1].target, "[data-menu-action=menu_export]");
    EXPECT_EQ(help_tour::tour_steps()[4].target, "");
}

class HelpPages : public test::CompanyTest {};

TEST_F(HelpPages, TourOnTheMainMenuUntilDone) {
    int64_t me = user("asha");
    int64_t company = srv().add_company(me, "Asha Exports");
    auto c = as(me, company);
    auto menu = c.get("/menu");
    ASSERT_EQ(menu->status, 200);
    EXPECT_TRUE(test::has(menu, "id=\"tour-data\""));
    EXPECT_TRUE(test::has(menu, "Everything starts here."));
    EXPECT_TRUE(test::has(menu, "data-tour-main"));
    EXPECT_TRUE(test::has(menu, "data-tour-help"));
    EXPECT_TRUE(test::has(menu, "data-menu-action=\"menu_export\""));
    // Not on other pages, nor without a company.
    EXPECT_FALSE(test::has(c.get("/help"), "id=\"tour-data\""));
    EXPECT_FALSE(test::has(as(me).get("/companies"), "id=\"tour-data\""));

    // Finished twice: one row, ok both times; no more tour.
    for (int i = 0; i < 2; ++i) {
        auto r = c.get("/help/tour/done");
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "{\"ok\":true}");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_flags WHERE user_id = ? AND flag = 'tour_done' AND value = '1'", {me}),
              1);
    EXPECT_FALSE(test::has(c.get("/menu"), "id=\"tour-data\""));
    // Another person still gets it.
    int64_t other = user("bala");
    srv().add_member(company, other, "staff");
    EXPECT_TRUE(test::has(as(other, company).get("/menu"), "id=\"tour-data\""));

    // Show the tour again: back to the main menu, which offers it.
    auto r = c.get("/help/tour");
    EXPECT_EQ(location(r), "/menu");
    EXPECT_TRUE(test::has(c.get("/menu"), "id=\"tour-data\""));
    // Signed out: the sign-in page.
    EXPECT_EQ(location(srv().client().get("/help/tour/done")), "/login");
}

TEST_F(HelpPages, HelpPageHasTheGuideVersionAndSupport) {
    int64_t me = user("asha");
    auto page = as(me).get("/help");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "guide.html"));
    EXPECT_TRUE(test::has(page, std::string("<strong class=\"help-version\">") + APP_VERSION + "</strong>"));
    EXPECT_TRUE(test::has(page, "mailto:"));
    EXPECT_TRUE(test::has(page, "href=\"/help/tour\""));
    EXPECT_TRUE(test::has(page, "VELDORA now opens on a home page"));
}

}  // namespace
}  // namespace vl
