#include "core/site/session_record.h"

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/web/util.h"

namespace vl::site {

namespace {

constexpr const char* kCacheKey = "session_record";

}  // namespace

session_store::Session* session_record(web::Request& req) {
    if (auto* cached = req.g_get<std::optional<session_store::Session>>(kCacheKey))
        return *cached ? &**cached : nullptr;
    std::optional<session_store::Session> rec;
    auto& s = req.session();
    auto uid = s.get_int("user_id");
    auto token = s.get_str(kSessionTokenKey);
    if (uid && token && session_store::is_token(*token)) {
        rec = session_store::find_live(req.db(), session_store::token_hash(*token));
        if (rec && rec->user_id != *uid) rec.reset();
    }
    auto& slot = req.g()[kCacheKey] = std::move(rec);
    auto& held = std::any_cast<std::optional<session_store::Session>&>(slot);
    return held ? &*held : nullptr;
}

std::optional<web::Response> check_session(web::Request& req) {
    auto& s = req.session();
    // Style sheets and scripts are the same for everyone: no read for them.
    if (!s.get_int("user_id") || req.endpoint() == "static" || session_record(req)) return std::nullopt;
    web::Json csrf = s.get("_csrf"), flashes = s.get("_flashes");
    s.clear();
    if (!csrf.is_null()) s.set("_csrf", csrf);
    if (!flashes.is_null()) s.set("_flashes", flashes);
    return std::nullopt;
}

void open_record(web::Request& req, int64_t user_id, double now, int64_t lock_minutes) {
    // 256 random bits: the cookie is signed as well, so the token only has to
    // be impossible to guess or to repeat.
    std::string token = web::random_hex(32);
    Db& db = req.db();
    session_store::Session rec;
    rec.id = session_store::token_hash(token);
    {
        Transaction tx(db);
        session_store::create(db, {rec.id, user_id, now, lock_minutes});
        tx.commit();
    }
    rec.user_id = user_id;
    rec.created_at = rec.last_seen = now;
    rec.lock_minutes = lock_minutes;
    req.session().set_str(kSessionTokenKey, token);
    req.g()[kCacheKey] = std::optional<session_store::Session>(rec);
}

void close_record(web::Request& req, double now, const std::string& reason) {
    if (auto* rec = session_record(req)) {
        Db& db = req.db();
        Transaction tx(db);
        session_store::end(db, rec->id, now, reason);
        tx.commit();
    }
    req.g()[kCacheKey] = std::optional<session_store::Session>();
    req.session().clear();
}

}  // namespace vl::site
