/*
 * Checks, applies and stores one person's look-and-feel choices, kept as a single JSON text in
 * their row. Two tables drive it: one gives each key its allowed values and fallback, the other
 * the keys a theme stands for. A change runs through change(), which loads the row by way of
 * read(), parse() and clean(), applies set_value() and hands the result to store(). Loading
 * answers a std::exception with the defaults, while a refused change throws before the write.
 */
#include "shell/appearance/ui_prefs.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/db/db.h"

namespace vl::ui_prefs {

namespace {

// The fallback must itself be an allowed value, since defaults() hands it out unchecked.
struct Key {
    const char* key;
    std::vector<std::string> allowed;  // empty: the volume
    const char* fallback;
};

// The fallbacks agree with each other: theme light stands for look living and mode light, which
// are the fallbacks of those two keys. Change them together.
const std::vector<Key> kKeys = {
    {"zuv-theme", {"light", "dark", "classic_blue", "glass", "contrast"}, "light"},
    {"zuv-look", {"glass", "living", "classic", "contrast"}, "living"},
    {"zuv-mode", {"auto", "dark", "light"}, "light"},
    {"zuv-fx", {"dark", "light"}, "dark"},
    {"zuv-accent", {"navy", "gold", "emerald", "ruby", "violet"}, "navy"},
    {"zuv-reduce", {"0", "1", "auto"}, "auto"},
    {"zuv-font", {"100", "115", "130"}, "100"},
    {"zuv-sound", {"on", "off"}, "on"},
    {"zuv-volume", {}, "35"},
};

// The themes in table order, each with the keys it stands for.
const std::vector<std::pair<std::string, Prefs>> kThemes = {
    {"light", {{"zuv-look", "living"}, {"zuv-mode", "light"}}},
    {"dark", {{"zuv-look", "living"}, {"zuv-mode", "dark"}}},
    {"classic_blue", {{"zuv-look", "classic"}, {"zuv-mode", "light"}}},
    {"glass", {{"zuv-look", "glass"}, {"zuv-fx", "dark"}, {"zuv-mode", "dark"}}},
    {"contrast", {{"zuv-look", "contrast"}, {"zuv-mode", "dark"}}},
};

// The length test comes before stoi, so a long run of digits cannot overflow it. "100" passes;
// "101" and "+5" do not.
bool volume_ok(const std::string& v) {
    if (v.empty() || v.size() > 3) return false;
    if (!std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stoi(v) <= 100;
}

// A stored number 115 becomes "115" and so matches the table's text. Booleans, null, arrays and
// objects give an empty text, which no key accepts.
std::string text_of(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) return v.dump();  // "3.5": refused by both checks
    return {};
}

}  // namespace

Prefs defaults() {
    Prefs p;
    for (const auto& k : kKeys) p[k.key] = k.fallback;
    return p;
}

Prefs clean(const nlohmann::json& data) {
    Prefs p = defaults();
    if (!data.is_object()) return p;
    // Each key is judged alone and unknown keys are dropped: {"zuv-font": 115, "zuv-volume":
    // "101"} gives font "115" and volume "35".
    for (const auto& k : kKeys) {
        if (!data.contains(k.key)) continue;
        const std::string v = text_of(data[k.key]);
        const bool ok = k.allowed.empty() ? volume_ok(v)
                                          : std::find(k.allowed.begin(), k.allowed.end(), v) != k.allowed.end();
        if (ok) p[k.key] = v;
    }
    return p;
}

// Works on its own copy, so a throw leaves the caller's choices as they were. A theme overwrites
// just the keys it stands for: picking dark leaves zuv-fx alone.
Prefs set_value(Prefs p, const std::string& key, const std::string& value) {
    if (key == "zuv-theme") {
        auto it = std::find_if(kThemes.begin(), kThemes.end(), [&](const auto& t) { return t.first == value; });
        if (it == kThemes.end()) throw Refused{"Unknown theme."};
        p["zuv-theme"] = value;
        for (const auto& [k, v] : it->second) p[k] = v;
        return p;
    }
    if (key == "zuv-volume") {
        if (!volume_ok(value)) throw Refused{"Volume must be 0 to 100."};
        p[key] = value;
        return p;
    }
    auto k = std::find_if(kKeys.begin(), kKeys.end(), [&](const Key& x) { return key == x.key; });
    if (k == kKeys.end() || k->allowed.empty() ||
        std::find(k->allowed.begin(), k->allowed.end(), value) == k->allowed.end())
        throw Refused{"Unknown setting."};
    p[key] = value;
    // The reverse of picking a theme: from the defaults, mode dark makes living plus dark, so the
    // theme becomes dark. Mode auto fits no theme, and the theme word stays as it was.
    if (key == "zuv-look" || key == "zuv-fx" || key == "zuv-mode")
        for (const auto& [theme, sets] : kThemes)
            if (std::all_of(sets.begin(), sets.end(), [&](const auto& kv) { return p[kv.first] == kv.second; })) {
                p["zuv-theme"] = theme;
                break;
            }
    return p;
}

nlohmann::json to_json(const Prefs& p) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : p) j[k] = v;
    return j;
}

Loaded read(Db& db, int64_t user_id) {
    Loaded out{defaults(), false};
    if (!user_id) return out;
    try {
        auto row = db.query_one("SELECT ui_prefs FROM user_preferences WHERE user_id = ?", {user_id});
        if (!row) return out;
        return parse(row->s("ui_prefs"));
    } catch (const std::exception&) {
        return Loaded{defaults(), false};
    }
}

Loaded parse(const std::string& text) {
    Loaded out{defaults(), false};
    try {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) return out;
        out.prefs = clean(j);
        // The comparison is on the exact text. A reset writes the defaults out in full, so it
        // counts as saved afterwards.
        out.saved = text != "{}";
    } catch (const std::exception&) {
        return Loaded{defaults(), false};
    }
    return out;
}

void store(Db& db, int64_t user_id, const Prefs& p) {
    Transaction tx(db);
    // The UPDATE would touch nothing for a person without a row, so one is made first; an existing
    // row keeps its other columns.
    db.execute("INSERT INTO user_preferences (user_id) VALUES (?) ON CONFLICT(user_id) DO NOTHING", {user_id});
    db.execute("UPDATE user_preferences SET ui_prefs = ? WHERE user_id = ?", {to_json(p).dump(), user_id});
    tx.commit();
}

Prefs change(Db& db, int64_t user_id, bool reset, const std::string& key, const std::string& value) {
    Transaction tx(db, Transaction::Immediate);
    Prefs next = defaults();
    // Stored text that cannot be parsed reads as the defaults, so the change is applied to those
    // and replaces it.
    if (!reset) next = set_value(read(db, user_id).prefs, key, value);
    store(db, user_id, next);  // nested: the outer transaction commits
    tx.commit();
    return read(db, user_id).prefs;
}

}  // namespace vl::ui_prefs
