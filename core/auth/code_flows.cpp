/*
 * Runs the emailed one-time-code step shared by registration, sign-in and password change. The
 * session holds only a challenge id; the row under that id holds the code's hash, expiry and
 * attempt count. Each of verify, resend and cancel looks up the flow's FlowSpec for its table,
 * session key, endpoints and messages, so the steps are written once. A correct code hands control
 * to the caller's finish hook, while a dead challenge is removed, its session key erased and the
 * user sent back to the flow's start. Wrong codes are counted twice, on the row and under a key
 * for the user.
 */
#include "core/auth/code_flows.h"

#include <nlohmann/json.hpp>

#include "core/auth/security.h"
#include "core/auth/user_store.h"
#include "core/web/session.h"
#include "core/web/util.h"

namespace vl::security_flows {

namespace {

// One entry per Flow; spec throws for a flow that has none. Table names are joined into SQL text,
// so they must stay literals, and load_challenge spells them out again, so a rename has to be made
// in both places. The words in braces are filled in by fill_in and must match the names passed
// there.
const FlowSpec kFlows[] = {
    {Flow::registration, "registration_otp_challenges", "registration_otp_id", "registration-otp:", "register_otp",
     "register_otp.html", "register", "Verify your email address", "Your new verification code",
     "Enter this code in VELDORA to finish creating your account.", false, true,
     {"Enter your account details first to request a verification code.",
      "That account verification request is no longer valid. Please register again.",
      "Too many incorrect verification codes. Try again in {minutes} minutes.",
      "That verification code expired. Please register again.",
      "Too many incorrect codes. Please register again later.",
      "That account verification request expired. Please register again.",
      "Could not send the verification code. {problem}", "A new verification code was sent to {hint}.",
      "Account registration cancelled."}},
    {Flow::sign_in, "login_otp_challenges", "otp_challenge_id", "otp:", "login_otp", "login.html", "login",
     "Your login code", "Your new login code", "Enter this code in VELDORA to securely sign in.", false, true,
     {"Enter your password first to request a login code.",
      "That login code is no longer valid. Enter your password to request a new one.",
      "Too many incorrect login codes. Try again in {minutes} minutes.",
      "That login code expired. Enter your password to request a new one.",
      "Too many incorrect codes. Enter your password to request a new one.",
      "That login request expired. Enter your password to request a new code.",
      "Could not send the login code. {problem}", "A new login code was sent to {hint}.",
      "Login code cancelled. Enter your password to start again."}},
    // The password change ends on the security settings page: it is open to
    // every role, so accountants and staff can change their own password.
    {Flow::password_change, "password_change_otp_challenges", "password_change_otp_id", "password-change-otp:",
     "change_password_otp", "password_otp.html", "security_settings", "Confirm your password change",
     "Your new password-change code", "Enter this code to confirm your new VELDORA password.", true, false,
     {"Submit your old and new passwords first to request a verification code.",
      "That password change request is no longer valid. Please start again.",
      "Too many incorrect codes. Try again in {minutes} minutes.",
      "That password change code expired. Please start again.",
      "Too many incorrect codes. Your password was not changed.",
      "That password change request expired. Please start again.",
      "Could not send the password change code. {problem}", "A new password change code was sent to {hint}.",
      "Password change cancelled. Your password has not been changed."}},
};

// Gives 0 when nobody is signed in, as during registration and sign-in. Only the flow whose
// challenges are tied to a signed-in user filters by this value.
int64_t signed_in_user(web::Request& req) { return req.session().user_id().value_or(0); }

// An empty string stands for "no challenge pending", which the callers test before any database
// work.
std::string session_id(web::Request& req, const FlowSpec& s) {
    auto v = req.session().get_str(s.session_key);
    return v.value_or("");
}

web::Response to_failure(web::Request& req, const FlowSpec& s) { return redirect_endpoint(req, s.failure_target); }

// A challenge row of an account's flow with the account's name (as
// `user_name`, when asked) and address (as `email`) after its own columns;
// none when the row or its account is gone.
std::optional<Row> with_account(Db& db, std::optional<Row> challenge, bool with_name) {
    if (!challenge) return std::nullopt;
    auto user = user_store::find_by_id(db, challenge->i("user_id"));
    if (!user) return std::nullopt;
    // The column list is copied before it grows, so the loaded row's own list is left alone. Names
    // and values must be appended in the same order, as they are paired by position.
    auto columns = std::make_shared<std::vector<std::string>>(challenge->columns());
    std::vector<Value> values = challenge->values();
    if (with_name) {
        columns->push_back("user_name");
        values.emplace_back(user->name);
    }
    columns->push_back("email");
    values.emplace_back(user->email);
    return Row(std::move(columns), std::move(values));
}

// Clears the session key but leaves the row, so a caller that still has a live challenge calls
// delete_challenge first.
web::Response end_with(web::Request& req, const FlowSpec& s, const std::string& message, const char* category) {
    req.session().erase(s.session_key);
    web::flash(req, message, category);
    return to_failure(req, s);
}

}  // namespace

const FlowSpec& spec(Flow flow) {
    for (const auto& s : kFlows)
        if (s.flow == flow) return s;
    throw std::logic_error("unknown code flow");
}

// The key names the person, not the challenge, so failures carry over when a new challenge is
// started: user 42 signing in is "otp:42". Registration has no account id yet and uses the
// lower-cased username, so that changing its case does not start a fresh count.
std::string counter_key(Flow flow, const Row& challenge) {
    const FlowSpec& s = spec(flow);
    if (flow == Flow::registration) return std::string(s.counter_prefix) + web::lower(challenge.s("username"));
    return std::string(s.counter_prefix) + std::to_string(challenge.i("user_id"));
}

std::string minutes_text(int seconds_left) { return std::to_string(security::lock_minutes(seconds_left)); }

std::string fill_in(std::string text, const std::string& name, const std::string& value) {
    std::string token = "{" + name + "}";
    // The search resumes after the inserted text, so a value that itself contains the token is
    // neither expanded again nor able to loop forever. With name "minutes" and value "5", "in
    // {minutes} minutes" becomes "in 5 minutes".
    for (size_t p = text.find(token); p != std::string::npos; p = text.find(token, p + value.size()))
        text.replace(p, token.size(), value);
    return text;
}

// The heading doubles as the mail's subject, and again selects the wording for a resent code. The
// expiry shown comes from the same constant that resend adds to expires_at, in whole minutes with
// any remainder dropped.
mail::Result send_code(Flow flow, const std::string& email, const std::string& code, bool again) {
    const FlowSpec& s = spec(flow);
    std::string heading = again ? s.again_heading : s.first_heading;
    nlohmann::ordered_json values = {{"heading", heading},
                                     {"introduction", s.introduction},
                                     {"code", code},
                                     {"expiry_minutes", security::OTP_TTL_SECONDS / 60}};
    return mail::send_app_email(email, heading, s.introduction, "otp", {}, values);
}

// Returns nothing for an empty id, an unknown one, or one whose account is gone. For a password
// change the row must also belong to user_id, so another user's challenge id finds nothing; the
// other flows ignore user_id. The account flows get their address through with_account because the
// page and resend read "email" from the row.
std::optional<Row> load_challenge(Db& db, Flow flow, const std::string& id, int64_t user_id) {
    if (id.empty()) return std::nullopt;
    switch (flow) {
        case Flow::registration:
            return db.query_one("SELECT * FROM registration_otp_challenges WHERE id = ?", {id});
        case Flow::sign_in:
            return with_account(db, db.query_one("SELECT * FROM login_otp_challenges WHERE id = ?", {id}), true);
        case Flow::password_change:
            return with_account(
                db,
                db.query_one("SELECT * FROM password_change_otp_challenges WHERE id = ? AND user_id = ?",
                             {id, user_id}),
                false);
    }
    return std::nullopt;
}

// Deleting a row that is already gone does nothing, so callers need not check. The owner condition
// mirrors the one in load_challenge.
void delete_challenge(Db& db, Flow flow, const std::string& id, int64_t user_id) {
    const FlowSpec& s = spec(flow);
    Transaction tx(db, Transaction::Deferred);
    if (s.owned_by_user)
        db.execute(std::string("DELETE FROM ") + s.table + " WHERE id = ? AND user_id = ?", {id, user_id});
    else
        db.execute(std::string("DELETE FROM ") + s.table + " WHERE id = ?", {id});
    tx.commit();
}

// Seconds left before another code may be sent, never below 0. If the interval were 60 seconds, a
// code created 45 seconds ago would give 15, and one created 90 seconds ago 0.
int64_t resend_wait(int64_t created_at) {
    int64_t wait = security::OTP_RESEND_SECONDS - (security::now_whole() - created_at);
    return wait > 0 ? wait : 0;
}

web::Response render_verify_page(web::Request& req, Flow flow, const Row& challenge) {
    const FlowSpec& s = spec(flow);
    web::Json ctx = web::Json::object();
    ctx["email_hint"] = security::otp_email_hint(challenge.s("email"));
    // Sign-in shows its code form on the login page itself, switched on by these two flags; the
    // other flows have their own page and get the countdown and the resend and cancel links.
    if (flow == Flow::sign_in) {
        ctx["has_user"] = true;
        ctx["otp_pending"] = true;
    } else {
        ctx["resend_wait"] = resend_wait(challenge.i("created_at"));
        // The routes must be registered under the verify endpoint's name plus these suffixes, for
        // example "register_otp_resend".
        ctx["otp"] = otp_actions(req, std::string(s.verify_endpoint) + "_resend",
                                 std::string(s.verify_endpoint) + "_cancel");
    }
    return web::render(req, s.verify_template, ctx);
}

// Serves both showing the page and checking a posted code. The order matters: lock and expiry are
// tested before the code, so a correct code is refused once the user is locked out or the time is
// up, and a plain GET also ends such a challenge.
web::Response verify(web::Request& req, Flow flow, const VerifyHooks& hooks) {
    const FlowSpec& s = spec(flow);
    Db& db = req.db();
    std::string id = session_id(req, s);
    int64_t uid = signed_in_user(req);
    if (id.empty()) {
        web::flash(req, s.msg.v1, "warning");
        return to_failure(req, s);
    }
    auto row = load_challenge(db, flow, id, uid);
    if (!row) return end_with(req, s, s.msg.v2, "warning");
    // An optional hook that can answer in place of the steps below; returning nothing lets them
    // continue.
    if (hooks.after_found)
        if (auto answer = hooks.after_found(req, *row)) return *answer;

    std::string key = counter_key(flow, *row);
    if (int left = security::is_locked(key); left > 0) {
        delete_challenge(db, flow, id, uid);
        return end_with(req, s, fill_in(s.msg.v3, "minutes", minutes_text(left)), "error");
    }
    // The expiry second itself already counts as expired, the same test resend uses.
    if (row->i("expires_at") <= security::now_whole()) {
        delete_challenge(db, flow, id, uid);
        return end_with(req, s, s.msg.v4, "warning");
    }
    if (req.method() == "POST") {
        int64_t attempts = row->i("attempts");
        // Where the flow asks for it, a row already at the limit is refused before its code is
        // looked at.
        if (s.precheck_attempts && attempts >= security::OTP_MAX_ATTEMPTS) {
            delete_challenge(db, flow, id, uid);
            return end_with(req, s, s.msg.v5, "error");
        }
        std::string code = req.f("code");
        // The id goes into the check along with the secret key, just as resend hashes the code
        // with both, so a hash belongs to one challenge.
        if (!security::check_login_otp(code, id, req.app().settings().SECRET_KEY, row->s("code_hash"))) {
            security::register_fail(key);
            attempts += 1;
            // The attempt just made is included. If the limit were 5 and the row held 2, this
            // failure would store 3 and report 2 remaining; a row holding 4 would be deleted
            // instead.
            if (attempts >= security::OTP_MAX_ATTEMPTS) {
                delete_challenge(db, flow, id, uid);
                return end_with(req, s, s.msg.v5, "error");
            }
            {
                Transaction tx(db);
                db.execute(std::string("UPDATE ") + s.table + " SET attempts = ? WHERE id = ?", {attempts, id});
                tx.commit();
            }
            web::flash(req,
                       "That code is incorrect. " + std::to_string(security::OTP_MAX_ATTEMPTS - attempts) +
                           " attempts remain.",
                       "error");
            return render_verify_page(req, flow, *row);
        }
        // On success neither the row nor the session key is removed here, and the failure count is
        // not reset; that is left to the hook.
        return hooks.finish(req, *row);
    }
    return render_verify_page(req, flow, *row);
}

// Replaces the code of a pending challenge while keeping its id, so the session key stays valid.
// Ends the challenge when it is expired or the user is locked, as verify does.
web::Response resend(web::Request& req, Flow flow) {
    const FlowSpec& s = spec(flow);
    Db& db = req.db();
    std::string id = session_id(req, s);
    int64_t uid = signed_in_user(req);
    if (id.empty()) return to_failure(req, s);
    auto row = load_challenge(db, flow, id, uid);
    int64_t now = security::now_whole();
    if (!row || row->i("expires_at") <= now) {
        if (row) delete_challenge(db, flow, id, uid);
        return end_with(req, s, s.msg.r2, "warning");
    }
    std::string key = counter_key(flow, *row);
    if (int left = security::is_locked(key); left > 0) {
        delete_challenge(db, flow, id, uid);
        return end_with(req, s, fill_in(s.msg.v3, "minutes", minutes_text(left)), "error");
    }
    // created_at is moved forward on each successful resend, so the wait runs from the last code
    // sent, not from the first.
    if (int64_t wait = resend_wait(row->i("created_at")); wait > 0) {
        web::flash(req, "Please wait " + std::to_string(wait) + " seconds before requesting another code.",
                   "warning");
        return redirect_endpoint(req, s.verify_endpoint);
    }
    std::string email = row->s("email");
    std::string code = security::generate_login_otp();
    auto [sent, problem] = send_code(flow, email, code, true);
    // The new code is stored only after the mail went out. When sending fails, the row is
    // untouched and the earlier code keeps working until its own expiry.
    if (!sent) {
        web::flash(req, fill_in(s.msg.r5, "problem", problem), "error");
        return redirect_endpoint(req, s.verify_endpoint);
    }
    // The clock is read again because sending may take time; the lifetime and the next wait then
    // start after the mail was handed over. Overwriting the hash makes the earlier code useless,
    // and the row's attempts restart at 0 while the per-user failure count stays.
    now = security::now_whole();
    Transaction tx(db);
    db.execute(std::string("UPDATE ") + s.table +
                   " SET code_hash = ?, created_at = ?, expires_at = ?, attempts = 0 WHERE id = ?",
               {security::hash_login_otp(id, code, req.app().settings().SECRET_KEY), now,
                now + security::OTP_TTL_SECONDS, id});
    tx.commit();
    web::flash(req, fill_in(s.msg.r6, "hint", security::otp_email_hint(email)), "ok");
    return redirect_endpoint(req, s.verify_endpoint);
}

web::Response cancel(web::Request& req, Flow flow) {
    const FlowSpec& s = spec(flow);
    // pop reads and removes the id in one step, so the session is clear even if no row is found.
    // The type test covers a missing key, and the message and redirect follow either way.
    web::Json old = req.session().pop(s.session_key);
    if (old.is_string() && !old.get<std::string>().empty())
        delete_challenge(req.db(), flow, old.get<std::string>(), signed_in_user(req));
    web::flash(req, s.msg.c, "warning");
    return to_failure(req, s);
}

web::Json otp_actions(web::Request& req, const std::string& resend_endpoint, const std::string& cancel_endpoint) {
    return {{"resend", req.app().url_for(resend_endpoint)}, {"cancel", req.app().url_for(cancel_endpoint)}};
}

// Checks that the endpoint is registered before building its URL, so a program built without that
// page redirects to the fallback.
std::string endpoint_url(web::Request& req, const std::string& endpoint, const std::string& fallback) {
    if (!req.app().has_endpoint(endpoint)) return fallback;
    return req.app().url_for(endpoint);
}

web::Response redirect_endpoint(web::Request& req, const std::string& endpoint, const std::string& fallback) {
    return web::redirect(endpoint_url(req, endpoint, fallback));
}

}  // namespace vl::security_flows
