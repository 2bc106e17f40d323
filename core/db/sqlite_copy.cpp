/*
 * Drives SQLite's online backup in one call: open, step until done or given up, finish, then
 * report.
 */
#include "core/db/sqlite_copy.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "core/db/db.h"

namespace vl {

void copy_database_pages(sqlite3* from, sqlite3* to) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) throw DbError(sqlite3_errcode(to), sqlite3_errmsg(to));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int rc;
    for (;;) {
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_DONE) break;
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        break;
    }
    // Finishing frees the backup handle after a failed step too, so it comes before the throw,
    // which reports the step's saved code.
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errstr(rc));
}

}  // namespace vl
