// `Money`: an amount of money as a whole number of paise (of cents, of fils:
// the hundredth of whatever currency the document is in).
//
// It is the value amounts cross rooms in: a document's line values and taxes,
// its totals and round-off, a payment. Where a figure keeps more places than
// two (a typed freight, an exchange rate, a unit price) the interface carries
// a `Decimal` instead. A `Money` is exact: adding and subtracting never lose a
// paisa, and the only ways in from a decimal or a double are the rounding
// rules of core/money/rounding.h (each names the rule its figure follows) and
// `Money::exact`, which refuses anything that is not already whole paise.
//
// Range: at most kLimit paise either way (ten lakh crore rupees, far beyond
// any bound the forms let through, and small enough that every value is an
// exact integer in a double); arithmetic that would leave it throws
// std::overflow_error. Pure value, thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "core/money/decimal.h"

namespace vl {

class Money {
public:
    static constexpr int64_t kLimit = 1'000'000'000'000'000LL;

    constexpr Money() = default;
    // Throws std::overflow_error beyond kLimit.
    static Money from_paise(int64_t paise);
    // The decimal when it is whole paise within the range; nothing otherwise
    // (1.005, "1e40").
    static std::optional<Money> exact(const Decimal& value);

    constexpr int64_t paise() const { return paise_; }
    // The exact value in whole units (12345 paise -> 123.45).
    Decimal decimal() const;
    // The nearest double: what a REAL column and a double interface hold.
    double to_double() const;
    // Plain text with two places: "1234.50", "-0.05", "0.00".
    std::string to_string() const;

    constexpr int sign() const { return paise_ > 0 ? 1 : paise_ < 0 ? -1 : 0; }
    constexpr bool is_zero() const { return paise_ == 0; }
    Money abs() const { return paise_ < 0 ? -*this : *this; }

    Money operator-() const { return from_paise(-paise_); }
    Money operator+(Money o) const;
    Money operator-(Money o) const;
    Money& operator+=(Money o) { return *this = *this + o; }
    Money& operator-=(Money o) { return *this = *this - o; }

    constexpr auto operator<=>(const Money&) const = default;

private:
    constexpr explicit Money(int64_t paise) : paise_(paise) {}
    int64_t paise_ = 0;
};

}  // namespace vl
