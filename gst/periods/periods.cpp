// Tables read: gst_filed; sales_bills and purchase_bills (their first
// dates); the invoices' and purchase entries' first dates through their
// stores.
#include "gst/periods/periods.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/base/text_norm.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::gst {

namespace {

using namespace std::chrono;

// Both tables are indexed by month number minus one.
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool all_digits(std::string_view s) {
    // Empty text counts as no digits, so std::stoi is not called on it after this test.
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

[[noreturn]] void bad_period(std::string_view period) {
    throw std::invalid_argument("not a return period: " + std::string(period));
}

// One parsed period key. A non-zero quarter marks the quarter form, and month then stays 0.
struct Key {
    int year = 0;
    int month = 0;    // 1..12 for a month key
    int quarter = 0;  // 1..4 for a quarter key
};

// Both forms are seven characters with a dash at index 4, so one length test rejects 2026-4 and
// 2026-04-01 alike. 2026-Q4 gives year 2026 and quarter 4, while 2026-13 passes the digit test and
// fails the month range.
Key read_key(std::string_view p) {
    if (p.size() != 7 || p[4] != '-' || !all_digits(p.substr(0, 4))) bad_period(p);
    Key k;
    k.year = std::stoi(std::string(p.substr(0, 4)));
    if (p[5] == 'Q') {
        if (p[6] < '1' || p[6] > '4') bad_period(p);
        k.quarter = p[6] - '0';
    } else {
        if (!all_digits(p.substr(5, 2))) bad_period(p);
        k.month = std::stoi(std::string(p.substr(5, 2)));
        if (k.month < 1 || k.month > 12) bad_period(p);
    }
    return k;
}

std::string month_key(year_month ym) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u", int(ym.year()), unsigned(ym.month()));
    return buf;
}

// chrono's last picks the real month end, leap years included.
Date last_day(year_month ym) { return Date{ym / std::chrono::last}; }

bool category_one(std::string_view state) {
    // The table holds lower-case names, so the state is trimmed and lowered first. An empty state
    // matches none of them.
    std::string s = text::lower(text::trim(state));
    for (auto name : CATEGORY_ONE_STATES)
        if (s == name) return true;
    return false;
}

}  // namespace

std::string return_name(std::string_view return_type) { return return_type == GSTR1 ? "GSTR-1" : "GSTR-3B"; }

std::string quarter_of(Date day) {
    int m = int(unsigned(day.month()));
    int y = int(day.year());
    int fy = m >= 4 ? y : y - 1;
    // Months are counted from April. January 2027 gives (1 - 4 + 12) % 12 = 9, then 9 / 3 + 1 = 4,
    // and as January is before April the year is 2026, so the key is 2026-Q4.
    int q = ((m - 4 + 12) % 12) / 3 + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-Q%d", fy, q);
    return buf;
}

PeriodBounds period_bounds(std::string_view period) {
    Key k = read_key(period);
    PeriodBounds b;
    if (k.quarter) {
        // The quarter's first month counted from January of its year: 13 is
        // January of the next one.
        int first = 4 + 3 * (k.quarter - 1);
        // Adding months carries into the next year. For 2026-Q4, first is 13, so twelve months
        // after January 2026 give January 2027, and end_ym becomes March 2027.
        year_month start_ym = year{k.year} / January + months{first - 1};
        year_month end_ym = start_ym + months{2};
        b.start = Date{start_ym / 1};
        b.end = last_day(end_ym);
        b.months = 3;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s - %s %d (Q%d %04d-%02d)", kMonthShort[unsigned(start_ym.month()) - 1],
                      kMonthShort[unsigned(end_ym.month()) - 1], int(end_ym.year()), k.quarter, k.year,
                      (k.year + 1) % 100);
        b.label = buf;
    } else {
        year_month ym = year{k.year} / month{unsigned(k.month)};
        b.start = Date{ym / 1};
        b.end = last_day(ym);
        b.months = 1;
        b.label = std::string(kMonthNames[k.month - 1]) + " " + std::to_string(k.year);
    }
    return b;
}

std::string company_frequency(const Row& company) {
    // The column is tested first because the row may come without it.
    if (!company.has("gst_frequency")) return "monthly";
    return company.s("gst_frequency") == "quarterly" ? "quarterly" : "monthly";
}

std::string previous_period(std::string_view frequency, Date today) {
    if (frequency == "quarterly") {
        Date start = period_bounds(quarter_of(today)).start;
        // The day before this quarter starts lies in the quarter wanted. On 2026-05-10 the quarter
        // starts on 2026-04-01, the day before is 2026-03-31, and the answer is 2025-Q4.
        return quarter_of(Date{sys_days{start} - days{1}});
    }
    // Subtracting from a year and month, not from a full date, avoids days that the earlier month
    // lacks and turns January into December of the year before.
    return month_key(year_month{today.year(), today.month()} - months{1});
}

std::string current_period(std::string_view frequency, Date today) {
    return frequency == "quarterly" ? quarter_of(today) : month_key(year_month{today.year(), today.month()});
}

std::vector<std::string> recent_periods(std::string_view frequency, int count, Date today) {
    std::vector<std::string> out;
    if (count <= 0) return out;
    out.push_back(previous_period(frequency, today));
    // Each round steps back one day from the start of the oldest period found so far. Monthly with
    // count 3 in February 2026 gives 2026-01, 2025-12 and 2025-11.
    while (int(out.size()) < count) {
        Date before = Date{sys_days{period_bounds(out.back()).start} - days{1}};
        out.push_back(frequency == "quarterly" ? quarter_of(before)
                                               : month_key(year_month{before.year(), before.month()}));
    }
    return out;
}

std::string financial_year_of(Date day) {
    const int y = int(day.year());
    const int start = unsigned(day.month()) >= 4 ? y : y - 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", start, (start + 1) % 100);
    return buf;
}

std::string previous_financial_year(Date today) {
    // Day 1 replaces today's day because 29 February does not exist a year earlier. Only year and
    // month decide the result: 2028-02-29 becomes 2027-02-01, which gives 2026-27.
    return financial_year_of(Date{today.year() - years{1}, today.month(), day{1}});
}

Date due_date(std::string_view return_type, std::string_view period, std::string_view frequency,
              std::string_view state) {
    // The day after the period's end supplies the due month and its year. Period 2026-12 ends on
    // 2026-12-31, so the date here is 2027-01-01 and a monthly GSTR-1 is due on 2027-01-11.
    Date after = Date{sys_days{period_bounds(period).end} + days{1}};
    unsigned day;
    if (frequency == "quarterly")
        day = return_type == GSTR1 ? 13 : category_one(state) ? 22 : 24;
    else
        day = return_type == GSTR1 ? 11 : 20;
    return Date{after.year(), after.month(), std::chrono::day{day}};
}

namespace {

// The first day of the month of a stored date or time ("2026-11-05",
// "2026-11-05 10:20:00"); none for anything else.
std::optional<Date> month_start(const std::string& text) {
    // The length test comes first, since the character and substring reads after it need seven
    // characters.
    if (text.size() < 7 || !all_digits(text.substr(0, 4)) || text[4] != '-' || !all_digits(text.substr(5, 2)))
        return std::nullopt;
    const Date d{year{std::stoi(text.substr(0, 4))}, month{unsigned(std::stoi(text.substr(5, 2)))}, day{1}};
    // A month of 00 or 13 passes the digit test but makes an invalid date, which counts as none.
    return d.ok() ? std::optional<Date>(d) : std::nullopt;
}

}  // namespace

std::optional<Date> first_return_day(Db& db, const Row& company) {
    std::optional<Date> first;
    // Keeps the earliest month offered and ignores text that holds no date, so the order of the
    // sources below does not matter.
    auto take = [&first](const std::string& text) {
        auto d = month_start(text);
        if (d && (!first || sys_days{*d} < sys_days{*first})) first = d;
    };
    if (company.has("created_at")) take(company.s("created_at"));
    const int64_t id = company.i("id");
    if (auto d = invoice_store::first_date(db, id)) take(*d);
    if (auto d = purchase_store::first_date(db, id)) take(*d);
    for (const char* kind : {"sales", "purchase"})
        if (const Value d = sales_bill_store::first_date(db, kind, id); !d.is_null()) take(d.as_text());
    return first;
}

std::vector<GstReminder> reminders(Db& db, const Row& company, Date today, int count) {
    const std::string frequency = company_frequency(company);
    const std::string state = company.has("gst_state") ? company.s("gst_state") : std::string();
    // Return type and period together form the key, as one of the two returns of a period may be
    // filed without the other.
    std::set<std::pair<std::string, std::string>> filed;
    for (const Row& r : db.query("SELECT return_type, period FROM gst_filed WHERE company_id = ?", {company.i("id")}))
        filed.insert({r.s("return_type"), r.s("period")});

    std::vector<std::string> periods = recent_periods(frequency, count, today);
    const std::optional<Date> first = first_return_day(db, company);
    std::vector<GstReminder> out;
    // recent_periods lists the newest first, so walking it backwards gives the oldest first.
    for (auto it = periods.rbegin(); it != periods.rend(); ++it) {
        const std::string& period = *it;
        // Compares the period's end, so a period that the company began partway through is still
        // listed.
        if (first && sys_days{period_bounds(period).end} < sys_days{*first}) continue;
        for (std::string_view type : {GSTR1, GSTR3B}) {
            if (filed.count({std::string(type), period})) continue;
            Date due = due_date(type, period, frequency, state);
            int left = int((sys_days{due} - sys_days{today}).count());
            // With the limit at 45, a return 45 days late (left is -45) stays and one 46 days late
            // is dropped.
            if (left < -REMINDER_OVERDUE_LIMIT) continue;
            out.push_back({std::string(type), return_name(type), period, period_bounds(period).label, iso(due), left,
                           left < 0 ? "overdue" : left <= 7 ? "soon" : "upcoming"});
        }
    }
    return out;
}

std::vector<GstReminder> reminders(Db& db, const Row& company) { return reminders(db, company, today()); }

Date today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own struct, so threads do not share a buffer. It counts years
    // from 1900 and months from 0, hence the additions below.
    localtime_r(&t, &tm);
    return Date{year{tm.tm_year + 1900}, month{unsigned(tm.tm_mon + 1)}, std::chrono::day{unsigned(tm.tm_mday)}};
}

// Zero padding gives dates of four-digit years a fixed width, so their text sorts in date order.
std::string iso(Date d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

}  // namespace vl::gst
