// The home hub's tables and small rules: the letters of a page's tiles, the
// underlined letter, the hub section of every page, and the boxes of the
// home page for each person.
#include <gtest/gtest.h>

#include "shell/home/hub.h"
#include "shell/home/living.h"

namespace vl {
namespace {

// Keeps the order of hub::tiles, because letters are handed out by position: an earlier label can
// take a letter that a later one also contains. Anyone but an owner loses the tiles not marked for
// staff before letters are given, so hidden tiles use none up.
std::vector<std::string> kept_labels(const std::string& key, bool owner) {
    std::vector<std::string> out;
    for (const auto& t : hub::tiles(key))
        if (owner || t.staff) out.push_back(t.label);
    return out;
}

// The comma is added only once there is text, so an empty list gives "", as the staff's accounting
// page expects.
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
}

TEST(Hub, LettersOfEachSectionPage) {
    struct Case {
        const char* key;
        bool owner;
        const char* letters;
    } cases[] = {
        {"sales", true, "N,S,Q,D,C,U,P"},
        {"reports", true, "S,P,U,O,M,N,E,C,R,H,G,T,K,X,A,B"},
        {"export", false, "N,E,P,C"},
        {"purchases", false, "S,T"},
        {"accounting", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined(hub::assign_letters(kept_labels(c.key, c.owner))), c.letters) << c.key;
    // A label without a free letter or digit takes the reserve; 36 used leave none.
    std::vector<std::string> many(37, "A");
    auto letters = hub::assign_letters(many);
    // With 37 equal labels only the first can have its own A. The others draw on the reserve,
    // which starts at B here because A is taken, reaches 9 at index 35 and leaves index 36 without
    // a letter.
    EXPECT_EQ(letters[0], "A");
    EXPECT_EQ(letters[1], "B");
    EXPECT_EQ(letters[35], "9");
    EXPECT_EQ(letters[36], "");
    EXPECT_EQ(hub::assign_letters({"", "--"}), (std::vector<std::string>{"A", "B"}));
}

// The search ignores case and the label keeps its own. A letter the label lacks is added after it
// as a capital, while an empty or longer key underlines nothing. Escaping must not disturb the
// match: "<b>" with b marks the b between the two escaped brackets.
TEST(Hub, UnderlinedLetter) {
    struct Case {
        const char* label;
        const char* letter;
        const char* html;
    } cases[] = {
        {"Sales", "s", "<u class=\"kl\">S</u>ales"},
        {"Sales", "K", "Sales <u class=\"kl kl-extra\">K</u>"},
        {"Sales", "k", "Sales <u class=\"kl kl-extra\">K</u>"},
        {"Profit & Loss", "L", "Profit &amp; <u class=\"kl\">L</u>oss"},
        {"Profit & Loss", "", "Profit &amp; Loss"},
        {"Profit & Loss", "PL", "Profit &amp; Loss"},
        {"<b>", "b", "&lt;<u class=\"kl\">b</u>&gt;"},
        {"விற்பனை", "S", "விற்பனை <u class=\"kl kl-extra\">S</u>"},
        {"GSTR-1", "1", "GSTR-<u class=\"kl\">1</u>"},
    };
    for (const auto& c : cases) EXPECT_EQ(hub::keyed(c.label, c.letter), c.html) << c.label << " / " << c.letter;
}

TEST(Hub, HubSectionOfEachPage) {
    auto none = [](const std::string&) { return std::string(); };
    // Neither lambda captures anything and both have the same signature, so the ?: in the loop can
    // convert them to one function pointer type. A capture in either would stop it compiling.
    auto domestic = [](const std::string& name) { return name == "type" ? std::string("domestic") : std::string(); };
    struct Case {
        const char* endpoint;
        bool domestic_query;
        const char* hub;
    } cases[] = {
        {"invoices", true, "sales"},  // from the query alone, no database
        {"invoices", false, "export"},
        {"invoice_form", true, "sales"},
        {"challans", false, "sales"},
        {"notes_list", false, "sales"},
        {"products", false, "stock"},
        {"export_fx_report", false, "export"},
        {"dashboard", false, ""},
        {"ledgers_list", false, ""},
        {"acc_report", false, "accounting"},
        {"bills", false, "sales"},
        {"customers", false, "parties"},
        {"gst_filing", false, "gst"},  // by its gst_ prefix
    };
    for (const auto& c : cases)
        EXPECT_EQ(hub::hub_section_of(c.endpoint, {}, c.domestic_query ? domestic : none, nullptr, 0), c.hub)
            << c.endpoint;
    // A section's key and its title may differ, and a key can have a title without having tiles.
    EXPECT_EQ(hub::title_of("accounting"), "Accounts");
    EXPECT_EQ(hub::title_of("dashboard"), "Dashboard");
    EXPECT_FALSE(hub::has_tiles("dashboard"));
    EXPECT_TRUE(hub::item_endpoints("export").count("export_tracking"));
}

// The staff's boxes are the owner's list in the same order, without gstfiling, exptrack, pay_out,
// pay_in and notes.
TEST(Hub, ExtraBoxesOfTheHomePage) {
    EXPECT_EQ(joined(living::extra_box_keys(true)), "dashboard,challan,gstfiling,stock,exptrack,pay_out,pay_in,notes,parties,items");
    EXPECT_EQ(joined(living::extra_box_keys(false)), "dashboard,challan,stock,parties,items");
    // A staff member's commands are exactly those of five pages.
    std::set<std::string> staff;
    for (const auto& c : hub::commands())
        if (c.staff) staff.insert(c.endpoint);
    EXPECT_EQ(staff, (std::set<std::string>{"invoice_form", "customers", "stock_summary", "challans", "products"}));
    // The set above folds repeated endpoints together, so it would miss a further staff command
    // for one of the five pages. Counting rows catches that: eight commands share five endpoints.
    int staff_rows = 0;
    for (const auto& c : hub::commands()) staff_rows += c.staff;
    EXPECT_EQ(staff_rows, 8);
}

}  // namespace
}  // namespace vl
