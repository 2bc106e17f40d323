// Registration, sign-in, password reset and sign-out.
//
// Tables written here: registration_otp_challenges, login_otp_challenges,
// login_attempts; password_change_otp_challenges rows are removed at sign-out
// and after a reset. Accounts (and the owner of ownerless companies at
// registration) through user_store; sign-out and a reset end sign-in session
// records through session_store.
#include "core/auth/routes.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/audit/audit.h"
#include "core/base/log.h"
#include "core/cloud/mail.h"
#include "core/auth/security.h"
#include "core/auth/code_flows.h"
#include "core/web/forms.h"
#include "core/accounts/session_store.h"
#include "core/accounts/user_store.h"
#include "core/site/page_context.h"
#include "core/site/session_record.h"
#include "core/web/session.h"
#include "core/web/util.h"
#include "core/site/services.h"

namespace vl::auth {

namespace {

using security_flows::Flow;
using user_store::User;
using web::Request;
using web::Response;

// Creates accounts, signs people in and out, and resets forgotten passwords. Registration and
// sign-in each keep a challenge row in the database and its id in the session between the form and
// the code page; a reset keeps just the e-mail address and a start time in the session, since the
// registry checks that code. The account registry is asked first, and its accounts are copied into
// the local database, whose hash decides a sign-in when the registry gives no answer. Signing in
// empties the session before filling it, so values written earlier in the request are lost.
Response register_view(Request& req);
Response register_otp_view(Request& req);
Response register_resend_view(Request& req);
Response register_cancel_view(Request& req);
Response login_view(Request& req);
Response login_otp_view(Request& req);
Response login_resend_view(Request& req);
Response login_cancel_view(Request& req);
Response reset_view(Request& req);
Response reset_verify_view(Request& req);
Response reset_resend_view(Request& req);
Response reset_cancel_view(Request& req);
Response logout_view(Request& req);

}  // namespace

void register_auth_routes(web::App& app) {
    // Everything here is Open because the visitor usually has no account in the session yet.
    // Sign-out is Open as well, and logout_view copes with a session that names nobody.
    app.route("GET,POST", "/register", "register", web::Open, register_view);
    app.route("GET,POST", "/register/verify", "register_otp", web::Open, register_otp_view);
    app.post("/register/resend", "register_otp_resend", web::Open, register_resend_view);
    app.post("/register/cancel-otp", "register_otp_cancel", web::Open, register_cancel_view);
    app.route("GET,POST", "/login", "login", web::Open, login_view);
    app.route("GET,POST", "/login/verify", "login_otp", web::Open, login_otp_view);
    app.post("/login/resend", "login_otp_resend", web::Open, login_resend_view);
    app.post("/login/cancel-otp", "login_otp_cancel", web::Open, login_cancel_view);
    app.route("GET,POST", "/password/reset", "password_reset", web::Open, reset_view);
    app.route("GET,POST", "/password/reset/verify", "password_reset_verify", web::Open, reset_verify_view);
    app.post("/password/reset/resend", "password_reset_resend", web::Open, reset_resend_view);
    app.post("/password/reset/cancel", "password_reset_cancel", web::Open, reset_cancel_view);
    app.post("/logout", "logout", web::Open, logout_view);
}

// ---------------------------------------------------------------- helpers

std::string lower_text(const std::string& text) {
    // g_utf8_strdown needs valid UTF-8, so broken text takes the plain web::lower path. Usernames
    // and e-mails pass through here before they are compared or stored, which makes "Asha" and
    // "asha" the same account.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return web::lower(text);
    gchar* down = g_utf8_strdown(text.data(), gssize(text.size()));
    std::string out(down);
    g_free(down);
    return out;
}

size_t char_count(const std::string& text) {
    size_t n = 0;
    // Counts the bytes that start a character and skips continuation bytes, which have the form
    // 10xxxxxx. For "é", stored as C3 A9, C3 is counted and A9 is not, so the result is 1. Invalid
    // text still gives a number and no error.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool valid_username(const std::string& username) {
    // Capitals are not accepted here, so the typed name has to go through lower_text first, as
    // register_view does.
    return web::word_of(username, 3, 30, "._-", /*lowercase_only=*/true);
}

std::string masked_name(const std::string& typed) {
    if (typed.empty()) return "(empty)";
    if (web::email_address(typed)) return security::otp_email_hint(typed);
    const char* p = typed.c_str();
    // Takes one whole character when the text is valid UTF-8 and one byte otherwise, so
    // g_utf8_next_char does not run on broken input. The word "hunter" becomes "h***".
    const char* next = g_utf8_validate(p, gssize(typed.size()), nullptr) ? g_utf8_next_char(p) : p + 1;
    return std::string(p, size_t(next - p)) + "***";
}

namespace {

void security_log(Request& req, const std::string& action, const std::string& label) {
    // No user id is handed over, so the entry falls to the session's user. The sign-in views
    // therefore call this after finish_login has stored user_id.
    req.app().settings().services.get<site::LoginSecurity>().log(req, action, label);
}

}  // namespace

std::optional<std::string> registry_problem(const std::string& email, const std::string& username) {
    auto link = cloud::current_link();
    if (!cloud::configured(link)) return std::string(cloud::NOT_CONFIGURED);
    try {
        // This is an early check and reserves nothing; the names are claimed later by
        // claim_account, which can still be refused. When both are taken, the e-mail is the one
        // reported.
        auto taken = cloud::account_check(link, email, username);
        if (taken.email_taken) return std::string(EMAIL_TAKEN);
        if (taken.username_taken) return std::string(USERNAME_TAKEN);
        return std::nullopt;
    } catch (const cloud::CloudOffline&) {
        return std::string("No internet. An internet connection is needed to check that this email is not already registered.");
    } catch (const cloud::CloudError& e) {
        return "The account could not be checked right now. " + std::string(e.what());
    }
}

std::optional<std::string> claim_account(const std::string& name, const std::string& username,
                                         const std::string& email, const std::string& password_hash,
                                         std::string_view offline, std::string_view failed) {
    auto link = cloud::current_link();
    if (!cloud::configured(link)) return std::string(cloud::NOT_CONFIGURED);
    try {
        cloud::account_register(link, name, username, email, password_hash);
        return std::nullopt;
    } catch (const cloud::CloudOffline&) {
        return std::string(offline);
    } catch (const cloud::CloudError& e) {
        // A 409 passes on the registry's own sentence with no prefix. finish_registration compares
        // that text with EMAIL_TAKEN and USERNAME_TAKEN, so adding words here would break the
        // comparison.
        if (e.status == 409) return std::string(e.what());
        return std::string(failed) + e.what();
    }
}

User adopt_server_account(Db& db, const cloud::Account& profile) {
    std::string email = lower_text(profile.email);
    std::string username = lower_text(profile.username);
    // Accounts are matched by e-mail. A known one gets the registry's name, username and hash, an
    // unknown one is created, and the row is read back to learn its local id. A username held by a
    // different local account can raise a constraint error, which both callers catch.
    // reset_verify_view runs this inside its own transaction.
    Transaction tx(db, Transaction::Deferred);
    if (auto existing = user_store::find_by_email(db, email))
        user_store::set_registry_profile(db, existing->id, profile.name, username, profile.password_hash);
    else
        user_store::create(db, {profile.name, username, email, profile.password_hash});
    auto user = user_store::find_by_email(db, email);
    if (!user) throw std::runtime_error("The adopted account could not be read back.");
    tx.commit();
    return *user;
}

int64_t login_wait(Db& db, const std::string& name) {
    auto row = db.query_one("SELECT * FROM login_attempts WHERE username = ? COLLATE NOCASE", {name});
    if (!row) return 0;
    int64_t now = security::now_whole();
    int64_t until = row->i("locked_until");
    // While the block lasts, the seconds left are returned and the row is not touched.
    if (until > now) return until - now;
    // A non-zero locked_until is in the past by now, so the block is over and the row goes,
    // letting the count start afresh. A row without a block goes once its last failure is older
    // than LOCK_SECONDS. A recent, unblocked row stays, so that record_login_failure can add to
    // it.
    if (until != 0 || now - row->i("last_attempt") > security::LOCK_SECONDS) {
        Transaction tx(db, Transaction::Deferred);
        db.execute("DELETE FROM login_attempts WHERE username = ? COLLATE NOCASE", {name});
        tx.commit();
    }
    return 0;
}

bool record_login_failure(Db& db, const std::string& name) {
    int64_t now = security::now_whole();
    int64_t failures = 0;
    Transaction tx(db);  // the count is read and written back: no other failure may slip between
    if (auto row = db.query_one("SELECT * FROM login_attempts WHERE username = ? COLLATE NOCASE", {name}))
        if (now - row->i("last_attempt") <= security::LOCK_SECONDS) failures = row->i("failures");
    // Failures older than LOCK_SECONDS were left out above, so such a name starts again at 1. If
    // MAX_FAILS is 5, a recent row with 4 failures becomes 5 here, and this very try sets the
    // block.
    failures += 1;
    bool blocked = failures >= security::MAX_FAILS;
    // Deleting first also removes a row written with other capitals, so one row per name remains
    // whatever its spelling.
    db.execute("DELETE FROM login_attempts WHERE username = ? COLLATE NOCASE", {name});
    db.execute("INSERT INTO login_attempts (username, failures, locked_until, last_attempt) VALUES (?, ?, ?, ?)",
               {name, failures, blocked ? now + security::LOGIN_LOCK_SECONDS : 0, now});
    tx.commit();
    return blocked;
}

namespace {

// ---------------------------------------------------------------- registration

Response register_page(Request& req, const web::Json& form = web::Json::object()) {
    // The callers put name, username and e-mail into the form but not the password, which has to
    // be typed again after a refusal.
    return web::render(req, "register.html", {{"form", form}});
}

Response register_view(Request& req) {
    // A registration already waiting for its code goes to the code page, even when the form is
    // posted again. Cancelling there is the way to start over.
    if (req.session().has("registration_otp_id")) return security_flows::redirect_endpoint(req, "register_otp");
    if (req.method() != "POST") return register_page(req);

    Db& db = req.db();
    std::string name = web::one_line(req.f("name"));
    std::string username = lower_text(req.f("username"));
    std::string email = lower_text(req.f("email"));
    std::string password = req.form("password");
    web::Json form = {{"name", name}, {"username", username}, {"email", email}};
    auto refuse = [&](const std::string& message, const char* category = "error") {
        web::flash(req, message, category);
        return register_page(req, form);
    };

    // The checks run from cheap to costly: the form itself, then the local accounts, then the
    // registry over the network. The registry is not asked about input that would be refused
    // anyway.
    if (name.empty() || char_count(name) > 120 || !web::email_address(email))
        return refuse("Enter your name and a valid e-mail.");
    if (!valid_username(username))
        return refuse("Choose a username with 3-30 letters, numbers, dots, dashes, or underscores.");
    if (char_count(password) > 1024) return refuse("Password must be 1024 characters or less.");
    if (auto problem = security::password_problem(password)) return refuse(*problem);
    if (req.form("password2") != password) return refuse("The two passwords are not the same.");
    if (user_store::email_taken(db, email)) return refuse(EMAIL_TAKEN);
    if (user_store::username_taken(db, username)) return refuse(USERNAME_TAKEN);
    if (auto problem = registry_problem(email, username)) return refuse(*problem);
    if (int left = security::is_locked("registration-otp:" + username); left > 0)
        return refuse(security_flows::fill_in(security_flows::spec(Flow::registration).msg.v3, "minutes",
                                           security_flows::minutes_text(left)));

    int64_t now = security::now_whole();
    // One waiting request is enough to matter when it shares either the e-mail or the username;
    // the oldest is taken if there are several.
    auto pending = db.query_one(
        "SELECT * FROM registration_otp_challenges WHERE email = ? COLLATE NOCASE OR username = ? COLLATE NOCASE "
        "ORDER BY created_at, id LIMIT 1",
        {email, username});
    // Within the resend interval no second mail goes out and nothing typed now is stored. The
    // session is tied to the earlier request, so the account will get that request's name and
    // password. The code mailed for it is still needed.
    if (pending && now - pending->i("created_at") < security::OTP_RESEND_SECONDS && pending->i("expires_at") > now) {
        req.session().set_str("registration_otp_id", pending->s("id"));
        web::flash(req, "A verification code was recently sent. Enter it to finish the original account request.",
                   "warning");
        return security_flows::redirect_endpoint(req, "register_otp");
    }

    std::string id = security::new_challenge_id();
    std::string code = security::generate_login_otp();
    // Sent before the row is saved, so a failed mail leaves no half-started registration, and an
    // older waiting row survives as well.
    auto [sent, problem] = security_flows::send_code(Flow::registration, email, code, false);
    if (!sent) return refuse("Could not send the verification code. " + problem);

    std::string password_hash = security::hash_password(password);
    try {
        Transaction tx(db);
        // The old request is deleted in the same transaction that adds the new one. One row at
        // most is removed, so if the e-mail matches one request and the username another, the
        // insert can still clash and end in the handler below.
        if (pending) db.execute("DELETE FROM registration_otp_challenges WHERE id = ?", {pending->s("id")});
        db.execute(
            "INSERT INTO registration_otp_challenges (id, name, username, email, password_hash, code_hash, "
            "created_at, expires_at, attempts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)",
            {id, name, username, email, password_hash,
             security::hash_login_otp(id, code, req.app().settings().SECRET_KEY), now,
             now + security::OTP_TTL_SECONDS});
        tx.commit();
    } catch (const DbError& e) {
        // Errors other than a constraint are passed on. For a clash the accounts are looked up
        // again to choose the sentence, since another request may have taken a name after the
        // checks above; if neither is taken, the clash is with a waiting registration.
        if (!e.constraint()) throw;
        if (user_store::email_taken(db, email)) return refuse(EMAIL_TAKEN);
        if (user_store::username_taken(db, username)) return refuse(USERNAME_TAKEN);
        return refuse("A signup verification for this email is already pending.", "warning");
    }
    req.session().set_str("registration_otp_id", id);
    web::flash(req, "A verification code was sent to " + security::otp_email_hint(email) + ".", "ok");
    return security_flows::redirect_endpoint(req, "register_otp");
}

// Looks again whether e-mail and username are free, because others may have registered while the
// code was waiting. An empty result lets the flow go on; otherwise the challenge is dropped and
// the returned page is the answer.
std::optional<Response> registration_still_free(Request& req, const Row& row) {
    Db& db = req.db();
    const char* message = nullptr;
    const char* category = "error";
    if (user_store::email_taken(db, row.s("email"))) {
        message = EMAIL_TAKEN;
    } else if (user_store::username_taken(db, row.s("username"))) {
        message = "That username is already used. Please choose another.";
        category = "warning";
    }
    if (!message) return std::nullopt;
    security_flows::delete_challenge(db, Flow::registration, row.s("id"));
    req.session().erase("registration_otp_id");
    web::flash(req, message, category);
    return security_flows::redirect_endpoint(req, "login");
}

Response finish_registration(Request& req, const Row& row) {
    Db& db = req.db();
    // The registry is claimed before the local account is written, so a refusal or a lost
    // connection leaves no account on this computer that the registry does not know.
    if (auto problem = claim_account(row.s("name"), row.s("username"), row.s("email"), row.s("password_hash"))) {
        // A taken name cannot be cured by trying again, so the challenge ends and the form starts
        // anew. Other problems, such as no internet, keep the row and show the code page again for
        // another try.
        if (*problem == EMAIL_TAKEN || *problem == USERNAME_TAKEN) {
            security_flows::delete_challenge(db, Flow::registration, row.s("id"));
            req.session().erase("registration_otp_id");
            web::flash(req, *problem, "error");
            return security_flows::redirect_endpoint(req, "register");
        }
        web::flash(req, *problem, "error");
        return security_flows::render_verify_page(req, Flow::registration, row);
    }
    try {
        // The account, the hand-over of ownerless companies and the removal of the challenge
        // commit together, so a failure cannot leave an account whose registration still looks
        // open.
        Transaction tx(db);
        user_store::create(
            db, {row.s("name"), web::lower(row.s("username")), lower_text(row.s("email")), row.s("password_hash")});
        user_store::give_ownerless_companies_to_first_account(db);
        security_flows::delete_challenge(db, Flow::registration, row.s("id"));
        tx.commit();
    } catch (const DbError& e) {
        if (!e.constraint()) throw;
        req.session().erase("registration_otp_id");
        if (user_store::email_taken(db, row.s("email")))
            web::flash(req, EMAIL_TAKEN, "error");
        else
            web::flash(req, "That username is already used. Please choose another.", "warning");
        return security_flows::redirect_endpoint(req, "login");
    }
    security::clear_fails(security_flows::counter_key(Flow::registration, row));
    req.session().erase("registration_otp_id");
    // The mail goes out after the commit. If it fails, the account stands and the message alone
    // differs.
    auto [sent, problem] =
        mail::send_app_email(row.s("email"), "Welcome to VELDORA", "", "welcome", {}, {{"name", row.s("name")}});
    if (sent)
        web::flash(req, "E-mail verified and account created. A welcome email is on its way.", "ok");
    else
        web::flash(req, "Account created. The welcome email could not be sent; you can log in now.", "warning");
    return security_flows::redirect_endpoint(req, "login");
}

Response register_otp_view(Request& req) {
    return security_flows::verify(req, Flow::registration, {registration_still_free, finish_registration});
}
Response register_resend_view(Request& req) { return security_flows::resend(req, Flow::registration); }
Response register_cancel_view(Request& req) { return security_flows::cancel(req, Flow::registration); }

// ---------------------------------------------------------------- sign-in

Response login_page(Request& req, const std::string& typed = {}) {
    return web::render(req, "login.html", {{"form", {{"username", typed}}}});
}

// A sign-in starts from an empty session. A sign-in this browser still had
// ends with it, so that no copy of its cookie outlives it.
void start_over(Request& req) { site::close_record(req, security::now(), "signed-in-again"); }

// Clears the whole session and signs the account in; the answer goes to the company list.
Response finish_login(Request& req, const User& user) {
    auto& session = req.session();
    start_over(req);
    // These values go in after start_over; written before it, they would be lost when the session
    // is emptied.
    session.set_int("user_id", user.id);
    session.set_str("user_name", user.name);
    session.set_str("run_id", req.app().settings().APP_RUN_ID);
    session.set_permanent(true);
    return security_flows::redirect_endpoint(req, "companies");
}

void start_session(Request& req, int64_t user_id) {
    req.app().settings().services.get<site::LoginSecurity>().start_session(req, user_id);
}

// Carries one of three results: a fresh code (id set, sent_new true), a recent code that is still
// valid (id set, sent_new false), or a failed mail (id empty, problem holding the reason). Callers
// test id first.
struct OtpStart {
    std::string id;  // empty when no code could be sent
    bool sent_new = false;
    std::string problem;
};

OtpStart start_login_otp(Request& req, const User& user) {
    Db& db = req.db();
    int64_t now = security::now_whole();
    auto row = db.query_one("SELECT * FROM login_otp_challenges WHERE user_id = ?", {user.id});
    // A valid code younger than the resend interval is used again, so repeated sign-ins do not
    // fill the mailbox. Both tests must hold: an expired row leads to a new code however young it
    // is.
    if (row && row->i("expires_at") > now && now - row->i("created_at") < security::OTP_RESEND_SECONDS)
        return {row->s("id"), false, {}};
    std::string id = security::new_challenge_id();
    std::string code = security::generate_login_otp();
    auto [sent, problem] = security_flows::send_code(Flow::sign_in, user.email, code, false);
    if (!sent) return {{}, false, problem};
    // The clock is read again because sending may have taken a while; the code's lifetime and the
    // resend interval count from here.
    now = security::now_whole();
    Transaction tx(db);
    db.execute(
        "INSERT OR REPLACE INTO login_otp_challenges (id, user_id, code_hash, created_at, expires_at, attempts) "
        "VALUES (?, ?, ?, ?, ?, 0)",
        {id, user.id, security::hash_login_otp(id, code, req.app().settings().SECRET_KEY), now,
         now + security::OTP_TTL_SECONDS});
    tx.commit();
    return {id, true, {}};
}

Response login_view(Request& req) {
    // Once the password step is done, the browser stays on the code page until the challenge is
    // finished or cancelled.
    if (req.session().has("otp_challenge_id")) return security_flows::redirect_endpoint(req, "login_otp");
    if (req.method() != "POST") return login_page(req);

    Db& db = req.db();
    std::string identity = lower_text(req.f("username"));
    std::string password = req.form("password");
    auto refuse = [&](const std::string& message) {
        web::flash(req, message, "error");
        // An overlong name is not sent back into the page; the box comes up empty instead.
        return login_page(req, char_count(identity) <= 254 ? identity : std::string());
    };
    if (identity.empty() || char_count(identity) > 254) return refuse("Enter your username or e-mail.");

    std::optional<User> account = user_store::find_by_login(db, identity);
    // Failures are counted under the account's username, whichever way it was typed: tries with
    // "asha" and with "asha@x" add up in one row. A name that matches no account counts under the
    // typed text. The lambda reads account by reference, so calling it again after adoption gives
    // the new username.
    auto sign_in_name = [&] {
        return account && !account->username.empty() ? web::lower(account->username) : identity;
    };
    std::string name = sign_in_name();

    // Tested before the password, so even the right one is refused during a block. Seconds are
    // rounded up to minutes: 61 gives (61 + 59) / 60 = 2, and 1 gives 1.
    if (int64_t wait = login_wait(db, name); wait > 0) {
        int64_t minutes = std::max<int64_t>(1, (wait + 59) / 60);
        return refuse("Too many wrong tries. Try again in " + std::to_string(minutes) + " minutes.");
    }

    // Stays empty when the registry is not configured, offline, or answers 404. The password hash
    // stored on this computer decides in those cases.
    std::optional<bool> registry_says;  // set when the registry accepted or refused the password
    auto link = cloud::current_link();
    if (cloud::configured(link)) {
        try {
            cloud::Account profile = cloud::account_login(link, identity, password);
            try {
                // Copying the account also stores the registry's current hash, which is what lets
                // the same password work later without internet.
                account = adopt_server_account(db, profile);
            } catch (const DbError& e) {
                if (!e.constraint()) throw;
                return refuse("This computer already has a different account using that username.");
            }
            // Adoption may have found or renamed the account, so the counter's name is worked out
            // again; otherwise the cleanup after a good sign-in could miss its row.
            name = sign_in_name();
            registry_says = true;
        } catch (const cloud::CloudOffline&) {
        } catch (const cloud::CloudError& e) {
            // A 401 is a firm no and outweighs a matching local hash. A 404 falls back to the
            // local account, and other errors end the try without counting it as a wrong password.
            if (e.status == 401)
                registry_says = false;
            else if (e.status != 404)
                return refuse("Could not check your login right now. " + std::string(e.what()));
        }
    }
    // The test of account comes first, so an unknown name gives false without reading a hash. A
    // yes from the registry implies an adopted account, so account is set in either case once this
    // is true.
    bool right =
        registry_says ? *registry_says : (account && security::check_password(password, account->password_hash));

    if (!right) {
        if (record_login_failure(db, name)) {
            // A typed name that matches no account may be a password typed into
            // the wrong box: the trail keeps only a hint of it.
            std::string shown = account ? name : masked_name(name);
            // A failure to write the trail is logged and swallowed here; the person still gets the
            // answer about the block, which is already stored.
            try {
                audit::record(db, "lock-out",
                              "Five wrong passwords for " + shown + ": sign-in blocked for 15 minutes");
            } catch (const std::exception&) {
                log::exception("app", "Security log failed");
            }
            return refuse("Five wrong tries. Login is blocked for 15 minutes.");
        }
        return refuse("Wrong username or password.");
    }

    {
        Transaction tx(db);
        // Clears the count as soon as the password is right, before the code step. Wrong codes are
        // counted separately under the "otp:" key tested next.
        db.execute("DELETE FROM login_attempts WHERE username = ? COLLATE NOCASE", {name});
        tx.commit();
    }
    int64_t uid = account->id;
    if (int left = security::is_locked("otp:" + std::to_string(uid)); left > 0)
        return refuse(security_flows::fill_in(security_flows::spec(Flow::sign_in).msg.v3, "minutes",
                                           security_flows::minutes_text(left)));
    // This local shares its name with the security namespace. Calls such as
    // security::otp_email_hint below still compile, because a name in front of :: is looked up
    // among namespaces and types, not variables.
    auto& security = req.app().settings().services.get<site::LoginSecurity>();
    if (security.is_trusted_device(req, uid)) {
        // The order matters: finish_login empties the session, start_session then puts the idle
        // time and last_seen into it, and the log entry takes its user from it.
        Response answer = finish_login(req, *account);
        start_session(req, uid);
        security_log(req, "sign-in", "Signed in on a trusted computer");
        return answer;
    }
    OtpStart otp = start_login_otp(req, *account);
    // Returns before start_over, so a code that could not be sent does not end a sign-in this
    // browser still has.
    if (otp.id.empty()) return refuse("Could not send the login code. " + otp.problem);
    start_over(req);
    // Comes after start_over, which would have wiped it. The session holds the challenge id and no
    // user_id yet, so the person is not signed in until the code is accepted.
    req.session().set_str("otp_challenge_id", otp.id);
    std::string hint = security::otp_email_hint(account->email);
    if (otp.sent_new)
        web::flash(req, "A login code was sent to " + hint + ".", "ok");
    else
        web::flash(req, "A login code was recently sent to " + hint + ". Enter that code.", "warning");
    return security_flows::redirect_endpoint(req, "login_otp");
}

Response finish_code_sign_in(Request& req, const Row& row) {
    Db& db = req.db();
    // The account comes from the challenge row, because the session does not name a user at this
    // point.
    int64_t uid = row.i("user_id");
    security::clear_fails("otp:" + std::to_string(uid));
    {
        Transaction tx(db);
        // Removing the row means the code cannot be used for a second sign-in.
        db.execute("DELETE FROM login_otp_challenges WHERE id = ?", {row.s("id")});
        tx.commit();
    }
    auto user = user_store::find_by_id(db, uid);
    if (!user) {
        req.session().clear();
        return security_flows::redirect_endpoint(req, "login");
    }
    bool trust = req.form("trust") == "on";
    Response answer = finish_login(req, *user);
    start_session(req, uid);
    security_log(req, "sign-in", "Signed in with an e-mail code (new computer)");
    if (trust) {
        // trust_device sets its cookie on the response, so it needs the answer that is really
        // returned and has to run after finish_login has built it.
        req.app().settings().services.get<site::LoginSecurity>().trust_device(req, answer, uid);
        security_log(req, "device-added", "This computer was remembered");
    }
    return answer;
}

Response login_otp_view(Request& req) { return security_flows::verify(req, Flow::sign_in, {{}, finish_code_sign_in}); }
Response login_resend_view(Request& req) { return security_flows::resend(req, Flow::sign_in); }
Response login_cancel_view(Request& req) { return security_flows::cancel(req, Flow::sign_in); }

// ---------------------------------------------------------------- password reset

std::optional<std::string> start_password_reset(const std::string& email) {
    // The registry makes, mails and later checks the reset code, so no challenge row is kept here
    // and a reset cannot start without a connection. An empty result means the request was
    // accepted.
    auto link = cloud::current_link();
    if (!cloud::configured(link)) return std::string(cloud::NOT_CONFIGURED);
    try {
        cloud::reset_start(link, email);
        return std::nullopt;
    } catch (const cloud::CloudOffline&) {
        return std::string(cloud::NO_INTERNET);
    } catch (const cloud::CloudError& e) {
        log::error("app", "Password reset e-mail failed (HTTP " + std::to_string(e.status) + "): " + e.what());
        return "The reset email could not be sent. " + std::string(e.what());
    }
}

Response reset_view(Request& req) {
    if (req.session().has("password_reset_otp_id"))
        return security_flows::redirect_endpoint(req, "password_reset_verify");
    if (req.method() != "POST") return web::render(req, "password_reset.html", web::Json::object());
    std::string email = lower_text(req.f("email"));
    web::Json ctx = {{"form", {{"email", char_count(email) <= 254 ? email : std::string()}}}};
    if (!web::email_address(email)) {
        web::flash(req, "Enter a valid e-mail address.", "error");
        return web::render(req, "password_reset.html", ctx);
    }
    if (auto problem = start_password_reset(email)) {
        web::flash(req, *problem, "error");
        return web::render(req, "password_reset.html", ctx);
    }
    // Despite its name, this key holds the e-mail address; the verify and resend views read it as
    // such. The start time beside it drives both the expiry and the wait before another mail.
    req.session().set_str("password_reset_otp_id", email);
    req.session().set_int("password_reset_started", security::now_whole());
    web::flash(req, "If an account with that email exists, a reset code has been sent.", "ok");
    return security_flows::redirect_endpoint(req, "password_reset_verify");
}

int64_t reset_wait(Request& req) {
    // A missing start time counts as 0, far in the past, so no wait results. If the interval were
    // 60 seconds and the code was requested 20 seconds ago, the answer would be 60 - 20 = 40.
    int64_t started = req.session().get_int("password_reset_started").value_or(0);
    int64_t wait = security::OTP_RESEND_SECONDS - (security::now_whole() - started);
    return wait > 0 ? wait : 0;
}

Response reset_verify_view(Request& req) {
    auto email = req.session().get_str("password_reset_otp_id");
    if (!email || email->empty()) {
        web::flash(req, "Request a password reset code first.", "warning");
        return security_flows::redirect_endpoint(req, "password_reset");
    }
    // Without a start time the age is huge and the reset counts as expired. A code whose age
    // equals the limit exactly is still let through.
    int64_t started = req.session().get_int("password_reset_started").value_or(0);
    if (security::now_whole() - started > security::PASSWORD_RESET_OTP_TTL_SECONDS) {
        req.session().erase("password_reset_otp_id");
        web::flash(req, "That password reset code expired. Request a new one.", "warning");
        return security_flows::redirect_endpoint(req, "password_reset");
    }
    // Serves both the first view and each refusal. The wait is worked out anew at every call, and
    // the session keys stay, so the person can correct the form and send it again.
    auto page = [&] {
        return web::render(req, "password_reset_otp.html",
                           {{"email_hint", security::otp_email_hint(*email)}, {"resend_wait", reset_wait(req)},
                            {"otp", security_flows::otp_actions(req, "password_reset_resend", "password_reset_cancel")}});
    };
    if (req.method() != "POST") return page();
    auto refuse = [&](const std::string& message) {
        web::flash(req, message, "error");
        return page();
    };
    std::string password = req.form("new");
    // The new password is checked before the registry sees the code, so a typing mistake here does
    // not use up a try there.
    if (auto problem = security::password_problem(password)) return refuse(*problem);
    if (req.form("new2") != password) return refuse("The two passwords are not the same.");
    if (char_count(password) > 1024) return refuse("Password must be 1024 characters or less.");
    auto link = cloud::current_link();
    if (!cloud::configured(link)) return refuse(cloud::NOT_CONFIGURED);
    std::string new_hash = security::hash_password(password);
    cloud::Account profile;
    try {
        profile = cloud::reset_finish(link, *email, req.f("code"), new_hash);
    } catch (const cloud::CloudOffline&) {
        return refuse(cloud::NO_INTERNET);
    } catch (const cloud::CloudError& e) {
        return refuse(e.what());
    }
    // Replaces whatever hash the registry's answer carried, so that adoption stores the password
    // just chosen.
    profile.password_hash = new_hash;
    Db& db = req.db();
    try {
        Transaction tx(db);
        User user = adopt_server_account(db, profile);
        db.execute("DELETE FROM login_otp_challenges WHERE user_id = ?", {user.id});
        // A password change still waiting for its code would otherwise be able to replace the
        // freshly reset password. The sign-in codes are removed just before for a similar reason:
        // they were given out for the old password.
        db.execute("DELETE FROM password_change_otp_challenges WHERE user_id = ?", {user.id});
        // Whoever was signed in with the old password is signed out.
        session_store::end_all_of_user(db, user.id, security::now(), "password-reset");
        tx.commit();
    } catch (const DbError& e) {
        if (!e.constraint()) throw;
    }
    req.session().erase("password_reset_otp_id");
    web::flash(req, "Your password was reset. Please log in with your new password.", "ok");
    return security_flows::redirect_endpoint(req, "login");
}

Response reset_resend_view(Request& req) {
    auto email = req.session().get_str("password_reset_otp_id");
    if (!email || email->empty()) return security_flows::redirect_endpoint(req, "password_reset");
    // The wait is enforced here on the server, whatever the page shows. The three branches are:
    // too early, the request failed, or a new code is on its way.
    if (int64_t wait = reset_wait(req); wait > 0) {
        web::flash(req, "Please wait " + std::to_string(wait) + " seconds before requesting another code.",
                   "warning");
    } else if (auto problem = start_password_reset(*email)) {
        web::flash(req, *problem, "error");
    } else {
        // Restarted after a successful request alone, so a failed one can be repeated at once. It
        // also gives the new code its full lifetime, since reset_verify_view measures expiry from
        // the same value.
        req.session().set_int("password_reset_started", security::now_whole());
        web::flash(req, "A new password reset code was sent.", "ok");
    }
    return security_flows::redirect_endpoint(req, "password_reset_verify");
}

Response reset_cancel_view(Request& req) {
    // password_reset_started may stay behind: without this key the verify and resend views turn
    // the visitor away, and the next reset overwrites the time.
    req.session().erase("password_reset_otp_id");
    web::flash(req, "Password reset cancelled.", "warning");
    return security_flows::redirect_endpoint(req, "login");
}

// ---------------------------------------------------------------- sign-out

Response logout_view(Request& req) {
    // The sign-in page stays in the language the person was reading.
    const std::string language = get_user_preferences(req).language;
    if (auto uid = req.session().user_id()) {
        Db& db = req.db();
        // A password change waiting for its code is dropped together with the sign-in record, so
        // it cannot be finished after sign-out. The record has to be closed before the session is
        // cleared below.
        Transaction tx(db);
        db.execute("DELETE FROM password_change_otp_challenges WHERE user_id = ?", {*uid});
        site::close_record(req, security::now(), "sign-out");
        tx.commit();
    }
    // Runs for visitors without a sign-in too, which also drops half-finished codes and resets.
    // The language was read beforehand because it would be lost here; it is put back unless it is
    // "en".
    req.session().clear();
    if (language != "en") req.session().set_str("language", language);
    return security_flows::redirect_endpoint(req, "login");
}

}  // namespace

}  // namespace vl::auth
