// The date range of the data screen's exports: `start` and `end` as ISO
// dates, the start of the financial year (1 April) and today when not given.
#pragma once

#include <string>
#include <variant>

namespace vl::exchange::routes {

struct DateRange {
    std::string start, end;  // ISO
};

// The range of the two query texts, or the sentence that refuses them
// ("Choose a valid start and end date." or "The end date is before the
// start date.").
struct RangeError {
    std::string sentence;
};
std::variant<DateRange, RangeError> date_range(const std::string& start_text, const std::string& end_text);

}  // namespace vl::exchange::routes
