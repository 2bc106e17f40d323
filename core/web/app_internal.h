// Internal: the App's registries and the pipeline. Framework files only.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/web/app.h"

namespace vl::web {

struct Segment {
    enum Kind { Literal, String, Int, Path } kind = Literal;
    std::string text;  // literal text, or the argument's name
};

struct CompiledRoute {
    Route route;
    std::vector<Segment> segments;
    bool trailing_slash = false;
};

namespace mustache {
class Template;
}

// Template texts by file name, read and parsed once (thread-safe).
class TemplateStore {
public:
    // A page template parsed, with every partial it includes (directly or
    // through other partials) parsed too.
    struct Page {
        std::shared_ptr<const mustache::Template> main;
        std::vector<std::pair<std::string, std::shared_ptr<const mustache::Template>>> partials;
        bool shows_flashes = false;  // some part of it names "flashes"
        std::vector<std::shared_ptr<const std::string>> texts;  // the page's and its partials' texts
        // Whether some part of the page names `value` (a plain text search, so
        // it may say yes where a longer name only contains it; never no where
        // the page shows it). Answers are remembered per page.
        bool mentions(std::string_view value) const;

    private:
        mutable std::mutex mentions_mu_;
        mutable std::vector<std::pair<std::string, bool>> mentions_;
    };

    explicit TemplateStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // The text of templates/<name> (or <name>.html); throws std::runtime_error when missing.
    std::shared_ptr<const std::string> text(const std::string& name);
    // Names of the partials `name` includes, directly or through other partials.
    std::vector<std::string> partials_of(const std::string& name);
    // Parsed once; throws std::runtime_error when a part is missing.
    std::shared_ptr<const Page> page(const std::string& name);
    void clear();
    uint64_t generation() const { return generation_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::shared_mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> texts_;
    std::unordered_map<std::string, std::vector<std::string>> partials_;
    std::unordered_map<std::string, std::shared_ptr<const Page>> pages_;
    std::atomic<uint64_t> generation_{1};
};

// One list of hooks in named stages: run in stage order, each stage's hooks
// in the order they joined.
template <class Hook>
class StagedHooks {
public:
    struct Entry {
        std::string name;
        Hook hook;
    };
    // `what` names the list in errors ("before-request").
    explicit StagedHooks(const char* what) : what_(what) {}
    void declare(const std::vector<std::string>& stages) {
        if (!stages_.empty() || any_) throw std::logic_error(std::string("The ") + what_ + " stages are declared once, first");
        for (const auto& s : stages) stages_.push_back({s, {}});
    }
    void add(std::string_view stage, const std::string& name, Hook hook) {
        for (const auto& st : stages_)
            for (const auto& e : st.hooks)
                if (e.name == name) throw std::logic_error(std::string("Two ") + what_ + " hooks are named " + name);
        for (auto& st : stages_)
            if (st.name == stage) {
                st.hooks.push_back({name, std::move(hook)});
                any_ = true;
                return;
            }
        throw std::logic_error(std::string("No ") + what_ + " stage is named " + std::string(stage) + " (hook " + name +
                               ")");
    }
    template <class Fn>
    void each(Fn&& fn) const {
        for (const auto& st : stages_)
            for (const auto& e : st.hooks) fn(st.name, e);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        each([&](const std::string&, const Entry& e) { out.push_back(e.name); });
        return out;
    }
    std::vector<std::string> stage_names() const {
        std::vector<std::string> out;
        for (const auto& st : stages_) out.push_back(st.name);
        return out;
    }
    std::vector<std::string> staged_names() const {
        std::vector<std::string> out;
        each([&](const std::string& stage, const Entry& e) { out.push_back(stage + ": " + e.name); });
        return out;
    }

private:
    struct Stage {
        std::string name;
        std::vector<Entry> hooks;
    };
    const char* what_;
    std::vector<Stage> stages_;
    bool any_ = false;
};

// The routes by the literal first part of their pattern, so that a request
// is held only against the routes that can match it.
struct RouteIndex {
    size_t count = 0;  // routes indexed: a route added since means a new index
    std::unordered_map<std::string, std::vector<size_t>> by_first;
    std::vector<size_t> others;  // no parts, or a first part that is an argument
};

struct ContextHook {
    ContextProcessor fn;
    SteadyKey steady;  // empty: its values are never kept
};

struct Lambda {
    TemplateLambda fn;
    bool raw = false;
    bool steady = false;  // see App::steady_template_lambda
};

struct PageSlot {
    std::vector<std::string> at;  // JSON pointers into the page values
    std::function<std::string(Request&)> value;
};

// Pages rendered once for a set of inputs (App::context_processor with a
// SteadyKey), as the text between their slots.
class PageMemo {
public:
    struct Kept {
        bool usable = false;              // false: this page cannot be kept; it is rendered each time
        std::vector<std::string> pieces;  // pieces.size() == slots.size() + 1
        std::vector<size_t> slots;        // which App::page_slot fills each gap
    };
    std::shared_ptr<const Kept> find(const std::string& key) const;
    // Kept unless the templates changed since `generation` (their clear() drops every page).
    void keep(const std::string& key, std::shared_ptr<const Kept> page, uint64_t generation);
    void clear(uint64_t generation);

private:
    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<const Kept>> kept_;
    uint64_t generation_ = 1;
};

struct App::Internals {
    explicit Internals(App& a);
    App& app;
    std::vector<CompiledRoute> routes;
    std::shared_ptr<const RouteIndex> route_index() const;
    mutable std::mutex route_index_mu;
    mutable std::shared_ptr<const RouteIndex> route_index_made;
    std::unordered_map<std::string, size_t> by_endpoint;
    StagedHooks<BeforeHook> before{"before-request"};
    StagedHooks<AfterHook> after{"after-request"};
    StagedHooks<TeardownHook> teardown{"teardown"};
    StagedHooks<ContextHook> context_processors{"context processor"};
    std::vector<std::pair<std::string, std::function<void()>>> at_close;
    std::once_flag closed;
    std::atomic<bool> outlived_by_request{false};
    std::vector<std::pair<std::string, std::function<void()>>> teardown_app;
    std::map<std::string, Lambda> lambdas;
    std::vector<PageSlot> page_slots;
    PageMemo page_memo;
    std::map<int, ErrorHandler> error_handlers;
    std::vector<std::pair<std::string, ExceptionHandler>> exception_handlers;
    std::vector<std::pair<std::string, RequestScope>> request_scopes;
    TemplateStore templates;

    // Fills endpoint, view_args, route or routing_error of the request.
    void resolve(Request& req) const;
    // The whole pipeline for one request.
    Response handle(Request& req);
    // The answer for an HttpError: the registered page, else the framework's own.
    Response error_response(Request& req, const HttpError& e);
    Response exception_response(Request& req, std::exception_ptr ep);
};

// The framework's own page for a status without a registered handler.
Response default_error_page(int code, const std::string& sentence);

}  // namespace vl::web
