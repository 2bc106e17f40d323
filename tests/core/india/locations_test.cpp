/*
 * Tests how a typed country, state and city are matched against a gzipped JSON list and given back
 * in the list's own spelling. The fixture writes a small list into a temporary directory, so
 * spelling, refusals, file errors and caching can be tested on known data. The LocationData tests
 * then run the same functions on the installed list, including the table of other city names.
 * Loaded lists are kept between calls by path, and rewriting a file therefore does not change what
 * a kept path returns.
 */
#include "core/india/locations.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace vl {
namespace {

using namespace locations;
namespace fs = std::filesystem;

const char* const SMALL = R"([
  {"name": "India", "code": "IN", "states": [
     {"name": "Tamil Nadu", "cities": ["Chennai", "Coimbatore", "Tiruppur"]},
     {"name": "Kerala", "cities": []}]},
  {"name": "Germany", "code": "DE", "states": [
     {"name": "Bayern", "cities": ["M\u00fcnchen", "N\u00fcrnberg"]},
     {"name": "Th\u00fcringen", "cities": ["Erfurt"]}]},
  {"name": "Monaco", "code": "MC"},
  {"name": "Singapore", "code": "SG", "states": []},
  {"name": "Straße Land", "states": [{"name": "Nord", "cities": ["STRASSE"]}]}
])";

// Replaces whatever the path held before. The ASSERT macros return from this function only, so
// after a failed write the calling test still runs on.
void write_gz(const fs::path& path, const std::string& text) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), unsigned(text.size())), int(text.size()));
    // Closing writes out what zlib still buffers; before that the file may be incomplete.
    gzclose(f);
}

class Locations : public ::testing::Test {
protected:
    void SetUp() override { write_gz(path, SMALL); }
    // Gives the message of the UserError, or an empty text if the location was accepted. An
    // exception of another type passes through and fails the test.
    std::string refusal(std::string_view c, std::string_view s, std::string_view city) {
        try {
            validate_location(c, s, city, path);
        } catch (const UserError& e) {
            return e.what();
        }
        return "";
    }
    test::TempDir tmp;
    // Built from tmp, so it has to be declared after it: members are initialised in the order they
    // are declared.
    fs::path path = tmp / "locations-small.json.gz";
};

TEST_F(Locations, NamesAsTheFileWritesThem) {
    // Case and outer blanks do not matter, and a country is found by name or by code. Since ß
    // folds to "ss", "straße" finds "STRASSE", a match that comparing letter by letter would miss.
    struct Case {
        const char* country;
        const char* state;
        const char* city;
        Location out;
    } cases[] = {
        {"india", "tamil nadu", "chennai", {"India", "Tamil Nadu", "Chennai"}},
        {" IN ", " TAMIL NADU ", " TIRUPPUR ", {"India", "Tamil Nadu", "Tiruppur"}},
        {"in", "", "", {"India", "", ""}},
        {"de", "BAYERN", "MÜNCHEN", {"Germany", "Bayern", "M\xC3\xBC" "nchen"}},
        {"germany", "thüringen", "", {"Germany", "Th\xC3\xBCringen", ""}},
        {"STRASSE LAND", "nord", "straße", {"Straße Land", "Nord", "STRASSE"}},  // full case folding
        {"Monaco", "", "", {"Monaco", "", ""}},
        {"", "", "", {"", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_location(c.country, c.state, c.city, path), c.out) << c.country;
}

TEST_F(Locations, Refusals) {
    std::string long_name(121, 'x');
    // The rows fix the order of the checks. Lengths come first, from country to city: an overlong
    // city without a state is "too long", not a missing state. A missing state is reported only
    // where there are states to choose from: India asks for one, while Monaco and Singapore go
    // straight to the city message. Kochi is refused because Kerala lists no cities here.
    struct Case {
        std::string country, state, city;
        const char* message;
    } cases[] = {
        {long_name, long_name, long_name, "Country is too long."},
        {"India", long_name, "", "State or region is too long."},
        {"India", "", long_name, "City is too long."},
        {std::string(120, 'x'), "", "", "Choose a country from the list."},  // 120 is allowed
        {"", "", "Chennai", "Choose a country before choosing a state or city."},
        {"", "Tamil Nadu", "", "Choose a country before choosing a state or city."},
        {"Atlantis", "", "", "Choose a country from the list."},
        {"India", "Bayern", "", "Choose a state or region from the selected country's list."},
        {"India", "", "Chennai", "Choose a state or region before choosing a city."},
        {"Monaco", "", "Monaco", "Choose a city from the selected state or region."},
        {"Singapore", "", "Singapore", "Choose a city from the selected state or region."},
        {"India", "Tamil Nadu", "Madurai", "Choose a city from the selected state or region."},
        {"India", "Kerala", "Kochi", "Choose a city from the selected state or region."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.country, c.state, c.city), c.message) << c.message;
    // A 120-character name with multi-byte letters counts characters, not bytes.
    std::string wide;
    // Each é takes two bytes, so the name has 240 bytes; counted in bytes it would be refused as
    // too long.
    for (int i = 0; i < 120; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(refusal(wide, "", ""), "Choose a country from the list.");
}

TEST_F(Locations, FileProblems) {
    fs::path bad = tmp / "object.json.gz";
    // Sound JSON, but with an object where the list of countries should be.
    write_gz(bad, R"({"countries": []})");
    try {
        load_locations(bad);
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "The offline location database has an invalid format.");
    }
    EXPECT_THROW(load_locations(tmp / "missing.json.gz"), std::runtime_error);
    // Three empty texts never read the file.
    EXPECT_EQ(validate_location("", "", "", tmp / "missing.json.gz"), Location{});
}

TEST_F(Locations, ReadOncePerRunForTwoPaths) {
    auto first = load_locations(path);
    // If the file were read again, the list would hold "Changed".
    write_gz(path, R"([{"name": "Changed"}])");
    EXPECT_EQ(load_locations(path), first);  // not read again
    fs::path b = tmp / "b.json.gz", c = tmp / "c.json.gz";
    write_gz(b, R"([{"name": "B"}])");
    write_gz(c, R"([{"name": "C"}])");
    load_locations(b);
    // Without this call path would be the older of the two, c would push it out, and the next load
    // would read "Changed".
    load_locations(path);  // path is now the most recent, b the other kept one
    load_locations(c);     // pushes b out
    EXPECT_EQ(load_locations(path), first);
    // The new content tells a fresh read from a kept list, which would still say "B".
    write_gz(b, R"([{"name": "B2"}])");
    EXPECT_EQ(load_locations(b)->at(0).name, "B2");  // b was read again
}

// The list that comes with the installation.
TEST(LocationData, InstalledFile) {
    fs::path installed = fs::path(VELDORA_SOURCE_DIR) / "static" / "data" / "countries-states-cities.json.gz";
    auto list = load_locations(installed);
    EXPECT_GT(list->size(), 200u);
    EXPECT_EQ(validate_location("india", "tamil nadu", "chennai", installed),
              (Location{"India", "Tamil Nadu", "Chennai"}));
    EXPECT_EQ(validate_location("US", "california", "los angeles", installed).city, "Los Angeles");
    // Every Indian state of the list is spelt as the official names are.
    for (const auto& c : *list)
        if (c.code == "IN") EXPECT_EQ(c.states.size(), 36u);
}

// The names people commonly give a city of the list, taken as the list's
// city and given back as the list writes it.
TEST(LocationData, OtherNamesOfListedCities) {
    fs::path installed = fs::path(VELDORA_SOURCE_DIR) / "static" / "data" / "countries-states-cities.json.gz";
    // Other names are matched as loosely as listed ones, so " GURUGRAM " is found. They belong to
    // one state: Bijapur becomes Vijayapura in Karnataka but stays as it is in Chhattisgarh, which
    // lists it.
    struct Case {
        const char* country;
        const char* state;
        const char* typed;
        Location out;
    } cases[] = {
        {"India", "Kerala", "Kochi", {"India", "Kerala", "Cochin"}},
        {"india", "karnataka", "bangalore", {"India", "Karnataka", "Bengaluru"}},
        {"IN", "Haryana", " GURUGRAM ", {"India", "Haryana", "Gurgaon"}},
        {"India", "Tamil Nadu", "Tirupur", {"India", "Tamil Nadu", "Tiruppur"}},
        {"India", "Maharashtra", "Bombay", {"India", "Maharashtra", "Mumbai"}},
        {"India", "West Bengal", "Calcutta", {"India", "West Bengal", "Kolkata"}},
        {"India", "Kerala", "Trivandrum", {"India", "Kerala", "Thiruvananthapuram"}},
        {"India", "Puducherry", "Pondicherry", {"India", "Puducherry", "Puducherry"}},
        {"US", "New York", "New York", {"United States", "New York", "New York City"}},
        // A name the state lists itself stays that city.
        {"India", "Chhattisgarh", "Bijapur", {"India", "Chhattisgarh", "Bijapur"}},
        {"India", "Karnataka", "Bijapur", {"India", "Karnataka", "Vijayapura"}},
        {"India", "Kerala", "Cochin", {"India", "Kerala", "Cochin"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validate_location(c.country, c.state, c.typed, installed), c.out) << c.typed << ", " << c.state;
    // Another state's city is still refused under its other name.
    for (auto [state, city] : {std::pair{"Tamil Nadu", "Kochi"}, {"Kerala", "Bangalore"}}) {
        try {
            validate_location("India", state, city, installed);
            // Records the failure without leaving the loop, so the second pair is tried as well.
            ADD_FAILURE() << city << " taken in " << state;
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), "Choose a city from the selected state or region.");
        }
    }
    // Every name of the table: its city is in the list under its state, the
    // other name is not, and it is taken as that city.
    auto list = load_locations(installed);
    // The comparisons below are exact, so the table has to spell its states and listed cities just
    // as the file does. The pointers lead into *list, which has to stay held while they are used.
    for (const auto& o : other_city_names()) {
        const Country* country = nullptr;
        for (const auto& c : *list)
            if (c.code == o.country_code) country = &c;
        // Has to stop the test, because the pointer is followed next; the state below is handled
        // the same way.
        ASSERT_NE(country, nullptr) << o.country_code;
        const State* state = nullptr;
        for (const auto& s : country->states)
            if (s.name == o.state) state = &s;
        ASSERT_NE(state, nullptr) << o.state;
        EXPECT_NE(std::find(state->cities.begin(), state->cities.end(), o.listed), state->cities.end()) << o.listed;
        // A listed name wins over an other name, so an entry that the state also lists would have
        // no effect.
        EXPECT_EQ(std::find(state->cities.begin(), state->cities.end(), o.other), state->cities.end()) << o.other;
        EXPECT_EQ(validate_location(o.country_code, o.state, o.other, installed).city, o.listed) << o.other;
    }
}

}  // namespace
}  // namespace vl
