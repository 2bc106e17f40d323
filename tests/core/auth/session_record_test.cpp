// A signed-in cookie is only as good as its record on the server: a copy of an
// old cookie, sent again, brings back neither a sign-in that ended nor a screen
// that was unlocked nor a fresh count of wrong PINs. Each case signs in through
// the real pages and replays saved copies of the cookie from other clients.
#include "tests/core/auth/auth_test_support.h"

namespace vl::test {
namespace {

class SessionRecordTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        uid_ = local_user("meena", kGoodPassword, "Meena Iyer");
    }
    // A client holding an exact copy of a saved session cookie.
    TestClient replay(const std::string& cookie) {
        auto c = srv().client();
        c.set_cookie("session", cookie);
        return c;
    }
    int64_t live_sessions() {
        return count("SELECT COUNT(*) FROM sessions WHERE user_id = ? AND ended_at IS NULL", {uid_});
    }
    int64_t uid_ = 0;
};

TEST_F(SessionRecordTest, SignOutEndsEveryCopyOfTheCookie) {
    auto c = srv().client();
    sign_in(c, "meena");
    ASSERT_EQ(c.get("/settings/security")->status, 200);
    const std::string saved = c.cookie("session");
    EXPECT_EQ(live_sessions(), 1);

    auto r = post(c, "/logout");
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_EQ(live_sessions(), 0);

    // Pages and forms alike answer the copy as they answer anyone signed out.
    auto old = replay(saved);
    r = old.get("/settings/security");
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_FALSE(old.session().contains("user_id"));
    old = replay(saved);
    r = post(old, "/settings/security", {{"action", "lock_time"}, {"minutes", "60"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_EQ(count("SELECT lock_minutes FROM users WHERE id = ?", {uid_}), 15);
}

// The screen locks by the lock screen (the page's idle timer and the lock
// button open it) or by the idle time on the server. A copy of the cookie
// saved just before the lock still gets the lock screen after it.
TEST_F(SessionRecordTest, ACookieSavedBeforeTheLockGetsTheLockScreen) {
    struct Case {
        const char* what;
        double before_lock;  // seconds between the saved copy and the lock
        bool by_idle_time;
    };
    const Case cases[] = {{"lock screen", 120, false}, {"idle time", 901, true}};
    for (const auto& cs : cases) {
        auto c = srv().client();
        sign_in(c, "meena");
        ASSERT_EQ(c.get("/settings/security")->status, 200) << cs.what;
        const std::string saved = c.cookie("session");
        advance(cs.before_lock);
        if (cs.by_idle_time) {
            auto r = c.get("/settings/profile");
            EXPECT_EQ(r->get_header_value("Location"), "/lock?next=/settings/profile") << cs.what;
        } else {
            EXPECT_EQ(c.get("/lock")->status, 200) << cs.what;
        }
        advance(1);
        auto old = replay(saved);
        auto r = old.get("/settings/security");
        EXPECT_EQ(r->status, 302) << cs.what;
        EXPECT_EQ(r->get_header_value("Location"), "/lock?next=/settings/security") << cs.what;
        r = old.get("/settings/security", {{"Accept", "application/json"}});
        EXPECT_EQ(r->status, 423) << cs.what;
        post(c, "/logout");
    }
}

TEST_F(SessionRecordTest, ReplayingTheLockedCookieDoesNotResetTheWrongPins) {
    auto c = srv().client();
    sign_in(c, "meena");
    auto r = post(c, "/settings/security",
                  {{"action", "pin"}, {"password", kGoodPassword}, {"pin", "2580"}, {"pin2", "2580"}});
    ASSERT_TRUE(said(c, r, "Your unlock PIN is saved."));
    ASSERT_EQ(c.get("/lock")->status, 200);
    const std::string locked = c.cookie("session");

    // Every wrong PIN comes from a fresh copy of the same locked cookie.
    for (int left = 4; left >= 1; --left) {
        auto old = replay(locked);
        r = post(old, "/lock", {{"secret", "0000"}});
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(said(old, r, "That PIN is not correct. " + std::to_string(left) + " tries left.")) << left;
    }
    auto old = replay(locked);
    r = post(old, "/lock", {{"secret", "0000"}});
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_TRUE(said(old, r, "Five wrong tries. For safety you were signed out. Please sign in again."));
    EXPECT_EQ(live_sessions(), 0);

    // The right PIN no longer unlocks anything: not from a copy, not from the
    // browser that locked.
    auto again = replay(locked);
    for (TestClient* who : {&again, &c}) {
        r = post(*who, "/lock", {{"secret", "2580"}});
        EXPECT_EQ(r->get_header_value("Location"), "/login");
        r = who->get("/settings/security");
        EXPECT_EQ(r->get_header_value("Location"), "/login");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'unlocked'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'lock-out'"), 1);
}

// A password change ends every session of the account. The browser that made
// the change goes on under a new record; a copy of its cookie from before the
// change, and the account's other browsers, are signed out.
TEST_F(SessionRecordTest, APasswordChangeSignsOutTheOtherSessions) {
    auto a = srv().client();
    sign_in(a, "meena");
    auto b = srv().client();
    sign_in(b, "meena");
    ASSERT_EQ(b.get("/settings/security")->status, 200);
    const std::string a_before = a.cookie("session");
    EXPECT_EQ(live_sessions(), 2);

    auto r = post(a, "/settings/password", {{"old", kGoodPassword}, {"new", kOtherPassword}, {"new2", kOtherPassword}});
    ASSERT_EQ(r->get_header_value("Location"), "/settings/password/verify");
    r = post(a, "/settings/password/verify", {{"code", last_code("meena@example.com")}});
    ASSERT_TRUE(said(a, r, "Password changed."));

    EXPECT_EQ(a.get("/settings/security")->status, 200);
    auto old = replay(a_before);
    for (TestClient* who : {&b, &old}) {
        r = who->get("/settings/security");
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(r->get_header_value("Location"), "/login");
    }
    EXPECT_EQ(live_sessions(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE user_id = ? AND end_reason = 'password-change'", {uid_}),
              2);
}

// Cookies from before the records (a user id without a token), with a token
// of no record, or naming another account than their record's are signed out.
TEST_F(SessionRecordTest, ACookieWithoutItsOwnLiveRecordIsSignedOut) {
    int64_t other = local_user("ravi");
    auto c = srv().client();
    sign_in(c, "meena");
    auto s = c.session();
    const std::string run = srv().app().settings().APP_RUN_ID;
    const nlohmann::json cases[] = {
        {{"user_id", uid_}, {"run_id", run}, {"sid", ""}},
        {{"user_id", uid_}, {"run_id", run}, {"sid", std::string(64, 'a')}},
        {{"user_id", other}, {"run_id", run}, {"sid", s["sid"]}},
    };
    for (const auto& values : cases) {
        auto x = srv().client();
        x.set_session(values);
        auto r = x.get("/settings/security");
        EXPECT_EQ(r->get_header_value("Location"), "/login") << values.dump();
        EXPECT_FALSE(x.session().contains("user_id")) << values.dump();
    }
    EXPECT_EQ(c.get("/settings/security")->status, 200);
}

}  // namespace
}  // namespace vl::test
