// The query planner's statistics (the sqlite_stat1 table).
//
// SQLite plans each query from what it knows of the tables' sizes and of how
// selective each index is. On a file never analysed it guesses, and a party's
// ledger then walks every voucher of the year instead of the party's own
// lines. These keep the statistics current without a full ANALYZE each time:
// a table is analysed when it has grown or shrunk tenfold since its
// statistics were taken, or when it has none and holds many rows.
//
// PRAGMA optimize alone is not enough on the SQLite of Debian 12 (3.40): it
// looks only at the tables its own connection has queried, so a connection
// opened to close the program would analyse nothing. The check here looks at
// every table it is given; PRAGMA optimize runs after it all the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vl {

class Db;

// Tables with fewer rows are planned well enough without statistics.
inline constexpr int64_t kStatsMinRows = 1000;
// A file this large that was never analysed is analysed when it is opened.
inline constexpr int64_t kStatsMinFileBytes = int64_t(8) << 20;

// Brings the statistics of `tables` (every table with an index when empty)
// up to date, then, for the whole file only, runs PRAGMA optimize; answers
// the tables analysed. Writes in a Transaction of its own (a savepoint
// inside the caller's).
std::vector<std::string> optimize(Db& db, const std::vector<std::string>& tables = {});

// The same on a connection of its own to the file at `database`, for the
// program's close: a failure is logged and goes no further.
void optimize(const std::filesystem::path& database);

// On a file never analysed (no sqlite_stat1) of at least kStatsMinFileBytes:
// ANALYZE, once. Answers whether it ran.
bool analyze_if_never(Db& db);

}  // namespace vl
