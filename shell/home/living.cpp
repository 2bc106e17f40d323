/*
 * Builds the home page and the section pages from the hub's tables, the navigation menu and links
 * added by modules, dropping what this person may not open. register_living connects it all: the
 * routes, the trail value, and the service whose answer depends on current_look. render_home
 * gathers tiles and boxes with a parallel list of labels, and give_keys then puts a letter or key
 * combination on each. section_screen draws the rows that section_tiles has filtered, and leaves
 * the cookie `zuv_sec`, which the keyboard code reads to find the way back. The trail is worked
 * out anew for each page from its endpoint and arguments.
 */
#include "shell/home/living.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/company/roles.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/site/services.h"
#include "shell/home/hub.h"
#include "shell/home/menu_pages.h"
#include "shell/live/live.h"
#include "shell/navigation/navigation.h"

namespace vl::living {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because the service class and register_living use these handlers before their
// bodies appear.
Response render_home(Request& req);
Response section_screen(Request& req);
void crumb(Request& req, Json& ctx);

// Holds no state, so the one shared instance serves all requests. It offers itself only when the
// look resolves to "living".
class Offered final : public site::LivingHome {
public:
    bool shows(Request& req) override { return current_look(req) == "living"; }
    Response render(Request& req) override { return render_home(req); }
};

// The route name and the argument `key` must match the route that register_living adds.
std::string section_url(Request& req, const std::string& key) {
    return req.app().url_for("section_screen", {{"key", key}});
}

// Only one capital ASCII letter or a digit counts. "S" and "7" pass; "F2" fails on its length and
// "s" on its case.
bool single_key(const std::string& combo) {
    return combo.size() == 1 && ((combo[0] >= 'A' && combo[0] <= 'Z') || (combo[0] >= '0' && combo[0] <= '9'));
}

// Every tile and box of the home page opens its section with the person's own
// key for the section's action: a letter or digit is underlined in the label
// and pressed on the page, any other combination (a function key) is shown
// beside the label and left to the page's shortcuts. A tile whose action has
// no key of this person's takes a letter of its label that no key uses.
void give_keys(Request& req, Json& hub_tiles, Json& extra, const std::vector<std::string>& labels) {
    // Action to key combination. Without a ShortcutKeys service the map stays empty and each tile
    // gets its letter from its label.
    std::map<std::string, std::string> mine;
    if (auto* keys = req.app().settings().services.find<site::ShortcutKeys>()) mine = keys->keys(req);
    // All single keys of the person are reserved, also those of actions that have no tile here, so
    // a letter handed out from a label cannot clash with a shortcut that works on the same page.
    std::set<char> taken;
    for (const auto& [action, combo] : mine)
        if (single_key(combo)) taken.insert(combo[0]);
    // One letter for each label, in the same order: first the hub tiles, then the extra boxes. The
    // caller must pass exactly one label for each entry of the two lists.
    const auto letters = hub::assign_letters(labels, taken);
    size_t n = 0;
    for (auto* list : {&hub_tiles, &extra})
        for (auto& t : *list) {
            // Hub tiles carry their text as "label" and the extra boxes as "title".
            const std::string label =
                t.contains("label") ? t["label"].get<std::string>() : t["title"].get<std::string>();
            auto own = mine.find(t["action"].get<std::string>());
            // The index moves on even when the person's own key replaces the letter; otherwise the
            // tiles after it would get their neighbour's letter.
            std::string letter = letters[n++], combo;
            if (own != mine.end()) {
                // An own key "S" gives letter "S" and no combination. An own key "F8" gives an
                // empty letter and the combination "F8".
                letter = single_key(own->second) ? own->second : std::string();
                if (letter.empty()) combo = own->second;
            }
            t["letter"] = letter;
            // False, and not an empty text, tells the template that nothing goes beside the label.
            t["combo"] = combo.empty() ? Json(false) : Json(combo);
            t["label_html"] = hub::keyed(label, letter);
        }
}

}  // namespace

std::string current_look(Request& req) {
    std::string look;
    // Saved preferences are read only for a signed-in person. A record of another shape, or a look
    // that is not text, leaves `look` empty so that the cookie is tried next.
    if (session_user_id(req))
        if (auto* prefs = req.app().settings().services.find<site::UiPrefs>()) {
            Json saved = prefs->load(req);
            if (saved.is_object() && saved.contains("zuv-look") && saved["zuv-look"].is_string())
                look = saved["zuv-look"].get<std::string>();
        }
    if (look.empty()) look = req.cookie("zuv_look");
    if (look.empty()) look = "living";
    // The check comes after the choice: an unknown saved look goes straight to "living" and does
    // not give the cookie a second chance.
    return hub::is_look(look) ? look : "living";
}

// Keeps the order of menu_for. The home page and the ask bar's page list both use this result, so
// they agree on which sections are extra.
std::vector<std::string> extra_box_keys(bool owner) {
    const auto& home = hub::home_keys();
    std::vector<std::string> out;
    for (const auto& s : navigation::menu_for(owner))
        if (std::find(home.begin(), home.end(), s.key) == home.end()) out.push_back(s.key);
    return out;
}

// The owner test runs before the letters are given, and the tests for endpoint and role run after.
// An owner and a staff member can therefore see different letters on the same tile, but a missing
// page does not shift the letters of the others.
std::vector<ShownTile> section_tiles(Request& req, const std::string& key, bool owner, const std::string& role) {
    struct Row {
        std::string label, endpoint, help, group;
        web::UrlArgs args;
        bool admin_only = false;
    };
    std::vector<Row> rows;
    // The section's own tiles, then the program's other pages of the section
    // and what modules added, each only when the page is not there already.
    auto there = [&](const std::string& endpoint, const web::UrlArgs& args) {
        // Two rows are the same page only when endpoint and arguments both match, so one endpoint
        // opened with two different types makes two tiles. The sizes are compared first because
        // std::equal reads as many items from the second list as the first one has.
        for (const auto& r : rows)
            if (r.endpoint == endpoint && r.args.size() == args.size() &&
                std::equal(r.args.begin(), r.args.end(), args.begin(),
                           [](const auto& a, const auto& b) { return a.first == b.first && a.second.text == b.second.text; }))
                return true;
        return false;
    };
    // The section's own tiles go in without the duplicate test. They come first, so their label
    // and help win over a later row for the same page.
    for (const auto& t : hub::tiles(key))
        if (owner || t.staff) rows.push_back({t.label, t.endpoint, t.help, t.group, navigation::url_args(t.args), t.admin});
    for (const auto& t : hub::more_tiles(key))
        if ((owner || t.staff) && !there(t.endpoint, navigation::url_args(t.args)))
            rows.push_back({t.label, t.endpoint, t.help, t.group, navigation::url_args(t.args), t.admin});
    for (const auto& link : site::menu(req.app()).links()) {
        // A link with any value in `who` is for owners; the value "admin" narrows it further when
        // the rows are filtered below.
        if (site::menu_section_key(link.section) != key || (!link.who.empty() && !owner)) continue;
        if (!there(link.endpoint, link.args))
            rows.push_back({link.label, link.endpoint, link.help, "", link.args, link.who == "admin"});
    }
    // Letters before the pages of parts not built are left out, so that a
    // tile keeps its key when a part lands.
    std::vector<std::string> labels;
    for (const auto& r : rows) labels.push_back(r.label);
    const auto letters = hub::assign_letters(labels);
    std::vector<ShownTile> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The letter is taken by the row's place in `rows`, not in `out`. With three rows and the
        // second one dropped, the third still gets letters[2].
        if (!req.app().has_endpoint(r.endpoint) || !navigation::role_may_open(req, r.endpoint, role)) continue;
        if (r.admin_only && role != roles::ADMIN) continue;
        out.push_back({r.label, req.app().url_for(r.endpoint, r.args), r.help, r.group, letters[i]});
    }
    return out;
}

// The service is what lets the main menu show this home page. crumb leaves its value null for a
// signed-out visitor, which fits same_when_signed_out.
void register_living(web::App& app) {
    app.get("/home/live", "home_live", web::Member, live::home_live);
    app.get("/section/<key>", "section_screen", web::Member, section_screen);
    app.context_processor(site::stage::page_values, "lv_crumb", crumb, same_when_signed_out);
    app.settings().services.provide<site::LivingHome>(std::make_shared<Offered>(), "the home hub");
}

namespace {

// Collects everything the template needs in one pass: tiles, boxes, commands, pages and greeting.
// Whatever leads to a page is left out when its endpoint is not registered or the role may not
// open it.
Response render_home(Request& req) {
    Row company = need_company(req);
    const bool owner = is_company_owner(req, &company);
    const std::string role = roles::member_role(req, &company);
    const auto& app = req.app();

    // The menu sections of this person by key. Both loops below draw on it, so a hub section that
    // is not in the person's menu gets no tile.
    std::map<std::string, navigation::Section> boxes;
    for (auto& s : navigation::menu_for(owner)) boxes.emplace(s.key, s);

    // Grows in step with hub_tiles and then extra. The labels go in untranslated, so the letters
    // worked out from them do not depend on the person's language.
    std::vector<std::string> labels;
    Json hub_tiles = Json::array();
    // The tiles follow the hub's order of sections, not the menu's.
    for (const auto& h : hub::sections()) {
        const auto& home = hub::home_keys();
        auto box = boxes.find(h.key);
        if (std::find(home.begin(), home.end(), h.key) == home.end() || box == boxes.end()) continue;
        hub_tiles.push_back({{"key", h.key},
                             {"label", translate(req, h.label)},
                             {"desc", translate(req, h.description)},
                             {"icon", box->second.icon},
                             {"accent", box->second.accent ? Json(*box->second.accent) : Json(nullptr)},
                             {"action", h.action},
                             {"url", section_url(req, h.key)}});
        labels.push_back(h.label);
    }
    Json extra = Json::array();
    for (const auto& key : extra_box_keys(owner)) {
        // This lookup cannot miss, since the extra keys and `boxes` both come from menu_for with
        // the same owner flag.
        const auto& s = boxes.at(key);
        // An empty `url` marks a box that has no section page; `href` then holds the box's own
        // page, so a box that is shown has somewhere to go.
        std::string url = hub::has_tiles(key) ? section_url(req, key) : std::string();
        std::string href = url;
        if (href.empty()) {
            // A box without a section page opens its own page, when that part is built.
            if (!app.has_endpoint(s.endpoint) || !navigation::role_may_open(req, s.endpoint, role)) continue;
            href = app.url_for(s.endpoint, navigation::url_args(s.args));
        }
        extra.push_back({{"key", s.key},
                         {"title", translate(req, s.title)},
                         {"description", translate(req, s.description)},
                         {"icon", s.icon},
                         {"accent", s.accent ? Json(*s.accent) : Json(nullptr)},
                         {"action", s.action},
                         {"url", url},
                         {"href", href}});
        // Added only after the skip above, so a box left out leaves no stray label behind.
        labels.push_back(s.title);
    }
    // Must wait until both lists are complete, because letters are shared out over all labels
    // together.
    give_keys(req, hub_tiles, extra, labels);

    Json commands = Json::array();
    for (const auto& c : hub::commands()) {
        if (!owner && !c.staff) continue;
        if (!app.has_endpoint(c.endpoint) || !navigation::role_may_open(req, c.endpoint, role)) continue;
        commands.push_back(
            {{"words", c.words}, {"label", translate(req, c.label)}, {"url", app.url_for(c.endpoint, navigation::url_args(c.args))}});
    }
    // The menu's pages, found by the ask bar by their titles.
    Json pages = Json::array();
    for (const auto& p : menu_pages(req, owner, role)) {
        // Two plain strings make a JSON array here, so the further words can be appended. The page
        // is found by its English title or its translated one.
        Json find = {p.title, translate(req, p.title)};
        for (const auto& w : p.words) find.push_back(w);
        pages.push_back({{"label", translate(req, p.title)}, {"url", p.url}, {"find", find}});
    }
    Json accents = Json::array();
    for (const auto& [name, colour] : hub::accents()) accents.push_back({{"name", name}, {"colour", colour}});

    // Stays null when no greeting service is registered.
    Json greet = nullptr;
    if (auto* g = app.settings().services.find<site::Greeting>()) greet = g->greeting(req, false);

    return web::render(req, "home_living.html",
                       {{"hub", hub_tiles},
                        {"boxes", extra},
                        {"has_boxes", !extra.empty()},
                        {"accents", accents},
                        {"owner", owner},
                        {"commands_json", commands.dump()},
                        {"pages_json", pages.dump()},
                        {"has_commands", !commands.empty() || !pages.empty()},
                        {"greet", greet},
                        {"live_url", app.url_for("home_live")},
                        {"page_title", company.s("company_name")}});
}

// Passes each tile twice, once in a flat list and once inside its group, and sets `grouped` when
// at least one tile names a group.
Response section_screen(Request& req) {
    const std::string key = req.arg("key");
    Row company = need_company(req);
    if (!hub::has_tiles(key)) web::abort(404);
    const bool owner = is_company_owner(req, &company);
    const std::string role = roles::member_role(req, &company);
    Json tiles = Json::array(), groups = Json::array();
    bool grouped = false;
    for (const auto& t : section_tiles(req, key, owner, role)) {
        std::string label = translate(req, t.label);
        Json tile = {{"label", label},
                     {"label_html", hub::keyed(label, t.key)},
                     {"url", t.url},
                     {"help", t.help.empty() ? std::string() : translate(req, t.help)},
                     {"group", t.group.empty() ? std::string() : translate(req, t.group)},
                     {"key", t.key}};
        grouped = grouped || !t.group.empty();
        // Only neighbours share a block: a new one starts whenever the group differs from the
        // last. Tiles with groups A, A, none, A give three blocks, so the order of the rows
        // decides how many headings appear.
        if (groups.empty() || groups.back()["group"] != tile["group"])
            groups.push_back({{"group", tile["group"]}, {"has_group", !t.group.empty()}, {"tiles", Json::array()}});
        // The copy into the group has to come before the move in the next statement, which empties
        // `tile`.
        groups.back()["tiles"].push_back(tile);
        tiles.push_back(std::move(tile));
    }
    // Null for a hub section the navigation does not know; the page is then drawn without icon and
    // accent.
    const auto* section = navigation::by_key(key);
    std::string title = translate(req, hub::title_of(key));
    Response r = web::render(req, "section_living.html",
                             {{"key", key},
                              {"title", title},
                              {"tiles", tiles},
                              {"has_tiles", !tiles.empty()},
                              {"groups", groups},
                              {"icon", section ? section->icon : std::string()},
                              {"has_icon", section != nullptr},
                              {"accent", section && section->accent ? *section->accent : std::string()},
                              {"has_accent", section && section->accent},
                              {"grouped", grouped},
                              {"page_title", title}});
    web::CookieOptions opt;
    opt.same_site = "Lax";
    // Remembers the section opened last. keys::parent_url reads it, so that a page listed in
    // several sections leads back to the one the person came from.
    r.set_cookie("zuv_sec", key, opt);
    return r;
}

// The trail of home, section and page: the hub section of the page (the
// section page's own key there), or none. Never fails a page.
void crumb(Request& req, Json& ctx) {
    // Set first so that each early return leaves a defined value for the template.
    ctx["lv_crumb"] = nullptr;
    try {
        if (!session_user_id(req) || !req.session().has("company_id")) return;
        std::string key;
        if (req.endpoint() == "section_screen") {
            key = req.arg("key");
        } else {
            int64_t cid = req.session().get_int("company_id").value_or(0);
            // The section depends on more than the endpoint: path arguments, query values and the
            // company's records can decide it too. The query is passed as a function, so values
            // are looked up by name on demand.
            key = hub::hub_section_of(
                req.endpoint(), req.view_args(), [&](const std::string& name) { return req.query(name); },
                &req.db(), cid);
        }
        // A section without tiles has no page to link to, so the trail stays empty.
        if (!hub::has_tiles(key)) return;
        ctx["lv_crumb"] = {{"key", key},
                           {"title", translate(req, hub::title_of(key))},
                           {"url", section_url(req, key)},
                           {"here", req.endpoint() == "section_screen"}};
    } catch (const std::exception&) {
        ctx["lv_crumb"] = nullptr;
    }
}

}  // namespace

}  // namespace vl::living
