// Money and quantity text, amounts in words, the GST split of one bill line, the
// totals of an invoice, and the GST state code of an Indian state name.
//
// Arithmetic goes through `Decimal` (core/money/decimal.h) and the named
// rounding rules (core/money/rounding.h); each function says which it uses:
//   document (half-up in decimal) - line values, taxes (`currency_round`,
//                                   `gst_line_totals`);
//   binary (the exact double)     - `money`, `num`, `amount_in_words`.
// An invoice's totals belong to its record (records/invoices/invoice.h).
// Everything here is pure and thread-safe; nothing touches the database.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/money/decimal.h"
#include "core/money/paise.h"

namespace vl {

// One numeric argument as the screens hand it over: a double, an integer, a
// numeric text, a decimal or an amount. An empty one ("", blanks) counts as 0.
class Number {
public:
    Number() = default;
    Number(double v) : kind_(Kind::real), d_(v) {}
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    Number(T v) : kind_(Kind::integer), i_(static_cast<long long>(v)) {}
    Number(const char* s) : kind_(s ? Kind::text : Kind::empty), s_(s ? s : "") {}
    Number(std::string_view s) : kind_(Kind::text), s_(s) {}
    Number(const std::string& s) : kind_(Kind::text), s_(s) {}
    Number(std::nullptr_t) {}
    Number(const Decimal& d) : kind_(Kind::text), s_(d.to_string()) {}
    Number(const Money& m) : kind_(Kind::text), s_(m.to_string()) {}
    template <class T>
    Number(const std::optional<T>& o) : Number() {
        if (o) *this = Number(*o);
    }

    // The value in decimal: a double through its shortest text, a text exactly as
    // written. Throws std::invalid_argument for a text that is not a number or a
    // non-finite double.
    Decimal decimal() const;
    // The value as a double (text read like a typed number, "1e3" and " 7 "
    // included; "inf" and "nan" too); nothing when it cannot be read.
    std::optional<double> to_double() const;
    bool empty() const;

private:
    enum class Kind { empty, real, integer, text };
    Kind kind_ = Kind::empty;
    double d_ = 0;
    long long i_ = 0;
    std::string s_;
};

// ---- text ------------------------------------------------------------------

// The amount with thousands grouped by threes with commas and `places` decimals
// (plain rounding): money(-1234.5) == "-1,234.50", money(2.675) == "2.67".
// Never fails: a value that is not a finite number gives "0.00"; zero is never
// written with a minus sign.
std::string money(const Number& value, int places = 2);
// A quantity: plain rounding to 3 places, grouped, trailing zeros and point
// dropped (27784.800000001 -> "27,784.8", 1000 -> "1,000"). Not a number -> "0".
std::string num(const Number& value);
// How the digits of a whole part are grouped: by threes ("1,234,567") or the
// Indian way, the last three and then pairs ("12,34,567").
enum class DigitGroups { thousands, indian };
// The one digit grouping of the program: a plain number text ("1234567.89",
// "-5", "100000") with commas between the groups of its whole part. The sign,
// the point and the decimals stay as written and nothing is rounded: callers
// round by their own named rule first, so that grouping never changes a figure.
std::string group_digits(std::string_view plain, DigitGroups groups);

// ---- words -----------------------------------------------------------------

struct CurrencyNames {
    std::string_view code, major, minor;
};
// USD, INR, EUR, GBP, AED, MMK, CNY, JPY in that order.
extern const std::array<CurrencyNames, 8> CURRENCY_NAMES;

// "USD: One Hundred Ten US Dollars Only"; lakh and crore for "INR"; "Minus " in
// front of a negative amount. An empty amount counts as 0; a text or value that
// is not a finite number reads as 0. Never throws for any double.
std::string amount_in_words(const Number& amount, std::string_view currency = "USD");
// A whole number in words, "Zero" for 0; lakh and crore when `indian`.
std::string number_to_words(unsigned long long n, bool indian = false);
// The same for a whole number written as ASCII digits (any length).
std::string number_to_words(std::string_view digits, bool indian);

// ---- arithmetic --------------------------------------------------------------

// Half-up in decimal to 0.01, as a double (empty counts as 0): 2.675 -> 2.68,
// -2.675 -> -2.68, 1.005 -> 1.01. Throws std::invalid_argument for non-numbers.
double currency_round(const Number& value);

// One bill line; the field names are the invoice_items columns.
struct GstLineTotals {
    Money taxable_value;
    Money cgst_amount;
    Money sgst_amount;
    Money igst_amount;
    bool operator==(const GstLineTotals&) const = default;
};

// taxable = quantity x price x (1 - discount/100), tax = taxable x rate / 100,
// each by the document rule to paise; within one state CGST = tax/2 by the
// same rule and SGST the rest (an odd paisa goes to CGST), else IGST = tax.
// No sign or size checks: callers run numcheck::guard first. Throws
// std::invalid_argument for non-numeric text.
GstLineTotals gst_line_totals(const Number& quantity, const Number& unit_price, const Number& discount_percent,
                              const Number& gst_rate, bool same_state);

// Packages written in a "No. & Kind of Pkgs." text: "100 NOS" -> 100,
// "1,200 cartons" -> 1200, "12.5 bales" -> 12.5, ".5 ton" -> 5, "" -> 0.
double packages_in(std::string_view text);

// ---- state codes -------------------------------------------------------------

struct StateCodeName {
    std::string_view name, code;
};
// Every accepted (lower-case) name with its two-digit GST code; the first name
// listed for a code is its display name's source.
extern const std::array<StateCodeName, 43> GST_STATE_CODES;

// "33" for " Tamil Nadu ", "21" for "orissa"; empty for unknown or empty names.
// The name is trimmed and case-folded; inner spaces are not normalised.
std::string state_code(std::string_view state_name);
// "Kerala, Code : 32", or the trimmed name alone when it has no code.
std::string state_with_code(std::string_view state_name);

}  // namespace vl
