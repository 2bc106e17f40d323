/*
 * Holds one list of extra links per application: menu() makes it on first use among the app's
 * services, and add() checks a link's section and audience before keeping it.
 */
#include "core/site/menu.h"

#include <map>
#include <stdexcept>

#include "core/web/app.h"

namespace vl::site {

std::string menu_section_key(std::string_view section) {
    // std::less<> lets find() take the string_view without building a string. Matching is
    // case-sensitive, so "gst" and "GST" each need an entry.
    static const std::map<std::string, std::string, std::less<>> names = {
        {"sales", "sales"},         {"purchases", "purchases"}, {"export", "export"},   {"accounting", "accounting"},
        {"bank", "bank"},           {"gst", "gst"},             {"stock", "stock"},     {"reports", "reports"},
        {"parties", "parties"},     {"settings", "settings"},
        // The sections of the menu before the workspace shell.
        {"Sales", "sales"},         {"Purchases", "purchases"}, {"Masters", "parties"}, {"Stock", "stock"},
        {"Accounts", "accounting"}, {"GST", "gst"},             {"Exports", "export"},  {"Reports", "reports"},
        {"Company", "settings"}};
    auto it = names.find(section);
    return it == names.end() ? std::string() : it->second;
}

void Menu::add(MenuLink link) {
    // Only checked, not rewritten: a link added under "Masters" keeps that name, so readers must
    // map it to "parties" themselves.
    if (menu_section_key(link.section).empty()) throw std::logic_error("unknown menu section: " + link.section);
    if (link.who != "" && link.who != "owner" && link.who != "admin")
        throw std::logic_error("unknown menu audience: " + link.who);
    links_.push_back(std::move(link));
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
    // The reference outlives the local pointer through the share given to services.
    return made->menu;
}

}  // namespace vl::site
