// Every page the menu offers a person: the sections' boxes and tabs, the home
// page's tiles and the tiles of every section page, each once. Search
// anywhere and the home page's ask bar find these pages by their titles, in
// English and in the person's language, and by a few other words.
#pragma once

#include <string>
#include <vector>

#include "core/web/http.h"

namespace vl::living {

struct MenuPage {
    std::string title;  // English, as the menu names the page
    std::string url;
    std::vector<std::string> words;  // other English words it is known by
};

// The pages this person may open from the menu, in menu order, each (title,
// address) once; pages of parts not built and pages the person's role may not
// open are left out.
std::vector<MenuPage> menu_pages(web::Request& req, bool owner, const std::string& role);

}  // namespace vl::living
