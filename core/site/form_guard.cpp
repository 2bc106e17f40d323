#include "core/site/form_guard.h"

#include <atomic>
#include <ctime>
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

namespace {

// Keys past their day are dropped at most once a minute per process: the
// claim itself treats an expired key as free, so the clean-up only keeps the
// table small and need not run on every save.
constexpr int64_t kPurgeEverySeconds = 60;
std::atomic<int64_t> g_next_purge{0};

}  // namespace

bool claim_form_key(Db& db, const std::string& key) {
    // The claim must be on the file before the view runs, whatever the view
    // then does: nested in another transaction it would share that one's fate.
    if (db.in_transaction())
        throw std::logic_error("claim_form_key commits its own short transaction: call it with none open.");
    int64_t now = int64_t(std::time(nullptr));
    // The key's primary key decides between concurrent claims: SQLite lets one
    // writer in at a time, the others wait on the busy handler, and whoever
    // comes second finds the row. No lock of this process is needed, so
    // claims queue only for the database's write lock itself.
    Transaction tx(db, Transaction::Immediate);
    int64_t purge_at = g_next_purge.load(std::memory_order_relaxed);
    if (now >= purge_at &&
        g_next_purge.compare_exchange_strong(purge_at, now + kPurgeEverySeconds, std::memory_order_relaxed))
        db.execute("DELETE FROM idempotency_keys WHERE created_at < ?", {now - kFormKeySeconds});
    // A new key is inserted; a key claimed more than a day ago is taken over;
    // a live key is left alone and changes nothing: a replay.
    int64_t n = db.execute(
        "INSERT INTO idempotency_keys (idempotency_key, created_at) VALUES (?, ?) "
        "ON CONFLICT (idempotency_key) DO UPDATE SET created_at = excluded.created_at "
        "WHERE idempotency_keys.created_at < ?",
        {key, now, now - kFormKeySeconds});
    // Other requests see the claim at once; on the disk it need only be
    // before the answer, so the view's own commit, or the request's end when
    // the view writes nothing, syncs it with whatever else was written.
    tx.commit_unsynced();
    return n == 1;
}

int64_t session_user_id(web::Request& req) { return req.session().get_int("user_id").value_or(0); }

void require_login(web::Request& req) {
    if (session_user_id(req) != 0) return;
    if (req.app().has_endpoint("login")) web::halt(web::redirect_to(req, "login"));
    web::abort(403, "Please sign in.");
}

}  // namespace vl
