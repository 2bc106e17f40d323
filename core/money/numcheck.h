// The one place that refuses impossible quantities, rates and amounts on bills,
// purchases, notes and challans, before anything is computed or stored.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/money/money.h"
#include "core/base/user_error.h"

namespace vl::numcheck {

inline constexpr double MAX_QTY = 10'000'000;          // quantity of one line
inline constexpr double MAX_RATE = 100'000'000;        // rate per unit
inline constexpr double MAX_LINE = 5'000'000'000;      // quantity x rate of one line
inline constexpr double MAX_VALUE = 5'000'000'000;     // any other single value
// A whole document's total, in its own currency and in rupees: far beyond any
// real bill, and small enough that the books add up many such documents in
// whole paise without overflowing.
inline constexpr double MAX_TOTAL = 100'000'000'000;

// quantity x rate, half-up in decimal to paise, as a double. Throws
// std::invalid_argument for non-numeric text.
double amount(const Number& quantity, const Number& rate);

// Returns when the line is possible; otherwise throws UserError with the first
// failing sentence: negative quantity or rate, quantity above MAX_QTY, rate above
// MAX_RATE, quantity x rate above MAX_LINE. Numbers in the sentences are written
// with Indian grouping ("1,00,00,000.01"). A quantity or rate that is not a
// finite number is refused too.
void guard(const Number& quantity, const Number& rate, std::string_view what = "This line");

// The last check of guard alone, for the forms whose quantity and rate have
// limits of their own (invoices, quotations): throws UserError "{what}:
// Quantity x Rate = {amount}, which is too large. Please check Quantity and
// Rate." when quantity x rate is above MAX_LINE.
void guard_line(const Number& quantity, const Number& rate, std::string_view what = "This line");

// Throws UserError "{what} {total} is too large. Please check the quantities
// and rates." when the total is above MAX_TOTAL, or above it once converted
// at `rupee_rate` (rupees for one unit of the document's currency), or is not
// a finite number.
void guard_total(const Number& total, std::string_view what, const Number& rupee_rate = Number(1));

// Throws UserError "{what} {value} is outside the allowed range. Please check
// it." for a value below 0, above MAX_VALUE or not a finite number.
void guard_value(const Number& value, std::string_view what = "Approximate value");

// The number as the sentences write it: plain rounding of the absolute value to
// 2 decimals, Indian grouping, "-" in front of a negative value
// (12345678.9 -> "1,23,45,678.90", -1 -> "-1.00").
std::string indian(double value);

}  // namespace vl::numcheck
