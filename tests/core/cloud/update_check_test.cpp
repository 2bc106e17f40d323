// The update check against a version file served on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "core/cloud/update_check.h"
#include "tests/support/test_server.h"

using namespace vl;

namespace {

// A stand-in for the maker's site: /main/version.json and /old/version.json
// answer whatever the test put in `main_body` / `old_body`.
struct FeedSite {
    httplib::Server svr;
    // Runs the blocking listen loop. It must be joined before it is destroyed, or the program
    // terminates.
    std::thread th;
    int port = 0;
    // Read by the handlers on server threads without a lock, so a test changes them only between
    // requests.
    std::string main_body, old_body;
    // Applies to the main route only; the old route leaves its status alone.
    int main_status = 200;
    std::atomic<int> main_hits{0}, old_hits{0};
    std::string last_agent, last_cache;
    FeedSite() {
        svr.Get("/main/version.json", [this](const httplib::Request& rq, httplib::Response& rs) {
            ++main_hits;
            last_agent = rq.get_header_value("User-Agent");
            last_cache = rq.get_header_value("Cache-Control");
            rs.status = main_status;
            rs.set_content(main_body, "application/json");
        });
        svr.Get("/old/version.json", [this](const httplib::Request&, httplib::Response& rs) {
            ++old_hits;
            rs.set_content(old_body, "application/json");
        });
        svr.Get("/moved/version.json", [this](const httplib::Request&, httplib::Response& rs) {
            rs.set_redirect("http://localhost:" + std::to_string(port) + "/main/version.json");
        });
        // Binding before the thread starts means the port is known when the constructor returns,
        // and an early connection waits until the loop accepts it.
        port = svr.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { svr.listen_after_bind(); });
    }
    ~FeedSite() {
        // stop() ends the listen loop; without it the join would wait forever.
        svr.stop();
        th.join();
    }
    // Ends in a slash, because paths and prefixes are appended directly.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    UpdateSources sources(const std::string& current = "1.0.50") const {
        UpdateSources s;
        s.version_url = base() + "main/version.json";
        s.fallback_version_url = base() + "old/version.json";
        s.download_url = base() + "main/VELDORA-Setup.exe";
        // Covers main/ and old/ but not moved/. The redirect test depends on the final address
        // lying outside both.
        s.trusted_prefixes = {base() + "main/", base() + "old/"};
        s.current_version = current;
        s.timeout_seconds = 2;
        return s;
    }
};

}  // namespace

TEST(WebUpdates, ParseVersion) {
    struct Case {
        std::string text;
        bool ok;
        int a, b, c;
    };
    // Four digits pass in the first and second numbers and six in the last; five in the first or
    // seven in the last are refused. Outer spaces and leading zeros are dropped, so " 01.0.050 "
    // gives 1, 0, 50.
    const Case cases[] = {
        {"1.0.50", true, 1, 0, 50},      {" 01.0.050 ", true, 1, 0, 50}, {"1234.5678.123456", true, 1234, 5678, 123456},
        {"1.0", false, 0, 0, 0},         {"1.0.50b", false, 0, 0, 0},    {"12345.0.1", false, 0, 0, 0},
        {"1.0.1234567", false, 0, 0, 0}, {"", false, 0, 0, 0},           {"1..2", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        EXPECT_EQ(bool(v), c.ok) << c.text;
        if (v && c.ok) EXPECT_EQ(*v, std::make_tuple(c.a, c.b, c.c)) << c.text;
    }
}

TEST(WebUpdates, VersionFileCases) {
    FeedSite site;
    struct Case {
        const char* what;
        std::string body;
        bool ok;
        std::string latest;
        bool update;
    };
    std::string long_note;
    // Each piece is 11 characters and shrinks to the 8 of "line ab " once runs of white space
    // become one space. A hundred pieces then give about 800, enough to reach the cut at 600.
    // Cutting before shrinking would leave well under 600.
    for (int i = 0; i < 100; ++i) long_note += "line\n\t  ab ";
    // The "older" case shows that versions compare as numbers: as text, "1.0.9" would sort after
    // "1.0.50".
    const Case cases[] = {
        {"newer", R"({"version": "1.0.51", "notes": "Faster PDFs."})", true, "1.0.51", true},
        {"same", R"({"version": "1.0.50"})", true, "1.0.50", false},
        {"leading zeros", R"({"version": "01.0.050"})", true, "1.0.50", false},
        {"older", R"({"version": "1.0.9"})", true, "1.0.9", false},
        {"two numbers", R"({"version": "1.1"})", false, "", false},
        {"suffix", R"({"version": "1.0.51-beta"})", false, "", false},
        {"number not text", R"({"version": 1.1})", false, "", false},
        {"not an object", R"(["1.0.51"])", false, "", false},
        {"cut file", R"({"version": "1.0.51")", false, "", false},
        {"long note", nlohmann::json({{"version", "2.0.0"}, {"notes", long_note}}).dump(), true, "2.0.0", true},
    };
    for (const auto& c : cases) {
        site.main_body = c.body;
        // A new checker for each case, so no result kept from the case before can answer.
        UpdateChecker ck(site.sources());
        auto r = ck.check(false);
        EXPECT_EQ(r["ok"], c.ok) << c.what;
        EXPECT_EQ(r["latest"], c.latest) << c.what;
        EXPECT_EQ(r["update_available"], c.update) << c.what;
        EXPECT_EQ(r["current"], "1.0.50");
        EXPECT_EQ(r["error"], c.ok ? "" : kUpdateCheckFailed) << c.what;
        // None of these bodies names a download address, so the configured one is reported, for
        // failed checks too.
        EXPECT_EQ(r["download_url"], site.base() + "main/VELDORA-Setup.exe") << c.what;
        if (std::string(c.what) == "long note") {
            std::string n = r["notes"];
            EXPECT_EQ(n.size(), 600u);
            EXPECT_EQ(n.find('\n'), std::string::npos);
            EXPECT_EQ(n.find("  "), std::string::npos);
            EXPECT_EQ(n.substr(0, 13), "line ab line ");
        }
    }
    EXPECT_EQ(site.last_agent, "VELDORA/1.0.50");
    EXPECT_EQ(site.last_cache, "no-cache");
    EXPECT_EQ(site.old_hits.load(), 0);  // a bad file does not fall back
}

TEST(WebUpdates, DownloadAddressMustBeTrusted) {
    FeedSite site;
    // This address starts with the main/ prefix and is passed on. The next one matches no prefix,
    // so the configured address takes its place.
    site.main_body = nlohmann::json({{"version", "1.0.60"}, {"download_url", site.base() + "main/new.exe"}}).dump();
    EXPECT_EQ(UpdateChecker(site.sources()).check(true)["download_url"], site.base() + "main/new.exe");
    site.main_body = R"({"version": "1.0.60", "download_url": "http://evil.example/setup.exe"})";
    EXPECT_EQ(UpdateChecker(site.sources()).check(true)["download_url"], site.base() + "main/VELDORA-Setup.exe");
}

TEST(WebUpdates, FallbackOnlyWhenTheMainAddressCannotBeReached) {
    FeedSite site;
    site.old_body = R"({"version": "1.0.70"})";
    site.main_body = R"({"version": "1.0.60"})";
    // A 503 counts as not reached, so the old address is asked and its 1.0.70 is reported, not the
    // 1.0.60 in the main body.
    site.main_status = 503;
    auto r = UpdateChecker(site.sources()).check(false);
    EXPECT_EQ(r["latest"], "1.0.70");
    EXPECT_EQ(site.old_hits.load(), 1);

    // An unreachable port falls back too.
    auto s = site.sources();
    s.version_url = "http://127.0.0.1:1/version.json";
    EXPECT_EQ(UpdateChecker(s).check(false)["latest"], "1.0.70");

    // An answer from an untrusted final address (after a redirect) fails without falling back.
    site.main_status = 200;
    s = site.sources();
    s.version_url = site.base() + "moved/version.json";
    // Two fallbacks have already been counted, so the check compares with a saved value and not
    // with zero.
    int before = site.old_hits.load();
    auto moved = UpdateChecker(s).check(false);
    EXPECT_EQ(moved["ok"], false);
    EXPECT_EQ(moved["error"], kUpdateCheckFailed);
    EXPECT_EQ(site.old_hits.load(), before);
}

TEST(WebUpdates, CachedForSixHoursUnlessForcedAndServedByTheRoute) {
    FeedSite site;
    site.main_body = R"({"version": "1.0.51"})";
    auto src = site.sources();
    src.current_version = APP_VERSION;
    // The route reads sources shared by the whole process, so they are set before the first
    // request and put back at the end.
    set_update_sources(src);
    test::TestServer srv;
    auto c = srv.client();
    auto r1 = c.get("/updates/check");
    ASSERT_EQ(r1->status, 200);
    EXPECT_EQ(nlohmann::json::parse(r1->body)["latest"], "1.0.51");
    // The file changes but the next plain request still reports 1.0.51, and the hit count of 1
    // proves that the site was not asked again.
    site.main_body = R"({"version": "1.0.52"})";
    EXPECT_EQ(nlohmann::json::parse(c.get("/updates/check")->body)["latest"], "1.0.51");
    EXPECT_EQ(site.main_hits.load(), 1);
    EXPECT_EQ(nlohmann::json::parse(c.get("/updates/check?force=1")->body)["latest"], "1.0.52");
    EXPECT_EQ(site.main_hits.load(), 2);

    // Failed checks are cached as well.
    site.main_status = 500;
    // The fallback has to fail as well; a good old file would turn the 500 into a successful
    // check.
    site.old_body = "garbage";
    // Forced, since the cached 1.0.52 would answer otherwise. The plain request after it repeats
    // the failure without a fourth hit.
    auto failed = nlohmann::json::parse(c.get("/updates/check?force=1")->body);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(nlohmann::json::parse(c.get("/updates/check")->body)["ok"], false);
    EXPECT_EQ(site.main_hits.load(), 3);
    // Later tests in this process would otherwise ask a server that no longer exists.
    set_update_sources(default_update_sources());
}
