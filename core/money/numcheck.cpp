/*
 * Checks quantities, rates, totals and single values against the MAX_ limits, throwing UserError
 * when one fails; a check that returns has accepted its input. The two line checks share read,
 * which turns a Number into a double and a flag, and amount, which multiplies in decimal, so both
 * hold the same figure against MAX_LINE. Sentences that quote a number write it through indian. No
 * state is kept between calls.
 */
#include "core/money/numcheck.h"

#include <cmath>

#include "core/base/text_norm.h"
#include "core/money/rounding.h"

namespace vl::numcheck {

double amount(const Number& quantity, const Number& rate) {
    // Checked amounts may lie far beyond any Money: kept as a decimal.
    return rounding::document_to(quantity.decimal() * rate.decimal(), 2).to_double();
}

std::string indian(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string grouped = group_digits(format_fixed(std::fabs(value), 2), DigitGroups::indian);
    return value < 0 ? "-" + grouped : grouped;
}

namespace {

// A text that is not a number, or NaN, can never be a quantity or a rate.
double read(const Number& n, bool& ok) {
    auto v = n.to_double();
    ok = v && !std::isnan(*v);
    return ok ? *v : 0.0;
}

}  // namespace

void guard(const Number& quantity, const Number& rate, std::string_view what) {
    const std::string w = text::clip(what);
    bool qok, rok;
    double q = read(quantity, qok), r = read(rate, rok);
    if (!qok || !rok) throw UserError(w + ": quantity and rate must be numbers.");
    // NaN is already refused by read, so these comparisons can be relied on; infinity passes here
    // and is caught by the limits below.
    if (q < 0 || r < 0) throw UserError(w + ": quantity and rate cannot be negative.");
    if (q > MAX_QTY)
        throw UserError(w + ": the quantity " + indian(q) +
                         " is too large. Please check the Quantity box (it may hold a date, a phone number or the "
                         "wrong digits).");
    if (r > MAX_RATE) throw UserError(w + ": the rate " + indian(r) + " is too large. Please check the Rate box.");
    // Both limits can hold and the line still be impossible: 10,000,000 x 100,000,000 is 200,000
    // times MAX_LINE. The product is compared after rounding, so 5,000,000,000.004 becomes
    // 5,000,000,000.00 and passes.
    double a = amount(q, r);
    if (a > MAX_LINE)
        throw UserError(w + ": Quantity x Rate = " + indian(a) + ", which is too large. Please check Quantity and Rate.");
}

void guard_line(const Number& quantity, const Number& rate, std::string_view what) {
    const std::string w = text::clip(what);
    bool qok, rok;
    double q = read(quantity, qok), r = read(rate, rok);
    if (!qok || !rok || !std::isfinite(q) || !std::isfinite(r)) throw UserError(w + ": quantity and rate must be numbers.");
    double a = amount(q, r);
    // Negative quantities and rates are let through here, so the size is tested without its sign.
    if (std::fabs(a) > MAX_LINE)
        throw UserError(w + ": Quantity x Rate = " + indian(a) + ", which is too large. Please check Quantity and Rate.");
}

void guard_total(const Number& total, std::string_view what, const Number& rupee_rate) {
    bool tok, rok;
    double t = read(total, tok), r = read(rupee_rate, rok);
    if (!tok || !std::isfinite(t)) throw UserError(text::clip(what) + " is not a number. Please check it.");
    // A rate that is not a finite number counts as 1. A total of 2,000,000,000 at 83 gives
    // 166,000,000,000 rupees and is refused, though the total alone is within MAX_TOTAL.
    double rupees = rok && std::isfinite(r) ? t * r : t;
    if (std::fabs(t) > MAX_TOTAL || !std::isfinite(rupees) || std::fabs(rupees) > MAX_TOTAL)
        throw UserError(text::clip(what) + " " + indian(t) + " is too large. Please check the quantities and rates.");
}

void guard_value(const Number& value, std::string_view what) {
    auto v = value.to_double();
    if (!v) throw UserError(text::clip(what) + " is not a number. Please check it.");
    if (std::isnan(*v) || *v < 0 || *v > MAX_VALUE)
        throw UserError(text::clip(what) + " " + indian(*v) + " is outside the allowed range. Please check it.");
}

}  // namespace vl::numcheck
