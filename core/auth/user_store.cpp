/*
 * Each lookup runs one SELECT and, when it finds a row, turns it into a User; each write is a
 * single UPDATE or INSERT with its values bound as parameters. Lookups that return an account pass
 * through one(), which relies on from_row() for the column mapping, while the two "taken" checks
 * only ask whether a row exists. An UPDATE for an unknown id matches no row and reports nothing to
 * the caller.
 */
#include "core/auth/user_store.h"

#include "core/db/db.h"

namespace vl::user_store {

namespace {

// From a whole row: once init_db has run every column below exists, so a
// missing one is a bug (Row throws std::out_of_range), not a user's problem.
User from_row(const Row& r) {
    User u;
    u.id = r.i("id");
    u.name = r.s("name");
    u.display_name = r.s("display_name");
    u.username = r.s("username");
    u.email = r.s("email");
    u.password_hash = r.s("password_hash");
    u.pin_hash = r.s("pin_hash");
    u.pin_fails = r.i("pin_fails");
    u.lock_minutes = r.i("lock_minutes");
    u.name_asked = r.i("name_asked") != 0;
    return u;
}

std::optional<User> one(Db& db, std::string_view sql, const Params& params) {
    auto r = db.query_one(sql, params);
    if (!r) return std::nullopt;
    return from_row(*r);
}

}  // namespace

std::optional<User> find_by_id(Db& db, int64_t id) { return one(db, "SELECT * FROM users WHERE id = ?", {id}); }

std::optional<User> find_by_login(Db& db, const std::string& login) {
    // The comparison in ORDER BY yields 1 or 0, so DESC puts a user-name match first. If account 3
    // has the text as its e-mail and account 7 as its user name, 7 wins despite its higher id.
    return one(db,
               "SELECT * FROM users WHERE username = ? COLLATE NOCASE OR email = ? COLLATE NOCASE "
               "ORDER BY (username = ? COLLATE NOCASE) DESC, id LIMIT 1",
               {login, login, login});
}

std::optional<User> find_by_email(Db& db, const std::string& email) {
    return one(db, "SELECT * FROM users WHERE email = ? COLLATE NOCASE ORDER BY id LIMIT 1", {email});
}

bool email_taken(Db& db, const std::string& email) {
    return db.query_one("SELECT id FROM users WHERE email = ? COLLATE NOCASE", {email}).has_value();
}

bool username_taken(Db& db, const std::string& username) {
    return db.query_one("SELECT id FROM users WHERE username = ? COLLATE NOCASE", {username}).has_value();
}

int64_t create(Db& db, const NewUser& u) {
    // Columns not named here take the table's defaults. The id must be read before another insert
    // on this connection replaces it.
    db.execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, ?)",
               {u.name, u.username, u.email, u.password_hash});
    return db.last_insert_id();
}

void set_registry_profile(Db& db, int64_t id, const std::string& name, const std::string& username,
                          const std::string& password_hash) {
    db.execute("UPDATE users SET name = ?, username = ?, password_hash = ? WHERE id = ?",
               {name, username, password_hash, id});
}

void set_password(Db& db, int64_t id, const std::string& password_hash) {
    db.execute("UPDATE users SET password_hash = ? WHERE id = ?", {password_hash, id});
}

void set_display_name(Db& db, int64_t id, const std::string& display_name) {
    db.execute("UPDATE users SET display_name = ?, name_asked = 1 WHERE id = ?", {display_name, id});
}

void mark_name_asked(Db& db, int64_t id) { db.execute("UPDATE users SET name_asked = 1 WHERE id = ?", {id}); }

void set_pin(Db& db, int64_t id, const std::string& pin_hash) {
    // One statement changes both columns, so failures counted against the old PIN never burden the
    // new one.
    db.execute("UPDATE users SET pin_hash = ?, pin_fails = 0 WHERE id = ?", {pin_hash, id});
}

void set_pin_fails(Db& db, int64_t id, int64_t fails) {
    db.execute("UPDATE users SET pin_fails = ? WHERE id = ?", {fails, id});
}

void set_lock_minutes(Db& db, int64_t id, int64_t minutes) {
    db.execute("UPDATE users SET lock_minutes = ? WHERE id = ?", {minutes, id});
}

void give_ownerless_companies_to_first_account(Db& db) {
    // NULL needs its own test because NULL NOT IN (...) is not true in SQL. With no accounts at
    // all, MIN(id) is NULL, so no owner is assigned.
    db.execute(
        "UPDATE companies SET user_id = (SELECT MIN(id) FROM users) "
        "WHERE user_id IS NULL OR user_id = 0 OR user_id NOT IN (SELECT id FROM users)");
}

}  // namespace vl::user_store
