// Dates shared by the workbook readers: spreadsheet serial numbers and ISO
// texts into DateTime.
#pragma once

#include <optional>
#include <string_view>

#include "exchange/reader/cell.h"

namespace vl::filereader::archive {

// A spreadsheet serial date (days, with the time of day as the fraction) in
// the 1900 system (day 1 is 1900-01-01, with the old leap-day 60 of
// 1900-02-29 read as 1900-02-28) or, with `date1904`, the 1904 system (day 0
// is 1904-01-01). The time is rounded to the microsecond. None for a serial
// that is negative, past 9999-12-31 or not finite.
std::optional<DateTime> from_serial(double serial, bool date1904);

// A time of day or duration from a fraction of days, rounded to the microsecond.
Clock clock_from_days(double days, bool elapsed);

// "YYYY-MM-DD" (exactly ten characters) as a midnight date.
std::optional<DateTime> parse_iso_date(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS" (exactly nineteen characters; "T" or a blank).
std::optional<DateTime> parse_iso_datetime(std::string_view text);

// Whether the date exists (month lengths and leap years).
bool valid_date(int y, int m, int d);

}  // namespace vl::filereader::archive
