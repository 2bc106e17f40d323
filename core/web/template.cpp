// Page rendering: templates by file name, each parsed once with its partials
// (core/web/mustache.h), HTML-escaped by default, section lambdas for
// translation and formatting.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/web/app_internal.h"
#include "core/web/mustache.h"
#include "core/web/request_impl.h"
#include "core/web/util.h"

namespace vl::web {

namespace {

std::string read_whole(const std::filesystem::path& p, bool& ok) {
    std::ifstream in(p, std::ios::binary);
    ok = bool(in);
    if (!ok) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The names of the partials a template includes: every "{{> name}}" with a
// name of letters, digits and "_./-", blanks allowed around it.
std::vector<std::string> partial_names(std::string_view t) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '/' || c == '-';
    };
    std::vector<std::string> out;
    for (size_t at = t.find("{{>"); at != std::string_view::npos; at = t.find("{{>", at + 3)) {
        size_t i = at + 3;
        while (i < t.size() && blank(t[i])) ++i;
        size_t start = i;
        while (i < t.size() && name_char(t[i])) ++i;
        size_t end = i;
        while (i < t.size() && blank(t[i])) ++i;
        if (end > start && t.substr(i, 2) == "}}") out.emplace_back(t.substr(start, end - start));
    }
    return out;
}

}  // namespace

std::shared_ptr<const std::string> TemplateStore::text(const std::string& name) {
    {
        std::shared_lock lock(mu_);
        auto it = texts_.find(name);
        if (it != texts_.end()) return it->second;
    }
    if (name.find("..") != std::string::npos || (!name.empty() && name[0] == '/'))
        throw std::runtime_error("Bad template name: " + name);
    bool ok = false;
    std::string t = read_whole(dir_ / name, ok);
    if (!ok) t = read_whole(dir_ / (name + ".html"), ok);
    if (!ok) throw std::runtime_error("Template not found: " + name);
    auto sp = std::make_shared<const std::string>(std::move(t));
    std::unique_lock lock(mu_);
    texts_[name] = sp;
    return sp;
}

std::vector<std::string> TemplateStore::partials_of(const std::string& name) {
    {
        std::shared_lock lock(mu_);
        auto it = partials_.find(name);
        if (it != partials_.end()) return it->second;
    }
    std::vector<std::string> out;
    std::vector<std::string> todo{name};
    while (!todo.empty()) {
        std::string cur = todo.back();
        todo.pop_back();
        auto t = text(cur);
        for (const std::string& p : partial_names(*t)) {
            if (std::find(out.begin(), out.end(), p) == out.end() && p != name) {
                out.push_back(p);
                todo.push_back(p);
            }
        }
    }
    std::unique_lock lock(mu_);
    partials_[name] = out;
    return out;
}

std::shared_ptr<const TemplateStore::Page> TemplateStore::page(const std::string& name) {
    {
        std::shared_lock lock(mu_);
        auto it = pages_.find(name);
        if (it != pages_.end()) return it->second;
    }
    const uint64_t gen = generation_;
    auto main_text = text(name);
    auto page = std::make_shared<Page>();
    page->main = mustache::parse(*main_text);
    page->shows_flashes = main_text->find("flashes") != std::string::npos;
    page->texts.push_back(main_text);
    for (const auto& p : partials_of(name)) {
        auto t = text(p);
        page->partials.emplace_back(p, mustache::parse(*t));
        page->shows_flashes = page->shows_flashes || t->find("flashes") != std::string::npos;
        page->texts.push_back(t);
    }
    std::unique_lock lock(mu_);
    // A page made from texts a clear() has since dropped is used once and not kept.
    if (gen != generation_) return page;
    return pages_.try_emplace(name, std::move(page)).first->second;
}

bool TemplateStore::Page::mentions(std::string_view value) const {
    std::lock_guard lock(mentions_mu_);
    for (const auto& [name, found] : mentions_)
        if (name == value) return found;
    bool found = false;
    for (const auto& t : texts) found = found || t->find(value) != std::string::npos;
    mentions_.emplace_back(value, found);
    return found;
}

void TemplateStore::clear() {
    std::unique_lock lock(mu_);
    texts_.clear();
    partials_.clear();
    pages_.clear();
    ++generation_;
}

std::shared_ptr<const PageMemo::Kept> PageMemo::find(const std::string& key) const {
    std::shared_lock lock(mu_);
    auto it = kept_.find(key);
    return it == kept_.end() ? nullptr : it->second;
}

void PageMemo::keep(const std::string& key, std::shared_ptr<const Kept> page, uint64_t generation) {
    std::unique_lock lock(mu_);
    if (generation != generation_) return;
    // Many languages, pages and views' values stay far below this; a view
    // whose values differ each time cannot fill the memo for good.
    if (kept_.size() >= 512) kept_.clear();
    kept_[key] = std::move(page);
}

void PageMemo::clear(uint64_t generation) {
    std::unique_lock lock(mu_);
    kept_.clear();
    generation_ = generation;
}

namespace {

// What the top level of a page offers besides its values: its partials and
// the registered section lambdas.
class PageNames final : public mustache::Names {
public:
    PageNames(const TemplateStore::Page& page, App::Internals& in, Request& req) : page_(page), in_(in), req_(req) {}

    const mustache::Template* partial(const std::string& name) override {
        for (const auto& [pname, t] : page_.partials)
            if (pname == name) return t.get();
        return nullptr;
    }
    bool has_lambda(const std::string& name) override { return in_.lambdas.count(name) > 0; }
    std::string call_lambda(const std::string& name, const std::string& text,
                            const std::function<std::string()>& render) override {
        const Lambda& l = in_.lambdas.at(name);
        if (!l.steady) only_steady_ = false;
        return html_escape(l.fn(l.raw ? trim(text) : trim(render()), req_));
    }
    // Whether every lambda the page called gives the same text for the same section.
    bool only_steady_lambdas() const { return only_steady_; }

private:
    const TemplateStore::Page& page_;
    App::Internals& in_;
    Request& req_;
    bool only_steady_ = true;
};

// Marks the page whose values are being made for the time it is alive
// (page_mentions asks it), and puts back the one before.
class Rendering {
public:
    Rendering(Request& req, const TemplateStore::Page* page) : req_(req), outer_(req.impl().rendering) {
        req.impl().rendering = page;
    }
    ~Rendering() { req_.impl().rendering = outer_; }
    Rendering(const Rendering&) = delete;
    Rendering& operator=(const Rendering&) = delete;

private:
    Request& req_;
    const TemplateStore::Page* outer_;
};

bool same_escaped(std::string_view s) { return s.find_first_of("&<>\"'") == std::string_view::npos; }

// The key of a page that may be kept: its template, the view's values and
// what each context processor's values follow from; none when some
// processor cannot name that, or the session holds messages the page shows.
std::optional<std::string> memo_key(App::Internals& in, Request& req, const std::string& name,
                                    const TemplateStore::Page& page, const Json& ctx) {
    if (page.shows_flashes && !(ctx.is_object() && ctx.contains("flashes")) && req.session().has("_flashes"))
        return std::nullopt;
    // The processors are asked first: a signed-in page is refused by the first of them.
    std::string key = name;
    bool steady = true;
    try {
        in.context_processors.each([&](const std::string&, const auto& e) {
            if (!steady) return;
            std::optional<std::string> part;
            if (e.hook.steady) part = e.hook.steady(req);
            if (!part) {
                steady = false;
                return;
            }
            key += '\0';
            key += std::to_string(part->size());
            key += ':';
            key += *part;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!steady) return std::nullopt;
    key += '\0';
    try {
        // A value that is not UTF-8 refuses to be written out: no key, the page is made as always.
        key += ctx.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (key.size() > 16384) return std::nullopt;
    return key;
}

// The page with its slots filled.
std::string fill(const PageMemo::Kept& kept, const std::vector<std::string>& values) {
    size_t size = 0;
    for (const auto& p : kept.pieces) size += p.size();
    for (size_t s : kept.slots) size += values[s].size();
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < kept.pieces.size(); ++i) {
        out += kept.pieces[i];
        if (i < kept.slots.size()) out += values[kept.slots[i]];
    }
    return out;
}

// The page `out`, made from `merged`, as text between slots: the page is
// made again with a mark in place of each slot's value, and kept only when
// filling the marks' places with this request's values gives `out` again,
// byte for byte (a slot's value that a lambda or a section changed would not).
std::shared_ptr<const PageMemo::Kept> make_kept(App::Internals& in, Request& req, const TemplateStore::Page& page,
                                                Json& merged, const std::string& out) {
    auto kept = std::make_shared<PageMemo::Kept>();
    try {
        std::vector<std::string> values;
        const std::string mark = "vlslot" + random_hex(8) + "_";
        for (size_t i = 0; i < in.page_slots.size(); ++i) {
            std::optional<std::string> value;
            for (const auto& at : in.page_slots[i].at) {
                const Json::json_pointer ptr(at);
                if (!merged.contains(ptr) || !merged.at(ptr).is_string()) return kept;
                const std::string& v = merged.at(ptr).get_ref<const std::string&>();
                if (value && *value != v) return kept;
                value = v;
            }
            if (!value || !same_escaped(*value)) return kept;
            values.push_back(*value);
            for (const auto& at : in.page_slots[i].at) merged.at(Json::json_pointer(at)) = mark + std::to_string(i) + "_";
        }
        PageNames names(page, in, req);
        const std::string marked = mustache::render(*page.main, merged, names);
        if (!names.only_steady_lambdas()) return kept;
        PageMemo::Kept made;
        size_t pos = 0;
        for (size_t at = marked.find(mark); at != std::string::npos; at = marked.find(mark, pos)) {
            made.pieces.push_back(marked.substr(pos, at - pos));
            size_t i = at + mark.size(), end = marked.find('_', i);
            if (end == std::string::npos || end == i || end - i > 6) return kept;
            size_t slot = 0;
            for (size_t k = i; k < end; ++k) {
                if (marked[k] < '0' || marked[k] > '9') return kept;
                slot = slot * 10 + size_t(marked[k] - '0');
            }
            if (slot >= values.size()) return kept;
            made.slots.push_back(slot);
            pos = end + 1;
        }
        made.pieces.push_back(marked.substr(pos));
        if (fill(made, values) != out) return kept;
        made.usable = true;
        *kept = std::move(made);
    } catch (const std::exception&) {
        kept = std::make_shared<PageMemo::Kept>();
    }
    return kept;
}

}  // namespace

std::string App::render_template(Request& req, const std::string& name, const Json& ctx) {
    const uint64_t generation = in_->templates.generation();
    auto page = in_->templates.page(name);
    // Context processors may leave out what this page never shows (page_mentions).
    std::optional<Rendering> rendering(std::in_place, req, page.get());

    // A page kept for the same inputs needs only its slots filled.
    std::optional<std::string> key = memo_key(*in_, req, name, *page, ctx);
    if (key) {
        if (auto kept = in_->page_memo.find(*key)) {
            if (kept->usable) {
                std::vector<std::string> values;
                values.reserve(in_->page_slots.size());
                for (const auto& slot : in_->page_slots) values.push_back(slot.value(req));
                if (std::all_of(values.begin(), values.end(), [](const std::string& v) { return same_escaped(v); }))
                    return fill(*kept, values);
            }
            key.reset();
        }
    }

    Json merged = Json::object();
    in_->context_processors.each([&](const std::string&, const auto& e) { e.hook.fn(req, merged); });
    rendering.reset();
    if (ctx.is_object()) {
        // The frame's values are the context processors' alone: a view that
        // passed its own would blank or break every page's header.
        if (ctx.contains("frame")) throw std::logic_error("Template " + name + ": a view passed \"frame\"");
        for (auto it = ctx.begin(); it != ctx.end(); ++it) merged[it.key()] = it.value();
    }

    // Flashed messages are taken out of the session only by a page that shows them.
    if (!merged.contains("flashes") && page->shows_flashes) {
        // Messages are shown in the reader's language, by the pages' own "tr".
        // A technical text is first made a plain sentence (MESSAGE_FILTER).
        auto tr = in_->lambdas.find("tr");
        const auto& filter = req.app().settings().MESSAGE_FILTER;
        Json list = Json::array();
        for (auto& [cat, raw] : take_flashes(req)) {
            std::string msg = filter ? filter(raw) : raw;
            list.push_back({{"category", cat}, {"message", tr == in_->lambdas.end() ? msg : tr->second.fn(msg, req)}});
        }
        merged["flashes"] = list;
        merged["has_flashes"] = !list.empty();
    }

    PageNames names(*page, *in_, req);
    std::string out;
    try {
        out = mustache::render(*page->main, merged, names);
    } catch (const mustache::TemplateError& e) {
        throw std::runtime_error("Template " + name + ": " + e.what());
    }
    if (key) in_->page_memo.keep(*key, make_kept(*in_, req, *page, merged, out), generation);
    if (t_freed_after_answer) t_freed_after_answer->push_back(std::move(merged));
    return out;
}

void App::clear_template_cache() {
    in_->templates.clear();
    in_->page_memo.clear(in_->templates.generation());
}

bool page_mentions(Request& req, std::string_view value) {
    const TemplateStore::Page* page = req.impl().rendering;
    return !page || page->mentions(value);
}

}  // namespace vl::web
