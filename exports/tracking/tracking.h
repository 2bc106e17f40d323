// The follow-up of export invoices after the sale: which invoices are
// followed, the company's realisation period, each invoice's realised and
// pending amount with its deadline and state, the letter of undertaking
// (LUT) and the to-do list made from both.
//
// A read model: nothing here writes but the kept export states. Tables
// read: companies (the row given), invoices and customer_payments (through
// document_reads.h), export_realizations, export_documents (the papers
// ticked), export_states. Amounts are summed in decimal from the stored values
// and rounded to two places by their exact binary value, a tie going to the
// even neighbour. "Today" is this computer's local date unless given.
// Thread-safe per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/dates.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "core/site/services.h"
#include "core/web/http.h"
#include "exports/export_states/export_states.h"

namespace vl::exports {

using Date = std::chrono::year_month_day;

inline constexpr int REALIZATION_MONTHS = 15;  // without a usable period of the company's own
inline constexpr int SOON_DAYS = 60;           // a deadline this near is "soon"; the reminders' reach
inline constexpr int LUT_WARN_DAYS = 45;       // an LUT ending this near is "soon"

// --- dates

// A whole ISO date ("2026-03-31") that names a real day; nothing for any
// other text (blanks, a time after it, "2026-02-30").
std::optional<Date> iso_date(std::string_view text);
// "2026-03-31", and this computer's local date: the core's calendar.
using dates::iso;
inline Date local_today() { return dates::today(); }
// Whole days from `from` to `to` (negative when `to` is earlier).
int days_between(const Date& from, const Date& to);
// The same day `months` later (or earlier), cut to the last day of the month
// it lands in: 30 Nov 2024 + 15 = 28 Feb 2026.
Date add_months(const Date& day, int months);

// --- rules

// An invoice counts when its type (empty: export) is "export" or its currency
// (empty: INR) is not INR.
bool is_export(const Row& invoice);
// The invoice's currency code, INR when empty.
std::string currency_of(const Row& invoice);
// The company's realisation period: its realization_months when a whole
// number from 1 to 60, else REALIZATION_MONTHS.
int realization_months(const Row& company);
// Rounded to two places by the exact binary value of the nearest double.
double r2(const Decimal& value);

// --- tracking rows

struct TrackingRow {
    int64_t id = 0;
    std::string number, date, customer, currency;
    Money total, realized, pending;
    std::optional<double> rate;  // the invoice's stored exchange rate, none when empty
    std::string sb_no, sb_date, port;
    std::string deadline;  // ISO
    int days = 0;          // to the deadline; negative once past
    std::string state;     // realized, overdue, soon, pending or partial
    bool has_sb = false;
    int brc = 0;           // realisation rows of the invoice
};

// The tracking rows of the company's export invoices that are not
// cancelled, newest first.
std::vector<TrackingRow> tracking_rows(Db& db, const Row& company, std::optional<Date> today = std::nullopt);
// The tracking row of one invoice of the company; none when it is not
// followed (another company's, cancelled, or not an export invoice).
std::optional<TrackingRow> tracking_row(Db& db, const Row& company, int64_t invoice_id,
                                        std::optional<Date> today = std::nullopt);

// The rows still to be realised whose deadline is past, and those due within
// SOON_DAYS; each list most urgent first (equal days keep the rows' order).
// They point into the rows given.
struct DueRows {
    std::vector<const TrackingRow*> overdue, soon;
};
DueRows due_rows(const std::vector<TrackingRow>& rows);
DueRows due_rows(std::vector<TrackingRow>&& rows) = delete;  // the pointers would outlive them

// --- kept states

// The company's rows overdue or due within SOON_DAYS, most urgent first
// (equal days in the order of tracking_rows): what due_rows and reminders
// take from them. Read from the kept export states (exports/export_states)
// when every invoice has its kept row or the missing ones can be kept now;
// else worked out afresh from every invoice.
std::vector<TrackingRow> due_tracking_rows(Db& db, const Row& company, std::optional<Date> today = std::nullopt);

// The kept export states of the company's invoices `invoice_ids`, one each,
// worked out as tracking_rows works out its rows: what the kept states are
// filled with. Followed invoices get their shipping papers ticked too.
std::vector<export_states::Kept> work_out_states(Db& db, const Row& company, const std::vector<int64_t>& invoice_ids);
// Keeps the rows of the company's invoices that have none (export_states::
// refresh with work_out_states); false when they could not be kept.
bool refresh_states(Db& db, const Row& company);

// The shipping papers ticked of each invoice of the company (only of
// `invoice_id` when given); invoices with none ticked are left out.
std::map<int64_t, int> ticked_papers(Db& db, int64_t company_id, std::optional<int64_t> invoice_id = std::nullopt);

// The day number of a date (days since 1970-01-01).
int64_t day_number(const Date& day);

// --- the letter of undertaking

struct LutStatus {
    std::string number, from, to;
    std::string state = "none";  // none, incomplete, expired, soon, valid or future
    std::optional<int> days;     // to the end date, when readable
};
LutStatus lut_status(const Row& company, std::optional<Date> today = std::nullopt);

// --- reminders

// Realisations overdue or soon whose deadline is at most `within` days away,
// then the LUT when expired or soon; sorted by days, most overdue first
// (equal days keep that order).
std::vector<site::ExportReminder> reminders(Db& db, const Row& company, std::optional<Date> today = std::nullopt,
                                            int within = SOON_DAYS);
// The same from tracking rows already worked out for that day.
std::vector<site::ExportReminder> reminders(const std::vector<TrackingRow>& rows, const Row& company, const Date& today,
                                            int within = SOON_DAYS);

// --- page records

web::Json to_json(const TrackingRow& row);
web::Json to_json(const LutStatus& lut);
web::Json to_json(const site::ExportReminder& item);

}  // namespace vl::exports
