/*
 * Reads, writes and compares the local times kept with GST documents. Incoming portal text is
 * matched against a list of forms by read_form, checked as a real date by to_time and written back
 * by stored_form; read_stored takes the same path but insists on full-width fields. The current
 * time comes from one replaceable clock shared by the whole process and guarded by clock_mutex.
 */
#include "gst/documents/portal_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/base/text_norm.h"

namespace vl::gst {

namespace {

using namespace std::chrono;

// Breaks the system time into local calendar fields and rebuilds them as a time without a zone.
// tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become March 2024. localtime_r fills
// the caller's own tm, which keeps this usable from several threads.
LocalTime system_local_now() {
    std::time_t t = system_clock::to_time_t(system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    local_days date{year{tm.tm_year + 1900} / month{unsigned(tm.tm_mon + 1)} / day{unsigned(tm.tm_mday)}};
    return date + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

std::mutex clock_mutex;
// A static inside the function is set up on first use, so the clock is ready even for code that
// runs during start-up. Hold clock_mutex while using the returned reference.
std::function<LocalTime()>& clock_slot() {
    static std::function<LocalTime()> clock = system_local_now;
    return clock;
}

// The time fields start at zero, so a form with a date alone means midnight.
struct Fields {
    int year = -1, month = -1, day = -1, hour = 0, minute = 0, second = 0;
    int pm = -1;  // -1: no AM/PM in the form; 0 AM; 1 PM
};

// Reads `text` whole against `form`: Y four digits; m d H I M S one or two
// digits; p AM or PM in any case; a blank one or more blanks; anything else
// itself.
bool read_form(std::string_view text, std::string_view form, Fields& f) {
    size_t i = 0;
    // Takes as many digits as it can up to max and reports whether there were at least min. Ranges
    // are mostly left to to_time.
    auto digits = [&](size_t min, size_t max, int& out) {
        size_t n = 0;
        int v = 0;
        while (n < max && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            v = v * 10 + (text[i] - '0');
            ++i;
            ++n;
        }
        out = v;
        return n >= min;
    };
    for (char c : form) {
        switch (c) {
            case 'Y':
                if (!digits(4, 4, f.year)) return false;
                break;
            case 'm':
                if (!digits(1, 2, f.month)) return false;
                break;
            case 'd':
                if (!digits(1, 2, f.day)) return false;
                break;
            case 'H':
            case 'I':
                if (!digits(1, 2, f.hour)) return false;
                // Keeps a 24-hour value out of the 12-hour forms: "01/02/2024 14:05:09 PM" fails
                // here, and the 24-hour form then fails on the leftover " PM".
                if (c == 'I' && (f.hour < 1 || f.hour > 12)) return false;
                break;
            case 'M':
                if (!digits(1, 2, f.minute)) return false;
                break;
            case 'S':
                if (!digits(1, 2, f.second)) return false;
                break;
            case 'p': {
                if (i + 2 > text.size()) return false;
                std::string ap = text::ascii_upper(text.substr(i, 2));
                if (ap != "AM" && ap != "PM") return false;
                f.pm = ap == "PM";
                i += 2;
                break;
            }
            case ' ':
                if (i >= text.size() || !std::isspace(static_cast<unsigned char>(text[i]))) return false;
                while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
                break;
            default:
                if (i >= text.size() || text[i] != c) return false;
                ++i;
        }
    }
    // Leftover text is a mismatch. Without this, "01/02/2024 10:30" would match the date-only form
    // and lose its time.
    return i == text.size();
}

std::optional<LocalTime> to_time(Fields f) {
    // The remainder by 12 turns 12 into 0 before the afternoon is added: 12 AM gives 0, 12 PM
    // gives 12 and 3 PM gives 15.
    if (f.pm >= 0) f.hour = f.hour % 12 + (f.pm ? 12 : 0);
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    year_month_day ymd{year{f.year}, month{unsigned(f.month)}, day{unsigned(f.day)}};
    // Refuses dates that do not exist, such as 31 February, and the year 0.
    if (!ymd.ok() || f.year < 1) return std::nullopt;
    return local_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

// The portal's forms, in the order they are tried.
constexpr std::string_view kPortalForms[] = {"Y-m-d H:M:S", "d/m/Y I:M:S p", "d/m/Y H:M:S", "d/m/Y I:M p",
                                             "d/m/Y",       "Y-m-dTH:M:S",   "Y-m-d"};

}  // namespace

LocalTime now() {
    std::lock_guard lock(clock_mutex);
    // The clock runs while the lock is held, so an installed clock must not call now() or open a
    // ClockScope itself: the mutex is not recursive.
    return clock_slot()();
}

std::string now_text() { return stored_form(now()); }

// Each scope puts back the clock it found, so nested scopes must end in the reverse order of their
// making.
ClockScope::ClockScope(std::function<LocalTime()> clock) {
    std::lock_guard lock(clock_mutex);
    before_ = std::move(clock_slot());
    clock_slot() = std::move(clock);
}

ClockScope::ClockScope(std::string_view stored) {
    // Read before the lock is taken and the clock replaced, so a bad text throws with the old
    // clock still in place.
    auto t = read_stored(stored);
    if (!t) throw std::invalid_argument("not a stored time: " + std::string(stored));
    std::lock_guard lock(clock_mutex);
    before_ = std::move(clock_slot());
    clock_slot() = [v = *t] { return v; };
}

ClockScope::~ClockScope() {
    std::lock_guard lock(clock_mutex);
    clock_slot() = std::move(before_);
}

// The zero-padded fields, largest unit first, make text order equal time order for four-digit
// years; ewb_status depends on that.
std::string stored_form(LocalTime t) {
    auto date = floor<days>(t);
    year_month_day ymd{date};
    hh_mm_ss hms{t - date};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

std::optional<LocalTime> read_stored(std::string_view text) {
    // Exactly the stored form: every field at its full width.
    if (text.size() != 19) return std::nullopt;
    // read_form accepts one-digit fields, so the positions are checked first: separators at 4, 7,
    // 10, 13 and 16, digits elsewhere.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool want_digit = !(i == 4 || i == 7 || i == 10 || i == 13 || i == 16);
        if (want_digit != bool(std::isdigit(static_cast<unsigned char>(c)))) return std::nullopt;
    }
    Fields f;
    // A blank in the form also matches a tab, hence the separate test for a real space.
    if (!read_form(text, "Y-m-d H:M:S", f) || text[10] != ' ') return std::nullopt;
    return to_time(f);
}

std::string portal_time(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.empty()) return {};
    for (std::string_view form : kPortalForms) {
        // Fresh for each form, because a failed attempt can leave some fields already filled.
        Fields f;
        if (!read_form(t, form, f)) continue;
        // "5/4/2024 3:07:09 pm" fails the first form at the year and fits the second, giving
        // "2024-04-05 15:07:09". A form that fits but yields an impossible time does not end the
        // search.
        if (auto v = to_time(f)) return stored_form(*v);
    }
    throw UserError(std::string(kUnreadableDate) + std::string(text));
}

std::string nice_time(std::string_view stored) {
    if (stored.empty()) return {};
    auto t = read_stored(stored);
    if (!t) return std::string(stored);
    auto date = floor<days>(*t);
    year_month_day ymd{date};
    hh_mm_ss hms{*t - date};
    int h = int(hms.hours().count());
    // Hours 0 and 12 both show as 12: "2024-05-01 00:05:30" becomes "01-05-2024 12:05 AM", and 13
    // shows as 01 PM.
    int h12 = h % 12 == 0 ? 12 : h % 12;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u-%02u-%04d %02d:%02d %s", unsigned(ymd.day()), unsigned(ymd.month()),
                  int(ymd.year()), h12, int(hms.minutes().count()), h < 12 ? "AM" : "PM");
    return buf;
}

bool within_24h(std::string_view stored) {
    auto t = read_stored(stored);
    if (!t) return false;
    // The limit is inclusive: at 10:00:00 today, 10:00:00 yesterday passes and 09:59:59 yesterday
    // does not.
    return now() - *t <= hours{24};
}

}  // namespace vl::gst
