/*
 * Reads the system clock as local calendar values and formats dates as ISO text; both clock
 * readers go through one conversion, so they follow the same time zone.
 */
#include "core/base/dates.h"

#include <cstdio>
#include <ctime>

namespace vl::dates {

namespace {
std::tm local_tm() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
}  // namespace

std::string iso(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

Date today() {
    std::tm tm = local_tm();
    return Date{std::chrono::year(tm.tm_year + 1900), std::chrono::month(unsigned(tm.tm_mon + 1)),
                std::chrono::day(unsigned(tm.tm_mday))};
}

std::string local_now() {
    std::tm tm = local_tm();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

Date fy_start(const Date& day) {
    int y = int(day.year());
    // January to March belong to the year begun the April before: 2026-02-10 gives 2025-04-01,
    // while 2026-04-01 gives itself.
    if (unsigned(day.month()) < 4) --y;
    return Date{std::chrono::year(y), std::chrono::April, std::chrono::day(1)};
}

}  // namespace vl::dates
