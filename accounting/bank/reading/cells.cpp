// The amount and date readers of statement cells, shared with the
// reconciliation reader.
#include <array>
#include <cctype>
#include <cmath>

#include "accounting/bank/reading/statement.h"
#include "core/base/text_norm.h"
#include "core/money/money.h"

namespace vl::accounting::bank {

using filereader::Cell;

namespace {

// ---- amounts

// Every `what` taken out in one pass: a long cell full of them costs no more
// than a short one.
void erase_all(std::string& s, std::string_view what) {
    // Compacts in place: `kept` trails `i`, so a byte is overwritten only once it has been read.
    // `what` must not be empty, since an empty match would never move `i` and the loop would not
    // end.
    size_t kept = 0;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, what.size(), what) == 0) {
            i += what.size();
            continue;
        }
        s[kept++] = s[i++];
    }
    s.resize(kept);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// A final "dr" or "cr" word, any case, an optional full stop, apart from what
// stands before it: the length to cut, or 0.
size_t final_marker(const std::string& s) {
    size_t end = s.size();
    if (end && s[end - 1] == '.') --end;
    if (end < 2) return 0;
    char a = char(std::tolower(static_cast<unsigned char>(s[end - 2])));
    char b = char(std::tolower(static_cast<unsigned char>(s[end - 1])));
    if (!((a == 'd' || a == 'c') && b == 'r')) return 0;
    size_t start = end - 2;
    // The marker must be a word of its own after something else, so a bare "Cr" or an attached
    // "500Cr" gives 0.
    if (start == 0 || !is_blank(s[start - 1])) return 0;
    while (start > 0 && is_blank(s[start - 1])) --start;
    // The length covers the blanks before the marker and the full stop after it: "500 Cr." has 7
    // characters, `start` backs up to 3, and 4 are cut, leaving "500".
    return s.size() - start;
}

// ---- dates

struct Ymd {
    // The date fields start at -1 so that real_day refuses a date whose format left one unset. The
    // time fields are checked for range while matching, but iso_of does not write them.
    int y = -1, m = -1, d = -1, hh = 0, mm = 0, ss = 0;
};

// Both tables are in lower case and in calendar order: ieq_prefix folds only the text, and the
// index plus one becomes the month.
const std::array<const char*, 12> kAbbr = {"jan", "feb", "mar", "apr", "may", "jun",
                                           "jul", "aug", "sep", "oct", "nov", "dec"};
const std::array<const char*, 12> kFull = {"january", "february", "march",     "april",   "may",      "june",
                                           "july",    "august",   "september", "october", "november", "december"};

bool ieq_prefix(std::string_view s, size_t i, std::string_view word) {
    if (i + word.size() > s.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
    return true;
}

// Reads exactly `n` digits at `i`. On failure `value` may hold a partial number, so it counts only
// when the result is true.
bool digits(std::string_view s, size_t i, size_t n, int& value) {
    if (i + n > s.size()) return false;
    value = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[i + k]))) return false;
        value = value * 10 + (s[i + k] - '0');
    }
    return true;
}

// The whole of `s` against the strptime-like format `f` (from j), backtracking
// over the one-or-two-digit fields as a regular expression would.
bool fmt_match(std::string_view s, size_t i, std::string_view f, size_t j, Ymd& o) {
    if (j == f.size()) return i == s.size();
    const char c = f[j];
    if (c == '%' && j + 1 < f.size()) {
        const char k = f[j + 1];
        int v = 0;
        switch (k) {
            case 'd':
            case 'm':
            case 'H':
            case 'M':
            case 'S': {
                const int lo = (k == 'd' || k == 'm') ? 1 : 0;
                const int hi = k == 'd' ? 31 : k == 'm' ? 12 : k == 'H' ? 23 : k == 'M' ? 59 : 61;
                // Two digits are tried before one. For "1/2/2024" the pair "1/" is not a number,
                // so %d takes "1" and the match goes on at the slash.
                for (size_t n : {2u, 1u}) {
                    if (!digits(s, i, n, v) || v < lo || v > hi) continue;
                    // The fields are put back after a failed try, so that a value from an
                    // abandoned path does not stay in the result.
                    Ymd keep = o;
                    (k == 'd' ? o.d : k == 'm' ? o.m : k == 'H' ? o.hh : k == 'M' ? o.mm : o.ss) = v;
                    if (fmt_match(s, i + n, f, j + 2, o)) return true;
                    o = keep;
                }
                return false;
            }
            case 'Y':
                if (!digits(s, i, 4, v)) return false;
                o.y = v;
                return fmt_match(s, i + 4, f, j + 2, o);
            case 'y':
                if (!digits(s, i, 2, v)) return false;
                // Two-digit years turn at 69: "68" becomes 2068 and "69" becomes 1969.
                o.y = v < 69 ? 2000 + v : 1900 + v;
                return fmt_match(s, i + 2, f, j + 2, o);
            case 'b':
            case 'B': {
                const auto& names = k == 'b' ? kAbbr : kFull;
                for (int n = 0; n < 12; ++n) {
                    std::string_view name = names[n];
                    if (!ieq_prefix(s, i, name)) continue;
                    Ymd keep = o;
                    o.m = n + 1;
                    if (fmt_match(s, i + name.size(), f, j + 2, o)) return true;
                    o = keep;
                }
                return false;
            }
            default:
                return false;
        }
    }
    // One blank in the format stands for one or more blanks of any sort in the text, so "5  Jan
    // 2024" still fits "%d %b %Y".
    if (c == ' ') {
        size_t e = i;
        while (e < s.size() && is_blank(s[e])) ++e;
        if (e == i) return false;
        return fmt_match(s, e, f, j + 1, o);
    }
    if (i < s.size() && std::tolower(static_cast<unsigned char>(s[i])) == std::tolower(static_cast<unsigned char>(c)))
        return fmt_match(s, i + 1, f, j + 1, o);
    return false;
}

// fmt_match checks each field only by itself, so 31 April passes there and is refused here. 1900
// is not a leap year, 2000 is.
bool real_day(const Ymd& o) {
    if (o.y < 1 || o.m < 1 || o.m > 12 || o.d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (o.y % 4 == 0 && o.y % 100 != 0) || o.y % 400 == 0;
    return o.d <= days[o.m - 1] + ((o.m == 2 && leap) ? 1 : 0);
}

std::string iso_of(const Ymd& o) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", o.y, o.m, o.d);
    return buf;
}

// The order of the forms settles ambiguous dates, as the first one that fits and names a real day
// wins. With base_date's list "03/04/2024" is 3 April, while "04/25/2024" fails day-first, since
// 25 is no month, and reaches "%m/%d/%Y" as 2024-04-25. An empty string means that no form fitted.
std::string first_form(std::string_view text, std::initializer_list<std::string_view> forms) {
    for (auto f : forms) {
        Ymd o;
        if (fmt_match(text, 0, f, 0, o) && real_day(o)) return iso_of(o);
    }
    return {};
}

std::string_view cut(std::string_view s, size_t n) { return s.substr(0, std::min(n, s.size())); }

constexpr size_t kLongestAmount = 64;

// The refusal of a cell that holds no amount: it quotes only the cell's start.
BankError not_an_amount(std::string_view text) { return BankError("\"" + text::clip(text) + "\" is not an amount."); }

// The cut bounds the matching work on long cells. A form must use up all the text that remains, so
// a date followed by a time gives an empty string here.
std::string base_date(std::string_view raw) {
    std::string_view t = cut(text::trim(raw), 20);
    return first_form(t, {"%d/%m/%Y", "%d-%m-%Y", "%Y-%m-%d", "%d-%b-%Y", "%d %b %Y", "%d/%m/%y", "%d-%m-%y",
                          "%d-%b-%y", "%m/%d/%Y"});
}

// Holds the rarer forms, tried by to_date only after base_date found nothing. The wider cut leaves
// room for a full timestamp such as "01-02-2024 10:11:12", which takes 19 characters.
std::string longer_date(std::string_view raw) {
    std::string_view t = cut(text::trim(raw), 24);
    return first_form(t, {"%d.%m.%Y", "%d %B %Y", "%d-%B-%Y", "%d/%b/%Y", "%d %b, %Y", "%Y/%m/%d",
                          "%d-%m-%Y %H:%M:%S", "%d/%m/%Y %H:%M:%S"});
}

}  // namespace

bool is_sheet_kind(std::string_view kind) {
    return kind == "xlsx" || kind == "xls" || kind == "ods" || kind == "html" || kind == "json" || kind == "text";
}

// Keeps two outcomes apart: a null or empty cell or a lone dash has no amount and gives nullopt,
// while text that cannot be read as a number throws. Callers must be ready for both. A NaN or
// infinite double throws as well.
std::optional<Decimal> amount_of(const Cell& cell) {
    if (cell.is_null()) return std::nullopt;
    if (cell.is_int()) return Decimal(static_cast<long long>(cell.whole()));
    if (cell.is_double()) {
        if (!std::isfinite(cell.decimal())) throw not_an_amount(cell.to_text());
        return Decimal::from_double(cell.decimal());
    }
    const std::string original = trimmed(cell.to_text());
    if (original.empty() || original == "-" || original == "--") return std::nullopt;
    std::string s = original;
    // Currency marks go before the sign is looked for, because they may stand in front of it: "Rs.
    // (1,250.00)" becomes "(1250.00)", which is then seen as negative and ends as -1250.00.
    for (std::string_view junk : {",", "\u20b9", "Rs.", "INR"}) erase_all(s, junk);
    s = trimmed(s);
    // The sign has to be taken now, as the brackets and the minus are erased below. A Dr or Cr
    // marker does not change it; amount_and_side reports the marker separately.
    const bool negative = (!s.empty() && s.front() == '(' && s.back() == ')') || (!s.empty() && s.front() == '-');
    if (size_t n = final_marker(s)) s.erase(s.size() - n);
    for (std::string_view junk : {"(", ")", "-"}) erase_all(s, junk);
    s = trimmed(s);
    // No amount is written this long; reading a huge run of digits as a number
    // would only cost time.
    if (s.size() > kLongestAmount) throw not_an_amount(original);
    auto value = Decimal::parse(s);
    if (!value) throw not_an_amount(original);
    return negative ? -*value : *value;
}

// The amount comes from amount_of, so its exceptions pass through. The side is 'D', 'C' or 0 for
// no marker, and it is looked for in text cells only: "500 Cr" gives 500 and 'C'. Unlike
// final_marker, the test here does not accept a lower-case "cr".
std::pair<std::optional<Decimal>, char> amount_and_side(const Cell& cell) {
    auto amount = amount_of(cell);
    char side = 0;
    if (cell.is_text()) {
        std::string s = trimmed(cell.text());
        while (!s.empty() && is_blank(s.back())) s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
        if (s.size() >= 2) {
            std::string_view tail(s.data() + s.size() - 2, 2);
            // A letter right before the two characters means that they are the end of a longer
            // word, not a marker.
            const bool apart = s.size() == 2 || !std::isalpha(static_cast<unsigned char>(s[s.size() - 3]));
            if (apart && (tail == "Dr" || tail == "DR")) side = 'D';
            if (apart && (tail == "Cr" || tail == "CR")) side = 'C';
        }
    }
    return {amount, side};
}

Paise to_paise(const Decimal& amount) {
    // Rounding comes before scaling, and ties go to the even digit: 2.345 becomes 2.34 and then
    // 234, 2.355 becomes 2.36 and then 236. Anything beyond 10^15 paise either way, or not fitting
    // 64 bits, is refused.
    Decimal cents = amount.round(2, Rounding::half_even) * Decimal(100);
    auto whole = cents.to_int64();
    if (!whole || *whole > 1'000'000'000'000'000LL || *whole < -1'000'000'000'000'000LL)
        throw not_an_amount(amount.to_string());
    return *whole;
}

// Reads only the common forms of base_date; to_date is the wider reader. Both return an empty
// string when there is no date.
std::string date_of(const Cell& cell) {
    if (cell.is_datetime()) return cell.datetime().date_text();
    if (cell.is_null()) return {};
    return base_date(cell.to_text());
}

std::string to_date(const Cell& cell) {
    if (cell.is_datetime()) return cell.datetime().date_text();
    if (cell.is_null()) return {};
    return to_date(cell.to_text());
}

std::string to_date(const std::string& text) {
    std::string d = base_date(text);
    if (d.empty()) d = longer_date(text);
    return d;
}

std::string money_text(Paise amount) {
    const bool negative = amount < 0;
    // The magnitude is formed in unsigned arithmetic, because negating the lowest signed value
    // would overflow. For -123456 it is 123456, which prints as "-1,234.56".
    const uint64_t a = negative ? uint64_t(0) - uint64_t(amount) : uint64_t(amount);
    const std::string whole = group_digits(std::to_string(a / 100), DigitGroups::thousands);
    char frac[4];
    // The padding keeps small fractions right: 5 paise print as "0.05", not "0.5".
    std::snprintf(frac, sizeof frac, "%02u", unsigned(a % 100));
    return (negative ? "-" : "") + whole + "." + frac;
}

}  // namespace vl::accounting::bank
