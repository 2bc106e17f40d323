// The update check: the maker's version file, fetched at most every six
// hours (unless forced), compared with this program's version. Every failure
// becomes one sentence in the answer; nothing is logged or raised.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/build_info.h"
#include "core/web/app.h"

namespace vl {

// This release's notes (the version text is APP_VERSION of build_info.h).
extern const char* const RELEASE_NOTES;

// Three whole numbers from "1.0.50" (spaces around the whole allowed; 1-4,
// 1-4 and 1-6 digits); none for any other text.
std::optional<std::tuple<int, int, int>> parse_version(const std::string& text);

inline constexpr const char* kUpdateCheckFailed =
    "Could not check for updates. Check your internet connection and try again.";
inline constexpr int64_t kUpdateCacheSeconds = 21600;

struct UpdateSources {
    std::string version_url;           // SITE + "version.json"
    std::string fallback_version_url;  // FALLBACK_SITE + "version.json"
    std::string download_url;          // SITE + "VELDORA-Setup.exe"
    std::vector<std::string> trusted_prefixes;
    std::string current_version = APP_VERSION;
    long timeout_seconds = 5;
};

// The sources of the maker's site (settings of the build).
UpdateSources default_update_sources();

// One cached check. Thread-safe: one lock guards the cache and the fetch, so
// concurrent callers wait and share one fetch's result.
class UpdateChecker {
public:
    explicit UpdateChecker(UpdateSources sources);
    // The result record {ok, current, latest, update_available, notes,
    // download_url, error}; from the cache when younger than six hours and
    // not forced.
    web::Json check(bool force);
    // How many times the version file was fetched (tests).
    int fetches() const;

private:
    web::Json fetch_and_build();
    UpdateSources src_;
    mutable std::mutex mu_;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::string>> cache_;  // dumped JSON
    int fetches_ = 0;
};

// The process-wide checker used by the route (made on first use from
// default_update_sources()); tests replace its sources.
UpdateChecker& update_checker();
void set_update_sources(const UpdateSources& sources);

// `/updates/check` (endpoint updates_check; `force=1` skips the cache).
void register_update_routes(web::App& app);

}  // namespace vl
