// Creates a missing billing.db and brings an existing one, however old, up to
// the current layout. Runs at start-up before anything else touches the file,
// and on an uploaded backup before it may replace the database.
#pragma once

#include <filesystem>

namespace vl {

// `database` is the file; `legacy_database` the billing.db of an earlier
// installation to copy once into a new data folder (empty path: none).
// Throws the error of a failed step; on failure nothing of the run is kept.
void init_db(const std::filesystem::path& database, const std::filesystem::path& legacy_database = {});

}  // namespace vl
