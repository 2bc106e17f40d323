// The HSN and SAC code lookup: the list in use (one for the whole database,
// every company shares it), searched by product name or code; the check of
// an HSN code and GST rate pair; each company's memory of the code used for a
// product name; the import of the list from the user's own spreadsheet; and
// the weekly update of the whole list from the maker's site.
//
// Tables (created on first use by ensure_tables, which every operation calls
// first): hsn_codes (code, description, gst_rate, source: builtin, online or
// excel), hsn_meta (version, date, checked), hsn_memory (company_id, key, hsn,
// gst_rate, updated_at).
//
// Commits: ensure_tables commits the built-in list it loads; update_now
// commits its own work; apply_remote, import_list and remember do not commit
// (the caller's Transaction decides). Answers carry NOTE because GST rates
// change.
//
// Thread-safety: functions of plain arguments; each caller brings its own
// connection (the background update opens one of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/user_error.h"
#include "core/db/db.h"
#include "gst/hsn/hsn_data.h"

namespace vl::gst::hsn {

inline constexpr int MAX_RESULTS = 12;
inline constexpr int CHECK_EVERY_DAYS = 7;
inline constexpr uint64_t MAX_DOWNLOAD = 6291456;  // 6 MiB
inline constexpr uint64_t MAX_IMPORT = 10485760;   // 10 MiB

// Creates the three tables when missing; fills an empty hsn_codes with the
// built-in list (source builtin) and commits.
void ensure_tables(Db& db);

struct ListInfo {
    int64_t version = LIST_VERSION;
    std::string date = LIST_DATE;
    std::string checked;  // ISO date of the last successful web check, or empty
};
ListInfo list_info(Db& db);

// The memory key of a product name: lower case, every run of characters other
// than ASCII letters, digits and blanks one blank, blank runs one blank,
// trimmed, cut to 120 characters.
std::string memory_key(const std::string& name);

struct Result {
    std::string code, description;
    std::optional<double> rate;
    bool remembered = false;
};
// Up to `limit` results for the query, remembered codes of the company first
// (at most three), then the list's rows by code prefix (a query of digits) or
// by words (rows holding the whole phrase first, then rows whose every word
// begins a word of the description, then shorter codes).
std::vector<Result> search(Db& db, int64_t company_id, const std::string& query, int limit = MAX_RESULTS);

struct Match {
    std::string code, description;
    std::optional<double> rate;
};
struct CheckResult {
    bool ok = false;
    std::vector<std::string> warnings;
    std::optional<Match> match;
};
// The check of a code (white space removed) and an optional rate.
CheckResult check(Db& db, const std::string& code, std::optional<double> rate = std::nullopt);

// The company's remembered code for a product name; none for an empty key.
std::optional<std::pair<std::string, std::optional<double>>> recall(Db& db, int64_t company_id, const std::string& name);
// Remembers `code` (its digits) for the name: false, writing nothing, unless
// the key is not empty and the code has 4 to 8 digits. Does not commit.
bool remember(Db& db, int64_t company_id, const std::string& name, const std::string& code,
              std::optional<double> rate);

// The list from the user's spreadsheet (any file the file reader takes): the
// headings found among the first 15 rows, then every row with a code of 2 to
// 8 digits and a description. With `replace` the whole list goes first.
// Returns (added, changed). Throws UserError with the reader's sentence or
// this function's own. Does not commit.
std::pair<int, int> import_list(Db& db, const std::string& filename, std::string_view data, bool replace);

// Takes a web list (cleaned as the file's rules say): throws
// std::runtime_error when it is unusable. Replaces the built-in and earlier
// web rows, leaving the user's imported rows; stores the version and date.
// Returns the new version. Does not commit.
int64_t apply_remote(Db& db, const nlohmann::json& data);

// The web list, downloaded and parsed; throws on any failure.
using Fetch = std::function<nlohmann::json()>;

struct UpdateOutcome {
    std::string status;  // skipped, offline, updated, current
    std::string message;
};
// The weekly update; never throws. `today` is an ISO date.
UpdateOutcome update_now(Db& db, bool force, const Fetch& fetch, const std::string& today);

// The figures pages show: rows in the list, its version and date, the last
// check, and the rows the user imported. Falls back to the built-in figures
// on any failure.
struct Stats {
    int64_t count = 0, version = LIST_VERSION, custom = 0;
    std::string date = LIST_DATE, checked;
};
Stats stats(Db& db);

// Today as an ISO date (local time).
std::string today_iso();

}  // namespace vl::gst::hsn
