/*
 * Turns spreadsheet serial numbers and fixed-length ISO texts into DateTime, or into nothing when
 * the input names no real date. A serial becomes whole microseconds first, then splits into a day
 * count, which is added to an epoch and turned into a calendar date, and a time of day. The ISO
 * parsers check the shape, read the digit groups and then the ranges; the date-time parser leaves
 * its first ten characters to the date parser.
 */
#include "exchange/reader/archive/dates.h"

#include <cmath>
#include <cstdint>

namespace vl::filereader::archive {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int& y, int& m, int& d) {
    // Counts from 0000-03-01 instead: with years starting in March the leap day comes last, so one
    // formula gives the month lengths. Day 0 becomes 719468 here and comes out as 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A missing or wrong digit clears `ok` and nothing here sets it again, so one flag serves several
// calls.
int digits(std::string_view t, size_t at, size_t n, bool& ok) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= t.size() || t[i] < '0' || t[i] > '9') {
            ok = false;
            return 0;
        }
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

}  // namespace

bool valid_date(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max = len[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
    return d <= max;
}

std::optional<DateTime> from_serial(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return std::nullopt;
    // Rounding before the split lets a time just short of midnight carry into the next day instead
    // of giving hour 24. 45000.5 gives day 45000 and 43200000000 microseconds: 2023-03-15 12:00.
    int64_t us_total = int64_t(std::llround(serial * 86400e6));
    int64_t days = us_total / 86400000000LL;
    int64_t us = us_total % 86400000000LL;
    int64_t base;
    if (date1904) {
        base = days_from_civil(1904, 1, 1);
    } else if (days >= 61) {
        // Two days before 1900-01-01, to make up for the counted day 60: serial 61 is 1900-03-01.
        base = days_from_civil(1899, 12, 30);
    } else if (days == 60) {
        // The 1900 system's day that never was (1900-02-29).
        base = days_from_civil(1900, 2, 28) - 60;
    } else {
        base = days_from_civil(1899, 12, 31);
    }
    DateTime t;
    civil_from_days(base + days, t.year, t.month, t.day);
    // The 1904 epoch lies later, so a serial within the limit above can still pass year 9999.
    if (t.year > 9999) return std::nullopt;
    t.hour = int(us / 3600000000LL);
    t.minute = int(us / 60000000LL % 60);
    t.second = int(us / 1000000LL % 60);
    t.microsecond = int(us % 1000000LL);
    return t;
}

Clock clock_from_days(double days, bool elapsed) {
    Clock c;
    c.elapsed = elapsed;
    double us = days * 86400e6;
    // The bound keeps the value inside int64_t; beyond it, or when not finite, the Clock keeps its
    // initial microseconds.
    if (std::isfinite(us) && std::fabs(us) < 9e18) c.microseconds = int64_t(std::llround(us));
    return c;
}

std::optional<DateTime> parse_iso_date(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    bool ok = true;
    DateTime d;
    d.year = digits(t, 0, 4, ok);
    d.month = digits(t, 5, 2, ok);
    d.day = digits(t, 8, 2, ok);
    if (!ok || !valid_date(d.year, d.month, d.day)) return std::nullopt;
    return d;
}

std::optional<DateTime> parse_iso_datetime(std::string_view t) {
    if (t.size() != 19 || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':') return std::nullopt;
    auto d = parse_iso_date(t.substr(0, 10));
    if (!d) return std::nullopt;
    bool ok = true;
    d->hour = digits(t, 11, 2, ok);
    d->minute = digits(t, 14, 2, ok);
    d->second = digits(t, 17, 2, ok);
    if (!ok || d->hour > 23 || d->minute > 59 || d->second > 59) return std::nullopt;
    return d;
}

}  // namespace vl::filereader::archive
