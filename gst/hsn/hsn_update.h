// The HSN list's download from the maker's site and the once-per-start
// background update (thread `hsn-update`).
//
// The addresses are a setting: built from the maker's site address of the
// build (SITE and FALLBACK_SITE + "hsn.json", trusted prefixes from the build),
// replaced with set_hsn_sources() (tests point them at a server on
// 127.0.0.1 with that server's prefix trusted). The download is a plain GET
// with no cookie, query or anything about the user, the company or its
// bills.
#pragma once

#include <atomic>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vl::gst::hsn {

struct HsnSources {
    std::string url;           // the list's address
    std::string fallback_url;  // the same file on the fallback site
    std::vector<std::string> trusted_prefixes;
    long timeout_seconds = 8;
};

// The build's addresses.
HsnSources default_hsn_sources();
// The addresses in use (thread-safe).
HsnSources hsn_sources();
void set_hsn_sources(const HsnSources& sources);

// Downloads and parses the list: at most MAX_DOWNLOAD bytes, the final
// address (after redirects) under a trusted prefix, the fallback address
// tried once when the first cannot be reached (no connection, no name, an
// error status, a time-out) but not after an untrusted answer or a bad
// file. Throws std::runtime_error on any failure. While `stop` (when given)
// is set, nothing is asked and a download under way is cut short.
nlohmann::json fetch_remote(const HsnSources& sources, const std::atomic<bool>* stop = nullptr);

// Starts the daemon thread `hsn-update`: it opens its own connection to
// `database`, runs update_now (not forced) with fetch_remote, closes the
// connection and drops every failure silently. The thread is detached.
void start_background_update(const std::filesystem::path& database);
// For the program's close: a download under way is cut short, and this
// returns once every background update has ended and closed its connection
// (an update being saved is finished first). A later start_background_update
// runs again.
void stop_background_update();

}  // namespace vl::gst::hsn
