// Live rupee rates for foreign-currency invoices.
//
// Rates come only from the cloud server's rate service (GET /rates through
// core/cloud/client.h): the server holds whatever its own rate provider needs,
// this program never talks to a provider itself. The last good answer is kept
// in `live_rates.json` in the data folder, so rates survive a restart and can
// still be shown, with a warning, when the server cannot be reached. The
// accounting side reads that copy through cached() without asking the server.
//
// The saved copy, one JSON object on one line (a blank after each comma and
// colon):  {"rates": {"USD": {"inr": 83.25, "updated_at": 1767225600}, ...},
//           "fetched_at": 1767225700}
// It is written to `live_rates.json.tmp` in the same folder, flushed to disk
// and renamed over the old copy, so a reader never sees half a file. A file
// that is missing, unreadable, not JSON, not an object, or whose `rates` is
// not an object counts as no saved rates.
//
// Thread-safety: get() (and rate_for() through it) holds one process-wide
// lock for the whole fetch (reading the copy, the server call of up to 20
// seconds, writing the copy), so only one request asks the server at a time
// and a request that waited finds the copy just saved. cached() reads without
// the lock, which the write-then-rename makes safe. Nothing here throws
// towards the caller for a network, server or file problem: each becomes the
// `offline` flag and the `warning` sentence.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/client.h"

namespace vl::rates {

// Saved rates younger than this are used without asking the server.
inline constexpr int64_t REFRESH_SECONDS = 110;
inline constexpr double FETCH_TIMEOUT_SECONDS = 20;
inline constexpr const char* kCacheFile = "live_rates.json";

struct Rate {
    double inr = 0;          // rupees for one unit, above 0
    int64_t updated_at = 0;  // when the rate service last updated it (Unix seconds), 0 when not given
    bool operator==(const Rate&) const = default;
};
// By three-letter code in capitals.
using RateTable = std::map<std::string, Rate>;

// The rates record.
struct Rates {
    RateTable rates;
    int64_t fetched_at = 0;  // when the copy was fetched (Unix seconds), 0 when never
    bool offline = false;    // the server did not give fresh rates
    std::string warning;     // a sentence for the page, empty when all is well
};

// Where rates come from and where the copy lives.
struct Source {
    cloud::Link link;
    std::filesystem::path data_dir;
};

// The cloud link in use now (the cloud settings page may have replaced it)
// with the data folder the caller has now (a data-folder move changes it).
Source current_source(const std::filesystem::path& data_dir);

// The current rates: the saved copy while it is younger than REFRESH_SECONDS,
// else a fresh answer of the server (saved as the new copy), else the saved
// copy (however old) or nothing, marked offline with one of the warnings
// "{problem} Showing the last saved rates." / "{problem} No saved rates yet.",
// where the problem is "The rate server is not set up.", "Can't reach the
// rate server.", "The rate server answered: {message}" or "The rate server
// returned no rates.".
Rates get(const Source& source);

// The saved copy without contacting the server (offline false, no warning);
// empty rates and fetched_at 0 without one.
Rates cached(const std::filesystem::path& data_dir);

struct RateFor {
    std::optional<double> inr;  // none: no rate for the currency
    int64_t updated_at = 0;
    bool offline = false;
};
// The rate of one currency: for INR 1, now and not offline without any
// lookup; else by get(), and without a rate for the code: none, 0 and the
// record's offline flag.
RateFor rate_for(const Source& source, std::string_view currency);

// The usable entries of a server answer's `rates`: a code of exactly three
// characters (kept in capitals), an `inr` that reads as a number above 0, and
// an `updated_at` that is absent, empty or a whole number (absent and empty
// give 0). Anything else, and an answer that is not an object, gives nothing.
RateTable clean(const nlohmann::json& rates);

// A rate for display: four decimals with trailing zeros removed, at least two
// kept (84.1 -> "84.10", 83.25471 -> "83.2547", 83 -> "83.00").
std::string rate_text(double value);

// A moment as the invoice pages show it, in local time: "5 Mar 2026, 9:05 AM"
// (no leading zero on the day or the hour); empty text for 0.
std::string local_time_text(int64_t unix_seconds);

// The twenty currencies the invoice form and the dashboard offer first, in order.
inline constexpr std::string_view COMMON_CODES[] = {"USD", "EUR", "GBP", "AED", "SGD", "JPY", "CNY",
                                                    "AUD", "CAD", "CHF", "HKD", "SAR", "MYR", "THB",
                                                    "BDT", "LKR", "NPR", "ZAR", "NZD", "KRW"};

}  // namespace vl::rates
