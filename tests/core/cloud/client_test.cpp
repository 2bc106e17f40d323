/*
 * Checks the cloud client against a scripted HTTP peer on a loopback address: which addresses it
 * accepts, what it puts on the wire, and how answers and failures come back to the caller. Most
 * tests follow one path: set_reply fixes the answer, a cloud call runs, and seen() gives back the
 * requests that arrived. Failures come as CloudError, which carries a status and a sentence, or as
 * CloudOffline when no answer came in time. The current link is shared by all threads, so the test
 * that sets it clears it at its end. The JSON text and Base64 tests need no peer.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/cloud/client.h"
#include "core/base/config.h"
#include "tests/support/cloud_standin.h"

namespace vl {
namespace {

using cloud::CloudError;
using cloud::CloudOffline;
using cloud::Link;
using nlohmann::ordered_json;
using test::ScriptedPeer;

TEST(CloudClient, SecureUrlAcceptsHttpsAndOnlyLoopbackHttp) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://cloud.example.com", true},
        {"https://cloud.example.com:8443/base", true},
        {"HTTPS://Cloud.Example.com", true},
        {"http://127.0.0.1:5000", true},
        {"http://localhost", true},
        {"HTTP://LOCALHOST:80/", true},
        {"http://[::1]:8080", true},
        {"  https://padded.example  ", true},
        {"http://cloud.example.com", false},
        {"http://127.0.0.2:5000", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.1@evil.example", false},
        {"http://localhost@evil.example/", false},
        {"ftp://127.0.0.1", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"127.0.0.1:5000", false},
        {"", false},
        {"https://ok.example/\r\nX-Evil: 1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cloud::secure_url(c.url), c.ok) << c.url;
}

TEST(CloudClient, ConfiguredNeedsBothValues) {
    EXPECT_TRUE(cloud::configured({"https://a.example", "tok"}));
    EXPECT_FALSE(cloud::configured({"https://a.example", ""}));
    EXPECT_FALSE(cloud::configured({"", "tok"}));
    // Blanks alone count as a missing address, just like an empty one.
    EXPECT_FALSE(cloud::configured({"  ", "tok"}));
}

// A refused address is refused before anything is sent: the peer on another
// loopback address (reachable, but not one the client trusts) sees nothing.
TEST(CloudClient, InsecureAddressSendsNothing) {
    ScriptedPeer peer("127.0.0.2");
    httplib::Client direct("127.0.0.2", peer.port());
    ASSERT_TRUE(direct.Get("/reachable"));
    ASSERT_EQ(peer.seen().size(), 1u);

    ordered_json payload{{"password", "secret"}};
    try {
        cloud::request_json({peer.url(), "tok"}, "POST", "/api/accounts/login", &payload);
        FAIL() << "no refusal";
    } catch (const CloudError& e) {
        // Status 0 marks an error raised without any HTTP answer.
        EXPECT_EQ(e.status, 0);
        EXPECT_STREQ(e.what(),
                     "The server address must start with https:// so that nothing travels unprotected. "
                     "Nothing was sent.");
    }
    // The address check must also cover health, although that call sends no token.
    EXPECT_THROW(cloud::health({peer.url(), "tok"}, 5), CloudError);
    EXPECT_EQ(peer.seen().size(), 1u);
}

TEST(CloudClient, SendsTheAppHeadersAndSpacedJsonBody) {
    ScriptedPeer peer;
    peer.set_reply({200, R"({"email_taken": true})"});
    // The base ends in two slashes to check that more than one is cut, and the ä checks that
    // non-ASCII text leaves as an escape.
    auto taken = cloud::account_check({peer.url() + "//", "tok-123"}, "ä@b.in", "raj");
    EXPECT_TRUE(taken.email_taken);
    EXPECT_FALSE(taken.username_taken);  // missing counts as false

    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/accounts/check");  // trailing "/" of the base removed
    EXPECT_EQ(seen[0].header("X-App-Token"), "tok-123");
    EXPECT_EQ(seen[0].header("User-Agent"), std::string("VELDORA/") + app_version());
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"email": "\u00e4@b.in", "username": "raj"})");
}

TEST(CloudClient, GetSendsNoBodyAndHealthOnlyTheUserAgent) {
    ScriptedPeer peer;
    // Runs on the peer's default reply, since set_reply comes only afterwards.
    cloud::token_check({peer.url(), "tok"}, 5);
    peer.set_reply({200, "OK\n", "text/plain"});
    EXPECT_TRUE(cloud::health({peer.url(), "tok"}, 5));
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/api/token/check");
    EXPECT_TRUE(seen[0].body.empty());
    EXPECT_EQ(seen[0].header("X-App-Token"), "tok");
    EXPECT_EQ(seen[1].path, "/health");
    EXPECT_FALSE(seen[1].has_header("X-App-Token"));
    EXPECT_FALSE(seen[1].has_header("Content-Type"));
    EXPECT_EQ(seen[1].header("User-Agent"), std::string("VELDORA/") + app_version());
}

// The server's own sentence is used only when the body is a JSON object whose "message" is a
// non-empty string. An HTML page, an array, the number 42 or an empty message all fall back to the
// sentence with the status number.
TEST(CloudClient, ErrorAnswersMapToCloudError) {
    struct Case {
        int status;
        std::string body, type;
        std::string message;
    } cases[] = {
        {401, R"({"message": "Bad token."})", "application/json", "Bad token."},
        {403, "{}", "application/json", "The server returned HTTP 403."},
        {429, R"({"message": "Slow down, please."})", "application/json", "Slow down, please."},
        {500, "<html><body>Internal Server Error</body></html>", "text/html", "The server returned HTTP 500."},
        {502, R"({"message": ""})", "application/json", "The server returned HTTP 502."},
        {404, R"({"message": 42})", "application/json", "The server returned HTTP 404."},
        {409, R"(["message"])", "application/json", "The server returned HTTP 409."},
        {302, "", "text/plain", "The server returned HTTP 302."},
        // A success answer that is not JSON is an error of the server, never a crash.
        {200, "<html>maintenance</html>", "text/html", "The server sent an answer that is not JSON."},
    };
    ScriptedPeer peer;
    for (const auto& c : cases) {
        peer.set_reply({c.status, c.body, c.type});
        try {
            cloud::request_json({peer.url(), "tok"}, "GET", "/x");
            // Records the failure and goes on, so one bad row does not hide the rows after it, as
            // FAIL would by returning.
            ADD_FAILURE() << "no error for " << c.status;
        } catch (const CloudError& e) {
            // The error keeps the status of the answer even when that was a success: the last row
            // expects 200 here.
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(std::string(e.what()), c.message) << c.status;
        }
    }
}

TEST(CloudClient, EmptySuccessBodyIsAnEmptyObject) {
    ScriptedPeer peer;
    // Two blanks rather than no bytes at all: a JSON parser would reject them, so the client has
    // to treat a blank body as empty before parsing.
    peer.set_reply({200, "  ", "application/json"});
    auto j = cloud::request_json({peer.url(), "tok"}, "GET", "/x");
    EXPECT_TRUE(j.is_object());
    EXPECT_TRUE(j.empty());
}

TEST(CloudClient, UnreachableAndSlowServersAreOffline) {
    Link closed{"http://127.0.0.1:" + std::to_string(test::closed_port()), "tok"};
    EXPECT_THROW(cloud::request_json(closed, "GET", "/x", nullptr, 5), CloudOffline);
    EXPECT_THROW(cloud::health(closed, 5), CloudOffline);
    EXPECT_THROW(cloud::account_login(closed, "a", "b"), CloudOffline);

    ScriptedPeer slow;
    // The reply itself is valid and would succeed after 700 ms, so only the limit of 0.2 seconds
    // can cause the exception.
    slow.set_reply({200, "{}", "application/json", std::chrono::milliseconds(700)});
    EXPECT_THROW(cloud::request_json({slow.url(), "tok"}, "GET", "/x", nullptr, 0.2), CloudOffline);
}

// Outer white space is dropped and the rest must equal OK, in capitals. With the 64-byte limit,
// "OK", 100 blanks and an x are cut to "OK" and 62 blanks, which passes, while 70 blanks before OK
// leave nothing but blanks, which fails.
TEST(CloudClient, HealthWantsExactlyOk) {
    struct Case {
        int status;
        std::string body;
        bool healthy;
    } cases[] = {{200, "OK", true},     {200, "OK\n", true},  {200, "  OK\r\n", true},
                 {200, "ok", false},    {200, "OKAY", false}, {200, "", false},
                 // Only the first 64 bytes are read.
                 {200, "OK" + std::string(100, ' ') + "x", true},
                 {200, std::string(70, ' ') + "OK", false}};
    ScriptedPeer peer;
    for (const auto& c : cases) {
        peer.set_reply({c.status, c.body, "text/plain"});
        EXPECT_EQ(cloud::health({peer.url(), "tok"}, 5), c.healthy) << c.body;
    }
    // An error status raises CloudError even though the body says OK; false is kept for a success
    // status with the wrong text.
    peer.set_reply({503, "OK", "text/plain"});
    try {
        cloud::health({peer.url(), "tok"}, 5);
        FAIL();
    } catch (const CloudError& e) {
        EXPECT_EQ(e.status, 503);
        EXPECT_STREQ(e.what(), "The server returned HTTP 503.");
    }
}

TEST(CloudClient, TokenWithLineBreakIsRefusedBeforeSending) {
    ScriptedPeer peer;
    // The token travels as the value of the X-App-Token header, where a line break would end that
    // header and start another.
    EXPECT_THROW(cloud::request_json({peer.url(), "tok\r\nX-Evil: 1"}, "GET", "/x"), CloudError);
    EXPECT_TRUE(peer.seen().empty());
}

// The flag is set after 100 ms, the reply would take 1500 ms and the request limit is 20 seconds.
// Finishing within 1200 ms therefore shows that the flag, not the reply or the limit, ended the
// call.
TEST(CloudClient, CancelScopeEndsARequestEarly) {
    ScriptedPeer slow;
    slow.set_reply({200, "{}", "application/json", std::chrono::milliseconds(1500)});
    std::atomic<bool> cancel{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    {
        // The scope holds a pointer to the local flag, so it must end before the flag does; the
        // block also limits it to this one request.
        cloud::CancelScope scope(&cancel);
        EXPECT_THROW(cloud::request_json({slow.url(), "tok"}, "GET", "/x", nullptr, 20), CloudOffline);
    }
    // Must run on every path: destroying a std::thread that is still joinable ends the process.
    // The thread sleeps only 100 ms, so joining before the clock is read does not distort the
    // result.
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

TEST(CloudClient, CurrentLinkIsReplacedAsOnePair) {
    cloud::set_current_link({"https://a.example", "token-a"});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            Link l = cloud::current_link();
            // The two comparisons differ only for a mixed pair: the address of a with the token of
            // b gives true and false, while a whole pair gives the same answer twice.
            if ((l.url == "https://a.example") != (l.token == "token-a")) ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i)
        cloud::set_current_link(i % 2 ? Link{"https://a.example", "token-a"} : Link{"https://b.example", "token-b"});
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    // Clears the shared link so that later tests in the same process do not inherit it.
    cloud::set_current_link({});
}

TEST(CloudClient, SpacedJsonTextKeepsOrderAndEscapes) {
    ordered_json v{{"z", 1}, {"a", ordered_json::array({"₹", true, nullptr})}, {"m", ordered_json::object()}};
    EXPECT_EQ(cloud::spaced_json_text(v), R"({"z": 1, "a": ["\u20b9", true, null], "m": {}})");
    // The byte 0xff is not valid UTF-8. It must become the replacement character, where nlohmann's
    // dump would throw by default.
    EXPECT_EQ(cloud::spaced_json_text(ordered_json(std::string("bad\xff"))), "\"bad\\ufffd\"");
}

TEST(CloudClient, Base64RoundTripAndStrictDecoding) {
    // Lengths 0 to 6 cover each padding case twice or more. The last sample gives its length
    // because a constructor taking only the pointer would stop at the leading zero byte.
    const std::string samples[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
    for (const auto& s : samples) {
        std::string back;
        ASSERT_TRUE(cloud::base64_decode_strict(cloud::base64_encode(s), back));
        EXPECT_EQ(back, s);
    }
    EXPECT_EQ(cloud::base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(cloud::base64_encode("fo"), "Zm8=");
    std::string out;
    // Each text breaks a rule that a lenient decoder might let pass: missing padding, a line break
    // or blank, the URL alphabet with - and _, padding at the front, in the middle or three times,
    // and a stray character at the end.
    for (const char* bad : {"Zm8", "Zm8=\n", "Zm 8=", "Zm-_", "=Zm8", "Zg==Zg==", "Z===", "Zm9v!"})
        EXPECT_FALSE(cloud::base64_decode_strict(bad, out)) << bad;
}

}  // namespace
}  // namespace vl
