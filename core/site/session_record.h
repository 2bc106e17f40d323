// The server's record behind a signed-in cookie. The signed cookie proves
// only that this program once wrote it, and a copy of it stays valid for ten
// years; so every signed-in cookie also names a record in user_sessions (by a
// random token, key `sid`), and what must not come back with an old copy (the
// sign-in itself, the screen lock, the wrong PIN count) lives in the record.
//
// One indexed read per signed-in request (check_session); signed-out requests
// and static files read nothing. The record is kept for the request in req.g().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/accounts/session_store.h"
#include "core/web/app.h"

namespace vl::site {

// The session key that holds the record's token.
inline constexpr const char* kSessionTokenKey = "sid";

// Before-request hook, ahead of the form check: a cookie that names a user but
// whose record is missing, ended, or another account's is signed out. It keeps
// only its form token and waiting messages, so every page answers it as it
// answers any signed-out visitor (the sign-in page, for pages behind
// a declared access above Open), and a form posted from an old page reaches that answer
// rather than a failed security check.
std::optional<web::Response> check_session(web::Request& req);

// The request's live record, or null when signed out (or the record is gone).
// Read once per request; the functions below keep the copy current, and a
// caller that writes the record through session_store updates the copy itself.
session_store::Session* session_record(web::Request& req);

// Signs the session in as `user_id` with a fresh token and a new live record
// (idle time `lock_minutes`) at `now`. The caller has already put the sign-in
// into the session (user_id) and, when a previous record must end, ended it.
// Writes in a Transaction of its own (nested in the caller's when open).
void open_record(web::Request& req, int64_t user_id, double now, int64_t lock_minutes);

// Ends the request's record for `reason` and empties the session (a sign-out).
void close_record(web::Request& req, double now, const std::string& reason);

// Offers the web::NoticeKeeper that keeps notices too long for the cookie on
// the signed-in browser's record (a signed-out browser gets them cut).
void keep_long_notices(web::App& app);

}  // namespace vl::site
