// The accounts of this computer: every statement on the `users` table that
// the sign-in, profile, security and staff pages make.
//
// Tables written: users; companies (only give_ownerless_companies_to_first_account).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function throws DbError for an
// engine failure; a write that would give two accounts one e-mail or user
// name throws DbError with constraint() true. E-mails and user names are
// compared without regard to ASCII case, as the unique indexes compare them.
// No state of its own: thread-safe in the sense of the Db (one connection per
// thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vl {
class Db;
}

namespace vl::user_store {

struct User {
    int64_t id = 0;
    std::string name;          // as given at sign-up (or by the account registry)
    std::string display_name;  // the name chosen later; empty when none was chosen
    std::string username;      // lower-case
    std::string email;         // lower-case
    std::string password_hash;
    std::string pin_hash;      // empty: the screen unlocks with the password
    int64_t pin_fails = 0;     // wrong PINs or passwords at the lock screen since the last right one
    int64_t lock_minutes = 0;  // idle minutes before the screen locks; 0 or less: the default
    bool name_asked = false;   // the "what should we call you" question was shown
};

// --- reads: the account, or nothing when there is none

std::optional<User> find_by_id(Db& db, int64_t id);
// The account signed in as `login`: the one whose user name is `login`, else
// the one whose e-mail is `login` (lowest id first when several match).
std::optional<User> find_by_login(Db& db, const std::string& login);
std::optional<User> find_by_email(Db& db, const std::string& email);
bool email_taken(Db& db, const std::string& email);
bool username_taken(Db& db, const std::string& username);

// --- writes

struct NewUser {
    std::string name, username, email, password_hash;
};
// Adds the account as given (the caller lower-cases user name and e-mail);
// returns its id.
int64_t create(Db& db, const NewUser& user);
// The name, user name and password hash the account registry holds for the account.
void set_registry_profile(Db& db, int64_t id, const std::string& name, const std::string& username,
                          const std::string& password_hash);
void set_password(Db& db, int64_t id, const std::string& password_hash);
// The chosen name (empty: back to the sign-up name); marks the question asked.
void set_display_name(Db& db, int64_t id, const std::string& display_name);
void mark_name_asked(Db& db, int64_t id);
// The unlock PIN's hash (empty: no PIN); the wrong-PIN count starts again.
void set_pin(Db& db, int64_t id, const std::string& pin_hash);
void set_pin_fails(Db& db, int64_t id, int64_t fails);
void set_lock_minutes(Db& db, int64_t id, int64_t minutes);
// Companies whose owner is missing (none, 0, or an account no longer here)
// go to the installation's first account (the lowest id): a file whose
// companies predate its accounts gets an owner with the first sign-up.
void give_ownerless_companies_to_first_account(Db& db);

}  // namespace vl::user_store
