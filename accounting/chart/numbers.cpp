/*
 * Turns book amounts into whole paise or printed text, and ISO dates into the bounds and labels of
 * financial years. The two printing functions share grouped, to_date is the throwing form of
 * try_date, and the year functions build on fy_start.
 */
#include "accounting/chart/numbers.h"

#include <cmath>
#include <stdexcept>

#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"

namespace vl::accounting {

int64_t paise(double amount) {
    if (!std::isfinite(amount)) throw std::invalid_argument("amount is not a finite number");
    const double p = std::nearbyint(amount * 100.0);  // round-to-nearest-even is the default mode
    // The limit lies just under the int64_t maximum of about 9.22e18, so the cast below cannot
    // overflow.
    if (!(std::fabs(p) < 9.2e18)) throw std::invalid_argument("amount is out of range");
    return static_cast<int64_t>(p);
}

double r2(double amount) { return rounding::binary_to(amount, 2); }

namespace {

// Formats the size without its sign, so that grouping sees only digits and the point, then puts
// the minus back.
std::string grouped(double value, int places, DigitGroups groups) {
    const std::string text = format_fixed(std::fabs(value), places);
    // A small negative that rounds to nothing must not print as "-0.00".
    const bool zero = text.find_first_not_of("0.") == std::string::npos;
    std::string out = group_digits(text, groups);
    if (value < 0 && !zero) out = "-" + out;
    return out;
}

}  // namespace

std::string indian(double value, int places) {
    if (std::isnan(value)) value = 0;
    return grouped(value, places, DigitGroups::indian);
}

std::string thousands(double value) { return grouped(value, 2, DigitGroups::thousands); }

std::optional<Date> try_date(std::string_view value) {
    if (value.size() < 10) return std::nullopt;
    auto digits = [&](size_t from, size_t n, int& out) {
        out = 0;
        for (size_t i = from; i < from + n; ++i) {
            if (value[i] < '0' || value[i] > '9') return false;
            out = out * 10 + (value[i] - '0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0;
    if (!digits(0, 4, y) || value[4] != '-' || !digits(5, 2, m) || value[7] != '-' || !digits(8, 2, d))
        return std::nullopt;
    Date date{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
    // ok() refuses days the calendar lacks, such as 2025-02-30. Year 0 needs its own test because
    // chrono accepts it.
    if (!date.ok() || y < 1) return std::nullopt;
    return date;
}

Date to_date(std::string_view value) {
    if (auto d = try_date(value)) return *d;
    throw std::invalid_argument("Invalid isoformat string: '" + std::string(value) + "'");
}

// 10 February 2025 falls in the year begun on 1 April 2024, so the answer is 31 March 2025.
Date fy_end(const Date& day) {
    int y = int(fy_start(day).year()) + 1;
    return Date{std::chrono::year(y), std::chrono::March, std::chrono::day(31)};
}

std::string fy_label(const Date& day) {
    const int y = int(fy_start(day).year());
    char buf[16];
    // The remainder and the two-digit width handle a century: 1999 gives "1999-00".
    std::snprintf(buf, sizeof buf, "%d-%02d", y, (y + 1) % 100);
    return buf;
}

// Day arithmetic on sys_days crosses months and leap days: 2024-03-01 gives 2024-02-29.
std::string day_before(std::string_view day) {
    const auto d = std::chrono::sys_days(to_date(day)) - std::chrono::days(1);
    return iso(Date(d));
}

}  // namespace vl::accounting
