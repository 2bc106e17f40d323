// The company menu's links, added by the feature modules.
//
// Each module that brings a page adds its links while it registers, naming
// the section the link belongs to and who may open it; the menu page shows
// the sections in a fixed order with the links the signed-in person may use.
// A link whose endpoint is not registered is never shown.
//
// Thread-safety: add() while the application object is built; afterwards
// read-only.
#pragma once

#include <string>
#include <vector>

#include "core/web/http.h"

namespace vl::web {
class App;
}

namespace vl::site {

struct MenuLink {
    // One of the sections of kMenuSections; another name is a programming error.
    std::string section;
    std::string label;     // English; shown translated
    std::string endpoint;  // its address
    // Who sees it: "" every member, "owner" the owner and accountants,
    // "admin" the company's admin only.
    std::string who;
    // The address's arguments, for a page that serves several lists by one
    // endpoint (the bills of one kind).
    web::UrlArgs args = {};
};

// The sections in the order the menu shows them.
inline const std::vector<std::string> kMenuSections = {"Sales",   "Purchases", "Masters",  "Stock",
                                                       "Accounts", "GST",       "Exports", "Reports",
                                                       "Company"};

class Menu {
public:
    // Throws std::logic_error for an unknown section or who.
    void add(MenuLink link);
    // [{section, links: [{label, url}]}] for the person's role in the open
    // company ("admin", "accountant", "staff"); empty sections left out.
    web::Json sections(web::Request& req, const std::string& role) const;
    const std::vector<MenuLink>& links() const { return links_; }

private:
    std::vector<MenuLink> links_;
};

// The application's menu (made with the application object).
Menu& menu(web::App& app);

}  // namespace vl::site
