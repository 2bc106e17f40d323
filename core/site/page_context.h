// Values every page template receives, the user's language and colour
// preferences, the colour arithmetic of the screen themes, and the routes
// `/`, `/preferences`, `/preferences/theme` and `/language`.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/web/app.h"

namespace vl {

// The preferences record of the signed-in user: color_mode, language,
// ui_theme, appearance (JSON text). Defaults without a row or a user:
// light, en, "", "{}". Read once per request.
struct Preferences {
    std::string color_mode = "light";
    std::string language = "en";
    std::string ui_theme;
    std::string appearance = "{}";
    // The stored look-and-feel choices and shortcut changes (JSON text), read
    // with the rest of the row so a page does not read it again for each.
    std::string ui_prefs = "{}";
    std::string shortcuts = "{}";
};
Preferences get_user_preferences(web::Request& req);
// Drops the request's kept copy (after saving).
void forget_user_preferences(web::Request& req);

// (key, record) of a stored ui_theme value: "custom" for a valid custom
// triple, the key itself when known, else DEFAULT_UI_THEME ("navy").
std::pair<std::string, UiTheme> resolve_ui_theme(const std::string& value);

// Colour arithmetic on "#rrggbb" colours.
std::string mix_with_white(const std::string& colour, double amount);
double luminance(const std::string& colour);
double contrast(const std::string& a, const std::string& b);
std::string readable_on(const std::string& colour, const std::string& background, double minimum = 4.5);
std::string text_on(const std::string& colour);
// The screen colour values (sidebar, on_sidebar, main, ...) of a theme record.
web::Json ui_vars(const UiTheme& theme);
// The document colour theme record for a company's `theme` value.
DocTheme document_theme(const std::string& company_theme);

// The user's translation of an English page text (the text itself when none).
std::string translate(web::Request& req, const std::string& text);
// A text made of a fixed form and values: the form `key` ("Period: {start}
// to {end}") as the user's language writes it (the table's text for the key,
// which may put the places in another order or leave out the key's own label),
// with each {name} filled from `values` as given.
std::string translate_format(web::Request& req, const std::string& key,
                             const std::vector<std::pair<std::string, std::string>>& values);
// A text holding dates ("15 Dec 2026", "Tuesday, 15 December 2026",
// "Jan - Mar 2027 (Q4 2026-27)") with its English month and weekday names,
// full or short, in the user's language; the rest stays as it is.
std::string translate_dates(web::Request& req, const std::string& text);

// Context processors.
void inject_globals(web::Request& req, web::Json& ctx);
void navigation_context(web::Request& req, web::Json& ctx);
// What inject_globals' values follow from (web::SteadyKey): signed out, the
// language chosen on the sign-in pages; signed in, more than it can name.
std::optional<std::string> globals_inputs(web::Request& req);
// The SteadyKey of a context processor whose values never change while
// nobody is signed in (and follow from more than it can name otherwise).
std::optional<std::string> same_when_signed_out(web::Request& req);
// Where the frame's language and colour-mode forms come back to: this
// address when it answers GET, else home.
std::string come_back_address(web::Request& req);

// `/` (home), `/preferences/theme` (save_ui_theme), `/preferences` (save_preferences),
// `/language` (choose_language: the sign-in pages' language, in the session).
void register_page_routes(web::App& app);

}  // namespace vl
