// Greeting names, the profile page and the password change with its e-mailed
// code, over real HTTP with the cloud stand-in.
#include "core/auth/profile.h"

#include "tests/core/auth/auth_test_support.h"
#include "core/site/services.h"

namespace vl::test {
namespace {

namespace up = vl::user_profile;

// Control characters, tabs and line breaks count as blanks, runs of blanks shrink to one, and the
// ends are trimmed. The limit is 60, and trimming has to follow the cut: 59 letters, a blank and a
// y make 61 characters, the cut leaves 59 letters and a blank, and the trim drops that blank.
TEST(ProfileNames, CleanName) {
    // The control-character case is glued from pieces because a hex escape in C++ takes every hex
    // digit that follows. Written as one literal, the letters B and C would be read as part of the
    // escapes before them.
    const std::pair<std::string, std::string> cases[] = {
        {"  Asha   Rao ", "Asha Rao"},
        {"Asha\tRao\r\nKumar", "Asha Rao Kumar"},
        {std::string("A\x01\x02") + "B\x7f" + "C", "A B C"},
        {" \t\x05 ", ""},
        {std::string(70, 'x'), std::string(60, 'x')},
        {std::string(59, 'x') + " y", std::string(59, 'x')},
        {"அனிதா", "அனிதா"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(up::clean_name(in), out) << in;
}

// The part before the @ is split at dots, underscores, plus and minus signs, and each word gets a
// capital first letter. The other letters stay as typed, so mIxed becomes MIxed. Text without an @
// is used whole, and when no word is left, as in "...", the greeting falls back to "there".
TEST(ProfileNames, FromEmail) {
    const std::pair<std::string, std::string> cases[] = {
        {"asha.rao@example.com", "Asha Rao"}, {"ravi2024@example.com", "Ravi2024"},
        {"a_b+c-d@x.in", "A B C D"},          {"...@x.in", "there"},
        {"noat", "Noat"},                     {"", "there"},
        {"mIxed.CASE@x", "MIxed CASE"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(up::from_email(in), out) << in;
}

TEST(ProfileNames, GreetingInfo) {
    // Builds a user without a database, with just the four fields these checks vary.
    auto row = [](std::string name, std::string display, std::string email, int asked) {
        user_store::User u;
        u.name = name;
        u.display_name = display;
        u.email = email;
        u.name_asked = asked != 0;
        return u;
    };
    auto g = up::greeting_info(row("Asha Rao", "", "asha@x.in", 0));
    EXPECT_EQ(g["name"], "Asha Rao");
    EXPECT_TRUE(g["has_name"].get<bool>());
    EXPECT_FALSE(g["ask"].get<bool>());
    // A sign-up name that is only the e-mail address, compared without regard to case, does not
    // count as a name. The greeting is then made from the email field, which is why it reads ASHA,
    // and the question is due.
    g = up::greeting_info(row("asha@x.in", "", "ASHA@X.IN", 0));
    EXPECT_EQ(g["name"], "ASHA");
    EXPECT_EQ(g["signup"], "");
    EXPECT_TRUE(g["ask"].get<bool>());
    // An address in place of a name would again call for the question, but name_asked is set, and
    // it is put only once.
    g = up::greeting_info(row("someone@else", "", "asha@x.in", 1));
    EXPECT_FALSE(g["ask"].get<bool>());
    // The chosen name is cleaned of its outer blanks and wins over the sign-up name, which is
    // still reported separately.
    g = up::greeting_info(row("Asha Rao", " Ashu ", "asha@x.in", 0));
    EXPECT_EQ(g["name"], "Ashu");
    EXPECT_EQ(g["chosen"], "Ashu");
    EXPECT_EQ(g["signup"], "Asha Rao");
}

// Adds two shortcuts to the shared fixture: a client that is signed in from the start, and the
// post that begins a password change. Tests that need the registry's copy of an account use the
// real sign_in instead, since that is what brings the account onto this computer.
class ProfileTest : public AuthTest {
protected:
    // Writes the session directly, with the same two values a real sign-in leaves there. No
    // password is checked and no login code is mailed, so the first code in the outbox belongs to
    // the test's own step.
    TestClient signed_in(int64_t uid) {
        auto c = srv().client();
        c.set_session({{"user_id", uid}, {"run_id", srv().app().settings().APP_RUN_ID}});
        return c;
    }
    // Sends the new password in both boxes. A test for two different entries has to post its own
    // fields.
    httplib::Result start_change(TestClient& c, const std::string& old, const std::string& fresh) {
        return post(c, "/settings/password", {{"old", old}, {"new", fresh}, {"new2", fresh}});
    }
};

TEST_F(ProfileTest, NameQuestionAndProfilePage) {
    int64_t uid = local_user("asha", kGoodPassword, "asha@example.com");
    auto c = signed_in(uid);
    // The profile page never uses up the question.
    auto page = c.get("/settings/profile");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Asha"), std::string::npos);
    // Just opening the page leaves name_asked at 0, so the question can still be put later.
    EXPECT_EQ(count("SELECT name_asked FROM users WHERE id = ?", {uid}), 0);
    // Two rules in one post: a name of nothing but blanks is refused, and an outside address in
    // next must not turn up in the redirect. The post after it shows that a path within the site
    // is followed.
    auto r = post(c, "/profile/name", {{"name", " \t "}, {"next", "https://evil.example/"}});
    EXPECT_TRUE(said(c, r, "Type the name you would like to be called."));
    EXPECT_EQ(r->get_header_value("Location").find("evil"), std::string::npos);
    r = post(c, "/profile/name", {{"name", "Ashu\tR"}, {"next", "/settings/profile"}});
    EXPECT_EQ(r->get_header_value("Location"), "/settings/profile");
    EXPECT_TRUE(said(c, r, "Nice to meet you, Ashu R."));
    auto row = srv().db()->query_one("SELECT display_name, name_asked FROM users WHERE id = ?", {uid});
    EXPECT_EQ(row->s("display_name"), "Ashu R");
    EXPECT_EQ(row->i("name_asked"), 1);
    // A name that is too long is cut to 60 characters and saved, not refused.
    r = post(c, "/settings/profile", {{"name", std::string(70, 'z')}});
    EXPECT_TRUE(said(c, r, "Your name was saved."));
    EXPECT_EQ(srv().db()->scalar("SELECT display_name FROM users WHERE id = ?", {uid}).as_text(), std::string(60, 'z'));
    // An empty name means something else here than in the name question: it removes the chosen
    // name instead of being refused.
    r = post(c, "/settings/profile", {{"name", ""}});
    EXPECT_TRUE(said(c, r, "Your chosen name was removed. The name from sign-up is used."));
    // Skipping marks the question as asked without a message.
    int64_t other = local_user("ravi");
    auto d = signed_in(other);
    r = post(d, "/profile/name", {{"skip", "1"}});
    EXPECT_EQ(count("SELECT name_asked FROM users WHERE id = ?", {other}), 1);
    EXPECT_TRUE(messages(d).empty());
}

// Adds a test-only route, because the greeting is a service that other pages call and has no
// address of its own here. The route returns the service's JSON unchanged.
class GreetingTest : public ProfileTest {
protected:
    TestServer::Options server_options() override {
        TestServer::Options o;
        // The route is added before the server starts, so it is in place for the first request. It
        // is open, which lets the test also ask without being signed in.
        o.before_start = [](web::App& app) {
            app.get("/test/greeting", "test_greeting", web::Open, [](web::Request& req) {
                // Without the parameter mark is true; only mark=0 turns it off, since any value
                // other than "1" compares as false.
                bool mark = req.query("mark", "1") == "1";
                return web::Response::json(req.app().settings().services.get<site::Greeting>().greeting(req, mark));
            });
        };
        return o;
    }
};

TEST_F(GreetingTest, HookShowsTheQuestionOnceAndOnlyWhenMarking) {
    int64_t uid = local_user("meena.k", kGoodPassword, "meena.k@example.com");
    auto anon = srv().client();
    auto g = nlohmann::json::parse(anon.get("/test/greeting")->body);
    EXPECT_EQ(g["name"], "there");
    EXPECT_FALSE(g["ask"].get<bool>());
    auto c = signed_in(uid);
    // Asking with mark=0 must leave the question unused. The next call, which does mark, still
    // gets ask as true, and only the one after it gets false.
    g = nlohmann::json::parse(c.get("/test/greeting?mark=0")->body);
    EXPECT_TRUE(g["ask"].get<bool>());
    EXPECT_EQ(g["name"], "Meena K");
    EXPECT_FALSE(g["has_name"].get<bool>());
    g = nlohmann::json::parse(c.get("/test/greeting")->body);
    EXPECT_TRUE(g["ask"].get<bool>());
    g = nlohmann::json::parse(c.get("/test/greeting")->body);
    EXPECT_FALSE(g["ask"].get<bool>());
    EXPECT_EQ(g["email"], "meena.k@example.com");
}

TEST_F(ProfileTest, PasswordChangeThroughTheRegistry) {
    registry_user("kiran", kGoodPassword);
    auto c = srv().client();
    sign_in(c, "kiran", kGoodPassword);
    // Read from the session because the account is known only to the registry at first; its local
    // row and id come into being during sign-in.
    int64_t uid = c.session()["user_id"].get<int64_t>();
    // The login code has already been mailed to this address, so later counts are compared with
    // this number and not with zero.
    size_t mails = mails_to("kiran@example.com");
    // Wrong old password and weak new password: nothing is sent, back to the security page.
    auto r = start_change(c, "nope", kOtherPassword);
    EXPECT_EQ(r->get_header_value("Location"), "/settings/security");
    EXPECT_TRUE(said(c, r, "Your old password is not correct."));
    r = start_change(c, kGoodPassword, "weakpassword");
    EXPECT_TRUE(said(c, r, "Use both capital and small letters."));
    r = post(c, "/settings/password", {{"old", kGoodPassword}, {"new", kOtherPassword}, {"new2", kOtherPassword + "x"}});
    EXPECT_TRUE(said(c, r, "The two new passwords are not the same."));
    // None of the three refusals may leave a trace: no mail and no pending row. The old password,
    // the rules for the new one and the match of both entries are thus checked before a code is
    // made.
    EXPECT_EQ(mails_to("kiran@example.com"), mails);
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges"), 0);

    r = start_change(c, kGoodPassword, kOtherPassword);
    EXPECT_EQ(r->get_header_value("Location"), "/settings/password/verify");
    EXPECT_TRUE(said(c, r, "A password change code was sent to k***@example.com."));
    EXPECT_EQ(cloud().outbox_messages().back()["context"]["heading"], "Confirm your password change");
    auto page = c.get("/settings/password/verify");
    EXPECT_EQ(page->status, 200);
    // A wrong code costs one of five attempts and leaves the change pending, so the same mailed
    // code still works in the next post.
    r = post(c, "/settings/password/verify", {{"code", wrong(last_code("kiran@example.com"))}});
    EXPECT_TRUE(said(c, r, "That code is incorrect. 4 attempts remain."));
    r = post(c, "/settings/password/verify", {{"code", last_code("kiran@example.com")}});
    EXPECT_EQ(r->get_header_value("Location"), "/settings/security");
    EXPECT_TRUE(said(c, r, "Password changed."));
    auto hash = srv().db()->scalar("SELECT password_hash FROM users WHERE id = ?", {uid}).as_text();
    EXPECT_TRUE(security::check_password(kOtherPassword, hash));
    // Both sides hold the very same hash string, not merely two hashes that accept the same
    // password.
    EXPECT_EQ(cloud::account_login(cloud().link(), "kiran", kOtherPassword).password_hash, hash);
}

// A second change posted while one waits for its code never swaps the waiting
// password: a wrong old password is refused as wrong, a right one is sent to
// the code page with the sentence that a change is waiting. The code saves
// only what was typed with it; cancelling lets the newer password start.
TEST_F(ProfileTest, ASecondChangeWhileOneWaitsIsRefusedAndNeverSwapsThePassword) {
    const std::string kThird = "Pepper!Harbour-42";
    const std::string kWaiting =
        "A password change is already waiting for its code. Enter the code, or cancel to start again.";
    int64_t uid = local_user("usha");
    auto c = signed_in(uid);
    // Both helpers read the database anew on each call: this one the password in force, the next
    // one the password still waiting for its code.
    auto stored = [&] { return srv().db()->scalar("SELECT password_hash FROM users WHERE id = ?", {uid}).as_text(); };
    auto pending = [&] {
        return srv().db()->scalar("SELECT pending_password_hash FROM password_change_otp_challenges WHERE user_id = ?",
                                  {uid}).as_text();
    };
    start_change(c, kGoodPassword, kOtherPassword);
    // The session holds only the id of the pending row. If this id stays the same, the first
    // request is still the one being confirmed.
    std::string first_id = c.session()["password_change_otp_id"].get<std::string>();
    size_t mails = mails_to("usha@example.com");

    struct Step {
        const char* what;
        std::string old;
        std::string location;
        std::string sentence;
    };
    const Step steps[] = {
        {"wrong old password", "Not-The-Password-1", "/settings/security", "Your old password is not correct."},
        {"right old password", kGoodPassword, "/settings/password/verify", kWaiting},
    };
    // The order matters little to the result, as neither step may alter the pending row. The old
    // password is checked first, so a wrong one does not reveal that a change is waiting.
    for (const auto& st : steps) {
        auto r = start_change(c, st.old, kThird);
        ASSERT_TRUE(r) << st.what;
        EXPECT_EQ(r->status, 302) << st.what;
        EXPECT_EQ(r->get_header_value("Location"), st.location) << st.what;
        EXPECT_TRUE(said(c, r, st.sentence)) << st.what;
        // The waiting change is untouched: same row, same password, no new mail.
        EXPECT_EQ(c.session()["password_change_otp_id"].get<std::string>(), first_id) << st.what;
        EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges WHERE user_id = ?", {uid}), 1) << st.what;
        // Checked from both sides: the pending hash still accepts the first new password and does
        // not accept the one typed in this step.
        EXPECT_TRUE(security::check_password(kOtherPassword, pending())) << st.what;
        EXPECT_FALSE(security::check_password(kThird, pending())) << st.what;
        EXPECT_EQ(mails_to("usha@example.com"), mails) << st.what;
    }
    // The code page itself carries the sentence.
    start_change(c, kGoodPassword, kThird);
    auto page = c.get("/settings/password/verify");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(said(c, page, kWaiting));
    EXPECT_NE(page->body.find("/settings/password/cancel"), std::string::npos);

    // Cancel and start again: the newer password is the one the new code saves.
    post(c, "/settings/password/cancel");
    // A short pause between two codes, like the 60 seconds of the login and reset pages, is over
    // after 61.
    advance(61);
    auto r = start_change(c, kGoodPassword, kThird);
    EXPECT_TRUE(said(c, r, "A password change code was sent to u***@example.com."));
    r = post(c, "/settings/password/verify", {{"code", last_code("usha@example.com")}});
    EXPECT_TRUE(said(c, r, "Password changed."));
    EXPECT_TRUE(security::check_password(kThird, stored()));

    // A waiting change that expired no longer blocks a new one.
    start_change(c, kThird, kOtherPassword);
    std::string stale = c.session()["password_change_otp_id"].get<std::string>();
    // One second past the life of a code. The old row is still in the session by its id, and the
    // next start has to notice that it expired.
    advance(security::OTP_TTL_SECONDS + 1);
    r = start_change(c, kThird, kGoodPassword);
    EXPECT_EQ(r->get_header_value("Location"), "/settings/password/verify");
    EXPECT_FALSE(said(c, r, kWaiting));
    EXPECT_NE(c.session()["password_change_otp_id"].get<std::string>(), stale);
    // Still one row for the user: the expired request gave way to the new one and did not stay
    // beside it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges WHERE user_id = ?", {uid}), 1);
    r = post(c, "/settings/password/verify", {{"code", last_code("usha@example.com")}});
    EXPECT_TRUE(said(c, r, "Password changed."));
    EXPECT_TRUE(security::check_password(kGoodPassword, stored()));
}

TEST_F(ProfileTest, PasswordChangeLocalOnlyAndOffline) {
    int64_t uid = local_user("lata");  // unknown to the registry: 404, changed here only
    auto c = signed_in(uid);
    start_change(c, kGoodPassword, kOtherPassword);
    std::string code = last_code("lata@example.com");
    // Unreachable registry: nothing changes and the same code still works afterwards.
    cloud::set_current_link({"http://127.0.0.1:" + std::to_string(closed_port()), "token"});
    // The code is right, but the registry cannot be asked whether it knows the account. Changing
    // only the local hash could leave two different passwords, so nothing is saved and the code is
    // not used up. A 404 is different: it is a clear answer that the account exists only here.
    auto r = post(c, "/settings/password/verify", {{"code", code}});
    EXPECT_TRUE(said(c, r, "No internet. An internet connection is needed to change your password."));
    EXPECT_TRUE(security::check_password(
        kGoodPassword, srv().db()->scalar("SELECT password_hash FROM users WHERE id = ?", {uid}).as_text()));
    // With the link back, the same code completes the change; no new start or mail is needed.
    cloud::set_current_link(cloud().link());
    r = post(c, "/settings/password/verify", {{"code", code}});
    EXPECT_TRUE(said(c, r, "Password changed."));
    EXPECT_TRUE(security::check_password(
        kOtherPassword, srv().db()->scalar("SELECT password_hash FROM users WHERE id = ?", {uid}).as_text()));
}

TEST_F(ProfileTest, FiveWrongCodesEndTheChangeAndLockNewStarts) {
    int64_t uid = local_user("gopal");
    auto c = signed_in(uid);
    start_change(c, kGoodPassword, kOtherPassword);
    std::string code = last_code("gopal@example.com");
    // Four wrong codes leave one attempt. The fifth is posted separately because its reply
    // differs: it ends the change and returns to the security page.
    for (int i = 0; i < 4; ++i) post(c, "/settings/password/verify", {{"code", wrong(code)}});
    auto r = post(c, "/settings/password/verify", {{"code", wrong(code)}});
    EXPECT_EQ(r->get_header_value("Location"), "/settings/security");
    EXPECT_TRUE(said(c, r, "Too many incorrect codes. Your password was not changed."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges"), 0);
    advance(61);
    r = start_change(c, kGoodPassword, kOtherPassword);
    // 900 - 61 = 839 seconds are left, a little under 14 minutes, and the sentence rounds up. The
    // lock outlives the deleted request, so starting over with the right old password gives no new
    // attempts.
    EXPECT_TRUE(said(c, r, "Too many incorrect codes. Try again in 14 minutes."));
    r = c.get("/settings/password/verify");
    EXPECT_TRUE(said(c, r, "Submit your old and new passwords first to request a verification code."));
}

TEST_F(ProfileTest, CancelAndLogoutDropThePendingChange) {
    int64_t uid = local_user("devi");
    auto c = signed_in(uid);
    start_change(c, kGoodPassword, kOtherPassword);
    auto r = post(c, "/settings/password/cancel");
    EXPECT_EQ(r->get_header_value("Location"), "/settings/security");
    EXPECT_TRUE(said(c, r, "Password change cancelled. Your password has not been changed."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges"), 0);
    advance(61);
    start_change(c, kGoodPassword, kOtherPassword);
    // Makes sure a change is really pending again, so that the zero after signing out means
    // something.
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges"), 1);
    post(c, "/logout");
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges"), 0);
}

TEST_F(ProfileTest, AnotherUsersChallengeIsNotReachable) {
    int64_t a = local_user("amit");
    int64_t b = local_user("bina");
    auto ca = signed_in(a);
    start_change(ca, kGoodPassword, kOtherPassword);
    std::string id = ca.session()["password_change_otp_id"].get<std::string>();
    auto cb = srv().client();
    // The session of one user is given the id of another user's pending change, and the code
    // posted next is the right one for it. The request must be refused because the row belongs to
    // someone else: user a keeps the pending change, and user b's password stays as it was.
    cb.set_session({{"user_id", b}, {"run_id", srv().app().settings().APP_RUN_ID}, {"password_change_otp_id", id}});
    auto r = post(cb, "/settings/password/verify", {{"code", last_code("amit@example.com")}});
    EXPECT_TRUE(said(cb, r, "That password change request is no longer valid. Please start again."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_change_otp_challenges WHERE user_id = ?", {a}), 1);
    EXPECT_TRUE(security::check_password(
        kGoodPassword, srv().db()->scalar("SELECT password_hash FROM users WHERE id = ?", {b}).as_text()));
}

}  // namespace
}  // namespace vl::test
