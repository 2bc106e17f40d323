/*
 * Finds printed amounts and leading dates in statement text by trying readings character by
 * character, longest first, and falling back to shorter ones. amounts walks the text and asks
 * number_at for a number at each digit; that tries comma groups before plain digits, and both must
 * end in decimals_at. first_amount and is_one_amount build on amounts, while leading_date stands
 * apart. No state is kept between calls, and positions are byte offsets into the view given.
 */
#include "accounting/bank/reading/text_scan.h"

#include <cctype>

#include "accounting/bank/reading/phrase.h"

namespace vl::accounting::bank::scan {

namespace {

// This and the next two tests answer false past the end, so callers can look ahead without
// checking the length first.
bool dig(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
bool letter(std::string_view s, size_t i) { return i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])); }
bool space_at(std::string_view s, size_t i) {
    return i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '\f');
}

// The end of ".d" or ".dd" not followed by a digit at i, or npos.
size_t decimals_at(std::string_view s, size_t i) {
    if (i >= s.size() || s[i] != '.' || !dig(s, i + 1)) return std::string_view::npos;
    // Two decimals first (greedy), then one.
    if (dig(s, i + 2) && !dig(s, i + 3)) return i + 3;
    // Three or more decimals are refused altogether, not cut short: "12.345" gives no amount.
    if (!dig(s, i + 2)) return i + 2;
    return std::string_view::npos;
}

// Comma groups after the leading digits: each ",dd" or ",ddd" (three first),
// at least one, then the decimals. The end of the whole number, or npos.
size_t groups_from(std::string_view s, size_t i, bool have_group) {
    if (i < s.size() && s[i] == ',') {
        // Three digits are tried before two, and a choice that leads nowhere is taken back. In
        // "1,00,000.00" the first comma is followed by "00,", so two digits are taken there, then
        // "000", then the decimals.
        for (size_t n : {3u, 2u}) {
            bool ok = true;
            for (size_t k = 1; k <= n; ++k) ok = ok && dig(s, i + k);
            if (!ok) continue;
            size_t end = groups_from(s, i + 1 + n, true);
            if (end != std::string_view::npos) return end;
        }
    }
    // Without any comma group the number is left to the plain digits branch of number_at.
    if (!have_group) return std::string_view::npos;
    return decimals_at(s, i);
}

// The end of an amount's number starting at i, or npos.
size_t number_at(std::string_view s, size_t i) {
    if (!dig(s, i)) return std::string_view::npos;
    // Keeps the tail of a refused number from being taken for an amount of its own: in "12.345.50"
    // the search must not start again at 345.50.
    if (i > 0 && (dig(s, i - 1) || s[i - 1] == '.' || s[i - 1] == ',')) return std::string_view::npos;
    // Comma-grouped: one to three leading digits (three first).
    for (size_t lead = 3; lead >= 1; --lead) {
        bool ok = true;
        for (size_t k = 0; k < lead; ++k) ok = ok && dig(s, i + k);
        if (!ok) continue;
        size_t end = groups_from(s, i + lead, false);
        if (end != std::string_view::npos) return end;
    }
    // Plain digits.
    size_t j = i;
    while (dig(s, j)) ++j;
    return decimals_at(s, j);
}

}  // namespace

std::vector<TextAmount> amounts(std::string_view s) {
    std::vector<TextAmount> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!dig(s, i)) continue;
        size_t end = number_at(s, i);
        if (end == std::string_view::npos) continue;
        TextAmount a;
        a.begin = i;
        a.number = std::string(s.substr(i, end - i));
        a.end = end;
        size_t j = end;
        while (space_at(s, j)) ++j;
        if (j + 2 <= s.size()) {
            std::string_view m = s.substr(j, 2);
            // The word_char test keeps the "CR" of "CREDIT" from being read as a marker.
            if ((m == "Cr" || m == "CR" || m == "Dr" || m == "DR") && !(j + 2 < s.size() && word_char(s[j + 2]))) {
                a.marker = m[0];
                a.end = j + 2;
            }
        }
        out.push_back(a);
        // The loop's own step then lands just behind the number and its marker, so no part of them
        // is searched twice.
        i = a.end - 1;
    }
    return out;
}

std::optional<TextAmount> first_amount(std::string_view text, size_t from, size_t length) {
    if (from > text.size()) return std::nullopt;
    // The begin and end of the answer count from `from`, not from the start of the text. The check
    // before it is needed because substr throws when the start lies beyond the end.
    std::string_view part = text.substr(from, length);
    auto found = amounts(part);
    if (found.empty()) return std::nullopt;
    return found.front();
}

bool is_one_amount(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && space_at(text, b)) ++b;
    while (e > b && space_at(text, e - 1)) --e;
    std::string_view t = text.substr(b, e - b);
    if (t.empty()) return false;
    auto found = amounts(t);
    // The marker belongs to the amount, so "1,234.50 Cr" passes, while any other text before or
    // after makes it fail.
    return found.size() == 1 && found[0].begin == 0 && found[0].end == t.size();
}

size_t leading_date(std::string_view s, std::string* date) {
    size_t i = 0;
    while (space_at(s, i)) ++i;
    const size_t start = i;
    // Since the character before `at` is a digit here, this asks that no word character follows:
    // the year of "01/05/20245" is refused at every length.
    auto boundary = [&](size_t at) { return at >= s.size() || !word_char(s[at]) || !word_char(s[at - 1]); };
    // Up to `max` digits, at least `min`; all ways, longest first.
    auto runs = [&](size_t at, size_t lo, size_t hi) {
        std::vector<size_t> ends;
        size_t n = 0;
        while (n < hi && dig(s, at + n)) ++n;
        for (size_t k = n; k >= lo && k > 0; --k) ends.push_back(at + k);
        return ends;
    };
    auto is_sep = [&](size_t at) { return at < s.size() && (s[at] == '/' || s[at] == '.' || s[at] == '-'); };
    // d/m/y
    for (size_t a : runs(start, 1, 2)) {
        if (!is_sep(a)) continue;
        for (size_t b : runs(a + 1, 1, 2)) {
            if (!is_sep(b)) continue;
            for (size_t c : runs(b + 1, 2, 4)) {
                if (!boundary(c)) continue;
                if (date) *date = std::string(s.substr(start, c - start));
                return c;
            }
        }
    }
    // d Mon y
    for (size_t a : runs(start, 1, 2)) {
        if (!(a < s.size() && (s[a] == ' ' || s[a] == '-'))) continue;
        size_t m = a + 1, n = 0;
        while (n < 9 && letter(s, m + n)) ++n;
        // Any word of three to nine letters passes as a month; to_date judges it later. In
        // "01-May-2024" the word ends at 6, the year starts at 7, and the answer is 11, which
        // callers use directly as the offset of the remaining text.
        for (size_t len = n; len >= 3; --len) {
            size_t j = m + len, k = j;
            while (k < s.size() && (space_at(s, k) || s[k] == '-' || s[k] == ',')) ++k;
            if (k == j) continue;
            for (size_t c : runs(k, 2, 4)) {
                if (!boundary(c)) continue;
                if (date) *date = std::string(s.substr(start, c - start));
                return c;
            }
        }
    }
    return 0;
}

}  // namespace vl::accounting::bank::scan
