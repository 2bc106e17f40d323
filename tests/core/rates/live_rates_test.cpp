// Live rates against real loopback peers: a scripted server for exact
// answers, a closed port for an unreachable one, and the veldora-cloud
// stand-in; the saved copy is a real file in a temporary data folder.
#include "core/rates/live_rates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/support/cloud_standin.h"
#include "tests/support/temp_dir.h"

namespace vl::rates {
namespace {

using nlohmann::json;
using test::ScriptedPeer;

const char* kTwoRates = R"({"rates": {"usd": {"inr": 83.1, "updated_at": 1767225600}, "EUR": {"inr": "90.25"}}})";

// Binary mode keeps the bytes as they are on disk, since the saved copy is compared character by
// character. A file that cannot be opened reads as empty text.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces whatever the file held. The stream closes on return, so the code under test reads the
// whole text.
void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

int64_t now() { return int64_t(std::time(nullptr)); }

// A saved copy fetched `age` seconds ago.
void save_copy(const std::filesystem::path& dir, int64_t age, const std::string& rates = R"({"USD": {"inr": 82.5, "updated_at": 0}})") {
    // `rates` goes in as raw JSON text, and the fetch time is counted back from the clock: an age
    // of 110 writes now minus 110.
    write_text(dir / kCacheFile, R"({"rates": )" + rates + R"(, "fetched_at": )" + std::to_string(now() - age) + "}");
}

// Five of the fifteen entries survive. The others fall out for a code that is not three letters
// long, a rate that is zero, negative, a word, null, a boolean or absent, an entry that is no
// object, or a time that cannot be read.
TEST(RateClean, KeepsOnlyUsableEntries) {
    json answer = json::parse(R"({
        "usd": {"inr": 83.1},
        "EUR": {"inr": "90.25", "updated_at": ""},
        "gbp": {"inr": 105, "updated_at": "1767225600"},
        "AED": {"inr": 22.67, "updated_at": 1767225600.9},
        "USDT": {"inr": 83},
        "JP": {"inr": 0.55},
        "CNY": {"inr": 0},
        "AUD": {"inr": -55.2},
        "CAD": {"inr": "sixty"},
        "CHF": {"inr": null},
        "HKD": {"updated_at": 5},
        "SAR": {"inr": 22.2, "updated_at": "soon"},
        "MYR": {"inr": 17.7, "updated_at": null},
        "THB": "2.34",
        "BDT": {"inr": true}
    })");
    // Codes come out in upper case and numeric strings as numbers. A missing, empty or null time
    // becomes 0, and 1767225600.9 loses its fraction; "soon" is neither, so SAR is dropped
    // although its rate is good.
    RateTable want = {{"USD", {83.1, 0}},
                      {"EUR", {90.25, 0}},
                      {"GBP", {105, 1767225600}},
                      {"AED", {22.67, 1767225600}},
                      {"MYR", {17.7, 0}}};
    EXPECT_EQ(clean(answer), want);
    // Null, a list and an empty object give an empty table instead of an exception.
    EXPECT_TRUE(clean(json()).empty());
    EXPECT_TRUE(clean(json::array({1, 2})).empty());
    EXPECT_TRUE(clean(json::object()).empty());
}

TEST(RateText, FourDecimalsTrimmedToAtLeastTwo) {
    // Rounding to four decimals comes first, then zeros are cut down to two: 105.40001 becomes
    // 105.4000 and then 105.40, while 0.555 becomes 0.5550 and then 0.555.
    struct Case {
        double value;
        const char* shown;
    } cases[] = {{84.1, "84.10"},   {83.25471, "83.2547"}, {83, "83.00"},    {0, "0.00"},
                 {0.0625, "0.0625"}, {0.555, "0.555"},      {1.5, "1.50"},    {105.40001, "105.40"},
                 {-2.5, "-2.50"},    {123456.78, "123456.78"}};
    for (const auto& c : cases) EXPECT_EQ(rate_text(c.value), c.shown) << c.value;
}

TEST(LocalTimeText, DayMonthYearAndTwelveHourClock) {
    // The expected texts hold for one time zone only, so TZ is fixed first; tzset makes the C
    // library read it again. Time 0 means no time and gives empty text, and midnight and noon both
    // show as 12.
    test::ScopedEnv tz("TZ", "UTC");
    tzset();
    struct Case {
        int64_t at;
        const char* shown;
    } cases[] = {{0, ""},
                 {1772701500, "5 Mar 2026, 9:05 AM"},
                 {1798761540, "31 Dec 2026, 11:59 PM"},
                 {1767225600, "1 Jan 2026, 12:00 AM"},
                 {1783168200, "4 Jul 2026, 12:30 PM"}};
    for (const auto& c : cases) EXPECT_EQ(local_time_text(c.at), c.shown) << c.at;
    {
        // The same instant as 9:05 AM above, moved by five and a half hours, crosses noon and
        // shows as 2:35 PM.
        test::ScopedEnv india("TZ", "Asia/Kolkata");
        tzset();
        EXPECT_EQ(local_time_text(1772701500), "5 Mar 2026, 2:35 PM");
    }
    // Runs after the inner override has gone out of scope, so that the C library does not go on
    // using Indian time.
    tzset();
}

class LiveRates : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts with its own folder and no
    // saved copy from another test.
    test::TempDir dir;
    Source source(const std::string& url, const std::string& token = "tok") { return Source{{url, token}, dir.path()}; }
};

TEST_F(LiveRates, AFreshAnswerIsSavedAsOneLineAndUsedForTheNext110Seconds) {
    ScriptedPeer peer;
    peer.set_reply({200, kTwoRates});
    // Times are whole seconds and the clock may tick during the call, so fetched_at is checked
    // against a range and not one value.
    int64_t before = now();
    Rates r = get(source(peer.url()));
    EXPECT_FALSE(r.offline);
    EXPECT_EQ(r.warning, "");
    EXPECT_EQ(r.rates, (RateTable{{"USD", {83.1, 1767225600}}, {"EUR", {90.25, 0}}}));
    EXPECT_GE(r.fetched_at, before);
    EXPECT_LE(r.fetched_at, now());
    ASSERT_EQ(peer.seen().size(), 1u);
    EXPECT_EQ(peer.seen()[0].method, "GET");
    EXPECT_EQ(peer.seen()[0].path, "/rates");

    // The whole text is compared, spacing included: codes in alphabetical order, EUR before USD,
    // and fetched_at last. No temporary file may remain beside it.
    std::string text = read_text(dir / kCacheFile);
    EXPECT_EQ(text, R"({"rates": {"EUR": {"inr": 90.25, "updated_at": 0}, "USD": {"inr": 83.1, "updated_at": 1767225600}}, )"
                    R"("fetched_at": )" + std::to_string(r.fetched_at) + "}");
    EXPECT_FALSE(std::filesystem::exists(dir / "live_rates.json.tmp"));

    // A second request within 110 seconds makes no second call.
    peer.set_reply({200, R"({"rates": {"USD": {"inr": 99}}})"});
    // The peer would now answer 99, so an unchanged rate and a single request seen both show that
    // the saved copy was used.
    Rates again = get(source(peer.url()));
    EXPECT_EQ(again.rates, r.rates);
    EXPECT_EQ(again.fetched_at, r.fetched_at);
    EXPECT_EQ(peer.seen().size(), 1u);
    // rate_for shares that saved copy and takes a code in lower case.
    EXPECT_EQ(rate_for(source(peer.url()), "usd").inr, 83.1);
    EXPECT_EQ(peer.seen().size(), 1u);
}

TEST_F(LiveRates, ACopy110SecondsOldOrWithoutAFetchTimeIsFetchedAgain) {
    ScriptedPeer peer;
    peer.set_reply({200, kTwoRates});
    // 109 seconds is the last age that still counts as fresh; at 110 the server is asked. The
    // peer's 83.1 against the saved 82.5 tells which of the two answered.
    save_copy(dir.path(), 109);
    EXPECT_EQ(get(source(peer.url())).rates.at("USD").inr, 82.5);
    EXPECT_EQ(peer.seen().size(), 0u);
    save_copy(dir.path(), 110);
    EXPECT_EQ(get(source(peer.url())).rates.at("USD").inr, 83.1);
    EXPECT_EQ(peer.seen().size(), 1u);
    // The fetch just before left a fresh copy, so it is overwritten here. A fetch time that is not
    // a number cannot prove the copy fresh, which leads to the second request.
    write_text(dir / kCacheFile, R"({"rates": {"USD": {"inr": 82.5, "updated_at": 0}}, "fetched_at": "yesterday"})");
    EXPECT_EQ(get(source(peer.url())).rates.at("USD").inr, 83.1);
    EXPECT_EQ(peer.seen().size(), 2u);
}

// Each case pairs a source with the first sentence of its warning; the second sentence depends
// only on whether a saved copy exists. A missing token counts as not set up even with a good
// address, and plain http is accepted for the loopback peers but refused for another host.
TEST_F(LiveRates, EveryProblemBecomesTheOfflineFlagAndItsSentence) {
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::closed_port());
    ScriptedPeer failing, empty, list, not_json;
    failing.set_reply({503, R"({"message": "Rate provider is down."})"});
    empty.set_reply({200, R"({"rates": {"USD": {"inr": 0}}})"});
    list.set_reply({200, "[1, 2, 3]"});
    not_json.set_reply({200, "<html>hello</html>", "text/html"});
    struct Case {
        Source src;
        std::string problem;
    } cases[] = {
        {source(unreachable), "Can't reach the rate server."},
        {source(""), "The rate server is not set up."},
        {source(failing.url(), ""), "The rate server is not set up."},
        {source(failing.url()), "The rate server answered: Rate provider is down."},
        {source("http://example.com"), "The rate server answered: The server address must start with https:// so "
                                       "that nothing travels unprotected. Nothing was sent."},
        {source(empty.url()), "The rate server returned no rates."},
        {source(list.url()), "The rate server returned no rates."},
    };
    for (const auto& c : cases) {
        // The previous round left a copy behind, which would otherwise be answered here in place
        // of the empty result.
        std::filesystem::remove(dir / kCacheFile);
        Rates none = get(c.src);
        EXPECT_TRUE(none.offline);
        EXPECT_TRUE(none.rates.empty());
        EXPECT_EQ(none.fetched_at, 0);
        EXPECT_EQ(none.warning, c.problem + " No saved rates yet.");
        // A failed fetch must not write a file, or an empty table would pass for saved rates.
        EXPECT_FALSE(std::filesystem::exists(dir / kCacheFile));

        // A copy from yesterday is answered as it is, marked offline.
        save_copy(dir.path(), 86400);
        // A day is far past the 110 seconds, so the server is tried first and the copy is used
        // only after that fails. Its own fetch time is kept, not renewed.
        Rates old = get(c.src);
        EXPECT_TRUE(old.offline);
        EXPECT_EQ(old.rates, (RateTable{{"USD", {82.5, 0}}}));
        EXPECT_NEAR(double(old.fetched_at), double(now() - 86400), 2) << c.problem;
        EXPECT_EQ(old.warning, c.problem + " Showing the last saved rates.");
    }
    // An answer that is not JSON at all is a server answer like any other error.
    std::filesystem::remove(dir / kCacheFile);
    Rates r = get(source(not_json.url()));
    EXPECT_TRUE(r.offline);
    // Only the start is compared, because the rest of the sentence is not fixed here.
    EXPECT_EQ(r.warning.rfind("The rate server answered: ", 0), 0u) << r.warning;
}

TEST_F(LiveRates, UnreadableCopiesCountAsNone) {
    // The last text has a fetch time but no rates; it still counts as no copy, so the time comes
    // back as 0 and not 5.
    for (const char* text : {"", "not json", "[]", R"({"rates": []})", R"({"fetched_at": 5})"}) {
        write_text(dir / kCacheFile, text);
        Rates c = cached(dir.path());
        EXPECT_TRUE(c.rates.empty()) << text;
        EXPECT_EQ(c.fetched_at, 0) << text;
        EXPECT_EQ(get(source("")).warning, "The rate server is not set up. No saved rates yet.") << text;
    }
}

TEST_F(LiveRates, CachedNeverAsksTheServerAndIsNeverOffline) {
    EXPECT_TRUE(cached(dir.path()).rates.empty());
    // Thirty days old and still answered without a warning: age matters to get, not to cached.
    save_copy(dir.path(), 86400 * 30);
    Rates c = cached(dir.path());
    EXPECT_FALSE(c.offline);
    EXPECT_EQ(c.warning, "");
    EXPECT_EQ(c.rates.at("USD").inr, 82.5);
}

TEST_F(LiveRates, RateForRupeesNeverTouchesTheServer) {
    ScriptedPeer peer;
    peer.set_reply({200, kTwoRates});
    int64_t before = now();
    // The rupee is worth 1.0 by definition, so neither a request nor a saved copy is needed, and
    // the time given is the present one.
    RateFor inr = rate_for(source(peer.url()), "INR");
    EXPECT_EQ(inr.inr, 1.0);
    EXPECT_GE(inr.updated_at, before);
    EXPECT_FALSE(inr.offline);
    EXPECT_EQ(peer.seen().size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / kCacheFile));

    RateFor eur = rate_for(source(peer.url()), "EUR");
    EXPECT_EQ(eur.inr, 90.25);
    EXPECT_EQ(eur.updated_at, 0);
    // An unknown code gives an empty rate but is not offline, which sets it apart from the
    // unreachable server below, where both hold.
    RateFor none = rate_for(source(peer.url()), "XYZ");
    EXPECT_FALSE(none.inr);
    EXPECT_EQ(none.updated_at, 0);
    EXPECT_FALSE(none.offline);

    // Unreachable and nothing saved: no dollar rate, so an invoice in dollars
    // with a blank rate cannot take one.
    std::filesystem::remove(dir / kCacheFile);
    RateFor offline = rate_for(source("http://127.0.0.1:" + std::to_string(test::closed_port())), "USD");
    EXPECT_FALSE(offline.inr);
    EXPECT_TRUE(offline.offline);
}

// The lock covers the whole fetch: requests that arrive while the server is
// still answering wait and then find the copy just saved.
TEST_F(LiveRates, ConcurrentRequestsMakeOneCall) {
    ScriptedPeer peer;
    // The delay keeps the first fetch open while the other threads arrive. Without the lock they
    // would find no copy yet and each call the peer.
    peer.set_reply({200, kTwoRates, "application/json", std::chrono::milliseconds(400)});
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and the vector never moves;
    // the joins come before the answers are read.
    std::vector<Rates> answers(6);
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = get(source(peer.url())); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(peer.seen().size(), 1u);
    for (const auto& a : answers) {
        EXPECT_FALSE(a.offline);
        EXPECT_EQ(a.rates.at("USD").inr, 83.1);
    }
}

TEST_F(LiveRates, TheCloudStandinServesTheCommonRates) {
    test::CloudStandin standin;
    Rates r = get(Source{standin.link(), dir.path()});
    EXPECT_FALSE(r.offline);
    for (std::string_view code : COMMON_CODES) EXPECT_TRUE(r.rates.count(std::string(code))) << code;
    EXPECT_GT(r.rates.at("USD").inr, 0);
}

}  // namespace
}  // namespace vl::rates
