// The vocabulary of the home hub (the Living look): its sections, the tiles
// of each section page, the ask bar's commands, the looks and accents, the
// letter keys of the tiles and the underlined letter, and the mapping of
// every page to a hub section.
//
// Fixed tables and pure functions (hub_section_of reads one invoice's kind
// when it must), all thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/web/http.h"
#include "shell/navigation/navigation.h"

namespace vl::hub {

using navigation::Args;

// LOOKS: the four looks; "living" is the default.
const std::vector<std::string>& looks();
bool is_look(std::string_view look);

// ACCENTS: the accent choices of the Living look, (name, CSS hex) in order.
const std::vector<std::pair<std::string, std::string>>& accents();

// One hub section (a row of HUB).
struct HubSection {
    std::string key, label, description, action;
};
// HUB in order.
const std::vector<HubSection>& sections();
// TITLES: the label of a hub key, or "" for another key.
std::string title_of(std::string_view key);
// HOME: the eight hub keys shown as tiles on the home page, in order.
const std::vector<std::string>& home_keys();

// One tile of a section page (a row of TILES).
struct Tile {
    std::string label, endpoint;
    Args args;
    std::string help;
    bool staff = false;  // shown to staff members too
    std::string group;   // reports page only
    bool admin = false;  // the company's admin only (a page the role guard keeps to the admin)
};
// The tiles of a hub key in order; empty for a key that has none.
const std::vector<Tile>& tiles(std::string_view key);
// Whether a hub key has a section page (every hub key but "dashboard").
bool has_tiles(std::string_view key);
// The tiles of the program's own pages that no section above names (the
// menu links of the parts before the hub), shown after a section's tiles.
const std::vector<Tile>& more_tiles(std::string_view key);
// HUB_ITEM_ENDPOINTS: the endpoints of every tile of a hub key.
const std::set<std::string>& item_endpoints(std::string_view key);

// One ask-bar command (a row of COMMANDS).
struct Command {
    std::vector<std::string> words;
    std::string label, endpoint;
    Args args;
    bool staff = false;
};
const std::vector<Command>& commands();

// LETTERS: the reserve tile letters are drawn from.
inline constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// One distinct key letter per label (the first unused letter or digit of its
// upper-cased form, else the first unused of LETTERS, else ""); the letters
// of `taken` count as used from the start.
std::vector<std::string> assign_letters(const std::vector<std::string>& labels, const std::set<char>& taken = {});

// The label as HTML with its letter underlined (`u.kl`), or followed by a
// space and an extra underlined letter (`u.kl.kl-extra`) when the label does
// not hold it; everything but that markup escaped. A letter that is not one
// character gives the escaped label alone.
std::string keyed(std::string_view label, std::string_view letter);

// The hub section a menu section maps to ("" when none).
std::string hub_of_section(std::string_view menu_key);

// The hub section of a page, or "". Invoice pages of a domestic invoice
// belong to "sales": their kind comes from the query `type`, else the stored
// invoice of the path's `iid` or the query's `copy` (read from `db`); any
// failure counts as export.
std::string hub_section_of(std::string_view endpoint, const web::ViewArgs& view_args,
                           const std::function<std::string(const std::string&)>& query, Db* db, int64_t company_id);

}  // namespace vl::hub
