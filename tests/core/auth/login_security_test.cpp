// Trusted computers, the idle lock at the exact second, the lock screen, PIN
// rules and the security settings page, over real HTTP.
#include "core/auth/login_security.h"

#include "tests/core/auth/auth_test_support.h"

namespace vl::test {
namespace {

namespace ls = vl::login_security;

// An accepted target comes back unchanged and a refused one as empty text. A single leading slash
// is required, since browsers read "//host" as another site. Backslashes are refused too because
// browsers treat them like slashes, and line breaks because the result goes into a Location
// header.
TEST(LoginSecurityRules, SafeNext) {
    const std::pair<std::string, std::string> cases[] = {
        {"/invoices/7?tab=items&x=1", "/invoices/7?tab=items&x=1"},
        {"/", "/"},
        {"//evil.example/x", ""},
        {"https://evil.example/", ""},
        {"http:/x", ""},
        {"/a\\b", ""},
        {"\\\\evil", ""},
        {"/ok\r\nSet-Cookie: a=b", ""},
        {"invoices", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ls::safe_next(in), out) << in;
}

// Length is counted in characters, not bytes: the four Devanagari digits take 12 bytes and still
// pass the limit of 8. Among the easy PINs are one repeated digit, rising runs and falling runs of
// four such as 4321. The five-digit falling runs 54321 and 98765 are accepted.
TEST(LoginSecurityRules, PinRules) {
    const std::string bad_length = "The PIN must be 4 to 8 digits.";
    const std::string easy = "Choose a PIN that is not easy to guess (not 1111 or 1234).";
    const std::pair<std::string, std::string> cases[] = {
        {"123", bad_length},      {"123456789", bad_length}, {"12a4", bad_length}, {"12 34", bad_length},
        {"", bad_length},         {"1111", easy},           {"00000000", easy},   {"1234", easy},
        {"12345678", easy},       {"4321", easy},           {"0123", easy},       {"9876", easy},
        {"१२३४", easy},           // Devanagari digits count as digits
        {"2580", ""},             {"54321", ""},            {"98765", ""},        {"१९४७", ""},
        {"13579", ""},
    };
    for (const auto& [pin, message] : cases) {
        auto p = ls::pin_problem(pin);
        // No value means the PIN is accepted; value_or turns that into the empty message of the
        // table.
        EXPECT_EQ(p.value_or(""), message) << pin;
    }
}

// The order of the checks matters: Edge also names Chrome in its text, so Edg has to be looked for
// first. A browser that is not recognised falls back to the program's own name, and a system that
// is not recognised to "this PC", as the Linux and empty texts show.
TEST(LoginSecurityRules, DeviceLabel) {
    const std::pair<std::string, std::string> cases[] = {
        {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit Chrome/120.0 Safari Edg/120.0", "Edge on Windows"},
        {"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36", "Chrome on this PC"},
        {"Mozilla/5.0 (Android 14) Firefox/121.0", "Firefox on Android"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17) Safari", "VELDORA on iPhone"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14) Firefox/121.0", "Firefox on Mac"},
        {"", "VELDORA on this PC"},
    };
    for (const auto& [ua, label] : cases) EXPECT_EQ(ls::device_label(ua), label) << ua;
}

TEST(LoginSecurityRules, TokenHashIsSha256Hex) {
    EXPECT_EQ(ls::hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Puts a signed-in session straight into the client, so the lock can be tested without going
// through the password and code pages. Times come from the movable clock of AuthTest, which makes
// one-second limits exact.
class IdleLockTest : public AuthTest {
protected:
    void SetUp() override {
        // Has to run first: local_user writes to the database of the server that this call starts.
        AuthTest::SetUp();
        uid_ = local_user("asha", kGoodPassword, "Asha Rao");
    }
    // A signed-in session last active at `last_seen` with an idle time of `minutes`.
    TestClient signed_in(double last_seen, int minutes = 15) {
        auto c = srv().client();
        c.set_session({{"user_id", uid_},
                       {"user_name", "Asha Rao"},
                       {"run_id", srv().app().settings().APP_RUN_ID},
                       {"last_seen", last_seen},
                       {"lock_min", minutes}});
        return c;
    }
    int64_t uid_ = 0;
};

// An idle time of 15 minutes is 900 seconds. The request at t + 900 still passes and moves
// last_seen there. The next advance adds 901, so the clock stands at t + 1801, one second too
// late, and that is also the value of locked_at.
TEST_F(IdleLockTest, LocksOneSecondAfterTheIdleTime) {
    double t = now_;
    auto c = signed_in(t);
    advance(900);
    auto r = c.get("/settings/security");
    EXPECT_EQ(r->status, 200) << "exactly the idle time is not yet idle";
    EXPECT_DOUBLE_EQ(c.session()["last_seen"].get<double>(), t + 900);
    advance(901);
    r = c.get("/settings/security?tab=pin");
    EXPECT_EQ(r->status, 302);
    // The redirect keeps the path together with its query, so that unlocking can lead back to the
    // same tab.
    EXPECT_EQ(r->get_header_value("Location"), "/lock?next=/settings/security?tab=pin");
    EXPECT_EQ(count("SELECT locked FROM sessions WHERE user_id = ?", {uid_}), 1);
    EXPECT_EQ(count("SELECT locked_at FROM sessions WHERE user_id = ?", {uid_}), int64_t(t) + 1801);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'locked'"), 1);
    // Once locked: scripts, forms and JSON requests get 423 with the JSON error.
    r = c.get("/settings/security", {{"Accept", "application/json"}});
    EXPECT_EQ(r->status, 423);
    EXPECT_EQ(nlohmann::json::parse(r->body)["error"], "The screen is locked. Enter your PIN.");
    r = post(c, "/settings/security", {{"action", "lock_time"}, {"minutes", "30"}});
    EXPECT_EQ(r->status, 423);
    // The refused form asked for 30 minutes; the stored 15 shows that it was stopped before it
    // could change anything.
    EXPECT_EQ(count("SELECT lock_minutes FROM users WHERE id = ?", {uid_}), 15);
    r = post(c, "/settings/password", {{"old", "x"}, {"new", "y"}, {"new2", "y"}});
    EXPECT_EQ(r->status, 423) << "the password change is not exempt";
    // Still one line: requests refused while the screen is locked do not record a further lock.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'locked'"), 1);
}

TEST_F(IdleLockTest, ExemptPathsNeitherLockNorCountAsActivity) {
    double t = now_;
    auto c = signed_in(t, 5);
    // Five minutes are 300 seconds, so at 301 the session is already due for locking on an
    // ordinary page.
    advance(301);
    for (const char* path : {"/static/app.css", "/login", "/password/reset", "/register", "/lock/keepalive",
                             "/rates/live", "/multipc/status", "/updates/check", "/favicon.ico"}) {
        auto r = c.get(path);
        // Just the redirect to the lock screen is ruled out; an exempt path may still answer with
        // a redirect elsewhere.
        EXPECT_NE(r->get_header_value("Location").rfind("/lock?", 0), 0u) << path;
        // The keep-alive has a test of its own for last_seen. The paths after it in the list still
        // expect t, so a late keep-alive must not renew the session either.
        if (std::string(path) != "/lock/keepalive") {
            EXPECT_DOUBLE_EQ(c.session()["last_seen"].get<double>(), t) << path;
        }
    }
    // The idle time of 5 minutes applies; a missing or odd idle time means 15.
    auto d = signed_in(t, 5);
    // The counterpart to the loop: a session with the same times is sent away on an ordinary page,
    // so the exemption comes from the path.
    EXPECT_EQ(d.get("/settings/security")->status, 302);
    auto e = srv().client();
    e.set_session({{"user_id", uid_}, {"run_id", srv().app().settings().APP_RUN_ID}, {"last_seen", t},
                   {"lock_min", "soon"}});
    // "soon" is not a number, so 15 minutes apply and 301 seconds are well within 900.
    EXPECT_EQ(e.get("/settings/security")->status, 200);
}

// A timely keep-alive counts as activity and a late one does not. The call at t + 600 moves
// last_seen there; the next comes at t + 1501, which is 901 seconds later, and gets 423. It
// reports the lock without writing a "locked" line to the audit log.
TEST_F(IdleLockTest, KeepAlive) {
    auto anon = srv().client();
    auto r = anon.get("/lock/keepalive");
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, R"({"ok":false})");
    double t = now_;
    auto c = signed_in(t);
    advance(600);
    r = c.get("/lock/keepalive");
    EXPECT_EQ(r->status, 200);
    EXPECT_DOUBLE_EQ(c.session()["last_seen"].get<double>(), t + 600);
    advance(901);
    r = c.get("/lock/keepalive");
    EXPECT_EQ(r->status, 423);
    EXPECT_EQ(nlohmann::json::parse(r->body), nlohmann::json({{"ok", false}, {"locked", true}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'locked'"), 0);
}

// Takes one session through setting a PIN, locking, unlocking and being signed out. The refused
// PIN forms each have a single fault, so the message shows which check stopped them.
TEST_F(IdleLockTest, LockScreenWithPinThenPasswordSignsOutOnTheFifthWrongTry) {
    auto c = signed_in(now_);
    // Set a PIN through the settings page: password first, then the PIN rules.
    auto r = post(c, "/settings/security", {{"action", "pin"}, {"password", "nope"}, {"pin", "2580"}, {"pin2", "2580"}});
    EXPECT_TRUE(said(c, r, "Your password is not correct."));
    r = post(c, "/settings/security", {{"action", "pin"}, {"password", kGoodPassword}, {"pin", "1234"}, {"pin2", "1234"}});
    EXPECT_TRUE(said(c, r, "Choose a PIN that is not easy to guess (not 1111 or 1234)."));
    r = post(c, "/settings/security", {{"action", "pin"}, {"password", kGoodPassword}, {"pin", "2580"}, {"pin2", "2581"}});
    EXPECT_TRUE(said(c, r, "The two PINs are not the same."));
    r = post(c, "/settings/security", {{"action", "pin"}, {"password", kGoodPassword}, {"pin", "2580"}, {"pin2", "2580"}});
    EXPECT_TRUE(said(c, r, "Your unlock PIN is saved."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'pin-set'"), 1);

    // Opening /lock locks at once and asks for the PIN.
    r = c.get("/lock?next=/settings/profile");
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("inputmode=\"numeric\""), std::string::npos);
    // No time has passed on the clock, so this redirect comes from having opened /lock and not
    // from the idle limit.
    EXPECT_EQ(c.get("/settings/security")->status, 302);
    r = post(c, "/lock", {{"secret", "2580"}, {"next", "/settings/profile"}});
    EXPECT_EQ(r->get_header_value("Location"), "/settings/profile");
    EXPECT_EQ(count("SELECT locked FROM sessions WHERE user_id = ?", {uid_}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'unlocked'"), 1);

    c.get("/lock");
    // Four wrong tries leave 4, 3, 2 and 1. The third is sent as a password and must continue the
    // same countdown, or switching methods would give extra tries.
    for (int left = 4; left >= 1; --left) {
        bool pw = left == 2;  // PIN and password tries share one count
        httplib::Params f = {{"secret", "0000"}, {"next", "//evil.example"}};
        if (pw) f.emplace("method", "password");
        r = post(c, "/lock", f);
        EXPECT_EQ(r->status, 200);
        std::string what = pw ? "password" : "PIN";
        EXPECT_TRUE(said(c, r, "That " + what + " is not correct. " + std::to_string(left) + " tries left."));
    }
    // The count is kept in the session's database row, and it includes the password try although
    // the column is named after the PIN.
    EXPECT_EQ(count("SELECT pin_fails FROM sessions WHERE user_id = ?", {uid_}), 4);
    r = post(c, "/lock", {{"secret", "wrong"}, {"method", "password"}});
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_TRUE(said(c, r, "Five wrong tries. For safety you were signed out. Please sign in again."));
    // The sign-out has to show on both sides: the client's session loses its user, and the row in
    // sessions is closed with a reason.
    EXPECT_FALSE(c.session().contains("user_id"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE user_id = ? AND ended_at IS NULL", {uid_}), 0);
    EXPECT_EQ(srv().db()->scalar("SELECT end_reason FROM sessions WHERE user_id = ?", {uid_}).as_text(),
              "lock-out");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'lock-out'"), 1);
}

// With no PIN stored, the lock screen asks for the account password. The outside address is
// dropped, and the redirect must be a path on this server; the test leaves open which one.
TEST_F(IdleLockTest, WithoutAPinThePasswordUnlocksAndBadNextGoesHome) {
    auto c = signed_in(now_);
    auto r = c.get("/lock?next=https://evil.example/");
    EXPECT_NE(r->body.find("autocomplete=\"current-password\""), std::string::npos);
    r = post(c, "/lock", {{"secret", kGoodPassword}, {"next", "https://evil.example/"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location").find("evil"), std::string::npos);
    EXPECT_EQ(r->get_header_value("Location")[0], '/');
}

TEST_F(IdleLockTest, LockTimeChoices) {
    auto c = signed_in(now_);
    // The order matters. "10" follows a stored 30 and the empty value follows a stored 5, yet both
    // give 15, so a refused choice goes to the default and does not keep the earlier setting. The
    // last number is too large for a 32-bit integer and must end the same way.
    const std::pair<std::string, int> cases[] = {{"30", 30}, {"10", 15}, {"abc", 15}, {"5", 5}, {"", 15},
                                                  {"60", 60}, {"99999999999", 15}};
    for (const auto& [typed, stored] : cases) {
        auto r = post(c, "/settings/security", {{"action", "lock_time"}, {"minutes", typed}});
        EXPECT_EQ(r->get_header_value("Location"), "/settings/security");
        EXPECT_TRUE(said(c, r, "The screen will lock after " + std::to_string(stored) + " minutes without activity."));
        EXPECT_EQ(count("SELECT lock_minutes FROM users WHERE id = ?", {uid_}), stored) << typed;
        // The live session takes the new idle time at once.
        EXPECT_EQ(count("SELECT lock_minutes FROM sessions WHERE user_id = ?", {uid_}), stored) << typed;
    }
}

TEST_F(IdleLockTest, DisconnectingThisComputerBringsTheCodeBack) {
    auto c = srv().client();
    // Signs in through the real pages with trust on, because that is what creates the
    // trusted_devices row and the browser's cookie; a session put in place by hand would have
    // neither.
    sign_in(c, "asha", kGoodPassword, true);
    auto page = c.get("/settings/security");
    EXPECT_NE(page->body.find("this computer"), std::string::npos);
    int64_t dev = count("SELECT id FROM trusted_devices");
    // Another account's computer id does nothing.
    auto r = post(c, "/settings/security", {{"action", "disconnect"}, {"device", std::to_string(dev + 100)}});
    // The table held one computer, so dev + 100 matches no row and the count must stay at 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM trusted_devices"), 1);
    r = post(c, "/settings/security", {{"action", "disconnect"}, {"device", std::to_string(dev)}});
    EXPECT_TRUE(said(c, r, "That computer was disconnected. It will ask for an e-mail code at the next sign-in."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM trusted_devices"), 0);
    post(c, "/logout");
    // The cookie survives the sign-out. The code asked for next is therefore due to the deleted
    // row and not to a browser that forgot its cookie.
    EXPECT_FALSE(c.cookie("zuv_dev").empty());
    r = post(c, "/login", {{"username", "asha"}, {"password", kGoodPassword}});
    EXPECT_EQ(r->get_header_value("Location"), "/login/verify");
}

TEST_F(IdleLockTest, SettingsPageNeedsASignIn) {
    auto c = srv().client();
    auto r = c.get("/settings/security");
    EXPECT_EQ(r->status, 302);
    // Compares the beginning alone, so the sign-in address may carry a query. The lock screen, in
    // contrast, must lead to exactly /login, as there is no session to unlock.
    EXPECT_EQ(r->get_header_value("Location").rfind("/login", 0), 0u);
    EXPECT_EQ(c.get("/lock")->get_header_value("Location"), "/login");
}

}  // namespace
}  // namespace vl::test
