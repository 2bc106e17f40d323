// The calendar of the GST returns: return periods (a month, or a quarter of
// the Indian financial year), their due dates, a company's filing frequency
// and the returns it still has to file.
//
// Period keys:  YYYY-MM  one calendar month (01 to 12)
//               YYYY-Qn  quarter n (1 to 4) of the financial year that begins
//                        in April of YYYY: Q1 April-June, Q2 July-September,
//                        Q3 October-December, Q4 January-March of YYYY+1.
//
// Everything is pure date arithmetic on the company row, except
// `first_return_day` and `reminders`, which also read the company's bills and
// `gst_filed` markers through the caller's connection. Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace vl::gst {

using Date = std::chrono::year_month_day;

// The return types and their display names.
inline constexpr std::string_view GSTR1 = "GSTR1";
inline constexpr std::string_view GSTR3B = "GSTR3B";
// "GSTR-1" for GSTR1, "GSTR-3B" for anything else.
std::string return_name(std::string_view return_type);

// States (lower case) whose quarterly filers owe GSTR-3B on the 22nd instead
// of the 24th.
inline constexpr std::array<std::string_view, 16> CATEGORY_ONE_STATES{
    "goa",           "kerala",
    "gujarat",       "karnataka",
    "telangana",     "puducherry",
    "lakshadweep",   "maharashtra",
    "chhattisgarh",  "tamil nadu",
    "daman and diu", "andhra pradesh",
    "madhya pradesh", "dadra and nagar haveli",
    "andaman and nicobar islands", "dadra and nagar haveli and daman and diu"};

// Today's local date.
Date today();
// YYYY-MM-DD.
std::string iso(Date day);

struct PeriodBounds {
    Date start, end;
    // "November 2026"; "Apr - Jun 2026 (Q1 2026-27)", "Jan - Mar 2027 (Q4 2026-27)".
    std::string label;
    int months = 1;  // 1 for a month, 3 for a quarter
};

// The key of the financial-year quarter that holds the day.
std::string quarter_of(Date day);

// The bounds of a period key. Throws std::invalid_argument for any text in
// neither form (2026-13, 2026-Q5, 2026-4, 2026-04-01, ""): callers that take a
// period from a request or a file use this as the validity test.
PeriodBounds period_bounds(std::string_view period);

// "quarterly" when the company's `gst_frequency` says so exactly; "monthly"
// otherwise (any other value, empty, or a row without the column).
std::string company_frequency(const Row& company);

// The last finished period: the quarter before today's for "quarterly", the
// month before today's for anything else.
std::string previous_period(std::string_view frequency, Date today = gst::today());
// The period that holds today: its month, or its quarter for "quarterly".
std::string current_period(std::string_view frequency, Date today = gst::today());
// `count` finished periods, newest first, starting with previous_period; the
// current one is never among them.
std::vector<std::string> recent_periods(std::string_view frequency, int count = 6, Date today = gst::today());

// Financial-year keys such as 2026-27: the year that holds the day.
std::string financial_year_of(Date day);
// The last finished financial year (2025-26 on any day of 2026-27).
std::string previous_financial_year(Date today = gst::today());

// The day a return of the period falls due, in the month after the period:
// quarterly GSTR-1 the 13th, GSTR-3B the 22nd for a company in one of
// CATEGORY_ONE_STATES (by name, trimmed, any letter case) else the 24th;
// monthly GSTR-1 the 11th, GSTR-3B the 20th. Any type but GSTR1 is dated as
// GSTR-3B. Throws std::invalid_argument for a bad period key.
Date due_date(std::string_view return_type, std::string_view period, std::string_view frequency,
              std::string_view state = {});

// One return still to be filed.
struct GstReminder {
    std::string type;    // "GSTR1" or "GSTR3B"
    std::string name;    // "GSTR-1" or "GSTR-3B"
    std::string period;  // the period key
    std::string label;   // the period's label
    std::string due;     // YYYY-MM-DD
    int days = 0;        // from today to the due date; negative when past
    std::string status;  // "overdue" (days < 0), "soon" (0 to 7), "upcoming" (more than 7)
    bool operator==(const GstReminder&) const = default;
};

// A return more than this many days overdue drops out of the reminders.
inline constexpr int REMINDER_OVERDUE_LIMIT = 45;

// The first day of the month the company's returns begin with: the earlier
// of the month it was made in (`created_at`) and the month of its first bill
// (invoice, sales bill, purchase entry or purchase bill). None when neither
// is known. Reads those four tables; throws DbError for an engine failure.
std::optional<Date> first_return_day(Db& db, const Row& company);

// The returns of the company's `count` most recent finished periods not marked
// filed in `gst_filed`, oldest period first, GSTR-1 before GSTR-3B within a
// period, leaving out those more than REMINDER_OVERDUE_LIMIT days overdue and
// those of periods that ended before first_return_day (a company owes no
// return for months before it existed). `company` is the `companies` row (id,
// gst_state, gst_frequency, created_at). Throws DbError for an engine failure.
std::vector<GstReminder> reminders(Db& db, const Row& company, Date today, int count = 4);
// The same for today's date on this computer.
std::vector<GstReminder> reminders(Db& db, const Row& company);

}  // namespace vl::gst
