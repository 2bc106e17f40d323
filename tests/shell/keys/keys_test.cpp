// The keyboard room through the real server: the rules a typed combination
// meets (in their order), each person's keys saved and reset, the record every
// page gives its script, quick create, search anywhere and the Esc target.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "records/products/product_store.h"
#include "shell/keys/quick_create.h"
#include "shell/keys/search_anywhere.h"
#include "shell/keys/shortcut_prefs.h"
#include "tests/core/company/company_test_support.h"
#include "tests/support/long_words.h"

namespace vl {
namespace keys_test {

using nlohmann::json;

// Lowers one byte at a time, which is enough to compare the English group names the quick form
// sends. The cast to unsigned char is needed because tolower is undefined for negative values, and
// bytes of UTF-8 letters are negative where char is signed.
std::string text_lower(const json& j) {
    std::string s = j.get<std::string>();
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// A request that got no answer gives null, and an answer that is not JSON gives a discarded value
// instead of a throw, so a bad answer shows up in the caller's own expectation.
json body(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

// The value of an HTML attribute as the browser reads it.
std::string unescape(std::string s) {
    // The order matters: &amp; comes last, so text that was escaped twice loses one level only.
    // "&amp;lt;" becomes "&lt;" and stays so, because the &lt; pass is already over; with &amp;
    // first it would end as "<".
    const std::pair<const char*, const char*> entities[] = {{"&quot;", "\""}, {"&#39;", "'"},  {"&lt;", "<"},
                                                            {"&gt;", ">"},    {"&#x2F;", "/"}, {"&#x3D;", "="},
                                                            {"&#x60;", "`"},  {"&amp;", "&"}};
    // The search goes on one place after the character just written, so a replacement is not read
    // again as the start of another entity: "&amp;amp;" gives "&amp;".
    for (const auto& [from, to] : entities)
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) s.replace(p, strlen(from), to);
    return s;
}

// The shortcut record of a page, or null when the page has none.
json config_of(const httplib::Result& page) {
    // The record is JSON inside a double-quoted attribute, so its own quotes arrive as &quot; and
    // the next plain quote ends the value. That is why the text is cut out first and unescaped
    // after. The page must have been answered, since it is used here without a check.
    const std::string mark = "id=\"shortcut-data\" data-config=\"";
    auto p = page->body.find(mark);
    // The nullptr becomes a JSON null, which the tests ask for with is_null(). A record that is
    // there but is not JSON makes the parse below throw, and the test fails.
    if (p == std::string::npos) return nullptr;
    p += mark.size();
    return json::parse(unescape(page->body.substr(p, page->body.find('"', p) - p)));
}

// Gives the tests one company with its owner and one staff member, and short calls for the two
// shortcut addresses. Both people have no saved keys at the start, so a test that needs a changed
// key saves it through save() or writes the row itself.
class Keys : public test::CompanyTest {
protected:
    void SetUp() override {
        // The base goes first, because the lines after it already use the server to add people and
        // a company. The company needs its owner's id, and the membership needs both the company's
        // id and the staff member's.
        CompanyTest::SetUp();
        owner_ = user("asha");
        company_ = srv().add_company(owner_, "Asha Exports");
        staff_ = user("bala");
        srv().add_member(company_, staff_, "staff");
    }
    // Returns the whole answer and not just the JSON, since the tests check the status as well:
    // 200 with "combo" when the key is taken, 400 with "error" when it is refused.
    httplib::Result save(test::TestClient& c, const std::string& action, const std::string& combo) {
        return c.post_form("/shortcuts/save", {{"action", action}, {"combo", combo}});
    }
    // The action is the name of one shortcut, or "all" to clear the person's whole record.
    httplib::Result reset(test::TestClient& c, const std::string& action) {
        return c.post_form("/shortcuts/reset", {{"action", action}});
    }
    // Reads the saved text straight from the table, past any reading the server does. A person
    // without a row gives "", while a person whose changes were all reset has a row holding "{}",
    // so the two can be told apart.
    std::string stored(int64_t uid) {
        auto row = srv().db()->query_one("SELECT shortcuts FROM user_preferences WHERE user_id = ?", {uid});
        return row ? row->s("shortcuts") : "";
    }
    int64_t owner_ = 0, company_ = 0, staff_ = 0;
};

// Each typed combination for an action, and what saving it answers: the
// written form, or the sentence of the first rule it fails.
TEST_F(Keys, TypedCombinationsAreWrittenAndCheckedInOrder) {
    // Each row fills either combo or error. An empty error means the save must succeed and answer
    // combo.
    struct Case {
        std::string action, typed, combo, error;
    };
    // Two rows share this sentence: a bare Q for search, and Shift+Q for menu_items. Menu actions
    // do take a bare letter or digit, as the "q" and "7" rows show, but Shift takes that allowance
    // away again.
    const std::string typing = "Use Ctrl or Alt with this key (or a function key F1-F11), so typing is not affected.";
    // Several rows fix how typed text is read before a rule is applied. "meta+c" gets the Ctrl+C
    // sentence, so Meta counts as Ctrl. "Ctrl++" gets the same answer as "Ctrl", because the plus
    // sign separates and is not a key. "Ctrl Shift A" has no plus sign, so it is taken as one
    // unknown key name.
    const Case cases[] = {
        {"search", "ctrl + shift+ a", "Ctrl+Shift+A", ""},
        {"search", "control + alt + x", "",
         "Ctrl+Alt combinations are kept for typing special characters (AltGr). Choose another."},
        {"search", "shift+alt+TAB", "", "Alt+Shift+Tab cannot be used: Windows uses it to switch apps."},
        // Reserved comes before the AltGr rule.
        {"search", "Ctrl+Alt+Del", "", "Ctrl+Alt+Delete cannot be used: Windows keeps it for security."},
        {"search", "meta+c", "", "Ctrl+C cannot be used: it copies text."},
        {"configure", "F12", "", "F12 cannot be used: it is kept for the app's tools."},
        {"search", "Enter", "", "Enter cannot be used: it moves to the next field."},
        {"menu_items", "q", "Q", ""},
        {"menu_items", "7", "7", ""},
        {"search", "q", "", typing},
        {"menu_items", "Shift+Q", "", typing},
        {"delete", "Shift+Delete", "", "Shift alone with a key is used for typing. Add Ctrl or Alt."},
        {"delete", "Delete", "Delete", ""},
        {"print", "insert", "Insert", ""},
        {"excel", "Shift+F5", "Shift+F5", ""},
        {"excel", "alt+pageup", "Alt+PageUp", ""},
        {"excel", "Ctrl+é", "Ctrl+é", ""},
        {"journal", "F5", "",
         "F5 is already used for \"Payment voucher\". Change that one first, or choose another combination."},
        {"search", "esc", "",
         "Esc is already used for \"Back to the main menu (asks to save first); on the main menu: Select "
         "Company\". Change that one first, or choose another combination."},
        {"search", "Ctrl+A+B", "", "Use one key with Ctrl, Alt or Shift."},
        {"search", "Ctrl", "", "Add a key to Ctrl, Alt or Shift (for example Ctrl+K)."},
        {"search", "Ctrl++", "", "Add a key to Ctrl, Alt or Shift (for example Ctrl+K)."},
        {"search", "Ctrl Shift A", "", "\"Ctrl Shift A\" is not a key that can be used."},
        {"search", "Ctrl+F13", "", "\"F13\" is not a key that can be used."},
        {"search", "   ", "", "Press a key combination first."},
        {"next", "Ctrl+J", "", "This shortcut cannot be changed."},
        {"quick_copy", "Ctrl+J", "", "This shortcut cannot be changed."},
        {"no_such_action", "Ctrl+J", "", "This shortcut cannot be changed."},
    };
    auto c = as(owner_, company_);
    for (const auto& cs : cases) {
        auto r = save(c, cs.action, cs.typed);
        // The checks after this read through r, so a request without an answer has to stop the
        // test here.
        ASSERT_TRUE(r) << cs.typed;
        json j = body(r);
        if (cs.error.empty()) {
            EXPECT_EQ(r->status, 200) << cs.typed << " " << r->body;
            EXPECT_EQ(j["combo"], cs.combo) << cs.typed;
        } else {
            EXPECT_EQ(r->status, 400) << cs.typed;
            EXPECT_EQ(j["error"], cs.error) << cs.typed;
        }
        // Each row must start from the default keys. Without the reset, search would still hold
        // Ctrl+Shift+A from the first row, and the rows about keys in use could name another
        // action than the one expected.
        ASSERT_EQ(reset(c, "all")->status, 200);
    }
    // A staff member meets the same refusal, although payment vouchers are the owner's.
    auto s = as(staff_, company_);
    // Payment is missing from the keys a staff page is given, yet its F5 still counts as taken.
    // The check for a key in use therefore covers more than the actions this person can run.
    EXPECT_EQ(body(save(s, "journal", "F5"))["error"],
              "F5 is already used for \"Payment voucher\". Change that one first, or choose another combination.");
    // A refusal stores nothing.
    EXPECT_EQ(stored(staff_), "");
}

// Follows one record through saves and resets and compares the stored text exactly. It holds just
// the actions that differ from their defaults, so its content after each step shows what that step
// wrote or removed.
TEST_F(Keys, ChangesAreKeptSortedAndResetOneByOneOrAll) {
    auto c = as(owner_, company_);
    ASSERT_EQ(save(c, "journal", "Ctrl+J")->status, 200);
    ASSERT_EQ(save(c, "new_bill", "alt+n")->status, 200);
    // The typed "alt+n" is stored in its written form, Alt+N, the same form the save answers with.
    EXPECT_EQ(stored(owner_), R"({"journal":"Ctrl+J","new_bill":"Alt+N"})");
    // Typing the default again is the same as resetting it.
    EXPECT_EQ(body(save(c, "new_bill", "ctrl+n"))["combo"], "Ctrl+N");
    // Ctrl+N is the default of new_bill, so the save succeeds but its entry is dropped from the
    // record and not stored as a change.
    EXPECT_EQ(stored(owner_), R"({"journal":"Ctrl+J"})");
    // F7 is free now; resetting journal would take it back from payment.
    ASSERT_EQ(save(c, "payment", "F7")->status, 200);
    // A reset meets the rule about keys in use as a save does. Journal's default is F7, which
    // payment holds at this moment, so the reset is refused with 400 and both entries stay as they
    // were.
    auto r = reset(c, "journal");
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body(r)["error"], "F7 is now used for \"Payment voucher\". Change that one first.");
    EXPECT_EQ(stored(owner_), R"({"journal":"Ctrl+J","payment":"F7"})");
    // An action that cannot be changed is refused by reset with the same sentence that save gives.
    EXPECT_EQ(body(reset(c, "next"))["error"], "This shortcut cannot be changed.");
    // Once payment goes back to F5, its entry leaves the record and F7 is free again. Journal
    // keeps Ctrl+J, because resetting one action does not touch the others.
    EXPECT_EQ(reset(c, "payment")->status, 200);
    EXPECT_EQ(stored(owner_), R"({"journal":"Ctrl+J"})");
    // Clearing everything leaves the row in place with an empty object, not an empty text or a
    // missing row.
    EXPECT_EQ(reset(c, "all")->status, 200);
    EXPECT_EQ(stored(owner_), "{}");
    // Signed out: the sign-in page.
    auto out = srv().client();
    EXPECT_EQ(location(out.post_form("/shortcuts/save", {{"action", "help"}, {"combo", "F1"}})), "/login");
}

TEST_F(Keys, StoredEntriesThatCannotBeHonouredAreIgnored) {
    // The row is written straight into the table because save() would refuse most of it: "next"
    // cannot be changed, "bogus" is no action, and the value for "help" is a number and not a
    // text.
    exec("INSERT INTO user_preferences (user_id, shortcuts) VALUES (?, ?)",
         {owner_, R"({"journal":"Ctrl+J","next":"Ctrl+Q","bogus":"Ctrl+B","help":7})"});
    auto c = as(owner_, company_);
    json cfg = config_of(c.get("/menu"));
    // One bad entry does not spoil the others. Journal's change is honoured, help falls back to
    // its default Ctrl+H, and the two names that cannot be changed do not reach the page at all.
    EXPECT_EQ(cfg["keys"]["journal"], "Ctrl+J");
    EXPECT_EQ(cfg["keys"]["help"], "Ctrl+H");
    EXPECT_FALSE(cfg["keys"].contains("next"));
    EXPECT_FALSE(cfg["keys"].contains("bogus"));
    // Text that is not JSON reads as no change, and the next save replaces it.
    exec("UPDATE user_preferences SET shortcuts = 'not json' WHERE user_id = ?", {owner_});
    // With the record unreadable the page still opens, and journal is back on its default F7.
    EXPECT_EQ(config_of(c.get("/menu"))["keys"]["journal"], "F7");
    ASSERT_EQ(save(c, "help", "F1")->status, 200);
    // The new text holds help alone, so the save starts from an empty record when the old text
    // cannot be read.
    EXPECT_EQ(stored(owner_), R"({"help":"F1"})");
}

// What every page tells its script: the owner's vouchers and keys, the
// staff member's without the owner's actions, and nothing without a company.
TEST_F(Keys, EveryPageCarriesThePersonsShortcutRecord) {
    auto c = as(owner_, company_);
    json cfg = config_of(c.get("/customers"));
    ASSERT_TRUE(cfg.is_object());
    EXPECT_EQ(cfg["owner"], true);
    // The whole object is compared, so a voucher type that is added, dropped or moved to another
    // address fails here. Receipt and payment open the payment page, and the two notes open the
    // notes page, not the voucher page.
    const json vouchers = {{"sales", "/accounting/vouchers/new?type=sales"},
                           {"purchase", "/accounting/vouchers/new?type=purchase"},
                           {"receipt", "/accounting/payment/new?type=receipt"},
                           {"payment", "/accounting/payment/new?type=payment"},
                           {"contra", "/accounting/vouchers/new?type=contra"},
                           {"journal", "/accounting/vouchers/new?type=journal"},
                           {"credit_note", "/notes/new?type=credit"},
                           {"debit_note", "/notes/new?type=debit"}};
    EXPECT_EQ(cfg["vouchers"], vouchers);
    EXPECT_EQ(cfg["newBill"], "/bills/sales/new");
    EXPECT_EQ(cfg["newChallan"], "/challans/new");
    EXPECT_EQ(cfg["search"], "/search");
    EXPECT_EQ(cfg["quickForm"], "/quick/form");
    // The word KIND stands in the address where a kind such as item or ledger goes; the quick
    // create tests post to those addresses.
    EXPECT_EQ(cfg["quick"], "/quick/KIND");
    EXPECT_EQ(cfg["period"], "/accounting/period");
    EXPECT_EQ(cfg["help"], "/shortcuts");
    EXPECT_EQ(cfg["changeCompany"], "/companies/close");
    EXPECT_EQ(cfg["mainMenu"], "/menu");
    EXPECT_EQ(cfg["accounting"], "/accounting");
    // No period was chosen in this test, and the field is still an object, so a reader can look
    // inside it without checking for null first.
    EXPECT_EQ(cfg["periodNow"], json::object());
    // This number has to change together with the set of editable actions. Fixed ones such as
    // "next" are not counted, since the page does not send them among the keys.
    EXPECT_EQ(cfg["keys"].size(), 41u);  // every editable action
    EXPECT_EQ(cfg["keys"]["payment"], "F5");
    EXPECT_EQ(cfg["keys"]["menu_items"], "I");

    auto s = as(staff_, company_);
    json staff = config_of(s.get("/customers"));
    EXPECT_EQ(staff["owner"], false);
    // What staff may not use is emptied and not left out: vouchers stays an object and accounting
    // stays a text, so the record keeps its shape for both roles.
    EXPECT_EQ(staff["vouchers"], json::object());
    EXPECT_EQ(staff["accounting"], "");
    // These names must be absent altogether, not present with an empty key. "sales" is in the next
    // list although the staff record's vouchers are empty, so the two parts of the record are
    // decided separately.
    for (const char* owners : {"payment", "journal", "delete", "period", "view_toggle", "menu_purchases", "menu_gst"})
        EXPECT_FALSE(staff["keys"].contains(owners)) << owners;
    for (const char* anyone : {"sales", "search", "create", "back", "menu_sales", "menu_items"})
        EXPECT_TRUE(staff["keys"].contains(anyone)) << anyone;

    // Signed in without a company, and signed out: no record, no script.
    EXPECT_TRUE(config_of(as(owner_).get("/companies")).is_null());
    // The sign-in page must not load the script at all, while a page inside a company carries the
    // tag checked on the next line.
    EXPECT_FALSE(test::has(srv().client().get("/login"), "/static/shortcuts.js"));
    EXPECT_TRUE(test::has(c.get("/customers"), "<script src=\"/static/shortcuts.js\" defer></script>"));
}

TEST_F(Keys, ShortcutsPageListsEveryRowInTheReadersLanguage) {
    auto c = as(owner_, company_);
    ASSERT_EQ(save(c, "journal", "Ctrl+J")->status, 200);
    auto page = c.get("/shortcuts");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "<h1>Keyboard shortcuts</h1>"));
    // The box shows the saved Ctrl+J and not the default F7, so the page reads the person's own
    // record.
    EXPECT_TRUE(test::has(page, "id=\"combo-journal\" name=\"combo\" value=\"Ctrl+J\""));
    EXPECT_TRUE(test::has(page, "data-reset=\"journal\""));
    EXPECT_TRUE(test::has(page, "data-reset=\"all\""));
    EXPECT_TRUE(test::has(page, "Windows uses it to switch apps"));
    // Staff see the owner's rows without a box to change them.
    auto s = as(staff_, company_);
    auto staff_page = s.get("/shortcuts");
    // The box for search shows that the staff page does have boxes, so the missing journal box is
    // about the role. The owner has a saved change here and the staff member has none, and the
    // button that resets everything is missing from the staff page.
    EXPECT_FALSE(test::has(staff_page, "id=\"combo-journal\""));
    EXPECT_TRUE(test::has(staff_page, "id=\"combo-search\""));
    EXPECT_FALSE(test::has(staff_page, "data-reset=\"all\""));
    // In Tamil and Hindi.
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    EXPECT_TRUE(test::has(c.get("/shortcuts"), "விசைப்பலகை குறுக்குவழிகள்"));
    auto r = save(c, "search", "Ctrl+C");
    // The refusal follows the saved language, but the combination inside it keeps its written
    // form, Ctrl+C. Tests and scripts that compare combinations can rely on that form in Tamil as
    // well.
    EXPECT_EQ(body(r)["error"], "Ctrl+C பயன்படுத்த முடியாது: இது உரையை நகலெடுக்கிறது.");
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "hi"}});
    EXPECT_TRUE(test::has(c.get("/shortcuts"), "कीबोर्ड शॉर्टकट"));
    // Without a company: the company list.
    EXPECT_EQ(location(as(owner_).get("/shortcuts")), "/companies");
}

// ---- quick create

TEST_F(Keys, QuickFormOffersOwnersEveryKindAndStaffCustomers) {
    // Two people ask for the same form. The kinds are compared as an array, so their order counts
    // too.
    json owner = body(as(owner_, company_).get("/quick/form"));
    EXPECT_EQ(owner["owner"], true);
    EXPECT_EQ(owner["kinds"], json({"ledger", "customer", "supplier", "consignee", "item"}));
    // The loop below proves nothing on an empty or very short list, so the test first makes sure
    // there are groups to compare.
    ASSERT_GT(owner["groups"].size(), 10u);
    // Neighbours are compared in lower case, because a plain byte comparison puts all capitals
    // before small letters: "Zebra" would come before "apple". Equal names pass.
    bool sorted = true;
    for (size_t i = 1; i < owner["groups"].size(); ++i)
        sorted = sorted && text_lower(owner["groups"][i - 1]["name"]) <= text_lower(owner["groups"][i]["name"]);
    EXPECT_TRUE(sorted);
    // The whole answer is compared. Groups is an empty array and not missing, so the form has the
    // same fields for both roles.
    json staff = body(as(staff_, company_).get("/quick/form"));
    EXPECT_EQ(staff, json({{"owner", false}, {"groups", json::array()}, {"kinds", {"customer"}}}));
}

TEST_F(Keys, QuickCreateAnswersTheNewRowOrOneSentence) {
    auto c = as(owner_, company_);
    auto s = as(staff_, company_);
    // The group's id is looked up by name in the form's own answer, the way the dialog gets it, so
    // the test does not depend on the order in which groups were created.
    json form = body(c.get("/quick/form"));
    int64_t group = 0;
    for (const auto& g : form["groups"])
        if (g["name"] == "Sundry Debtors") group = g["id"];
    // With the id still 0, the ledger rows below could be refused for their group and not for the
    // amount they are meant to test.
    ASSERT_GT(group, 0);

    // Ledgers: a signed opening, and amounts that are not numbers.
    auto r = c.post_form("/quick/ledger", {{"name", "  Rent   Deposit "}, {"group_id", std::to_string(group)},
                                           {"opening", "500"}, {"opening_side", "cr"}});
    ASSERT_EQ(r->status, 200) << r->body;
    // Spaces at the ends are cut and runs inside are made single, so "  Rent   Deposit " is
    // answered, and named in the message, as "Rent Deposit".
    json made = body(r);
    EXPECT_EQ(made["name"], "Rent Deposit");
    EXPECT_EQ(made["message"], "Ledger \"Rent Deposit\" created.");
    // The side is kept in the sign: 500 on the credit side is stored as -500. This is why a typed
    // minus is refused further down, since the side is already chosen by Dr or Cr.
    EXPECT_EQ(srv().db()->scalar("SELECT opening FROM acc_ledgers WHERE id = ?", {made["id"].get<int64_t>()}).as_double(),
              -500.0);
    struct Refusal {
        std::string kind;
        httplib::Params fields;
        std::string error;
    };
    // Most rows break one rule and are otherwise acceptable, so the sentence points at that rule.
    // The limits are tested just outside: an HSN code of three digits where four are the least,
    // and a unit of 21 letters where 20 are the most.
    const Refusal refusals[] = {
        {"ledger", {{"name", "Advance"}, {"group_id", std::to_string(group)}, {"opening", "12abc"}},
         "Type the amounts as numbers."},
        {"ledger", {{"name", "Advance"}, {"group_id", std::to_string(group)}, {"opening", "-5"}},
         "Type the opening balance without a minus sign and choose Dr or Cr."},
        {"item", {{"name", "Silk"}, {"hsn_code", "500"}}, "HSN code must contain 4 to 8 digits."},
        {"item", {{"name", ""}}, "Type an item name of 1 to 160 characters."},
        {"item", {{"name", "Silk"}, {"unit", std::string(21, 'm')}}, "Enter a unit of up to 20 characters."},
        {"item", {{"name", "Silk"}, {"selling_price", "-1"}}, "Prices cannot be negative."},
        {"item", {{"name", "Silk"}, {"purchase_price", "ten"}}, "Type the amounts as numbers."},
        {"consignee", {{"name", "Dock 4"}}, "Choose a country for the consignee."},
        {"customer", {{"name", ""}}, "Enter a name of 1 to 120 characters."},
    };
    // All ledger names are joined into one text before the refusals and compared after them. A
    // refused ledger that was written all the same would add "Advance" to it.
    const std::string before = srv().db()->scalar("SELECT group_concat(name) FROM acc_ledgers").as_text();
    for (const auto& x : refusals) {
        auto res = c.post_form("/quick/" + x.kind, x.fields);
        EXPECT_EQ(res->status, 400) << x.error;
        EXPECT_EQ(body(res)["error"], x.error);
    }
    EXPECT_EQ(srv().db()->scalar("SELECT group_concat(name) FROM acc_ledgers").as_text(), before);

    // Items: the unit defaults to meters, the barcode follows company and item.
    r = c.post_form("/quick/item", {{"name", "Raw  Silk"}, {"hsn_code", "5007"}, {"selling_price", "120.50"}});
    ASSERT_EQ(r->status, 200) << r->body;
    made = body(r);
    // The request gave no unit, so the answer shows the default. HSN and price come back as they
    // were stored, for the dialog to use without asking again.
    EXPECT_EQ(made["unit"], "meters");
    EXPECT_EQ(made["hsn"], "5007");
    EXPECT_EQ(made["price"], 120.5);
    EXPECT_EQ(made["message"], "Item \"Raw Silk\" created.");
    auto item = srv().db()->query_one("SELECT * FROM products WHERE id = ?", {made["id"].get<int64_t>()});
    // The barcode contains the product's own id, which is known only once the row has been
    // inserted, so the expected value is built from the stored row.
    EXPECT_EQ(item->s("barcode_code"), product_store::barcode_from_id(company_, item->i("id")));
    EXPECT_EQ(item->s("category"), "fabric");
    // The earlier item was saved as "Raw Silk", so names are compared without regard to case
    // within the company.
    EXPECT_EQ(body(c.post_form("/quick/item", {{"name", "RAW SILK"}}))["error"], "A product with this name already exists.");
    // The code is a T, the company in at least four digits, then the item in eight: company 7 and
    // item 42 give T, 0007, 00000042. A company number longer than four digits is written in full,
    // so 12345 makes the code one digit longer and nothing is cut off.
    EXPECT_EQ(product_store::barcode_from_id(7, 42), "T000700000042");
    EXPECT_EQ(product_store::barcode_from_id(3, 15), "T000300000015");
    EXPECT_EQ(product_store::barcode_from_id(12345, 15), "T1234500000015");

    // Suppliers: a name another supplier has in another case is refused, nothing written.
    ASSERT_EQ(c.post_form("/quick/supplier", {{"name", "Mill Co"}})->status, 200);
    r = c.post_form("/quick/supplier", {{"name", "MILL CO"}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body(r)["error"], "A supplier with that name already exists in this company.");
    // The count is one, from "Mill Co", which shows that the refused name left no supplier behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers WHERE company_id = ?", {company_}), 1);
    // The country is typed in small letters and is still accepted.
    made = body(c.post_form("/quick/consignee", {{"name", "Dock 4"}, {"country", "india"}}));
    EXPECT_EQ(made["message"], "Consignee \"Dock 4\" added.");

    // Staff: customers only.
    r = s.post_form("/quick/customer", {{"name", "Kumar Textiles"}, {"phone", "98400 12345"}});
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(body(r)["message"], "Customer \"Kumar Textiles\" added.");
    for (const auto& [kind, sentence] : std::vector<std::pair<std::string, std::string>>{
             {"item", "Only the owner can create items."},
             {"ledger", "Only the owner can create ledgers."},
             {"supplier", "Only the owner can create suppliers."},
             {"consignee", "Only the owner can create consignees."}}) {
        // The request has just a name, which as the owner would not do for a consignee without a
        // country. Staff get the sentence about the owner with 403, so the role is checked before
        // the fields.
        r = s.post_form("/quick/" + kind, {{"name", "X"}});
        EXPECT_EQ(r->status, 403) << kind;
        EXPECT_EQ(body(r)["error"], sentence);
    }
    // The owner may create all the kinds offered, so the 404 here is about the unknown kind and
    // not about permission.
    EXPECT_EQ(c.post_form("/quick/godown", {{"name", "X"}})->status, 404);
}

// ---- search anywhere

class Search : public Keys {
protected:
    // The text is encoded before it goes into the address, because the tests search for "%",
    // spaces and Tamil letters, which would otherwise be cut or read differently on the way. The
    // returned list keeps the server's order, and several tests rely on that.
    json find(test::TestClient& c, const std::string& q) {
        httplib::Params p{{"q", q}};
        auto r = c.get("/search?" + httplib::detail::params_to_query_str(p));
        EXPECT_EQ(r->status, 200);
        return body(r)["results"];
    }
    // With a sub given, keeps the results whose second line starts with it: rfind at position 0
    // finds a match at the start or none. "Item" would therefore take in "Item (meters)" too. An
    // empty sub keeps them all.
    static std::vector<std::string> labels(const json& results, const std::string& sub = "") {
        std::vector<std::string> out;
        for (const auto& r : results)
            if (sub.empty() || r["sub"].get<std::string>().rfind(sub, 0) == 0) out.push_back(r["label"]);
        return out;
    }
};

TEST_F(Search, EmptyTextListsThePagesThePersonMaySee) {
    auto c = as(owner_, company_);
    // Two spaces count as no text, so this is the same request as the staff member's empty one
    // below.
    json all = find(c, "  ");
    EXPECT_EQ(all.size(), 60u);  // the list's fifty, then the menu's other pages, cut at sixty
    for (const auto& r : all) EXPECT_EQ(r["sub"], "Page");
    // Positions are fixed on purpose at the start, inside and at the end of the first list. Index
    // 49 is the last of its fifty, and the ten results after it come from the menu.
    EXPECT_EQ(all[0]["label"], "Dashboard");
    EXPECT_EQ(all[31]["label"], "Day Book");
    EXPECT_EQ(all[31]["url"], "/accounting/report/day_book");
    EXPECT_EQ(all[49]["label"], "Debit Note voucher (Ctrl+F9)");
    // Search opens the debit note on the voucher page, while the page record used by the keys
    // sends it to the notes page. The two addresses are tested separately.
    EXPECT_EQ(all[49]["url"], "/accounting/vouchers/new?type=debit_note");
    auto s = as(staff_, company_);
    // The staff list has 29 entries, well under the cut at sixty, so it can be compared in full.
    // "Sales bills" is in it twice, with different addresses, so a label alone does not identify a
    // page.
    json staff = find(s, "");
    // The list's pages, then the menu's others (the Sales section's "Sales
    // bills" tile lists domestic invoices, at another address).
    EXPECT_EQ(labels(staff), (std::vector<std::string>{"Dashboard",
                                                       "Invoices",
                                                       "Sales bills",
                                                       "New sales bill",
                                                       "Customers",
                                                       "Products & stock",
                                                       "Stock summary",
                                                       "Godown-wise stock",
                                                       "Shortcuts",
                                                       "Delivery Challans",
                                                       "New delivery challan",
                                                       "Sales",
                                                       "Export",
                                                       "Stock",
                                                       "Customers & Suppliers",
                                                       "New sales invoice",
                                                       "Sales bills",
                                                       "Pending payments from customers",
                                                       "New export invoice",
                                                       "Export invoices",
                                                       "Container calculator",
                                                       "HSN / SAC codes",
                                                       "New customer",
                                                       "Consignees",
                                                       "Customer bills and payments",
                                                       "Suppliers",
                                                       "Profile",
                                                       "Appearance",
                                                       "Security"}));
}

TEST_F(Search, PagesMatchByFullCaseFoldingAndRecordsByTheirFields) {
    exec("INSERT INTO customers (company_id, name, gst, phone) VALUES (?, 'Kumar Textiles', '', '98400 12345')",
         {company_});
    exec("INSERT INTO customers (company_id, name, gst, phone) VALUES (?, 'Discount 50% Traders', '', '')", {company_});
    // This customer is the trap for the wildcard checks at the end of the owner's part. If "%" in
    // "50%" matched any text, this name would be found beside the Discount one.
    exec("INSERT INTO customers (company_id, name, gst, phone) VALUES (?, 'Route 50 Mills', '', '')", {company_});
    exec("INSERT INTO suppliers (company_id, name, gst) VALUES (?, 'Kumar Yarns', '')", {company_});
    exec("INSERT INTO products (company_id, name, category, hsn_code, unit, barcode_code) "
         "VALUES (?, 'Kumar silk', 'fabric', '5007', 'meters', 'B1')",
         {company_});
    auto c = as(owner_, company_);
    // "ß" folds to "ss": the Profit & Loss page; upper case finds lower case.
    EXPECT_EQ(labels(find(c, "LOß")), (std::vector<std::string>{"Profit & Loss A/c", "Exchange gain / loss"}));
    EXPECT_EQ(labels(find(c, "voucher")).size(), 9u);  // the eight voucher types and the menu's "New voucher"
    // Records come grouped by their sort and not alphabetically across sorts: customers, then
    // items, then suppliers.
    EXPECT_EQ(labels(find(c, "kumar")), (std::vector<std::string>{"Kumar Textiles", "Kumar silk", "Kumar Yarns"}));
    // The number is stored as "98400 12345", and a part of it is enough. The single result also
    // shows that the search looks at the phone and not just at the name.
    json phone = find(c, "98400");
    ASSERT_EQ(phone.size(), 1u);
    EXPECT_EQ(phone[0]["sub"], "Customer");
    EXPECT_EQ(phone[0]["url"].get<std::string>().rfind("/customers/", 0), 0u);
    json item = find(c, "5007");
    ASSERT_EQ(item.size(), 1u);
    EXPECT_EQ(item[0]["sub"], "Item (meters)");
    // The address must end in "/edit": the word is five characters long, so it has to start five
    // from the end. For the owner an item opens its own edit page.
    EXPECT_EQ(item[0]["url"].get<std::string>().find("/edit"), item[0]["url"].get<std::string>().size() - 5);
    // A typed "%" or "_" is itself, not a wildcard.
    EXPECT_EQ(labels(find(c, "50%")), (std::vector<std::string>{"Discount 50% Traders"}));
    // If "_" stood for any one character, "0_M" would match the "0 M" in "Route 50 Mills". No
    // result means it was taken as typed.
    EXPECT_TRUE(labels(find(c, "0_M")).empty());

    // Staff: no suppliers, and an item opens the list at its place.
    auto s = as(staff_, company_);
    // "Kumar Yarns" is a supplier and falls away; the other two keep their order.
    EXPECT_EQ(labels(find(s, "kumar")), (std::vector<std::string>{"Kumar Textiles", "Kumar silk"}));
    json staff_item = find(s, "5007");
    ASSERT_EQ(staff_item.size(), 1u);
    EXPECT_EQ(staff_item[0]["url"].get<std::string>().rfind("/products#product-", 0), 0u);
}

TEST_F(Search, ManyMatchesGiveSixtyResultsAndAtMostEightPerSearch) {
    // Twelve of each sort is more than the eight a search may give, so the limit is really
    // reached. The names begin with "Vouch" to match the voucher pages by the same text.
    for (int i = 0; i < 12; ++i) {
        exec("INSERT INTO customers (company_id, name, gst, phone) VALUES (?, ?, '', '')",
             {company_, "Vouch Cust " + std::to_string(i)});
        exec("INSERT INTO suppliers (company_id, name, gst) VALUES (?, ?, '')", {company_, "Vouch Supp " + std::to_string(i)});
        exec("INSERT INTO products (company_id, name, category, hsn_code, unit, barcode_code) VALUES (?, ?, 'fabric', "
             "'', 'meters', ?)",
             {company_, "Vouch Item " + std::to_string(i), "V" + std::to_string(i)});
        exec("INSERT INTO quotations (company_id, quote_no, quote_date, valid_until) VALUES (?, ?, '2026-04-01', '2026-04-30')",
             {company_, "VOUCH-Q" + std::to_string(i)});
    }
    auto c = as(owner_, company_);
    json results = find(c, "vouch");
    // The sum is 41, which is below sixty, so here the limit of eight per search is tested without
    // the total cut mixing in.
    ASSERT_EQ(results.size(), 9u + 8 + 8 + 8 + 8);  // the voucher pages, then four searches of eight
    EXPECT_EQ(results[0]["sub"], "Page");
    EXPECT_EQ(labels(results, "Customer").size(), 8u);
    EXPECT_EQ(labels(results, "Quotation").size(), 8u);
    // Cut at 60 when more would come.
    const int64_t supplier = srv().db()->scalar("SELECT MIN(id) FROM suppliers").as_int();
    // Purchases need a supplier to belong to, so they are all put on the first one. They add one
    // more sort of record to the next search.
    for (int i = 0; i < 12; ++i)
        exec("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date) VALUES (?, ?, ?, "
             "'2026-04-02')",
             {company_, supplier, "VOUCH-P" + std::to_string(i)});
    for (int i = 0; i < 12; ++i)
        exec("INSERT INTO customers (company_id, name, gst, phone) VALUES (?, ?, '', '')",
             {company_, "Customers " + std::to_string(i)});
    // A single letter matches many pages and records at once, enough to go past sixty. Pages come
    // first and so take their places before the records.
    json many = find(c, "u");
    ASSERT_EQ(many.size(), 60u);
    EXPECT_EQ(many[0]["sub"], "Page");
    // At most eight and not exactly eight, because the cut at sixty may fall inside or before the
    // customers.
    EXPECT_LE(labels(many, "Customer").size(), 8u);
}

// The menu's entries a person sees, as (shown title, address): the home
// page's tiles and boxes, every section page's tiles and the classic menu's
// boxes.
std::vector<std::pair<std::string, std::string>> menu_entries(test::TestClient& c) {
    // Turns the inside of a label into the title a person reads. The added letter and the key are
    // removed together with their text before the other tags go; otherwise "Stock <kbd>F9</kbd>"
    // would give "Stock F9". Entities are decoded last, so an escaped "<" in a title is not taken
    // for a tag.
    auto label_text = [](std::string html) {
        // The letter added after a label and a key shown beside it are no part of the title.
        html = std::regex_replace(html, std::regex(" <u class=\"kl kl-extra\">[^<]*</u>| <kbd[^>]*>[^<]*</kbd>"), "");
        return unescape(std::regex_replace(html, std::regex("<[^>]*>"), ""));
    };
    std::vector<std::pair<std::string, std::string>> out;
    // Both patterns and pages share one rule: the first group is the address and the second the
    // label. The pair is stored the other way round, title first. The regex is a named parameter
    // here because the iterator keeps a pointer to it while it runs.
    auto collect = [&](const std::string& html, const std::regex& re) {
        for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it)
            out.emplace_back(label_text((*it)[2]), unescape((*it)[1]));
    };
    // The cookie chooses the look, and each look has its own markup, so the patterns below fit
    // only the look set just before them.
    c.set_cookie("zuv_look", "living");
    const std::string home = c.get("/menu")->body;
    collect(home,
            std::regex("<a class=\"lv-(?:tile|box)\" href=\"([^\"]*)\"[^>]*>\\s*<svg[^>]*><path[^>]*></path></svg>"
                       "\\s*<span class=\"lv-tile-label\">([^\\n]*?)</span>"));
    // A set, because the home page may link to a section more than once and each section page
    // needs to be read a single time.
    std::set<std::string> sections;
    std::regex section("href=\"/section/([a-z]+)\"");
    for (std::sregex_iterator it(home.begin(), home.end(), section), end; it != end; ++it) sections.insert((*it)[1]);
    for (const auto& key : sections)
        collect(c.get("/section/" + key)->body,
                std::regex("<a class=\"lv-tile\" href=\"([^\"]*)\" data-key=\"[^\"]*\">\\s*<span "
                           "class=\"lv-tile-label\">([^\\n]*?)</span>"));
    c.set_cookie("zuv_look", "classic");
    collect(c.get("/menu")->body,
            std::regex("<a class=\"menu-box\" href=\"([^\"]*)\"[^>]*>\\s*<svg[^>]*><path[^>]*></path></svg>"
                       "\\s*<span class=\"menu-box-title\">([^\\n]*?)</span>"));
    // The look is set back because the caller goes on with the same client and reads the ask bar's
    // pages from the Living home page.
    c.set_cookie("zuv_look", "living");
    return out;
}

// Every page of the menu is found by its own title, in each language, by
// search anywhere and by the home page's ask bar.
TEST_F(Search, EveryMenuEntryIsFoundByItsTitle) {
    // The least numbers keep the test honest: if the markup changed and a pattern matched nothing,
    // the loop over the entries would pass without checking a page.
    for (const auto& [who, least] : std::vector<std::pair<int64_t, size_t>>{{owner_, 100}, {staff_, 20}})
        for (const std::string lang : {"en", "ta", "hi"}) {
            auto c = as(who, company_);
            c.post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
            const auto entries = menu_entries(c);
            EXPECT_GE(entries.size(), least) << lang;
            const std::string home = c.get("/menu")->body;
            // The 12 is the length of the mark data-pages=" itself, so the cut starts at the first
            // character of the value. As in config_of, the next plain quote ends it.
            const size_t at = home.find("data-pages=\"") + 12;
            const json pages = json::parse(unescape(home.substr(at, home.find('"', at) - at)));
            for (const auto& [title, url] : entries) {
                SCOPED_TRACE(lang + " " + title + " " + url);
                // An empty title would search for nothing, which lists pages, and the address
                // could then be found without any match on the title.
                ASSERT_FALSE(title.empty());
                // Several pages can share a title, so it is enough that one of the results has
                // this entry's address.
                bool found = false;
                for (const auto& r : find(c, title)) found = found || r["url"] == url;
                EXPECT_TRUE(found) << "search anywhere";
                // The ask bar is stricter than the search: the page with this address must have
                // the exact title among its "find" words, not a text that contains it.
                bool asked = false;
                for (const auto& p : pages)
                    asked = asked || (p["url"] == url &&
                                      std::find(p["find"].begin(), p["find"].end(), title) != p["find"].end());
                EXPECT_TRUE(asked) << "the ask bar";
            }
        }
    // Pages known by other words than their titles.
    auto c = as(owner_, company_);
    // The loop above last saved Hindi for the owner, and no language is set again before these
    // English words are searched. "DSC" and "dsc" are both listed to show that the case of a short
    // word does not matter.
    for (const auto& [words, url] :
         std::vector<std::pair<std::string, std::string>>{{"appearance", "/settings/appearance"},
                                                          {"container calculator", "/invoices/container-calculator"},
                                                          {"month-end report", "/reports/month-end"},
                                                          {"realisation", "/exports"},
                                                          {"office network", "/settings/multi-pc"},
                                                          {"bank statement", "/bank/statement-import"},
                                                          {"Tally", "/data"},
                                                          {"digital signature", "/settings#digital-signature"},
                                                          {"DSC", "/settings#digital-signature"},
                                                          {"dsc", "/settings#digital-signature"},
                                                          {"USB token", "/settings#digital-signature"}}) {
        bool found = false;
        for (const auto& r : find(c, words)) found = found || r["url"] == url;
        EXPECT_TRUE(found) << words;
    }
    // The signing settings by their name as the person reads it; staff may not open them.
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    json tamil = find(c, "டிஜிட்டல் கையொப்பம்");
    // The next lines read the first result, so an empty list has to stop the test here. The
    // signing settings must come first, not merely be among the results.
    ASSERT_FALSE(tamil.empty());
    EXPECT_EQ(tamil[0]["url"], "/settings#digital-signature");
    EXPECT_EQ(tamil[0]["label"], "டிஜிட்டல் கையொப்பம்");
    auto s = as(staff_, company_);
    // Just this address is ruled out for staff. What else the word finds for them is left open.
    for (const auto& r : find(s, "DSC")) EXPECT_NE(r["url"], "/settings#digital-signature");
}

// ---- the Esc target

// An item made over a document in another currency: the dialog's prices are
// in that currency, the product keeps rupees at the document's rate, or no
// price while the document has none; a rupee document's prices stay as typed.
TEST_F(Keys, QuickItemPricesOverAForeignDocumentAreKeptInRupees) {
    auto c = as(owner_, company_);
    // The typed prices and the rate are texts, as the dialog sends them; the kept ones are numbers
    // in rupees. For the first row 2.95 × 79.66 = 234.997, kept as 235.00, and 2.5 × 79.66 =
    // 199.15. An empty rate and a rate of "0" both count as no rate, and an empty currency counts
    // as rupees.
    const struct {
        const char* name;
        const char* currency;
        const char* rate;
        const char* selling;
        const char* purchase;
        double kept_selling, kept_purchase;
        const char* message;
    } cases[] = {
        {"Silk stoles", "USD", "79.66", "2.95", "2.5", 235.0, 199.15,
         "Item \"Silk stoles\" created. Its prices were typed in USD and are kept in rupees at 79.66."},
        {"Wool shawls", "eur", "", "3", "", 0, 0,
         "Item \"Wool shawls\" created. This EUR document has no exchange rate yet, so the item's prices were left "
         "empty: type them on the item in rupees."},
        {"Jute bags", "USD", "0", "4", "", 0, 0,
         "Item \"Jute bags\" created. This USD document has no exchange rate yet, so the item's prices were left "
         "empty: type them on the item in rupees."},
        {"Cotton towels", "INR", "", "120.50", "90", 120.5, 90, "Item \"Cotton towels\" created."},
        {"Linen napkins", "", "", "60", "", 60, 0, "Item \"Linen napkins\" created."},
    };
    for (const auto& x : cases) {
        SCOPED_TRACE(x.name);
        auto r = c.post_form("/quick/item", {{"name", x.name},
                                             {"selling_price", x.selling},
                                             {"purchase_price", x.purchase},
                                             {"currency", x.currency},
                                             {"exchange_rate", x.rate}});
        ASSERT_EQ(r->status, 200) << r->body;
        const json made = body(r);
        EXPECT_EQ(made["message"], x.message);
        // The answer gives the price in rupees and not the one typed: 235 for the silk stoles,
        // where the dialog had 2.95. The values are compared exactly, so the rounding to two
        // decimals is part of what is tested.
        EXPECT_EQ(made["price"], x.kept_selling);
        auto item = srv().db()->query_one("SELECT selling_price, purchase_price FROM products WHERE id = ?",
                                          {made["id"].get<int64_t>()});
        ASSERT_TRUE(item);
        EXPECT_EQ(item->d("selling_price"), x.kept_selling);
        EXPECT_EQ(item->d("purchase_price"), x.kept_purchase);
    }
}

TEST_F(Keys, EscGoesOneStepUp) {
    auto c = as(owner_, company_);
    // The Living look: a section page goes to the main menu, a tile's page to its section.
    EXPECT_EQ(config_of(c.get("/section/sales"))["parentUrl"], "/menu");
    // This cookie names the section the person came through. Challans then leads back to that
    // section.
    c.set_cookie("zuv_sec", "sales");
    EXPECT_EQ(config_of(c.get("/challans"))["parentUrl"], "/section/sales");
    // The cookie is emptied so that the next answer cannot come from it: customers then goes to
    // its own section, parties.
    c.set_cookie("zuv_sec", "");
    EXPECT_EQ(config_of(c.get("/customers"))["parentUrl"], "/section/parties");
    // The main menu is the top, so its target is its own address and not an empty one.
    EXPECT_EQ(config_of(c.get("/menu"))["parentUrl"], "/menu");
    // Another look: the navigation's parent, or the main menu.
    c.set_cookie("zuv_look", "classic");
    // The classic look has no section pages on the way up: a new challan goes to the list of
    // challans, and a page without a parent in the navigation goes to the main menu.
    EXPECT_EQ(config_of(c.get("/challans/new"))["parentUrl"], "/challans");
    EXPECT_EQ(config_of(c.get("/shortcuts"))["parentUrl"], "/menu");
}

// A typed key of a million characters is refused by a sentence that quotes
// only its start.
TEST(KeyTexts, AMillionCharacterKeyIsQuotedByItsStart) {
    // Calls the check directly, without a server, once for each long word. The kind names the word
    // in a failure message, since printing the word itself would fill the log.
    for (const auto& [kind, word] : test::long_words()) {
        try {
            shortcut_prefs::normalize("Ctrl+" + word);
            // Reached only if no error was thrown, which means the word was accepted. An exception
            // of another type is not caught here and fails the test as well.
            ADD_FAILURE() << kind << ": taken as a key";
        } catch (const UserError& e) {
            const std::string said = e.what();
            // The size is in bytes, so the limit also holds for words made of letters that take
            // several bytes each.
            EXPECT_LT(said.size(), 200u) << kind;
            // The sentence must open with a quotation mark and the first ten bytes of the word,
            // which shows that the start is quoted as typed while the length check above keeps the
            // rest out.
            EXPECT_EQ(said.rfind("\"" + word.substr(0, 10), 0), 0u) << kind;
        }
    }
}

}  // namespace keys_test
}  // namespace vl
