/*
 * Turns a typed country, state and city into the spellings of the offline list, or throws the
 * sentence to show. validate_location trims and length-checks the texts, takes the parsed list
 * from load_locations, then narrows the match from country to state to city. load_locations
 * answers from g_cache, or unzips and parses the file on a miss. The cache is the only state
 * shared between calls and g_mutex guards it; the lists are const and held by shared_ptr, so
 * callers read them without the lock.
 */
#include "core/india/locations.h"

#include <zlib.h>

#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/base/text_norm.h"

namespace vl::locations {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const char* const INVALID_FORMAT = "The offline location database has an invalid format.";

std::string read_gzip(const fs::path& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open the location data file " + path.string());
    std::string out;
    char buf[1 << 16];
    while (true) {
        int n = gzread(f, buf, sizeof buf);
        if (n < 0) {
            int err = 0;
            // Copy the message before gzclose, which frees the memory gzerror points into.
            std::string msg = gzerror(f, &err);
            gzclose(f);
            throw std::runtime_error("cannot read the location data file " + path.string() + ": " + msg);
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    gzclose(f);
    return out;
}

std::string text_of(const json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }

CountryList parse_list(const std::string& text) {
    // With exceptions switched off, bad JSON comes back as a discarded value, so it ends in the
    // same UserError as a top level that is not an array.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_array()) throw UserError(INVALID_FORMAT);
    CountryList out;
    out.reserve(root.size());
    for (const auto& c : root) {
        // Entries of the wrong type are skipped and missing or non-text fields stay empty, so one
        // bad record does not reject the whole list.
        if (!c.is_object()) continue;
        Country country;
        if (auto it = c.find("name"); it != c.end()) country.name = text_of(*it);
        if (auto it = c.find("code"); it != c.end()) country.code = text_of(*it);
        if (auto it = c.find("states"); it != c.end() && it->is_array()) {
            for (const auto& s : *it) {
                if (!s.is_object()) continue;
                State st;
                if (auto n = s.find("name"); n != s.end()) st.name = text_of(*n);
                if (auto cs = s.find("cities"); cs != s.end() && cs->is_array())
                    for (const auto& city : *cs)
                        if (city.is_string()) st.cities.push_back(city.get<std::string>());
                country.states.push_back(std::move(st));
            }
        }
        out.push_back(std::move(country));
    }
    return out;
}

// The list's name for a city the state knows by another name, or "".
std::string listed_name(const Country& country, const State& state, const std::string& city) {
    for (const auto& o : other_city_names()) {
        if (!text::iequal_fold(o.other, city) || !text::iequal_fold(o.country_code, country.code) ||
            !text::iequal_fold(o.state, state.name))
            continue;
        // Returns the state's own spelling; if the state lacks the listed name, the search goes on
        // to the next entry.
        for (const auto& c : state.cities)
            if (text::iequal_fold(c, o.listed)) return c;
    }
    return {};
}

// The last two lists used, most recent first.
std::mutex g_mutex;
std::list<std::pair<fs::path, std::shared_ptr<const CountryList>>> g_cache;

}  // namespace

std::shared_ptr<const CountryList> load_locations(const fs::path& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->first == path) {
            // Moves the node to the front without copying it, which keeps the order by last use.
            g_cache.splice(g_cache.begin(), g_cache, it);
            return g_cache.front().second;
        }
    }
    // Loading happens under the lock, so a second thread wanting the same path waits and then
    // finds it cached. If reading or parsing throws, the cache is unchanged.
    auto list = std::make_shared<const CountryList>(parse_list(read_gzip(path)));
    // With B then A in the cache, loading C leaves C and B. Callers still using A's list keep it
    // alive through their own pointer.
    g_cache.emplace_front(path, list);
    while (g_cache.size() > 2) g_cache.pop_back();
    return list;
}

Location validate_location(std::string_view country_in, std::string_view state_in, std::string_view city_in,
                           const fs::path& path) {
    std::string country(text::trim(country_in)), state(text::trim(state_in)), city(text::trim(city_in));
    if (text::char_count(country) > 120) throw UserError("Country is too long.");
    if (text::char_count(state) > 120) throw UserError("State or region is too long.");
    if (text::char_count(city) > 120) throw UserError("City is too long.");
    if (country.empty()) {
        if (!state.empty() || !city.empty()) throw UserError("Choose a country before choosing a state or city.");
        return {};
    }
    // found and st point into this list, so it must stay held until the names are copied out, even
    // if the cache drops it meanwhile.
    auto list = load_locations(path);
    const Country* found = nullptr;
    for (const auto& c : *list) {
        if (text::iequal_fold(c.name, country) || (!c.code.empty() && text::iequal_fold(c.code, country))) {
            found = &c;
            break;
        }
    }
    if (!found) throw UserError("Choose a country from the list.");
    const State* st = nullptr;
    if (!state.empty()) {
        for (const auto& s : found->states)
            if (text::iequal_fold(s.name, state)) {
                st = &s;
                break;
            }
        if (!st) throw UserError("Choose a state or region from the selected country's list.");
    }
    std::string city_name;
    if (!city.empty()) {
        if (!st && !found->states.empty()) throw UserError("Choose a state or region before choosing a city.");
        if (st) {
            for (const auto& c : st->cities)
                if (text::iequal_fold(c, city)) {
                    city_name = c;
                    break;
                }
            // Other names are tried only after the state's own list has no match, so a directly
            // listed city wins.
            if (city_name.empty()) city_name = listed_name(*found, *st, city);
        }
        if (city_name.empty()) throw UserError("Choose a city from the selected state or region.");
    }
    return {found->name, st ? st->name : std::string(), city_name};
}

}  // namespace vl::locations
