// Tables written: customers, suppliers, consignees (state only).
#include "core/schema/state_fix.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "core/base/text_norm.h"

namespace vl {

namespace state_fix {

namespace {

struct AliasName {
    std::string_view alias, official;
};

// The left side goes through key() before use, so "j&k" is stored as "j and k" and also catches
// "J. & K.". The right side must be spelt exactly as in STATE_CHOICES, since repair() writes it to
// the tables as it stands.
constexpr std::array<AliasName, 21> ALIASES{{
    {"pondicherry", "Puducherry"},
    {"orissa", "Odisha"},
    {"uttaranchal", "Uttarakhand"},
    {"nct of delhi", "Delhi"},
    {"new delhi", "Delhi"},
    {"delhi ncr", "Delhi"},
    {"tamilnadu", "Tamil Nadu"},
    {"tamil nadu state", "Tamil Nadu"},
    {"andaman & nicobar islands", "Andaman and Nicobar Islands"},
    {"andaman and nicobar", "Andaman and Nicobar Islands"},
    {"dadra and nagar haveli", "Dadra and Nagar Haveli and Daman and Diu"},
    {"daman and diu", "Dadra and Nagar Haveli and Daman and Diu"},
    {"dadra & nagar haveli", "Dadra and Nagar Haveli and Daman and Diu"},
    {"jammu & kashmir", "Jammu and Kashmir"},
    {"j&k", "Jammu and Kashmir"},
    {"chattisgarh", "Chhattisgarh"},
    {"telengana", "Telangana"},
    {"karnataka state", "Karnataka"},
    {"kerela", "Kerala"},
    {"maharastra", "Maharashtra"},
    {"gujrat", "Gujarat"},
}};

// Compared with the result of key() without passing through it themselves, so a new entry must be
// lower-case, with single spaces and no "&" or dot.
constexpr std::array<std::string_view, 5> INDIA{"in", "ind", "india", "bharat", "republic of india"};

const std::unordered_map<std::string, std::string>& names() {
    static const auto table = [] {
        std::unordered_map<std::string, std::string> t;
        for (const auto& s : gst_codes::STATE_CHOICES) t[key(s.name)] = std::string(s.name);
        // Aliases go in after the official names, so on an equal key the alias decides the value.
        for (const auto& a : ALIASES)
            t[key(a.alias)] = std::string(a.official);
        return t;
    }();
    return table;
}

}  // namespace

const std::array<std::string_view, 36>& official_names() {
    static const auto names = [] {
        std::array<std::string_view, 36> out{};
        // STATE_CHOICES must hold at least 36 entries, and the views point into its text rather
        // than copying it.
        for (size_t i = 0; i < out.size(); ++i) out[i] = gst_codes::STATE_CHOICES[i].name;
        return out;
    }();
    return names;
}

std::string key(std::string_view name) {
    std::string s;
    s.reserve(name.size() + 8);
    for (char c : name) {
        if (c == '&') s += " and ";
        else if (c == '.') s += ' ';
        else s += c;
    }
    return text::casefold(text::collapse_spaces(s));
}

std::string canonical(std::string_view name) {
    const auto& t = names();
    auto it = t.find(key(name));
    return it == t.end() ? std::string() : it->second;
}

std::string from_gstin(std::string_view gstin) {
    std::string_view g = text::trim(gstin);
    if (g.size() < 2 || !(g[0] >= '0' && g[0] <= '9') || !(g[1] >= '0' && g[1] <= '9')) return "";
    std::string code(g.substr(0, 2));
    // Refused before the lookup, so these two codes give no state whatever state_name() holds for
    // them.
    if (code == "96" || code == "97") return "";
    return gst_codes::state_name(code);
}

bool is_indian_party(std::string_view country, std::string_view gstin) {
    std::string k = key(country);
    for (auto india : INDIA)
        if (k == india) return true;
    // A country that is filled in but not Indian settles the matter: "Nepal" with a GSTIN starting
    // 29 is refused.
    return k.empty() && !from_gstin(gstin).empty();
}

}  // namespace state_fix

int repair(Db& conn) {
    // In SQLite a deferred transaction takes the write lock only at its first write, so a run that
    // finds nothing to repair does not ask for it.
    Transaction tx(conn, Transaction::Deferred);
    int changed = 0;
    for (const char* table : {"customers", "suppliers", "consignees"}) {
        bool has_state = false, has_country = false, has_gst = false;
        try {
            for (const auto& c : conn.query(std::string("PRAGMA table_info(") + table + ")")) {
                std::string name = c.s("name");
                has_state |= name == "state";
                has_country |= name == "country";
                has_gst |= name == "gst";
            }
        } catch (const DbError&) {
            continue;
        }
        if (!has_state || !has_country) continue;
        // A state already spelt as its official name stays as it is, so only
        // the other rows are read.
        std::string sql = std::string("SELECT rowid AS rid, state, country, ") + (has_gst ? "gst" : "''") +
                          " AS gst FROM " + table + " WHERE state IS NOT NULL AND trim(state) <> '' AND state NOT IN (";
        Params official;
        for (auto name : state_fix::official_names()) {
            sql += official.empty() ? "?" : ", ?";
            official.emplace_back(std::string(name));
        }
        sql += ")";
        for (const auto& r : conn.query(sql, official)) {
            std::string state = r.s("state");
            // SQLite's trim() strips only spaces, so text made of other blanks can get past the
            // query.
            if (text::trim(state).empty()) continue;
            if (!state_fix::is_indian_party(r.s("country"), r.s("gst"))) continue;
            std::string official = state_fix::canonical(state);
            if (official == state) continue;
            // What was typed outranks the GSTIN: "Orissa" with a GSTIN starting 29 becomes
            // "Odisha". Text that neither source can place is overwritten with an empty state,
            // which the query passes over on the next run.
            if (official.empty()) official = state_fix::from_gstin(r.s("gst"));
            conn.execute(std::string("UPDATE ") + table + " SET state = ? WHERE rowid = ?", {official, r.i("rid")});
            ++changed;
        }
    }
    tx.commit();
    return changed;
}

}  // namespace vl
