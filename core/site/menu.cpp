#include "core/site/menu.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/site/services.h"
#include "core/web/app.h"

namespace vl::site {

void Menu::add(MenuLink link) {
    if (std::find(kMenuSections.begin(), kMenuSections.end(), link.section) == kMenuSections.end())
        throw std::logic_error("unknown menu section: " + link.section);
    if (link.who != "" && link.who != "owner" && link.who != "admin")
        throw std::logic_error("unknown menu audience: " + link.who);
    links_.push_back(std::move(link));
}

web::Json Menu::sections(web::Request& req, const std::string& role) const {
    auto may_see = [&](const MenuLink& l) {
        if (l.who.empty()) return true;
        if (l.who == "owner") return role == "admin" || role == "accountant";
        return role == "admin";
    };
    web::Json out = web::Json::array();
    for (const std::string& section : kMenuSections) {
        web::Json items = web::Json::array();
        for (const MenuLink& l : links_) {
            if (l.section != section || !may_see(l) || !req.app().has_endpoint(l.endpoint)) continue;
            items.push_back({{"label", l.label}, {"url", req.app().url_for(l.endpoint, l.args)}});
        }
        if (!items.empty()) out.push_back({{"section", section}, {"links", items}});
    }
    return out;
}

namespace {
struct MenuService {
    Menu menu;
};
}  // namespace

Menu& menu(web::App& app) {
    auto& services = app.settings().services;
    if (auto* m = services.find<MenuService>()) return m->menu;
    auto made = std::make_shared<MenuService>();
    services.provide<MenuService>(made, "the menu");
    return made->menu;
}

}  // namespace vl::site
