// The offline list of the world's countries, states and cities that comes with
// the installation (Config::LOCATION_DATA, gzip-compressed UTF-8 JSON), and the
// check of a typed country, state and city against it.
//
// The file is read once per run: the parsed list of the last two paths used is
// kept for the life of the process (filled under a lock, never changed after),
// so any request thread may call these functions.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/user_error.h"

namespace vl::locations {

struct State {
    std::string name;
    std::vector<std::string> cities;
};

struct Country {
    std::string name;
    std::string code;  // ISO code, may be empty
    std::vector<State> states;
};

using CountryList = std::vector<Country>;

// The countries of the file at `path`, read on first use and cached. Throws
// UserError "The offline location database has an invalid format." when the
// top level is not a list (or the text is not JSON); std::runtime_error when the
// file is missing or cannot be read / decompressed.
std::shared_ptr<const CountryList> load_locations(const std::filesystem::path& path);

struct Location {
    std::string country, state, city;
    bool operator==(const Location&) const = default;
};

// Another name people give a city of the list (an older or newer name, a
// common spelling), with the name the list writes for it in that state:
// Kochi is the list's Cochin in Kerala.
struct OtherCityName {
    std::string_view country_code, state, other, listed;
};
const std::vector<OtherCityName>& other_city_names();

// The country, state and city as the file writes them ("india", "tamil nadu",
// "chennai" -> "India", "Tamil Nadu", "Chennai"; a country may be given by its
// code). Comparisons ignore case (full case folding). A city the chosen state
// does not list by that name but knows by another (other_city_names: "Kochi")
// gives the listed name ("Cochin"). Throws UserError with the sentence for the
// person; three empty texts give three empty texts without reading the file.
Location validate_location(std::string_view country, std::string_view state, std::string_view city,
                           const std::filesystem::path& path);

}  // namespace vl::locations
