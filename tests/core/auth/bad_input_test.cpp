// Hostile input to every account route: missing fields, very long fields,
// broken UTF-8 and control characters must give the pages' own sentences (or
// a plain refusal), never a 500, and must store nothing.
#include "core/auth/security.h"
#include "tests/core/auth/auth_test_support.h"

namespace vl::test {
namespace {

class BadInputTest : public AuthTest {};

// Stored passwords have the form pbkdf2$count$salt$hash, and the count is read from that text. The
// list holds zero, one above ten million, a negative number, an exponent, nothing, and "60000O",
// which ends in a letter and not a zero. These must end in a refusal, not in an exception or a
// very long calculation.
TEST(StoredPasswordText, IterationCountIsBounded) {
    const std::string salt(32, '0'), hash(64, '0');
    for (const char* count : {"0", "10000001", "999999999", "-5", "1e6", "", "60000O"})
        EXPECT_FALSE(security::check_password("x", std::string("pbkdf2$") + count + "$" + salt + "$" + hash)) << count;
    // A text with a small count made elsewhere still checks.
    security::set_hash_iterations_for_tests(1);
    std::string one = security::hash_password("Mango-Export-2031");
    // Restored before the check, so that check_password has to take the count of 1 from the stored
    // text and not from the current setting. This test has no fixture to put the shared setting
    // back for later tests.
    security::set_hash_iterations_for_tests(security::ITERATIONS);
    EXPECT_EQ(one.rfind("pbkdf2$1$", 0), 0u);
    EXPECT_TRUE(security::check_password("Mango-Export-2031", one));
}

// Sends 5 values to 21 routes, 105 rounds, each with a new client so that no session state carries
// over from the round before.
TEST_F(BadInputTest, EveryRouteAnswersWithoutAServerError) {
    int64_t uid = local_user("asha");
    const std::string huge(100000, 'x');
    const std::string broken = "\xff\xfe\xc3(\x01\x7f";
    // The 100,000-byte text tests length limits. The value with a line break could start a header
    // of its own if it were copied into Location, and the last one is six digits outside ASCII, as
    // long as a real code.
    const std::vector<std::string> values = {"", huge, broken, "/\r\nX: y", "१२३४५६"};
    struct Route {
        std::string path;
        std::vector<std::string> fields;
        bool signed_in;
    };
    const std::vector<Route> routes = {
        {"/register", {"name", "username", "email", "password", "password2"}, false},
        {"/register/verify", {"code"}, false},
        {"/register/resend", {}, false},
        {"/register/cancel-otp", {}, false},
        {"/login", {"username", "password"}, false},
        {"/login/verify", {"code", "trust"}, false},
        {"/login/resend", {}, false},
        {"/login/cancel-otp", {}, false},
        {"/password/reset", {"email"}, false},
        {"/password/reset/verify", {"code", "new", "new2"}, false},
        {"/password/reset/resend", {}, false},
        {"/password/reset/cancel", {}, false},
        {"/lock", {"secret", "method", "next"}, true},
        {"/settings/security", {"action", "password", "pin", "pin2", "minutes", "device"}, true},
        {"/settings/password", {"old", "new", "new2"}, true},
        {"/settings/password/verify", {"code"}, true},
        {"/settings/password/resend", {}, true},
        {"/settings/password/cancel", {}, true},
        {"/profile/name", {"name", "skip", "next"}, true},
        {"/settings/profile", {"name"}, true},
        {"/logout", {}, true},
    };
    for (const auto& route : routes) {
        for (const auto& v : values) {
            auto c = srv().client();
            // last_seen equals the test clock, so the idle lock is not due and the request gets as
            // far as the route itself.
            if (route.signed_in)
                c.set_session({{"user_id", uid}, {"run_id", srv().app().settings().APP_RUN_ID},
                               {"last_seen", now_.load()}, {"lock_min", 15},
                               // Pending flows point at rows that do not exist.
                               {"password_change_otp_id", v}});
            else
                c.set_session({{"registration_otp_id", v}, {"otp_challenge_id", v}, {"password_reset_otp_id", v},
                               {"password_reset_started", v}});
            httplib::Params f;
            for (const auto& name : route.fields) f.emplace(name, v);
            // The bad text is swapped for a real action so that the PIN branch is reached with the
            // other fields still bad. Params is a multimap: without the erase both actions would
            // be sent.
            if (route.path == "/settings/security") f.erase("action"), f.emplace("action", "pin");
            auto r = post(c, route.path, f);
            ASSERT_TRUE(r) << route.path;
            EXPECT_LT(r->status, 500) << route.path << " with a value of " << v.size() << " bytes";
            // 400: a session cookie holding broken text is not accepted, so the form token no longer matches.
            EXPECT_TRUE(r->status == 200 || r->status == 302 || r->status == 400 || r->status == 423)
                << route.path << " " << r->status;
            // A path that takes forms alone may refuse a GET, so any status below 500 will do
            // here.
            auto g = c.get(route.path);
            ASSERT_TRUE(g);
            EXPECT_LT(g->status, 500) << "GET " << route.path;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trusted_devices"), 0);
    // The old password still works, so none of the posted password changes took effect.
    EXPECT_TRUE(security::check_password(
        kGoodPassword, srv().db()->scalar("SELECT password_hash FROM users WHERE id = ?", {uid}).as_text()));
    EXPECT_EQ(srv().db()->scalar("SELECT pin_hash FROM users WHERE id = ?", {uid}).as_text(), "");
    // An error that was caught and turned into a harmless status would still show up in the log.
    EXPECT_EQ(srv().log_text().find("Unhandled error"), std::string::npos) << srv().log_text();
}

}  // namespace
}  // namespace vl::test
