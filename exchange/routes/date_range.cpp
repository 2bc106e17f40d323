/*
 * Turns two query texts into a checked pair of ISO dates, or into the sentence to show when a text
 * is no real date or the pair runs backwards.
 */
#include "exchange/routes/date_range.h"

#include <cctype>
#include <optional>

#include "core/base/dates.h"

namespace vl::exchange::routes {

namespace {

std::optional<dates::Date> strict_iso(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // std::stoi would also accept a sign or leading spaces, so each of these positions must be a
    // digit before the parts are converted.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    const dates::Date d{std::chrono::year(std::stoi(text.substr(0, 4))),
                        std::chrono::month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                        std::chrono::day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
    // A text such as 2023-02-29 has the right shape but is no calendar day, and is refused here.
    if (!d.ok()) return std::nullopt;
    return d;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::variant<DateRange, RangeError> date_range(const std::string& start_text, const std::string& end_text) {
    const std::string s = trimmed(start_text), e = trimmed(end_text);
    const auto start = s.empty() ? std::optional(dates::fy_start(dates::today())) : strict_iso(s);
    const auto end = e.empty() ? std::optional(dates::today()) : strict_iso(e);
    if (!start || !end) return RangeError{"Choose a valid start and end date."};
    // Equal dates pass and give a range of one day.
    if (std::chrono::sys_days(*end) < std::chrono::sys_days(*start))
        return RangeError{"The end date is before the start date."};
    return DateRange{dates::iso(*start), dates::iso(*end)};
}

}  // namespace vl::exchange::routes
