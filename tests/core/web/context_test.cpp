// Page context, preferences, colour themes and the company guards.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "app/app.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/form_guard.h"
#include "core/base/user_error.h"
#include "tests/support/test_server.h"

using namespace vl;
using vl::test::TestServer;

// Pins the derived colours to exact hex strings, so a change in rounding or in the contrast rule
// shows up here as a failure and not as a slightly different shade on the pages.
TEST(WebContext, ColourArithmeticWorkedValues) {
    auto navy = resolve_ui_theme("navy").second;
    auto v = ui_vars(navy);
    // The value agrees with one part in ten of #2f5bb7 over white: 47 gives 4.7 + 229.5 = 234.2
    // (ea), 91 gives 238.6 (ef) and 183 gives 247.8 (f8).
    EXPECT_EQ(v["soft"], "#eaeff8");
    EXPECT_EQ(v["main_text"], "#2f5bb7");
    EXPECT_EQ(v["main_text_dark"], "#6d8ccd");
    auto dark = ui_vars(resolve_ui_theme("dark").second);
    EXPECT_EQ(dark["main_text"], "#4369d9");
    EXPECT_EQ(dark["dash_text"], "#506ebf");
    // White on white has no contrast, so the colour cannot come back unchanged. The grey returned
    // has a contrast of about 4.7 to 1 against white.
    EXPECT_EQ(readable_on("#ffffff", "#ffffff"), "#737373");
    // The listed themes must all have a sidebar dark enough for white text. The theme key is
    // printed on failure because the loop hides which one it was.
    for (const auto& t : ui_themes()) EXPECT_EQ(text_on(t.sidebar), "#ffffff") << t.key;
    EXPECT_EQ(text_on("#f0f0f0"), "#1b1e27");
    // Halves go to the even number.
    EXPECT_EQ(mix_with_white("#141414", 0.1), "#e8e8e8");
    // The three inputs sit on exact halves. 20 gives 2 + 229.5 = 231.5, which goes up to 232 (e8);
    // 30 gives 232.5, which goes down to 232; 10 gives 230.5, which goes down to 230 (e6). Plain
    // rounding up would turn the last two into e9 and e7.
    EXPECT_EQ(mix_with_white("#1e1e1e", 0.1), "#e8e8e8");
    EXPECT_EQ(mix_with_white("#0a0a0a", 0.1), "#e6e6e6");
}

// A stored theme value resolves to a usable theme whatever it holds. A custom value needs exactly
// three colours of six hex digits; with two, with four or with a short one the whole value is
// dropped for navy, and the good colours in it are not kept.
TEST(WebContext, ResolveUiTheme) {
    struct Case {
        std::string value, key, sidebar;
    };
    const Case cases[] = {
        {"", "navy", "#1b2a4e"},
        {"maroon", "maroon", "#561c26"},
        {"nonsense", "navy", "#1b2a4e"},
        {"custom:#AABBCC,#112233,#445566", "custom", "#aabbcc"},
        {"custom:#aabbcc,#112233", "navy", "#1b2a4e"},
        {"custom:#aabbc,#112233,#445566", "navy", "#1b2a4e"},
        {"custom:#aabbcc,#112233,#445566,#000000", "navy", "#1b2a4e"},
    };
    for (const auto& c : cases) {
        // The key comes back beside the colours because it can differ from the stored value:
        // "nonsense" yields navy, and a full custom string yields plain "custom".
        auto [key, t] = resolve_ui_theme(c.value);
        EXPECT_EQ(key, c.key) << c.value;
        EXPECT_EQ(t.sidebar, c.sidebar) << c.value;
    }
    auto custom = resolve_ui_theme("custom:#AABBCC,#112233,#445566").second;
    EXPECT_EQ(custom.name, "Custom");
    // The custom string carries the sidebar, button and dashboard colours in that order and no
    // accent, so the accent is a fixed one.
    EXPECT_EQ(custom.accent, "#c8963e");
    EXPECT_EQ(custom.dashboard, "#445566");
    // Document themes write a custom colour with a hyphen and a single value, unlike the colon and
    // three values of the page themes. The colour is lowercased, the soft shade is worked out from
    // it, and the accent is borrowed from indigo, which is also the fallback for an unknown key.
    auto doc = document_theme("custom-#3366CC");
    EXPECT_EQ(doc.main, "#3366cc");
    EXPECT_EQ(doc.soft, mix_with_white("#3366cc", 0.1));
    EXPECT_EQ(doc.accent, doc_theme("indigo").accent);
    EXPECT_EQ(document_theme("no-such").key, "indigo");
}

// A blank field counts as zero, and spaces around a number are ignored. The accepted values are
// exact in binary, so they can be compared without a tolerance.
TEST(WebContext, NumberValue) {
    EXPECT_EQ(number_value("", "Rate"), 0.0);
    EXPECT_EQ(number_value("  ", "Rate"), 0.0);
    EXPECT_EQ(number_value("1e3", "Rate"), 1000.0);
    EXPECT_EQ(number_value(" -2.5 ", "Rate"), -2.5);
    EXPECT_EQ(number_value(".5", "Rate"), 0.5);
    struct Bad {
        std::string raw, sentence;
    };
    // "nan" and "inf" are words that the standard number parsers accept, so they need a refusal of
    // their own. 1e400 is too large for a double, yet it must be reported as out of range and not
    // as text that is no number.
    const Bad bad[] = {
        {"abc", "Rate must be a number."},
        {"nan", "Rate must be a number."},
        {"inf", "Rate must be a number."},
        {"Infinity", "Rate must be a number."},
        {"1,000", "Rate must be a number."},
        {"2000000000000", "Rate is outside the allowed range."},
        {"1e400", "Rate is outside the allowed range."},
    };
    for (const auto& b : bad) {
        try {
            number_value(b.raw, "Rate");
            // Reached only when the call above returns without throwing. Without this line an
            // accepted bad value would pass the test silently.
            ADD_FAILURE() << b.raw;
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), b.sentence) << b.raw;
        }
    }
}

namespace {

// Builds server options whose hook registers small routes before the server starts, so the guards
// run inside real requests with a real session. The handlers capture nothing, so the options can
// be returned and used after this function ends.
TestServer::Options context_routes() {
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        app.get("/test/ctx", "test_ctx", web::Open, [](web::Request& req) {
            // Both context functions fill the same object, which is sent back as JSON. The tests
            // can then check the values a template would receive without searching through HTML.
            web::Json ctx = web::Json::object();
            inject_globals(req, ctx);
            navigation_context(req, ctx);
            return web::Response::json(ctx);
        });
        app.get("/test/owner", "test_owner", web::OwnerLevel, [](web::Request& req) {
            // Naming the company in the answer shows which one the guard opened, not just that the
            // request got through.
            return web::Response::text("owner page of " + need_company(req).s("company_name"));
        });
        app.get("/test/quotation/<int:qid>", "test_quotation", web::Open, [](web::Request& req) {
            Row c = need_company(req);
            // The quotation id comes from the address but the company id comes from the open
            // company, so a visitor cannot reach another company's row by changing the number.
            Row q = own_row(req, "quotations", req.arg_int("qid"), c.i("id"));
            return web::Response::text("quotation " + q.s("id"));
        });
        app.get("/test/table/<name>", "test_table", web::Open, [](web::Request& req) {
            Row c = need_company(req);
            // The table name is taken straight from the address to exercise the check on names
            // inside own_row. The "ok" below is sent only if that call returns.
            own_row(req, req.arg("name"), 1, c.i("id"));
            return web::Response::text("ok");
        });
    };
    return o;
}

nlohmann::json ctx_of(vl::test::TestClient& c) {
    auto r = c.get("/test/ctx");
    // EXPECT is used because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one. A body that is not JSON makes the parse below throw, which also
    // fails the test.
    EXPECT_EQ(r->status, 200);
    return nlohmann::json::parse(r->body);
}

}  // namespace

// With no user and no company the context must still hold a value for what the page frame reads,
// so templates need no special case for visitors.
TEST(WebContext, SignedOutPagesUseTheDefaults) {
    TestServer srv(context_routes());
    auto c = srv.client();
    auto ctx = ctx_of(c);
    EXPECT_EQ(ctx["preferences"]["language"], "en");
    EXPECT_EQ(ctx["theme"]["key"], "indigo");
    EXPECT_EQ(ctx["ui_key"], "navy");
    EXPECT_EQ(ctx["ui_vars"]["soft"], "#eaeff8");
    EXPECT_EQ(ctx["my_companies"], nlohmann::json::array());
    EXPECT_TRUE(ctx["company"].is_null());
    // The whole object is compared, so an extra or missing brand field fails here as well as a
    // wrong one.
    EXPECT_EQ(ctx["brand"], nlohmann::json({{"on", false}, {"name", "VELDORA"}, {"logo", false}}));
    EXPECT_EQ(ctx["is_owner"], false);
    EXPECT_EQ(ctx["csrf_token"].get<std::string>().size(), 48u);
    EXPECT_EQ(ctx["section"], nullptr);
    EXPECT_EQ(ctx["page_key"], "");
    EXPECT_EQ(ctx["currencies"][0]["code"], "USD");
}

// Follows one user through a series of saves. The steps build on each other, since each
// expectation depends on the row left behind by the posts before it.
TEST(WebContext, PreferencesAndThemesAreSavedPerUser) {
    TestServer srv(context_routes());
    int64_t uid = srv.add_user("meena");
    auto c = srv.client();
    c.sign_in(uid);

    // The first theme choice creates the row with the language en.
    auto r = c.post_form("/preferences/theme", {{"ui_theme", "dark"}});
    EXPECT_EQ(r->status, 302);
    auto row = srv.db()->query_one("SELECT * FROM user_preferences WHERE user_id = ?", {uid});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->s("language"), "en");
    // Choosing a built-in theme also sets the colour mode: dark brings dark mode with it, and navy
    // below brings light mode back.
    EXPECT_EQ(row->s("color_mode"), "dark");
    EXPECT_EQ(row->s("ui_theme"), "dark");
    EXPECT_EQ(ctx_of(c)["ui_key"], "dark");

    c.post_form("/preferences/theme", {{"ui_theme", "navy"}});
    EXPECT_EQ(srv.db()->scalar("SELECT color_mode FROM user_preferences WHERE user_id = ?", {uid}).as_text(), "light");

    // A custom theme keeps the colour mode.
    c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "ta"}});
    c.post_form("/preferences/theme", {{"ui_theme", "custom"},
                                       {"custom_sidebar", "#AA0000"},
                                       {"custom_button", "#00aa00"},
                                       {"custom_dashboard", "#0000aa"}});
    row = srv.db()->query_one("SELECT * FROM user_preferences WHERE user_id = ?", {uid});
    // The three form fields are stored as one lowercase string, in the same form that
    // resolve_ui_theme reads back.
    EXPECT_EQ(row->s("ui_theme"), "custom:#aa0000,#00aa00,#0000aa");
    EXPECT_EQ(row->s("color_mode"), "dark");
    EXPECT_EQ(row->s("language"), "ta");
    auto ctx = ctx_of(c);
    EXPECT_EQ(ctx["ui_key"], "custom");
    EXPECT_EQ(ctx["preferences"]["language"], "ta");

    // Bad custom colours: an error notice and no change.
    c.post_form("/preferences/theme", {{"ui_theme", "custom"},
                                       {"custom_sidebar", "red"},
                                       {"custom_button", "#00aa00"},
                                       {"custom_dashboard", "#0000aa"}});
    EXPECT_EQ(srv.db()->scalar("SELECT ui_theme FROM user_preferences WHERE user_id = ?", {uid}).as_text(),
              "custom:#aa0000,#00aa00,#0000aa");
    // A flash entry is a pair, and the sentence is its second part. It is held in the session in
    // English although this user reads Tamil at this point.
    EXPECT_EQ(c.session()["_flashes"].back()[1], "Choose valid colours for the sidebar, buttons and dashboard.");

    // The refusals name their reason, in the reader's language.
    c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    auto bad_theme = c.post_form("/preferences/theme", {{"ui_theme", "purple"}});
    // An unknown theme name is answered with status 400 and a page holding the reason, unlike the
    // bad custom colours above, which leave a notice in the session.
    EXPECT_EQ(bad_theme->status, 400);
    EXPECT_NE(bad_theme->body.find("Choose a supported theme."), std::string::npos);
    auto bad_lang = c.post_form("/preferences", {{"color_mode", "light"}, {"language", "fr"}});
    EXPECT_EQ(bad_lang->status, 400);
    EXPECT_NE(bad_lang->body.find("Choose a supported appearance and language."), std::string::npos);
    c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "ta"}});
    bad_theme = c.post_form("/preferences/theme", {{"ui_theme", "purple"}});
    EXPECT_EQ(bad_theme->status, 400);
    EXPECT_NE(bad_theme->body.find("ஆதரிக்கப்படும் தீமைத் தேர்ந்தெடுக்கவும்."), std::string::npos);

    // Back to the page the form came from.
    auto back = c.post_form("/preferences", {{"color_mode", "light"}, {"language", "hi"}},
                            {{"Referer", srv.url() + "/test/ctx?x=1"}});
    // The Referer is a full address, but the redirect keeps just its path and query.
    EXPECT_EQ(back->get_header_value("Location"), "/test/ctx?x=1");

    // Signed out: the preference routes send the visitor to sign in.
    auto anon = srv.client();
    auto r2 = anon.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    EXPECT_TRUE(r2->status == 302 || r2->status == 403);
}

// Sets up one company with an owner, an accountant and a staff member, a second one of the same
// owner, and a third of a stranger. Each visitor then tries the same test routes.
TEST(WebContext, OpenCompanyRulesAndGuards) {
    TestServer srv(context_routes());
    int64_t owner = srv.add_user("owner");
    int64_t acct = srv.add_user("acct");
    int64_t staff = srv.add_user("staff");
    int64_t stranger = srv.add_user("stranger");
    int64_t cid = srv.add_company(owner, "beta Traders");
    int64_t other = srv.add_company(owner, "Alpha Exports");
    int64_t foreign = srv.add_company(stranger, "Zed Ltd");
    srv.add_member(cid, acct, "accountant");
    srv.add_member(cid, staff, "staff");
    {
        // The block ends the transaction and drops the database handle before the first request is
        // made.
        auto db = srv.db();
        Transaction tx(*db);
        // The order of the two inserts matters. The requests below ask for quotation 1 as the
        // owner's own and quotation 2 as the stranger's, so they rely on the ids following this
        // order.
        db->execute(
            "INSERT INTO quotations (company_id, quote_no, quote_date, valid_until) VALUES (?, 'Q-1', '2026-04-01', "
            "'2026-05-01')",
            {cid});
        db->execute(
            "INSERT INTO quotations (company_id, quote_no, quote_date, valid_until) VALUES (?, 'Q-2', '2026-04-01', "
            "'2026-05-01')",
            {foreign});
        tx.commit();
    }

    auto o = srv.client();
    o.sign_in(owner, cid);
    auto ctx = ctx_of(o);
    EXPECT_EQ(ctx["company"]["company_name"], "beta Traders");
    EXPECT_EQ(ctx["is_owner"], true);
    // Byte order: capitals first.
    ASSERT_EQ(ctx["my_companies"].size(), 2u);
    // Alpha was created after beta, so its first place comes from sorting and not from the order
    // of creation. The stranger's company is not in the list.
    EXPECT_EQ(ctx["my_companies"][0]["company_name"], "Alpha Exports");
    EXPECT_EQ(o.get("/test/owner")->body, "owner page of beta Traders");
    EXPECT_EQ(o.get("/test/quotation/1")->status, 200);
    EXPECT_EQ(o.get("/test/quotation/2")->status, 404);  // another company's
    // A quotation that does not exist gets the same 404 as one of another company, so the answer
    // does not reveal which ids are in use.
    EXPECT_EQ(o.get("/test/quotation/99")->status, 404);
    EXPECT_EQ(o.get("/test/table/users")->status, 404);  // not an allowed table

    auto a = srv.client();
    a.sign_in(acct, cid);
    // The owner level lets an accountant in as well; of the roles tried here, staff is the one
    // refused.
    EXPECT_EQ(a.get("/test/owner")->status, 200);
    auto s = srv.client();
    s.sign_in(staff, cid);
    auto refused = s.get("/test/owner");
    EXPECT_EQ(refused->status, 403);
    EXPECT_NE(refused->body.find("Only the company owner can access this page."), std::string::npos);

    // Not a member: no open company, and company pages go to the company list.
    auto x = srv.client();
    // The session names a company this user does not belong to. The id alone opens nothing,
    // because membership is checked too.
    x.sign_in(stranger, cid);
    EXPECT_TRUE(ctx_of(x)["company"].is_null());
    // With no company open the answer is a redirect, while a member whose role is too low gets
    // 403, as the staff user did above.
    EXPECT_EQ(x.get("/test/owner")->status, 302);

    // A removed member loses the company on the next request.
    {
        auto db = srv.db();
        Transaction tx(*db);
        db->execute("DELETE FROM company_members WHERE user_id = ?", {acct});
        tx.commit();
    }
    // The same client is used with its session unchanged, so the loss must come from reading the
    // membership again for this request.
    EXPECT_TRUE(ctx_of(a)["company"].is_null());

    // A company password closes the company until it is given in this run.
    {
        auto db = srv.db();
        Transaction tx(*db);
        // No password is entered in this test, so what counts is that a hash is set at all, not
        // what it holds.
        db->execute("UPDATE companies SET access_password_hash = 'pbkdf2$1$00$00' WHERE id = ?", {other});
        tx.commit();
    }
    auto locked = srv.client();
    locked.sign_in(owner, other);
    // The lock applies to the company's own owner too, not just to its other members.
    EXPECT_TRUE(ctx_of(locked)["company"].is_null());
    // The session is written by hand to stand for a password already given. It needs the company
    // in the unlocked list and also the run id of this server; tying the two together is what
    // limits an unlock to one run.
    locked.set_session({{"user_id", owner},
                        {"company_id", other},
                        {"unlocked", {other}},
                        {"run_id", srv.app().settings().APP_RUN_ID}});
    EXPECT_EQ(ctx_of(locked)["company"]["company_name"], "Alpha Exports");
}

TEST(WebContext, StartAddressSendsTheVisitorOn) {
    TestServer srv;
    auto& app = srv.app();
    int64_t uid = srv.add_user("kavya");
    int64_t cid = srv.add_company(uid, "Kavya Traders");
    struct Case {
        const char* who;
        // The setups capture the user and company ids by reference, so they are held as
        // std::function and must run while this test's locals are alive.
        std::function<void(vl::test::TestClient&)> setup;
        const char* endpoint;
    };
    const Case cases[] = {
        {"signed out", [](vl::test::TestClient&) {}, "login"},
        {"signed in", [&](vl::test::TestClient& c) { c.sign_in(uid); }, "companies"},
        {"with a company", [&](vl::test::TestClient& c) { c.sign_in(uid, cid); }, "main_menu"},
    };
    for (const auto& cs : cases) {
        auto c = srv.client();
        cs.setup(c);
        auto r = c.get("/");
        // Checked before anything is read from the response, since a failed connection gives an
        // empty result that must not be dereferenced.
        ASSERT_TRUE(r) << cs.who;
        // The expected answer depends on whether the target page is registered. Its address comes
        // from url_for, so moving a page does not break the test.
        if (app.has_endpoint(cs.endpoint)) {
            EXPECT_EQ(r->status, 302) << cs.who;
            EXPECT_EQ(r->get_header_value("Location"), app.url_for(cs.endpoint)) << cs.who;
        } else {
            EXPECT_EQ(r->status, 200) << cs.who;  // the bare page frame until that page exists
        }
    }
}

// One folder of language files is made worse and better in turn. A problem must stop the load with
// an error that names the file, so that no language runs with part of its texts.
TEST(WebContext, TranslationFilesMustAllBeReadable) {
    vl::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "translations");
    auto write = [&](const std::string& name, const std::string& text) {
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before the next load. Opening it again empties the file, which lets the later writes to
        // hi.json replace the earlier ones. It does not create folders.
        std::ofstream(dir.path() / "translations" / name) << text;
    };
    write("en.json", "{}");
    write("ta.json", R"({"Save": "சேமி"})");
    try {
        load_translations(dir.path());
        ADD_FAILURE() << "a missing file must stop the load";
    } catch (const std::runtime_error& e) {
        // The message must name the missing file, so that whoever installs the program can see
        // what to put back.
        EXPECT_NE(std::string(e.what()).find("hi.json"), std::string::npos) << e.what();
    }
    write("hi.json", "{not json");
    EXPECT_THROW(load_translations(dir.path()), std::runtime_error);
    write("hi.json", R"({"Save": "सहेजें"})");
    auto t = load_translations(dir.path());
    EXPECT_EQ(t["ta"]["Save"], "சேமி");
    EXPECT_EQ(t["hi"]["Save"], "सहेजें");
    EXPECT_TRUE(t["en"].empty());
    // A feature's own file in the language's folder adds its texts; a text
    // that two files translate stops the load, naming the later file.
    std::filesystem::create_directories(dir.path() / "translations" / "ta");
    write("ta/exports.json", R"({"Realised": "பெறப்பட்டது"})");
    t = load_translations(dir.path());
    EXPECT_EQ(t["ta"]["Realised"], "பெறப்பட்டது");
    // The folder's file is merged with the main file of the language, so the older text must still
    // be there after the load.
    EXPECT_EQ(t["ta"]["Save"], "சேமி");
    // "Save" is already in ta.json. Even with a different translation it may not override the
    // first one, because the text shown would then depend on the order of loading.
    write("ta/shell.json", R"({"Save": "சேமிக்க"})");
    try {
        load_translations(dir.path());
        ADD_FAILURE() << "a text translated twice must stop the load";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("shell.json"), std::string::npos) << e.what();
    }
    std::filesystem::remove(dir.path() / "translations" / "ta" / "shell.json");
    // The installed files are all valid.
    auto real = load_translations(VELDORA_SOURCE_DIR);
    // One table for each language: English, Tamil and Hindi.
    EXPECT_EQ(real.size(), 3u);
}

TEST(WebContext, PagesAreInTheUsersLanguage) {
    TestServer srv;
    int64_t uid = srv.add_user("selvi");
    auto c = srv.client();
    c.sign_in(uid);
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    // An address without a route is used on purpose, to show that error pages follow the saved
    // language as well.
    auto r = c.get("/no/such/page");
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(r->body.find("அந்தப் பக்கம் கிடைக்கவில்லை."), std::string::npos);
    EXPECT_NE(r->body.find("lang=\"ta\""), std::string::npos);
}

namespace {

// The hidden fields and submit buttons of the form with this id, as a browser
// without scripts would send them.
struct ShownForm {
    std::map<std::string, std::string> hidden;
    std::vector<std::pair<std::string, std::string>> buttons;  // name, value
};
// Cuts out the text from the id up to the closing form tag and walks through its tags. It is a
// plain text search, so it relies on lowercase tags, attributes in double quotes and no ">" inside
// a value, and it does not decode entities. A missing form gives an empty result, which callers
// detect through the hidden fields.
ShownForm form_in(const std::string& html, const std::string& id) {
    ShownForm f;
    size_t start = html.find("id=\"" + id + "\"");
    if (start == std::string::npos) return f;
    std::string body = html.substr(start, html.find("</form>", start) - start);
    // The space put before the name keeps "name" from matching inside "data-name". The 3 added
    // below covers that space, the equals sign and the opening quote, so the value starts right
    // after them. An absent attribute reads as an empty string.
    auto attr = [](const std::string& tag, const std::string& name) {
        size_t p = tag.find(" " + name + "=\"");
        if (p == std::string::npos) return std::string();
        p += name.size() + 3;
        return tag.substr(p, tag.find('"', p) - p);
    };
    for (size_t p = body.find('<'); p != std::string::npos; p = body.find('<', p + 1)) {
        std::string tag = body.substr(p, body.find('>', p) - p);
        if (tag.rfind("<input", 0) == 0 && attr(tag, "type") == "hidden") f.hidden[attr(tag, "name")] = attr(tag, "value");
        if (tag.rfind("<button", 0) == 0 && attr(tag, "type") == "submit")
            f.buttons.emplace_back(attr(tag, "name"), attr(tag, "value"));
    }
    return f;
}

}  // namespace

// Every signed-in page frame offers the language and the colour mode as small
// forms that post without a script (token, one-time key and the way back in
// the page) and come back to the same address.
TEST(WebContext, TheFrameChoosesLanguageAndColourModeWithoutAScript) {
    TestServer srv;
    int64_t uid = srv.add_user("selvi");
    auto anon = srv.client();
    // Signed out, the frame offers the language alone (the next test).
    EXPECT_EQ(anon.get("/no/such/page")->body.find("frame-mode"), std::string::npos);

    auto c = srv.client();
    c.sign_in(uid);
    // The query is there to show that the way back keeps the whole address and not just the path.
    const std::string here = "/no/such/page?x=1";
    struct Step {
        const char* form;
        std::string name, value;
        std::string lang_attr;
        bool dark;
    };
    // The steps share one user, so order matters: a change of language must keep the dark mode
    // chosen earlier, and a change of mode must keep the language. Where the expected text ends in
    // ">", it also proves that no class attribute follows the language.
    const Step steps[] = {
        {"frame-language", "language", "ta", "lang=\"ta\"", false},
        {"frame-mode", "color_mode", "dark", "lang=\"ta\" class=\"dark\"", true},
        {"frame-language", "language", "hi", "lang=\"hi\" class=\"dark\"", true},
        {"frame-mode", "color_mode", "light", "lang=\"hi\">", false},
        {"frame-language", "language", "en", "lang=\"en\">", false},
    };
    for (const auto& st : steps) {
        auto page = c.get(here);
        ASSERT_EQ(page->status, 404);
        ShownForm f = form_in(page->body, st.form);
        // form_in returns an empty form when the id is not found, so this stops the test before
        // missing fields are read as blanks.
        ASSERT_FALSE(f.hidden.empty()) << st.form << page->body;
        EXPECT_EQ(f.hidden["_back"], here);
        EXPECT_TRUE(is_form_key(f.hidden["_idempotency_key"])) << f.hidden["_idempotency_key"];
        EXPECT_FALSE(f.hidden["_csrf"].empty());
        bool offered = false;
        // The value must be on a button of the page itself; otherwise the post below would prove
        // something that a visitor could not do.
        for (const auto& [name, value] : f.buttons) offered = offered || (name == st.name && value == st.value);
        ASSERT_TRUE(offered) << st.form << " " << st.value;
        // A browser sends the hidden fields together with the name and value of the button
        // pressed, so the button's pair is added to a copy of the hidden ones.
        httplib::Params fields(f.hidden.begin(), f.hidden.end());
        fields.emplace(st.name, st.value);
        auto r = c.post("/preferences", fields);  // exactly what the page holds
        ASSERT_EQ(r->status, 302) << r->body;
        EXPECT_EQ(r->get_header_value("Location"), here);
        page = c.get(here);
        EXPECT_NE(page->body.find("<html " + st.lang_attr), std::string::npos) << st.value;
    }
    // The form's one-time key is spent: the same page's form sent twice saves once.
    auto page = c.get(here);
    ShownForm f = form_in(page->body, "frame-mode");
    httplib::Params fields(f.hidden.begin(), f.hidden.end());
    fields.emplace("color_mode", "dark");
    EXPECT_EQ(c.post("/preferences", fields)->get_header_value("Location"), here);
    // The key stays the same and just the mode changes, so the two posts can be told apart by
    // their effect. The page still being dark afterwards shows that the second one was not
    // applied.
    fields.find("color_mode")->second = "light";
    c.post("/preferences", fields);
    EXPECT_NE(c.get(here)->body.find("class=\"dark\""), std::string::npos);
}

// Signed out, the frame's language form posts to /language: the choice is
// kept in the session, the sign-in pages are read in it, a person without
// preferences of their own keeps it once signed in, and signing out keeps
// the language being read.
TEST(WebContext, SignedOutPagesChooseTheirLanguage) {
    TestServer srv;
    int64_t uid = srv.add_user("selvi");
    auto anon = srv.client();
    auto page = anon.get("/login");
    ASSERT_EQ(page->status, 200);
    ShownForm f = form_in(page->body, "frame-language");
    ASSERT_FALSE(f.hidden.empty()) << page->body;
    // The signed-out form must post to its own route, since /preferences needs a signed-in user.
    EXPECT_NE(page->body.find("action=\"/language\" class=\"frame-pref\" id=\"frame-language\""), std::string::npos);
    EXPECT_EQ(f.hidden["_back"], "/login");
    EXPECT_EQ(f.buttons.size(), 3u);
    httplib::Params fields(f.hidden.begin(), f.hidden.end());
    fields.emplace("language", "ta");
    auto r = anon.post("/language", fields);
    ASSERT_EQ(r->status, 302) << r->body;
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    page = anon.get("/login");
    EXPECT_NE(page->body.find("<html lang=\"ta\">"), std::string::npos);
    EXPECT_NE(page->body.find("உள்நுழை"), std::string::npos) << "the page's own texts in Tamil";
    // The form offers three languages, but the route must still check the value, because a request
    // can carry one that no button holds.
    EXPECT_EQ(anon.post_form("/language", {{"language", "fr"}})->status, 400);

    // Signed in without preferences of their own: still Tamil.
    const auto chosen = anon.session();
    anon.sign_in(uid);
    auto signed_in = anon.session();
    // The choice is copied into the new session by hand, so the check below covers a signed-in
    // user who has a language in the session and no saved preferences.
    signed_in["language"] = chosen.value("language", "");
    anon.set_session(signed_in);
    EXPECT_NE(anon.get("/no/such/page")->body.find("<html lang=\"ta\">"), std::string::npos);
    // Their own choice wins from then on, and signing out keeps it for the sign-in page.
    anon.post_form("/preferences", {{"color_mode", "light"}, {"language", "hi"}});
    // At this point the session choice was Tamil and the saved one is Hindi. The sign-in page must
    // appear in Hindi, so signing out has to carry the saved language over into the signed-out
    // session.
    anon.post_form("/logout", {});
    EXPECT_NE(anon.get("/login")->body.find("<html lang=\"hi\">"), std::string::npos);
}

// The frame's header is the context processors' own: a page passing values
// of the same names (its own `languages`, `section`, `company`) leaves the
// header's buttons, section title and company name as they are, and a page
// passing `frame` itself is a fault caught at once.
TEST(WebContext, PageValuesCannotShadowTheFrame) {
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        app.get("/t/shadow", "t_shadow", web::Open, [](web::Request& req) {
            // These names are also used by the header, and the values differ on purpose. The
            // company is even a string where the frame has an object, so any mixing of the two
            // would show or break the page.
            web::Json ctx = {{"languages", web::Json::array({{{"value", "en"}, {"label", "English"}}})},
                             {"section", "company"},
                             {"company", "Someone else"},
                             {"form_key", ""},
                             {"here", "/elsewhere"}};
            // The reserved name is added just on request, so one route serves both the working
            // page and the failing one.
            if (req.has_query("frame")) ctx["frame"] = web::Json::object();
            return web::render(req, "error.html", ctx);
        });
    };
    TestServer srv(o);
    int64_t uid = srv.add_user("selvi");
    int64_t company = srv.add_company(uid, "Asha Exports");
    auto c = srv.client();
    c.sign_in(uid, company);
    auto page = c.get("/t/shadow");
    ASSERT_EQ(page->status, 200);
    ShownForm f = form_in(page->body, "frame-language");
    // The page passed English alone, so finding all three in this order proves that the buttons
    // come from the frame's own list.
    std::vector<std::pair<std::string, std::string>> want = {{"language", "en"}, {"language", "ta"}, {"language", "hi"}};
    EXPECT_EQ(f.buttons, want);
    // The page claimed to be at "/elsewhere" and gave an empty form key, yet the form must hold
    // the real address and a valid key.
    EXPECT_EQ(f.hidden["_back"], "/t/shadow");
    EXPECT_TRUE(is_form_key(f.hidden["_idempotency_key"]));
    for (const char* name : {">English</button>", ">தமிழ்</button>", ">हिन्दी</button>",
                             "<span class=\"company-name\">Asha Exports</span>"})
        EXPECT_NE(page->body.find(name), std::string::npos) << name;
    EXPECT_EQ(c.get("/t/shadow?frame=1")->status, 500);
}

// Every page text is in all three files, and a text with places ({name}) keeps
// the same places in each language.
TEST(WebContext, TranslationFilesAgreeOnTextsAndPlaces) {
    auto tables = load_translations(VELDORA_SOURCE_DIR);
    // Collects the placeholders with their braces as a set. Order and repeats are ignored, since a
    // translation may need a different word order; a renamed or dropped place still makes the sets
    // differ.
    auto places = [](const std::string& s) {
        std::set<std::string> out;
        for (size_t p = s.find('{'); p != std::string::npos; p = s.find('{', p + 1))
            out.insert(s.substr(p, s.find('}', p) - p + 1));
        return out;
    };
    for (const auto& [text, shown] : tables["en"]) {
        for (const char* lang : {"ta", "hi"}) {
            auto it = tables[lang].find(text);
            // Must stop the test here, because the iterator is dereferenced in the next lines.
            ASSERT_NE(it, tables[lang].end()) << lang << " lacks \"" << text << "\"";
            EXPECT_FALSE(it->second.empty()) << lang << " " << text;
            EXPECT_EQ(places(it->second), places(text)) << lang << " " << text;
        }
    }
    // The loop goes from English to the other two, so it cannot see a text that just Tamil or
    // Hindi has. As each English text was found in both, equal sizes mean that the sets of texts
    // are the same.
    EXPECT_EQ(tables["ta"].size(), tables["en"].size());
    EXPECT_EQ(tables["hi"].size(), tables["en"].size());
}

// Sentences the server makes with a value in them are shown in the reader's
// language: the most specific pattern wins, and a value that is itself a page
// text is translated too.
TEST(WebContext, SentencesWithValuesAreTranslated) {
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        // Translates whatever text the query holds, so the cases below can try sentences directly
        // without bringing about the events that produce them.
        app.get("/t/say", "t_say", web::Open, [](web::Request& req) { return web::Response::text(translate(req, req.query("t"))); });
    };
    TestServer srv(o);
    int64_t uid = srv.add_user("selvi");
    auto c = srv.client();
    c.sign_in(uid);
    struct Case {
        std::string lang, text, shown;
    };
    // "Last opened 12 days ago" would also fit a pattern with one place after "Last opened", the
    // one that a date needs, so the narrower pattern has to win. The login code case has a value
    // that is itself a page text and must come out in Hindi too. A sentence without a pattern is
    // returned unchanged, and so is the English one.
    const Case cases[] = {
        {"ta", "Nice to meet you, Asha Rao.", "உங்களைச் சந்தித்ததில் மகிழ்ச்சி, Asha Rao."},
        {"hi", "Nice to meet you, Asha Rao.", "आपसे मिलकर खुशी हुई, Asha Rao।"},
        {"ta", "Last opened 12 days ago", "கடைசியாக 12 நாட்களுக்கு முன் திறக்கப்பட்டது"},
        {"ta", "Last opened 05 Mar 2026", "கடைசியாக 05 Mar 2026 அன்று திறக்கப்பட்டது"},
        {"hi", "Last opened today, 14:05", "पिछली बार आज 14:05 बजे खोली गई"},
        {"ta", "Last opened yesterday", "நேற்று கடைசியாகத் திறக்கப்பட்டது"},
        {"hi", "Could not send the login code. Too many e-mails were requested. Please try again later.",
         "लॉगिन कोड नहीं भेजा जा सका। बहुत अधिक ई-मेल माँगे गए। कृपया बाद में फिर कोशिश करें।"},
        {"ta", "That code is incorrect. 4 attempts remain.", "அந்தக் குறியீடு தவறு. இன்னும் 4 முயற்சிகள் உள்ளன."},
        {"hi", "Customer Kumar Textiles is back.", "ग्राहक Kumar Textiles वापस आ गया।"},
        {"ta", "Wrong username or password.", "பயனர்பெயர் அல்லது கடவுச்சொல் தவறு."},
        {"ta", "Something nobody translated, 12.", "Something nobody translated, 12."},
        {"en", "Nice to meet you, Asha Rao.", "Nice to meet you, Asha Rao."},
    };
    for (const auto& cs : cases) {
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", cs.lang}});
        httplib::Params q{{"t", cs.text}};
        // The sentences hold spaces, commas and colons, so they are encoded to arrive as one query
        // value.
        auto r = c.get("/t/say?" + httplib::detail::params_to_query_str(q));
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->body, cs.shown) << cs.lang << " " << cs.text;
    }
}

namespace {

// The address of the language's texts a page names for its scripts, or "".
std::string texts_address(const std::string& html) {
    auto p = html.find("src=\"/static/i18n/");
    if (p == std::string::npos) return {};
    // Skips the five characters of src=" so that the result starts at the slash and can be
    // requested as it is.
    p += 5;
    return html.substr(p, html.find('"', p) - p);
}

}  // namespace

// A page in Tamil or Hindi names the language's texts for its scripts by
// address instead of carrying the whole table: the file comes before the
// page's scripts, the browser keeps it, and its address changes with what
// it holds (an address it no longer holds is not found).
TEST(WebContext, PageScriptsReadTheLanguageFromOneKeptFile) {
    namespace fs = std::filesystem;
    vl::test::TempDir dir;
    // Works on a copy of the resources, because a translation file is added later and the source
    // folder must stay as it is.
    for (const char* sub : {"templates", "translations", "static"})
        fs::copy(fs::path(VELDORA_SOURCE_DIR) / sub, dir.path() / sub, fs::copy_options::recursive);
    // Set before either server is created and kept until the test ends, so both read their
    // resources from the copied folder.
    vl::test::ScopedEnv env("RESOURCE_DIR", dir.path().c_str());
    auto tables = load_translations(dir.path());
    // A text only page scripts show.
    const std::string script_text = "No Main PC answered. Type its IP address instead.";
    // If the translation were the same as the English text, the later searches could not tell the
    // two languages apart.
    ASSERT_NE(tables["ta"][script_text], script_text);

    // Filled while the first server runs and compared after the second has started, so both
    // variables live outside the block.
    std::map<std::string, std::string> addresses;
    std::string tamil_script;
    {
        TestServer srv;
        int64_t uid = srv.add_user("selvi");
        int64_t company = srv.add_company(uid, "Selvi Exports");
        auto c = srv.client();
        c.sign_in(uid, company);
        for (const char* lang : {"en", "ta", "hi"}) {
            c.post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
            auto page = c.get("/menu");
            ASSERT_EQ(page->status, 200) << lang;
            EXPECT_NE(page->body.find(std::string("lang=\"") + lang + "\""), std::string::npos) << lang;
            EXPECT_EQ(page->body.find("data-translations"), std::string::npos) << lang;
            // The script text must not be in the page itself. That is what shows the table has
            // moved out into its own file.
            EXPECT_EQ(page->body.find(tables[lang][script_text]), std::string::npos) << lang;
            std::string address = texts_address(page->body);
            addresses[lang] = address;
            ASSERT_NE(address, "") << lang;
            EXPECT_LT(page->body.find(address), page->body.find("/static/app.js")) << lang;
            auto file = c.get(address);
            ASSERT_EQ(file->status, 200) << lang;
            EXPECT_EQ(file->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
            // 31536000 seconds is 365 days. Keeping a file that long works because changed texts
            // get a new address, so a browser never has to ask whether its copy is still current.
            EXPECT_EQ(file->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
            EXPECT_EQ(file->get_header_value("X-Content-Type-Options"), "nosniff");
            EXPECT_NE(file->body.find("window.VELDORA_TEXTS = {"), std::string::npos);
            if (std::string(lang) == "en") continue;  // English sends only the texts it words otherwise
            EXPECT_NE(file->body.find(tables[lang][script_text]), std::string::npos) << lang;
            // The table is larger than the page that names it, which is why sending it along with
            // each page would be costly.
            EXPECT_GT(file->body.size(), page->body.size()) << lang;
            if (std::string(lang) == "ta") tamil_script = file->body;
        }
        EXPECT_NE(addresses["ta"], addresses["hi"]);
        EXPECT_NE(addresses["ta"], addresses["en"]);
        // Pages themselves are still never kept.
        EXPECT_EQ(c.get("/menu")->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(c.get("/static/i18n/ta.0.0.0-0000000000000000.js")->status, 404);
    }

    // One more Tamil text: Tamil moves to a new address, Hindi stays.
    std::ofstream(dir.path() / "translations" / "ta" / "zz_more.json") << R"({"A text added later": "பின்னர் சேர்த்த உரை"})";
    // A second server is started because the first one had its texts loaded before the new file
    // existed. Its user and company are added again for this server.
    TestServer srv;
    int64_t uid = srv.add_user("selvi");
    int64_t company = srv.add_company(uid, "Selvi Exports");
    auto c = srv.client();
    c.sign_in(uid, company);
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    std::string address = texts_address(c.get("/menu")->body);
    EXPECT_NE(address, addresses["ta"]);
    // The old address must fail and not serve the new texts, since a browser would keep them for a
    // year under the wrong address.
    EXPECT_EQ(c.get(addresses["ta"])->status, 404);
    auto file = c.get(address);
    ASSERT_EQ(file->status, 200);
    EXPECT_NE(file->body.find("பின்னர் சேர்த்த உரை"), std::string::npos);
    // The Hindi address noted from the first server still works on the second, so it depends on
    // what the file holds and not on the run. Adding to one language leaves the browser's copy of
    // another one usable.
    EXPECT_EQ(c.get(addresses["hi"])->status, 200);
    EXPECT_NE(file->body, tamil_script);
}
