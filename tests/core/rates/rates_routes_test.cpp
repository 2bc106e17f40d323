// `/rates/live` as the invoice form and the dashboard box ask it: the real
// server, its data folder, and a loopback peer as the cloud server.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/cloud/client.h"
#include "core/rates/live_rates.h"
#include "tests/core/company/company_test_support.h"
#include "tests/support/cloud_standin.h"

namespace vl::test {
namespace {

using nlohmann::json;

// Runs the route against a real server with an owner, a company and a staff member. The requests
// are made as the staff member, so the tests also show that the owner's role is not needed to read
// rates.
class RatesLive : public CompanyTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the users and the company are created on its server.
        CompanyTest::SetUp();
        owner = user("owner");
        company = srv().add_company(owner, "Asha Exports");
        staff = user("staff");
        srv().add_member(company, staff, "staff");
    }
    void TearDown() override {
        // The link is set through a free function and not held by the fixture, so it is emptied
        // here to keep a peer's address from reaching the next test.
        cloud::set_current_link({});
        CompanyTest::TearDown();
    }
    void use_server(const std::string& url) { cloud::set_current_link({url, "tok"}); }
    // Written straight into the server's data folder, where the route looks for its copy. The
    // tests use ages of a day or more, so `/rates/live` without `cached` still tries the server
    // first.
    void save_copy(int64_t age) {
        std::ofstream out(srv().data_dir() / rates::kCacheFile, std::ios::binary);
        out << R"({"rates": {"USD": {"inr": 82.5, "updated_at": 1767225600}}, "fetched_at": )"
            << int64_t(std::time(nullptr)) - age << "}";
    }
    // Status 200 and a JSON body are checked on every call, so having no rates or no connection is
    // told in the fields and never by an error status.
    json live(const std::string& query = "") {
        auto c = as(staff, company);
        auto r = c.get("/rates/live" + query, {{"Accept", "application/json"}});
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u);
        return json::parse(r->body);
    }
    int64_t owner = 0, company = 0, staff = 0;
};

TEST_F(RatesLive, AnswersTheFreshRatesWithTheirTimesAndTheCommonCodesInOrder) {
    ScriptedPeer peer;
    // XAU is a usable rate outside the common codes: it counts among the three rates but is left
    // out of `common`.
    peer.set_reply({200, R"({"rates": {"EUR": {"inr": 90.25}, "usd": {"inr": 83.1, "updated_at": 1767225600},
                                      "XAU": {"inr": 650000}}})"});
    use_server(peer.url());
    json j = live();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["offline"], false);
    EXPECT_EQ(j["warning"], "");
    // Compared with the function's own result instead of a fixed text, so the test holds in
    // whatever time zone it runs.
    EXPECT_EQ(j["fetched_text"], rates::local_time_text(j["fetched_at"].get<int64_t>()));
    EXPECT_NE(j["fetched_text"], "");
    EXPECT_EQ(j["rates"]["USD"], (json{{"inr", 83.1}, {"updated_at", 1767225600},
                                       {"updated_text", rates::local_time_text(1767225600)}}));
    // EUR came without a time, which is kept as 0 and shown as empty text.
    EXPECT_EQ(j["rates"]["EUR"]["updated_text"], "");
    EXPECT_EQ(j["rates"].size(), 3u);
    // The order is that of the common list, not of the alphabet or of the peer's answer, both of
    // which put EUR first.
    EXPECT_EQ(j["common"], json::array({"USD", "EUR"}));
    // Saved for the next requests: a second one makes no call.
    EXPECT_TRUE(std::filesystem::exists(srv().data_dir() / rates::kCacheFile));
    live();
    EXPECT_EQ(peer.seen().size(), 1u);
}

TEST_F(RatesLive, UnreachableServerAnswersYesterdaysCopyOrNothing) {
    use_server("http://127.0.0.1:" + std::to_string(closed_port()));
    json none = live();
    // `ok` says whether there are rates to use and `offline` whether the server failed. They are
    // separate: both are true once a saved copy exists.
    EXPECT_EQ(none["ok"], false);
    EXPECT_EQ(none["offline"], true);
    EXPECT_EQ(none["warning"], "Can't reach the rate server. No saved rates yet.");
    EXPECT_EQ(none["fetched_at"], 0);
    EXPECT_EQ(none["fetched_text"], "");
    // An empty object and an empty list, not null, so a page can walk through them without a
    // check.
    EXPECT_EQ(none["rates"], json::object());
    EXPECT_EQ(none["common"], json::array());

    save_copy(86400);
    json old = live();
    EXPECT_EQ(old["ok"], true);
    EXPECT_EQ(old["offline"], true);
    EXPECT_EQ(old["warning"], "Can't reach the rate server. Showing the last saved rates.");
    EXPECT_EQ(old["rates"]["USD"]["inr"], 82.5);
    EXPECT_EQ(old["common"], json::array({"USD"}));
}

TEST_F(RatesLive, CachedNeverContactsTheServerAndIsNotOfflineEvenWhenOld) {
    ScriptedPeer peer;
    peer.set_reply({200, R"({"rates": {"USD": {"inr": 99}}})"});
    use_server(peer.url());
    // With nothing saved, `cached=1` gives ok false but no warning, because no server was asked
    // and so none failed.
    json none = live("?cached=1");
    EXPECT_EQ(none["ok"], false);
    EXPECT_EQ(none["offline"], false);
    EXPECT_EQ(none["warning"], "");
    save_copy(86400 * 7);
    json old = live("?cached=1");
    EXPECT_EQ(old["ok"], true);
    EXPECT_EQ(old["offline"], false);
    EXPECT_EQ(old["warning"], "");
    EXPECT_EQ(old["rates"]["USD"]["inr"], 82.5);
    // One count at the end covers both calls; the peer's 99 would also have replaced the saved
    // 82.5.
    EXPECT_EQ(peer.seen().size(), 0u);
}

TEST_F(RatesLive, NeedsSignIn) {
    auto r = srv().client().get("/rates/live");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    // Only the start of the address is compared, which leaves room for a query after `/login`.
    EXPECT_EQ(r->get_header_value("Location").rfind("/login", 0), 0u);
}

TEST_F(RatesLive, TheCloudStandinGivesANewcomerLiveRates) {
    CloudStandin standin;
    cloud::set_current_link(standin.link());
    json j = live();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["offline"], false);
    EXPECT_EQ(j["common"].size(), 20u);
    EXPECT_EQ(j["common"][0], "USD");
    EXPECT_EQ(j["common"][19], "KRW");
}

// The `rate` filter of the page templates, in a page of a test installation
// folder (the real files plus one test page).
TEST(RateFilter, ShowsFourDecimalsTrimmedToAtLeastTwo) {
    namespace fs = std::filesystem;
    TempDir dir;
    // The folders are copied so that the test page is added to the copy and never to the source
    // tree.
    for (const char* sub : {"templates", "translations", "static"})
        fs::copy(fs::path(VELDORA_SOURCE_DIR) / sub, dir.path() / sub, fs::copy_options::recursive);
    // The stream is a temporary and closes at the end of this statement, so the page is complete
    // on disk before the server starts.
    std::ofstream(dir.path() / "templates" / "t_rate.html")
        << "{{#values}}<i>{{#rate}}{{.}}{{/rate}}</i>{{/values}}<b>{{#rate}}{{/rate}}</b>";
    // Set before the server is created, so that it finds its templates in the copied folder.
    ScopedEnv env("RESOURCE_DIR", dir.path().c_str());
    TestServer::Options o;
    // The route is added before the server starts and is open, so the request below needs no
    // sign-in.
    o.before_start = [](web::App& app) {
        app.get("/t/rate", "t_rate", web::Open, [](web::Request& req) {
            return web::render(req, "t_rate.html", {{"values", json::array({84.1, 83.25471, 83, "0.0625", "n/a"})}});
        });
    };
    TestServer srv(o);
    auto r = srv.client().get("/t/rate");
    ASSERT_EQ(r->status, 200) << r->body;
    // Numbers and numeric strings are formatted, 83.25471 as 83.2547; text that is no number, such
    // as n/a, passes unchanged, and an empty section shows 0.00.
    EXPECT_EQ(r->body, "<i>84.10</i><i>83.2547</i><i>83.00</i><i>0.0625</i><i>n/a</i><b>0.00</b>");
}

}  // namespace
}  // namespace vl::test
