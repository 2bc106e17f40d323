// The Living look: the home page (greeting, ask bar, live cards, today's
// timeline, the eight section tiles and the other sections' boxes), the
// full-screen section pages with their letter keys, and the trail of home,
// section and page that every page shows.
//
// Routes (a signed-in person with an open company):
//   GET /section/<key>   section_screen  the tiles of one hub section
//   GET /home/live       home_live       the live cards (shell/live)
// The main menu (/menu) asks the LivingHome service for the home page.
#pragma once

#include <string>
#include <vector>

#include "core/web/app.h"

namespace vl::living {

// The look of this request, always one of the hub's looks: the person's
// saved look (look-and-feel preferences), else this computer's cookie
// `zuv_look`, else "living".
std::string current_look(web::Request& req);

// The extra boxes of the home page for this person, by section key in menu
// order: every section this person may open that has no home tile.
std::vector<std::string> extra_box_keys(bool owner);

// The tile labels of a section page this person sees, in order, with their
// letters (the section's own tiles, then the program's other pages of that
// section, then what modules added to it); endpoints not registered and
// pages the person's role may not open are left out after the letters are
// given, so a key stays the same when a part is added.
struct ShownTile {
    std::string label, url, help, group, key;
};
std::vector<ShownTile> section_tiles(web::Request& req, const std::string& key, bool owner, const std::string& role);

// Adds the routes, the breadcrumb, the greeting-free home page service.
void register_living(web::App& app);

}  // namespace vl::living
