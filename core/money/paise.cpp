/*
 * Builds and combines amounts held as whole paise, so sums stay exact integers. Values beyond
 * kLimit throw in from_paise and checked, while exact returns nothing and leaves the error to its
 * caller.
 */
#include "core/money/paise.h"

#include <stdexcept>

namespace vl {

namespace {

// The range is tested in 128 bits, before the cast could cut the value down.
Money checked(__int128 paise) {
    if (paise > Money::kLimit || paise < -Money::kLimit) throw std::overflow_error("amount is out of range");
    return Money::from_paise(static_cast<int64_t>(paise));
}

}  // namespace

Money Money::from_paise(int64_t paise) {
    if (paise > kLimit || paise < -kLimit) throw std::overflow_error("amount is out of range");
    return Money(paise);
}

std::optional<Money> Money::exact(const Decimal& value) {
    // value x 100 must be a whole number: its exponent after scaling is >= 0
    // once trailing zeros are gone.
    __int128 coef = value.coefficient();
    // 1.500 is 1500 with exponent -3: adding 2 gives -1, and the loop makes it 150 with 0. For
    // 1.005 the last digit is 5, so exp stays at -1 and nothing is returned.
    int exp = value.exponent() + 2;
    while (exp < 0 && coef % 10 == 0 && coef != 0) {
        coef /= 10;
        ++exp;
    }
    if (coef == 0) return Money();
    if (exp < 0) return std::nullopt;
    if (exp > 18) return std::nullopt;
    for (int i = 0; i < exp; ++i) {
        coef *= 10;
        if (coef > kLimit || coef < -kLimit) return std::nullopt;
    }
    // With exp at 0 the loop above does not run, and this is the only range test.
    if (coef > kLimit || coef < -kLimit) return std::nullopt;
    return Money(static_cast<int64_t>(coef));
}

Decimal Money::decimal() const { return Decimal::from_parts(paise_, -2); }

double Money::to_double() const { return decimal().to_double(); }

std::string Money::to_string() const { return decimal().to_fixed(2, Rounding::half_even); }

Money Money::operator+(Money o) const { return checked(__int128(paise_) + o.paise_); }
Money Money::operator-(Money o) const { return checked(__int128(paise_) - o.paise_); }

}  // namespace vl
