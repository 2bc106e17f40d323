// Calendar days of this computer and the Indian financial year, for every
// floor of the program: the books, the data exchange and the core alike.
//
// Days are std::chrono::year_month_day and travel as ISO texts (YYYY-MM-DD);
// the financial year runs from 1 April to 31 March. Pure functions apart from
// the clock reads; thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace vl::dates {

using Date = std::chrono::year_month_day;

// "YYYY-MM-DD".
std::string iso(const Date& d);
// Today's date on this computer's calendar.
Date today();
// Local time now, "YYYY-MM-DDTHH:MM:SS".
std::string local_now();
// 1 April of the financial year that holds `day`.
Date fy_start(const Date& day);

}  // namespace vl::dates
