// Times of the GST documents: the portal sends dates in several forms; the
// program keeps one stored form and shows one display form.
//
//   stored form   YYYY-MM-DD HH:MM:SS, local time, 24-hour clock, no fraction
//   display form  DD-MM-YYYY hh:MM AM (12-hour clock)
//
// "Now" comes from one process-wide clock, the local wall time of the
// computer; tests install a fixed clock with `ClockScope`. Every function is
// thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/user_error.h"

namespace vl::gst {

using LocalTime = std::chrono::local_seconds;

// The local time now, without its fraction of a second.
LocalTime now();
// `now()` in the stored form.
std::string now_text();

// Replaces the clock while it lives (the one before comes back afterwards).
// For tests and benchmarks: the clock is process-wide, so the real server's
// threads see it too.
class ClockScope {
public:
    explicit ClockScope(std::function<LocalTime()> clock);
    // A clock standing still at the stored-form time `stored`.
    explicit ClockScope(std::string_view stored);
    ~ClockScope();
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;

private:
    std::function<LocalTime()> before_;
};

// The time written in the stored form.
std::string stored_form(LocalTime t);
// Reads text in the stored form exactly (two-digit fields, a real date and
// time); nothing for anything else.
std::optional<LocalTime> read_stored(std::string_view text);

// The sentence of an unreadable portal date, the text after the colon.
inline constexpr std::string_view kUnreadableDate = "The portal sent a date that cannot be read: ";

// The stored form of a date the portal sent. The text is trimmed and read in
// the first of these forms that takes all of it:
//   YYYY-MM-DD HH:MM:SS        DD/MM/YYYY hh:MM:SS AM     DD/MM/YYYY HH:MM:SS
//   DD/MM/YYYY hh:MM AM        DD/MM/YYYY (midnight)      YYYY-MM-DDTHH:MM:SS
//   YYYY-MM-DD (midnight)
// Day, month and hour fields take one or two digits, AM and PM any letter
// case, and a blank any run of blanks. Empty text gives empty text; anything
// else throws UserError(kUnreadableDate + the text as sent).
std::string portal_time(std::string_view text);

// The display form of a stored time; empty gives empty; text not in the
// stored form comes back unchanged. Never throws.
std::string nice_time(std::string_view stored);

// True when the stored time is at most 24 hours before now (a time still to
// come counts as within); false for empty or unreadable text. Never throws.
bool within_24h(std::string_view stored);

}  // namespace vl::gst
