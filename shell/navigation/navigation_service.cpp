// The navigation as the page context and the classic menu see it: links the
// person may follow, with their addresses. An entry whose endpoint is not
// registered (a part not built yet) is left out, as is one the role guard
// would refuse this person.
#include <nlohmann/json.hpp>

#include "core/company/roles.h"
#include "core/site/guards.h"
#include "core/site/services.h"
#include "core/web/app.h"
#include "shell/navigation/navigation.h"

namespace vl::navigation {

web::UrlArgs url_args(const Args& args) {
    web::UrlArgs out;
    for (const auto& [k, v] : args) out.emplace_back(k, v);
    return out;
}

namespace {

// Whether the request is the page this entry names: the same endpoint, and
// each of the entry's arguments the same among the page's path arguments or
// query.
bool is_page(web::Request& req, const std::string& endpoint, const Args& args) {
    if (req.endpoint() != endpoint) return false;
    for (const auto& [k, v] : args) {
        std::string have = req.arg(k);
        if (have.empty()) have = req.query(k);
        if (have != v) return false;
    }
    return true;
}

class Offered final : public site::Navigation, public site::MenuBoxes {
public:
    std::string section_of(const std::string& endpoint, const web::ViewArgs& args) override {
        return section_key(endpoint, &args);
    }

    web::Json section(const std::string& key) override {
        const Section* s = by_key(key);
        if (!s) return nullptr;
        return {{"key", s->key}, {"title", s->title}, {"accent", s->accent ? web::Json(*s->accent) : web::Json(nullptr)}};
    }

    web::Json tabs(web::Request& req, const std::string& key, bool owner) override {
        web::Json out = web::Json::array();
        std::string role = roles::member_role(req);
        for (const auto& t : tabs_for(key, owner)) {
            if (!req.app().has_endpoint(t.endpoint) || !role_may_open(req, t.endpoint, role)) continue;
            out.push_back({{"label", t.label},
                           {"endpoint", t.endpoint},
                           {"url", req.app().url_for(t.endpoint, url_args(t.args))},
                           {"current", is_page(req, t.endpoint, t.args)}});
        }
        return out;
    }

    web::Json boxes(web::Request& req, bool owner) override {
        web::Json out = web::Json::array();
        std::string role = roles::member_role(req);
        for (const auto& s : menu_for(owner)) {
            if (!req.app().has_endpoint(s.endpoint) || !role_may_open(req, s.endpoint, role)) continue;
            out.push_back({{"key", s.key},
                           {"title", s.title},
                           {"action", s.action},
                           {"url", req.app().url_for(s.endpoint, url_args(s.args))},
                           {"accent", s.accent ? web::Json(*s.accent) : web::Json(nullptr)},
                           {"description", s.description},
                           {"icon", s.icon}});
        }
        return out;
    }
};

}  // namespace

void register_navigation(web::App& app) {
    auto offered = std::make_shared<Offered>();
    app.settings().services.provide<site::Navigation>(offered, "the navigation");
    app.settings().services.provide<site::MenuBoxes>(offered, "the navigation");
}

}  // namespace vl::navigation
