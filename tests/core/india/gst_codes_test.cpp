/*
 * Pins down the tables and text checks for Indian GST codes: GSTINs, units, states, vehicle
 * numbers, ports, PINs and HSN codes. Most tests run a table of inputs against the exact text or
 * verdict expected, so changing a message breaks a test as surely as changing a rule. The
 * functions split into ones that tidy what was typed and strict checks that take the tidied text.
 * A GSTIN passes through both, in gstin_problem. The last test holds the hand-made shape check to
 * the regular expression it stands for.
 */
#include "core/india/gst_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "tests/support/long_words.h"

namespace vl {
namespace {

using namespace gst_codes;

// GSTINs published by their holders (the portal's own example and listed
// companies) carry correct check characters.
TEST(GstCodes, CheckDigitOfPublishedGstins) {
    // The check character is worked out from the first 14 characters and compared with the
    // fifteenth, g[14].
    for (std::string_view g : {"27AAPFU0939F1ZV", "27AAACR5055K1Z7", "33AACCM9093R1ZP", "07AAGFF2194N1Z1"}) {
        EXPECT_EQ(gstin_check_digit(g.substr(0, 14)), g[14]) << g;
        EXPECT_EQ(gstin_problem(g), "") << g;
    }
    EXPECT_EQ(gstin_check_digit("27aapfu0939f1z"), 'V');
    // Thirteen characters, or a character other than a letter or digit, throw instead of giving
    // some check character.
    EXPECT_THROW(gstin_check_digit("27AAPFU0939F1"), std::invalid_argument);
    EXPECT_THROW(gstin_check_digit("27AAPFU0939F1#"), std::invalid_argument);
}

TEST(GstCodes, GstinProblemsInOrder) {
    // Only the first problem is reported: length, then format, then state, then check character.
    // The rows with 99 and 25 keep the V that belongs to 27, yet their message is about the state.
    // Blanks are trimmed before counting, so the first row passes with 18 characters as typed.
    std::pair<const char*, const char*> cases[] = {
        {"  27aapfu0939f1zv ", ""},
        {"27AAPFU0939F1Z", "A GSTIN has exactly 15 characters."},
        {"27AAPFU0939F1ZVX", "A GSTIN has exactly 15 characters."},
        {"", "A GSTIN has exactly 15 characters."},
        {"27AAPFU0939F1XV", "This is not a valid GSTIN format (like 33ABCDE1234F1Z5)."},
        {"27AAPFU0939F0ZV", "This is not a valid GSTIN format (like 33ABCDE1234F1Z5)."},
        {"2XAAPFU0939F1ZV", "This is not a valid GSTIN format (like 33ABCDE1234F1Z5)."},
        {"99AAPFU0939F1ZV", "The first two digits (99) are not a GST state code."},
        {"25AAPFU0939F1ZV", "The first two digits (25) are not a GST state code."},
        {"27AAPFU0939F1ZW", "The last character (check digit) does not match: the GSTIN has a typing mistake."},
    };
    for (auto [in, out] : cases) EXPECT_EQ(gstin_problem(in), out) << in;
    // 96 passes the state test (then fails or passes on its check character only).
    std::string g = "96AAPFU0939F1Z";
    // The computed character makes the text complete, so only the state test could still refuse
    // it.
    g += gstin_check_digit(g);
    EXPECT_EQ(gstin_problem(g), "");
}

TEST(GstCodes, GuessUqc) {
    // An unknown unit gives an empty text, not a fallback code: "litres" gives "". Aliases match
    // as a whole, since "m" is MTR but "MT" is MTS. Dots, inner blanks and a leading count do not
    // matter, as "Sq. M" and "1 piece" show.
    std::pair<const char*, const char*> cases[] = {
        {"nos", "NOS"}, {"Metres", "MTR"}, {"MT", "MTS"}, {"m", "MTR"}, {"kgs.", "KGS"}, {"Kg.", "KGS"},
        {"KG", "KGS"},  {"Sq. M", "SQM"},  {"Mtrs", "MTR"}, {"litres", ""}, {"", ""}, {" ctn ", "CTN"},
        {"OTH", "OTH"}, {"oth", "OTH"},       {"sq ft", "SQF"}, {"1 piece", "PCS"}, {"Pair", "PRS"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(guess_uqc(in), out) << in;
}

TEST(GstCodes, Tables) {
    EXPECT_EQ(UQC.size(), 45u);
    EXPECT_TRUE(std::is_sorted(UQC.begin(), UQC.end(), [](auto& a, auto& b) { return a.code < b.code; }));
    // An alias added without its code in UQC fails here and is named.
    for (const auto& a : UQC_ALIASES) EXPECT_TRUE(is_uqc(a.code)) << a.alias;
    // STATES: every code of the state table with its first name, then 96 and 97.
    std::set<std::string_view> codes;
    // The set merges entries that share a code, which leaves 36. With 96 and 97 that makes the 38
    // of STATES.
    for (const auto& e : GST_STATE_CODES) codes.insert(e.code);
    EXPECT_EQ(codes.size(), 36u);
    EXPECT_EQ(STATES.size(), 38u);
    for (auto c : codes) EXPECT_EQ(state_code(state_name(c)), c) << c;
    // STATE_CHOICES: the 36 names sorted by character code.
    EXPECT_TRUE(std::is_sorted(STATE_CHOICES.begin(), STATE_CHOICES.end(),
                               [](auto& a, auto& b) { return a.name < b.name; }));
    for (const auto& s : STATE_CHOICES) EXPECT_EQ(state_name(s.code), s.name);
    EXPECT_EQ(state_name("33"), "Tamil Nadu");
    // One digit is enough: "7" finds the state with code 07.
    EXPECT_EQ(state_name("7"), "Delhi");
    EXPECT_EQ(state_name("96"), "Other Country");
    EXPECT_EQ(state_name("25"), "");
    EXPECT_EQ(trans_mode_label("ship"), "Ship");
    EXPECT_TRUE(is_vehicle_type("odc"));
    EXPECT_TRUE(is_export_type("EXPWP"));
    // Export types must be in capitals, unlike the transport mode and vehicle type above.
    EXPECT_FALSE(is_export_type("expwp"));
}

TEST(GstCodes, VehicleNumbers) {
    EXPECT_EQ(clean_vehicle("tn 01-ab.1234"), "TN01AB1234");
    EXPECT_EQ(clean_vehicle(" ka/05\tmn 7/77 "), "KA05MN777");
    EXPECT_EQ(clean_vehicle(""), "");
    // vehicle_ok does not tidy its input: "tn01ab1234" is refused, so clean_vehicle has to run
    // first. Length counts too: TR12345 passes with seven characters, TR1234 fails with six.
    std::pair<const char*, bool> cases[] = {
        {"TN01AB1234", true}, {"22BH1234AB", true}, {"TR01AB123456", true}, {"TN1234", false},
        {"KA5M1234", true},   {"DL1CAB1234", true}, {"MH121234", true},     {"ABC1234", true},
        {"DF123456", true},   {"TM1234567890123", false}, {"TN01ABCD1234", false}, {"22BH1234ABC", false},
        {"TR12345", true}, {"TR1234", false},   {"tn01ab1234", false}, {"", false},
    };
    for (auto [v, ok] : cases) EXPECT_EQ(vehicle_ok(v), ok) << v;
}

TEST(GstCodes, Patterns) {
    EXPECT_TRUE(port_ok("INMAA1"));
    EXPECT_TRUE(port_ok("INNSA1"));
    EXPECT_TRUE(port_ok("INMAA"));   // 5 characters match the pattern
    EXPECT_TRUE(port_ok("INMAA41"));
    EXPECT_FALSE(port_ok("IN1"));
    EXPECT_FALSE(port_ok("INMAA4A"));
    EXPECT_FALSE(port_ok("inmaa1"));
    EXPECT_TRUE(pin_ok("600001"));
    EXPECT_FALSE(pin_ok("060001"));
    EXPECT_FALSE(pin_ok("60001"));
    EXPECT_TRUE(hsn_ok("5208"));
    EXPECT_TRUE(hsn_ok("52081190"));
    EXPECT_FALSE(hsn_ok("520"));
    EXPECT_FALSE(hsn_ok("520811901"));
    EXPECT_TRUE(transporter_id_ok("29AABCT1332L1Z5"));
    // A transporter id need not have the shape of a GSTIN, but letters in place of the first two
    // digits are refused.
    EXPECT_TRUE(transporter_id_ok("88AAAAAAAAAAAAA"));
    EXPECT_FALSE(transporter_id_ok("AA1234567890123"));
    EXPECT_TRUE(gstin_format_ok("33ABCDE1234F1Z5"));
    EXPECT_FALSE(gstin_format_ok("33ABCDE1234F1Y5"));
}

// The one shape check of a GSTIN reads every text as the pages' pattern does
// (a whole match), a text of a million characters too.
TEST(GstCodes, GstinShapeIsThePagesPattern) {
    const std::regex pattern{std::string(GSTIN_RE)};
    // Most rows differ from a good GSTIN in one place. In the last, a two-byte letter replaces the
    // A; its literal is split because the B after \x89 would be read as another hex digit.
    std::vector<std::string> texts = {"33ABCDE1234F1Z5",
                                      "33ABCDE1234FAZ5",
                                      "33ABCDE1234F0Z5",
                                      "33abcde1234f1z5",
                                      "33ABCDE1234F1Z",
                                      "33ABCDE1234F1Z55",
                                      "3AABCDE1234F1Z5",
                                      "33ABCD11234F1Z5",
                                      "33ABCDE1234F1Y5",
                                      "33ABCDE1234F1Z#",
                                      "33ABCDE 234F1Z5",
                                      "",
                                      "99ZZZZZ9999Z9ZZ",
                                      "00AAAAA0000A1Z0",
                                      "33\xC3\x89"
                                      "BCDE1234F1Z5"};
    for (const auto& [kind, word] : test::long_words()) texts.push_back(word);
    // The pattern supplies the expected answer, so GSTIN_RE and gstin_format_ok have to change
    // together.
    for (const auto& t : texts) EXPECT_EQ(gstin_format_ok(t), std::regex_match(t, pattern)) << t.substr(0, 20);
}

}  // namespace
}  // namespace vl
