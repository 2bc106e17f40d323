// How a connection waits for SQLite's write lock.
//
// SQLite's own busy handler (sqlite3_busy_timeout) sleeps 1, 2, 5, 10, 15, 20,
// 25 ... 100 ms between attempts. A commit in WAL mode holds the write lock for
// about one fsync (a fraction of a millisecond), so under a handful of
// concurrent saves those growing sleeps, not the lock, make the wait: a save
// that lost two attempts sleeps 8 ms for a lock that was free after 0.5 ms.
// This handler retries after short sleeps that grow only slowly, so waiting
// saves take the lock soon after it is released, and gives up after the time
// allowed like sqlite3_busy_timeout does.
#pragma once

#include <chrono>

struct sqlite3;

namespace vl {

// Installs the waiting on `db` (replaces any busy handler or busy time-out).
// After `timeout` of waiting for one lock the statement fails with
// SQLITE_BUSY. The connection must be used by one thread at a time.
void install_busy_wait(sqlite3* db, std::chrono::milliseconds timeout);

// Whether a connection of this process was in the busy wait within the last
// few milliseconds (its sleeps are shorter than that), that is, whether one
// waits for a lock now.
bool lock_waited_lately();

}  // namespace vl
