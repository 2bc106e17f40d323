/*
 * Lists the pages a person can reach from the menu, with the titles and extra words to find them
 * by. menu_pages gathers them in passes: menu sections, home tiles, extra boxes, section tiles,
 * then tabs. Its `add` drops repeats, so the first pass to name a page fixes its place.
 */
#include "shell/home/menu_pages.h"

#include <algorithm>
#include <map>

#include "core/web/app.h"
#include "shell/home/hub.h"
#include "shell/home/living.h"
#include "shell/navigation/navigation.h"

namespace vl::living {

namespace {

// Words people use for a page that its title does not hold.
const std::map<std::string, std::vector<std::string>, std::less<>> kWords = {
    {"export_tracking", {"realisation", "realization"}},
    {"multipc_settings", {"office network"}},
    {"data_exchange", {"Tally"}},
};

}  // namespace

std::vector<MenuPage> menu_pages(web::Request& req, bool owner, const std::string& role) {
    const auto& app = req.app();
    // Keyed by address so that a page gets its words whichever pass adds it. The address is built
    // without arguments, so an entry with a query of its own does not match.
    std::map<std::string, std::vector<std::string>> words;  // address -> words
    for (const auto& [endpoint, w] : kWords)
        if (app.has_endpoint(endpoint)) words[app.url_for(endpoint)] = w;
    std::vector<MenuPage> out;
    auto add = [&](const std::string& title, const std::string& url) {
        // Title and address must both match; one address under two titles stays in the list twice.
        for (const auto& p : out)
            if (p.title == title && p.url == url) return;
        auto w = words.find(url);
        out.push_back({title, url, w == words.end() ? std::vector<std::string>() : w->second});
    };
    auto opens = [&](const std::string& endpoint) {
        return app.has_endpoint(endpoint) && navigation::role_may_open(req, endpoint, role);
    };
    const auto sections = navigation::menu_for(owner);
    for (const auto& s : sections)
        if (opens(s.endpoint)) add(s.title, app.url_for(s.endpoint, navigation::url_args(s.args)));
    // The home page's section tiles, then each section page's tiles.
    const auto& home = hub::home_keys();
    for (const auto& h : hub::sections()) {
        const bool shown = std::any_of(sections.begin(), sections.end(), [&](const auto& s) { return s.key == h.key; });
        if (shown && std::find(home.begin(), home.end(), h.key) != home.end())
            add(h.label, app.url_for("section_screen", {{"key", h.key}}));
    }
    for (const auto& key : extra_box_keys(owner))
        if (const auto* s = navigation::by_key(key); s && hub::has_tiles(key))
            add(s->title, app.url_for("section_screen", {{"key", key}}));
    // Goes through the hub's sections whether or not they have a home tile; section_tiles does the
    // filtering by owner and role.
    for (const auto& h : hub::sections())
        if (hub::has_tiles(h.key))
            for (const auto& t : section_tiles(req, h.key, owner, role)) add(t.label, t.url);
    for (const auto& s : sections)
        for (const auto& t : navigation::tabs_for(s.key, owner))
            if (opens(t.endpoint)) add(t.label, app.url_for(t.endpoint, navigation::url_args(t.args)));
    return out;
}

}  // namespace vl::living
