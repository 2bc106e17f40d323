// Pages kept for their inputs: a signed-out page is rendered once per
// language and filled with each request's own token, form key and address;
// what it is made from changing shows on the very next page, and a
// signed-in page is made anew every time.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/site/pipeline.h"
#include "tests/support/test_server.h"

using namespace vl;
using vl::test::TestClient;
using vl::test::TestServer;

namespace {

std::string attribute(const std::string& html, const std::string& before) {
    auto a = html.find(before);
    if (a == std::string::npos) return "<missing>";
    a += before.size();
    return html.substr(a, html.find('"', a) - a);
}

// The page with its one-time form keys and its token blanked.
std::string masked(const std::string& html) {
    static const std::regex kKey("[0-9a-f]{64}"), kToken("[0-9a-f]{48}");
    return std::regex_replace(std::regex_replace(html, kKey, "KEY"), kToken, "TOKEN");
}

std::string language_page(TestClient& c, const std::string& lang) {
    auto first = c.get("/login");
    if (!first || first->status != 200) return "<no page>";
    if (lang != "en") {
        auto r = c.post("/language", {{"_csrf", TestClient::csrf_of(first->body)},
                                      {"_idempotency_key", TestClient::new_key()},
                                      {"language", lang}});
        if (!r || r->status != 302) return "<language refused>";
    }
    auto r = c.get("/login");
    return r && r->status == 200 ? r->body : "<no page>";
}

}  // namespace

TEST(KeptPages, SignedOutPageIsFilledWithEachRequestsOwnValues) {
    TestServer srv;
    auto c = srv.client();
    auto first = c.get("/login");
    auto second = c.get("/login?next=/companies");
    auto third = c.get("/login");
    ASSERT_EQ(first->status, 200);
    ASSERT_EQ(second->status, 200);
    ASSERT_EQ(third->status, 200);
    // One session, one token; the token is the session's own.
    const std::string token = TestClient::csrf_of(first->body);
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(TestClient::csrf_of(third->body), token);
    EXPECT_EQ(c.session().value("_csrf", ""), token);
    // Every page draws its own one-time key and names its own address.
    const std::string key1 = attribute(first->body, "name=\"_idempotency_key\" value=\"");
    const std::string key3 = attribute(third->body, "name=\"_idempotency_key\" value=\"");
    EXPECT_EQ(key1.size(), 64u);
    EXPECT_NE(key1, key3);
    EXPECT_EQ(attribute(second->body, "name=\"_back\" value=\""), "/login?next=/companies");
    EXPECT_EQ(masked(first->body), masked(third->body));

    // Another browser gets a token of its own in the same page.
    auto other = srv.client();
    auto page = other.get("/login");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(TestClient::csrf_of(page->body), token);
    EXPECT_EQ(masked(page->body), masked(first->body));

    // The kept page's token and key are the ones the form checks.
    auto r = c.post("/language", {{"_csrf", token}, {"_idempotency_key", key3}, {"language", "ta"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_NE(c.get("/login")->body.find("<html lang=\"ta\""), std::string::npos);
    // A form key is taken once: the same form sent again changes nothing.
    c.post("/language", {{"_csrf", token}, {"_idempotency_key", key3}, {"language", "hi"}});
    EXPECT_NE(c.get("/login")->body.find("<html lang=\"ta\""), std::string::npos);
    auto forged = c.post("/language", {{"_csrf", TestClient::csrf_of(page->body)},
                                       {"_idempotency_key", TestClient::new_key()},
                                       {"language", "hi"}});
    EXPECT_EQ(forged->status, 400);
}

TEST(KeptPages, AnAddressWithMarkupCharactersIsEscapedAsBefore) {
    TestServer srv;
    auto c = srv.client();
    for (int i = 0; i < 2; ++i) {
        auto plain = c.get("/login?a=1");
        ASSERT_EQ(plain->status, 200);
        EXPECT_EQ(attribute(plain->body, "name=\"_back\" value=\""), "/login?a=1");
        auto r = c.get("/login?a=1&b=<2>");
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(attribute(r->body, "name=\"_back\" value=\""), "/login?a=1&amp;b=&lt;2&gt;");
        // Otherwise the same page.
        std::string same = r->body;
        for (size_t at; (at = same.find("/login?a=1&amp;b=&lt;2&gt;")) != std::string::npos;)
            same.replace(at, 26, "/login?a=1");
        EXPECT_EQ(masked(same), masked(plain->body));
    }
}

// The same pages from a server whose pages are never kept (one context
// processor that cannot name its inputs), byte for byte but for the token
// and keys, in each language.
TEST(KeptPages, KeptPagesAreTheMadeOnes) {
    std::vector<std::pair<std::string, std::string>> pages;  // language, page of the server that keeps pages
    {
        TestServer kept;
        for (const char* lang : {"en", "ta", "hi"}) {
            auto c = kept.client();
            std::string page = masked(language_page(c, lang));
            EXPECT_EQ(masked(c.get("/login")->body), page) << lang;
            pages.emplace_back(lang, page);
        }
    }
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        app.context_processor(site::stage::page_values, "test_unnamed",
                              [](web::Request&, web::Json& ctx) { ctx["test_unused"] = 1; });
    };
    TestServer made(o);
    for (const auto& [lang, page] : pages) {
        auto c = made.client();
        EXPECT_EQ(masked(language_page(c, lang)), page) << lang;
    }
    EXPECT_NE(pages[0].second.find("<html lang=\"en\""), std::string::npos);
    EXPECT_NE(pages[1].second.find("<html lang=\"ta\""), std::string::npos);
    EXPECT_NE(pages[2].second.find("<html lang=\"hi\""), std::string::npos);
}

TEST(KeptPages, ALanguageChosenShowsOnTheVeryNextPage) {
    TestServer srv;
    auto c = srv.client();
    auto en = c.get("/login");
    ASSERT_EQ(en->status, 200);
    EXPECT_NE(en->body.find("<html lang=\"en\""), std::string::npos);
    auto r = c.post("/language", {{"_csrf", TestClient::csrf_of(en->body)},
                                  {"_idempotency_key", TestClient::new_key()},
                                  {"language", "ta"}});
    ASSERT_EQ(r->status, 302);
    auto ta = c.get("/login");
    EXPECT_NE(ta->body.find("<html lang=\"ta\""), std::string::npos);
    // Another browser, still in English, is not shown the Tamil page.
    auto other = srv.client();
    EXPECT_NE(other.get("/login")->body.find("<html lang=\"en\""), std::string::npos);
}

TEST(KeptPages, AMessageIsShownOnceOnAKeptPage) {
    TestServer srv;
    auto c = srv.client();
    auto page = c.get("/login");
    ASSERT_EQ(page->status, 200);
    auto r = c.post("/login", {{"_csrf", TestClient::csrf_of(page->body)},
                               {"_idempotency_key", TestClient::new_key()},
                               {"username", ""},
                               {"password", "x"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(vl::test::has(r, "Enter your username or e-mail."));
    auto next = c.get("/login");
    EXPECT_FALSE(vl::test::has(next, "Enter your username or e-mail."));
    EXPECT_EQ(masked(next->body), masked(page->body));
}

TEST(KeptPages, AChangedTemplateShowsOnceTheTemplatesAreReadAgain) {
    vl::test::TempDir dir;
    namespace fs = std::filesystem;
    for (const char* sub : {"templates", "translations", "static"})
        fs::copy(fs::path(VELDORA_SOURCE_DIR) / sub, dir.path() / sub, fs::copy_options::recursive);
    vl::test::ScopedEnv env("RESOURCE_DIR", dir.path().c_str());
    auto write = [&](const std::string& text) {
        std::ofstream(dir.path() / "templates" / "t_kept.html", std::ios::trunc) << text;
    };
    write("<p>{{#tr}}Save{{/tr}} one {{frame.here}}</p>");
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        app.get("/t/kept", "t_kept", web::Open, [](web::Request& req) { return web::render(req, "t_kept.html"); });
    };
    TestServer srv(o);
    auto c = srv.client();
    EXPECT_EQ(c.get("/t/kept")->body, "<p>Save one /t/kept</p>");
    EXPECT_EQ(c.get("/t/kept?a=1")->body, "<p>Save one /t/kept?a=1</p>");
    write("<p>two {{frame.here}}</p>");
    srv.app().clear_template_cache();
    EXPECT_EQ(c.get("/t/kept")->body, "<p>two /t/kept</p>");
}

// A signed-in page follows the database: a company's new name shows on the next page.
TEST(KeptPages, ASignedInPageShowsTheCompanysNewNameAtOnce) {
    TestServer srv;
    int64_t uid = srv.add_user("asha");
    int64_t cid = srv.add_company(uid, "Asha Exports");
    auto c = srv.client();
    c.sign_in(uid, cid);
    auto before = c.get("/companies");
    ASSERT_EQ(before->status, 200);
    EXPECT_TRUE(vl::test::has(before, "Asha Exports"));
    {
        auto db = srv.db();
        Transaction tx(*db);
        db->execute("UPDATE companies SET company_name = 'Meena Traders' WHERE id = ?", {cid});
        tx.commit();
    }
    auto after = c.get("/companies");
    EXPECT_TRUE(vl::test::has(after, "Meena Traders"));
    EXPECT_FALSE(vl::test::has(after, "Asha Exports"));
}
