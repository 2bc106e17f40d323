// The one decimal type for money, and the two ways amounts are rounded.
//
// `Decimal` is a base-10 floating number (coefficient x 10^exponent) kept to 28
// significant digits, like a desk calculator that never loses a paisa: sums,
// differences and products of amounts are exact as long as they fit in 28
// digits, and beyond that the last digit is rounded half-even. Amounts enter
// either as numeric text exactly as written or as a stored double through its
// shortest round-trip text (the double nearest 2.675 enters as 2.675).
//
// Two roundings exist and every call names its own:
//   * `Decimal::round(places, Rounding::half_up)` - decimal rounding, a half
//     going away from zero (2.675 -> 2.68, -2.675 -> -2.68). Line values, taxes,
//     invoice totals and round-offs use it.
//   * `round_double(value, places)` - rounds the exact binary value of a double,
//     an exact tie going to the even digit (the double nearest 2.675 is
//     2.67499999... and gives 2.67). Display and amounts in words use it.
//
// All functions are pure and thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

enum class Rounding {
    half_up,    // a half goes away from zero
    half_even,  // a half goes to the even digit
    down,       // toward zero (truncate)
    up,         // away from zero
    floor,      // toward minus infinity
    ceiling,    // toward plus infinity
};

class Decimal {
public:
    // Significant digits kept by arithmetic.
    static constexpr int PRECISION = 28;

    Decimal() = default;  // zero
    Decimal(int v) : Decimal(static_cast<long long>(v)) {}
    Decimal(long v) : Decimal(static_cast<long long>(v)) {}
    Decimal(long long v);

    // The double's shortest round-trip decimal text read exactly (0.1 -> 0.1).
    // Throws std::domain_error for NaN and infinities.
    static Decimal from_double(double v);
    // Numeric text exactly as written: optional blanks around, optional sign,
    // digits with an optional point, optional exponent ("1.50", "-3", ".5",
    // "2e3", " 7 "). Anything else (empty, "abc", "1,000", "inf") gives nothing.
    static std::optional<Decimal> parse(std::string_view text);
    // Like parse, but throws std::invalid_argument for text that is not a number.
    static Decimal from_text(std::string_view text);
    // coefficient x 10^exponent, rounded to PRECISION digits.
    static Decimal from_parts(long long coefficient, int exponent);

    Decimal operator-() const;
    Decimal operator+(const Decimal& o) const;
    Decimal operator-(const Decimal& o) const;
    Decimal operator*(const Decimal& o) const;
    // Quotient to PRECISION significant digits, half-even. Throws
    // std::domain_error when dividing by zero.
    Decimal operator/(const Decimal& o) const;
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
    Decimal& operator*=(const Decimal& o) { return *this = *this * o; }
    Decimal& operator/=(const Decimal& o) { return *this = *this / o; }

    // To a multiple of 10^-places with the given rounding. `places` may be
    // negative (round to tens, hundreds, ...). Throws std::overflow_error when
    // the result would need more than 38 digits.
    Decimal round(int places, Rounding mode) const;

    // Nearest double (correctly rounded).
    double to_double() const;
    // Plain notation without exponent, keeping the number's own places
    // ("1.50", "-0.05", "1200").
    std::string to_string() const;
    // Plain notation with exactly `places` decimals after rounding with `mode`.
    std::string to_fixed(int places, Rounding mode) const;

    int sign() const { return coef_ > 0 ? 1 : coef_ < 0 ? -1 : 0; }
    bool is_zero() const { return coef_ == 0; }
    Decimal abs() const { return coef_ < 0 ? -*this : *this; }
    // Whole part (toward zero) when it fits in 64 bits; nothing otherwise.
    std::optional<long long> to_int64() const;

    std::strong_ordering operator<=>(const Decimal& o) const;
    bool operator==(const Decimal& o) const { return (*this <=> o) == std::strong_ordering::equal; }

    // Raw parts, for tests and serialisers.
    __int128 coefficient() const { return coef_; }
    int exponent() const { return exp_; }

private:
    Decimal(__int128 coef, int exp) : coef_(coef), exp_(exp) {}
    friend struct DecimalAccess;
    __int128 coef_ = 0;
    int exp_ = 0;
};

// The double rounded to `places` decimals by its exact binary value, an exact
// tie going to the even digit. Non-finite values pass
// through unchanged.
double round_double(double value, int places);

// The exact binary value of `value` written with `places` decimals, rounding as
// round_double does ("%.*f"). Never has an exponent; "-0.00" is written "0.00".
// Non-finite values give "nan", "inf" or "-inf".
std::string format_fixed(double value, int places);

// The shortest text that reads back as the same double ("2.675", "0.1", "1e+20").
std::string shortest_text(double value);

}  // namespace vl
