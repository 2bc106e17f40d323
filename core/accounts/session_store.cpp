/*
 * Stores sign-in sessions as rows keyed by the hex SHA-256 of the browser's token, which
 * token_hash computes and the other functions take as the id. A row is live while ended_at is
 * NULL: find_live passes over ended rows, the end functions only stamp a time and a reason, and
 * create later deletes the rows past their keeping time. Waiting notices share one JSON text
 * column that keep_notice and take_notice read, change and write back whole, so the read and the
 * write belong in the same transaction.
 */
#include "core/accounts/session_store.h"

#include <openssl/evp.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/db/db.h"

namespace vl::session_store {

namespace {

// 2,592,000 seconds, the same unit as ended_at, so it can be subtracted from `now` directly.
constexpr double kKeepEndedSeconds = 30.0 * 24 * 3600;

Session from_row(const Row& r) {
    Session s;
    s.id = r.s("id");
    s.user_id = r.i("user_id");
    s.created_at = r.d("created_at");
    s.last_seen = r.d("last_seen");
    s.lock_minutes = r.i("lock_minutes");
    s.locked = r.i("locked") != 0;
    s.locked_at = r.d("locked_at");
    s.pin_fails = r.i("pin_fails");
    s.pc_id = r.s("pc_id");
    return s;
}

}  // namespace

std::string token_hash(const std::string& token) {
    // A signed-in browser sends the same token with every request: each
    // request thread keeps the last one it hashed.
    thread_local std::string last_token, last_hash;
    // An empty last_hash means this thread has hashed nothing yet; without that test an empty
    // token would match the empty last_token and get an empty hash back.
    if (!last_hash.empty() && token == last_token) return last_hash;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(token.data(), token.size(), out, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) {
        // The high half of the byte comes first: 0xaf gives "af", and the 32 bytes of a SHA-256
        // give 64 characters.
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    // Stored only once the digest has succeeded, so a throw above leaves the earlier token and
    // hash still belonging together.
    last_token = token;
    last_hash = s;
    return s;
}

bool is_token(const std::string& token) {
    if (token.size() < 32 || token.size() > 128) return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<Session> find_live(Db& db, const std::string& hash) {
    // The primary key: one lookup in the table's own tree.
    auto r = db.query_one(
        "SELECT id, user_id, created_at, last_seen, lock_minutes, locked, locked_at, pin_fails, pc_id FROM sessions "
        "WHERE id = ? AND ended_at IS NULL",
        {hash});
    if (!r) return std::nullopt;
    return from_row(*r);
}

int64_t live_count(Db& db, int64_t user_id) {
    return db.scalar("SELECT COUNT(*) FROM sessions WHERE user_id = ? AND ended_at IS NULL", {user_id}).as_int();
}

void create(Db& db, const NewSession& s) {
    // With now = 10,000,000 this deletes the rows that ended before 7,408,000. Live rows have no
    // ended_at and stay, however old they are.
    db.execute("DELETE FROM sessions WHERE ended_at IS NOT NULL AND ended_at < ?", {s.now - kKeepEndedSeconds});
    // created_at and last_seen both start at `now`. The columns not named here, such as locked,
    // pin_fails and ended_at, take the table's defaults, so a new row is live and unlocked only as
    // long as the schema says so.
    db.execute("INSERT INTO sessions (id, user_id, created_at, last_seen, lock_minutes) VALUES (?, ?, ?, ?, ?)",
               {s.token_hash, s.user_id, s.now, s.now, s.lock_minutes});
}

void touch(Db& db, const std::string& id, double now) {
    db.execute("UPDATE sessions SET last_seen = ? WHERE id = ?", {now, id});
}

bool lock(Db& db, const std::string& id, double now) {
    // The condition locked = 0 makes a second call match no row, which both protects the first
    // locked_at and gives the false result.
    return db.execute("UPDATE sessions SET locked = 1, locked_at = ? WHERE id = ? AND locked = 0", {now, id}) > 0;
}

void unlock(Db& db, const std::string& id, double now) {
    db.execute("UPDATE sessions SET locked = 0, locked_at = 0, pin_fails = 0, last_seen = ? WHERE id = ?",
               {now, id});
}

int64_t add_pin_fail(Db& db, const std::string& id) {
    // The addition is done by the database rather than on a value read earlier; the query after
    // it, on the same connection, sees the new count.
    db.execute("UPDATE sessions SET pin_fails = pin_fails + 1 WHERE id = ?", {id});
    return db.scalar("SELECT pin_fails FROM sessions WHERE id = ?", {id}).as_int();
}

void set_lock_minutes(Db& db, int64_t user_id, int64_t minutes) {
    db.execute("UPDATE sessions SET lock_minutes = ? WHERE user_id = ? AND ended_at IS NULL", {minutes, user_id});
}

void end(Db& db, const std::string& id, double now, const std::string& reason) {
    // A row that has already ended is not matched, so its first end time and reason stay.
    db.execute("UPDATE sessions SET ended_at = ?, end_reason = ? WHERE id = ? AND ended_at IS NULL",
               {now, reason, id});
}

int64_t end_all_of_user(Db& db, int64_t user_id, double now, const std::string& reason, const std::string& keep) {
    return db.execute(
        "UPDATE sessions SET ended_at = ?, end_reason = ? WHERE user_id = ? AND id != ? AND ended_at IS NULL",
        {now, reason, user_id, keep});
}

int64_t end_all(Db& db, double now, const std::string& reason) {
    return db.execute("UPDATE sessions SET ended_at = ?, end_reason = ? WHERE ended_at IS NULL", {now, reason});
}

void set_pc(Db& db, const std::string& id, const std::string& pc_id) {
    db.execute("UPDATE sessions SET pc_id = ? WHERE id = ?", {pc_id, id});
}

int64_t end_all_of_pc(Db& db, const std::string& pc_id, double now, const std::string& reason) {
    // Without this return, an empty pc_id would match the live sessions stored with an empty pc_id
    // and end them all.
    if (pc_id.empty()) return 0;
    return db.execute("UPDATE sessions SET ended_at = ?, end_reason = ? WHERE pc_id = ? AND ended_at IS NULL",
                      {now, reason, pc_id});
}

namespace {

// The waiting notices in the order they were kept (an array of
// [key, category, message]), from the column's text.
nlohmann::json notices_of(Db& db, const std::string& id, bool& live) {
    auto r = db.query_one("SELECT notices FROM sessions WHERE id = ? AND ended_at IS NULL", {id});
    live = r.has_value();
    if (!r || r->s("notices").empty()) return nlohmann::json::array();
    // Unreadable text gives a discarded value instead of an exception; that is no array, so it
    // reads as an empty list while `live` stays true.
    auto j = nlohmann::json::parse(r->s("notices"), nullptr, false);
    return j.is_array() ? j : nlohmann::json::array();
}

}  // namespace

bool keep_notice(Db& db, const std::string& id, const std::string& key, const std::string& category,
                 const std::string& message) {
    bool live = false;
    nlohmann::json list = notices_of(db, id, live);
    if (!live) return false;
    // An equal key is not replaced: both entries wait, and take_notice hands out the older first.
    // With six waiting, the seventh is appended and the loop then drops the first.
    list.push_back({key, category, message});
    while (list.size() > kMaxNotices) list.erase(list.begin());
    db.execute("UPDATE sessions SET notices = ? WHERE id = ?", {list.dump(), id});
    return true;
}

std::optional<std::pair<std::string, std::string>> take_notice(Db& db, const std::string& id, const std::string& key) {
    bool live = false;
    nlohmann::json list = notices_of(db, id, live);
    std::optional<std::pair<std::string, std::string>> found;
    // Collects what stays, in its old order: entries of another shape, other keys and any later
    // entry under the same key.
    nlohmann::json rest = nlohmann::json::array();
    for (const auto& n : list) {
        if (!found && n.is_array() && n.size() == 3 && n[0] == key && n[1].is_string() && n[2].is_string())
            found = std::make_pair(n[1].get<std::string>(), n[2].get<std::string>());
        else
            rest.push_back(n);
    }
    // A miss writes nothing, so it needs no transaction. When the last notice is taken, empty text
    // is stored, which notices_of reads as no notices.
    if (found) db.execute("UPDATE sessions SET notices = ? WHERE id = ?", {rest.empty() ? std::string() : rest.dump(), id});
    return found;
}

}  // namespace vl::session_store
