// The program's map of itself: the sections of the main menu, the tabs under
// the top bar of each section, the rules that place every page (endpoint) in
// one section, and the rules that give every page the page one step back.
//
// Pure data with four small functions: no database, no state. The tables are
// fixed at build time and read-only, so every function is thread-safe.
//
// The tables name endpoints of parts built before and after this one; a
// caller that turns an entry into a link leaves out an entry whose endpoint
// is not registered (see register_navigation).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/web/http.h"

namespace vl::web {
class App;
}

namespace vl::navigation {

// An endpoint's arguments, in the order they go into its address.
using Args = std::vector<std::pair<std::string, std::string>>;

// One main-menu section (a row of SECTIONS).
struct Section {
    std::string key;
    std::string title;
    std::string action;    // the keyboard-shortcut action that opens it
    std::string endpoint;  // its home page
    Args args;
    std::optional<std::string> accent;  // CSS hex; the dashboard has none
    bool owner_only = false;            // hidden from staff
    std::string description;
    std::string icon;  // SVG path data of a 24 x 24 line drawing
};

// One tab of a section (a row of TABS).
struct Tab {
    std::string label;
    std::string endpoint;
    Args args;
    bool owner_only = false;
};

// The 18 sections in menu order.
const std::vector<Section>& sections();
// BY_KEY: the section of a key, or null.
const Section* by_key(std::string_view key);
// The tab rows of a section in table order (empty for a key without tabs).
const std::vector<Tab>& tab_rows(std::string_view key);
// Every endpoint the tables name (sections, tabs, parents), each once.
std::vector<std::string> named_endpoints();

// The section key of a page, or "" (pages of no section). `args` are the
// request's path arguments (null: none).
std::string section_key(std::string_view endpoint, const web::ViewArgs* args = nullptr);

// The sections this person may open, in menu order: every row for an owner
// or accountant (`owner`), the rows without owner_only for staff.
std::vector<Section> menu_for(bool owner);

// The tabs of a section for this person, in table order; a key without tabs
// (the main menu's "menu" included) gives none.
std::vector<Tab> tabs_for(std::string_view key, bool owner);

// The page one step back: (endpoint, arguments), or none for the main menu.
struct Target {
    std::string endpoint;
    Args args;
    bool operator==(const Target&) const = default;
};
std::optional<Target> parent_target(std::string_view endpoint, const web::ViewArgs* args = nullptr);

// Whether this person may follow a link to `endpoint`: the company's admin
// anything but what the installation's first account alone may use,
// accountants and staff nothing whose route is declared for the admin alone.
// `role` is "admin", "accountant" or "staff".
bool role_may_open(web::Request& req, std::string_view endpoint, std::string_view role);

// The same arguments as url_for takes them.
web::UrlArgs url_args(const Args& args);

// Offers the navigation to the page context (the section, its title and
// accent, its tabs) and the classic menu's boxes. Registered with the core,
// before the feature modules.
void register_navigation(web::App& app);

}  // namespace vl::navigation
