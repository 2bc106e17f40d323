/*
 * Sets the order of the hooks around a request and turns failures into answers. Before a page's
 * handler runs, a request that may write takes the shared write gate, the session is checked, a
 * form's key is claimed and the route's access rule is applied; teardown gives the gate back.
 * Hooks pass facts along through the request's own values and the session. Exceptions that escape
 * are first sorted into a damaged data file or a full disk, and HTTP errors have a handler for
 * each code, nearly all ending in the same error page.
 */
#include "core/site/pipeline.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <shared_mutex>
#include <system_error>

#include "core/base/log.h"
#include "core/db/damage.h"
#include "core/db/db.h"
#include "core/db/write_gate.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/session_record.h"
#include "core/web/context.h"
#include "core/web/util.h"

namespace vl {

namespace site {

void install_pipeline(web::App& app) {
    using namespace stage;
    // The position of a stage matters: the gate comes before session and forms, so their own
    // writes are covered by it, and forms comes before role_guard.
    app.declare_stages({
        .before = {std::string(network_gate), std::string(uploads), std::string(write_gate), std::string(session),
                   std::string(forms), std::string(new_run), std::string(first_launch), std::string(audit),
                   std::string(idle_lock), std::string(role_guard), std::string(edit_locks)},
        .context = {std::string(globals), std::string(navigation), std::string(page_values)},
        .after = {std::string(edit_locks), std::string(undo_offer), std::string(headers)},
        .teardown = {std::string(write_lock), std::string(audit), std::string(uploads), std::string(write_gate)},
    });

    // A file swap (restore, start-up recovery, the data-folder move) waits
    // for every request that may write, from its first hook to its teardown.
    app.before_request(write_gate, "_write_gate", [](web::Request& req) -> std::optional<web::Response> {
        const std::string& m = req.method();
        if (m == "GET" || m == "HEAD" || m == "OPTIONS") return std::nullopt;
        write_gate_lock_shared();
        // Records that this request holds the lock. Teardown releases only when it finds the flag,
        // so a GET, or a request stopped before this hook, does not unlock a gate it never took.
        req.g()["_write_gate_held"] = true;
        return std::nullopt;
    });
    app.teardown_request(write_gate, "_write_gate", [](web::Request& req, std::exception_ptr) {
        if (req.g().erase("_write_gate_held")) write_gate_unlock_shared();
    });
    // A signed-in cookie is checked against its server-side record first, so
    // that everything after it sees a revoked session as signed out.
    app.before_request(session, "_check_session", check_session);
    app.before_request(forms, "protect_forms", protect_forms);
    app.before_request(new_run, "_new_app_run", new_app_run);
    app.before_request(role_guard, "access_guard", access_guard);

    app.context_processor(globals, "inject_globals", inject_globals, globals_inputs);
    app.context_processor(navigation, "navigation_context", navigation_context, same_when_signed_out);
    // What a page kept for its inputs fills in on each request.
    app.page_slot({"/csrf_token", "/frame/csrf"}, csrf_token);
    // Has to be new on each request: protect_forms accepts a key once, so a key kept with the page
    // would make the second form sent from it look like a repeat.
    app.page_slot({"/frame/form_key"}, [](web::Request&) { return web::random_hex(32); });
    app.page_slot({"/frame/here"}, come_back_address);

    app.after_request(headers, "add_security_headers", [](web::Request&, web::Response& r) { add_security_headers(r); });
    app.teardown_appcontext("close_db", [] { vl::close_db(); });
}

// A route without an access rule passes. This hook never returns a response, so a refusal can only
// leave require_access as an exception, which the error handlers then answer.
std::optional<web::Response> access_guard(web::Request& req) {
    if (const web::Access* access = req.access()) require_access(req, *access);
    return std::nullopt;
}

}  // namespace site

// Lets each form submission through once. The CSRF check runs for every method, the key check for
// POST alone. A malformed key is a 400; a well-formed key that cannot be claimed means a repeat,
// which gets 409 as JSON, or a notice and a redirect in a browser, and never reaches the page's
// handler.
std::optional<web::Response> protect_forms(web::Request& req) {
    check_csrf(req);
    if (req.method() != "POST") return std::nullopt;
    std::string key = req.form("_idempotency_key");
    if (!is_form_key(key)) throw web::HttpError(400, kFormExpired);
    if (claim_form_key(req.db(), key)) return std::nullopt;

    if (req.wants_json()) return web::Response::json_error(kReplayJson, 409);
    web::flash(req, kReplayNotice, "info");
    // Back to the same address, unless that address answers only POST: a
    // redirect there would end on a "method not allowed" page, so go back to
    // the page the form came from instead.
    if (req.app().matches("GET", req.path())) return web::redirect(req.path());
    return web::redirect(web::back_url(req, "/"));
}

// Ties a signed-in session to the current run of the app. A session stamped "A" that meets run "B"
// loses its chosen company and its unlocked state but keeps `user_id`, so the user stays signed
// in; it is then stamped "B" and later requests return early. A session with no stamp is only
// stamped and loses nothing.
std::optional<web::Response> new_app_run(web::Request& req) {
    auto& s = req.session();
    if (!s.get_int("user_id")) return std::nullopt;
    const std::string& run = req.app().settings().APP_RUN_ID;
    auto mine = s.get_str("run_id");
    if (mine && *mine == run) return std::nullopt;
    if (mine) {
        s.erase("company_id");
        s.erase("unlocked");
    }
    s.set_str("run_id", run);
    s.set_permanent(true);
    return std::nullopt;
}

void add_security_headers(web::Response& resp) {
    resp.set_header("X-Content-Type-Options", "nosniff");
    resp.set_header("X-Frame-Options", "DENY");
    resp.set_header("Referrer-Policy", "no-referrer");
    // Only a response carrying exactly kKeptForAYear keeps its caching; any other value a handler
    // set is replaced by no-store.
    if (resp.header("Cache-Control") != kKeptForAYear) resp.set_header("Cache-Control", "no-store");
    resp.set_header("Content-Security-Policy", kContentSecurityPolicy);
}

namespace {

// The filter runs before translation, so its output is the text looked up in the user's language.
// `code` is both shown on the page and sent as the status.
web::Response error_page(web::Request& req, int code, const std::string& message, const std::string& reference = {}) {
    const auto& filter = req.app().settings().MESSAGE_FILTER;
    std::string shown = filter ? filter(message) : message;
    return web::render(req, "error.html",
                       web::Json{{"code", code}, {"message", translate(req, shown)}, {"reference", reference}}, code);
}

std::string path_for_log(web::Request& req) {
    std::string p = req.full_path();
    return p;
}

}  // namespace

bool disk_full(std::exception_ptr ep) {
    // An error number means something only within its category, so numbers from other categories
    // are not compared.
    auto no_space = [](const std::error_code& ec) {
        return ec.category() == std::generic_category() || ec.category() == std::system_category()
                   ? ec.value() == ENOSPC || ec.value() == EDQUOT
                   : false;
    };
    try {
        if (ep) std::rethrow_exception(ep);
    } catch (const DbError& e) {
        // The low byte of an extended SQLite code is its primary code: 778 (a failed write) gives
        // 10, an I/O error, which is not SQLITE_FULL (13).
        return (e.code & 0xff) == SQLITE_FULL;
    } catch (const std::system_error& e) {  // std::filesystem::filesystem_error too
        return no_space(e.code());
    } catch (...) {
    }
    return false;
}

// Copies the path under the settings lock and releases the lock before the check, so the check
// does not hold up a change of settings.
bool damaged_database(web::Request& req, std::exception_ptr ep) {
    std::filesystem::path database;
    {
        std::shared_lock lk(req.app().settings().mutex);
        database = req.app().settings().config.DATABASE;
    }
    return damaged_by(ep, database);
}

void register_error_pages(web::App& app) {
    // Returning nullopt declines the exception and leaves it to the other handlers, so each of
    // these two must test the exception before it logs or answers.
    app.exception_handler(
        "damaged_database", [](web::Request& req, std::exception_ptr ep) -> std::optional<web::Response> {
            if (!damaged_database(req, ep)) return std::nullopt;
            log::exception("app", "The data file is damaged: " + req.method() + " " + path_for_log(req) + " failed",
                           ep);
            if (req.wants_json())
                return web::Response::json(web::Json{{"error", translate(req, kDamagedDatabase)}}, 500);
            return error_page(req, 500, kDamagedDatabase);
        });
    app.exception_handler("disk_full", [](web::Request& req, std::exception_ptr ep) -> std::optional<web::Response> {
        if (!disk_full(ep)) return std::nullopt;
        log::exception("app", "The disk is full: " + req.method() + " " + req.path() + " saved nothing", ep);
        if (req.wants_json()) return web::Response::json(web::Json{{"error", translate(req, kDiskFull)}}, 507);
        return error_page(req, 507, kDiskFull);
    });
    app.error_handler(
        404, [](web::Request& req, const web::HttpError&) { return error_page(req, 404, "That page was not found."); });
    // Refusals of the guards ("Only the company owner can access this page.")
    // are shown on the same page as the other errors.
    app.error_handler(403, [](web::Request& req, const web::HttpError& e) {
        if (req.wants_json()) return web::Response::json_error(e.sentence.empty() ? "Forbidden." : e.sentence, 403);
        return error_page(req, 403, e.sentence.empty() ? "You do not have access to this page." : e.sentence);
    });
    // A missing field takes precedence over the sentence. For a field "amount" the page names it
    // in a full sentence, while the log line ends "BadRequestKeyError amount"; the log keeps the
    // raw sentence even where the page shows a reworded one.
    app.error_handler(400, [](web::Request& req, const web::HttpError& e) {
        std::string kind = e.field.empty() ? "BadRequest" : "BadRequestKeyError";
        std::string message = e.sentence.empty() ? "Bad request." : e.sentence;
        if (!e.field.empty())
            message = "A required field was missing (" + e.field + "). Please go back, reload the page and try again.";
        else if (message.find("could not understand") != std::string::npos)
            message = "The page could not understand that request. Please go back, reload the page and try again.";
        std::string ref = req.referrer();
        log::warning("app", "400 on " + req.method() + " " + path_for_log(req) + " (referrer " +
                                (ref.empty() ? "-" : ref) + "): " + kind + " " +
                                (e.field.empty() ? (e.sentence.empty() ? "Bad request." : e.sentence) : e.field));
        return error_page(req, 400, message);
    });
    app.error_handler(500, [](web::Request& req, const web::HttpError&) {
        // The same reference goes into the log and onto the page, so a user who quotes it leads to
        // the log entry.
        const std::string& ref = req.error_reference();
        log::exception("app", "Unhandled error on " + req.method() + " " + req.path() + " [ref " + ref + "]",
                       req.error());
        try {
            if (req.wants_json())
                return web::Response::json(web::Json{{"error", translate(req, kGeneralFailure)}, {"reference", ref}},
                                           500);
            return error_page(req, 500, kGeneralFailure, ref);
        } catch (...) {
            // Translating or rendering can fail for the same reason as the request did, so the
            // last resort is plain, untranslated text that needs neither.
            log::exception("app", "The error page could not be rendered");
            return web::Response::text(kGeneralFailure, 500);
        }
    });
}

}  // namespace vl
