#include "core/db/close_checkpoint.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "core/db/db.h"

namespace vl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int millis_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

bool wait_for_connections_to_close(Clock::time_point deadline) {
    while (open_connections() > 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

bool checkpoint_fully(Db& db, Clock::time_point deadline, std::string* problem) {
    for (;;) {
        std::string why;
        try {
            // Readers are waited for a second at a time, so the deadline holds.
            sqlite3_busy_timeout(db.handle(), millis_until(deadline));
            // One row: busy (1 when it could not complete), the log's frames, the frames copied.
            auto row = db.query_one("PRAGMA main.wal_checkpoint(TRUNCATE)");
            if (row && row->at(0).as_int() == 0) return true;
            why = "another connection was still reading the file";
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (Clock::now() >= deadline) {
            if (problem) *problem = why;
            return false;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
}

}  // namespace vl
