// The number and date helpers of the books.
//
// A book amount is rupees held in a double, debit positive. Amounts are
// compared and balanced in whole paise: paise() is the amount times 100 in
// double precision rounded to the nearest whole number (an exact half to the
// even one); r2() rounds the exact binary value to two decimals the same way
// (2.675 -> 2.67). Every sum a report shows passes through r2.
//
// Dates are ISO texts (YYYY-MM-DD); the financial year runs from 1 April to
// 31 March and is labelled by its first year and the last two digits of the
// next ("2025-26"). Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/dates.h"

namespace vl::accounting {

// Throws std::invalid_argument for NaN, an infinity or an amount beyond
// what 64-bit paise hold: callers refuse such input before they get here.
int64_t paise(double amount);
inline int64_t paise(const std::optional<double>& amount) { return amount ? paise(*amount) : 0; }
double r2(double amount);

// 1234567.5 -> "12,34,567.50"; -0.004 -> "0.00"; places 0 has no point.
std::string indian(double value, int places = 2);
inline std::string indian(const std::optional<double>& value, int places = 2) {
    return indian(value.value_or(0.0), places);
}
// Two decimals, a comma between every three digits of the whole part: "12,345,678.00".
std::string thousands(double value);

// The calendar helpers live in the core (core/base/dates.h), where the data
// exchange reads them too; the books name them as their own.
using dates::Date;
using dates::fy_start;
using dates::iso;
using dates::local_now;
using dates::today;

// The date in the first ten characters of `value` (an ISO date); anything
// else throws std::invalid_argument.
Date to_date(std::string_view value);
std::optional<Date> try_date(std::string_view value);

Date fy_end(const Date& day);
std::string fy_label(const Date& day);
inline std::string fy_start(std::string_view day) { return iso(fy_start(to_date(day))); }
inline std::string fy_end(std::string_view day) { return iso(fy_end(to_date(day))); }
inline std::string fy_label(std::string_view day) { return fy_label(to_date(day)); }
// The ISO day before `day`.
std::string day_before(std::string_view day);

}  // namespace vl::accounting
