#include "core/money/rounding.h"

#include <cmath>
#include <stdexcept>

namespace vl::rounding {

namespace {

// A decimal already rounded to whole paise, as Money.
Money paise_of(const Decimal& rounded) {
    auto m = Money::exact(rounded);
    if (!m) throw std::overflow_error("amount is out of range");
    return *m;
}

void need_finite(double v) {
    if (!std::isfinite(v)) throw std::domain_error("amount is not a finite number");
}

}  // namespace

Money document(const Decimal& amount) { return paise_of(amount.round(2, Rounding::half_up)); }

Decimal document_to(const Decimal& value, int places) { return value.round(places, Rounding::half_up); }

Money binary(double amount) {
    need_finite(amount);
    // round_double gives the double nearest the rounded decimal; its shortest
    // text is that decimal.
    return paise_of(Decimal::from_double(round_double(amount, 2)).round(2, Rounding::half_even));
}

double binary_to(double value, int places) { return round_double(value, places); }

Money books(double amount) {
    need_finite(amount);
    const double p = std::nearbyint(amount * 100.0);  // the default mode sends a tie to the even paisa
    if (!(std::fabs(p) <= double(Money::kLimit))) throw std::overflow_error("amount is out of range");
    return Money::from_paise(static_cast<int64_t>(p));
}

Money returns(const Decimal& amount) { return paise_of(amount.round(2, Rounding::half_even)); }

Decimal returns_to(const Decimal& value, int places) { return value.round(places, Rounding::half_even); }

}  // namespace vl::rounding
