// Trusted computers, idle lock, lock screen, PIN and the security settings page.
//
// Tables written here: trusted_devices. Accounts (PIN, idle time) through
// user_store; the sign-in session's record (lock state, wrong-PIN count, idle
// time, last activity) through session_store; audit_log through audit::record.
//
// The idle lock reads the lock state from the session's record, never from
// the cookie: an old copy of the cookie finds the record locked or ended. The
// last activity is the later of the cookie's `last_seen` (exact, written on
// every request) and the record's (written at most once a minute, so that a
// request costs one read): a replayed older cookie only looks idler.
#include "core/auth/login_security.h"

#include <glib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/site/pipeline.h"
#include "core/site/guards.h"
#include "core/site/form_guard.h"
#include "core/base/log.h"
#include "core/auth/security.h"
#include "core/auth/code_flows.h"
#include "core/accounts/session_store.h"
#include "core/accounts/user_store.h"
#include "core/site/session_record.h"
#include "core/web/session.h"
#include "core/web/util.h"
#include "core/site/services.h"

namespace vl::login_security {

namespace {

using web::Request;
using web::Response;

// Declared ahead because register_login_security names these views before the unnamed namespace
// below defines them.
Response keepalive_view(Request& req);
Response lock_view(Request& req);
Response settings_view(Request& req);

}  // namespace

// The keepalive and lock views are registered Open, so each checks for a signed-in session itself.
// auto_lock runs ahead of the views, at the idle_lock stage, and can answer in their place.
void register_login_security(web::App& app) {
    app.get("/lock/keepalive", "lock_keepalive", web::Open, keepalive_view);
    app.route("GET,POST", "/lock", "lock_screen", web::Open, lock_view);
    app.route("GET,POST", "/settings/security", "security_settings", web::SignedIn, settings_view);
    app.before_request(site::stage::idle_lock, "_auto_lock", auto_lock);

    // Adapter that hands this file's sign-in operations to other parts through the service
    // registry. The login_security:: qualifiers are needed: inside the struct the member names
    // hide the free functions, so an unqualified call would call the member itself without end.
    struct Offered : site::LoginSecurity {
        bool is_trusted_device(Request& req, int64_t user_id) override {
            return login_security::is_trusted_device(req, user_id);
        }
        void trust_device(Request& req, web::Response& resp, int64_t user_id) override {
            login_security::trust_device(req, resp, user_id);
        }
        void start_session(Request& req, int64_t user_id) override { login_security::start_session(req, user_id); }
        // Passes no user id on, so log_event takes the user from the session.
        void log(Request& req, const std::string& event, const std::string& detail) override {
            log_event(req, event, detail);
        }
    };
    app.settings().services.provide<site::LoginSecurity>(std::make_shared<Offered>(), "login security");
}

// ---------------------------------------------------------------- pure helpers

const std::vector<std::string>& automatic_prefixes() {
    // Matched as leading text, so "/lock" also covers "/lock/keepalive" and any longer path that
    // begins that way. Requests here are neither locked by auto_lock nor counted by it as
    // activity. "/lock" must stay in the list: without it the redirect to the lock screen would
    // itself be redirected there again.
    static const std::vector<std::string> prefixes = {"/static/", "/rates/",   "/updates/check", "/multipc/",
                                                      "/lock",    "/login",    "/logout",        "/register",
                                                      "/password", "/favicon"};
    return prefixes;
}

// Returns the sentence to show the user, or nullopt when the PIN is acceptable. The UTF-8 check
// comes first because the g_utf8 functions below need valid text; with a given length it also
// refuses an embedded NUL, so the loop sees the whole PIN.
std::optional<std::string> pin_problem(const std::string& pin) {
    static const std::string kLength = "The PIN must be 4 to 8 digits.";
    if (!g_utf8_validate(pin.data(), gssize(pin.size()), nullptr)) return kLength;
    std::string digits;  // the PIN as ASCII digits, whatever script it was typed in
    for (const char* p = pin.c_str(); *p; p = g_utf8_next_char(p)) {
        // Gives -1 for a character that is not a decimal digit, and 0 to 9 for a digit of any
        // script: an Arabic-Indic four becomes '4'. The length and pattern rules therefore work on
        // digits, not on bytes.
        int v = g_unichar_digit_value(g_utf8_get_char(p));
        if (v < 0) return kLength;
        digits.push_back(char('0' + v));
        // Stops at the ninth digit, so a very long input is not walked to its end.
        if (digits.size() > 8) return kLength;
    }
    if (digits.size() < 4) return kLength;
    bool same = digits.find_first_not_of(digits[0]) == std::string::npos;
    // Compares with the first digits of the run from 1: "12345" equals the first five and is
    // refused, while "2345" passes. The length is already known to be 4 to 8, so substr returns as
    // many digits as the PIN has.
    bool easy_run = std::string("12345678").substr(0, digits.size()) == digits || digits == "4321" ||
                    digits == "0123" || digits == "9876";
    if (same || easy_run) return std::string("Choose a PIN that is not easy to guess (not 1111 or 1234).");
    return std::nullopt;
}

// The order of the tests matters, because user agents contain each other's names: Edge also sends
// "Chrome/", and an iPhone also sends "Mac OS". The more specific name has to be tried first. An
// empty or unknown text gets the last choice of each list.
std::string device_label(const std::string& ua) {
    auto has = [&](const char* s) { return ua.find(s) != std::string::npos; };
    std::string browser = has("Edg/") ? "Edge" : has("Chrome/") ? "Chrome" : has("Firefox/") ? "Firefox" : "VELDORA";
    std::string system = has("Windows")  ? "Windows"
                         : has("Android") ? "Android"
                         : has("iPhone")  ? "iPhone"
                         : has("Mac OS")  ? "Mac"
                                          : "this PC";
    return browser + " on " + system;
}

// Returns the value unchanged when it is a path on this site, otherwise an empty string, which
// callers must replace with an address of their own. "/a?b=1" passes; "a", "//host" and "/\host"
// do not, as browsers read the last two as another host.
std::string safe_next(const std::string& value) {
    if (value.empty() || value[0] != '/') return {};
    if (value.size() > 1 && value[1] == '/') return {};
    // unsigned char keeps the bytes of UTF-8 text above 0x7f; as signed values they would be
    // negative and count as control characters.
    for (unsigned char c : value)
        if (c == '\\' || c < 0x20 || c == 0x7f) return {};
    return value;
}

// SHA-256 as hex. The table holds only this hash, so a row does not reveal the cookie's token, and
// the same token gives the same hash, which lets SQL find it by equality.
std::string hash_token(const std::string& token) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(token.data(), token.size(), out, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return security::to_hex(out, n);
}

// ---------------------------------------------------------------- sign-in operations

bool is_trusted_device(Request& req, int64_t user_id) {
    // An overlong cookie is refused before any hashing or database work.
    std::string token = req.cookie(DEVICE_COOKIE);
    if (token.empty() || token.size() > 256) return false;
    Db& db = req.db();
    // The user id is part of the match: a computer trusted for one account still counts as unknown
    // for another.
    auto row = db.query_one("SELECT id FROM trusted_devices WHERE user_id = ? AND token_hash = ?",
                            {user_id, hash_token(token)});
    if (!row) return false;
    {
        // Reached only on a match, so `last_seen` shows when the computer was last recognised; the
        // settings page sorts by it.
        Transaction tx(db, Transaction::Deferred);
        db.execute("UPDATE trusted_devices SET last_seen = ? WHERE id = ?", {security::now_whole(), row->i("id")});
        tx.commit();
    }
    return true;
}

// Each call makes a new token and a new row. The token itself goes only into the cookie and its
// hash into the row, and the cookie is set after the commit, so a failed insert leaves no cookie
// without a row.
void trust_device(Request& req, Response& resp, int64_t user_id) {
    std::string token = security::new_challenge_id();
    int64_t now = security::now_whole();
    Db& db = req.db();
    {
        Transaction tx(db, Transaction::Deferred);
        db.execute(
            "INSERT INTO trusted_devices (user_id, token_hash, name, created_at, last_seen) VALUES (?, ?, ?, ?, ?)",
            {user_id, hash_token(token), device_label(req.header("User-Agent")), now, now});
        tx.commit();
    }
    web::CookieOptions opt;
    opt.max_age_seconds = int64_t(DEVICE_DAYS) * 24 * 3600;
    opt.http_only = true;
    opt.same_site = "Lax";
    // Secure is set only when the request is marked as having come over https; on plain http a
    // browser would not send such a cookie back.
    opt.secure = web::iequals(req.header("X-Forwarded-Proto"), "https");
    resp.set_cookie(DEVICE_COOKIE, token, opt);
}

namespace {

// Zero or a negative number means no choice was stored. start_session and the settings page both
// use this, so the page shows the time a new session gets.
int stored_minutes(const user_store::User& user) {
    return user.lock_minutes > 0 ? int(user.lock_minutes) : DEFAULT_LOCK_MINUTES;
}

}  // namespace

// The record and the cookie start with the same time, so idle time counts from the sign-in. An
// account that is not found gets the default minutes.
void start_session(Request& req, int64_t user_id) {
    int minutes = DEFAULT_LOCK_MINUTES;
    if (auto user = user_store::find_by_id(req.db(), user_id)) minutes = stored_minutes(*user);
    double now = security::now();
    site::open_record(req, user_id, now, minutes);
    req.session().set("last_seen", now);
}

// Swallows every exception and reports it to the application log: the callers log after their
// change is committed, and a failed audit entry must not turn that into an error page. Without a
// given user id the session's user is taken; the company is looked up only for a signed-in
// session.
void log_event(Request& req, const std::string& action, const std::string& label, std::optional<int64_t> user_id) {
    try {
        if (!user_id) user_id = req.session().user_id();
        std::optional<int64_t> company_id;
        if (req.session().user_id())
            if (auto company = current_company(req)) company_id = company->i("id");
        audit::record(req.db(), action, label, user_id, company_id);
    } catch (...) {
        log::exception("app", "Security log failed");
    }
}

// ---------------------------------------------------------------- idle lock

namespace {

bool exempt(const std::string& path) {
    // rfind with position 0 tests only the start of the path, so a prefix found further along does
    // not match.
    for (const auto& p : automatic_prefixes())
        if (path.rfind(p, 0) == 0) return true;
    return false;
}

// The record's last activity is written at most this often.
constexpr double kTouchSeconds = 60;

// Zero or negative minutes fall back to the default; otherwise 15 minutes give 900 seconds, with
// one minute as the lower bound.
double idle_seconds(const session_store::Session& rec) {
    if (rec.lock_minutes <= 0) return DEFAULT_LOCK_MINUTES * 60.0;
    return std::max<double>(60, double(rec.lock_minutes) * 60);
}

double last_activity(Request& req, const session_store::Session& rec) {
    // A missing or non-numeric cookie value leaves the record's time. With the record at 1000, a
    // cookie of 1045 gives 1045 and a cookie of 900 gives 1000.
    web::Json cookie = req.session().get("last_seen");
    return cookie.is_number() ? std::max(rec.last_seen, cookie.get<double>()) : rec.last_seen;
}

// Locks the record now; true when this call is the one that locked it.
bool lock_record(Request& req, session_store::Session& rec, double now) {
    // The request's copy already says locked, so nothing is written and the time of the first lock
    // stays.
    if (rec.locked) return false;
    Db& db = req.db();
    bool mine = false;
    {
        Transaction tx(db);
        // The store's answer, not the copy in memory, decides who locked it: another request may
        // have done so since this copy was read.
        mine = session_store::lock(db, rec.id, now);
        tx.commit();
    }
    // The copy is updated in either case, so later steps of this request see the session as
    // locked.
    rec.locked = true;
    rec.locked_at = now;
    return mine;
}

// True when the session is locked or has been idle longer than its idle time;
// locks the record, and writes the event when asked and this call is the one
// that locks it. A signed-in session without a record counts as locked.
bool check_locked(Request& req, bool write_event) {
    auto* rec = site::session_record(req);
    if (!rec) return true;
    if (rec->locked) return true;
    double now = security::now();
    // Exactly at the limit still counts as active: with 15 minutes, 900 seconds idle stays open
    // and anything more locks.
    if (now - last_activity(req, *rec) <= idle_seconds(*rec)) return false;
    // lock_record must stand first in the condition. With `write_event` in front, a caller that
    // passes false, such as the keepalive, would skip the lock itself.
    if (lock_record(req, *rec, now) && write_event) log_event(req, "locked", "Screen locked after being idle");
    return true;
}

// Activity now: in the cookie always, in the record when its copy is a minute old.
void mark_active(Request& req) {
    // Call this only after check_locked has returned false; it sets the activity to now and so
    // wipes out the idle time that check measures.
    double now = security::now();
    req.session().set("last_seen", now);
    auto* rec = site::session_record(req);
    // With the record at 1000, requests at 1030 and 1059 renew only the cookie, and one at 1060
    // writes the record too. Without a record only the cookie is renewed.
    if (!rec || now - rec->last_seen < kTouchSeconds) return;
    Db& db = req.db();
    Transaction tx(db);
    session_store::touch(db, rec->id, now);
    // On the disk with the view's own commit, or at the request's end.
    tx.commit_unsynced();
    rec->last_seen = now;
}

// Turns "/orders?" into "/orders", so the address to return to does not carry an empty query.
std::string strip_lone_question(std::string p) {
    if (!p.empty() && p.back() == '?') p.pop_back();
    return p;
}

}  // namespace

// nullopt lets the request go on to its view; a response ends it here. Signed-out sessions and
// exempt paths pass through without renewing the activity.
std::optional<Response> auto_lock(Request& req) {
    if (!req.session().user_id() || exempt(req.path())) return std::nullopt;
    if (check_locked(req, true)) {
        // Scripts cannot use a redirect to an HTML page, and a redirect would lose the body of a
        // POST, so these get status 423 with JSON. Only an ordinary page GET is sent to the lock
        // screen, with its own address in `next`.
        if (req.path().rfind("/api/", 0) == 0 || req.wants_json() || req.method() != "GET")
            return Response::json({{"error", LOCKED_JSON_ERROR}}, 423);
        std::string next = strip_lone_question(req.full_path());
        return web::redirect(req.app().url_for("lock_screen", {{"next", next}}));
    }
    // Must follow the check: renewed first, the session would never be found idle.
    mark_active(req);
    return std::nullopt;
}

namespace {

// The path is exempt from auto_lock, so this view makes the same check itself. A ping in time
// counts as activity and holds the lock off; one that comes too late locks the record and gets
// 423, without an audit entry.
Response keepalive_view(Request& req) {
    if (!req.session().user_id()) return Response::json({{"ok", false}}, 401);
    if (check_locked(req, false)) return Response::json({{"ok", false}, {"locked", true}}, 423);
    mark_active(req);
    return Response::json({{"ok", true}});
}

// ---------------------------------------------------------------- lock screen

Response lock_view(Request& req) {
    // GET shows the lock screen and also locks at once, however recent the last activity. POST
    // tries to unlock, and a wrong try falls through to the same page.
    auto uid = req.session().user_id();
    if (!uid) return security_flows::redirect_endpoint(req, "login");
    Db& db = req.db();
    auto user = user_store::find_by_id(db, *uid);
    auto* rec = site::session_record(req);
    // Without an account or a record nothing can be unlocked, and check_locked counts a missing
    // record as locked. Clearing the session ends what would otherwise be a circle back to this
    // page.
    if (!user || !rec) {
        req.session().clear();
        return security_flows::redirect_endpoint(req, "login");
    }
    // A form field that is present wins over the query, even when it is empty.
    std::string method = req.has_form("method") ? req.f("method") : req.query("method");
    std::string next = req.has_form("next") ? req.f("next") : req.query("next");
    bool has_pin = !user->pin_hash.empty();
    // An empty PIN hash means no PIN is set, so the password is used whatever `method` says.
    bool use_password = method == "password" || !has_pin;
    // `next` comes from the request, so it is used only after safe_next; an empty result leads to
    // the dashboard.
    std::string target = safe_next(next);
    if (target.empty()) target = security_flows::endpoint_url(req, "dashboard");

    if (req.method() == "POST") {
        // Only one secret is accepted per try: with a PIN set, the password works only when
        // `method` asks for it.
        const std::string& stored = use_password ? user->password_hash : user->pin_hash;
        double now = security::now();
        if (security::check_password(req.form("secret"), stored)) {
            {
                Transaction tx(db);
                session_store::unlock(db, rec->id, now);
                tx.commit();
            }
            // The request's copy follows the row, and the cookie's time is renewed too, so the
            // next request measures idle time from now and not from before the lock.
            rec->locked = false;
            rec->locked_at = 0;
            rec->pin_fails = 0;
            rec->last_seen = now;
            req.session().set("last_seen", now);
            log_event(req, "unlocked", "Screen unlocked");
            return web::redirect(target);
        }
        int64_t fails = 0;
        {
            // Counted in the record under the write lock: neither an old copy
            // of the cookie nor tries sent at the same time start it again.
            Transaction tx(db);
            fails = session_store::add_pin_fail(db, rec->id);
            tx.commit();
        }
        rec->pin_fails = fails;
        // PIN and password tries share one counter, so switching the method gives no fresh tries.
        if (fails >= PIN_MAX_FAILS) {
            // Logged before the record is closed, while the session can still supply the company;
            // the user id is passed explicitly.
            log_event(req, "lock-out", "Five wrong PINs or passwords at the lock screen: signed out", *uid);
            site::close_record(req, now, "lock-out");
            web::flash(req, "Five wrong tries. For safety you were signed out. Please sign in again.", "error");
            return security_flows::redirect_endpoint(req, "login");
        }
        std::string what = use_password ? "password" : "PIN";
        // The limit itself was handled above, so at least one try is left here: with a limit of 5,
        // the second wrong try shows 3.
        web::flash(req,
                   "That " + what + " is not correct. " + std::to_string(PIN_MAX_FAILS - fails) + " tries left.",
                   "error");
    }
    // Reached by GET and by a wrong POST. A record that is already locked is left as it is, and
    // this path writes no "locked" event.
    lock_record(req, *rec, security::now());
    return web::render(req, "lock.html",
                       {{"has_pin", has_pin},
                        {"use_password", use_password},
                        {"target", target},
                        {"next", safe_next(next)},
                        {"name", user->name}});
}

// ---------------------------------------------------------------- security settings

std::string local_time_text(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // localtime_r fills the caller's own struct; plain localtime shares one static buffer between
    // threads.
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// Gives `dflt` for anything but an optional sign and digits: "+15" gives 15, while "-", "1a" and
// empty text give `dflt`. At most nine characters are taken, so the largest value, 999999999, fits
// an int and stoi cannot overflow.
int whole_number(const std::string& text, int dflt) {
    std::string t = web::trim(text);
    if (t.empty() || t.size() > 9) return dflt;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size()) return dflt;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return dflt;
    return std::stoi(t);
}

// Each action commits its change, then answers with a message and a redirect, so reloading the
// page does not send the form again. An unknown action changes nothing and redirects without a
// message.
Response settings_action(Request& req, int64_t uid, const user_store::User& user) {
    Db& db = req.db();
    std::string action = req.f("action");
    auto back = [&](const std::string& message, const char* category) {
        web::flash(req, message, category);
        return web::redirect(req.app().url_for("security_settings"));
    };
    if (action == "pin" || action == "pin_remove") {
        // Setting and removing the PIN both need the account password; an open session alone is
        // not enough to change what unlocks the screen.
        if (!security::check_password(req.form("password"), user.password_hash))
            return back("Your password is not correct.", "error");
        if (action == "pin") {
            std::string pin = req.f("pin");
            if (auto problem = pin_problem(pin)) return back(*problem, "error");
            if (req.f("pin2") != pin) return back("The two PINs are not the same.", "error");
            // Hashed before the transaction opens, so the transaction spans only the write.
            std::string pin_hash = security::hash_password(pin);
            {
                Transaction tx(db);
                user_store::set_pin(db, uid, pin_hash);
                tx.commit();
            }
            log_event(req, "pin-set", "Unlock PIN set or changed");
            return back("Your unlock PIN is saved.", "ok");
        }
        {
            Transaction tx(db);
            // The empty hash is what lock_view and the settings page read as "no PIN".
            user_store::set_pin(db, uid, "");
            tx.commit();
        }
        log_event(req, "pin-removed", "Unlock PIN removed (the password unlocks the screen)");
        return back("The PIN was removed. The screen now unlocks with your password.", "ok");
    }
    if (action == "lock_time") {
        int minutes = whole_number(req.form("minutes"), DEFAULT_LOCK_MINUTES);
        // A number that is not offered becomes the default instead of an error; the message then
        // names the minutes really stored.
        if (std::find(LOCK_CHOICES.begin(), LOCK_CHOICES.end(), minutes) == LOCK_CHOICES.end())
            minutes = DEFAULT_LOCK_MINUTES;
        {
            // The account's value serves later sign-ins, the session store's value the sessions
            // already open. One transaction keeps the two from differing after a failure.
            Transaction tx(db);
            user_store::set_lock_minutes(db, uid, minutes);
            session_store::set_lock_minutes(db, uid, minutes);
            tx.commit();
        }
        // The request's own copy of the record was read earlier and needs the new value as well.
        if (auto* rec = site::session_record(req)) rec->lock_minutes = minutes;
        return back("The screen will lock after " + std::to_string(minutes) + " minutes without activity.", "ok");
    }
    if (action == "disconnect") {
        int64_t device = whole_number(req.form("device"), 0);
        {
            Transaction tx(db);
            // The user id in the condition means the id of another account's computer deletes
            // nothing.
            db.execute("DELETE FROM trusted_devices WHERE id = ? AND user_id = ?", {device, uid});
            tx.commit();
        }
        log_event(req, "device-removed", "A trusted computer was disconnected");
        return back("That computer was disconnected. It will ask for an e-mail code at the next sign-in.", "ok");
    }
    if (action == "disconnect_all") {
        {
            Transaction tx(db);
            // This includes the computer in use: its cookie stays in the browser but no longer
            // matches a row, so is_trusted_device returns false.
            db.execute("DELETE FROM trusted_devices WHERE user_id = ?", {uid});
            tx.commit();
        }
        log_event(req, "device-removed", "All trusted computers were disconnected");
        return back("All computers were disconnected. Each will ask for an e-mail code at its next sign-in.", "ok");
    }
    return web::redirect(req.app().url_for("security_settings"));
}

Response settings_view(Request& req) {
    int64_t uid = req.session().user_id().value_or(0);
    Db& db = req.db();
    auto user = user_store::find_by_id(db, uid);
    // The account may be gone while its session still exists; the session is then cleared and the
    // user sent to sign in.
    if (!user) {
        req.session().clear();
        return security_flows::redirect_endpoint(req, "login");
    }
    if (req.method() == "POST") return settings_action(req, uid, *user);

    std::string token = req.cookie(DEVICE_COOKIE);
    // Compared with each row's hash to mark the computer the page is being viewed on.
    std::string mine = hash_token(token.empty() ? "x" : token);
    web::Json devices = web::Json::array();
    // Most recently seen first; `last_seen` holds whole seconds, so the id settles ties and keeps
    // the order steady.
    for (const auto& d : db.query(
             "SELECT id, name, token_hash, created_at, last_seen FROM trusted_devices WHERE user_id = ? "
             "ORDER BY last_seen DESC, id DESC",
             {uid}))
        devices.push_back({{"id", d.i("id")},
                           {"name", d.s("name")},
                           {"created", local_time_text(d.i("created_at"))},
                           {"last_seen", local_time_text(d.i("last_seen"))},
                           {"is_mine", d.s("token_hash") == mine}});
    int minutes = stored_minutes(*user);
    web::Json choices = web::Json::array();
    // When the stored minutes are not among the choices, no entry is marked as selected.
    for (int c : LOCK_CHOICES) choices.push_back({{"value", c}, {"selected", c == minutes}});
    bool has_pin = !user->pin_hash.empty();
    return web::render(req, "security_settings.html",
                       {{"user", {{"id", uid}, {"name", user->name}, {"lock_minutes", minutes}}},
                        {"has_pin", has_pin},
                        {"minutes", minutes},
                        {"choices", choices},
                        {"devices", devices},
                        {"has_devices", !devices.empty()},
                        {"mine", mine},
                        {"password_change_pending", req.session().has("password_change_otp_id")}});
}

}  // namespace

}  // namespace vl::login_security
