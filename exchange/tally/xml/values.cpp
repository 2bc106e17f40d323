// Element helpers and the small value readers shared by the masters, the
// vouchers and the report tables.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/money/rounding.h"
#include "exchange/tally/xml/tally_xml.h"

namespace vl::exchange::tally {

// The namespace goes before the colon is looked for, because a namespace may hold colons itself:
// "{urn:a}p:Name" loses "{urn:a}", then "p:", and gives "NAME".
std::string local_name(std::string_view tag) {
    if (!tag.empty() && tag.front() == '{') {
        size_t close = tag.find('}');
        if (close != std::string_view::npos) tag.remove_prefix(close + 1);
    }
    if (size_t colon = tag.rfind(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    return text::ascii_upper(tag);
}

namespace {

// "{ns}X" and "p:X" give "X", case kept.
std::string_view local_part(std::string_view tag) {
    if (!tag.empty() && tag.front() == '{') {
        size_t close = tag.find('}');
        if (close != std::string_view::npos) tag.remove_prefix(close + 1);
    }
    if (size_t colon = tag.rfind(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    return tag;
}

// Folds only the letters a to z and compares every other byte as it is, so names outside ASCII
// must match exactly. It builds no string, unlike a comparison through local_name.
bool same_upper(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Both names are reduced to their local part first; the first attribute that matches wins. An
// attribute present with an empty value looks the same to the caller as one that is absent.
std::string Element::attr(std::string_view name) const {
    const std::string_view want = local_part(name);
    for (const auto& [k, v] : attrs)
        if (same_upper(local_part(k), want)) return v;
    return {};
}

namespace {

// An exact comparison with the stored tag, which is already local and upper-cased, so names passed
// in must be upper case and without a prefix.
bool named(const Element& e, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (e.tag == n) return true;
    return false;
}

std::string stripped(std::string_view s) { return std::string(text::trim(s)); }

// Tests each child before going below it, so the result is the first in document order. An element
// of the right name with blank text is not taken, but its own children are still searched.
const Element* first_deep(const Element& e, std::string_view name) {
    for (const auto& c : e.children) {
        if (c->tag == name && !text::trim(c->text).empty()) return c.get();
        if (const Element* d = first_deep(*c, name)) return d;
    }
    return nullptr;
}

// An element is added before its descendants, which gives document order, and the search goes on
// below a match, so nested matches are listed too. The pointers belong to the tree and are valid
// only while it lives.
void collect(const Element& e, std::initializer_list<std::string_view> names, std::vector<const Element*>& out) {
    for (const auto& c : e.children) {
        if (named(*c, names)) out.push_back(c.get());
        collect(*c, names, out);
    }
}

// Unlike first_deep, this takes an element even when it has no text, since callers may want its
// children.
const Element* first_named(const Element& e, std::initializer_list<std::string_view> names) {
    for (const auto& c : e.children) {
        if (named(*c, names)) return c.get();
        if (const Element* d = first_named(*c, names)) return d;
    }
    return nullptr;
}

}  // namespace

std::vector<const Element*> children_named(const Element& e, std::initializer_list<std::string_view> names) {
    std::vector<const Element*> out;
    for (const auto& c : e.children)
        if (named(*c, names)) out.push_back(c.get());
    return out;
}

// The order of names outranks the order in the document, and direct children outrank deeper ones:
// for names A and B, a direct B with text is taken before an A nested further down.
std::string child_text(const Element& e, std::initializer_list<std::string_view> names, bool deep) {
    for (auto n : names)
        for (const auto& c : e.children)
            if (c->tag == n && !text::trim(c->text).empty()) return stripped(c->text);
    if (deep)
        for (auto n : names)
            if (const Element* d = first_deep(e, n)) return stripped(d->text);
    return {};
}

// A NAME attribute of blanks only counts as missing, so the search below still gets its turn.
std::string element_name(const Element& e) {
    std::string n = stripped(e.attr("NAME"));
    if (!n.empty()) return n;
    if (const Element* d = first_deep(e, "NAME")) return stripped(d->text);
    return {};
}

void descendants_named(const Element& e, std::initializer_list<std::string_view> names, std::vector<const Element*>& out) {
    if (named(e, names)) out.push_back(&e);
    collect(e, names, out);
}

const Element* first_of(const Element& e, std::initializer_list<std::string_view> names) { return first_named(e, names); }

// ---------------------------------------------------------------- values

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Where the first number of the text starts and ends, or npos.
std::pair<size_t, size_t> number_span(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // A minus counts only directly before a digit or a point: "- 5" starts at the 5 and is
        // read as 5.
        size_t j = i;
        if (s[j] == '-') ++j;
        if (j < s.size() && digit(s[j])) {
            size_t k = j + 1;
            while (k < s.size() && (digit(s[k]) || s[k] == ',')) ++k;
            // The point belongs to the number only when a digit follows, so a full stop after a
            // number stays outside the span. "1,23,456.50 Nos" gives the span 0 to 11.
            if (k + 1 < s.size() && s[k] == '.' && digit(s[k + 1])) {
                k += 2;
                while (k < s.size() && digit(s[k])) ++k;
            }
            return {i, k};
        }
        if (j + 1 < s.size() && s[j] == '.' && digit(s[j + 1])) {
            size_t k = j + 2;
            while (k < s.size() && digit(s[k])) ++k;
            return {i, k};
        }
    }
    return {std::string_view::npos, std::string_view::npos};
}

}  // namespace

// Text without a number gives 0, which callers cannot tell from a written zero. Commas are taken
// out because strtod would stop at the first one: "-1,250.00 Dr" gives -1250.
double number(std::string_view text) {
    auto [from, to] = number_span(text);
    if (from == std::string_view::npos) return 0.0;
    std::string digits;
    for (size_t i = from; i < to; ++i)
        if (text[i] != ',') digits += text[i];
    return std::strtod(digits.c_str(), nullptr);
}

// A slash is looked for first, as in a rate: "120.00/Nos" gives "Nos". Without one, whatever
// follows the first number is the unit, as in "10 Nos"; text with neither gives an empty unit.
std::string unit_of(std::string_view text) {
    if (size_t slash = text.rfind('/'); slash != std::string_view::npos)
        return stripped(text.substr(slash + 1));
    auto [from, to] = number_span(text);
    if (from == std::string_view::npos) return {};
    return stripped(text.substr(to));
}

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool real_date(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it is used as an index into the table below.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    return d <= days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

// Signs, blanks and empty text are refused, so the conversions in tally_date see digits only.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!digit(c)) return false;
    return true;
}

// Empty parts are kept, so "1--2024" has three parts and fails on its empty middle one. The parts
// are views into the caller's text.
std::vector<std::string_view> split_hyphen(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (true) {
        size_t h = s.find('-', i);
        out.push_back(s.substr(i, h == std::string_view::npos ? std::string_view::npos : h - i));
        if (h == std::string_view::npos) break;
        i = h + 1;
    }
    return out;
}

std::string iso(int y, int m, int d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

}  // namespace

std::string tally_date(std::string_view raw) {
    std::string_view s = text::trim(raw);
    if (s.empty()) throw std::invalid_argument("no date");
    // The copy ends the text after the part; atoi on the bare view of "2024" in "20240401" would
    // read on through all eight digits.
    auto to_int = [](std::string_view v) { return std::atoi(std::string(v).c_str()); };
    // "20240401" gives "2024-04-01". Eight digits that are no real date, such as "20240230", have
    // no hyphens to split at and end in the throw below.
    if (s.size() == 8 && all_digits(s)) {
        int y = to_int(s.substr(0, 4)), m = to_int(s.substr(4, 2)), d = to_int(s.substr(6, 2));
        if (real_date(y, m, d)) return iso(y, m, d);
    }
    auto parts = split_hyphen(s);
    if (parts.size() == 3) {
        // year-month-day, then day-month-year, then day-Mon-year.
        if (parts[0].size() == 4 && all_digits(parts[0]) && all_digits(parts[1]) && all_digits(parts[2]) &&
            parts[1].size() <= 2 && parts[2].size() <= 2) {
            int y = to_int(parts[0]), m = to_int(parts[1]), d = to_int(parts[2]);
            if (real_date(y, m, d)) return iso(y, m, d);
        }
        if (parts[2].size() == 4 && all_digits(parts[0]) && all_digits(parts[1]) && all_digits(parts[2]) &&
            parts[0].size() <= 2 && parts[1].size() <= 2) {
            int d = to_int(parts[0]), m = to_int(parts[1]), y = to_int(parts[2]);
            if (real_date(y, m, d)) return iso(y, m, d);
        }
        // The month name may be in any case: "1-Apr-2024" gives "2024-04-01". Each hyphenated form
        // wants a four-digit year, which also tells year first from year last, so "1-4-24" is
        // refused.
        static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
        if (parts[2].size() == 4 && all_digits(parts[0]) && parts[0].size() <= 2 && all_digits(parts[2]) &&
            parts[1].size() == 3) {
            const std::string mon = text::ascii_lower(parts[1]);
            for (int m = 1; m <= 12; ++m)
                if (mon == months[m - 1]) {
                    int d = to_int(parts[0]), y = to_int(parts[2]);
                    if (real_date(y, m, d)) return iso(y, m, d);
                }
        }
    }
    // reason_sentence in vouchers.cpp recognises this message by its beginning, so the two must
    // change together.
    throw std::invalid_argument("wrong date \"" + text::clip(s) + "\"");
}

double round2(double value) { return rounding::binary_to(value, 2); }

double snap_rate(double rate) {
    double best = STANDARD_RATES[0];
    double best_d = std::fabs(rate - best);
    for (double r : STANDARD_RATES) {
        double d = std::fabs(rate - r);
        if (d < best_d) best = r, best_d = d;
    }
    // Absorbs the rounding of taxes: a worked-out 17.98 becomes 18, while 14 is 2 away from 12 and
    // stays 14.
    if (best_d <= 0.3) return best;
    return round2(rate);
}

}  // namespace vl::exchange::tally
