// Creates a missing billing.db and brings an existing one, however old, up to
// the current layout. Runs at start-up before anything else touches the file,
// and on an uploaded backup before it may replace the database.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace vl {

class Db;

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
// `fresh_image`, when given, holds the bytes of a new file as a complete run
// leaves an empty one (fresh_layout_image()); a missing or empty `database`
// (after the legacy copy) starts as those bytes, and then only the
// state-name repair runs on it: it holds no rows for the clean-ups.
//
// `connection`, when given, receives the connection the work was done on
// (from Db::connect, the file's schema already read), for the caller to go
// on with instead of opening another.
//
// Not thread-safe: call it while no other connection writes the file.
void init_db(const std::filesystem::path& database, const std::filesystem::path& legacy_database = {},
             std::string_view fresh_image = {}, std::unique_ptr<Db>* connection = nullptr);

// For the program's clean close, on the file init_db left current at this
// start: tables that parts of the program make on first use (imports, bank
// statements, the HSN list, the planner's statistics) advance the file's
// schema_version, and the next start would take the file for one of an
// older layout and run every step again. When the file's marker is still
// the one it had when init_db finished here, so that its layout changed
// only through this run, the marker is renewed. Does nothing for any other
// file, or once something else has changed the marker (a restore).
void renew_layout_marker(Db& db);

// The image of a new billing.db that the build makes by running this layout
// code (tools/veldora-layout-image); linked into the application (app).
std::string_view fresh_layout_image();

}  // namespace vl
