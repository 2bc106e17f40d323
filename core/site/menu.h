// Links a module adds to the workspace shell's sections besides the shell's
// own tables (shell/navigation and shell/home hold the program's map; this
// is for a part that brings pages the map does not name yet).
//
// A module adds its links while it registers, naming the section a link
// belongs to and who may open it; the section pages show them after their
// own tiles. A link whose endpoint is not registered is never shown, nor a
// link the section already has.
//
// Thread-safety: add() while the application object is built; afterwards
// read-only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/web/http.h"

namespace vl::web {
class App;
}

namespace vl::site {

struct MenuLink {
    // A hub section key ("sales", "purchases", "export", "accounting",
    // "bank", "gst", "stock", "reports", "parties", "settings"), or one of
    // the older section names ("Sales", "Masters", "Exports", "Accounts",
    // "Company", ...), which stand for the hub section that took them over.
    std::string section;
    std::string label;     // English; shown translated
    std::string endpoint;  // its address
    // Who sees it: "" every member, "owner" the owner and accountants,
    // "admin" the company's admin only.
    std::string who;
    // The address's arguments, for a page that serves several lists by one
    // endpoint (the bills of one kind).
    web::UrlArgs args = {};
    // One line under the label on the section page.
    std::string help = {};
};

// The hub section key a section name stands for, or "" for an unknown name.
std::string menu_section_key(std::string_view section);

class Menu {
public:
    // Throws std::logic_error for an unknown section or who.
    void add(MenuLink link);
    const std::vector<MenuLink>& links() const { return links_; }

private:
    std::vector<MenuLink> links_;
};

// The application's menu (made with the application object).
Menu& menu(web::App& app);

}  // namespace vl::site
