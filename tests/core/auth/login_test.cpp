// Sign-in over real HTTP with the cloud stand-in: the registry-versus-local
// decision, the block after five wrong passwords (kept in billing.db), the
// e-mailed code, trusted computers, sign-out and the password reset.
#include "core/auth/code_flows.h"
#include "tests/core/auth/auth_test_support.h"

namespace vl::test {
namespace {

// Drives the sign-in and password-reset pages through HTTP clients and checks three things after
// each step: the reply, the client's session and the rows in the database. A right password leads
// only to the code page, and the session gets its user_id when the e-mailed code is accepted, or
// at once on a remembered computer. Time moves only where a test calls advance, so waits, blocks
// and expiry are checked to the second. Each client has its own session and cookies, so a second
// client in a test stands for another computer. Steps build on one another: codes, counters and
// pending requests left by one post decide the next reply.
class LoginTest : public AuthTest {
protected:
    // The username box takes a name or an e-mail address, so who may be either. The result is the
    // direct answer to the post: redirects are not followed, which lets tests read the Location
    // header.
    httplib::Result login(TestClient& c, const std::string& who, const std::string& password) {
        return post(c, "/login", {{"username", who}, {"password", password}});
    }
};

TEST_F(LoginTest, FiveWrongPasswordsBlockTheNameForFifteenMinutesAcrossRestarts) {
    local_user("farmer");
    auto c = srv().client();
    for (int i = 0; i < 4; ++i) {
        // Name and address alternate, in different letter case, to show that both lead to one
        // counter. If they were counted apart, each would stand at two after this loop and the
        // fifth try would not block.
        auto r = login(c, i % 2 ? "FARMER" : "farmer@example.com", kOtherPassword);
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, "Wrong username or password."));
        // Four steps of 100 seconds put the fifth failure 400 seconds after the first, well inside
        // the 15 minutes in which failures add up.
        advance(100);
    }
    auto r = login(c, "farmer", kOtherPassword);
    EXPECT_TRUE(said(c, r, "Five wrong tries. Login is blocked for 15 minutes."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'lock-out'"), 1);
    // The in-memory counters go with a restart; the block is in billing.db.
    security::reset_fails_for_tests();
    // Even the right password is refused while the block runs, and the check of sent mails further
    // down shows that no code goes out for it.
    r = login(c, "farmer@example.com", kGoodPassword);
    EXPECT_TRUE(said(c, r, "Too many wrong tries. Try again in 15 minutes."));
    // 841 of the 900 seconds pass, which leaves 59. The sentence rounds up to whole minutes, so 59
    // seconds read as 1 and never as 0.
    advance(900 - 59);
    r = login(c, "farmer", kGoodPassword);
    EXPECT_TRUE(said(c, r, "Too many wrong tries. Try again in 1 minutes."));
    EXPECT_EQ(mails_to("farmer@example.com"), 0u);
    advance(59);
    r = login(c, "farmer", kGoodPassword);
    EXPECT_EQ(r->get_header_value("Location"), "/login/verify");
    // The first right password after the block removes the stored failures, so the next wrong one
    // starts again from one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM login_attempts"), 0);
}

TEST_F(LoginTest, WrongPasswordsMoreThanFifteenMinutesApartNeverBlock) {
    local_user("slow");
    auto c = srv().client();
    // Six rounds are one more than the limit of five. With 901 seconds after each failure, the
    // earlier one has already left the 900-second window, so the count never builds up.
    for (int i = 0; i < 6; ++i) {
        auto r = login(c, "slow", kOtherPassword);
        EXPECT_TRUE(said(c, r, "Wrong username or password.")) << i;
        advance(901);
    }
}

TEST_F(LoginTest, UnknownNameIsCountedUnderWhatWasTypedButTheTrailKeepsOnlyAHint) {
    auto c = srv().client();
    const std::string typed = "Secret-Pass-991";  // a password typed into the name box
    // Unknown names are counted like known ones, under the typed text in lower case. Five tries
    // with this name therefore give one row with 5 failures and one lock-out entry.
    for (int i = 0; i < 5; ++i) login(c, typed, "x");
    EXPECT_EQ(count("SELECT failures FROM login_attempts WHERE username = ?", {web::lower(typed)}), 5);
    auto rows = srv().db()->query("SELECT * FROM audit_log WHERE action = 'lock-out'");
    ASSERT_EQ(rows.size(), 1u);
    std::string all;
    // All columns are joined into one string, so the checks hold whichever column carries the
    // text.
    for (const auto& v : rows[0].values()) all += v.as_text() + "|";
    EXPECT_EQ(all.find("secret-pass"), std::string::npos) << all;
    EXPECT_NE(all.find("Five wrong passwords for s***: sign-in blocked for 15 minutes"), std::string::npos) << all;
}

TEST_F(LoginTest, CodeSignInTrustAndSignOut) {
    int64_t id = local_user("asha");
    auto c = srv().client();
    auto r = login(c, "ASHA", kGoodPassword);
    EXPECT_EQ(r->get_header_value("Location"), "/login/verify");
    EXPECT_TRUE(said(c, r, "A login code was sent to a***@example.com."));
    // The password alone must not sign in: user_id stays out of the session until the code is
    // accepted.
    EXPECT_FALSE(c.session().contains("user_id"));
    auto mail = cloud().outbox_messages().back();
    EXPECT_EQ(mail["context"]["heading"], "Your login code");
    EXPECT_EQ(mail["context"]["introduction"], "Enter this code in VELDORA to securely sign in.");
    // /login leads to the code page while a code is pending.
    EXPECT_EQ(c.get("/login")->get_header_value("Location"), "/login/verify");
    auto page = c.get("/login/verify");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("a***@example.com"), std::string::npos);

    // Without the box ticked the computer is not remembered.
    r = post(c, "/login/verify", {{"code", last_code("asha@example.com")}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(c.session()["user_id"].get<int64_t>(), id);
    // The session carries the id of the running app next to the user. Tests that build a signed-in
    // session by hand have to set both values.
    EXPECT_EQ(c.session()["run_id"], srv().app().settings().APP_RUN_ID);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trusted_devices"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'sign-in'"), 1);
    post(c, "/logout");
    EXPECT_FALSE(c.session().contains("user_id"));

    // With the box ticked: one trusted computer, the cookie holds a token whose
    // SHA-256 alone is stored.
    sign_in(c, "asha", kGoodPassword, true);
    std::string token = c.cookie("zuv_dev");
    ASSERT_EQ(token.size(), 43u);
    auto dev = srv().db()->query_one("SELECT * FROM trusted_devices");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->i("user_id"), id);
    // SHA-256 gives 32 bytes, which are 64 characters in hex. The token itself stays in the
    // cookie, so the table cannot be used to rebuild it.
    EXPECT_EQ(dev->s("token_hash").size(), 64u);
    EXPECT_NE(dev->s("token_hash"), token);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'device-added'"), 1);

    // Signing out keeps the computer trusted: the next sign-in needs no code.
    post(c, "/logout");
    // Counted before the next sign-in, so that an unchanged number at the end proves no code was
    // mailed.
    size_t mails = mails_to("asha@example.com");
    r = login(c, "asha", kGoodPassword);
    EXPECT_EQ(r->status, 302);
    EXPECT_NE(r->get_header_value("Location"), "/login/verify");
    EXPECT_EQ(c.session()["user_id"].get<int64_t>(), id);
    EXPECT_EQ(mails_to("asha@example.com"), mails);
}

TEST_F(LoginTest, WrongCodesEndTheCodeAndLockTheAccountsCodes) {
    local_user("ravi");
    auto c = srv().client();
    login(c, "ravi", kGoodPassword);
    std::string code = last_code("ravi@example.com");
    // Four wrong codes count down from 4 to 1 attempts left, and the pending code survives each of
    // them.
    for (int left = 4; left >= 1; --left) {
        auto r = post(c, "/login/verify", {{"code", wrong(code)}});
        EXPECT_TRUE(said(c, r, "That code is incorrect. " + std::to_string(left) + " attempts remain."));
    }
    // The fifth try uses up the last attempt. An entry of only five digits is counted like the
    // wrong codes before it, and the pending row is deleted with it.
    auto r = post(c, "/login/verify", {{"code", "12345"}});
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_TRUE(said(c, r, "Too many incorrect codes. Enter your password to request a new one."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM login_otp_challenges"), 0);
    // The right password now meets the locked code counter of the account
    // (899 seconds left read as 15 minutes).
    advance(1);
    r = login(c, "ravi", kGoodPassword);
    EXPECT_TRUE(said(c, r, "Too many incorrect login codes. Try again in 15 minutes."));
}

TEST_F(LoginTest, SecondPasswordWithinAMinuteReusesTheCode) {
    local_user("meena");
    auto a = srv().client();
    login(a, "meena", kGoodPassword);
    auto b = srv().client();
    // 30 seconds is less than the 60-second wait between codes. The second client is therefore
    // tied to the code already mailed, and that one mail signs it in.
    advance(30);
    auto r = login(b, "meena", kGoodPassword);
    EXPECT_TRUE(said(b, r, "A login code was recently sent to m***@example.com. Enter that code."));
    EXPECT_EQ(codes_to("meena@example.com").size(), 1u);
    r = post(b, "/login/verify", {{"code", last_code("meena@example.com")}});
    EXPECT_EQ(r->status, 302);
    EXPECT_TRUE(b.session().contains("user_id"));
}

TEST_F(LoginTest, ResendAndCancelOfTheLoginCode) {
    local_user("kiran");
    auto c = srv().client();
    login(c, "kiran", kGoodPassword);
    auto r = post(c, "/login/resend");
    EXPECT_TRUE(said(c, r, "Please wait 60 seconds before requesting another code."));
    // The wait ends at exactly 60 seconds; one second less would still be refused.
    advance(60);
    r = post(c, "/login/resend");
    EXPECT_TRUE(said(c, r, "A new login code was sent to k***@example.com."));
    EXPECT_EQ(cloud().outbox_messages().back()["context"]["heading"], "Your new login code");
    r = post(c, "/login/cancel-otp");
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_TRUE(said(c, r, "Login code cancelled. Enter your password to start again."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM login_otp_challenges"), 0);
    advance(600);
    // After the code's life a resend finds nothing.
    login(c, "kiran", kGoodPassword);
    // At exactly 600 seconds the login request already counts as expired, so the resend asks for
    // the password again instead of mailing a code.
    advance(600);
    r = post(c, "/login/resend");
    EXPECT_TRUE(said(c, r, "That login request expired. Enter your password to request a new code."));
}

TEST_F(LoginTest, RegistryDecidesWhenItKnowsTheAccount) {
    // Refused by the registry: the local hash is not consulted, and it counts.
    local_user("gopal", kGoodPassword);
    // The two sides hold different passwords for one name, so the reply shows which of them was
    // asked.
    registry_user("gopal", kOtherPassword);
    auto c = srv().client();
    auto r = login(c, "gopal", kGoodPassword);
    EXPECT_TRUE(said(c, r, "Wrong username or password."));
    EXPECT_EQ(count("SELECT failures FROM login_attempts WHERE username = 'gopal'"), 1);
    // Accepted by the registry: its profile is adopted onto this computer.
    r = login(c, "gopal", kOtherPassword);
    EXPECT_EQ(r->get_header_value("Location"), "/login/verify");
    auto row = srv().db()->query_one("SELECT * FROM users WHERE username = 'gopal'");
    EXPECT_EQ(row->s("name"), "Registry gopal");
    // Adopting the profile also replaces the local hash. Without that, a later sign-in with the
    // registry out of reach would still want the old password.
    EXPECT_TRUE(security::check_password(kOtherPassword, row->s("password_hash")));
    // An account only the registry knows becomes a local one.
    registry_user("devi");
    auto d = srv().client();
    r = login(d, "devi@example.com", kGoodPassword);
    EXPECT_EQ(r->get_header_value("Location"), "/login/verify");
    // The local row exists as soon as the registry accepts the password, before the code is
    // entered.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email = 'devi@example.com'"), 1);
}

TEST_F(LoginTest, RegistryUnreachableFallsBackToTheLocalHash) {
    local_user("lata");
    auto c = srv().client();
    sign_in(c, "lata", kGoodPassword, true);
    post(c, "/logout");
    // Nothing listens on this port, so the connection itself fails. Only this kind of failure
    // falls back to the local hash; an error reply from a registry that answers ends the sign-in
    // instead.
    cloud::set_current_link({"http://127.0.0.1:" + std::to_string(closed_port()), "token"});
    auto r = login(c, "lata", kOtherPassword);
    EXPECT_TRUE(said(c, r, "Wrong username or password."));
    // A trusted computer finishes without any e-mail.
    r = login(c, "lata", kGoodPassword);
    EXPECT_EQ(r->status, 302);
    EXPECT_TRUE(c.session().contains("user_id"));
    // Another computer cannot get its code.
    auto other = srv().client();
    r = login(other, "lata", kGoodPassword);
    EXPECT_EQ(r->status, 200);
    auto m = messages(other, r);
    ASSERT_EQ(m.size(), 1u);
    // Only the start of the sentence is compared, because the reason after it depends on how the
    // sending failed.
    EXPECT_EQ(m[0].rfind("Could not send the login code. ", 0), 0u) << m[0];
    EXPECT_FALSE(other.session().contains("user_id"));
}

TEST_F(LoginTest, RegistryErrorStopsTheSignInAndCountsNothing) {
    local_user("neha");
    ScriptedPeer peer;
    // The password is right and the local hash would accept it, yet a 500 reply must not lead to
    // the fallback. The message from the reply's JSON is added to the sentence shown, and no
    // failure is counted because the password was never judged.
    peer.set_reply({500, R"({"message": "Registry is being updated."})"});
    cloud::set_current_link({peer.url(), "token"});
    auto c = srv().client();
    auto r = login(c, "neha", kGoodPassword);
    EXPECT_TRUE(said(c, r, "Could not check your login right now. Registry is being updated."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM login_attempts"), 0);
}

TEST_F(LoginTest, BadInputIsRefusedWithASentence) {
    auto c = srv().client();
    // Empty, only blanks and too long: all three get the same sentence, before any password is
    // looked at.
    for (const std::string& who : {std::string(), std::string("   "), std::string(255, 'a')}) {
        auto r = login(c, who, "x");
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, "Enter your username or e-mail."));
    }
    // A very long password is an ordinary wrong password.
    local_user("ajay");
    auto r = login(c, "ajay", std::string(100000, 'p'));
    EXPECT_TRUE(said(c, r, "Wrong username or password."));
    // Code pages without a pending code.
    r = c.get("/login/verify");
    EXPECT_TRUE(said(c, r, "Enter your password first to request a login code."));
    r = post(c, "/login/resend");
    EXPECT_EQ(r->get_header_value("Location"), "/login");
}

class ResetTest : public AuthTest {};

TEST_F(ResetTest, ResetThroughTheRegistryEndsPendingCodes) {
    registry_user("sita", kOtherPassword);
    auto c = srv().client();
    // No computer is remembered here, so the later sign-in from the other client has to stop at a
    // pending code.
    sign_in(c, "sita", kOtherPassword);  // adopts the account onto this computer
    post(c, "/logout");
    auto other = srv().client();
    post(other, "/login", {{"username", "sita"}, {"password", kOtherPassword}});  // a pending sign-in code
    EXPECT_EQ(count("SELECT COUNT(*) FROM login_otp_challenges"), 1);

    auto r = post(c, "/password/reset", {{"email", " Sita@Example.com "}});
    EXPECT_EQ(r->get_header_value("Location"), "/password/reset/verify");
    EXPECT_TRUE(said(c, r, "If an account with that email exists, a reset code has been sent."));
    auto page = c.get("/password/reset/verify");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("s***@example.com"), std::string::npos);
    std::string code = last_code("sita@example.com");

    struct Case {
        std::string pw, pw2, message;
    };
    // 4 + 1021 = 1025 characters, one above the limit of 1024.
    std::string big = "Aa1!" + std::string(1021, 'y');
    for (const auto& tc : std::vector<Case>{{"short", "short", "Password must be at least 10 characters."},
                                            {kGoodPassword, kGoodPassword + "!", "The two passwords are not the same."},
                                            {big, big, "Password must be 1024 characters or less."}}) {
        // The right code goes along with each bad password. It still works afterwards, so a
        // refused password does not use it up.
        r = post(c, "/password/reset/verify", {{"code", code}, {"new", tc.pw}, {"new2", tc.pw2}});
        EXPECT_TRUE(said(c, r, tc.message)) << tc.message;
    }
    r = post(c, "/password/reset/verify", {{"code", wrong(code)}, {"new", kGoodPassword}, {"new2", kGoodPassword}});
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(messages(c, r).size(), 1u);

    r = post(c, "/password/reset/verify", {{"code", code}, {"new", kGoodPassword}, {"new2", kGoodPassword}});
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_TRUE(said(c, r, "Your password was reset. Please log in with your new password."));
    // The pending row belonged to the other client, which had signed in with the old password. A
    // finished reset must end it, or that old password could still lead to a session.
    EXPECT_EQ(count("SELECT COUNT(*) FROM login_otp_challenges"), 0);
    auto row = srv().db()->query_one("SELECT password_hash FROM users WHERE username = 'sita'");
    EXPECT_TRUE(security::check_password(kGoodPassword, row->s("password_hash")));
    // The registry decides for accounts it knows, so this sign-in also shows that the new password
    // arrived there and not just in the local row.
    sign_in(c, "sita", kGoodPassword);
}

TEST_F(ResetTest, UnknownAddressGetsTheSameSentence) {
    auto c = srv().client();
    auto r = post(c, "/password/reset", {{"email", "nobody@example.com"}});
    // The redirect and the sentence match those for a known address, so the reply does not tell
    // whether an account exists.
    EXPECT_EQ(r->get_header_value("Location"), "/password/reset/verify");
    EXPECT_TRUE(said(c, r, "If an account with that email exists, a reset code has been sent."));
    r = post(c, "/password/reset", {{"email", "not-an-address"}});
    // The pending reset sends /password/reset to its code page first.
    EXPECT_EQ(r->get_header_value("Location"), "/password/reset/verify");
    // A fresh client has no pending reset, so here the address itself is checked.
    auto d = srv().client();
    r = post(d, "/password/reset", {{"email", "not-an-address"}});
    EXPECT_TRUE(said(d, r, "Enter a valid e-mail address."));
}

TEST_F(ResetTest, ResendWaitAndPageLife) {
    auto c = srv().client();
    post(c, "/password/reset", {{"email", "nobody@example.com"}});
    // One second short of the 60-second wait, hence the 1 in the sentence.
    advance(59);
    auto r = post(c, "/password/reset/resend");
    EXPECT_TRUE(said(c, r, "Please wait 1 seconds before requesting another code."));
    advance(1);
    r = post(c, "/password/reset/resend");
    EXPECT_TRUE(said(c, r, "A new password reset code was sent."));
    // The page's life starts again with the resend. This moment is 60 + 900 = 960 seconds after
    // the first request, and the page is still open; one second later it is closed.
    advance(900);
    EXPECT_EQ(c.get("/password/reset/verify")->status, 200);
    advance(1);
    r = c.get("/password/reset/verify");
    EXPECT_EQ(r->get_header_value("Location"), "/password/reset");
    EXPECT_TRUE(said(c, r, "That password reset code expired. Request a new one."));
    // The expired reset is gone, so a new one is started to give the cancel something to end.
    r = post(c, "/password/reset", {{"email", "nobody@example.com"}});
    r = post(c, "/password/reset/cancel");
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_TRUE(said(c, r, "Password reset cancelled."));
}

}  // namespace
}  // namespace vl::test
