// The request chain: its stages in one ordered list, and the core's own
// pieces of it (the session check, form protection, the new-run check, the
// write gate, the access guard, the security headers and the error pages).
//
// Every hook of the program joins one of these stages; within a stage hooks
// run in the order they joined, which follows the modules' registration
// order (app/app.cpp). A part that is not built leaves its stage empty.
#pragma once

#include <optional>
#include <string_view>

#include "core/web/app.h"

namespace vl {

namespace site::stage {

// Before the view, in this order. The first hook that answers ends the chain.
inline constexpr std::string_view network_gate = "network_gate";  // office network: admits office computers, takes the write lock of a save
inline constexpr std::string_view uploads = "uploads";            // import engine: request counter, upload-size rule (before the form is read)
inline constexpr std::string_view write_gate = "write_gate";      // a request that may write holds the database-swap gate shared
inline constexpr std::string_view session = "session";            // a signed-in cookie is held against its server-side record
inline constexpr std::string_view forms = "forms";                // CSRF token and one-time form key
inline constexpr std::string_view new_run = "new_run";            // a session of an earlier run starts again at the company list
inline constexpr std::string_view first_launch = "first_launch";  // a company made a moment ago opens the set-up wizard once
inline constexpr std::string_view audit = "audit";                // the audit trail's acting user and undo marker
inline constexpr std::string_view idle_lock = "idle_lock";        // the screen lock after the idle time
inline constexpr std::string_view role_guard = "role_guard";      // each route's declared access (access_guard)
inline constexpr std::string_view edit_locks = "edit_locks";      // office network: the edit lock of the document being edited

// Template values, in this order (a later value of one name replaces an earlier one).
inline constexpr std::string_view globals = "globals";        // theme, translations, company, brand
inline constexpr std::string_view navigation = "navigation";  // the menu section and the crumbs
inline constexpr std::string_view page_values = "page_values";  // what the feature modules add

// After the view, in this order, on every answer.
// edit_locks (above): the edit lock is released unless the answer is a shown page; a
// sign-in used from another office computer is tied to that computer
inline constexpr std::string_view undo_offer = "undo_offer";  // the offer to undo a delete
inline constexpr std::string_view headers = "headers";        // the security headers, last

// Teardown, in this order, after every request (then close_db).
inline constexpr std::string_view write_lock = "write_lock";  // office network: the process-wide write lock released
// audit (above): the acting user cleared
// uploads (above): the import engine's request counter lowered
// write_gate (above): the database-swap gate released

}  // namespace site::stage

namespace site {

// Declares the stages above on a new application object and installs the
// core's hooks in theirs, the security headers and the closing of the
// request's connection. Call once, first.
void install_pipeline(web::App& app);

// Before-request hook of the role-guard stage: refuses a request that the
// matched route's declared access does not admit (see guards.h for what each
// level asks). Requests without a route pass (they end as 404 or 405).
std::optional<web::Response> access_guard(web::Request& req);

}  // namespace site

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
// The Cache-Control of a file whose address changes with its content (the
// language's texts for page scripts): the only answer add_security_headers
// lets the browser keep.
inline constexpr const char* kKeptForAYear = "public, max-age=31536000, immutable";
inline constexpr const char* kGeneralFailure =
    "Something went wrong. Please try again. If it keeps happening, open Help > Contact support (the details were "
    "saved in the log file).";

inline constexpr const char* kDiskFull =
    "The disk is full, so nothing was saved. Free some space on the disk and try again.";

// The way back from a damaged billing.db is a restart: a file on which damage
// was found carries no clean-close mark, so the start checks it in full and
// the newest good backup takes its place.
inline constexpr const char* kDamagedDatabase =
    "The data file is damaged, so this could not be done. Close VELDORA and open it again: the start then checks "
    "the whole file and puts the newest good backup in its place, keeping the damaged file beside it.";

// The error pages for 404, 400, 403 and 500 (error.html with `code` and
// `message`; a 403 asked for as JSON gets {"error": sentence}), and the one
// for a full disk: any request whose database write or file write found no
// space left answers 507 with kDiskFull (JSON {"error": kDiskFull} for a
// script). The write was rolled back with the request's connection, so the
// sentence is true. A damaged billing.db answers 500 with kDamagedDatabase
// (JSON {"error": kDamagedDatabase}).
void register_error_pages(web::App& app);

// Whether an exception says the disk (or the user's quota) is full: SQLite's
// SQLITE_FULL, or a file-system error ENOSPC or EDQUOT.
bool disk_full(std::exception_ptr ep);

// Whether an exception is the engine finding the program's own billing.db
// damaged (SQLITE_CORRUPT or SQLITE_NOTADB, reported on that file: see
// core/db/damage.h). Such a request answers 500 with kDamagedDatabase.
bool damaged_database(web::Request& req, std::exception_ptr ep);

}  // namespace vl
