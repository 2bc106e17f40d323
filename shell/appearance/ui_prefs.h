// Look-and-feel preferences: nine quick choices (theme, look, mode, effects,
// accent, the reduce switch, text size, sounds and their volume) that page
// scripts save on the server the moment they are made, because the desktop
// window's browser storage does not outlive a restart. Kept per person in
// user_preferences.ui_prefs (JSON, sorted keys; "{}" means nothing saved).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vl {
class Db;
}

namespace vl::ui_prefs {

using Prefs = std::map<std::string, std::string>;  // sorted keys

Prefs defaults();
// Every key present: the stored value written as text when it is allowed, else the default.
Prefs clean(const nlohmann::json& data);
// One change on a copy; throws Refused with one sentence.
struct Refused {
    std::string sentence;
};
Prefs set_value(Prefs prefs, const std::string& key, const std::string& value);

nlohmann::json to_json(const Prefs& p);

// The stored preferences and whether any were saved ("{}", no row or
// unreadable text: the defaults, not saved).
struct Loaded {
    Prefs prefs;
    bool saved = false;
};
Loaded read(Db& db, int64_t user_id);
// The same from the stored text of the column.
Loaded parse(const std::string& text);

// One change (or, with reset, the defaults) read, applied and written back in
// one immediate transaction, so two changes arriving together both stay.
// Returns what is stored afterwards; throws Refused and stores nothing.
Prefs change(Db& db, int64_t user_id, bool reset, const std::string& key, const std::string& value);
void store(Db& db, int64_t user_id, const Prefs& p);

}  // namespace vl::ui_prefs
