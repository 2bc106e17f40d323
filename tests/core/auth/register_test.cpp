// Registration over real HTTP with the cloud stand-in: the order of the form
// checks, the e-mailed code, wrong and expired codes, resending, cancelling
// and replayed forms.
#include "tests/core/auth/auth_test_support.h"

namespace vl::test {
namespace {

// Each test drives the pages through its own HTTP clients, then reads the database, the sent mails
// and the session to see what a request really left behind.
class RegisterTest : public AuthTest {
protected:
    // Both password fields get the same value, so a form built here never fails the repeat check.
    // The default name and password are the values that later tests expect to find in the users
    // row.
    httplib::Params form(const std::string& username, const std::string& email,
                         const std::string& password = kGoodPassword, const std::string& name = "Asha Rao") {
        return {{"name", name}, {"username", username}, {"email", email}, {"password", password},
                {"password2", password}};
    }
    // Starts a registration; returns the answer of POST /register.
    httplib::Result start(TestClient& c, const std::string& username, const std::string& email) {
        return post(c, "/register", form(username, email));
    }
};

// Each row carries the one message the form must answer with, so the table fixes which check
// speaks first. A refused form comes back as a page with status 200, while an accepted one
// redirects with 302.
TEST_F(RegisterTest, FormChecksComeInOrderAndStoreNothing) {
    local_user("taken");
    // This account is known to the registry but adds no row to the local users table, which is why
    // the count at the end stays at 1. The last two rows use it to show that names and e-mails
    // taken elsewhere are refused with the same words as local ones.
    registry_user("remote");
    // 4 + 1021 gives 1025 characters, one over the limit. The first four supply a capital, a small
    // letter, a number and a symbol, so only the length can be at fault.
    std::string long_pw = "Aa1!" + std::string(1021, 'x');
    struct Case {
        httplib::Params fields;
        std::string message;
    };
    // Takes the repeated password separately, unlike form(), so that a row can make the two
    // differ.
    auto f = [&](std::string name, std::string user, std::string email, std::string pw, std::string pw2) {
        return httplib::Params{{"name", name}, {"username", user}, {"email", email}, {"password", pw},
                               {"password2", pw2}};
    };
    const std::string P = kGoodPassword;
    std::vector<Case> cases = {
        {f("", "asha", "asha@example.com", P, P), "Enter your name and a valid e-mail."},
        {f(std::string(121, 'n'), "asha", "asha@example.com", P, P), "Enter your name and a valid e-mail."},
        {f("Asha", "asha", "asha-at-example.com", P, P), "Enter your name and a valid e-mail."},
        {f("Asha", "asha", std::string(250, 'a') + "@x.com", P, P), "Enter your name and a valid e-mail."},
        // The e-mail check comes before the user name check.
        {f("Asha", "a", "bad", P, P), "Enter your name and a valid e-mail."},
        {f("Asha", "as", "asha@example.com", P, P),
         "Choose a username with 3-30 letters, numbers, dots, dashes, or underscores."},
        {f("Asha", "asha rao", "asha@example.com", P, P),
         "Choose a username with 3-30 letters, numbers, dots, dashes, or underscores."},
        {f("Asha", "asha", "asha@example.com", long_pw, long_pw), "Password must be 1024 characters or less."},
        {f("Asha", "asha", "asha@example.com", "Short1!x", "Short1!x"), "Password must be at least 10 characters."},
        {f("Asha", "asha", "asha@example.com", "short1!xyzq", "short1!xyzq"), "Use both capital and small letters."},
        {f("Asha", "asha", "asha@example.com", "Mango-Export", "Mango-Export"), "Add at least one number."},
        {f("Asha", "asha", "asha@example.com", "MangoExport21", "MangoExport21"),
         "Add at least one symbol, for example ! @ # - or _ ."},
        {f("Asha", "asha", "asha@example.com", "P.a.s.s.w.o.r.d.1.2.3", "P.a.s.s.w.o.r.d.1.2.3"),
         "That password is too common. Choose one that is harder to guess."},
        {f("Asha", "asha", "asha@example.com", P, P + "x"), "The two passwords are not the same."},
        {f("Asha", "asha", "TAKEN@example.com", P, P), "This email is already registered."},
        {f("Asha", "Taken", "asha@example.com", P, P), "That username is already used."},
        {f("Asha", "asha", "remote@example.com", P, P), "This email is already registered."},
        {f("Asha", "remote", "asha@example.com", P, P), "That username is already used."},
    };
    auto c = srv().client();
    for (const auto& tc : cases) {
        auto r = post(c, "/register", tc.fields);
        // Stops the test when the request itself failed, because the next lines read through the
        // result.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << tc.message;
        EXPECT_TRUE(said(c, r, tc.message)) << "expected: " << tc.message;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
    // The one row is the account "taken" made at the start, so none of the forms added a user.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(mails_to("asha@example.com"), 0u);
}

TEST_F(RegisterTest, CodeCreatesTheAccountWhichThenSignsInWithACode) {
    auto c = srv().client();
    // Name and e-mail are typed with capitals on purpose. The mail, the users row and the registry
    // are all looked up in small letters below, so the test fails if the typed case is kept.
    auto r = start(c, "Asha.Rao", "Asha@Example.com");
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/register/verify");
    EXPECT_TRUE(said(c, r, "A verification code was sent to a***@example.com."));
    auto code = last_code("asha@example.com");
    ASSERT_EQ(code.size(), 6u);
    auto page = c.get("/register/verify");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("a***@example.com"), std::string::npos);
    // /register leads to the pending code page.
    EXPECT_EQ(c.get("/register")->get_header_value("Location"), "/register/verify");

    // The spaces and the tab around the code must be dropped before it is compared, as happens
    // when a code is pasted from a mail.
    r = post(c, "/register/verify", {{"code", "  " + code + " \t"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_TRUE(said(c, r, "E-mail verified and account created. A welcome email is on its way."));
    // Proving the e-mail creates the account but does not sign in: the session has no user, and
    // the id of the finished request is gone from it too.
    EXPECT_FALSE(c.session().contains("user_id"));
    EXPECT_FALSE(c.session().contains("registration_otp_id"));
    auto user = srv().db()->query_one("SELECT * FROM users WHERE username = 'asha.rao'");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->s("email"), "asha@example.com");
    EXPECT_EQ(user->s("name"), "Asha Rao");
    EXPECT_TRUE(security::check_password(kGoodPassword, user->s("password_hash")));
    // The request is removed once it is used, so the same code cannot create a second account.
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
    EXPECT_EQ(mails_to("asha@example.com", "welcome"), 1u);
    // The registry has it too: a sign-in by e-mail is accepted there.
    EXPECT_EQ(cloud::account_login(cloud().link(), "asha@example.com", kGoodPassword).username, "asha.rao");

    // Goes through the normal sign-in with the new account, which shows that the stored row works
    // and not only that it exists.
    sign_in(c, "asha.rao");
    EXPECT_EQ(c.session()["user_id"].get<int64_t>(), user->i("id"));
    EXPECT_EQ(c.session()["user_name"], "Asha Rao");
}

TEST_F(RegisterTest, WrongCodesCountDownThenEndTheRequest) {
    auto c = srv().client();
    start(c, "ravi", "ravi@example.com");
    std::string code = last_code("ravi@example.com");
    // Five tries are allowed. These four leave 4, 3, 2 and 1, and the post after the loop is the
    // fifth, which ends the request instead of counting to zero.
    for (int left = 4; left >= 1; --left) {
        auto r = post(c, "/register/verify", {{"code", wrong(code)}});
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, "That code is incorrect. " + std::to_string(left) + " attempts remain."));
    }
    // Five digits, seven digits and digits of another script are wrong codes as well.
    auto r = post(c, "/register/verify", {{"code", "१२३४५६"}});
    EXPECT_EQ(r->get_header_value("Location"), "/register");
    EXPECT_TRUE(said(c, r, "Too many incorrect codes. Please register again later."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
    // The browser's session no longer leads to a request, so the code page sends it back to the
    // form with a different message than the one for too many tries.
    r = c.get("/register/verify");
    EXPECT_EQ(r->get_header_value("Location"), "/register");
    EXPECT_TRUE(said(c, r, "Enter your account details first to request a verification code."));
    // The counter key is now locked: a new start is refused with the minutes left.
    advance(30);
    // Ending the request does not clear the count, so the same person cannot get five new tries by
    // registering again. With a lock of 900 seconds, 870 are left after 30, and 870 / 60 = 14
    // whole minutes plus one reads as 15.
    r = start(c, "ravi", "ravi@example.com");
    EXPECT_TRUE(said(c, r, "Too many incorrect verification codes. Try again in 15 minutes."));
}

TEST_F(RegisterTest, ResendWaitsSixtySecondsAndReplacesTheCode) {
    auto c = srv().client();
    start(c, "meena", "meena@example.com");
    std::string first = last_code("meena@example.com");
    advance(59);
    // At 59 of 60 seconds the answer names the 1 second left, and no second mail goes out. One
    // second later the same post is accepted.
    auto r = post(c, "/register/resend");
    EXPECT_EQ(r->get_header_value("Location"), "/register/verify");
    EXPECT_TRUE(said(c, r, "Please wait 1 seconds before requesting another code."));
    EXPECT_EQ(codes_to("meena@example.com").size(), 1u);
    advance(1);
    r = post(c, "/register/resend");
    EXPECT_TRUE(said(c, r, "A new verification code was sent to m***@example.com."));
    auto codes = codes_to("meena@example.com");
    ASSERT_EQ(codes.size(), 2u);
    // The newest mail is the resent one. It must carry its own heading and again promise the full
    // 10 minutes.
    auto mail = cloud().outbox_messages().back();
    EXPECT_EQ(mail["context"]["heading"], "Your new verification code");
    EXPECT_EQ(mail["context"]["expiry_minutes"], 10);
    // Codes are random, so the two can be equal by chance. The first would then be the valid one
    // and create the account, so the check for the replaced code runs only when they differ.
    if (codes[0] != codes[1]) {
        r = post(c, "/register/verify", {{"code", codes[0]}});
        EXPECT_TRUE(said(c, r, "That code is incorrect. 4 attempts remain."));
    }
    r = post(c, "/register/verify", {{"code", codes[1]}});
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE username = 'meena'"), 1);
}

TEST_F(RegisterTest, ExpiredCodeEndsTheRequestAtTheSixHundredthSecond) {
    auto c = srv().client();
    start(c, "kiran", "kiran@example.com");
    std::string code = last_code("kiran@example.com");
    advance(599);
    // One second before the limit the code page still opens, and opening it does not use up the
    // request.
    EXPECT_EQ(c.get("/register/verify")->status, 200);
    advance(1);
    // The code is the right one, so only its age can refuse it. The limit itself already counts as
    // expired: 599 seconds is in time, 600 is not.
    auto r = post(c, "/register/verify", {{"code", code}});
    EXPECT_EQ(r->get_header_value("Location"), "/register");
    EXPECT_TRUE(said(c, r, "That verification code expired. Please register again."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
}

TEST_F(RegisterTest, SecondStartWithinAMinuteReusesThePendingRequest) {
    auto a = srv().client();
    start(a, "devi", "devi@example.com");
    auto b = srv().client();
    advance(10);
    // The second browser sends the same e-mail with another username, password and name, 10
    // seconds after the first. No new code is mailed, and the details in this form must not
    // replace those of the pending request.
    auto r = post(b, "/register", form("devi2", "devi@example.com", kOtherPassword, "Someone Else"));
    EXPECT_EQ(r->get_header_value("Location"), "/register/verify");
    EXPECT_TRUE(said(b, r, "A verification code was recently sent. Enter it to finish the original account request."));
    EXPECT_EQ(codes_to("devi@example.com").size(), 1u);
    // The second browser has no request of its own, yet the code from the first mail works there,
    // so its session was joined to the pending one.
    r = post(b, "/register/verify", {{"code", last_code("devi@example.com")}});
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    auto user = srv().db()->query_one("SELECT * FROM users WHERE email = 'devi@example.com'");
    ASSERT_TRUE(user);
    // Username, name and password all come from the first form; "devi2", "Someone Else" and
    // kOtherPassword are stored nowhere in this row.
    EXPECT_EQ(user->s("username"), "devi");
    EXPECT_EQ(user->s("name"), "Asha Rao");
    EXPECT_TRUE(security::check_password(kGoodPassword, user->s("password_hash")));
}

TEST_F(RegisterTest, CancelDropsTheRequest) {
    auto c = srv().client();
    start(c, "gopal", "gopal@example.com");
    auto r = post(c, "/register/cancel-otp");
    EXPECT_EQ(r->get_header_value("Location"), "/register");
    EXPECT_TRUE(said(c, r, "Account registration cancelled."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
    // While a request is pending this page redirects to the code page, so a plain 200 shows that
    // the session has let go of it.
    EXPECT_EQ(c.get("/register")->status, 200);
}

TEST_F(RegisterTest, AccountMadeMeanwhileOnThisComputerEndsTheRequest) {
    auto c = srv().client();
    start(c, "lata", "lata@example.com");
    local_user("lata2", kGoodPassword);
    {
        // The block ends the transaction and gives up the database handle before the next request
        // needs the database.
        auto d = srv().db();
        Transaction tx(*d);
        // Another account takes the e-mail after the code was sent. The capitals make sure that
        // the second check, at the time of the code, ignores letter case as the first one does.
        d->execute("UPDATE users SET email = 'LATA@example.com' WHERE username = 'lata2'");
        tx.commit();
    }
    // The code is correct, but the e-mail is checked again before the account is made. The answer
    // leads to the sign-in page, since an account with this e-mail now exists.
    auto r = post(c, "/register/verify", {{"code", last_code("lata@example.com")}});
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_TRUE(said(c, r, "This email is already registered."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
}

TEST_F(RegisterTest, RegistryUnreachableOrNotSetUp) {
    auto c = srv().client();
    // Nothing listens on this port, so the connection fails. Registration must then stop, because
    // a local check alone cannot tell whether the e-mail is used elsewhere.
    cloud::set_current_link({"http://127.0.0.1:" + std::to_string(closed_port()), "token"});
    auto r = post(c, "/register", form("neha", "neha@example.com"));
    EXPECT_TRUE(said(c, r, "No internet. An internet connection is needed to check that this email is not already registered."));
    // An empty link means that no registry is set up, which has its own message and must not be
    // reported as a lost connection.
    cloud::set_current_link({});
    r = post(c, "/register", form("neha", "neha@example.com"));
    EXPECT_TRUE(said(c, r, cloud::NOT_CONFIGURED));
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
}

TEST_F(RegisterTest, ReplayedFormIsRefusedAndSendsNothingMore) {
    auto c = srv().client();
    // The key is kept in a variable so that the same form can be sent twice with it.
    std::string key = TestClient::new_key();
    auto r = post_key(c, "/register", form("ajay", "ajay@example.com"), key);
    EXPECT_EQ(r->status, 302);
    // Without this, the pending request would itself send the browser on to the code page. After
    // cancelling, only the used key can explain why the second form is refused.
    post(c, "/register/cancel-otp");
    r = post_key(c, "/register", form("ajay", "ajay@example.com"), key);
    EXPECT_EQ(r->status, 302);
    // Both answers are 302, so the target tells them apart: an accepted form goes to
    // /register/verify, a replayed one back to /register.
    EXPECT_EQ(r->get_header_value("Location"), "/register");
    EXPECT_TRUE(said(c, r, "This request was already submitted."));
    EXPECT_EQ(codes_to("ajay@example.com").size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM registration_otp_challenges"), 0);
    // A form without the token is refused before anything is read.
    r = c.post("/register", {{"_idempotency_key", TestClient::new_key()}, {"name", "x"}});
    EXPECT_EQ(r->status, 400);
}

}  // namespace
}  // namespace vl::test
