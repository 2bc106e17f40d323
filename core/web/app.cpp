/*
 * Keeps an application's routes and hooks and carries each request through them. Routes are
 * compiled when registered; a request's path is split, matched and ranked, and then the before
 * hooks, the view, the after hooks, the session cookie and the teardowns run in that order. What
 * the before hooks or the view throw is turned into an answer, so the later steps still run.
 * Routes and hooks live in App::Internals, while the request being served is reached through a
 * thread-local pointer. The last part holds helpers for links, waiting messages and the way back.
 */
#include "core/web/app.h"
#include "core/web/kept_to_exit.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/web/app_internal.h"
#include "core/web/forms.h"
#include "core/web/request_impl.h"
#include "core/web/static_files.h"
#include "core/web/util.h"

namespace vl::web {

namespace {

// Each thread has its own pointer, so requests served on different threads do not see each other.
// It is set only while CurrentRequest lives, which is the length of handle.
thread_local Request* t_request = nullptr;

// Browsers keep cookies of up to 4096 bytes, name and attributes included.
constexpr size_t kMaxSessionCookieBytes = 3800;
constexpr size_t kMaxFlashChars = 300;
// Adding a seventh message drops the oldest one.
constexpr size_t kMaxWaitingFlashes = 6;

// Puts back the previous pointer and not null, so a request handled inside another on the same
// thread gives the outer one back when it ends.
struct CurrentRequest {
    Request* prev;
    explicit CurrentRequest(Request* r) : prev(t_request) { t_request = r; }
    ~CurrentRequest() { t_request = prev; }
};

// Turns "get, POST" into GET and POST. Blank pieces are dropped, so an empty result means no
// method was named, which route() refuses.
std::vector<std::string> split_methods(const std::string& methods) {
    std::vector<std::string> out;
    std::stringstream ss(methods);
    std::string m;
    while (std::getline(ss, m, ',')) {
        m = trim(m);
        for (auto& c : m) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!m.empty()) out.push_back(m);
    }
    return out;
}

// Cuts a pattern into literal and argument segments and throws std::logic_error on a malformed
// one, so a mistake shows at registration and not at a request. An argument without a converter
// name is a String. The pattern "/" gives no segments and no trailing slash, which is what
// split_path gives for the same path.
std::vector<Segment> compile_pattern(const std::string& pattern, bool& trailing) {
    if (pattern.empty() || pattern[0] != '/') throw std::logic_error("Route pattern must begin with '/': " + pattern);
    std::vector<Segment> segs;
    trailing = pattern.size() > 1 && pattern.back() == '/';
    std::string body = pattern.substr(1);
    if (trailing) body.pop_back();
    if (body.empty()) return segs;
    std::stringstream ss(body);
    std::string part;
    while (std::getline(ss, part, '/')) {
        Segment s;
        if (part.size() >= 2 && part.front() == '<' && part.back() == '>') {
            std::string inner = part.substr(1, part.size() - 2);
            auto colon = inner.find(':');
            std::string conv = colon == std::string::npos ? "string" : inner.substr(0, colon);
            s.text = colon == std::string::npos ? inner : inner.substr(colon + 1);
            if (conv == "string")
                s.kind = Segment::String;
            else if (conv == "int")
                s.kind = Segment::Int;
            else if (conv == "path")
                s.kind = Segment::Path;
            else
                throw std::logic_error("Unknown converter in route pattern: " + pattern);
            if (s.text.empty()) throw std::logic_error("Unnamed argument in route pattern: " + pattern);
        } else {
            if (part.find('<') != std::string::npos || part.find('>') != std::string::npos)
                throw std::logic_error("Malformed route pattern: " + pattern);
            s.kind = Segment::Literal;
            s.text = part;
        }
        segs.push_back(std::move(s));
    }
    // A path argument takes all remaining parts in match, so a segment after it could not be
    // reached.
    for (size_t i = 0; i + 1 < segs.size(); ++i)
        if (segs[i].kind == Segment::Path) throw std::logic_error("<path:...> must be last: " + pattern);
    return segs;
}

// Splits a request path the way compile_pattern splits a pattern: "/a/b/" gives a and b with
// trailing set, and "/" gives no parts. Empty pieces are kept, so "/a//b" gives a, an empty part
// and b, and a String segment refuses the empty one.
std::vector<std::string> split_path(const std::string& path, bool& trailing) {
    std::vector<std::string> parts;
    trailing = path.size() > 1 && path.back() == '/';
    size_t pos = 1;
    std::string p = trailing ? path.substr(0, path.size() - 1) : path;
    if (p.size() <= 1) return parts;
    // Includes pos equal to the size, so that "/a//", cut to "/a/", still yields its empty last
    // part.
    while (pos <= p.size()) {
        size_t slash = p.find('/', pos);
        if (slash == std::string::npos) slash = p.size();
        parts.push_back(p.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return parts;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Matches a route against path parts; fills args. Segment ranks decide
// between several matching routes: a literal beats an int, an int beats a
// string, a string beats a path.
bool match(const CompiledRoute& r, const std::vector<std::string>& parts, bool trailing, ViewArgs& args,
           std::vector<int>& rank) {
    // Every request is held against every route: most are told apart by
    // their number of parts, their slash or their first word before anything
    // is copied.
    const bool ends_in_path = !r.segments.empty() && r.segments.back().kind == Segment::Path;
    if (!ends_in_path && (r.segments.size() != parts.size() || trailing != r.trailing_slash)) return false;
    // A path argument needs at least one part of its own, so the route cannot match with fewer
    // parts than segments.
    if (ends_in_path && parts.size() < r.segments.size()) return false;
    // The two size checks above ensure that parts is not empty when the route has a segment, so
    // parts[0] exists here.
    if (!r.segments.empty() && r.segments.front().kind == Segment::Literal && r.segments.front().text != parts[0])
        return false;
    args.clear();
    rank.clear();
    size_t i = 0;
    for (size_t s = 0; s < r.segments.size(); ++s) {
        const auto& seg = r.segments[s];
        // Joins the remaining parts again: for the static route, "/static/css/site.css" gives the
        // argument "css/site.css". The slash at the end goes into the argument, because the
        // route's own trailing flag is not compared when it ends in a path.
        if (seg.kind == Segment::Path) {
            if (i >= parts.size()) return false;
            std::string rest;
            for (size_t k = i; k < parts.size(); ++k) rest += (k > i ? "/" : "") + parts[k];
            if (trailing) rest += "/";
            args[seg.text] = rest;
            rank.push_back(0);
            return true;
        }
        if (i >= parts.size()) return false;
        const auto& p = parts[i];
        switch (seg.kind) {
            case Segment::Literal:
                if (p != seg.text) return false;
                rank.push_back(3);
                break;
            case Segment::Int:
                // Eighteen digits fit in a long long, so std::stoll below cannot overflow. A
                // longer number counts as no match.
                if (!all_digits(p) || p.size() > 18) return false;
                // The round trip through a number drops leading zeros, so "007" reaches the view
                // as "7".
                args[seg.text] = std::to_string(std::stoll(p));
                rank.push_back(2);
                break;
            case Segment::String:
                if (p.empty()) return false;
                args[seg.text] = p;
                rank.push_back(1);
                break;
            default:
                break;
        }
        ++i;
    }
    if (i != parts.size()) return false;
    return trailing == r.trailing_slash;
}

// Calls fn(route) for each route that may match `parts`, in the order the
// routes were added.
template <class Fn>
void each_candidate(const App::Internals& in, const std::vector<std::string>& parts, Fn&& fn) {
    // Holding the shared pointer keeps this index alive through the loop, even if a newer one
    // takes its place meanwhile.
    auto index = in.route_index();
    static const std::vector<size_t> kNone;
    const std::vector<size_t>* first = &kNone;
    if (!parts.empty())
        if (auto it = index->by_first.find(parts[0]); it != index->by_first.end()) first = &it->second;
    const std::vector<size_t>& others = index->others;
    size_t a = 0, b = 0;
    while (a < first->size() || b < others.size()) {
        // Both lists hold ascending positions, so taking the smaller head each time restores the
        // order of registration. With 0 and 3 in the first and 1 and 4 in the other, the calls go
        // 0, 1, 3, 4. resolve relies on this order to settle equal ranks.
        size_t i = b >= others.size() || (a < first->size() && (*first)[a] < others[b]) ? (*first)[a++] : others[b++];
        fn(in.routes[i]);
    }
}

// Works byte by byte: letters, digits and the listed signs stay as they are, and the rest goes
// through url_encode. A slash stays only in a path argument; in any other it would cut the value
// into two segments.
std::string encode_path_arg(const std::string& v, bool keep_slash) {
    std::string out;
    for (unsigned char c : v) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/') || c == '@' ||
            c == ':' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
            c == ',' || c == ';' || c == '=') {
            out.push_back(char(c));
        } else {
            out += url_encode(std::string(1, char(c)));
        }
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------ App

App::Internals::Internals(App& a) : app(a), templates(a.settings().config.RESOURCE_DIR / "templates") {}

// Builds the index at the first call and again when the number of routes differs from the count it
// was made with. A finished index is not changed: a new one replaces it under the lock, so callers
// may read theirs without locking.
std::shared_ptr<const RouteIndex> App::Internals::route_index() const {
    std::lock_guard lock(route_index_mu);
    if (route_index_made && route_index_made->count == routes.size()) return route_index_made;
    auto index = std::make_shared<RouteIndex>();
    index->count = routes.size();
    for (size_t i = 0; i < routes.size(); ++i) {
        const auto& segs = routes[i].segments;
        // Routes that start with an argument, and "/" itself, have no fixed first word. They go to
        // the other list, which is tried for every path.
        if (!segs.empty() && segs.front().kind == Segment::Literal)
            index->by_first[segs.front().text].push_back(i);
        else
            index->others.push_back(i);
    }
    route_index_made = index;
    return index;
}

App::App(std::unique_ptr<Settings> settings) : settings_(std::move(settings)) {
    // The Internals constructor reads the resource folder through a.settings(), so settings_ must
    // be filled before this line.
    in_ = std::make_unique<Internals>(*this);
    auto static_dir = settings_->config.RESOURCE_DIR / "static";
    get("/static/<path:filename>", "static", Open.in_client_window().for_strangers(), [static_dir](Request& req) {
        // A file provided in memory comes before one of the same name on disk, and brings its own
        // content type and, if set, its Cache-Control.
        if (const auto* made = req.app().settings().services.find<MadeStaticFiles>()) {
            auto it = made->by_name.find(req.arg("filename"));
            if (it != made->by_name.end()) {
                Response r;
                r.body = it->second.body;
                r.content_type = it->second.content_type;
                if (!it->second.cache_control.empty()) r.set_header("Cache-Control", it->second.cache_control);
                return r;
            }
        }
        // Resolve and check that the file stays inside the static folder.
        std::error_code ec;
        auto base = std::filesystem::weakly_canonical(static_dir, ec);
        auto target = std::filesystem::weakly_canonical(static_dir / req.arg("filename"), ec);
        if (ec) abort(404);
        // Both paths are resolved first, so the relative path shows where the target really lies.
        // An argument of "../x" gives "../x" here, which starts with ".." and ends as 404, as do
        // folders and names that do not exist.
        auto rel = target.lexically_relative(base);
        if (rel.empty() || rel.native().rfind("..", 0) == 0 || !std::filesystem::is_regular_file(target, ec))
            abort(404);
        return Response::send_file(target);
    });
}

App::~App() { close(); }

// Runs the closing functions once, the last registered first, so a part is closed before the
// earlier ones it may build on. One that throws is logged and the rest still run. The destructor
// calls this too, which does nothing after an explicit close.
void App::close() {
    std::call_once(in_->closed, [this] {
        for (auto it = in_->at_close.rbegin(); it != in_->at_close.rend(); ++it) {
            try {
                it->second();
            } catch (...) {
                log::exception("app", "Closing " + it->first + " failed");
            }
        }
    });
}

void App::mark_outlived_by_request() { in_->outlived_by_request = true; }
bool App::outlived_by_request() const { return in_->outlived_by_request; }

// Closes the application in either case. One marked as outlived by a request is then handed to
// keep_until_exit, which leaves the caller's pointer empty; otherwise the caller still owns the
// closed object.
void close_app(std::unique_ptr<App>& app) {
    if (!app) return;
    app->close();
    if (app->outlived_by_request()) keep_until_exit(std::move(app));
}

// Makes its checks before the route is added, so a refused registration leaves the table as it
// was. An endpoint may be registered again under the same pattern, for instance for another
// method, but not under a different one. by_endpoint keeps the first registration, and that is the
// one url_for and access_of read.
void App::route(const std::string& methods, const std::string& pattern, const std::string& endpoint, Access access,
                Handler handler, RouteOptions options) {
    if (endpoint.empty()) throw std::logic_error("Route without an endpoint name: " + pattern);
    CompiledRoute cr;
    cr.segments = compile_pattern(pattern, cr.trailing_slash);
    cr.route = Route{split_methods(methods), pattern, endpoint, access, std::move(handler), options};
    if (cr.route.methods.empty()) throw std::logic_error("Route without methods: " + pattern);
    // The argument must be an int argument of this very pattern, so a misspelt name stops the
    // registration instead of surfacing at a request.
    if (access.company_arg) {
        bool named = std::any_of(cr.segments.begin(), cr.segments.end(), [&](const Segment& seg) {
            return seg.kind == Segment::Int && seg.text == access.company_arg;
        });
        if (!named)
            throw std::logic_error("Route " + pattern + " names no <int:" + access.company_arg + "> for its company");
    }
    auto it = in_->by_endpoint.find(endpoint);
    if (it != in_->by_endpoint.end() && in_->routes[it->second].route.pattern != pattern)
        throw std::logic_error("Endpoint " + endpoint + " is already used by " + in_->routes[it->second].route.pattern);
    in_->routes.push_back(std::move(cr));
    if (it == in_->by_endpoint.end()) in_->by_endpoint[endpoint] = in_->routes.size() - 1;
}

bool App::has_endpoint(const std::string& endpoint) const { return in_->by_endpoint.count(endpoint) > 0; }

// Gives the access of the first route registered under the endpoint, or null for an unknown name.
// The pointer refers to the table's own entry, not to a copy.
const Access* App::access_of(std::string_view endpoint) const {
    auto it = in_->by_endpoint.find(std::string(endpoint));
    return it == in_->by_endpoint.end() ? nullptr : &in_->routes[it->second].route.access;
}

// Ranks are ignored here, since one route that fits both path and method settles the question.
// HEAD is looked up as GET, as in resolve.
bool App::matches(const std::string& method, const std::string& path) const {
    std::string m = method == "HEAD" ? "GET" : method;
    bool trailing = false;
    auto parts = split_path(path, trailing);
    ViewArgs args;
    std::vector<int> rank;
    bool found = false;
    each_candidate(*in_, parts, [&](const CompiledRoute& r) {
        if (!found && match(r, parts, trailing, args, rank) &&
            std::find(r.route.methods.begin(), r.route.methods.end(), m) != r.route.methods.end())
            found = true;
    });
    return found;
}

std::vector<Route> App::routes() const {
    std::vector<Route> out;
    for (const auto& r : in_->routes) out.push_back(r.route);
    return out;
}

// Fills the route's arguments from args and puts the unused ones into the query. For alter_company
// with cid 7 and an extra tab of x, the result is "/companies/7/alter?tab=x". An unknown endpoint,
// a missing argument or a non-numeric int argument throws std::invalid_argument.
std::string App::url_for(const std::string& endpoint, const UrlArgs& args) const {
    auto it = in_->by_endpoint.find(endpoint);
    if (it == in_->by_endpoint.end()) throw std::invalid_argument("url_for: unknown endpoint " + endpoint);
    const auto& r = in_->routes[it->second];
    std::vector<bool> used(args.size(), false);
    auto find_arg = [&](const std::string& name) -> const std::string* {
        // The first argument of a name is used and marked. A second one of the same name stays
        // unmarked and so ends up in the query.
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i].first == name) {
                used[i] = true;
                return &args[i].second.text;
            }
        return nullptr;
    };
    std::string url;
    for (const auto& seg : r.segments) {
        url += "/";
        if (seg.kind == Segment::Literal) {
            url += seg.text;
            continue;
        }
        const std::string* v = find_arg(seg.text);
        if (!v) throw std::invalid_argument("url_for(" + endpoint + "): missing argument " + seg.text);
        if (seg.kind == Segment::Int && !all_digits(*v))
            throw std::invalid_argument("url_for(" + endpoint + "): " + seg.text + " must be a whole number");
        url += encode_path_arg(*v, seg.kind == Segment::Path);
    }
    // The pattern "/" has no segments and leaves url empty, so it gets its slash here as well.
    if (r.trailing_slash || url.empty()) url += "/";
    std::string q;
    for (size_t i = 0; i < args.size(); ++i) {
        if (used[i]) continue;
        q += (q.empty() ? "?" : "&") + url_encode(args[i].first) + "=" + url_encode(args[i].second.text);
    }
    return url + q;
}

void App::declare_stages(Stages stages) {
    in_->before.declare(stages.before);
    in_->context_processors.declare(stages.context);
    in_->after.declare(stages.after);
    in_->teardown.declare(stages.teardown);
}
Stages App::stages() const {
    return {in_->before.stage_names(), in_->context_processors.stage_names(), in_->after.stage_names(),
            in_->teardown.stage_names()};
}
void App::before_request(std::string_view stage, const std::string& name, BeforeHook hook) {
    in_->before.add(stage, name, std::move(hook));
}
void App::after_request(std::string_view stage, const std::string& name, AfterHook hook) {
    in_->after.add(stage, name, std::move(hook));
}
void App::teardown_request(std::string_view stage, const std::string& name, TeardownHook hook) {
    in_->teardown.add(stage, name, std::move(hook));
}
void App::context_processor(std::string_view stage, const std::string& name, ContextProcessor fn) {
    in_->context_processors.add(stage, name, ContextHook{std::move(fn), {}});
}
void App::context_processor(std::string_view stage, const std::string& name, ContextProcessor fn, SteadyKey steady) {
    in_->context_processors.add(stage, name, ContextHook{std::move(fn), std::move(steady)});
}
void App::page_slot(std::vector<std::string> at, std::function<std::string(Request&)> value) {
    in_->page_slots.push_back(PageSlot{std::move(at), std::move(value)});
}
void App::teardown_appcontext(const std::string& name, std::function<void()> fn) {
    in_->teardown_app.emplace_back(name, std::move(fn));
}
// Registering a name again replaces the earlier function, steady or not, since both kinds share
// one table.
void App::template_lambda(const std::string& name, TemplateLambda fn, bool raw_text) {
    in_->lambdas[name] = Lambda{std::move(fn), raw_text, false};
}
void App::steady_template_lambda(const std::string& name, TemplateLambda fn, bool raw_text) {
    in_->lambdas[name] = Lambda{std::move(fn), raw_text, true};
}
// There is one handler for each code and the last one set wins. Exception handlers are different:
// they are collected and tried in order.
void App::error_handler(int code, ErrorHandler handler) { in_->error_handlers[code] = std::move(handler); }
void App::exception_handler(const std::string& name, ExceptionHandler handler) {
    in_->exception_handlers.emplace_back(name, std::move(handler));
}

void App::at_close(const std::string& name, std::function<void()> fn) {
    in_->at_close.emplace_back(name, std::move(fn));
}

void App::request_scope(const std::string& name, RequestScope make) {
    in_->request_scopes.emplace_back(name, std::move(make));
}

std::vector<std::string> App::before_request_names() const { return in_->before.names(); }
std::vector<std::string> App::after_request_run_order() const { return in_->after.names(); }
// The application teardowns follow the staged ones, the same order in which handle runs them.
std::vector<std::string> App::teardown_run_order() const {
    std::vector<std::string> out = in_->teardown.names();
    for (auto& t : in_->teardown_app) out.push_back(t.first);
    return out;
}
std::vector<std::string> App::context_processor_names() const { return in_->context_processors.names(); }
std::vector<std::string> App::before_request_stages() const { return in_->before.staged_names(); }
std::vector<std::string> App::after_request_stages() const { return in_->after.staged_names(); }
std::vector<std::string> App::teardown_stages() const { return in_->teardown.staged_names(); }
std::vector<std::string> App::context_processor_stages() const { return in_->context_processors.staged_names(); }

// ------------------------------------------------------------ pipeline

void App::Internals::resolve(Request& req) const {
    auto& im = req.impl();
    std::string method = im.method == "HEAD" ? "GET" : im.method;
    bool trailing = false;
    auto parts = split_path(im.path, trailing);
    const CompiledRoute* best = nullptr;
    std::vector<int> best_rank, rank;
    ViewArgs best_args, args;
    std::vector<std::string> allowed;
    each_candidate(*this, parts, [&](const CompiledRoute& r) {
        if (!match(r, parts, trailing, args, rank)) return;
        bool method_ok = std::find(r.route.methods.begin(), r.route.methods.end(), method) != r.route.methods.end();
        // The path exists but not for this method. Its methods are gathered without repeats, so
        // the answer can be a 405 that names them instead of a 404.
        if (!method_ok) {
            for (const auto& m : r.route.methods)
                if (std::find(allowed.begin(), allowed.end(), m) == allowed.end()) allowed.push_back(m);
            return;
        }
        // Ranks compare from the left, with 3 for a literal, 2 for an int, 1 for a string and 0
        // for a path. For "/items/new", a route with the literal new ranks 3, 3 and beats one with
        // a string argument at 3, 1. The comparison is strict, so of two equal ranks the route
        // registered first stays.
        if (!best || rank > best_rank) {
            best = &r;
            best_rank = rank;
            best_args = args;
        }
    });
    if (best) {
        im.route = &best->route;
        im.endpoint = best->route.endpoint;
        im.view_args = std::move(best_args);
        // An explicit limit goes before the general upload limit. A route with neither leaves the
        // request's limit as it was.
        const auto& o = best->route.options;
        if (o.max_body)
            im.max_body = o.max_body;
        else if (o.uploads)
            im.max_body = app.settings().MAX_CONTENT_LENGTH;
        return;
    }
    if (!allowed.empty()) {
        // The error is only noted here and im.route is left unset. handle throws it after the
        // before hooks, so those also run for addresses without a route and must not count on
        // having one.
        im.routing_error = 405;
        if (std::find(allowed.begin(), allowed.end(), "GET") != allowed.end()) allowed.push_back("HEAD");
        allowed.push_back("OPTIONS");
        std::string a;
        for (const auto& m : allowed) a += (a.empty() ? "" : ", ") + m;
        im.allowed_methods = a;
    } else {
        im.routing_error = 404;
    }
}

// Needs no template, so it still works when rendering is what failed. The sentence is escaped, and
// an empty one gives way to the status text.
Response default_error_page(int code, const std::string& sentence) {
    std::string title = std::to_string(code) + " " + status_text(code);
    std::string body = "<!doctype html>\n<html lang=en>\n<title>" + html_escape(title) + "</title>\n<h1>" +
                       html_escape(status_text(code)) + "</h1>\n<p>" +
                       html_escape(sentence.empty() ? status_text(code) : sentence) + "</p>\n";
    return Response::html(body, code);
}

// Asks the handler registered for the code, or else builds the plain page. A handler may throw
// from here; handle catches that and treats it as a failure of the request.
Response App::Internals::error_response(Request& req, const HttpError& e) {
    Response r;
    auto it = error_handlers.find(e.code);
    if (it != error_handlers.end()) {
        r = it->second(req, e);
    } else {
        r = default_error_page(e.code, e.sentence);
    }
    if (e.code == 405 && !req.impl().allowed_methods.empty()) r.set_header("Allow", req.impl().allowed_methods);
    // Part of the refused body may still be on its way, and on a kept connection it would be read
    // as the next request.
    if (e.code == 413) r.close_connection = true;
    return r;
}

// Finds the answer to an unexpected exception. The error and its reference are stored first, so
// that handlers and the error page can use them. Handlers are tried in the order they were added:
// the first that returns an answer wins, a Halt counts as an answer, and one that fails is logged
// and passed over. After them comes the 500 handler, then the plain page.
Response App::Internals::exception_response(Request& req, std::exception_ptr ep) {
    req.impl().error = ep;
    req.impl().error_reference = random_hex(4);
    for (auto& [name, h] : exception_handlers) {
        try {
            if (auto r = h(req, ep)) return *r;
        } catch (const Halt& halt) {
            return halt.response();
        } catch (...) {
            log::exception("app", "Exception handler " + name + " failed");
        }
    }
    HttpError e(500, "");
    auto it = error_handlers.find(500);
    if (it != error_handlers.end()) {
        try {
            return it->second(req, e);
        } catch (...) {
            // The error page itself failed, so the answer is plain text that needs neither
            // template nor handler.
            log::exception("app", "The error page could not be rendered");
            return Response::text(
                "Something went wrong. Please try again. If it keeps happening, open Help > Contact support (the "
                "details were saved in the log file).",
                500);
        }
    }
    log::exception("app", "Unhandled error on " + req.method() + " " + req.path() + " [ref " +
                              req.impl().error_reference + "]", ep);
    return default_error_page(500, "Reference " + req.impl().error_reference);
}

Response App::Internals::handle(Request& req) {
    // Declared first and so destroyed last: current_request() still works while the request scopes
    // below are being released.
    CurrentRequest cur(&req);
    // Destroyed in reverse order after everything below (members of one
    // vector are destroyed front to back, so keep them in a reversed holder).
    struct Scopes {
        std::vector<std::shared_ptr<void>> held;
        ~Scopes() {
            while (!held.empty()) held.pop_back();
        }
    } scopes;
    for (auto& [name, make] : request_scopes) scopes.held.push_back(make(req));
    auto& im = req.impl();
    im.context = std::make_unique<AppContext>(app);
    Response resp;
    std::exception_ptr failure;

    // Runs fn and turns what it throws into resp. A Halt brings its answer with it, an HttpError
    // goes to the page for its code, and a UserError becomes a sentence for the person. These
    // count as ordinary outcomes and leave failure empty, unless the HttpError page throws. Any
    // other exception sets failure, which the teardowns receive.
    auto run_guarded = [&](auto&& fn) {
        try {
            fn();
        } catch (const Halt& h) {
            resp = h.response();
        } catch (const HttpError& e) {
            try {
                resp = error_response(req, e);
            } catch (...) {
                failure = std::current_exception();
                resp = exception_response(req, failure);
            }
        } catch (const UserError& e) {
            resp = user_error_response(req, e.what());
        } catch (...) {
            failure = std::current_exception();
            resp = exception_response(req, failure);
        }
    };

    {
        // The session is decoded before any hook runs, since hooks such as the session check read
        // it.
        std::string cookie = req.cookie(kSessionCookie);
        if (!cookie.empty()) im.session.decode(cookie, app.settings().SECRET_KEY);
    }

    run_guarded([&] {
        // Comes before the hooks, so that they can see the matched endpoint and its declared
        // access.
        resolve(req);
        bool answered = false;
        before.each([&](const std::string&, const auto& e) {
            // each() visits the hooks that are left as well, so this flag is what keeps them from
            // running once one has answered.
            if (answered) return;
            if (auto r = e.hook(req)) {
                resp = std::move(*r);
                answered = true;
            }
        });
        if (answered) return;
        // Raised only after the hooks, so an answer from a hook goes ahead of the 404 or 405. It
        // also guards the next line, where im.route would be null.
        if (im.routing_error) throw HttpError(im.routing_error, "");
        resp = im.route->handler(req);
    });

    // After-request hooks in their stages, each on the answer so far.
    after.each([&](const std::string&, const auto& e) {
        try {
            e.hook(req, resp);
        } catch (...) {
            failure = std::current_exception();
            log::exception("app", "After-request hook " + e.name + " failed on " + req.method() + " " + req.path());
            // The half-finished answer is replaced by a plain 500. Location and
            // Content-Disposition are left behind, since they would send the browser elsewhere or
            // make it save the error page as a file. The remaining hooks then run on the
            // replacement.
            Response err = default_error_page(500, "");
            // Keep the headers other hooks already set (security headers).
            for (const auto& h : resp.headers())
                if (!iequals(h.first, "Location") && !iequals(h.first, "Content-Disposition"))
                    err.add_header(h.first, h.second);
            resp = std::move(err);
        }
    });

    // The session cookie: sent again when changed, and always for a permanent
    // session so that its expiry keeps moving forward.
    try {
        const auto& st = app.settings();
        auto& s = im.session;
        if (s.modified() || (s.permanent() && !s.keys().empty())) {
            // An emptied session that is not permanent needs no cookie. The deletion is sent only
            // when the browser actually brought one.
            if (s.keys().empty() && !s.permanent()) {
                if (!req.cookie(kSessionCookie).empty()) resp.delete_cookie(kSessionCookie);
            } else {
                CookieOptions o;
                o.http_only = st.SESSION_COOKIE_HTTPONLY;
                o.secure = st.SESSION_COOKIE_SECURE;
                o.same_site = st.SESSION_COOKIE_SAMESITE;
                if (s.permanent()) o.max_age_seconds = st.PERMANENT_SESSION_LIFETIME;
                std::string value = s.encode(st.SECRET_KEY);
                // A browser drops a cookie past 4 KB whole, and the person with
                // it is signed out: messages waiting to be shown give way first.
                while (value.size() > kMaxSessionCookieBytes && s.has("_flashes")) {
                    // Each round takes the list out and puts it back without its oldest message:
                    // three become two, then one, then none. With the last one gone the key is not
                    // set again, so the loop ends even if the cookie is still too long.
                    Json list = s.pop("_flashes");
                    if (list.is_array() && list.size() > 1) {
                        list.erase(list.begin());
                        s.set("_flashes", list);
                    }
                    value = s.encode(st.SECRET_KEY);
                }
                if (value.size() > kMaxSessionCookieBytes)
                    log::warning("app", "The session cookie of " + req.path() + " is " + std::to_string(value.size()) +
                                            " bytes");
                resp.set_cookie(kSessionCookie, value, o);
            }
            // The answer depended on the session, so a cache must not give it to a browser with
            // another cookie.
            resp.add_header("Vary", "Cookie");
        }
    } catch (...) {
        log::exception("app", "The session could not be saved");
    }

    // A failure in an after-request hook does not pass through exception_response, so the error is
    // recorded again here, before the teardowns read it. Without a failure this sets it to null.
    im.error = failure;
    teardown.each([&](const std::string&, const auto& e) {
        try {
            e.hook(req, failure);
        } catch (...) {
            log::exception("app", "Teardown " + e.name + " failed");
        }
    });
    // These run after the staged teardowns and get neither the request nor the failure. Each is
    // guarded by itself, so one that throws does not keep the next from running.
    for (auto& [name, fn] : teardown_app) {
        try {
            fn();
        } catch (...) {
            log::exception("app", "Teardown " + name + " failed");
        }
    }
    // Whatever a teardown left open is closed (and rolled back) here.
    im.context.reset();
    return resp;
}

// ------------------------------------------------------------ helpers

Request& current_request() {
    // Throws on a thread that is not inside handle, such as a background worker. Code that may run
    // in both places asks has_request() first.
    if (!t_request) throw std::logic_error("No request is being served on this thread");
    return *t_request;
}

bool has_request() { return t_request != nullptr; }

Response render(Request& req, const std::string& name) { return render(req, name, Json::object(), 200); }

Response render(Request& req, const std::string& name, const Json& ctx, int status) {
    return Response::html(req.app().render_template(req, name, ctx), status);
}

Response redirect(const std::string& location, int status) { return Response::redirect(location, status); }

Response redirect_to(Request& req, const std::string& endpoint, const UrlArgs& args) {
    return Response::redirect(req.app().url_for(endpoint, args));
}

std::string url_for(const std::string& endpoint, const UrlArgs& args) {
    return current_request().app().url_for(endpoint, args);
}

// Adds a message to the list in the session, where take_flashes collects it, in this request or a
// later one. A stored value that is not a list is replaced by a fresh one.
void flash(Request& req, const std::string& message, const std::string& category) {
    Json list = req.session().get("_flashes");
    if (!list.is_array()) list = Json::array();
    // The messages travel in the session cookie: each is bounded, and only the
    // newest few wait. A longer one waits whole beside the session on the
    // server, its key in the cookie: a notice cut mid-sentence says something
    // else than it was written to say.
    std::optional<std::string> key;
    // clip returns a short enough text unchanged, so a difference means the message is too long.
    // If no keeper is provided, or it returns none, key stays empty and the shortened text goes
    // into the cookie.
    if (text::clip(message, kMaxFlashChars) != message)
        if (auto* keeper = req.app().settings().services.find<NoticeKeeper>()) key = keeper->keep(req, category, message);
    if (key)
        list.push_back(Json::array({category, "", *key}));
    else
        list.push_back(Json::array({category, text::clip(message, kMaxFlashChars)}));
    while (list.size() > kMaxWaitingFlashes) list.erase(list.begin());
    req.session().set("_flashes", list);
}

// Takes the messages out of the session, so each is handed over once. An entry of two items
// carries category and text. One of three carries the keeper's key in third place, as flash wrote
// it, and its text is fetched from the keeper. Entries of another shape are skipped.
std::vector<std::pair<std::string, std::string>> take_flashes(Request& req) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!req.session().has("_flashes")) return out;
    Json list = req.session().pop("_flashes");
    if (!list.is_array()) return out;
    auto* keeper = req.app().settings().services.find<NoticeKeeper>();
    for (const auto& item : list) {
        if (!item.is_array() || item.size() < 2 || !item[0].is_string() || !item[1].is_string()) continue;
        if (item.size() == 3 && item[2].is_string()) {
            // A notice that the keeper no longer has, or cannot read, is left out without an
            // error.
            if (keeper)
                if (auto kept = keeper->take(req, item[2].get<std::string>())) out.push_back(std::move(*kept));
            continue;
        }
        if (item.size() == 2) out.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    }
    return out;
}

namespace {
// A path of this program: begins with one slash, no scheme or host.
bool local_path(const std::string& p) {
    // Browsers read "//host" and "/\host" as the address of another server, so both are refused
    // although they begin with a slash. Control characters and backslashes are refused anywhere in
    // the text; "/bills?p=2" passes.
    if (p.empty() || p[0] != '/' || p.rfind("//", 0) == 0 || p.rfind("/\\", 0) == 0) return false;
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}
}  // namespace

std::string back_url(Request& req, const std::string& fallback) {
    // Pages send no Referer (Referrer-Policy: no-referrer), so page forms
    // carry their own address in `_back` (added by app.js).
    if (req.method() == "POST") {
        std::string back;
        // Reading the form can throw. back then stays empty, local_path refuses it, and the
        // Referer below is tried instead.
        try {
            back = req.form("_back");
        } catch (...) {
        }
        if (local_path(back)) return back;
    }
    std::string ref = req.referrer();
    if (ref.empty()) return fallback;
    if (ref[0] == '/') return local_path(ref) ? ref : fallback;
    // Only an address of this server: scheme://host[:port]/path with the host
    // the request came to.
    auto scheme_end = ref.find("://");
    if (scheme_end == std::string::npos) return fallback;
    auto path_start = ref.find('/', scheme_end + 3);
    // Host and port are compared together, without regard to case. If the request came to
    // office:5000, a referrer on that host ending in "/bills?p=2#top" gives "/bills?p=2", while
    // another port gives the fallback. A referrer without a path counts as "/".
    std::string host =
        ref.substr(scheme_end + 3, path_start == std::string::npos ? std::string::npos : path_start - scheme_end - 3);
    if (!iequals(host, req.header("Host"))) return fallback;
    std::string rest = path_start == std::string::npos ? "/" : ref.substr(path_start);
    auto hash = rest.find('#');
    if (hash != std::string::npos) rest.resize(hash);
    if (!local_path(rest)) return fallback;
    return rest;
}

// Chooses the form of a refusal by who asked. A script gets JSON with json_status, a posted form
// gets the sentence as a waiting message and a redirect to the page it came from, and any other
// request gets the 400 page. When the form's page is unknown, the redirect goes to the request's
// own path.
Response user_error_response(Request& req, const std::string& sentence, int json_status) {
    if (req.wants_json()) return Response::json_error(sentence, json_status);
    if (req.method() == "POST") {
        flash(req, sentence, "error");
        return Response::redirect(back_url(req, req.path()));
    }
    return req.app().internals().error_response(req, HttpError(400, sentence));
}

}  // namespace vl::web
