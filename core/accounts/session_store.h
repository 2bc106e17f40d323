// The sign-in sessions: the server's record of each signed-in browser, the
// part of its state that a copy of an old cookie must not bring back. The
// cookie names its record by a random token; only the token's SHA-256 is
// stored, so a copy of billing.db does not hold a usable session.
//
// A record is live until it is ended (sign-out, a password change, five wrong
// tries at the lock screen, the owner disconnecting the office computer it is
// used from); an ended or missing record signs its cookie out.
// Ended records are kept for a month as a trace, then purged.
//
// Tables written: sessions.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function throws DbError for an
// engine failure. Times are Unix seconds with fractions, given by the caller.
// No state of its own: thread-safe in the sense of the Db.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vl {
class Db;
}

namespace vl::session_store {

struct Session {
    std::string id;            // the token's hash
    int64_t user_id = 0;
    double created_at = 0;
    double last_seen = 0;      // the last activity written here (a minute's lag at most)
    int64_t lock_minutes = 0;  // idle minutes before the screen locks
    bool locked = false;
    double locked_at = 0;      // when it locked; 0 while unlocked
    int64_t pin_fails = 0;     // wrong PINs or passwords at the lock screen since the last right one
    std::string pc_id;         // the office computer it was signed in from; empty: the Main PC's own window
};

// Lower-case hex SHA-256 of a cookie's session token.
std::string token_hash(const std::string& token);
// True for text that can be a token: 32 to 128 characters 0-9 a-f.
bool is_token(const std::string& token);

// --- reads

// The live record of a token's hash; nothing when none or ended.
std::optional<Session> find_live(Db& db, const std::string& token_hash);
// How many live records the account has.
int64_t live_count(Db& db, int64_t user_id);

// --- writes

struct NewSession {
    std::string token_hash;
    int64_t user_id = 0;
    double now = 0;
    int64_t lock_minutes = 0;
};
// A live, unlocked record keyed by the token's hash. Ended records older than
// 30 days are purged on the way.
void create(Db& db, const NewSession& session);
// The last activity.
void touch(Db& db, const std::string& id, double now);
// Locked from `now` on; true when this call locked it (an already locked
// record keeps its first time).
bool lock(Db& db, const std::string& id, double now);
// Unlocked and active at `now`; the wrong-try count starts again.
void unlock(Db& db, const std::string& id, double now);
// One more wrong try at the lock screen; returns the count with it. Open the
// caller's Transaction Immediate (the default) so that tries sent at the same
// time are counted one after the other.
int64_t add_pin_fail(Db& db, const std::string& id);
// The idle time of every live record of the account.
void set_lock_minutes(Db& db, int64_t user_id, int64_t minutes);
// Ends one record with the reason ("sign-out", "lock-out", ...).
void end(Db& db, const std::string& id, double now, const std::string& reason);
// Ends every live record of the account but `keep` (empty: all); returns how many.
int64_t end_all_of_user(Db& db, int64_t user_id, double now, const std::string& reason,
                        const std::string& keep = {});
// Ends every live record of every account; returns how many.
int64_t end_all(Db& db, double now, const std::string& reason);
// The office computer the record is used from.
void set_pc(Db& db, const std::string& id, const std::string& pc_id);
// Ends every live record used from the office computer `pc_id` (never the
// records of no computer); returns how many.
int64_t end_all_of_pc(Db& db, const std::string& pc_id, double now, const std::string& reason);

// --- notices too long for the cookie (column `notices`: a JSON object of
// key -> [category, message]; at most kMaxNotices wait, the oldest giving way)

inline constexpr size_t kMaxNotices = 6;
// Keeps a notice under `key` on the live record `id`; false when there is no
// such record.
bool keep_notice(Db& db, const std::string& id, const std::string& key, const std::string& category,
                 const std::string& message);
// The notice under `key`, removed from the record; nothing when gone.
std::optional<std::pair<std::string, std::string>> take_notice(Db& db, const std::string& id, const std::string& key);

}  // namespace vl::session_store
