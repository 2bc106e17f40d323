// Protections on top of the password and e-mail-code sign-in: trusted
// computers (only the SHA-256 of each cookie token is stored), the idle screen
// lock with its lock screen, the unlock PIN, and the security settings page.
// Publishes is_trusted_device, trust_device, start_session and log through
// the LoginSecurity service.
//
// Every function acts on the request's own connection; nothing is shared
// between threads beyond database rows. Times come from security::now().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/web/app.h"

namespace vl::login_security {

inline constexpr const char* DEVICE_COOKIE = "zuv_dev";
inline constexpr int DEVICE_DAYS = 365;
inline constexpr std::array<int, 4> LOCK_CHOICES = {5, 15, 30, 60};
inline constexpr int DEFAULT_LOCK_MINUTES = 15;
inline constexpr int PIN_MAX_FAILS = 5;
inline constexpr const char* LOCKED_JSON_ERROR = "The screen is locked. Enter your PIN.";

// Path beginnings the idle lock never touches (they neither lock nor count as activity).
const std::vector<std::string>& automatic_prefixes();

// The sentence for a PIN that may not be used, or nothing.
std::optional<std::string> pin_problem(const std::string& pin);
// "Chrome on Windows" and the like, from a User-Agent text.
std::string device_label(const std::string& user_agent);
// The value when it is a path inside this application ("/..." but not "//...",
// no backslash, no control characters), else empty text.
std::string safe_next(const std::string& value);
// Lower-case hex SHA-256 of the token's bytes.
std::string hash_token(const std::string& token);

// True when the request's zuv_dev cookie holds a token stored for the user;
// a match refreshes the row's last_seen. Writes in a Transaction of its own
// (nested in the caller's when there is one), as trust_device does.
bool is_trusted_device(web::Request& req, int64_t user_id);
// Stores a new token's hash with the device label and sets the cookie on `resp`.
void trust_device(web::Request& req, web::Response& resp, int64_t user_id);
// Copies the account's idle time into the session, sets last_seen, unlocks.
void start_session(web::Request& req, int64_t user_id);
// Writes one security event through the audit trail with the given user, else
// the session's, and the open company. A failure is logged, never thrown.
void log_event(web::Request& req, const std::string& action, const std::string& label,
               std::optional<int64_t> user_id = std::nullopt);

// The idle-lock before-request hook.
std::optional<web::Response> auto_lock(web::Request& req);

// Routes /lock/keepalive, /lock and /settings/security, the _auto_lock hook and
// the LoginSecurity service.
void register_login_security(web::App& app);

}  // namespace vl::login_security
