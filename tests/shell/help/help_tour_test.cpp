// Help and the welcome tour: the what-is-new list made from release notes,
// the tour offered on the main menu until it is finished or skipped, shown
// again from Help, and the Help page itself.
#include "shell/help/help_tour.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "core/base/build_info.h"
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

// A page attribute's value as the browser reads it.
std::string attribute(const std::string& html, const std::string& mark) {
    auto p = html.find(mark);
    if (p == std::string::npos) return "";
    p += mark.size();
    std::string s = html.substr(p, html.find('"', p) - p);
    const std::pair<const char*, const char*> entities[] = {{"&quot;", "\""}, {"&#39;", "'"},  {"&lt;", "<"},
                                                            {"&gt;", ">"},    {"&#x2F;", "/"}, {"&#x3D;", "="},
                                                            {"&#x60;", "`"},  {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t q = s.find(from); q != std::string::npos; q = s.find(from, q + 1)) s.replace(q, strlen(from), to);
    return s;
}

// The tour names the keys the person has, the same the Shortcuts page shows,
// and says only what the program does.
TEST_F(HelpPages, TourNamesThePersonsOwnKeys) {
    int64_t me = user("asha");
    int64_t company = srv().add_company(me, "Asha Exports");
    auto c = as(me, company);
    const std::vector<std::pair<std::string, std::string>> mine = {
        {"search", "Ctrl+G"}, {"back", "Ctrl+B"}, {"new_bill", "Ctrl+J"}, {"menu_export", "Q"}};
    auto tour = [&] {
        auto steps = nlohmann::json::parse(attribute(c.get("/menu")->body, "id=\"tour-data\" data-steps=\""));
        std::string all;
        for (const auto& st : steps) all += st["text"].get<std::string>() + "\n";
        return all;
    };
    const std::string before = tour();
    for (const char* gone : {"Ctrl+K", "Press ?", "draft", "10 seconds", "Duplicate", "New invoice (Ctrl+N)"})
        EXPECT_EQ(before.find(gone), std::string::npos) << gone;
    for (const char* key : {"Press Ctrl+F and type", "Esc takes you one step back", "Open Export with E",
                            "Ctrl+N opens a new sales bill"})
        EXPECT_NE(before.find(key), std::string::npos) << key << "\n" << before;

    for (const auto& [action, combo] : mine)
        ASSERT_EQ(c.post_form("/shortcuts/save", {{"action", action}, {"combo", combo}})->status, 200) << action;
    const std::string after = tour();
    const std::string shortcuts = c.get("/shortcuts")->body;
    for (const auto& [action, combo] : mine) {
        EXPECT_EQ(attribute(shortcuts, "id=\"combo-" + action + "\" name=\"combo\" value=\""), combo) << action;
        EXPECT_NE(after.find(combo), std::string::npos) << combo << "\n" << after;
    }
    for (const char* old : {"Ctrl+F", "Esc", "Ctrl+N", "with E "}) EXPECT_EQ(after.find(old), std::string::npos) << old;

    // In Tamil and Hindi the sentences are the person's language, with the same keys.
    for (const auto& [lang, word] :
         std::vector<std::pair<std::string, std::string>>{{"ta", "அழுத்தி"}, {"hi", "दबाकर"}}) {
        exec(
            "INSERT INTO user_preferences (user_id, language) VALUES (?, ?) ON CONFLICT(user_id) DO UPDATE SET "
            "language = excluded.language",
            {me, lang});
        const std::string text = tour();
        EXPECT_NE(text.find(word), std::string::npos) << lang << "\n" << text;
        for (const auto& [action, combo] : mine) EXPECT_NE(text.find(combo), std::string::npos) << lang << " " << combo;
    }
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
