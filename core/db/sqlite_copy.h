// Page-by-page copy of one open SQLite database into another through SQLite's
// online backup, as one consistent snapshot.
#pragma once

struct sqlite3;

namespace vl {

// Copies every page of the "main" database of `from` into `to`. A source or
// target that is busy or locked is retried every 20 ms for up to 30 seconds.
// Throws DbError (with SQLite's code) when the copy cannot start or finish.
// Thread-safe as far as the two connections are used by this thread only.
void copy_database_pages(sqlite3* from, sqlite3* to);

}  // namespace vl
