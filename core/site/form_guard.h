// Form protection and the sign-in check shared by every route.
#pragma once

#include <string>

#include "core/web/app.h"

namespace vl {

// The session's form token (48 lowercase hex digits), made once per session
// from the secure random source. Templates put it in the `_csrf` field; page
// scripts read it from the page's `data-csrf` attribute.
std::string csrf_token(web::Request& req);

// On a POST: throws HttpError 400 "Security check failed. Please go back and
// try again." unless the form's `_csrf` is present, not empty and equal to the
// session's token (compared in constant time). Other methods pass.
void check_csrf(web::Request& req);

// True when the text is a one-time form key: exactly 64 characters 0-9 a-f.
bool is_form_key(const std::string& key);

// Claims a one-time form key in `idempotency_keys` in a short immediate
// Transaction of its own, committed before the view runs and put on the disk
// by the connection's next synced commit or Db::sync_commits() (which the
// request's end makes before it answers). Returns false when
// the key was claimed less than 86400 seconds ago: a replay. An older claim
// counts as none. Two concurrent claims of one key: exactly one wins. Keys
// older than 86400 seconds are dropped now and then (at most once a minute).
// Throws std::logic_error when called with a transaction open.
bool claim_form_key(Db& db, const std::string& key);

// The check for a signed-in user (every route declared above Open): without
// `user_id` in the session the request halts with a redirect to the sign-in
// page (endpoint `login`).
void require_login(web::Request& req);

// The signed-in user's id; 0 when signed out.
int64_t session_user_id(web::Request& req);

inline constexpr const char* kCsrfFailed = "Security check failed. Please go back and try again.";
inline constexpr const char* kFormExpired = "This form has expired. Reload the page and try again.";
inline constexpr const char* kReplayJson = "This request was already submitted. Reload the form before trying again.";
inline constexpr const char* kReplayNotice = "This request was already submitted.";
inline constexpr int64_t kFormKeySeconds = 86400;

}  // namespace vl
