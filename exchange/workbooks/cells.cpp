/*
 * Turns workbook cells and the loose text typed in them into plain values: tidied text, numbers,
 * quantities with units, YYYY-MM-DD dates and document numbers. A cell becomes raw text cut to
 * MAX_CELL_TEXT, then white space is collapsed, and the number and date readers work on that
 * result. Helpers in the unnamed namespace report matches as byte offsets or lengths, with 0, npos
 * or an empty result for no match. Several of them search a lower-case copy and cut the original
 * at the same offsets, which holds because lower() never changes the length. Apart from constant
 * tables there is no shared state, so the functions can be called in any order.
 */
#include "exchange/workbooks/cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "exchange/workbooks/scan.h"

namespace vl::workbooks {

namespace {

// The length of the UTF-8 white-space character at s[i], or 0. Covers what
// a person's sheet holds: ASCII blanks, the no-break space, the Unicode
// spaces and the line and paragraph separators.
size_t space_at(std::string_view s, size_t i) {
    // The cast matters where plain char is signed: a byte such as 0xC2 would be negative and match
    // none of the tests below.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
    // The size checks here and below make a multi-byte character that is cut off at the end of the
    // text count as no space, rather than reading past it.
    if (c == 0xC2 && i + 1 < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if (d == 0x85 || d == 0xA0) return 2;
    }
    if (c == 0xE1 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x9A &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3;
    if (c == 0xE2 && i + 2 < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]), e = static_cast<unsigned char>(s[i + 2]);
        // These are U+2000 to U+200A, U+2028, U+2029 and U+202F; the next line adds U+205F.
        if (d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
        if (d == 0x81 && e == 0x9F) return 3;
    }
    if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3;
    return 0;
}

// White space is held back as one pending blank and written only when another character follows.
// So "  a \t b " gives "a b": leading blanks never become pending because the output is still
// empty, and trailing ones are never written.
std::string collapse(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (size_t i = 0; i < s.size();) {
        if (size_t n = space_at(s, i)) {
            pending = !out.empty();
            i += n;
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += s[i++];
    }
    return out;
}

// The tests run from kind to kind and whatever is left is read as a clock time, so a new kind of
// cell needs its own test above the last line.
std::string raw_text(const Cell& c) {
    if (c.is_null()) return {};
    if (c.is_text()) return cut(c.text(), MAX_CELL_TEXT);
    if (c.is_int()) return std::to_string(c.whole());
    if (c.is_double()) return shortest_number_text(c.decimal());
    if (c.is_bool()) return c.boolean() ? "True" : "False";
    // A date and time at midnight is written as the date alone, so a pure date cell doesn't gain a
    // time of day.
    if (c.is_datetime()) return c.datetime().midnight() ? c.datetime().date_text() : c.datetime().text();
    return c.clock().text();
}

// All of the text must be read: trailing characters give no value, and so does a number outside
// the range of a double. A leading "+" is stepped over because from_chars refuses it.
std::optional<double> to_double(const std::string& s) {
    double v = 0;
    const char* b = s.data();
    if (!s.empty() && s[0] == '+') ++b;
    auto r = std::from_chars(b, s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// A sign, digits with a point or a point with digits, an exponent: all of `s`.
bool is_decimal_text(std::string_view s) {
    size_t i = s.size() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i < s.size() && scan::is_digit(s[i])) {
        i = scan::skip(s, i, scan::is_digit);
        // The digits after the point may be missing, so "5." passes here, while a text that starts
        // with a point needs a digit after it.
        if (i < s.size() && s[i] == '.') i = scan::skip(s, i + 1, scan::is_digit);
    } else if (i + 1 < s.size() && s[i] == '.' && scan::is_digit(s[i + 1])) {
        i = scan::skip(s, i + 1, scan::is_digit);
    } else {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-') ? i + 2 : i + 1;
        // An "e" with no digit behind it isn't an exponent, so "5e" is refused here and left for
        // leading_number, which reads it as 5 followed by a letter.
        if (j >= s.size() || !scan::is_digit(s[j])) return false;
        i = scan::skip(s, j, scan::is_digit);
    }
    return i == s.size();
}

// The number at the start of "27784.8KG" or "-5/": its length when only
// letters, dots and slashes follow it, else 0.
size_t leading_number(std::string_view s) {
    size_t i = s.size() && s[0] == '-' ? 1 : 0;
    size_t e = scan::skip(s, i, scan::is_digit);
    if (e == i) return 0;
    // A point belongs to the number only when a digit follows. In "5.KG" the number ends at 5, and
    // the loop below passes over the point.
    if (e + 1 < s.size() && s[e] == '.' && scan::is_digit(s[e + 1])) e = scan::skip(s, e + 1, scan::is_digit);
    for (size_t k = e; k < s.size(); ++k)
        if (!scan::is_letter(s[k]) && s[k] != '.' && s[k] != '/') return 0;
    return e;
}

// Reads the text as one decimal number if it is one as a whole, and otherwise takes the number
// that starts it. The order matters for "1e3", which is 1000 and not 1 with letters after it.
std::optional<double> plain_number(const std::string& s) {
    if (is_decimal_text(s)) {
        std::string t = s;
        // from_chars takes neither "5." nor a leading "+".
        if (t.size() > 1 && t.back() == '.') t.pop_back();
        // A point directly before the exponent is taken out, so "5.e3" is handed on as "5e3".
        auto dot_e = t.find(".e");
        if (dot_e == std::string::npos) dot_e = t.find(".E");
        if (dot_e != std::string::npos) t.erase(dot_e, 1);
        return to_double(t);
    }
    if (size_t n = leading_number(s)) return to_double(s.substr(0, n));
    return std::nullopt;
}

bool has_digit(std::string_view s) {
    for (char ch : s)
        if (ch >= '0' && ch <= '9') return true;
    return false;
}

// ---- dates ----

constexpr const char* MON[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* MONTH[] = {"january", "february", "march",     "april",   "may",      "june",
                                 "july",    "august",   "september", "october", "november", "december"};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, since it indexes the table; read_form checks that before it calls
// this.
int days_in(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}

std::string ymd(int y, int m, int d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// 30 December 1899 plus `days`: the workbook day serial, without a check of
// the year (a five-digit text is read this way too).
std::string serial_date(long long days) {
    // Days from 1970-01-01 to 1899-12-30 are -25569.
    long long z = days - 25569 + 719468;
    // Integer division rounds toward zero, so a negative count is shifted first to round down to
    // the era it lies in.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    if (m <= 2) ++y;
    return ymd(int(y), int(m), int(d));
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// The whole word must match, either a three-letter name or a full one, in any case. "Sept" is
// neither and gives 0.
int month_of(std::string_view tok, bool full) {
    std::string l = lower(tok);
    for (int i = 0; i < 12; ++i)
        if (l == (full ? MONTH[i] : MON[i])) return i + 1;
    return 0;
}

// One of the forms a date candidate is tried against, such as "D-M-YYYY".
struct Form {
    // "Y" is a four-digit year and "y" a two-digit one, "M" and "D" are one or two digits, "b" is
    // a three-letter month and "B" a full month name. A `sep` of 0 marks the form of eight digits
    // without separators.
    const char* parts[3];
    char sep;
};

// Tried from first to last, and the first form that gives a valid date wins. Numeric forms put the
// day before the month unless the year leads, so "05-04-2026" is 5 April, and "04/13/2026" fits no
// form because 13 is no month.
constexpr Form FORMS[] = {
    {{"Y", "M", "D"}, '-'},   {{"Y", "M", "D"}, '/'},   {{"Y", "M", "D"}, '.'},   {{"D", "M", "Y"}, '-'},
    {{"D", "M", "Y"}, '/'},   {{"D", "M", "Y"}, '.'},   {{"D", "M", "y"}, '-'},   {{"D", "M", "y"}, '/'},
    {{"D", "M", "y"}, '.'},   {{"D", "b", "Y"}, '-'},   {{"D", "b", "y"}, '-'},   {{"D", "B", "Y"}, '-'},
    {{"D", "B", "y"}, '-'},   {{"D", "b", "Y"}, '/'},   {{"D", "b", "Y"}, '.'},   {{"8", "", ""}, 0},
    {{"D", "b", "y"}, '/'},
};

// Splits the candidate by the form, checks each part and then the calendar. An empty result means
// the form doesn't fit, and the caller goes on to the next one.
std::string read_form(const Form& f, std::string_view cand) {
    int y = 0, m = 0, d = 0;
    if (f.sep == 0) {
        if (cand.size() != 8 || !all_digits(cand)) return {};
        y = std::atoi(std::string(cand.substr(0, 4)).c_str());
        m = std::atoi(std::string(cand.substr(4, 2)).c_str());
        d = std::atoi(std::string(cand.substr(6, 2)).c_str());
    } else {
        std::string_view toks[3];
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            // The last part runs to the end of the text, so a further separator lands in it and
            // fails the test of that part.
            size_t end = i < 2 ? cand.find(f.sep, start) : cand.size();
            if (end == std::string_view::npos) return {};
            toks[i] = cand.substr(start, end - start);
            start = end + 1;
        }
        for (int i = 0; i < 3; ++i) {
            std::string_view t = toks[i];
            std::string_view p = f.parts[i];
            if (p == "Y" || p == "y") {
                if (!all_digits(t) || t.size() != (p == "Y" ? 4u : 2u)) return {};
                y = std::atoi(std::string(t).c_str());
                // Two-digit years up to 68 fall in the 2000s and the rest in the 1900s: 26 becomes
                // 2026 and 95 becomes 1995. A year such as 75 becomes 1975 and is turned down by
                // the range check at the end.
                if (p == "y") y += y <= 68 ? 2000 : 1900;
            } else if (p == "M" || p == "D") {
                if (!all_digits(t) || t.size() > 2) return {};
                (p == "M" ? m : d) = std::atoi(std::string(t).c_str());
            } else {
                m = month_of(t, p == "B");
                if (!m) return {};
            }
        }
    }
    // The month is tested first, because days_in would read outside its table for a month such as
    // 0 or 13.
    if (m < 1 || m > 12 || d < 1 || y < 1 || d > days_in(y, m)) return {};
    // Years outside 1990 to 2100 are taken as a misreading. This limit holds for written dates
    // only; serial_date doesn't apply it.
    if (y < 1990 || y > 2100) return {};
    return ymd(y, m, d);
}

// Five digits, then nothing or a point and zeros: a workbook day number.
bool is_day_number(std::string_view s) {
    if (s.size() < 5 || scan::run(s, 0, scan::is_digit, 5) != 5) return false;
    if (s.size() == 5) return true;
    // "46117.0" passes, while "46117." and "46117.5" don't: at least one digit must follow the
    // point, and zeros alone may stand there.
    return s.size() > 6 && s[5] == '.' && s.find_first_not_of('0', 6) == std::string_view::npos;
}

bool is_month_sep(char c) { return c == '-' || c == '/' || c == '.' || c == ',' || c == ' '; }

// A date with its month in letters at `i` ("5-Apr-2026", "05 April, 26"):
// its end, or 0.
size_t month_date_end(std::string_view s, size_t i) {
    size_t a = i + scan::run(s, i, scan::is_digit, 2);
    if (a == i || a >= s.size() || !(scan::is_date_sep(s[a]) || s[a] == ' ')) return 0;
    // Up to ten letters are counted although the longest month name has nine, so that a longer
    // word is seen to be too long instead of being cut to fit.
    size_t letters = scan::run(s, a + 1, scan::is_letter, 10);
    if (letters < 3 || letters > 9) return 0;
    size_t seps = scan::run(s, a + 1 + letters, is_month_sep);
    size_t at = a + 1 + letters + seps;
    // At least two digits of a year are needed and up to four are taken. For "5-Apr-2026" at 0 the
    // year starts at 6 and the end is 10.
    if (!seps || scan::run(s, at, scan::is_digit, 2) < 2) return 0;
    return at + scan::run(s, at, scan::is_digit, 4);
}

// Eight digits standing as a word at `i` ("20260405"): its end, or 0.
size_t eight_digits_end(std::string_view s, size_t i) {
    // Counting up to nine digits tells a run of exactly eight from the start of a longer number.
    if (!scan::boundary(s, i) || scan::run(s, i, scan::is_digit, 9) != 8 || !scan::boundary(s, i + 8)) return 0;
    return i + 8;
}

// The texts that may be dates, in order: written year first, with the month
// in letters, day first, or as eight digits.
std::vector<std::string> date_candidates(std::string_view s) {
    // At each position the finders are asked in this order and the first one that matches sets the
    // length. They check the shape only; whether the text is a real date is decided later by
    // read_form.
    std::vector<std::string> out;
    scan::for_each_match(
        s,
        [&](size_t i) -> size_t {
            size_t end = scan::year_first_date_end(s, i);
            if (!end) end = month_date_end(s, i);
            if (!end) end = scan::day_first_date_end(s, i);
            if (!end) end = eight_digits_end(s, i);
            return end ? end - i : 0;
        },
        [&](size_t at, size_t n) { out.emplace_back(s.substr(at, n)); });
    return out;
}

// Runs of spaces and commas made one "-" ("5 Apr, 2026" -> "5-Apr-2026").
std::string dashed(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ' ' || s[i] == ',') {
            while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
            out += '-';
        } else {
            out += s[i++];
        }
    }
    return out;
}

// A day number is tested before anything else, as its five digits have no separators to go by.
// Otherwise the candidates are tried in turn, and one that fits no form is passed over for the
// next.
std::string date_from_text(const std::string& s) {
    if (is_day_number(s)) return serial_date(std::atoll(s.c_str()));
    for (std::string c : date_candidates(s)) {
        bool letter = false;
        for (char ch : c) letter |= scan::is_letter(ch);
        // Only candidates with letters are rewritten, since the forms with a month name expect a
        // single separator: "05 April, 26" becomes "05-April-26" and fits day, full month,
        // two-digit year.
        if (letter) c = dashed(strip(c));
        for (const Form& f : FORMS)
            if (auto r = read_form(f, c); !r.empty()) return r;
    }
    return {};
}

// ---- words taken out of a cell ----

// "Rs.", "INR", "₹", "USD", "EUR", "GBP", "$", "€", "£", "," "%" and "/-"
// taken out wherever they stand, any case.
std::string without_money_marks(std::string_view s) {
    const std::string l = lower(s);
    return scan::replaced(s, [&](size_t i) -> size_t {
        // The point goes with "Rs": left behind in "Rs.500" it would give ".500", which reads as
        // 0.5.
        if (scan::starts(l, "rs", i)) return i + 2 < l.size() && l[i + 2] == '.' ? 3 : 2;
        for (std::string_view m :
             {"inr", "\xE2\x82\xB9", "usd", "eur", "gbp", "$", "\xE2\x82\xAC", "\xC2\xA3", ",", "%", "/-"})
            if (scan::starts(l, m, i)) return m.size();
        return 0;
    });
}

// "Rs", "INR" and "USD" standing as words (a letter after them keeps them:
// "rs" in "Mtrs"), with a point after them, any case.
std::string without_currency_words(std::string_view s) {
    const std::string l = lower(s);
    return scan::replaced(s, [&](size_t i) -> size_t {
        if (!scan::boundary(l, i)) return 0;
        for (std::string_view w : {"rs", "inr", "usd"}) {
            size_t end = i + w.size();
            // A digit may follow directly, so "INR500" loses its "INR", but a following letter
            // keeps the word whole.
            if (!scan::starts(l, w, i) || (end < l.size() && scan::is_letter(l[end]))) continue;
            return end < l.size() && l[end] == '.' ? w.size() + 1 : w.size();
        }
        return 0;
    });
}

bool is_quantity_sep(char c) { return scan::is_space(c) || c == ':' || c == '@' || c == '-'; }

// Where the parts of "COTTON YARN - 27,784.8 KGM." lie: the description ends
// at `desc_end`, the quantity and the unit follow.
struct TrailingQuantity {
    // Byte offsets, with each end one past the last byte. For the example above they are 11, 14,
    // 22, 23 and 26, so the separators between 11 and 14 belong to neither part.
    size_t desc_end, qty_from, qty_end, unit_from, unit_end;
};

// A description ending in a quantity and a unit, all of the text read: the
// description as short as can be (it holds no line break), separators (" ",
// ":", "@", "-"), a number, spaces, a unit, an optional point and spaces.
// The units a quantity is written with, lower case.
const scan::Words& unit_words() {
    static const scan::Words units = {
        "kg",      "kgs",    "kgm",   "kilogram", "kilograms", "mtr",    "mtrs",   "meter",   "meters",
        "metre",   "metres", "mts",   "pcs",      "pieces",    "nos",    "number", "numbers", "bale",
        "bales",   "roll",   "rolls", "yard",     "yards",     "yds",    "set",    "sets",    "bundle",
        "bundles", "boxes",  "box",   "carton",   "cartons",   "ltr",    "ltrs",   "litre",   "litres",
        "liter",   "liters", "ton",   "tons",     "tonne",     "tonnes", "mt",     "gm",      "gms",
        "gram",    "grams",  "sqm",   "sqft",     "dozen",     "dozens", "pair",   "pairs"};
    return units;
}

std::optional<TrailingQuantity> trailing_quantity(std::string_view s) {
    const scan::Words& units = unit_words();
    const std::string l = lower(s);
    size_t unit_end = l.size();
    while (unit_end > 0 && scan::is_space(l[unit_end - 1])) --unit_end;
    if (unit_end > 0 && l[unit_end - 1] == '.') --unit_end;
    // Where the unit may begin: each unit that ends the text there.
    std::vector<size_t> unit_starts;
    // More than one unit can end the text at the same place: "kgm" also ends in "gm". Every start
    // is kept, and the number decides which one counts.
    for (std::string_view u : units)
        if (u.size() <= unit_end && std::string_view(l).substr(unit_end - u.size(), u.size()) == u)
            unit_starts.push_back(unit_end - u.size());
    if (unit_starts.empty()) return std::nullopt;
    const size_t line_end = std::min(l.find_first_of("\n\r"), l.size());
    // Each run of separators is tried once, from its start: the shortest
    // description that lets the rest be read.
    for (size_t j = 0; j <= line_end && j < l.size(); ++j) {
        // A separator that follows another is skipped, because the run was already tried from its
        // first character. This keeps `desc_end` in front of the whole run.
        if (!is_quantity_sep(l[j]) || (j > 0 && is_quantity_sep(l[j - 1]))) continue;
        size_t q = scan::skip(l, j, is_quantity_sep);
        if (q >= l.size() || !scan::is_digit(l[q])) continue;
        size_t e = q + 1;
        while (e < l.size() && (scan::is_digit(l[e]) || l[e] == ',')) ++e;
        if (e + 1 < l.size() && l[e] == '.' && scan::is_digit(l[e + 1])) e = scan::skip(l, e + 1, scan::is_digit);
        size_t u = scan::skip(l, e, scan::is_space);
        // The unit must begin right where the number and its spaces stop. With "27,784.8 KGM" that
        // is the start of "kgm" and not of "gm", and in "5 x KGM" the "x" makes the match fail.
        if (std::find(unit_starts.begin(), unit_starts.end(), u) != unit_starts.end())
            return TrailingQuantity{j, q, e, u, unit_end};
    }
    return std::nullopt;
}

// What a date may be written with, taken out: months from their three
// letters on (with what follows them), "may", "dated", "date", "dt", digits,
// white space and "-", "/", ".", ",", ":".
std::string without_date_words(std::string_view s) {
    const std::string l = lower(s);
    return scan::replaced(s, [&](size_t i) -> size_t {
        // The letters and digits after the stem go too, which covers "April", "Sept" and
        // "Apr2026". "May" is handled below without this, so "mayor" still leaves "or" behind.
        for (std::string_view m : {"jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "oct", "nov", "dec"})
            if (scan::starts(l, m, i))
                return 3 + scan::run(l, i + 3, [](char c) { return scan::is_letter(c) || scan::is_digit(c); });
        for (std::string_view w : {"may", "dated", "date", "dt"})
            if (scan::starts(l, w, i)) return w.size();
        const char c = l[i];
        // The result of the test serves as the length: true takes out one character and false
        // keeps it.
        return scan::is_digit(c) || scan::is_space(c) || std::string_view("-/.,:").find(c) != std::string_view::npos;
    });
}

// Where "dated", "date" or "dt" first stands as a word, any case.
size_t date_word_at(std::string_view s) {
    const std::string l = lower(s);
    for (size_t i = 0; i < l.size(); ++i) {
        if (!scan::boundary(l, i)) continue;
        // "dated" stands before "date", and a boundary is asked for on both sides, so the letters
        // "date" inside "update" aren't taken for the word.
        for (std::string_view w : {"dated", "date", "dt"})
            if (scan::starts(l, w, i) && scan::boundary(l, i + w.size())) return i;
    }
    return std::string::npos;
}

// Where a date written after a space ends the text ("INV/12 05-04-2026",
// "7 5.Apr.26"): day, separator, month (digits or letters), the same
// separator, year, then only white space.
size_t trailing_date_at(std::string_view s) {
    size_t tail = s.size();
    while (tail > 0 && scan::is_space(s[tail - 1])) --tail;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (!scan::is_space(s[i])) continue;
        // Three digits are counted where two are allowed, so that a longer number is noticed and
        // refused by the next line.
        size_t a = i + 1 + scan::run(s, i + 1, scan::is_digit, 3);
        if (a == i + 1 || a > i + 3 || a >= s.size() || !scan::is_date_sep(s[a])) continue;
        const char sep = s[a];
        size_t m = a + 1;
        size_t digits = scan::run(s, m, scan::is_digit, 3), letters = scan::run(s, m, scan::is_letter, 10);
        size_t month = digits >= 1 && digits <= 2 ? digits : letters >= 3 && letters <= 9 ? letters : 0;
        if (!month || m + month >= s.size() || s[m + month] != sep) continue;
        size_t y = m + month + 1;
        size_t year = scan::run(s, y, scan::is_digit, 5);
        // The year must reach the last character that isn't white space. The returned offset is
        // that of the space before the date, 6 in "INV/12 05-04-2026", so cutting there leaves
        // "INV/12".
        if (year >= 2 && year <= 4 && y + year == tail) return i;
    }
    return std::string::npos;
}

}  // namespace

// ---- text helpers ----

size_t length(std::string_view s) {
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are left
    // out.
    size_t n = 0;
    for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

std::string cut(std::string_view s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // The cut falls just before the first byte of character n + 1, so a multi-byte
            // character is never split. A text of n characters or fewer comes back whole.
            if (count == n) return std::string(s.substr(0, i));
            ++count;
        }
    }
    return std::string(s);
}

// Changes ASCII letters only and keeps every byte in its place. Callers find an offset in the
// lowered copy and use it on the original, which a lowering that altered the length would break.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return out;
}

std::string strip(std::string_view s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

bool blank(std::string_view s) { return text(s).empty(); }

// Writes the fewest digits that read back as the same double, with at least one decimal in plain
// notation. to_chars supplies digits and exponent, and the rest places the point: 27784.8 arrives
// as "2.77848e+04", so five of the digits 277848 go before the point.
std::string shortest_number_text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Infinity, not-a-number and zero are settled before the general path; the first two have no
    // "e" for the code below to find.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    size_t epos = sci.find('e');
    int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (size_t i = 0; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];
    std::string out = neg ? "-" : "";
    // Very small and very large values keep an exponent of at least two digits: 1e16 is written
    // "1e+16", while 0.0001 stays in plain notation.
    if (exp10 < -4 || exp10 >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        return out + e;
    }
    if (exp10 < 0) return out + "0." + std::string(size_t(-exp10 - 1), '0') + digits;
    size_t whole = size_t(exp10) + 1;
    // With no digits left for the decimals, zeros fill up the whole part: 500 has the single digit
    // 5 and three places, giving "500.0".
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// The limit applies before white space is collapsed, so the result can be shorter than
// MAX_CELL_TEXT even when the cell was cut.
std::string text(std::string_view s) { return collapse(cut(s, MAX_CELL_TEXT)); }
std::string text(const Cell& c) { return collapse(raw_text(c)); }

// Makes headings and labels comparable: lower case, with letters, digits and "%/#&" kept and every
// other run turned into one blank. "Qty. (KGS)" becomes "qty kgs". Bytes outside ASCII count as
// blanks too.
std::string norm(std::string_view s) {
    std::string t = lower(text(s));
    std::string out;
    out.reserve(t.size());
    for (char ch : t) {
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '%' || ch == '/' || ch == '#' ||
                    ch == '&';
        char put = keep ? ch : ' ';
        if (put == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += put;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}
std::string norm(const Cell& c) { return norm(raw_text(c)); }

// Null and true/false cells give no number, and numeric cells give their value as it is. Text
// loses its currency marks and all white space before it is read, so "Rs. 1,250/-" gives 1250 and
// "12%" gives 12, not 0.12.
std::optional<double> number(const Cell& c) {
    if (c.is_null() || c.is_bool()) return std::nullopt;
    if (c.is_number()) return c.number();
    std::string s = text(c);
    if (s.empty() || !has_digit(s)) return std::nullopt;
    s = without_money_marks(s);
    std::string t;
    for (size_t i = 0; i < s.size();) {
        if (size_t n = space_at(s, i)) {
            i += n;
            continue;
        }
        t += s[i++];
    }
    bool negative = false;
    // Round brackets mean a negative amount, as in bookkeeping: "(1,250.50)" gives -1250.5.
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        negative = true;
        t = t.substr(1, t.size() - 2);
    }
    auto v = plain_number(t);
    if (v && negative) *v = -*v;
    return v;
}

// A unit is looked for only in a text cell that also yields a quantity. It is the first run of
// letters and inner points, in the case it was written: "500 Sq.Mtr." gives 500 and "Sq.Mtr".
QtyUnit qty_unit(const Cell& c) {
    QtyUnit out;
    out.quantity = number(c);
    if (!out.quantity || !c.is_text()) return out;
    // Only a currency word standing on its own goes: "rs" inside "Mtrs" is
    // part of the unit, and taking it out would read metres as metric tons.
    std::string s = without_currency_words(cut(c.text(), MAX_CELL_TEXT));
    size_t at = 0;
    while (at < s.size() && !scan::is_letter(s[at])) ++at;
    if (at < s.size()) {
        size_t end = at + 1;
        while (end < s.size() && (scan::is_letter(s[end]) || s[end] == '.')) ++end;
        std::string u = s.substr(at, end - at);
        while (!u.empty() && u.back() == '.') u.pop_back();
        out.unit = cut(u, 20);
    }
    return out;
}

// Returns the first whole word that is a known unit, in its original case: "Qty (Mtrs)" gives
// "Mtrs". A unit inside a longer word doesn't count, and without one the result is empty.
std::string unit_in_heading(std::string_view heading) {
    const std::string t = text(heading);
    const std::string l = lower(t);
    for (size_t i = 0; i < l.size();) {
        if (!scan::is_letter(l[i])) {
            ++i;
            continue;
        }
        const size_t end = scan::skip(l, i, scan::is_letter);
        const std::string_view word = std::string_view(l).substr(i, end - i);
        for (std::string_view u : unit_words())
            if (word == u) return t.substr(i, end - i);
        i = end;
    }
    return {};
}

DescQty split_qty_from_description(std::string_view s) {
    std::string str = cut(s, MAX_CELL_TEXT);
    if (auto t = trailing_quantity(str)) {
        std::string desc = strip(str.substr(0, t->desc_end), " -:@");
        // A quantity with nothing but separators before it isn't split off; the text then comes
        // back whole, with no quantity and no unit.
        if (!blank(desc)) {
            std::string q = str.substr(t->qty_from, t->qty_end - t->qty_from);
            // to_double takes no commas, so "27,784.8" is handed on as "27784.8".
            std::erase(q, ',');
            return {desc, to_double(q), str.substr(t->unit_from, t->unit_end - t->unit_from)};
        }
    }
    return {str, std::nullopt, ""};
}

std::string parse_date(const Cell& c) {
    if (c.is_datetime()) return c.datetime().date_text();
    if (c.is_number()) {
        double v = c.number();
        // A number in this range is a day serial, and the cast drops the time of day: 46117.75
        // still gives 2026-04-05.
        if (v > 20000 && v < 80000) return serial_date(static_cast<long long>(v));
        // A whole number of eight digits may be a date written without separators, such as
        // 20260405, so it takes the same path as text.
        if (v == std::floor(v) && v >= 1e7 && v < 1e8) return date_from_text(std::to_string(static_cast<long long>(v)));
        return {};
    }
    std::string s = text(c);
    if (s.empty()) return {};
    return date_from_text(s);
}

// True when a date can be read and nothing but date words, digits and separators is left: "Dated
// 05-Apr-2026" passes, "INV 05-04-2026" leaves "INV". A bare day number such as "46117" passes as
// well.
bool is_just_date(std::string_view s) {
    std::string t = cut(s, MAX_CELL_TEXT);
    if (parse_date(Cell(t)).empty()) return false;
    return strip(without_date_words(t)).empty();
}

// Reduces a cell to the document number it starts with. A date word and all that follows go first,
// then a date at the end, so "INV/12 dt 05-04-2026" gives "INV/12"; a text that opens with a date
// word gives an empty result.
std::string clean_number_text(const Cell& c) {
    std::string s = text(c);
    if (size_t at = date_word_at(s); at != std::string::npos) s = s.substr(0, at);
    if (size_t at = trailing_date_at(s); at != std::string::npos) s = s.substr(0, at);
    s = strip(s, " &,:-/");
    // Of several numbers joined by " & " the first is kept. Stripping the ends beforehand means
    // that a stray "&" at the front isn't taken for the joint, which would leave nothing.
    if (auto amp = s.find(" & "); amp != std::string::npos) s = s.substr(0, amp);
    return cut(strip(s), 100);
}

}  // namespace vl::workbooks
