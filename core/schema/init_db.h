// Creates a missing billing.db and brings an existing one, however old, up to
// the current layout. Runs at start-up before anything else touches the file,
// and on an uploaded backup before it may replace the database.
#pragma once

#include <filesystem>

namespace vl {

// `database` is the file; `legacy_database` the billing.db of an earlier
// installation to copy once into a new data folder (empty path: none; the
// legacy file itself is never written).
//
// The schema changes, back-fills and clean-ups run in one transaction on a
// connection from Db::connect, with the per-table audit triggers dropped
// beforehand and put back afterwards, so none of it is recorded; the state-name
// repair then runs with the triggers in place, and its failure is ignored.
//
// Throws the error of a failed step: std::runtime_error carrying the sentence
// the start-up shows (repeated e-mail addresses or user names, a damaged
// legacy file) or DbError from the engine. A failure before the commit leaves
// the file's layout and rows as they were (only the per-table audit triggers
// stay off until a later run); a failure of the trigger step leaves the
// committed migration in place.
//
// Not thread-safe: call it while no other connection writes the file.
void init_db(const std::filesystem::path& database, const std::filesystem::path& legacy_database = {});

}  // namespace vl
