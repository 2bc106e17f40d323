/*
 * Checks GST identifiers character by character and looks codes up in small constant tables by
 * linear scan. The format tests expect capitals without blanks; gstin_problem and guess_uqc
 * normalise their input themselves, while a vehicle number needs clean_vehicle before vehicle_ok.
 * gstin_problem chains the pieces: length, format, state table, then the computed check character.
 * Unknown codes yield empty text or false, whereas gstin_check_digit throws on input it cannot
 * weigh. The tests repeat by hand the patterns given as strings in the header, so both must change
 * together.
 */
#include "core/india/gst_codes.h"

#include <stdexcept>

#include "core/base/text_norm.h"

namespace vl::gst_codes {

// guess_uqc strips its input to a-z before searching here, so an alias with a capital, blank or
// digit would never match. The code is returned as it stands, without a look into UQC, so it has
// to be one of the codes there.
const std::array<Alias, 62> UQC_ALIASES{{
    {"m", "MTR"},
    {"mtr", "MTR"},
    {"mtrs", "MTR"},
    {"meter", "MTR"},
    {"meters", "MTR"},
    {"metre", "MTR"},
    {"metres", "MTR"},
    {"pc", "PCS"},
    {"pcs", "PCS"},
    {"piece", "PCS"},
    {"pieces", "PCS"},
    {"kg", "KGS"},
    {"kgs", "KGS"},
    {"kilogram", "KGS"},
    {"kilograms", "KGS"},
    {"no", "NOS"},
    {"nos", "NOS"},
    {"number", "NOS"},
    {"numbers", "NOS"},
    {"set", "SET"},
    {"sets", "SET"},
    {"box", "BOX"},
    {"boxes", "BOX"},
    {"bale", "BAL"},
    {"bales", "BAL"},
    {"bundle", "BDL"},
    {"bundles", "BDL"},
    {"roll", "ROL"},
    {"rolls", "ROL"},
    {"dozen", "DOZ"},
    {"doz", "DOZ"},
    {"ltr", "LTR"},
    {"litre", "LTR"},
    {"liter", "LTR"},
    {"pair", "PRS"},
    {"pairs", "PRS"},
    {"carton", "CTN"},
    {"cartons", "CTN"},
    {"ctn", "CTN"},
    {"yard", "YDS"},
    {"yards", "YDS"},
    {"yds", "YDS"},
    {"g", "GMS"},
    {"gm", "GMS"},
    {"gms", "GMS"},
    {"gram", "GMS"},
    {"grams", "GMS"},
    {"ton", "TON"},
    {"tonne", "TON"},
    {"tonnes", "TON"},
    {"mt", "MTS"},
    {"sqm", "SQM"},
    {"sqft", "SQF"},
    {"bag", "BAG"},
    {"bags", "BAG"},
    {"pack", "PAC"},
    {"packs", "PAC"},
    {"unit", "UNT"},
    {"units", "UNT"},
    {"cm", "CMS"},
    {"quintal", "QTL"},
    {"qtl", "QTL"},
}};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum_upper(char c) { return is_digit(c) || is_upper(c); }

// Takes up to max matching characters from i on and tells whether there were at least min. It
// moves i even when it fails and stops quietly at max, so a caller wanting a whole match must also
// compare i with the length.
template <class Pred>
bool run(std::string_view s, size_t& i, size_t min, size_t max, Pred p) {
    size_t n = 0;
    while (i < s.size() && n < max && p(s[i])) {
        ++i;
        ++n;
    }
    return n >= min;
}

// Greedy runs are enough for these patterns except the first vehicle form,
// whose letter run can be followed by digits only; see vehicle_ok.
bool vehicle_form1(std::string_view s) {
    // 2 letters, 1-2 digits, 0-3 letters, 4 digits.
    if (s.size() < 7) return false;
    if (!is_upper(s[0]) || !is_upper(s[1])) return false;
    // Tries one digit, then two, with the last four places kept for digits and the rest for
    // letters. KA01AB1234 fails with one digit, as the next 1 would have to be a letter; with two,
    // AB and 1234 fit.
    for (size_t d = 1; d <= 2; ++d) {
        size_t i = 2;
        bool ok = true;
        for (size_t k = 0; k < d; ++k, ++i)
            if (i >= s.size() || !is_digit(s[i])) ok = false;
        if (!ok) continue;
        size_t letters = s.size() - i;
        if (letters < 4) continue;
        letters -= 4;
        if (letters > 3) continue;
        bool good = true;
        for (size_t k = 0; k < letters; ++k)
            if (!is_upper(s[i + k])) good = false;
        for (size_t k = i + letters; k < s.size(); ++k)
            if (!is_digit(s[k])) good = false;
        if (good) return true;
    }
    return false;
}

}  // namespace

bool gstin_format_ok(std::string_view s) {
    if (s.size() != 15) return false;
    for (size_t i = 0; i < 2; ++i)
        if (!is_digit(s[i])) return false;
    for (size_t i = 2; i < 7; ++i)
        if (!is_upper(s[i])) return false;
    for (size_t i = 7; i < 11; ++i)
        if (!is_digit(s[i])) return false;
    if (!is_upper(s[11])) return false;
    if (!(is_upper(s[12]) || (s[12] >= '1' && s[12] <= '9'))) return false;
    if (s[13] != 'Z') return false;
    return is_alnum_upper(s[14]);
}

bool pin_ok(std::string_view s) {
    if (s.size() != 6 || !(s[0] >= '1' && s[0] <= '9')) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

bool hsn_ok(std::string_view s) {
    if (s.size() < 4 || s.size() > 8) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

bool transporter_id_ok(std::string_view s) {
    if (s.size() != 15 || !is_digit(s[0]) || !is_digit(s[1])) return false;
    for (size_t i = 2; i < s.size(); ++i)
        if (!is_alnum_upper(s[i])) return false;
    return true;
}

bool port_ok(std::string_view s) {
    // 2 letters, 3-4 letters or digits, an optional final digit: 5 to 7 characters.
    if (s.size() < 5 || s.size() > 7) return false;
    if (!is_upper(s[0]) || !is_upper(s[1])) return false;
    for (size_t i = 2; i < s.size(); ++i)
        if (!is_alnum_upper(s[i])) return false;
    // At six characters the last may still be a letter, since the middle part can be four long; a
    // seventh can only be the optional digit.
    if (s.size() == 7) return is_digit(s[6]);
    return true;
}

bool is_uqc(std::string_view code) { return !uqc_name(code).empty(); }

std::string_view uqc_name(std::string_view code) {
    for (const auto& u : UQC)
        if (u.code == code) return u.name;
    return {};
}

bool is_state_code(std::string_view code) {
    for (const auto& s : STATES)
        if (s.code == code) return true;
    return false;
}

bool is_trans_mode(std::string_view key) { return !trans_mode_label(key).empty(); }

std::string_view trans_mode_label(std::string_view key) {
    for (const auto& m : TRANS_MODES)
        if (m.key == key) return m.label;
    return {};
}

bool is_vehicle_type(std::string_view key) {
    for (const auto& v : VEHICLE_TYPES)
        if (v.key == key) return true;
    return false;
}

bool is_export_type(std::string_view code) {
    for (const auto& e : EXPORT_TYPES)
        if (e.code == code) return true;
    return false;
}

std::string guess_uqc(std::string_view unit) {
    // Upper-casing is ASCII-only: a code is three ASCII capitals anyway.
    std::string upper = text::ascii_upper(text::trim(unit));
    if (is_uqc(upper)) return upper;
    std::string key;
    for (char c : text::casefold(unit))
        if (c >= 'a' && c <= 'z') key.push_back(c);
    if (key.empty()) return "";
    for (const auto& a : UQC_ALIASES)
        if (a.alias == key) return std::string(a.code);
    return "";
}

std::string state_name(std::string_view code) {
    std::string c(code);
    // An empty code becomes 00, which STATES lacks, so it yields the empty answer.
    if (c.size() < 2) c.insert(0, 2 - c.size(), '0');
    for (const auto& s : STATES)
        if (s.code == c) return std::string(s.name);
    return "";
}

char gstin_check_digit(std::string_view first14) {
    static constexpr std::string_view ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (first14.size() != 14) throw std::invalid_argument("a GSTIN check digit needs 14 characters");
    int total = 0;
    for (size_t i = 0; i < first14.size(); ++i) {
        char c = first14[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        size_t v = ALPHABET.find(c);
        if (v == std::string_view::npos) throw std::invalid_argument("not a GSTIN character");
        // Weights alternate 1, 2 from the left. Adding quotient and remainder by 36 sums the
        // product's two base-36 digits: Z at index 13 gives 35 * 2 = 70, hence 1 + 34 = 35.
        int product = int(v) * (i % 2 == 0 ? 1 : 2);
        total += product / 36 + product % 36;
    }
    // The character that lifts the total to a multiple of 36: 173 leaves 29, so 7 is the answer.
    // The outer remainder turns 36 into 0 when the total already divides evenly, keeping the index
    // inside the alphabet.
    return ALPHABET[size_t((36 - total % 36) % 36)];
}

std::string gstin_problem(std::string_view gstin) {
    std::string g = text::ascii_upper(text::trim(gstin));
    if (text::char_count(g) != 15) return "A GSTIN has exactly 15 characters.";
    if (!gstin_format_ok(g)) return "This is not a valid GSTIN format (like 33ABCDE1234F1Z5).";
    // Being two digits is not enough: 25 passes the format but is not in STATES.
    if (!is_state_code(g.substr(0, 2)))
        return "The first two digits (" + g.substr(0, 2) + ") are not a GST state code.";
    // The format test has already limited the text to 15 characters of 0-9 and A-Z, so the check
    // digit cannot throw here.
    if (gstin_check_digit(std::string_view(g).substr(0, 14)) != g[14])
        return "The last character (check digit) does not match: the GSTIN has a typing mistake.";
    return "";
}

std::string clean_vehicle(std::string_view value) {
    std::string out;
    for (char c : text::ascii_upper(text::remove_spaces(value)))
        if (c != '-' && c != '.' && c != '/') out.push_back(c);
    return out;
}

bool vehicle_ok(std::string_view v) {
    if (vehicle_form1(v)) return true;
    size_t i = 0;
    // 3 letters, 4 digits.
    if (v.size() == 7 && run(v, i, 3, 3, is_upper) && run(v, i, 4, 4, is_digit) && i == v.size()) return true;
    // 2 digits, "BH", 4 digits, 1-2 letters.
    if (v.size() >= 9 && v.size() <= 10 && is_digit(v[0]) && is_digit(v[1]) && v.substr(2, 2) == "BH") {
        i = 4;
        if (run(v, i, 4, 4, is_digit) && run(v, i, 1, 2, is_upper) && i == v.size()) return true;
    }
    // "TR" then 6-14 letters or digits; "DF" or "TM" then 6-12.
    auto tail_ok = [&](size_t min, size_t max) {
        // Starts behind the two-letter prefix; a tail longer than max leaves j short of the end
        // and fails, so TR with 15 more characters is refused.
        size_t j = 2;
        return run(v, j, min, max, is_alnum_upper) && j == v.size();
    };
    if (v.substr(0, 2) == "TR" && tail_ok(6, 14)) return true;
    if ((v.substr(0, 2) == "DF" || v.substr(0, 2) == "TM") && tail_ok(6, 12)) return true;
    return false;
}

}  // namespace vl::gst_codes
