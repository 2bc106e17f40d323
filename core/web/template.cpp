// Page rendering: templates by file name, each parsed once with its partials
// (core/web/mustache.h), HTML-escaped by default, section lambdas for
// translation and formatting.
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
        const auto& [fn, raw] = in_.lambdas.at(name);
        return html_escape(fn(raw ? trim(text) : trim(render()), req_));
    }

private:
    const TemplateStore::Page& page_;
    App::Internals& in_;
    Request& req_;
};

}  // namespace

std::string App::render_template(Request& req, const std::string& name, const Json& ctx) {
    auto page = in_->templates.page(name);

    Json merged = Json::object();
    // Context processors may leave out what this page never shows (page_mentions).
    const TemplateStore::Page* outer = req.impl().rendering;
    req.impl().rendering = page.get();
    try {
        in_->context_processors.each([&](const std::string&, const auto& e) { e.hook(req, merged); });
    } catch (...) {
        req.impl().rendering = outer;
        throw;
    }
    req.impl().rendering = outer;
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
            list.push_back(
                {{"category", cat}, {"message", tr == in_->lambdas.end() ? msg : tr->second.first(msg, req)}});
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
    if (t_freed_after_answer) t_freed_after_answer->push_back(std::move(merged));
    return out;
}

void App::clear_template_cache() { in_->templates.clear(); }

bool page_mentions(Request& req, std::string_view value) {
    const TemplateStore::Page* page = req.impl().rendering;
    return !page || page->mentions(value);
}

}  // namespace vl::web
