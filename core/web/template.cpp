// Page rendering with kainjow mustache: HTML-escaped by default, partials by
// file name, section lambdas for translation and formatting.
#include <cctype>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/web/app_internal.h"
#include "core/web/util.h"

namespace vl::web {

namespace mus = kainjow::mustache;

namespace {

std::string read_whole(const std::filesystem::path& p, bool& ok) {
    std::ifstream in(p, std::ios::binary);
    ok = bool(in);
    if (!ok) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mus::data to_data(const Json& j) {
    switch (j.type()) {
        case Json::value_t::object: {
            mus::data d{mus::data::type::object};
            for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), to_data(it.value()));
            return d;
        }
        case Json::value_t::array: {
            mus::data d{mus::data::type::list};
            for (const auto& v : j) d.push_back(to_data(v));
            return d;
        }
        case Json::value_t::string:
            return mus::data(j.get_ref<const std::string&>());
        case Json::value_t::boolean:
            return mus::data(j.get<bool>());
        case Json::value_t::number_integer:
            return mus::data(std::to_string(j.get<int64_t>()));
        case Json::value_t::number_unsigned:
            return mus::data(std::to_string(j.get<uint64_t>()));
        case Json::value_t::number_float:
            return mus::data(j.dump());
        default:
            return mus::data(false);
    }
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

void TemplateStore::clear() {
    std::unique_lock lock(mu_);
    texts_.clear();
    partials_.clear();
    ++generation_;
}

std::string App::render_template(Request& req, const std::string& name, const Json& ctx) {
    auto& store = in_->templates;
    auto main_text = store.text(name);
    auto partials = store.partials_of(name);

    Json merged = Json::object();
    for (auto& [pname, proc] : in_->context_processors) proc(req, merged);
    if (ctx.is_object())
        for (auto it = ctx.begin(); it != ctx.end(); ++it) merged[it.key()] = it.value();

    // Flashed messages are taken out of the session only by a page that shows them.
    if (!merged.contains("flashes")) {
        bool shows = main_text->find("flashes") != std::string::npos;
        for (const auto& p : partials)
            if (!shows && store.text(p)->find("flashes") != std::string::npos) shows = true;
        if (shows) {
            // Messages are shown in the reader's language, by the pages' own "tr".
            auto tr = in_->lambdas.find("tr");
            Json list = Json::array();
            for (auto& [cat, msg] : take_flashes(req))
                list.push_back(
                    {{"category", cat}, {"message", tr == in_->lambdas.end() ? msg : tr->second.first(msg, req)}});
            merged["flashes"] = list;
            merged["has_flashes"] = !list.empty();
        }
    }

    mus::data root = to_data(merged);
    for (const auto& p : partials) {
        auto t = store.text(p);
        root.set(p, mus::data(mus::partial([t] { return *t; })));
    }
    for (auto& [lname, entry] : in_->lambdas) {
        if (merged.contains(lname)) continue;
        TemplateLambda fn = entry.first;
        bool raw = entry.second;
        root.set(lname, mus::data(mus::lambda2([fn, raw, &req](const std::string& text, const mus::renderer& render) {
                     std::string in = raw ? trim(text) : trim(render(text));
                     return html_escape(fn(in, req));
                 })));
    }

    // Parsed templates are kept per thread: a parsed template is not safe to
    // render from two threads at once.
    struct Cached {
        uint64_t generation;
        std::shared_ptr<mus::mustache> tmpl;
    };
    thread_local std::unordered_map<std::string, Cached> cache;
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(&store)) + ":" + name;
    auto it = cache.find(key);
    if (it == cache.end() || it->second.generation != store.generation()) {
        auto t = std::make_shared<mus::mustache>(*main_text);
        if (!t->is_valid()) throw std::runtime_error("Template " + name + ": " + t->error_message());
        it = cache.insert_or_assign(key, Cached{store.generation(), t}).first;
    }
    std::string out = it->second.tmpl->render(root);
    if (!it->second.tmpl->is_valid()) {
        std::string err = it->second.tmpl->error_message();
        cache.erase(it);
        throw std::runtime_error("Template " + name + ": " + err);
    }
    return out;
}

void App::clear_template_cache() { in_->templates.clear(); }

}  // namespace vl::web
