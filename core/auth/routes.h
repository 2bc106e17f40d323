// Registration, sign-in with an e-mail code, password reset and sign-out:
// the accounts of this computer kept in step with the shared account registry
// on the cloud server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/user_store.h"
#include "core/cloud/client.h"
#include "core/db/db.h"
#include "core/web/app.h"

namespace vl::auth {

inline constexpr const char* EMAIL_TAKEN = "This email is already registered.";
inline constexpr const char* USERNAME_TAKEN = "That username is already used.";

// Lower-cases every letter (not only A to Z).
std::string lower_text(const std::string& text);
// 3 to 30 characters of a-z, 0-9, ".", "_", "-" (after lower-casing).
bool valid_username(const std::string& username);
// Characters (code points) of a UTF-8 text.
size_t char_count(const std::string& text);
// What the audit trail shows for a typed sign-in name that matches no account:
// it is often a password typed into the wrong box, so only a hint is kept.
std::string masked_name(const std::string& typed);

// The registry's objection to a new account, or nothing. Needs the cloud server.
std::optional<std::string> registry_problem(const std::string& email, const std::string& username);
// Creates the account in the registry; the sentence when that failed: the
// registry's own for a taken name, `offline` without a connection, else
// `failed` followed by the server's reason.
std::optional<std::string> claim_account(
    const std::string& name, const std::string& username, const std::string& email, const std::string& password_hash,
    std::string_view offline = "No internet. An internet connection is needed to create your account.",
    std::string_view failed = "The account could not be created right now. ");
// Writes a registry profile into `users` (by e-mail) in a Transaction of its
// own (nested in the caller's when there is one); returns the account. Throws
// DbError (constraint) when another account holds the user name; nothing of it
// is kept then.
user_store::User adopt_server_account(Db& db, const cloud::Account& profile);
// Seconds the sign-in name stays blocked (0 when free); removes ended blocks.
int64_t login_wait(Db& db, const std::string& name);
// Counts one wrong password for the name in an immediate Transaction of its
// own; true when it is now blocked.
bool record_login_failure(Db& db, const std::string& name);

// The thirteen routes of registration, sign-in, reset and sign-out.
void register_auth_routes(web::App& app);

}  // namespace vl::auth
