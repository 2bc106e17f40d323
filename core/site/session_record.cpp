/*
 * Ties a signed-in cookie to a live record on the server, looked up by the hash of the token the
 * cookie carries. The first lookup of a request stores its result, found or not, in req.g(), and
 * the other functions here read or replace that copy. Opening and ending a record commit to the
 * database first and change the copy and the session afterwards. Long notices are kept on the same
 * record.
 */
#include "core/site/session_record.h"

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/db/db.h"
#include "core/web/util.h"

namespace vl::site {

namespace {

constexpr const char* kCacheKey = "session_record";

}  // namespace

session_store::Session* session_record(web::Request& req) {
    // An entry that is present but empty means the lookup already ran and found nothing, so it is
    // not repeated.
    if (auto* cached = req.g_get<std::optional<session_store::Session>>(kCacheKey))
        return *cached ? &**cached : nullptr;
    std::optional<session_store::Session> rec;
    auto& s = req.session();
    auto uid = s.get_int("user_id");
    auto token = s.get_str(kSessionTokenKey);
    if (uid && token && session_store::is_token(*token)) {
        rec = session_store::find_live(req.db(), session_store::token_hash(*token));
        // A live record of another account counts as no record, so a token cannot serve a
        // different user_id.
        if (rec && rec->user_id != *uid) rec.reset();
    }
    auto& slot = req.g()[kCacheKey] = std::move(rec);
    // The returned pointer refers to the copy inside req.g(). open_record and close_record assign
    // that entry anew, so a pointer fetched before them must not be used after them.
    auto& held = std::any_cast<std::optional<session_store::Session>&>(slot);
    return held ? &*held : nullptr;
}

std::optional<web::Response> check_session(web::Request& req) {
    auto& s = req.session();
    // Style sheets and scripts are the same for everyone: no read for them.
    if (!s.get_int("user_id") || req.endpoint() == "static" || session_record(req)) return std::nullopt;
    // Both values are read before clear() empties the session. The hook gives no answer of its
    // own: the chain goes on with a session that now looks signed out.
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
    // Replaces whatever an earlier lookup of this request stored, so later callers see the new
    // record at once.
    req.g()[kCacheKey] = std::optional<session_store::Session>(rec);
}

void close_record(web::Request& req, double now, const std::string& reason) {
    if (auto* rec = session_record(req)) {
        Db& db = req.db();
        Transaction tx(db);
        session_store::end(db, rec->id, now, reason);
        tx.commit();
    }
    // An empty entry, not a removed one: later calls in this request get null without asking the
    // database.
    req.g()[kCacheKey] = std::optional<session_store::Session>();
    req.session().clear();
}

namespace {

class RecordNotices : public web::NoticeKeeper {
public:
    std::optional<std::string> keep(web::Request& req, const std::string& category,
                                    const std::string& message) override {
        try {
            auto* rec = session_record(req);
            if (!rec) return std::nullopt;
            std::string key = web::random_hex(8);
            Db& db = req.db();
            Transaction tx(db);
            // None makes flash fall back to the shortened text in the cookie.
            if (!session_store::keep_notice(db, rec->id, key, category, message)) return std::nullopt;
            tx.commit();
            return key;
        } catch (const std::exception& e) {
            log::warning("app", std::string("A long notice could not be kept: ") + e.what());
            return std::nullopt;
        }
    }
    std::optional<std::pair<std::string, std::string>> take(web::Request& req, const std::string& key) override {
        try {
            auto* rec = session_record(req);
            if (!rec) return std::nullopt;
            Db& db = req.db();
            Transaction tx(db);
            auto found = session_store::take_notice(db, rec->id, key);
            tx.commit();
            return found;
        } catch (const std::exception& e) {
            log::warning("app", std::string("A long notice could not be read: ") + e.what());
            return std::nullopt;
        }
    }
};

}  // namespace

void keep_long_notices(web::App& app) {
    app.settings().services.provide<web::NoticeKeeper>(std::make_shared<RecordNotices>(), "session records");
}

}  // namespace vl::site
