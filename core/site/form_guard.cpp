#include "core/site/form_guard.h"

#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/web/util.h"

namespace vl {

std::string csrf_token(web::Request& req) {
    auto& s = req.session();
    auto tok = s.get_str("_csrf");
    if (tok && !tok->empty()) return *tok;
    std::string t = web::random_hex(24);
    s.set_str("_csrf", t);
    return t;
}

void check_csrf(web::Request& req) {
    if (req.method() != "POST") return;
    std::string sent = req.form("_csrf");
    auto mine = req.session().get_str("_csrf");
    if (sent.empty() || !mine || mine->empty() || !web::constant_time_equals(sent, *mine))
        throw web::HttpError(400, kCsrfFailed);
}

bool is_form_key(const std::string& key) {
    if (key.size() != 64) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool claim_form_key(Db& db, const std::string& key) {
    // The claim must be on the file before the view runs, whatever the view
    // then does: nested in another transaction it would share that one's fate.
    if (db.in_transaction())
        throw std::logic_error("claim_form_key commits its own short transaction: call it with none open.");
    // Claims queue here rather than in SQLite's busy handler, whose growing
    // sleeps give concurrent submits long, uneven waits.
    static std::mutex claim_mutex;
    std::lock_guard lock(claim_mutex);
    int64_t now = int64_t(std::time(nullptr));
    // Take the write lock before the first statement: two requests claiming
    // at once then queue on the busy time-out instead of one failing busy.
    Transaction tx(db, Transaction::Immediate);
    db.execute("DELETE FROM idempotency_keys WHERE created_at < ?", {now - kFormKeySeconds});
    int64_t n =
        db.execute("INSERT OR IGNORE INTO idempotency_keys (idempotency_key, created_at) VALUES (?, ?)", {key, now});
    tx.commit();
    return n == 1;
}

int64_t session_user_id(web::Request& req) { return req.session().get_int("user_id").value_or(0); }

void require_login(web::Request& req) {
    if (session_user_id(req) != 0) return;
    if (req.app().has_endpoint("login")) web::halt(web::redirect_to(req, "login"));
    web::abort(403, "Please sign in.");
}

web::Handler login_required(web::Handler view) {
    return [view = std::move(view)](web::Request& req) {
        require_login(req);
        return view(req);
    };
}

}  // namespace vl
