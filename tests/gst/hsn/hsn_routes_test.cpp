// The HSN lookup through the real server: the page in the GST menu, the JSON
// answers, the list's import (an upload over the limit is refused, never cut
// short) and the update from a site on 127.0.0.1 under a trusted prefix.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "gst/hsn/hsn.h"
#include "gst/hsn/hsn_update.h"
#include "tests/core/company/company_test_support.h"
#include "tests/support/flash_messages.h"

namespace vl {
namespace {

using Json = nlohmann::json;

// The maker's site stand-in: /site/hsn.json and /old/hsn.json answer what the test sets.
struct ListSite {
    httplib::Server svr;
    std::thread th;
    int port = 0;
    // The test sets these between requests and the handlers read them at the moment of a request,
    // so a new value shows up in the next answer without a restart.
    std::string body, old_body;
    int status = 200;
    // Atomic because the server's threads count while the test's thread reads. Hits on the
    // fallback address are counted apart from the first, which is how a test tells which address
    // was asked.
    std::atomic<int> hits{0}, old_hits{0}, slow_hits{0};
    // The headers of the latest request to /site/hsn.json; the other routes leave them alone.
    std::string agent, cookie;
    // /slow/hsn.json answers only once released (or after a minute).
    std::mutex slow_mu;
    std::condition_variable slow_cv;
    // Guarded by slow_mu and never set back to false, so a request that comes after the release is
    // answered at once.
    bool released = false;
    // The flag changes under the lock so that the waiting handler cannot check it, miss the change
    // and then sleep through the notify. Calling this twice does no harm: a test may release early
    // and the destructor does it again.
    void release() {
        {
            std::lock_guard lock(slow_mu);
            released = true;
        }
        slow_cv.notify_all();
    }
    ListSite() {
        svr.Get("/slow/hsn.json", [this](const httplib::Request&, httplib::Response& rs) {
            // Counted before the wait, so the test can see that a download has begun while it is
            // still held open.
            ++slow_hits;
            std::unique_lock lock(slow_mu);
            slow_cv.wait_for(lock, std::chrono::minutes(1), [this] { return released; });
            rs.set_content(body, "application/json");
        });
        svr.Get("/site/hsn.json", [this](const httplib::Request& rq, httplib::Response& rs) {
            ++hits;
            agent = rq.get_header_value("User-Agent");
            cookie = rq.get_header_value("Cookie");
            // The body is sent even with an error status, so in the 503 case a usable list still
            // comes along and only the status can make the updater turn away from it.
            rs.status = status;
            rs.set_content(body, "application/json");
        });
        svr.Get("/old/hsn.json", [this](const httplib::Request&, httplib::Response& rs) {
            ++old_hits;
            rs.set_content(old_body, "application/json");
        });
        svr.Get("/elsewhere/hsn.json", [this](const httplib::Request&, httplib::Response& rs) { rs.set_content(body, "application/json"); });
        svr.Get("/moved/hsn.json", [this](const httplib::Request&, httplib::Response& rs) { rs.set_redirect(base() + "elsewhere/hsn.json"); });
        // Binding comes before the thread starts and lets the system pick a free port. The port is
        // therefore known when the constructor returns, and base() can build addresses from it.
        port = svr.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { svr.listen_after_bind(); });
    }
    // The order matters: a handler still waiting in /slow/ would keep the server from finishing,
    // and join() would then sit out the rest of its minute. So the handler is let go first, then
    // the server is stopped, then its thread is joined.
    ~ListSite() {
        release();
        svr.stop();
        th.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    // Gives the first address, the fallback, the trusted prefixes and a timeout of two seconds.
    // The prefixes stay site/ and old/ whatever is passed as the first address, so a test that
    // downloads from another folder has to add that folder itself.
    gst::hsn::HsnSources sources(const std::string& first = "site/hsn.json") const {
        return {base() + first, base() + "old/hsn.json", {base() + "site/", base() + "old/"}, 2};
    }
    // Each row is an array of code, description and rate. Codes count up from 3000, so list(2, 3)
    // holds 3000, 3001 and 3002 at 12%, and they stay four digits long up to 7000 rows.
    static std::string list(int version, int rows) {
        Json codes = Json::array();
        for (int i = 0; i < rows; ++i) codes.push_back({std::to_string(3000 + i), "Listed item " + std::to_string(i), 12});
        return Json{{"version", version}, {"date", "2027-03-01"}, {"codes", codes}}.dump();
    }
};

// Gives each test one company with an owner and a staff member, since the import is open to the
// first and refused to the second.
class HsnRoutes : public test::CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
    }
    // The sources are set through a free function and outlast the test. Without this step a later
    // test could still point at the port of a ListSite that is gone.
    void TearDown() override {
        gst::hsn::set_hsn_sources(gst::hsn::default_hsn_sources());
        CompanyTest::TearDown();
    }
    static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
    // The waiting flashes, then a page that shows (and so clears) them.
    static std::vector<std::string> taken(test::TestClient& c) {
        auto v = test::flash_messages(c);
        c.get("/hsn");
        return v;
    }
    int64_t owner = 0, company = 0, staff = 0;
};

TEST_F(HsnRoutes, PageSearchAndCheckFromTheMenu) {
    auto c = as(staff, company);
    auto menu = c.get("/section/stock");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(has(menu->body, "href=\"/hsn\"")) << "every member finds the lookup in the menu's Stock section";
    // The same link is looked for under another section here, because the two roles reach it by
    // different ways.
    EXPECT_TRUE(has(as(owner, company).get("/section/gst")->body, "href=\"/hsn\"")) << "and owners in its GST section";
    auto page = c.get("/hsn?q=shirts");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page->body, "610910"));
    EXPECT_TRUE(has(page->body, "Please verify the HSN code and GST rate on the official GST portal."));
    EXPECT_FALSE(has(page->body, "/settings/hsn/import")) << "staff are not offered the import";
    // The built-in list has 6109 at 5%, so a rate of 12 must bring the mismatch sentence, with
    // both figures in it.
    auto checked = c.get("/hsn?code=6109&rate=12");
    EXPECT_TRUE(has(checked->body, "The GST rate 12% is not the 5% listed for HSN 6109. Please check both."));
    auto none = c.get("/hsn?q=zzzz");
    EXPECT_TRUE(has(none->body, "No HSN or SAC code matches this search."));
    auto ta = as(owner, company);
    // The language is saved by this post and not passed with the page request, so it has to come
    // before the page is fetched.
    ta.post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    auto tamil = ta.get("/hsn");
    EXPECT_TRUE(has(tamil->body, "HSN / SAC குறியீடுகள்"));
    EXPECT_TRUE(has(tamil->body, "/settings/hsn/import")) << "the owner is offered the import";
}

TEST_F(HsnRoutes, JsonAnswersAndMemory) {
    auto c = as(staff, company);
    auto r = c.get("/hsn/search?q=cotton%20yarn");
    Json j = Json::parse(r->body);
    // The same search finds twelve codes in the ranking test, with 5205 in front; here it is the
    // JSON form of that answer.
    ASSERT_EQ(j["results"].size(), 12u);
    EXPECT_EQ(j["results"][0]["code"], "5205");
    EXPECT_EQ(j["results"][0]["rate"], 5.0);
    EXPECT_EQ(j["note"], "Please verify the HSN code and GST rate on the official GST portal.");
    // Five digits are an unusual length, so ok is false, yet the answer still names 5205, the
    // listed code that 52051 begins with. The rate is a lone space and must count as not given.
    Json k = Json::parse(c.get("/hsn/check?code=52051&rate=%20")->body);
    EXPECT_FALSE(k["ok"]);
    EXPECT_EQ(k["match"]["code"], "5205");
    // Nothing has been remembered so far. Comparing the whole object also pins the empty values:
    // an empty string for the code but null for the rate.
    EXPECT_EQ(Json::parse(c.get("/hsn/recall?name=Blue%20Kurta")->body),
              (Json{{"found", false}, {"hsn", ""}, {"rate", nullptr}}));
    // Without the dash only two digits are left, too few for a code, so nothing is stored.
    EXPECT_EQ(Json::parse(c.post_form("/hsn/remember", {{"name", "Blue Kurta"}, {"hsn", "6-1"}, {"rate", "5"}})->body)["ok"], false);
    // A rate that is no number does not stop the code from being remembered. The next recall shows
    // the result: the dot is gone from the code and the rate is null.
    EXPECT_EQ(Json::parse(c.post_form("/hsn/remember", {{"name", "Blue Kurta"}, {"hsn", "6109.10"}, {"rate", "x"}})->body)["ok"], true);
    // Case and punctuation do not count in a product name, so this finds what was stored for "Blue
    // Kurta".
    EXPECT_EQ(Json::parse(c.get("/hsn/recall?name=BLUE%20kurta!")->body),
              (Json{{"found", true}, {"hsn", "610910"}, {"rate", nullptr}}));
    Json s = Json::parse(c.get("/hsn/search?q=blue%20kurta")->body);
    EXPECT_EQ(s["results"][0]["code"], "610910");
    EXPECT_EQ(s["results"][0]["remembered"], true);
    // Another company's memory is its own.
    int64_t other = srv().add_company(owner, "Other Mills");
    EXPECT_EQ(Json::parse(as(owner, other).get("/hsn/recall?name=Blue%20Kurta")->body)["found"], false);
}

TEST_F(HsnRoutes, ImportFromTheSettingsPage) {
    auto c = as(owner, company);
    auto settings = c.get("/settings?section=billing");
    ASSERT_EQ(settings->status, 200);
    EXPECT_TRUE(has(settings->body, "id=\"hsn-list\""));
    EXPECT_TRUE(has(settings->body, ">205<")) << "the list's figures";
    // The first code is not in the built-in list and counts as added; 5205 is, so it counts as
    // changed. Both rows then carry the source 'excel'.
    auto r = c.post_multipart("/settings/hsn/import",
                              {{"file", "HSN,Description,GST rate\n99001122,Our own code,18\n5205,Cotton yarn in our words,5\n", "list.csv", "text/csv"}},
                              {{"Referer", srv().url() + "/settings?section=billing"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(taken(c), (std::vector<std::string>{"HSN list updated: 1 added, 1 changed."}));
    EXPECT_EQ(count("SELECT count(*) FROM hsn_codes WHERE source = 'excel'"), 2);
    // No file chosen.
    c.post_multipart("/settings/hsn/import", {{"replace", "1", "", ""}});
    EXPECT_EQ(taken(c), (std::vector<std::string>{"Please choose the Excel file with the HSN list."}));
    // Larger than the limit: refused whole, with "replace" nothing is deleted.
    std::string big = "HSN,Description\n5205,Kept\n" + std::string(10 * 1024 * 1024, ' ') + "\n";
    c.post_multipart("/settings/hsn/import", {{"file", big, "big.csv", "text/csv"}, {"replace", "1", "", ""}});
    EXPECT_EQ(taken(c),
              (std::vector<std::string>{"This file is larger than 10 MB, more than an HSN list can be. Please choose the right file."}));
    // The 205 built-in codes and the one added above. The 5205 row was changed in place and adds
    // nothing to the count.
    EXPECT_EQ(count("SELECT count(*) FROM hsn_codes"), 206);
    // A file the reader refuses: its sentence, and nothing changed.
    c.post_multipart("/settings/hsn/import", {{"file", "HSN,Description\n", "list.csv", "text/csv"}, {"replace", "1", "", ""}});
    EXPECT_EQ(taken(c), (std::vector<std::string>{"No HSN rows were found under the headings."}));
    EXPECT_EQ(count("SELECT count(*) FROM hsn_codes"), 206);
    // Staff may not import.
    auto s = as(staff, company);
    // The file itself is a good one, so the refusal can only come from the role.
    EXPECT_EQ(s.post_multipart("/settings/hsn/import", {{"file", "HSN,Description\n1234,x\n", "l.csv", "text/csv"}})->status, 403);
}

TEST_F(HsnRoutes, UpdateFromATrustedSite) {
    ListSite site;
    site.body = ListSite::list(2, 60);
    gst::hsn::set_hsn_sources(site.sources());
    auto c = as(owner, company);
    c.post_form("/settings/hsn/update", {});
    EXPECT_EQ(taken(c), (std::vector<std::string>{"The HSN list was updated to version 2."}));
    EXPECT_EQ(site.agent, "VELDORA");
    EXPECT_EQ(site.cookie, "") << "nothing about the user goes with the request";
    EXPECT_EQ(count("SELECT count(*) FROM hsn_codes WHERE source = 'online'"), 60);
    // The site still serves version 2, so this second run finds nothing newer.
    c.post_form("/settings/hsn/update", {});
    EXPECT_EQ(taken(c), (std::vector<std::string>{"You already have the latest HSN list."}));

    // The first site answers with an error: the fallback is asked once.
    site.status = 503;
    // Version 3 is found only at the fallback, so the version in the next message proves where the
    // list came from.
    site.old_body = ListSite::list(3, 55);
    c.post_form("/settings/hsn/update", {});
    EXPECT_EQ(taken(c), (std::vector<std::string>{"The HSN list was updated to version 3."}));
    EXPECT_EQ(site.old_hits.load(), 1);

    // A redirect to an address outside the trusted prefixes is refused, and the fallback is not tried.
    site.status = 200;
    site.body = ListSite::list(4, 60);
    gst::hsn::set_hsn_sources(site.sources("moved/hsn.json"));
    c.post_form("/settings/hsn/update", {});
    EXPECT_EQ(taken(c), (std::vector<std::string>{"Could not reach the website. The saved list is still in use."}));
    EXPECT_EQ(site.old_hits.load(), 1);

    // A file past the download limit.
    gst::hsn::set_hsn_sources(site.sources());
    // Ten bytes over the limit. The fallback still holds version 3, the version already saved, so
    // an answer taken from there would say that the list is the latest and not that the website
    // was out of reach.
    site.body = std::string(gst::hsn::MAX_DOWNLOAD + 10, ' ');
    c.post_form("/settings/hsn/update", {});
    EXPECT_EQ(taken(c), (std::vector<std::string>{"Could not reach the website. The saved list is still in use."}));
    // Neither the version 4 list nor the oversized file was saved; version 3 from the fallback is
    // still the one in use.
    EXPECT_EQ(count("SELECT value FROM hsn_meta WHERE key = 'version'"), 3);
}

TEST_F(HsnRoutes, BackgroundCheckOncePerStart) {
    ListSite site;
    site.body = ListSite::list(2, 52);
    gst::hsn::set_hsn_sources(site.sources());
    // The launcher's start-up step: a thread of its own, its own connection.
    gst::hsn::start_background_update(srv().config().DATABASE);
    // Returns 1 once version 2 is saved and 0 before that; it is a count, not the version itself.
    // A database error also counts as "not yet", so the loop below can start asking before the
    // tables exist.
    auto version = [&]() -> int64_t {
        try {
            return count("SELECT count(*) FROM hsn_meta WHERE key = 'version' AND value = '2'");
        } catch (const DbError&) {
            return 0;  // the thread has not made its tables yet
        }
    };
    // Waits for at most 200 times 50 ms, ten seconds, and ends as soon as the version is there.
    for (int i = 0; i < 200 && version() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(version(), 1);
    EXPECT_EQ(count("SELECT count(*) FROM hsn_codes WHERE source = 'online'"), 52);
    // The next start within the week does not ask the site again.
    int hits = site.hits.load();
    gst::hsn::start_background_update(srv().config().DATABASE);
    // A request that must not happen cannot be waited for, so the test gives the second check half
    // a second in which it could have reached the site.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(site.hits.load(), hits);
}

// The program's close does not wait for the list's download: the one under
// way is cut short, no fallback address is asked, nothing is saved, and the
// check's thread has ended when the stop returns.
TEST_F(HsnRoutes, TheBackgroundCheckIsCutShortWhenTheProgramCloses) {
    ListSite site;
    site.body = ListSite::list(2, 52);
    auto sources = site.sources("slow/hsn.json");
    // sources() does not trust this folder by itself.
    sources.trusted_prefixes.push_back(site.base() + "slow/");
    // Longer than the one minute the handler waits, so the client's own timeout cannot be what
    // ends the download.
    sources.timeout_seconds = 120;  // only the stop ends the wait
    gst::hsn::set_hsn_sources(sources);
    gst::hsn::start_background_update(srv().config().DATABASE);
    // Up to 30 seconds for the request to arrive. Stopping before that would test a check that had
    // not begun to download.
    for (int i = 0; i < 600 && site.slow_hits.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(site.slow_hits.load(), 1) << "the download is under way";
    gst::hsn::stop_background_update();
    // Only after the stop: released earlier, the handler could send the full list and the check
    // might save it.
    site.release();
    EXPECT_EQ(count("SELECT count(*) FROM hsn_meta WHERE key = 'version' AND value = '2'"), 0);
    // With no date recorded, this broken-off check cannot make the next start skip its own.
    EXPECT_EQ(count("SELECT count(*) FROM hsn_meta WHERE key = 'checked'"), 0);
    EXPECT_EQ(site.old_hits.load(), 0);
}

}  // namespace
}  // namespace vl
