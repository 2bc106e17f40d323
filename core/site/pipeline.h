// The core's pieces of the request chain: form protection, the new-run
// check, the security headers and the error pages. app/app.cpp installs them
// in their places.
#pragma once

#include <optional>

#include "core/web/app.h"

namespace vl {

// Before-request hook: CSRF check, then the one-time form key of a POST.
// Answers 409 JSON or a redirect with a notice for a replayed key.
std::optional<web::Response> protect_forms(web::Request& req);

// Before-request hook: a session from an earlier run of the program loses its
// open company and company unlocks (the sign-in is kept) and is marked with
// this run's APP_RUN_ID and made permanent.
std::optional<web::Response> new_app_run(web::Request& req);

// After-request hook (registered first, so it runs last).
void add_security_headers(web::Response& resp);

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "frame-ancestors 'none'; form-action 'self'";
inline constexpr const char* kGeneralFailure =
    "Something went wrong. Please try again. If it keeps happening, open Help > Contact support (the details were "
    "saved in the log file).";

inline constexpr const char* kDiskFull =
    "The disk is full, so nothing was saved. Free some space on the disk and try again.";

// The error pages for 404, 400, 403 and 500 (error.html with `code` and
// `message`; a 403 asked for as JSON gets {"error": sentence}), and the one
// for a full disk: any request whose database write or file write found no
// space left answers 507 with kDiskFull (JSON {"error": kDiskFull} for a
// script). The write was rolled back with the request's connection, so the
// sentence is true.
void register_error_pages(web::App& app);

// Whether an exception says the disk (or the user's quota) is full: SQLite's
// SQLITE_FULL, or a file-system error ENOSPC or EDQUOT.
bool disk_full(std::exception_ptr ep);

}  // namespace vl
