// The official code lists of GST documents and the format tests of GST
// identifiers: unit quantity codes with a guess from free-text units, state
// codes and names, e-way-bill transport modes and vehicle types, export types,
// and the patterns of GSTIN (with its check character), PIN, HSN, vehicle
// number, transporter ID and customs port code.
// Constants and pure functions only; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/money/money.h"  // state_code, GST_STATE_CODES

namespace vl::gst_codes {

struct Code {
    std::string_view code, name;
};

// The 45 GST unit quantity codes, code and description, in the official order.
inline constexpr std::array<Code, 45> UQC{{
    {"BAG", "Bags"},          {"BAL", "Bale"},
    {"BDL", "Bundles"},       {"BKL", "Buckles"},
    {"BOU", "Billion of units"}, {"BOX", "Box"},
    {"BTL", "Bottles"},       {"BUN", "Bunches"},
    {"CAN", "Cans"},          {"CBM", "Cubic meters"},
    {"CCM", "Cubic centimeters"}, {"CMS", "Centimeters"},
    {"CTN", "Cartons"},       {"DOZ", "Dozens"},
    {"DRM", "Drums"},         {"GGK", "Great gross"},
    {"GMS", "Grammes"},       {"GRS", "Gross"},
    {"GYD", "Gross yards"},   {"KGS", "Kilograms"},
    {"KLR", "Kilolitre"},     {"KME", "Kilometre"},
    {"LTR", "Litre"},         {"MLT", "Millilitre"},
    {"MTR", "Meters"},        {"MTS", "Metric ton"},
    {"NOS", "Numbers"},       {"OTH", "Others"},
    {"PAC", "Packs"},         {"PCS", "Pieces"},
    {"PRS", "Pairs"},         {"QTL", "Quintal"},
    {"ROL", "Rolls"},         {"SET", "Sets"},
    {"SQF", "Square feet"},   {"SQM", "Square meters"},
    {"SQY", "Square yards"},  {"TBS", "Tablets"},
    {"TGM", "Ten gross"},     {"THD", "Thousands"},
    {"TON", "Tonnes"},        {"TUB", "Tubes"},
    {"UGS", "US gallons"},    {"UNT", "Units"},
    {"YDS", "Yards"},
}};

struct Alias {
    std::string_view alias, code;
};
// Lower-case letter-only spellings of units and their codes ("m" is metres,
// "mt" metric tons).
extern const std::array<Alias, 62> UQC_ALIASES;

// State code to display name: the 36 states and union territories, then "96"
// Other Country and "97" Other Territory.
inline constexpr std::array<Code, 38> STATES{{
    {"01", "Jammu and Kashmir"}, {"02", "Himachal Pradesh"}, {"03", "Punjab"},
    {"04", "Chandigarh"},        {"05", "Uttarakhand"},      {"06", "Haryana"},
    {"07", "Delhi"},             {"08", "Rajasthan"},        {"09", "Uttar Pradesh"},
    {"10", "Bihar"},             {"11", "Sikkim"},           {"12", "Arunachal Pradesh"},
    {"13", "Nagaland"},          {"14", "Manipur"},          {"15", "Mizoram"},
    {"16", "Tripura"},           {"17", "Meghalaya"},        {"18", "Assam"},
    {"19", "West Bengal"},       {"20", "Jharkhand"},        {"21", "Odisha"},
    {"22", "Chhattisgarh"},      {"23", "Madhya Pradesh"},   {"24", "Gujarat"},
    {"26", "Dadra and Nagar Haveli and Daman and Diu"},      {"27", "Maharashtra"},
    {"29", "Karnataka"},         {"30", "Goa"},              {"31", "Lakshadweep"},
    {"32", "Kerala"},            {"33", "Tamil Nadu"},       {"34", "Puducherry"},
    {"35", "Andaman and Nicobar Islands"},                   {"36", "Telangana"},
    {"37", "Andhra Pradesh"},    {"38", "Ladakh"},           {"96", "Other Country"},
    {"97", "Other Territory"},
}};

struct NameCode {
    std::string_view name, code;
};
// The 36 (name, code) pairs of STATES other than 96 and 97, sorted by name in
// character-code order: the state lists of the forms and the official names.
inline constexpr std::array<NameCode, 36> STATE_CHOICES{{
    {"Andaman and Nicobar Islands", "35"}, {"Andhra Pradesh", "37"}, {"Arunachal Pradesh", "12"},
    {"Assam", "18"},                       {"Bihar", "10"},          {"Chandigarh", "04"},
    {"Chhattisgarh", "22"},                {"Dadra and Nagar Haveli and Daman and Diu", "26"},
    {"Delhi", "07"},                       {"Goa", "30"},            {"Gujarat", "24"},
    {"Haryana", "06"},                     {"Himachal Pradesh", "02"}, {"Jammu and Kashmir", "01"},
    {"Jharkhand", "20"},                   {"Karnataka", "29"},      {"Kerala", "32"},
    {"Ladakh", "38"},                      {"Lakshadweep", "31"},    {"Madhya Pradesh", "23"},
    {"Maharashtra", "27"},                 {"Manipur", "14"},        {"Meghalaya", "17"},
    {"Mizoram", "15"},                     {"Nagaland", "13"},       {"Odisha", "21"},
    {"Puducherry", "34"},                  {"Punjab", "03"},         {"Rajasthan", "08"},
    {"Sikkim", "11"},                      {"Tamil Nadu", "33"},     {"Telangana", "36"},
    {"Tripura", "16"},                     {"Uttar Pradesh", "09"},  {"Uttarakhand", "05"},
    {"West Bengal", "19"},
}};

struct KeyedCode {
    std::string_view key, code, label;
};
// Keys stored in the GST details record, with e-way-bill code and label.
inline constexpr std::array<KeyedCode, 4> TRANS_MODES{{
    {"road", "1", "Road"}, {"rail", "2", "Rail"}, {"air", "3", "Air"}, {"ship", "4", "Ship"}}};
inline constexpr std::array<KeyedCode, 2> VEHICLE_TYPES{{
    {"regular", "R", "Regular"}, {"odc", "O", "Over dimensional cargo"}}};
inline constexpr std::array<Code, 2> EXPORT_TYPES{{
    {"EXPWOP", "Without payment of tax (under LUT/bond)"}, {"EXPWP", "With payment of tax (IGST)"}}};

// Pattern sources (whole-text match, ECMAScript syntax) for page forms.
inline constexpr std::string_view GSTIN_RE = "[0-9]{2}[A-Z]{5}[0-9]{4}[A-Z][1-9A-Z]Z[0-9A-Z]";
inline constexpr std::string_view PIN_RE = "[1-9][0-9]{5}";
inline constexpr std::string_view HSN_RE = "[0-9]{4,8}";
inline constexpr std::string_view TRANSPORTER_ID_RE = "[0-9]{2}[0-9A-Z]{13}";
inline constexpr std::string_view PORT_RE = "[A-Z]{2}[0-9A-Z]{3,4}[0-9]?";
inline constexpr std::array<std::string_view, 5> VEHICLE_RES{{
    "[A-Z]{2}[0-9]{1,2}[A-Z]{0,3}[0-9]{4}",
    "[A-Z]{3}[0-9]{4}",
    "[0-9]{2}BH[0-9]{4}[A-Z]{1,2}",
    "TR[0-9A-Z]{6,14}",
    "(DF|TM)[0-9A-Z]{6,12}",
}};

// Whole-text matches of the patterns above (capital letters A-Z only).
bool gstin_format_ok(std::string_view s);
bool pin_ok(std::string_view s);
bool hsn_ok(std::string_view s);
bool transporter_id_ok(std::string_view s);
bool port_ok(std::string_view s);

// Lookups.
bool is_uqc(std::string_view code);
// Description of a UQC, empty for an unknown code.
std::string_view uqc_name(std::string_view code);
bool is_state_code(std::string_view code);              // a key of STATES (96, 97 included)
bool is_trans_mode(std::string_view key);
bool is_vehicle_type(std::string_view key);
bool is_export_type(std::string_view code);
// Label of a transport mode key, empty for an unknown key.
std::string_view trans_mode_label(std::string_view key);

// A UQC for a free-text unit: the unit itself when (trimmed, upper-cased) it is
// a code; else its alias after case folding and dropping everything but a-z
// ("Kg." -> "KGS", "Sq. M" -> "SQM"); else empty.
std::string guess_uqc(std::string_view unit);

// STATES name of a code left-padded with "0" ("7" -> "Delhi"), empty if unknown.
std::string state_name(std::string_view code);

// Check character of a GSTIN's first 14 characters (Luhn's scheme over base 36).
// Lower-case letters count as capitals. Throws std::invalid_argument for a
// character outside 0-9/A-Z or a length other than 14.
char gstin_check_digit(std::string_view first14);

// Empty when the GSTIN (trimmed, upper-cased) is right, else the first problem:
// length, format, state code, check digit (the four sentences of the forms).
std::string gstin_problem(std::string_view gstin);

// Upper-cased, with every blank and every "-", "." and "/" removed.
std::string clean_vehicle(std::string_view value);
// A cleaned vehicle number matches one of VEHICLE_RES as a whole.
bool vehicle_ok(std::string_view value);

using vl::GST_STATE_CODES;
using vl::state_code;

}  // namespace vl::gst_codes
