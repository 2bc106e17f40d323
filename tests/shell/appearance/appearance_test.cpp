// The appearance room through the real server: the colours, contrast
// warnings and CSS text of a saved appearance, the refusals of the form, the
// page in three languages, the look-and-feel choices with their rules, two
// choices posted at once, and every role keeping its own look.
#include "shell/appearance/appearance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/core/company/company_test_support.h"

namespace vl {
namespace appearance_test {

using nlohmann::json;

// A request that got no response gives null, and the false switches parse exceptions off, so a
// body that is not JSON gives a discarded value. Neither case throws from here.
json body_of(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

// With this header a save answers 200 or 400 with a JSON body; without it the same post redirects
// with 302 and leaves its messages as flashes.
const httplib::Headers kJson = {{"Accept", "application/json"}};

// The Blue and White form with some fields changed.
httplib::Params form(std::map<std::string, std::string> changes = {}) {
    // A full set of fields is filled in, so a test names just what it changes. A change overwrites
    // a value or adds a field, but cannot leave one out; an empty text is the nearest to that.
    std::map<std::string, std::string> f = {
        {"color_bg", "#F4F7FF"},     {"color_menu_box", "#FFFFFF"},   {"color_button", "#1E4FD8"},
        {"color_button_text", "#FFFFFF"}, {"color_heading", "#1E4FD8"}, {"color_text", "#1F2430"},
        {"color_table_head", "#1E4FD8"}, {"color_table_row", "#FFFFFF"}, {"color_input", "#FFFFFF"},
        {"color_border", "#C9D5F2"}, {"font", "segoe"},  {"size_heading", "medium"}, {"size_text", "medium"},
        {"size_table", "medium"},   {"size_button", "medium"}, {"theme", "blue_white"}, {"menu_cols", ""},
        {"dash_order", ""},         {"dash_hidden", ""}};
    for (const auto& [k, v] : changes) f[k] = v;
    return httplib::Params(f.begin(), f.end());
}

class Appearance : public test::CompanyTest {
protected:
    // The base runs first because user() and srv() come from it. One company with three roles: the
    // person who makes it is its admin, the other two join as accountant and staff.
    void SetUp() override {
        CompanyTest::SetUp();
        owner_ = user("asha");
        company_ = srv().add_company(owner_, "Asha Exports");
        accountant_ = user("ravi");
        staff_ = user("bala");
        srv().add_member(company_, accountant_, "accountant");
        srv().add_member(company_, staff_, "staff");
    }
    // Gives empty text both for a person without a preferences row and for an empty column, so a
    // comparison with "" means no more than that nothing is saved. The column name is joined into
    // the SQL, as a name cannot be bound.
    std::string stored(int64_t uid, const std::string& column) {
        auto row = srv().db()->query_one("SELECT " + column + " FROM user_preferences WHERE user_id = ?", {uid});
        return row ? row->s(column) : "";
    }
    // Writes straight to the database, past the checks of the server's forms, so values that the
    // forms refuse can be stored. The insert comes first because an UPDATE changes nothing for a
    // person who has no row yet; DO NOTHING leaves an existing row's other columns alone.
    void store(int64_t uid, const std::string& column, const std::string& text) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO user_preferences (user_id) VALUES (?) ON CONFLICT(user_id) DO NOTHING", {uid});
        d->execute("UPDATE user_preferences SET " + column + " = ? WHERE user_id = ?", {text, uid});
        tx.commit();
    }
    int64_t owner_ = 0, company_ = 0, accountant_ = 0, staff_ = 0;
};

// The warnings of a save: each pair below 4.5:1, its ratio to one decimal.
TEST_F(Appearance, ContrastWarningsNameEachPairAndItsRatio) {
    auto c = as(owner_, company_);
    // The ratio is (lighter + 0.05) / (darker + 0.05) of the two luminances. #888888 has about
    // 0.246: white, with 1, gives 1.05 / 0.296 = 3.5, and the slightly darker #F4F7FF, with about
    // 0.93, gives 0.98 / 0.296 = 3.3. The text is kept in a name because the flash check below
    // uses it again.
    const std::string bg = "Normal text on the app background are too close in colour (contrast 3.3:1; at least 4.5:1 reads well).";
    struct Case {
        std::map<std::string, std::string> changes;
        std::vector<std::string> warnings;
    } cases[] = {
        {{}, {}},
        {{{"color_text", "#888888"}},
         {bg, "Normal text on the menu boxes are too close in colour (contrast 3.5:1; at least 4.5:1 reads well).",
          "Normal text on the table rows are too close in colour (contrast 3.5:1; at least 4.5:1 reads well).",
          "Normal text in the input boxes are too close in colour (contrast 3.5:1; at least 4.5:1 reads well)."}},
        {{{"color_text", "#FFFFFF"}},
         {"Normal text on the app background are too close in colour (contrast 1.1:1; at least 4.5:1 reads well).",
          "Normal text on the menu boxes are too close in colour (contrast 1.0:1; at least 4.5:1 reads well).",
          "Normal text on the table rows are too close in colour (contrast 1.0:1; at least 4.5:1 reads well).",
          "Normal text in the input boxes are too close in colour (contrast 1.0:1; at least 4.5:1 reads well)."}},
        // 4.48 on white is written 4.5 but still warns; 4.54 does not.
        {{{"color_text", "#777777"}, {"color_bg", "#FFFFFF"}},
         {"Normal text on the app background are too close in colour (contrast 4.5:1; at least 4.5:1 reads well).",
          "Normal text on the menu boxes are too close in colour (contrast 4.5:1; at least 4.5:1 reads well).",
          "Normal text on the table rows are too close in colour (contrast 4.5:1; at least 4.5:1 reads well).",
          "Normal text in the input boxes are too close in colour (contrast 4.5:1; at least 4.5:1 reads well)."}},
        {{{"color_text", "#767676"}, {"color_bg", "#FFFFFF"}}, {}},
        {{{"color_button_text", "#1E4FD8"}},
         {"Button text on the buttons are too close in colour (contrast 1.0:1; at least 4.5:1 reads well)."}},
    };
    for (const auto& cs : cases) {
        auto r = c.post_form("/settings/appearance", form(cs.changes), kJson);
        ASSERT_EQ(r->status, 200) << r->body;
        auto j = body_of(r);
        EXPECT_TRUE(j["ok"].get<bool>());
        // The whole list is compared, so the order of the pairs counts as well: app background,
        // menu boxes, table rows, input boxes. A warning does not stop the save, which still
        // answers ok.
        EXPECT_EQ(j["warnings"].get<std::vector<std::string>>(), cs.warnings) << r->body;
    }
    // A form post flashes the notice, then one warning each, and still saves.
    auto r = c.post_form("/settings/appearance", form({{"color_text", "#888888"}}));
    ASSERT_EQ(r->status, 302);
    auto flashes = test::flash_messages(c);
    // One notice and the four warnings of the #888888 case.
    ASSERT_EQ(flashes.size(), 5u);
    EXPECT_EQ(flashes[0], "Appearance saved. It is used on every screen.");
    EXPECT_EQ(flashes[1], bg);
    // The search text has no space after the colon, so it relies on the stored JSON being written
    // compactly.
    EXPECT_NE(stored(owner_, "appearance").find("\"text\":\"#888888\""), std::string::npos);
    // Every built-in theme reads well on all seven pairs.
    for (const auto& t : appearance::themes()) {
        // color_keys() and a theme's colors are walked by the same index, so their orders must
        // match; a key added to one alone would pair names with the wrong colours.
        json colors = json::object();
        for (size_t i = 0; i < appearance::color_keys().size(); ++i)
            colors[std::string(appearance::color_keys()[i].key)] = t.colors[i];
        EXPECT_TRUE(appearance::warnings(appearance::normalise({{"colors", colors}})).empty()) << t.key;
    }
}

// The CSS every page puts in its head, from the saved settings.
TEST_F(Appearance, TheCssTextOfSavedSettings) {
    auto c = as(owner_, company_);
    // Each call saves the form anew and returns the css of that save, so the calls do not build on
    // one another: a field not named goes back to the Blue and White form.
    auto css = [&](std::map<std::string, std::string> changes) {
        auto r = c.post_form("/settings/appearance", form(changes), kJson);
        EXPECT_EQ(r->status, 200) << r->body;
        return body_of(r)["css"].get<std::string>();
    };
    // The text is compared whole, so the order of the variables counts. Colours in upper case
    // stand in the form, while lower-case ones are worked out: #e4eafa is the button colour at 12%
    // over white (255 - 0.12 x 225 = 228, hex e4), and #16399c is the same colour at 72% over
    // black (30 x 0.72 = 21.6, hex 16).
    EXPECT_EQ(css({}),
              ":root{--ap-bg:#F4F7FF;--ap-box:#FFFFFF;--ap-btn:#1E4FD8;--ap-btn-text:#FFFFFF;--ap-heading:#1E4FD8;"
              "--ap-text:#1F2430;--ap-th:#1E4FD8;--ap-th-text:#FFFFFF;--ap-row:#FFFFFF;--ap-row-alt:#f2f4fd;"
              "--ap-input:#FFFFFF;--ap-border:#C9D5F2;--ap-muted:#70747f;--ap-soft:#e4eafa;--ap-link:#1E4FD8;"
              "--ap-top-border:#16399c;--ap-font:\"Segoe UI Variable Text\", \"Segoe UI\", \"Noto Sans Tamil\", "
              "system-ui, sans-serif;--ap-head-scale:1.0;--ap-text-scale:1.0;--ap-table-scale:1.0;--ap-btn-scale:1.0;"
              "--ap-menu-cols:repeat(auto-fill, minmax(240px, 1fr));font-size:16.0px}"
              ":root,body{--sidebar:#1E4FD8;--on-sidebar:#FFFFFF;--main:#1E4FD8;--on-main:#FFFFFF;--dash:#1E4FD8;"
              "--soft:#e4eafa;--accent:#1E4FD8;--main-text:#1E4FD8;--dash-text:#1E4FD8}");
    // The root font size follows the text scale from a base of 16 pixels: large is 16 x 1.125 =
    // 18, small is 16 x 0.875 = 14. Just the listed parts are looked for, so other variables may
    // change without failing a case.
    struct Case {
        std::map<std::string, std::string> changes;
        std::vector<std::string> parts;
    } cases[] = {
        {{{"size_text", "large"}}, {"--ap-text-scale:1.125;", "font-size:18.0px}"}},
        {{{"size_text", "small"}, {"size_heading", "small"}}, {"--ap-head-scale:0.85;", "--ap-text-scale:0.875;", "font-size:14.0px}"}},
        {{{"size_text", "xl"}, {"size_table", "xl"}}, {"--ap-table-scale:1.3;", "font-size:20.0px}"}},
        {{{"menu_cols", "3"}}, {"--ap-menu-cols:repeat(3, minmax(0, 1fr));"}},
        {{{"font", "noto_tamil"}}, {"--ap-font:\"Noto Sans Tamil\", \"Segoe UI\", system-ui, -apple-system, sans-serif;"}},
        // A light table header takes dark text; a button too pale on the background leaves links to the headings.
        {{{"color_table_head", "#F0F0F0"}, {"color_button", "#9DB5F5"}},
         {"--ap-th-text:#111111;", "--ap-link:#1E4FD8;", "--main-text:#1E4FD8;"}},
    };
    for (const auto& cs : cases) {
        const std::string text = css(cs.changes);
        for (const auto& p : cs.parts) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    }
    // Halfway between 0 and 255 is 127.5, which rounds up to 128, hex 80.
    EXPECT_EQ(appearance::mix("#000000", "#FFFFFF", 0.5), "#808080");
}

// The form's refusals, in their order; nothing is stored.
TEST_F(Appearance, RefusedFieldsStoreNothing) {
    auto c = as(owner_, company_);
    // Two of the cases have two wrong fields, and the answer names the first in form order: the
    // colour before the font, the font before the heading size.
    struct Case {
        std::map<std::string, std::string> changes;
        std::string error;
    } cases[] = {
        {{{"color_bg", "#abc"}, {"font", "comic"}}, "Choose a valid colour for app background."},
        {{{"color_table_row", "white"}}, "Choose a valid colour for table rows."},
        {{{"font", "comic"}, {"size_heading", ""}}, "Choose one of the listed fonts."},
        {{{"size_heading", ""}}, "Choose a size for headings."},
        {{{"size_table", "huge"}}, "Choose a size for tables."},
        {{{"menu_cols", "5"}}, "Choose 2, 3 or 4 boxes per row, or Automatic."},
    };
    for (const auto& cs : cases) {
        auto r = c.post_form("/settings/appearance", form(cs.changes), kJson);
        ASSERT_EQ(r->status, 400) << cs.error;
        EXPECT_EQ(body_of(r)["error"], cs.error);
        EXPECT_FALSE(body_of(r)["ok"].get<bool>());
    }
    // Still empty after the whole run of refusals, so no refused form was saved in part.
    EXPECT_EQ(stored(owner_, "appearance"), "");
    // Without the JSON header the same refusal becomes a redirect back to the page, with the error
    // as its flash message.
    auto r = c.post_form("/settings/appearance", form({{"menu_cols", "9"}}));
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/settings/appearance");
    EXPECT_EQ(test::flash_messages(c), std::vector<std::string>{"Choose 2, 3 or 4 boxes per row, or Automatic."});
    // An empty button size counts as medium.
    ASSERT_EQ(c.post_form("/settings/appearance", form({{"size_button", ""}}), kJson)->status, 200);
}

// What is stored: the theme kept only with all its colours, upper case, the
// dashboard order cleaned.
TEST_F(Appearance, StoredSettings) {
    auto c = as(owner_, company_);
    // The input colour is posted in lower case and still counts as navy's, so the theme name is
    // kept. The dashboard lists hold a repeat and pie, which is not a known widget.
    std::map<std::string, std::string> navy = {
        {"color_bg", "#EEF1F8"}, {"color_menu_box", "#FFFFFF"}, {"color_button", "#1B2A4E"},
        {"color_button_text", "#FFFFFF"}, {"color_heading", "#1B2A4E"}, {"color_text", "#1F2430"},
        {"color_table_head", "#1B2A4E"}, {"color_table_row", "#FFFFFF"}, {"color_input", "#ffffff"},
        {"color_border", "#C5CCDD"}, {"theme", "navy"}, {"dash_order", "recent,rates,recent,pie"},
        {"dash_hidden", "rates,pie,rates"}, {"menu_cols", "4"}};
    ASSERT_EQ(c.post_form("/settings/appearance", form(navy))->status, 302);
    json s = json::parse(stored(owner_, "appearance"));
    EXPECT_EQ(s["theme"], "navy");
    EXPECT_EQ(s["colors"]["input"], "#FFFFFF");
    EXPECT_EQ(s["menu_cols"], "4");
    // The order keeps the first recent and rates, drops the repeated recent and the unknown pie,
    // then adds the widgets not named, in their default order. The hidden list is cleaned the same
    // way but nothing is added to it: rates,pie,rates leaves rates.
    EXPECT_EQ(s["dashboard"]["order"],
              json({"recent", "rates", "stat_sales", "stat_purchases", "stat_ledgers", "stat_unpaid_sales",
                    "stat_unpaid_purchases", "chart_month", "chart_year"}));
    EXPECT_EQ(s["dashboard"]["hidden"], json({"rates"}));
    // Keys sorted, as stored.
    EXPECT_EQ(stored(owner_, "appearance").rfind("{\"colors\":", 0), 0u);
    // One step of blue away from navy's text colour is enough: the form still says navy, but the
    // colours decide and the theme is stored as custom.
    navy["color_text"] = "#1f2431";
    ASSERT_EQ(c.post_form("/settings/appearance", form(navy))->status, 302);
    EXPECT_EQ(json::parse(stored(owner_, "appearance"))["theme"], "custom");
}

// Stored values that cannot be honoured fall back value by value; the older
// dark colour mode shows the Dark theme, on the page and on every page, until
// an appearance is saved.
TEST_F(Appearance, UnreadableStoredValuesFallBack) {
    auto c = as(owner_, company_);
    c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    // Text that is not JSON, JSON that is not an object and an empty object all count as nothing
    // saved, so the colour mode set above still chooses the theme.
    for (const char* raw : {"not json", "[1,2]", "{}"}) {
        store(owner_, "appearance", raw);
        auto page = c.get("/settings/appearance");
        ASSERT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("data-theme=\"dark\" aria-pressed=\"true\""), std::string::npos) << raw;
        EXPECT_NE(page->body.find("value=\"#12151C\""), std::string::npos) << raw;
        for (const char* path : {"/settings/appearance", "/menu", "/invoices"}) {
            auto shown = c.get(path);
            EXPECT_NE(shown->body.find("<style id=\"ap-vars\">:root{--ap-bg:#12151C;--ap-box:#1C212B;"),
                      std::string::npos)
                << raw << " " << path << ": the Dark theme's colours";
            EXPECT_NE(shown->body.find("/static/appearance.css"), std::string::npos) << raw << " " << path;
            EXPECT_NE(shown->body.find("id=\"frame-mode\""), std::string::npos)
                << "nothing saved: the mode button stays";
        }
    }
    // In light mode with nothing saved the pages carry the Blue and White colours.
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});
    EXPECT_NE(c.get("/menu")->body.find("<style id=\"ap-vars\">:root{--ap-bg:#F4F7FF;--ap-box:#FFFFFF;"),
              std::string::npos);
    c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    // Each value is judged alone: #abc is not a six-digit colour and gives way to the default,
    // #f4f7ff is good and is put in upper case, the number 3 becomes the text 3, and the unknown
    // theme and the number 7 as a font fall back to blue_white and segoe.
    store(owner_, "appearance", R"({"colors":{"text":"#abc","bg":"#f4f7ff"},"theme":"sunset","menu_cols":3,"font":7})");
    // Dark mode is passed in, yet the text colour falls back to Blue and White's: once an object
    // with usable values is saved, the mode has no say.
    auto s = appearance::effective(stored(owner_, "appearance"), "dark");
    EXPECT_EQ(s["colors"]["text"], "#1F2430");
    EXPECT_EQ(s["colors"]["bg"], "#F4F7FF");
    EXPECT_EQ(s["theme"], "blue_white");
    EXPECT_EQ(s["menu_cols"], "3");
    EXPECT_EQ(s["font"], "segoe");
    auto page = c.get("/settings/appearance");
    EXPECT_NE(page->body.find("value=\"#1F2430\""), std::string::npos);
    // Now saved: the colours decide light or dark on every page.
    EXPECT_NE(page->body.find("<style id=\"ap-vars\">:root{--ap-bg:#F4F7FF;"), std::string::npos);
    // The mode is still dark here; the saved colours are light, so the page goes without the dark
    // class.
    EXPECT_EQ(page->body.find("<html lang=\"en\" class=\"dark\""), std::string::npos);
}

// A saved appearance is on every page, whose header then leads to the
// Appearance page too and whose light or dark button changes the saved
// colours; staff save their own but only the company's admin may reset, and
// the reset saves the defaults, in light mode: a dark colour mode no longer
// changes them, the header's button does.
TEST_F(Appearance, EveryRoleSavesOnlyTheAdminResets) {
    auto staff = as(staff_, company_);
    // These are the Dark theme's own colours, so the name dark survives the save and is still
    // there after the refused resets below.
    std::map<std::string, std::string> dark = {
        {"color_bg", "#12151C"}, {"color_menu_box", "#1C212B"}, {"color_button", "#5B86FF"},
        {"color_button_text", "#0B1020"}, {"color_heading", "#8FB0FF"}, {"color_text", "#E7EAF0"},
        {"color_table_head", "#2A3550"}, {"color_table_row", "#1C212B"}, {"color_input", "#151922"},
        {"color_border", "#3A4050"}, {"theme", "dark"}, {"font", "roboto"}};
    ASSERT_EQ(staff.post_form("/settings/appearance", form(dark))->status, 302);
    for (const char* path : {"/menu", "/invoices", "/settings/appearance"}) {
        auto page = staff.get(path);
        ASSERT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find("class=\"dark\""), std::string::npos) << path;
        EXPECT_NE(page->body.find("--ap-bg:#12151C;"), std::string::npos) << path;
        EXPECT_NE(page->body.find("/static/appearance.css"), std::string::npos) << path;
        EXPECT_NE(page->body.find("data-uifont=\"roboto\""), std::string::npos) << path;
        // With an appearance saved, the header's form posts to the mode route instead of
        // /preferences, and its button offers the opposite of what is shown: light, since these
        // colours are dark.
        EXPECT_NE(page->body.find("action=\"/settings/appearance/mode\" class=\"frame-pref\" id=\"frame-mode\""),
                  std::string::npos)
            << path << ": the colours decide the mode, and the header's button changes them";
        EXPECT_NE(page->body.find("name=\"color_mode\" value=\"light\">Light mode</button>"), std::string::npos)
            << path;
        EXPECT_NE(page->body.find("id=\"frame-appearance\" href=\"/settings/appearance\""), std::string::npos) << path;
    }
    // Both roles are members who can open the Appearance page, but a reset needs more than that;
    // the refusals leave the staff member's saved theme as it was.
    EXPECT_EQ(staff.post_form("/settings/appearance/reset", {})->status, 403);
    EXPECT_EQ(as(accountant_, company_).post_form("/settings/appearance/reset", {})->status, 403);
    EXPECT_EQ(json::parse(stored(staff_, "appearance"))["theme"], "dark");
    // The owner's page offers the reset, the staff page does not.
    EXPECT_EQ(staff.get("/settings/appearance")->body.find("/settings/appearance/reset"), std::string::npos);
    auto owner = as(owner_, company_);
    // Puts the owner in dark mode first, so that the light mode seen after the reset must come
    // from the reset.
    owner.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    EXPECT_NE(owner.get("/settings/appearance")->body.find("/settings/appearance/reset"), std::string::npos);
    auto r = owner.post_form("/settings/appearance/reset", {});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(test::flash_messages(owner),
              std::vector<std::string>{"Appearance reset to the default: Light theme, navy accent, normal text and "
                                       "the Blue and White colours."});
    const std::string saved = stored(owner_, "appearance");
    // The reset writes the defaults out instead of emptying the column. With an empty one the
    // person would count as having nothing saved, and the next switch to dark mode would bring in
    // the Dark theme.
    EXPECT_TRUE(appearance::is_saved(saved)) << saved << ": the defaults, saved as such";
    EXPECT_EQ(json::parse(saved)["theme"], "blue_white");
    EXPECT_EQ(stored(owner_, "color_mode"), "light") << "the default is the light one";
    for (const char* path : {"/menu", "/invoices", "/settings/appearance"}) {
        auto page = owner.get(path);
        EXPECT_EQ(page->body.find("<html lang=\"en\" class=\"dark\""), std::string::npos) << path;
        EXPECT_NE(page->body.find("<style id=\"ap-vars\">:root{--ap-bg:#F4F7FF;"), std::string::npos) << path;
        // The default font puts no data-uifont on the page, where roboto did above.
        EXPECT_EQ(page->body.find("data-uifont"), std::string::npos) << path;
        EXPECT_NE(page->body.find("id=\"frame-mode\""), std::string::npos) << path << ": the mode button stays";
        EXPECT_NE(page->body.find("name=\"color_mode\" value=\"dark\">Dark mode</button>"), std::string::npos)
            << path;
    }
    // A dark colour mode no longer changes the saved defaults; the header's button does.
    owner.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    EXPECT_NE(owner.get("/menu")->body.find("--ap-bg:#F4F7FF;"), std::string::npos);
    owner.post_form("/settings/appearance/mode", {{"color_mode", "dark"}, {"_back", "/menu"}});
    EXPECT_NE(owner.get("/menu")->body.find("--ap-bg:#12151C;"), std::string::npos);
}

// Every page carries the appearance in use: a new person's pages, and the
// signed-out pages, the Blue and White colours; dark mode with nothing saved
// the Dark theme's. The header's light and dark button works whatever is
// saved: over a saved appearance it puts the Dark theme's or the Blue and
// White colours in place of the saved ones and keeps the other choices.
TEST_F(Appearance, EveryPageCarriesTheAppearanceAndTheHeaderSwitchesLightAndDark) {
    // Both texts start at the style element and run through the first three colours, so they match
    // the page's own variables and not a colour that happens to be named elsewhere on it.
    const std::string blue_white = "<style id=\"ap-vars\">:root{--ap-bg:#F4F7FF;--ap-box:#FFFFFF;--ap-btn:#1E4FD8;";
    const std::string dark = "<style id=\"ap-vars\">:root{--ap-bg:#12151C;--ap-box:#1C212B;--ap-btn:#5B86FF;";
    auto signed_out = srv().client();
    for (const char* path : {"/login", "/register"}) {
        auto page = signed_out.get(path);
        ASSERT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find(blue_white), std::string::npos) << path;
        EXPECT_NE(page->body.find("/static/appearance.css"), std::string::npos) << path;
    }
    auto c = as(owner_, company_);
    ASSERT_EQ(stored(owner_, "appearance"), "") << "a new person has nothing saved";
    for (const char* path : {"/menu", "/invoices", "/settings"}) {
        auto page = c.get(path);
        EXPECT_NE(page->body.find(blue_white), std::string::npos) << path;
        EXPECT_NE(page->body.find("/static/appearance.css"), std::string::npos) << path;
        // With nothing saved the header's button posts to /preferences. After the save below the
        // same button posts to the mode route, which has to change saved colours as well.
        EXPECT_NE(page->body.find("action=\"/preferences\" class=\"frame-pref\" id=\"frame-mode\""),
                  std::string::npos)
            << path;
    }
    c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    EXPECT_NE(c.get("/menu")->body.find(dark), std::string::npos);
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});

    // One dashboard choice saved: the header still offers dark mode.
    ASSERT_EQ(c.post_form("/settings/appearance", form({{"dash_hidden", "rates"}, {"font", "roboto"}}))->status, 302);
    auto menu = c.get("/menu")->body;
    EXPECT_NE(menu.find(blue_white), std::string::npos);
    EXPECT_NE(menu.find("action=\"/settings/appearance/mode\" class=\"frame-pref\" id=\"frame-mode\""),
              std::string::npos);
    EXPECT_NE(menu.find("name=\"color_mode\" value=\"dark\">Dark mode</button>"), std::string::npos);

    // _back names the page to return to, so the redirect goes to /invoices and not to the
    // Appearance page.
    auto r = c.post_form("/settings/appearance/mode", {{"color_mode", "dark"}, {"_back", "/invoices"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/invoices");
    EXPECT_EQ(test::flash_messages(c),
              std::vector<std::string>{
                  "Dark mode: the Dark theme's colours are used. Other colours can be chosen under Appearance."});
    // The colours and the theme name are replaced as a set, while font and dashboard stay. The
    // separate color_mode column is set too, so it agrees with the colours.
    json s = json::parse(stored(owner_, "appearance"));
    EXPECT_EQ(s["theme"], "dark");
    EXPECT_EQ(s["colors"]["bg"], "#12151C");
    EXPECT_EQ(s["font"], "roboto") << "the other choices stay";
    EXPECT_EQ(s["dashboard"]["hidden"], json({"rates"}));
    EXPECT_EQ(stored(owner_, "color_mode"), "dark");
    menu = c.get("/menu")->body;
    EXPECT_NE(menu.find(dark), std::string::npos);
    EXPECT_NE(menu.find("<html lang=\"en\" class=\"dark\""), std::string::npos);
    EXPECT_NE(menu.find("name=\"color_mode\" value=\"light\">Light mode</button>"), std::string::npos);

    r = c.post_form("/settings/appearance/mode", {{"color_mode", "light"}, {"_back", "/menu"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(test::flash_messages(c),
              std::vector<std::string>{
                  "Light mode: the Blue and White colours are used. Other colours can be chosen under Appearance."});
    s = json::parse(stored(owner_, "appearance"));
    EXPECT_EQ(s["theme"], "blue_white");
    EXPECT_EQ(s["dashboard"]["hidden"], json({"rates"}));
    EXPECT_EQ(stored(owner_, "color_mode"), "light");
    menu = c.get("/menu")->body;
    EXPECT_NE(menu.find(blue_white), std::string::npos);
    EXPECT_EQ(menu.find("<html lang=\"en\" class=\"dark\""), std::string::npos);

    // In Tamil, and refused for any other mode.
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    // Showing a page uses up any message still waiting, so the one note counted below is the mode
    // change's.
    c.get("/menu");
    c.post_form("/settings/appearance/mode", {{"color_mode", "dark"}, {"_back", "/menu"}});
    auto notes = test::flash_messages(c);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].find("Dark mode"), std::string::npos) << notes[0];
    EXPECT_EQ(c.post_form("/settings/appearance/mode", {{"color_mode", "sepia"}})->status, 400);
    // With nothing saved the button stores the colour mode alone.
    store(owner_, "appearance", "{}");
    c.post_form("/settings/appearance/mode", {{"color_mode", "light"}, {"_back", "/menu"}});
    EXPECT_EQ(stored(owner_, "appearance"), "{}");
    EXPECT_EQ(stored(owner_, "color_mode"), "light");
}

// The widgets of the dashboard in the order each widget's first box has on a page.
std::vector<std::string> widgets_on(const std::string& html) {
    // Takes the text between each data-widget mark and the next quote. Boxes of one widget that
    // follow each other count once: rates, rates, recent gives rates, recent. A widget whose boxes
    // are split by another's would be listed twice, so a torn order also fails the comparisons.
    std::vector<std::string> out;
    const std::string mark = "data-widget=\"";
    for (size_t p = html.find(mark); p != std::string::npos; p = html.find(mark, p + 1)) {
        const size_t start = p + mark.size();
        std::string id = html.substr(start, html.find('"', start) - start);
        if (out.empty() || out.back() != id) out.push_back(id);
    }
    return out;
}

// The dashboard shows its boxes in the person's order and leaves out the
// widgets the person unticked; the Appearance page offers the widgets the
// dashboard has boxes for.
TEST_F(Appearance, DashboardFollowsTheWidgetOrderAndLeavesOutTheHidden) {
    auto c = as(owner_, company_);
    using V = std::vector<std::string>;
    // The default order, without stat_purchases and chart_year: those two are known names in the
    // stored order but have no box here, so neither page lists them.
    const V all = {"stat_sales",  "stat_ledgers", "stat_unpaid_sales", "stat_unpaid_purchases", "rates",
                   "chart_month", "recent"};
    auto dash = c.get("/dashboard");
    ASSERT_EQ(dash->status, 200);
    EXPECT_EQ(widgets_on(dash->body), all);
    EXPECT_NE(dash->body.find("id=\"dash-rates\""), std::string::npos);
    EXPECT_EQ(widgets_on(c.get("/settings/appearance")->body), all) << "one tick box each";

    // Widgets named in the order come first and the others follow in default order. In the first
    // case rates is named but hidden, so recent and chart_month lead; in the last, stat_purchases
    // and chart_year are named but have no boxes, so they are passed over.
    struct Case {
        std::string order, hidden;
        V shown;
    };
    const Case cases[] = {
        {"recent,rates,chart_month",
         "rates",
         {"recent", "chart_month", "stat_sales", "stat_ledgers", "stat_unpaid_sales", "stat_unpaid_purchases"}},
        {"", "stat_sales,stat_ledgers,stat_unpaid_sales,stat_unpaid_purchases,chart_month,recent", {"rates"}},
        {"stat_unpaid_purchases,stat_purchases,chart_year,stat_sales",
         "",
         {"stat_unpaid_purchases", "stat_sales", "stat_ledgers", "stat_unpaid_sales", "rates", "chart_month",
          "recent"}},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(
            c.post_form("/settings/appearance", form({{"dash_order", k.order}, {"dash_hidden", k.hidden}}))->status,
            302);
        dash = c.get("/dashboard");
        ASSERT_EQ(dash->status, 200);
        EXPECT_EQ(widgets_on(dash->body), k.shown) << k.order << " / " << k.hidden;
        // Both sides are yes or no: the rates box must be there exactly when the case expects
        // rates among the widgets.
        EXPECT_EQ(dash->body.find("id=\"dash-rates\"") != std::string::npos,
                  std::find(k.shown.begin(), k.shown.end(), "rates") != k.shown.end())
            << k.hidden;
    }
    // Unticked "Live rates": no rates box.
    ASSERT_EQ(c.post_form("/settings/appearance", form({{"dash_hidden", "rates"}}))->status, 302);
    EXPECT_EQ(c.get("/dashboard")->body.find("Exchange rates to rupees"), std::string::npos);
    auto page = c.get("/settings/appearance");
    // The tag closes right after the widget's name, so a checked attribute there would make the
    // search fail.
    EXPECT_NE(page->body.find("<input type=\"checkbox\" data-widget=\"rates\"> "), std::string::npos) << "unticked";

    // The staff dashboard's latest invoices are the recent widget.
    auto staff = as(staff_, company_);
    // Seen before the widget is hidden; without this the absence afterwards would prove nothing.
    EXPECT_NE(staff.get("/dashboard")->body.find("Latest invoices"), std::string::npos);
    ASSERT_EQ(staff.post_form("/settings/appearance", form({{"dash_hidden", "recent"}}))->status, 302);
    EXPECT_EQ(staff.get("/dashboard")->body.find("Latest invoices"), std::string::npos);
}

// The Appearance page is in the person's language.
TEST_F(Appearance, ThePageInThreeLanguages) {
    auto c = as(owner_, company_);
    // Saves a text colour with weak contrast so that the page has a warning to show in the chosen
    // language.
    c.post_form("/settings/appearance", form({{"color_text", "#888888"}}));
    const std::pair<const char*, const char*> langs[] = {
        {"en", "Your own colours"}, {"ta", "உங்கள் சொந்த நிறங்கள்"}, {"hi", "आपके अपने रंग"}};
    for (const auto& [lang, text] : langs) {
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
        auto page = c.get("/settings/appearance");
        ASSERT_EQ(page->status, 200);
        EXPECT_NE(page->body.find(text), std::string::npos) << lang;
    }
    // The loop ended on Hindi and the language is kept, so this page is in Hindi; a new last entry
    // in langs would break the two checks below.
    auto page = c.get("/settings/appearance");
    EXPECT_NE(page->body.find("सामान्य पाठ"), std::string::npos) << "the warning's label in Hindi";
    EXPECT_NE(page->body.find("कंट्रास्ट 3.3:1"), std::string::npos);
}

// One look-and-feel change at a time, with the rules that move the theme.
TEST_F(Appearance, LookAndFeelChanges) {
    auto c = as(owner_, company_);
    // The steps build on each other, so their order matters. Setting the mode can move the theme:
    // dark turns the light theme into dark, while auto leaves the theme alone. The look decides
    // which light theme is meant: after the classic look, mode light gives classic_blue. Changing
    // zuv-fx by itself keeps the glass theme.
    struct Step {
        std::string key, value;
        std::map<std::string, std::string> expect;  // keys to check afterwards
        std::string error;
    } steps[] = {
        {"zuv-theme", "glass", {{"zuv-theme", "glass"}, {"zuv-look", "glass"}, {"zuv-fx", "dark"}, {"zuv-mode", "dark"}}, ""},
        {"zuv-fx", "light", {{"zuv-theme", "glass"}, {"zuv-fx", "light"}}, ""},
        {"zuv-theme", "light", {{"zuv-theme", "light"}, {"zuv-look", "living"}, {"zuv-mode", "light"}}, ""},
        {"zuv-mode", "dark", {{"zuv-theme", "dark"}}, ""},
        {"zuv-mode", "auto", {{"zuv-theme", "dark"}, {"zuv-mode", "auto"}}, ""},
        {"zuv-look", "classic", {{"zuv-look", "classic"}, {"zuv-theme", "dark"}}, ""},
        {"zuv-mode", "light", {{"zuv-theme", "classic_blue"}}, ""},
        {"zuv-volume", "0", {{"zuv-volume", "0"}}, ""},
        {"zuv-volume", "101", {}, "Volume must be 0 to 100."},
        {"zuv-volume", "3.5", {}, "Volume must be 0 to 100."},
        {"zuv-sound", "loud", {}, "Unknown setting."},
        {"zuv-colour", "red", {}, "Unknown setting."},
        {"zuv-theme", "sunset", {}, "Unknown theme."},
        {"zuv-accent", "ruby", {{"zuv-accent", "ruby"}}, ""},
    };
    for (const auto& st : steps) {
        // The raw text is kept, so a refusal that stored the same settings in another form would
        // be noticed too.
        const std::string before = stored(owner_, "ui_prefs");
        auto r = c.post_form("/settings/ui", {{"key", st.key}, {"value", st.value}});
        auto j = body_of(r);
        if (!st.error.empty()) {
            EXPECT_EQ(r->status, 400) << st.key;
            EXPECT_EQ(j["error"], st.error);
            EXPECT_EQ(stored(owner_, "ui_prefs"), before) << "a refusal stores nothing";
            continue;
        }
        ASSERT_EQ(r->status, 200) << r->body;
        // st.expect names just the keys a step is about; the line after compares the whole reply
        // with the stored object, so the two cannot drift apart.
        for (const auto& [k, v] : st.expect) EXPECT_EQ(j["prefs"][k], v) << st.key << "=" << st.value << " " << k;
        EXPECT_EQ(json::parse(stored(owner_, "ui_prefs")), j["prefs"]);
    }
    auto page = c.get("/menu");
    // The sum of the steps: the classic look, light mode and classic_blue theme are from before
    // the refusals, which changed nothing, and ruby is from the last step.
    EXPECT_NE(page->body.find("data-look=\"classic\" data-accent=\"ruby\" data-mode=\"light\" data-theme=\"classic_blue\""),
              std::string::npos);
    auto reset = body_of(c.post_form("/settings/ui", {{"reset", "1"}}));
    EXPECT_EQ(reset["prefs"]["zuv-look"], "living");
    EXPECT_EQ(reset["prefs"]["zuv-volume"], "35");
    EXPECT_NE(stored(owner_, "ui_prefs"), "{}") << "a reset counts as saved";
}

// Stored preferences are cleaned key by key.
TEST_F(Appearance, StoredLookIsCleaned) {
    auto c = as(owner_, company_);
    // font, volume and look are the values expected after cleaning, with 100, 35 and living as
    // defaults. One bad value does not spoil the others: volume 101 is over the limit and becomes
    // 35, while glass beside it stays. The number 115 and the text 100 are both accepted and come
    // out as text.
    struct Case {
        std::string raw, font, volume, look;
    } cases[] = {
        {R"({"zuv-font":115,"zuv-volume":"100"})", "115", "100", "living"},
        {R"({"zuv-volume":"101","zuv-look":"glass"})", "100", "35", "glass"},
        {R"({"zuv-volume":-1})", "100", "35", "living"},
        {R"({"zuv-volume":3.5,"zuv-look":"\"><b>"})", "100", "35", "living"},
        {R"(["zuv-font"])", "100", "35", "living"},
        {"not json", "100", "35", "living"},
    };
    for (const auto& cs : cases) {
        store(owner_, "ui_prefs", cs.raw);
        auto j = body_of(c.get("/settings/ui"));
        EXPECT_EQ(j["prefs"]["zuv-font"], cs.font) << cs.raw;
        EXPECT_EQ(j["prefs"]["zuv-volume"], cs.volume) << cs.raw;
        EXPECT_EQ(j["prefs"]["zuv-look"], cs.look) << cs.raw;
        // All nine settings come back however few were stored.
        EXPECT_EQ(j["prefs"].size(), 9u);
        auto page = c.get("/menu");
        const auto at = page->body.find("data-ui=\"");
        // substr throws when its start is past the end, so a missing data-ui has to stop the test
        // here.
        ASSERT_NE(at, std::string::npos);
        const std::string attrs = page->body.substr(at, page->body.find('>', at) - at);
        EXPECT_EQ(attrs.find("<b>"), std::string::npos);
        EXPECT_EQ(std::count(attrs.begin(), attrs.end(), '"') % 2, 0);
    }
}

// A look stored by any way shows on the very next page, also when it goes
// back to one shown before, and each person sees their own.
TEST_F(Appearance, AStoredLookShowsOnTheNextPage) {
    auto owner = as(owner_, company_);
    auto staff = as(staff_, company_);
    // The owner's first look returns in the fourth step, and the staff member goes from glass to
    // the defaults and back to glass. Because store() does not go through the server's routes, a
    // look remembered from an earlier step would show up as the wrong accent.
    struct Step {
        int64_t uid;
        std::string raw, look, accent;
    } steps[] = {
        {owner_, R"({"zuv-look":"classic","zuv-accent":"ruby"})", "classic", "ruby"},
        {staff_, R"({"zuv-look":"glass","zuv-accent":"gold"})", "glass", "gold"},
        {owner_, R"({"zuv-look":"living","zuv-accent":"violet"})", "living", "violet"},
        {owner_, R"({"zuv-look":"classic","zuv-accent":"ruby"})", "classic", "ruby"},
        {staff_, "{}", "living", "navy"},
        {staff_, R"({"zuv-look":"glass","zuv-accent":"gold"})", "glass", "gold"},
    };
    for (const auto& st : steps) {
        store(st.uid, "ui_prefs", st.raw);
        auto page = (st.uid == owner_ ? owner : staff).get("/menu");
        ASSERT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("data-look=\"" + st.look + "\" data-accent=\"" + st.accent + "\""), std::string::npos)
            << st.raw;
        auto j = body_of((st.uid == owner_ ? owner : staff).get("/settings/ui"));
        EXPECT_EQ(j["prefs"]["zuv-look"], st.look) << st.raw;
    }
}

// Two changes posted at the same moment: both are kept.
TEST_F(Appearance, TwoChangesAtOnceBothKept) {
    for (int round = 0; round < 8; ++round) {
        store(owner_, "ui_prefs", "{}");
        auto a = as(owner_, company_);
        auto b = as(owner_, company_);
        // Accent and volume change from round to round: violet with 10, gold with 11, up to gold
        // with 17.
        const std::string accent = round % 2 ? "gold" : "violet", volume = std::to_string(10 + round);
        // The two threads change different keys of the same stored object. If each request read
        // it, changed its own key and wrote it back with nothing to keep them apart, the later
        // write could drop the other's key. Each thread has its own client.
        std::thread one([&] { EXPECT_EQ(a.post_form("/settings/ui", {{"key", "zuv-accent"}, {"value", accent}})->status, 200); });
        std::thread two([&] { EXPECT_EQ(b.post_form("/settings/ui", {{"key", "zuv-volume"}, {"value", volume}})->status, 200); });
        // Both must be finished before the row is read, and destroying a std::thread that is still
        // joinable ends the program.
        one.join();
        two.join();
        json s = json::parse(stored(owner_, "ui_prefs"));
        EXPECT_EQ(s["zuv-accent"], accent) << round;
        EXPECT_EQ(s["zuv-volume"], volume) << round;
    }
}

// Staff and accountants keep their own look while a company is open.
TEST_F(Appearance, EveryRoleKeepsItsOwnLook) {
    const std::pair<int64_t, const char*> people[] = {{staff_, "gold"}, {accountant_, "emerald"}, {owner_, "violet"}};
    for (const auto& [uid, accent] : people) {
        auto c = as(uid, company_);
        EXPECT_EQ(c.get("/settings/ui")->status, 200);
        auto r = c.post_form("/settings/ui", {{"key", "zuv-accent"}, {"value", accent}});
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_NE(c.get("/invoices")->body.find(std::string("data-accent=\"") + accent + "\""), std::string::npos);
        EXPECT_EQ(c.get("/settings/appearance")->status, 200);
    }
    // Read after all three have saved, so a look written to the company or to another person's row
    // would show here.
    for (const auto& [uid, accent] : people) EXPECT_EQ(json::parse(stored(uid, "ui_prefs"))["zuv-accent"], accent);
    // The saved look is the home hub's look from then on.
    auto c = as(staff_, company_);
    c.post_form("/settings/ui", {{"key", "zuv-look"}, {"value", "classic"}});
    EXPECT_NE(c.get("/menu")->body.find("data-look=\"classic\""), std::string::npos);
}

}  // namespace appearance_test
}  // namespace vl
