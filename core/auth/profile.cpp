// Profile name, greeting and password change.
//
// Tables written here: password_change_otp_challenges. Accounts (chosen name,
// the question asked, password) through user_store; a password change ends the
// account's sign-in session records through session_store.
#include "core/auth/profile.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/cloud/client.h"
#include "core/site/guards.h"
#include "core/site/form_guard.h"
#include "core/auth/login_security.h"
#include "core/auth/security.h"
#include "core/auth/code_flows.h"
#include "core/web/forms.h"
#include "core/accounts/session_store.h"
#include "core/accounts/user_store.h"
#include "core/site/session_record.h"
#include "core/web/session.h"
#include "core/web/util.h"
#include "core/site/services.h"

namespace vl::user_profile {

namespace {

using security_flows::Flow;
using web::Request;
using web::Response;

// Handles the names a signed-in account is greeted with and the change of its password. A greeting
// prefers the name the person chose, then the sign-up name, then one made from the e-mail address.
// A password change runs over several requests: change_password_view checks the old password,
// mails a code and stores the new password's hash in a challenge row, and the session keeps that
// row's id. The shared code flow then checks the code and is handed finish_password_change, which
// updates the account registry first and the local database second.
Response profile_name_view(Request& req);
Response settings_profile_view(Request& req);
Response change_password_view(Request& req);
Response change_password_otp_view(Request& req);
Response change_password_resend_view(Request& req);
Response change_password_cancel_view(Request& req);

}  // namespace

void register_user_profile(web::App& app) {
    app.post("/profile/name", "profile_name", web::SignedIn, profile_name_view);
    app.route("GET,POST", "/settings/profile", "settings_profile", web::SignedIn, settings_profile_view);
    app.post("/settings/password", "change_password", web::SignedIn, change_password_view);
    app.route("GET,POST", "/settings/password/verify", "change_password_otp", web::SignedIn, change_password_otp_view);
    app.post("/settings/password/resend", "change_password_otp_resend", web::SignedIn, change_password_resend_view);
    app.post("/settings/password/cancel", "change_password_otp_cancel", web::SignedIn, change_password_cancel_view);
    struct Offered : site::Greeting {
        // The user_profile:: prefix is needed: inside this struct a plain greeting(...) would find
        // this member first and call itself without end.
        web::Json greeting(Request& req, bool mark_asked) override { return user_profile::greeting(req, mark_asked); }
    };
    app.settings().services.provide<site::Greeting>(std::make_shared<Offered>(), "user profile");
}

// ---------------------------------------------------------------- names

std::string clean_name(const std::string& text) {
    if (text.empty()) return {};
    std::string valid = text;
    // The GLib calls below step through text by its lead bytes and need valid UTF-8, so broken
    // input is repaired first. A null byte counts as invalid when a length is given. The repaired
    // copy is a fresh allocation that must go back through g_free.
    if (!g_utf8_validate(valid.data(), gssize(valid.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(valid.data(), gssize(valid.size()));
        valid = fixed;
        g_free(fixed);
    }
    std::string out;
    // A run of blanks is only remembered here and written when the next visible character arrives.
    // For "  Asha \t Rao " the leading run is dropped because out is still empty, the middle run
    // becomes one space, and the trailing run is not written, which gives "Asha Rao".
    bool pending_space = false;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c < 32 || c == 127 || g_unichar_isspace(c)) {
            pending_space = true;
            continue;
        }
        if (pending_space && !out.empty()) out.push_back(' ');
        pending_space = false;
        out.append(p, size_t(g_utf8_next_char(p) - p));
    }
    // Cut to MAX_NAME characters, then trim again.
    glong n = g_utf8_strlen(out.c_str(), -1);
    // The limit counts characters, not bytes, so the cut falls between whole UTF-8 characters.
    // With 59 letters, a space and more letters, character 60 is the space; the second trim
    // removes it and 59 characters remain.
    if (n > MAX_NAME) {
        const char* end = g_utf8_offset_to_pointer(out.c_str(), MAX_NAME);
        out.resize(size_t(end - out.c_str()));
        while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    return out;
}

std::string from_email(const std::string& email) {
    // Without an '@', find gives npos and substr takes the whole text.
    std::string local = email.substr(0, email.find('@'));
    std::string out;
    std::string piece;
    // Ends the current word and adds it to the result with its first character in title case and
    // the rest as typed, so "asha.RAO" gives "Asha RAO". The empty check makes doubled or leading
    // separators harmless: "asha..rao" still gets one space.
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out.push_back(' ');
        const char* p = piece.c_str();
        if (g_utf8_validate(p, gssize(piece.size()), nullptr)) {
            gunichar first = g_unichar_totitle(g_utf8_get_char(p));
            char buf[8];
            // g_unichar_to_utf8 writes at most six bytes and no terminator, so the append has to
            // use the returned length.
            int len = g_unichar_to_utf8(first, buf);
            out.append(buf, size_t(len));
            out.append(g_utf8_next_char(p));
        } else {
            out += piece;
        }
        piece.clear();
    };
    // Going byte by byte is fine for UTF-8, because the separators are all ASCII and cannot occur
    // inside a longer character.
    for (unsigned char c : local) {
        if (c == '.' || c == '_' || c == '+' || c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
            c == '\f' || c == '\v')
            flush();
        else
            piece.push_back(char(c));
    }
    // The last word has no separator after it, so it has to be flushed by hand.
    flush();
    return out.empty() ? "there" : out;
}

nlohmann::json greeting_info(const user_store::User& user) {
    const std::string& email = user.email;
    std::string chosen = clean_name(user.display_name);
    std::string signup = clean_name(user.name);
    // A sign-up name that is really an address is treated as no name. With nothing chosen, sign-up
    // name "asha@x" and e-mail "asha.rao@x", signup becomes empty, has_name is false, the greeting
    // falls back to "Asha Rao", and the question is asked unless it was asked before.
    if (signup.find('@') != std::string::npos || text::iequal_fold(signup, email)) signup.clear();
    std::string name = !chosen.empty() ? chosen : signup;
    bool has_name = !name.empty();
    bool asked = user.name_asked;
    return {{"name", has_name ? name : from_email(email)},
            {"has_name", has_name},
            {"email", email},
            {"ask", !has_name && !asked},
            {"chosen", chosen},
            {"signup", signup}};
}

nlohmann::json greeting(Request& req, bool mark_asked) {
    auto uid = req.session().user_id();
    std::optional<user_store::User> user;
    if (uid) user = user_store::find_by_id(req.db(), *uid);
    if (!user)
        return {{"name", "there"}, {"has_name", false}, {"email", ""}, {"ask", false}, {"chosen", ""}, {"signup", ""}};
    auto info = greeting_info(*user);
    // The flag is saved after info was built, so this answer still carries ask = true and the page
    // can put the question; the next greeting reads the saved flag and stays quiet.
    if (info["ask"].get<bool>() && mark_asked) {
        Transaction tx(req.db(), Transaction::Deferred);
        user_store::mark_name_asked(req.db(), *uid);
        tx.commit();
    }
    return info;
}

namespace {

// Gives 0 when the session holds no user id, which spares the views an optional. They are
// registered as SignedIn routes.
int64_t uid_of(Request& req) { return req.session().user_id().value_or(0); }

Response profile_name_view(Request& req) {
    // The next value comes from the form, so it passes through safe_next, which gives empty text
    // for anything but a path inside the application. The company list is the fallback.
    std::string target = login_security::safe_next(req.f("next"));
    if (target.empty()) target = security_flows::endpoint_url(req, "companies");
    Db& db = req.db();
    // Skipping saves no name but marks the question as asked, so greeting_info stops setting ask.
    if (req.has_form("skip")) {
        Transaction tx(db);
        user_store::mark_name_asked(db, uid_of(req));
        tx.commit();
        return web::redirect(target);
    }
    std::string name = clean_name(req.form("name"));
    // An empty name is refused here, while the settings page accepts it as a wish to remove the
    // chosen name.
    if (name.empty()) {
        web::flash(req, "Type the name you would like to be called.", "error");
        return web::redirect(target);
    }
    {
        Transaction tx(db);
        user_store::set_display_name(db, uid_of(req), name);
        tx.commit();
    }
    web::flash(req, "Nice to meet you, " + text::clip(name) + ".", "ok");
    return web::redirect(target);
}

Response settings_profile_view(Request& req) {
    if (req.method() == "POST") {
        std::string name = clean_name(req.form("name"));
        Db& db = req.db();
        {
            // An empty name is stored as it is: greeting_info then sees no chosen name and goes
            // back to the sign-up name.
            Transaction tx(db);
            user_store::set_display_name(db, uid_of(req), name);
            tx.commit();
        }
        web::flash(req, name.empty() ? "Your chosen name was removed. The name from sign-up is used."
                                     : "Your name was saved.",
                   "ok");
        return web::redirect(req.app().url_for("settings_profile"));
    }
    // Passes false so that opening the settings page does not use up the one-time name question.
    return web::render(req, "settings_profile.html", {{"info", greeting(req, false)}, {"max_name", MAX_NAME}});
}

// ---------------------------------------------------------------- password change

const char* kTarget = "security_settings";

Response back_to_settings(Request& req, const std::string& message, const char* category) {
    web::flash(req, message, category);
    return security_flows::redirect_endpoint(req, kTarget);
}

// A second change posted while one waits for its code is refused, never
// merged: the code that was e-mailed belongs to the password typed then, and
// saving either one silently could leave the person with a password they do
// not know. They finish the waiting change or cancel it and start again.
const char* kChangeWaiting =
    "A password change is already waiting for its code. Enter the code, or cancel to start again.";

// True while the session's earlier change still waits for its code; a change
// whose row is gone or expired is dropped so that a new one can start.
bool change_waiting(Request& req, int64_t uid) {
    auto id = req.session().get_str("password_change_otp_id");
    if (!id) return false;
    Db& db = req.db();
    auto row = security_flows::load_challenge(db, Flow::password_change, *id, uid);
    // A row that expires in this very second counts as expired: with expires_at 1000 and a clock
    // of 1000 the test fails, the row is deleted and a new change may start.
    if (row && row->i("expires_at") > security::now_whole()) return true;
    if (row) security_flows::delete_challenge(db, Flow::password_change, *id, uid);
    req.session().erase("password_change_otp_id");
    return false;
}

Response change_password_view(Request& req) {
    Db& db = req.db();
    int64_t uid = uid_of(req);
    auto user = user_store::find_by_id(db, uid);
    // The session can outlive its account row. Clearing it stops the browser from carrying an id
    // that matches nobody.
    if (!user) {
        req.session().clear();
        web::flash(req, "Your account could not be found. Please log in again.", "error");
        return security_flows::redirect_endpoint(req, "login");
    }
    // The old password is checked before anything else about the change is revealed or stored,
    // including whether another change is already waiting.
    if (!security::check_password(req.form("old"), user->password_hash))
        return back_to_settings(req, "Your old password is not correct.", "error");
    if (change_waiting(req, uid)) {
        web::flash(req, kChangeWaiting, "warning");
        return security_flows::redirect_endpoint(req, "change_password_otp");
    }
    std::string fresh = req.form("new");
    if (auto problem = security::password_problem(fresh)) return back_to_settings(req, *problem, "error");
    if (req.form("new2") != fresh) return back_to_settings(req, "The two new passwords are not the same.", "error");
    std::string key = "password-change-otp:" + std::to_string(uid);
    // is_locked gives the time left, and 0 or less means no lock. The key holds the account id, so
    // a new challenge or another browser does not get round the lock.
    if (int left = security::is_locked(key); left > 0)
        return back_to_settings(req,
                                security_flows::fill_in(security_flows::spec(Flow::password_change).msg.v3, "minutes",
                                                     security_flows::minutes_text(left)),
                                "error");
    std::string id = security::new_challenge_id();
    std::string code = security::generate_login_otp();
    std::string pending = security::hash_password(fresh);
    // The code is mailed before the row is written, so a failed send leaves no challenge behind
    // and the form can be sent again at once.
    auto [sent, problem] = security_flows::send_code(Flow::password_change, user->email, code, false);
    if (!sent) return back_to_settings(req, "Could not send the password change code. " + problem, "error");
    // Read after the mail has gone out, so a slow send does not shorten the time the code is
    // valid.
    int64_t now = security::now_whole();
    {
        Transaction tx(db);
        // The account keeps its old password for now: the new one waits here as a hash, and the
        // code is stored as a hash too. A row that clashes on a unique key is replaced instead of
        // causing an error.
        db.execute(
            "INSERT OR REPLACE INTO password_change_otp_challenges (id, user_id, pending_password_hash, code_hash, "
            "created_at, expires_at, attempts) VALUES (?, ?, ?, ?, ?, ?, 0)",
            {id, uid, pending, security::hash_login_otp(id, code, req.app().settings().SECRET_KEY), now,
             now + security::OTP_TTL_SECONDS});
        tx.commit();
    }
    // Set after the commit, so the session does not point at a row that failed to be saved.
    req.session().set_str("password_change_otp_id", id);
    web::flash(req, "A password change code was sent to " + security::otp_email_hint(user->email) + ".", "ok");
    return security_flows::redirect_endpoint(req, "change_password_otp");
}

Response finish_password_change(Request& req, const Row& row) {
    Db& db = req.db();
    int64_t uid = uid_of(req);
    security::clear_fails(security_flows::counter_key(Flow::password_change, row));
    auto user = user_store::find_by_id(db, uid);
    if (!user) {
        req.session().clear();
        return security_flows::redirect_endpoint(req, "login");
    }
    // The registry goes first. When it cannot be reached or refuses, the function returns before
    // touching the local password, the challenge row or the session, so both sides keep the old
    // password.
    try {
        cloud::account_set_password(cloud::current_link(), user->email, user->password_hash,
                                    row.s("pending_password_hash"));
    } catch (const cloud::CloudOffline&) {
        return back_to_settings(req, "No internet. An internet connection is needed to change your password.", "error");
    } catch (const cloud::CloudError& e) {
        // A 404 is let through on purpose: the change then goes on for this computer's account
        // alone. Other errors stop it.
        if (e.status != 404) return back_to_settings(req, "Your password was not changed. " + std::string(e.what()), "error");
    }
    {
        // Every session of the account ends, this one too: a copy of any
        // cookie made with the old password (this browser's included) stops
        // working. This browser goes on at once under a new record, since it
        // has just given the old password and the e-mailed code.
        double now = security::now();
        // The idle time is copied out before the records are ended, because the new record should
        // keep the setting of this session; the account's own value is used when there is no
        // record.
        int64_t minutes = user->lock_minutes;
        if (auto* rec = site::session_record(req)) minutes = rec->lock_minutes;
        // The new hash, the removal of the challenge and the end of the sessions commit together.
        // open_record has to come after end_all_of_user, or the new record would be ended with the
        // old ones.
        Transaction tx(db);
        user_store::set_password(db, uid, row.s("pending_password_hash"));
        security_flows::delete_challenge(db, Flow::password_change, row.s("id"), uid);
        session_store::end_all_of_user(db, uid, now, "password-change");
        site::open_record(req, uid, now, minutes);
        tx.commit();
    }
    req.session().erase("password_change_otp_id");
    return back_to_settings(req, "Password changed.", "ok");
}

Response change_password_otp_view(Request& req) {
    // The empty first slot means no extra check goes with this flow; finish_password_change is the
    // step to run once the code has been accepted.
    return security_flows::verify(req, Flow::password_change, {{}, finish_password_change});
}
Response change_password_resend_view(Request& req) { return security_flows::resend(req, Flow::password_change); }
Response change_password_cancel_view(Request& req) { return security_flows::cancel(req, Flow::password_change); }

}  // namespace

}  // namespace vl::user_profile
