// The Help page (user guide, keyboard keys, what is new, the version and
// the update check, the support contacts, the tour again) and the welcome
// tour: eight short tips over the main menu the first time each person
// opens it with a company, with Next and Skip always offered.
//
// Routes (a signed-in person):
//   GET /help            help_page
//   GET /help/tour/done  help_tour_done   the tour was finished or skipped: {"ok": true}
//   GET /help/tour       help_tour_again  forget that, and back to the main menu
//
// Table app_flags (user_id, flag, value; key user_id + flag), made on first
// use: a flag is set when its row exists. The tour's flag is "tour_done".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/web/app.h"

namespace vl::help_tour {

inline constexpr const char* TOUR_FLAG = "tour_done";

struct TourStep {
    std::string target;  // a CSS selector on the main menu, or "" for a step without one
    std::string title, text;
};
const std::vector<TourStep>& tour_steps();

// Makes app_flags when it is missing.
void ensure_tables(Db& db);
// Whether the person's flag row exists (the table made first when needed).
bool flag_set(Db& db, int64_t user_id, std::string_view flag);

// The what-is-new list from release notes: cut at every full stop followed
// by a space, each piece trimmed and ending in exactly one full stop; no
// notes give "Bug fixes and improvements.".
std::vector<std::string> release_sentences(std::string_view notes);

// Adds the three routes and the page values `tour_config` (on the main menu
// of a person who has not finished the tour) and `support`.
void register_help(web::App& app);

}  // namespace vl::help_tour
