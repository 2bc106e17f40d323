#include "exchange/workbooks/cells.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace vl::workbooks {

namespace {

using std::regex;
constexpr auto ICASE_CELLS = std::regex::ECMAScript | std::regex::icase;

// The length of the UTF-8 white-space character at s[i], or 0. Covers what
// a person's sheet holds: ASCII blanks, the no-break space, the Unicode
// spaces and the line and paragraph separators.
size_t space_at(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
    if (c == 0xC2 && i + 1 < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if (d == 0x85 || d == 0xA0) return 2;
    }
    if (c == 0xE1 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x9A &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3;
    if (c == 0xE2 && i + 2 < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]), e = static_cast<unsigned char>(s[i + 2]);
        if (d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
        if (d == 0x81 && e == 0x9F) return 3;
    }
    if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3;
    return 0;
}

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

std::string raw_text(const Cell& c) {
    if (c.is_null()) return {};
    if (c.is_text()) return cut(c.text(), MAX_CELL_TEXT);
    if (c.is_int()) return std::to_string(c.whole());
    if (c.is_double()) return python_number_text(c.decimal());
    if (c.is_bool()) return c.boolean() ? "True" : "False";
    if (c.is_datetime()) return c.datetime().midnight() ? c.datetime().date_text() : c.datetime().text();
    return c.clock().text();
}

std::optional<double> to_double(const std::string& s) {
    double v = 0;
    const char* b = s.data();
    if (!s.empty() && s[0] == '+') ++b;
    auto r = std::from_chars(b, s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> plain_number(const std::string& s) {
    static const regex decimal(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)");
    static const regex leading(R"(^(-?\d+(\.\d+)?)[A-Za-z./]*$)");
    std::smatch m;
    if (std::regex_match(s, decimal)) {
        std::string t = s;
        // from_chars takes neither "5." nor a leading "+".
        if (t.size() > 1 && t.back() == '.') t.pop_back();
        auto dot_e = t.find(".e");
        if (dot_e == std::string::npos) dot_e = t.find(".E");
        if (dot_e != std::string::npos) t.erase(dot_e, 1);
        return to_double(t);
    }
    if (std::regex_match(s, m, leading)) return to_double(m[1].str());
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
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return ymd(int(y), int(m), int(d));
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

int month_of(std::string_view tok, bool full) {
    std::string l = lower(tok);
    for (int i = 0; i < 12; ++i)
        if (l == (full ? MONTH[i] : MON[i])) return i + 1;
    return 0;
}

// One of the forms a date candidate is tried against, such as "D-M-YYYY".
struct Form {
    const char* parts[3];
    char sep;
};

constexpr Form FORMS[] = {
    {{"Y", "M", "D"}, '-'},   {{"Y", "M", "D"}, '/'},   {{"Y", "M", "D"}, '.'},   {{"D", "M", "Y"}, '-'},
    {{"D", "M", "Y"}, '/'},   {{"D", "M", "Y"}, '.'},   {{"D", "M", "y"}, '-'},   {{"D", "M", "y"}, '/'},
    {{"D", "M", "y"}, '.'},   {{"D", "b", "Y"}, '-'},   {{"D", "b", "y"}, '-'},   {{"D", "B", "Y"}, '-'},
    {{"D", "B", "y"}, '-'},   {{"D", "b", "Y"}, '/'},   {{"D", "b", "Y"}, '.'},   {{"8", "", ""}, 0},
    {{"D", "b", "y"}, '/'},
};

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
    if (m < 1 || m > 12 || d < 1 || y < 1 || d > days_in(y, m)) return {};
    if (y < 1990 || y > 2100) return {};
    return ymd(y, m, d);
}

std::string date_from_text(const std::string& s) {
    static const regex five(R"(^\d{5}(\.0+)?$)");
    if (std::regex_match(s, five)) return serial_date(std::atoll(s.c_str()));
    static const regex cand(
        R"(\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/. ][A-Za-z]{3,9}[-/., ]+\d{2,4}|\d{1,2}[-/.]\d{1,2}[-/.]\d{2,4}|\b\d{8}\b)");
    static const regex spaces_commas("[ ,]+");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), cand); it != std::sregex_iterator(); ++it) {
        std::string c = it->str();
        bool letter = false;
        for (char ch : c) letter |= (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        if (letter) c = std::regex_replace(strip(c), spaces_commas, "-");
        for (const Form& f : FORMS)
            if (auto r = read_form(f, c); !r.empty()) return r;
    }
    return {};
}

}  // namespace

// ---- text helpers ----

size_t length(std::string_view s) {
    size_t n = 0;
    for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

std::string cut(std::string_view s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return std::string(s.substr(0, i));
            ++count;
        }
    }
    return std::string(s);
}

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

std::string python_number_text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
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
    if (exp10 < -4 || exp10 >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        return out + e;
    }
    if (exp10 < 0) return out + "0." + std::string(size_t(-exp10 - 1), '0') + digits;
    size_t whole = size_t(exp10) + 1;
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string text(std::string_view s) { return collapse(cut(s, MAX_CELL_TEXT)); }
std::string text(const Cell& c) { return collapse(raw_text(c)); }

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

std::optional<double> number(const Cell& c) {
    if (c.is_null() || c.is_bool()) return std::nullopt;
    if (c.is_number()) return c.number();
    std::string s = text(c);
    if (s.empty() || !has_digit(s)) return std::nullopt;
    static const regex money_marks("rs\\.?|inr|\xE2\x82\xB9|usd|eur|gbp|\\$|\xE2\x82\xAC|\xC2\xA3|,|%|/-", ICASE_CELLS);
    s = std::regex_replace(s, money_marks, "");
    std::string t;
    for (size_t i = 0; i < s.size();) {
        if (size_t n = space_at(s, i)) {
            i += n;
            continue;
        }
        t += s[i++];
    }
    bool negative = false;
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        negative = true;
        t = t.substr(1, t.size() - 2);
    }
    auto v = plain_number(t);
    if (v && negative) *v = -*v;
    return v;
}

QtyUnit qty_unit(const Cell& c) {
    QtyUnit out;
    out.quantity = number(c);
    if (!out.quantity || !c.is_text()) return out;
    // Only a currency word standing on its own goes: "rs" inside "Mtrs" is
    // part of the unit, and taking it out would read metres as metric tons.
    static const regex money_marks("\\b(rs|inr|usd)(?![A-Za-z])\\.?", ICASE_CELLS);
    static const regex word("[A-Za-z][A-Za-z.]*");
    std::string s = std::regex_replace(cut(c.text(), MAX_CELL_TEXT), money_marks, "");
    std::smatch m;
    if (std::regex_search(s, m, word)) {
        std::string u = m.str();
        while (!u.empty() && u.back() == '.') u.pop_back();
        out.unit = cut(u, 20);
    }
    return out;
}

DescQty split_qty_from_description(std::string_view s) {
    static const regex trailing(
        R"(^(.*?)[\s:@-]+(\d[\d,]*(?:\.\d+)?)\s*(kgs?|kgm|kilograms?|mtrs?|meters?|metres?|mts|pcs|pieces|nos|numbers?|bales?|rolls?|yards?|yds|sets?|bundles?|boxes|box|cartons?|ltrs?|litres?|liters?|tons?|tonnes?|mt|gms?|grams?|sqm|sqft|dozens?|pairs?)\.?\s*$)",
        ICASE_CELLS);
    std::string str = cut(s, MAX_CELL_TEXT);
    std::smatch m;
    if (std::regex_match(str, m, trailing)) {
        std::string desc = strip(m[1].str(), " -:@");
        if (!blank(desc)) {
            std::string q = m[2].str();
            std::erase(q, ',');
            return {desc, to_double(q), m[3].str()};
        }
    }
    return {str, std::nullopt, ""};
}

std::string parse_date(const Cell& c) {
    if (c.is_datetime()) return c.datetime().date_text();
    if (c.is_number()) {
        double v = c.number();
        if (v > 20000 && v < 80000) return serial_date(static_cast<long long>(v));
        if (v == std::floor(v) && v >= 1e7 && v < 1e8) return date_from_text(std::to_string(static_cast<long long>(v)));
        return {};
    }
    std::string s = text(c);
    if (s.empty()) return {};
    return date_from_text(s);
}

bool is_just_date(std::string_view s) {
    std::string t = cut(s, MAX_CELL_TEXT);
    if (parse_date(Cell(t)).empty()) return false;
    static const regex filler(R"((jan|feb|mar|apr|jun|jul|aug|sep|oct|nov|dec)[a-z0-9]*|may|dated|date|dt|[\d\s\-/.,:])",
                              ICASE_CELLS);
    return strip(std::regex_replace(t, filler, "")).empty();
}

std::string clean_number_text(const Cell& c) {
    std::string s = text(c);
    static const regex date_word(R"(\b(dated|date|dt)\b)", ICASE_CELLS);
    std::smatch m;
    if (std::regex_search(s, m, date_word)) s = s.substr(0, size_t(m.position(0)));
    static const regex trailing_date(R"(\s\d{1,2}([-/.])(\d{1,2}|[A-Za-z]{3,9})\1\d{2,4}\s*$)");
    if (std::regex_search(s, m, trailing_date)) s = s.substr(0, size_t(m.position(0)));
    s = strip(s, " &,:-/");
    if (auto amp = s.find(" & "); amp != std::string::npos) s = s.substr(0, amp);
    return cut(strip(s), 100);
}

}  // namespace vl::workbooks
