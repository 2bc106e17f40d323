/*
 * Formats numeric arguments as grouped text or words, splits the tax of a bill line, and reads
 * package counts and state names from free text. A Number stores its input unconverted and picks
 * its reading when asked. The display functions go through to_double, where unreadable or
 * non-finite input becomes zero text, while the tax functions go through decimal, which throws on
 * such input. Display follows one order: round by format_fixed or round_double, then group or
 * spell the digits, because those later steps never round. The only shared state is constant
 * tables and constants, so calls are independent of each other.
 */
#include "core/money/money.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/money/rounding.h"

namespace vl {

// ---- Number ------------------------------------------------------------------

namespace {

// text::trim, skipping its scan when both ends are printable ASCII characters
// (as typed numbers are): an ASCII byte is always a code point of its own, and
// no printable one is a space. Anything else takes the full scan.
std::string_view trimmed(std::string_view s) {
    auto visible = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f; };
    if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
    return text::trim(s);
}

}  // namespace

// A text made only of blanks counts as empty, but a numeric zero or the text "0" does not.
bool Number::empty() const { return kind_ == Kind::empty || (kind_ == Kind::text && trimmed(s_).empty()); }

// Integers and text reach Decimal without passing through a double, so long digit strings do not
// pick up binary error. Blank text has to be caught before from_text, which throws on it.
Decimal Number::decimal() const {
    switch (kind_) {
        case Kind::empty: return Decimal();
        case Kind::integer: return Decimal(i_);
        case Kind::real: return Decimal::from_double(d_);
        case Kind::text: {
            auto t = trimmed(s_);
            if (t.empty()) return Decimal();
            return Decimal::from_text(t);
        }
    }
    // Every Kind returns inside the switch, so this line only gives the function a value on the
    // path after it.
    return Decimal();
}

namespace {

// Reads text in stages: blank is 0, then the named values, then a shape check by Decimal::parse,
// and last the conversion by from_chars. The sign is taken off first because from_chars does not
// accept a leading plus, and it is put back at the end, so "-0" keeps its negative zero.
std::optional<double> text_to_double(std::string_view s) {
    s = text::trim(s);
    if (s.empty()) return 0.0;
    std::string t(s);
    std::string low = text::ascii_lower(t);
    std::string_view body = low;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // These words must be matched before the shape check, since Decimal::parse accepts only digits
    // and would reject them. Comparing the lower-cased copy lets "INF" and "Infinity" match too.
    if (body == "inf" || body == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (body == "nan") return std::nan("");
    // The check takes the text with its sign still on. Looking at the stripped body instead would
    // let "+-5" through, as from_chars reads the remaining "-5" happily.
    if (!Decimal::parse(t)) return std::nullopt;  // checks the shape; the value is read below
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large for a double reads as infinity, too small as zero (as typing it would).
        auto d = Decimal::parse(body);
        // from_chars reports one error for both directions, so the decimal exponent tells them
        // apart: "1e400" has a positive exponent and becomes infinity, "1e-400" a negative one and
        // becomes 0.
        v = (d && d->exponent() > 0) ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

}  // namespace

std::optional<double> Number::to_double() const {
    switch (kind_) {
        case Kind::empty: return 0.0;
        case Kind::integer: return double(i_);
        case Kind::real: return d_;
        case Kind::text: return text_to_double(s_);
    }
    return std::nullopt;
}

// ---- text ------------------------------------------------------------------

std::string money(const Number& value, int places) {
    auto v = value.to_double();
    // The optional is tested before it is dereferenced. The fallback is a fixed text and does not
    // follow places.
    if (!v || !std::isfinite(*v)) return "0.00";
    return group_digits(format_fixed(*v, places), DigitGroups::thousands);
}

std::string num(const Number& value) {
    auto v = value.to_double();
    if (!v || !std::isfinite(*v)) return "0";
    // Three decimals guarantee a point in the text, and the point stops the zero stripping before
    // it reaches the whole part: 1000 becomes "1,000.000", then "1,000." and finally "1,000".
    std::string s = group_digits(format_fixed(*v, 3), DigitGroups::thousands);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// Walks the whole part from the left and decides on a comma from the number of digits still to
// come. Only a leading minus is set aside; any other leading character would be counted as a
// digit.
std::string group_digits(std::string_view plain, DigitGroups groups) {
    const size_t start = (!plain.empty() && plain[0] == '-') ? 1 : 0;
    const size_t point = plain.find('.');
    const size_t whole_end = point == std::string_view::npos ? plain.size() : point;
    const size_t n = whole_end - start;
    std::string out(plain.substr(0, start));
    out.reserve(plain.size() + n / 2);
    for (size_t i = 0; i < n; ++i) {
        const size_t left = n - i;  // digits from this one to the point
        // For "1234567" the Indian rule cuts where 5 and 3 digits are left, giving "12,34,567";
        // the thousands rule cuts at 6 and 3, giving "1,234,567".
        const bool cut = groups == DigitGroups::thousands ? left % 3 == 0 : left == 3 || (left > 3 && left % 2 == 1);
        // The test on i keeps a comma from the front when the first digit already sits on a
        // boundary, as in "123456" by thousands.
        if (i > 0 && cut) out.push_back(',');
        out.push_back(plain[start + i]);
    }
    out.append(plain.substr(whole_end));
    return out;
}

// ---- words -----------------------------------------------------------------

const std::array<CurrencyNames, 8> CURRENCY_NAMES{{
    {"USD", "US Dollars", "Cents"},
    {"INR", "Indian Rupees", "Paise"},
    {"EUR", "Euros", "Cents"},
    {"GBP", "Pounds", "Pence"},
    {"AED", "Dirhams", "Fils"},
    {"MMK", "Kyats", "Pyas"},
    {"CNY", "Yuan", "Fen"},
    {"JPY", "Yen", "Sen"},
}};

namespace {

constexpr std::string_view ONES[] = {"",        "One",     "Two",       "Three",    "Four",
                                     "Five",    "Six",     "Seven",     "Eight",    "Nine",
                                     "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                                     "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
constexpr std::string_view TENS[] = {"", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// Puts a space only between words, so callers can append pieces without tracking which came first.
// An empty word adds nothing.
void append_word(std::string& out, std::string_view w) {
    if (w.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += w;
}

// Words of a group below 2,000 ("Nineteen Hundred Ninety Nine").
std::string group_words(unsigned n) {
    std::string out;
    // The hundreds count indexes ONES, which ends at 19, so n must stay below 2,000. Zero gives an
    // empty string; callers test for it before adding a unit name.
    unsigned h = n / 100, rest = n % 100;
    if (h) {
        append_word(out, ONES[h]);
        append_word(out, "Hundred");
    }
    if (rest >= 20) {
        append_word(out, TENS[rest / 10]);
        if (rest % 10) append_word(out, ONES[rest % 10]);
    } else if (rest > 0) {
        append_word(out, ONES[rest]);
    }
    return out;
}

// Expects digits only and has no overflow check; callers pass at most four digits.
unsigned small_value(std::string_view digits) {
    unsigned v = 0;
    for (char c : digits) v = v * 10 + unsigned(c - '0');
    return v;
}

// Keeps the last digit, so "000" becomes "0"; an empty input stays empty.
std::string strip_zeros(std::string_view d) {
    size_t i = 0;
    while (i + 1 < d.size() && d[i] == '0') ++i;
    return std::string(d.substr(i));
}

}  // namespace

// Splits the digits into a top part of any length and a fixed-width low part of 7 (Indian) or 9
// digits. Indian "1234567" has no top and splits into 12, 34 and 567, read as "Twelve Lakh Thirty
// Four Thousand Five Hundred Sixty Seven". Empty input reads as "Zero", and any character other
// than a digit throws std::invalid_argument.
std::string number_to_words(std::string_view digits_in, bool indian) {
    std::string digits = strip_zeros(digits_in);
    if (digits.empty()) digits = "0";
    for (char c : digits)
        if (c < '0' || c > '9') throw std::invalid_argument("not a whole number: " + std::string(digits_in));
    if (digits == "0") return "Zero";
    // Group widths from the right: rest 3, then 2/2 (thousand, lakh) or 3/3.
    const size_t top_cut = indian ? 7 : 9;
    std::string top = digits.size() > top_cut ? digits.substr(0, digits.size() - top_cut) : "";
    std::string low = digits.size() > top_cut ? digits.substr(digits.size() - top_cut) : digits;
    // Padding to full width lets the fixed substr offsets below work for short numbers: Indian
    // "1500" becomes "0001500", which gives 0 lakh, 1 thousand and 500.
    low.insert(0, top_cut - low.size(), '0');
    std::string out;
    // The length test comes first so that small_value sees at most four digits. A top of 1500
    // reads "Fifteen Hundred", while 2000 recurses and reads "Two Thousand". The recursion ends
    // because each level drops 7 or 9 digits.
    if (!top.empty()) {
        top = strip_zeros(top);
        if (top != "0") {
            // Below 2,000 of the top group reads "Fifteen Hundred Crore"; beyond it the
            // count of crores (billions) is itself written in words.
            std::string words = (top.size() <= 4 && small_value(top) < 2000) ? group_words(small_value(top))
                                                                              : number_to_words(top, indian);
            append_word(out, words);
            append_word(out, indian ? "Crore" : "Billion");
        }
    }
    unsigned g1, g2, rest;
    if (indian) {
        g1 = small_value(low.substr(0, 2));  // lakhs
        g2 = small_value(low.substr(2, 2));  // thousands
        rest = small_value(low.substr(4, 3));
    } else {
        g1 = small_value(low.substr(0, 3));  // millions
        g2 = small_value(low.substr(3, 3));  // thousands
        rest = small_value(low.substr(6, 3));
    }
    if (g1) {
        append_word(out, group_words(g1));
        append_word(out, indian ? "Lakh" : "Million");
    }
    if (g2) {
        append_word(out, group_words(g2));
        append_word(out, "Thousand");
    }
    if (rest) append_word(out, group_words(rest));
    return out;
}

std::string number_to_words(unsigned long long n, bool indian) { return number_to_words(std::to_string(n), indian); }

std::string amount_in_words(const Number& amount, std::string_view currency) {
    // These defaults serve a currency outside the table: its code stands in as the major name. The
    // match is case-sensitive, and so is the "INR" test that selects lakh and crore.
    std::string_view major_name = currency, minor_name = "Cents";
    for (const auto& c : CURRENCY_NAMES) {
        if (c.code == currency) {
            major_name = c.major;
            minor_name = c.minor;
        }
    }
    auto read = amount.to_double();
    double v = (read && std::isfinite(*read)) ? round_double(*read, 2) : 0.0;
    // The sign is read after rounding, so -0.004 has already become zero and gets no "Minus".
    bool negative = v < 0;
    // fabs keeps the minus sign out of the text, since number_to_words throws on anything but
    // digits. Two places guarantee the point that the split below relies on.
    std::string fixed = format_fixed(std::fabs(v), 2);  // "1234567.50": whole part and the two decimals
    size_t point = fixed.find('.');
    std::string whole = fixed.substr(0, point);
    unsigned minor = small_value(fixed.substr(point + 1, 2));
    std::string text = std::string(currency) + ": " + number_to_words(whole, currency == "INR") + " " +
                       std::string(major_name);
    if (minor != 0) text += " and " + number_to_words(minor, false) + " " + std::string(minor_name);
    text += " Only";
    return negative ? "Minus " + text : text;
}

// ---- arithmetic --------------------------------------------------------------

double currency_round(const Number& value) { return rounding::document(value.decimal()).to_double(); }

GstLineTotals gst_line_totals(const Number& quantity, const Number& unit_price, const Number& discount_percent,
                              const Number& gst_rate, bool same_state) {
    // Hundredths and halves are exact products, the same values the
    // divisions by 100 and 2 give, for a fraction of a division's cost.
    static const Decimal ONE(1), HUNDREDTH = Decimal::from_parts(1, -2), HALF = Decimal::from_parts(5, -1);
    // The product stays unrounded until the discount is applied, so the taxable value is rounded
    // once. Quantity 3 at 37.50 less 10 percent is 112.50 x 0.9 = 101.25.
    Decimal base = quantity.decimal() * unit_price.decimal();
    const Decimal discount = discount_percent.decimal();
    const Money taxable = rounding::document(discount.is_zero() ? base : base * (ONE - discount * HUNDREDTH));
    // Tax starts from the rounded taxable value, so it can be recomputed from the stored figure:
    // 101.25 at 18 percent is 18.225, which rounds to 18.23.
    const Money tax = rounding::document(taxable.decimal() * gst_rate.decimal() * HUNDREDTH);
    GstLineTotals t;
    t.taxable_value = taxable;
    if (same_state) {
        t.cgst_amount = rounding::document(tax.decimal() * HALF);
        // Taking the remainder keeps the two halves adding up to the tax. For 18.23, half is
        // 9.115, so CGST is 9.12 and SGST 9.11; rounding both halves would total 18.24.
        t.sgst_amount = tax - t.cgst_amount;
    } else {
        t.igst_amount = tax;
    }
    return t;
}

// Reads only the first number in the text and ignores what surrounds it, so "approx 1,200.5 kg"
// gives 1200.5. Text without a digit gives 0.
double packages_in(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == s.size()) return 0.0;
    std::string run;
    // Commas are dropped wherever they stand in the run, with no check of the grouping, so "1,2"
    // reads as 12.
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ',')) {
        if (s[i] != ',') run.push_back(s[i]);
        ++i;
    }
    // A point counts only when a digit follows, so the full stop in "100. NOS" ends the number.
    // The length test keeps the look at the next character in bounds.
    if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
        run.push_back('.');
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') run.push_back(s[i++]);
    }
    double v = 0;
    // The run starts with a digit and holds at most one point, so its shape cannot fail here and
    // only the range needs a check.
    auto r = std::from_chars(run.data(), run.data() + run.size(), v);
    if (r.ec == std::errc::result_out_of_range) return HUGE_VAL;
    return v;
}

// ---- state codes -------------------------------------------------------------

const std::array<StateCodeName, 43> GST_STATE_CODES{{
    {"jammu and kashmir", "01"},
    {"jammu & kashmir", "01"},
    {"himachal pradesh", "02"},
    {"punjab", "03"},
    {"chandigarh", "04"},
    {"uttarakhand", "05"},
    {"haryana", "06"},
    {"delhi", "07"},
    {"new delhi", "07"},
    {"rajasthan", "08"},
    {"uttar pradesh", "09"},
    {"bihar", "10"},
    {"sikkim", "11"},
    {"arunachal pradesh", "12"},
    {"nagaland", "13"},
    {"manipur", "14"},
    {"mizoram", "15"},
    {"tripura", "16"},
    {"meghalaya", "17"},
    {"assam", "18"},
    {"west bengal", "19"},
    {"jharkhand", "20"},
    {"odisha", "21"},
    {"orissa", "21"},
    {"chhattisgarh", "22"},
    {"madhya pradesh", "23"},
    {"gujarat", "24"},
    {"dadra and nagar haveli and daman and diu", "26"},
    {"daman and diu", "26"},
    {"dadra and nagar haveli", "26"},
    {"maharashtra", "27"},
    {"karnataka", "29"},
    {"goa", "30"},
    {"lakshadweep", "31"},
    {"kerala", "32"},
    {"tamil nadu", "33"},
    {"puducherry", "34"},
    {"pondicherry", "34"},
    {"andaman and nicobar islands", "35"},
    {"andaman and nicobar", "35"},
    {"telangana", "36"},
    {"andhra pradesh", "37"},
    {"ladakh", "38"},
}};

std::string state_code(std::string_view state_name) {
    auto t = text::trim(state_name);
    if (t.empty()) return "";
    // Table names are lower-case, so the folded key can be compared directly. Spellings must match
    // in full: "Orissa" and "Odisha" are separate entries that share a code.
    std::string key = text::casefold(t);
    for (const auto& e : GST_STATE_CODES)
        if (e.name == key) return std::string(e.code);
    return "";
}

std::string state_with_code(std::string_view state_name) {
    // The trimmed name keeps the caller's letter case, as folding happens only inside the lookup.
    // Blank input returns an empty string.
    std::string name(text::trim(state_name));
    std::string code = state_code(name);
    if (!name.empty() && !code.empty()) return name + ", Code : " + code;
    return name;
}

}  // namespace vl
