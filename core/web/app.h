// The application object every feature module registers on, and the helpers
// views use. Include this one header.
//
// A feature module opens with its route table; each line says who may use
// the route (core/web/access.h), and hooks join the stage of the request
// chain they belong to (the stages are declared once, by the core):
//
//     void register_gst_routes(web::App& app) {
//         app.get("/gst/returns", "gst_returns", web::OwnerLevel, returns_page);
//         app.route("GET,POST", "/invoices/<int:iid>/edit", "invoice_edit", web::Member, invoice_edit);
//         app.post("/imports/upload", "import_upload", web::OwnerLevel, upload, {.max_body = 2ull << 30});
//         app.post("/restore", "restore", web::InstallAdmin, restore, {.uploads = true});
//         app.before_request(site::stage::audit, "_my_hook", my_hook);
//         app.context_processor(site::stage::page_values, "my_context", my_context);
//     }
//
// Patterns: literal segments and `<name>` (one segment), `<int:name>` (digits)
// and `<path:name>` (the rest, slashes included). A view reads arguments with
// req.arg_int("iid"), form fields with req.f("name"), the request's database
// connection with req.db() (or vl::get_db()), the session with req.session(),
// and answers with render(), redirect(), Response::json(), or leaves early with
// abort(code, sentence) / halt(response).
//
// Run order of a request:
//   1. routing (endpoint, access and view arguments known; an unknown address
//      or method is remembered and raised as 404/405 after the before-hooks),
//   2. before-request hooks, stage by stage, each stage's hooks in the order
//      they joined; the first that answers ends the chain (later hooks and
//      the view do not run),
//   3. the view,
//   4. error handling (HttpError -> the registered page for its code; any
//      other exception -> exception handlers, else the 500 page, logged),
//   5. after-request hooks, stage by stage, on every answer that was produced,
//   6. teardown functions stage by stage, then the app-context teardown
//      (close_db), on every path, exceptions included.
// Context processors run when a template is rendered, stage by stage; a later
// value replaces an earlier one of the same name, and the values the view
// passes replace both. One name is the processors' alone: `frame`, what
// the page frame shows (render_template throws std::logic_error when a view
// passes it).
//
// Thread-safety: register everything before the server starts; afterwards the
// App is read-only and shared by all request threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/web/access.h"
#include "core/web/http.h"
#include "core/web/session.h"
#include "core/web/settings.h"

namespace vl::web {

struct RouteOptions {
    // Largest request body for this route in bytes. 0: MAX_CONTENT_LENGTH for
    // a route that takes uploads, else MAX_FORM_LENGTH. Form text is never
    // kept past MAX_FORM_LENGTH whatever the limit; files and raw bodies past
    // 1 MiB are streamed to temporary files.
    uint64_t max_body = 0;
    // The route takes file uploads or large raw bodies.
    bool uploads = false;
};

using Handler = std::function<Response(Request&)>;
// Returns an answer to end the chain, or nothing to go on.
using BeforeHook = std::function<std::optional<Response>(Request&)>;
using AfterHook = std::function<void(Request&, Response&)>;
// `error` is the failure that ended the request, or null.
using TeardownHook = std::function<void(Request&, std::exception_ptr error)>;
// Adds template values to `ctx` (a JSON object).
using ContextProcessor = std::function<void(Request&, Json& ctx)>;
// What a context processor's values for this request follow from, besides
// the page's template, the view's values and the page slots (see
// App::page_slot): a text that names it (empty when its values never
// change), or nothing when they follow from more than it can name (a
// signed-in person's data, the database, the time). A page is kept
// (App::render_template) only when every context processor names its inputs.
using SteadyKey = std::function<std::optional<std::string>(Request&)>;
// A template section lambda {{#name}}...{{/name}}: gets the section's text
// (rendered with the page values, or raw when registered raw) and returns
// plain text, which the framework HTML-escapes.
using TemplateLambda = std::function<std::string(const std::string& text, Request&)>;
// The page for an HttpError of one status code.
using ErrorHandler = std::function<Response(Request&, const HttpError&)>;
// A handler of escaping exceptions (database errors, ...): an answer, or
// nothing to let the next handler (and finally the 500 page) deal with it.
using ExceptionHandler = std::function<std::optional<Response>(Request&, std::exception_ptr)>;
// Made on the request's thread before routing and destroyed after teardown:
// per-request state that another module keeps for the life of one request
// (the PDF side's render records). Returns an owner of that state.
using RequestScope = std::function<std::shared_ptr<void>(Request&)>;

struct Route {
    std::vector<std::string> methods;
    std::string pattern;
    std::string endpoint;
    Access access;
    Handler handler;
    RouteOptions options;
};

// The named stages of each list of hooks, each in run order. The core
// declares them once, before any hook joins (site::install_pipeline).
struct Stages {
    std::vector<std::string> before, context, after, teardown;
};

class App {
public:
    // Templates from settings.config.RESOURCE_DIR/templates, static files from
    // RESOURCE_DIR/static served under /static/ (endpoint "static").
    explicit App(std::unique_ptr<Settings> settings);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Settings& settings() { return *settings_; }
    const Settings& settings() const { return *settings_; }

    // --- routes. `methods`: "GET", "POST" or several joined by commas;
    // `access`: who may use it (core/web/access.h). Throws std::logic_error
    // for a malformed pattern, an endpoint name already used by another
    // pattern, or a company argument the pattern does not have.
    void route(const std::string& methods, const std::string& pattern, const std::string& endpoint, Access access,
               Handler handler, RouteOptions options = {});
    void get(const std::string& pattern, const std::string& endpoint, Access access, Handler h, RouteOptions o = {}) {
        route("GET", pattern, endpoint, access, std::move(h), o);
    }
    void post(const std::string& pattern, const std::string& endpoint, Access access, Handler h, RouteOptions o = {}) {
        route("POST", pattern, endpoint, access, std::move(h), o);
    }
    bool has_endpoint(const std::string& endpoint) const;
    // The access an endpoint's route declares; null for an unknown endpoint.
    const Access* access_of(std::string_view endpoint) const;
    // Whether some route answers `method` at `path`.
    bool matches(const std::string& method, const std::string& path) const;
    std::vector<Route> routes() const;

    // The address of an endpoint: arguments named in its pattern fill it,
    // the others become the query string (in the given order, URL-encoded).
    // Throws std::invalid_argument for an unknown endpoint or a missing argument.
    std::string url_for(const std::string& endpoint, const UrlArgs& args = {}) const;

    // --- hooks. Each list runs in the stages declared once; a hook joins
    // the end of its stage under a name of its own (listed by the *_names()
    // functions, for tests and logs). Throws std::logic_error for stages
    // declared twice or after a hook joined, for a stage not declared, and
    // for a name already in the same list.
    void declare_stages(Stages stages);
    Stages stages() const;
    void before_request(std::string_view stage, const std::string& name, BeforeHook hook);
    void after_request(std::string_view stage, const std::string& name, AfterHook hook);
    void teardown_request(std::string_view stage, const std::string& name, TeardownHook hook);
    void context_processor(std::string_view stage, const std::string& name, ContextProcessor fn);
    // A context processor that can say what its values follow from: pages
    // whose processors all say so are rendered once per such set of inputs
    // and kept, with only the page slots filled on each request.
    void context_processor(std::string_view stage, const std::string& name, ContextProcessor fn, SteadyKey steady);
    // A value that differs on every page (a form's one-time key, the CSRF
    // token, the address to come back to) and that context processors put at
    // the JSON pointers `at`: a kept page has a slot there, filled with
    // `value(req)` on each request. A kept page never holds such a value.
    void page_slot(std::vector<std::string> at, std::function<std::string(Request&)> value);
    // Runs after every teardown_request function (close_db).
    void teardown_appcontext(const std::string& name, std::function<void()> fn);
    void template_lambda(const std::string& name, TemplateLambda fn, bool raw_text = false);
    // A lambda whose text follows from its section's text and the page's
    // language alone: a page that calls it may still be kept.
    void steady_template_lambda(const std::string& name, TemplateLambda fn, bool raw_text = false);
    void error_handler(int code, ErrorHandler handler);
    void exception_handler(const std::string& name, ExceptionHandler handler);
    // Per-request state, made in registration order and dropped in reverse.
    void request_scope(const std::string& name, RequestScope make);
    // Runs when the application object is destroyed, before anything of it
    // is taken apart, in reverse registration order: a part that serves the
    // application on threads of its own (the office network's LAN server)
    // stops them here, so none of them outlives the routes and hooks it runs.
    void at_close(const std::string& name, std::function<void()> fn);
    // Runs the at_close hooks now, once; the destructor runs them only when
    // this was not called. An owner calls it after stopping its own server,
    // so that every server of the application has stopped before it asks
    // outlived_by_request().
    void close();
    // A server stopped while one of its requests was still running in this
    // application (the request was left to finish on its own thread). Such
    // a request still uses the routes and hooks, so the owner keeps the
    // application alive instead of destroying it; the process is ending.
    void mark_outlived_by_request();
    bool outlived_by_request() const;

    std::vector<std::string> before_request_names() const;     // in run order
    std::vector<std::string> after_request_run_order() const;  // in run order
    std::vector<std::string> teardown_run_order() const;       // in run order, close_db last
    std::vector<std::string> context_processor_names() const;  // in run order
    // "stage: hook" of every list in run order, for the test that holds the
    // whole chain against its order.
    std::vector<std::string> before_request_stages() const;
    std::vector<std::string> after_request_stages() const;
    std::vector<std::string> teardown_stages() const;
    std::vector<std::string> context_processor_stages() const;

    // --- templates (mustache, HTML-escaped by default; {{> name}} includes
    // the template `name` or `name.html`). `name` is a file under templates/,
    // e.g. "error.html". Context processors run first. Throws on a missing or
    // malformed template.
    std::string render_template(Request& req, const std::string& name, const Json& ctx);
    // Drops the template cache (tests that write templates).
    void clear_template_cache();

    // Serves one request through the whole pipeline (used by the server).
    struct Internals;
    Internals& internals() { return *in_; }

private:
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<Internals> in_;
};

// How an owner ends its application once its own server has stopped: closes
// it (the office network's server stops too). When a request still runs in
// it (outlived_by_request) the application is taken from `app` and left to
// the process's end, never destroyed; otherwise the owner destroys it as
// before.
void close_app(std::unique_ptr<App>& app);

// --- helpers for views (they act on the request given, or on the request the
// calling thread is serving)

// The request this thread is serving; throws std::logic_error outside a request.
Request& current_request();
bool has_request();

// The rendered page with status `status`.
Response render(Request& req, const std::string& name);
Response render(Request& req, const std::string& name, const Json& ctx, int status = 200);
// Inside a context processor: whether the page being rendered names `value`
// somewhere (true outside a page render). Lets a processor skip building a
// large value that the page never shows.
bool page_mentions(Request& req, std::string_view value);
Response redirect(const std::string& location, int status = 302);
// Redirect to an endpoint's address.
Response redirect_to(Request& req, const std::string& endpoint, const UrlArgs& args = {});
std::string url_for(const std::string& endpoint, const UrlArgs& args = {});

// Flash messages: stored in the session until the next rendered page takes them.
// Categories in use: "ok", "error", "info", "warning". Only the newest six
// wait; a message repeating typed text should text::clip() it (core/base/text_norm.h).
// A message longer than 300 characters waits whole with the NoticeKeeper
// service (the signed-in browser's session record) and only its key travels
// in the cookie; without a keeper, or when it cannot keep it, the message is
// cut at 300 characters.
void flash(Request& req, const std::string& message, const std::string& category = "info");
// Takes the waiting messages out of the session: (category, message) pairs.
std::vector<std::pair<std::string, std::string>> take_flashes(Request& req);

// Where a notice too long for the session cookie waits until a page shows it.
// Offered through the services (core/web/services.h). Called on request
// threads; an implementation keeps nothing in memory between requests.
class NoticeKeeper {
public:
    virtual ~NoticeKeeper() = default;
    // Keeps the notice for this browser; the key to take it back with, or
    // nothing when it cannot be kept (no signed-in session). Never throws.
    virtual std::optional<std::string> keep(Request& req, const std::string& category, const std::string& message) = 0;
    // The notice kept under `key`, removed as it is taken; nothing when gone.
    // Never throws.
    virtual std::optional<std::pair<std::string, std::string>> take(Request& req, const std::string& key) = 0;
};

// The page a POST came from: the form's `_back` field (a path of this
// program, set by app.js on every form), else the Referer when it is this
// server's, else `fallback`. Never an address of another site: a safe target
// for a redirect.
std::string back_url(Request& req, const std::string& fallback);

// A page answer or a JSON answer for a user-facing failure, as described at UserError.
Response user_error_response(Request& req, const std::string& sentence, int json_status = 400);

}  // namespace vl::web
