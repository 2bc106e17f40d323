// The last checkpoint of a database when the program closes.
//
// While the program runs, each save is appended to the write-ahead log
// (billing.db-wal) and copied into billing.db itself only now and then. A
// billing.db copied alone (to move it, or to send it to the accountant)
// would miss the saves still in the log, so the close copies every one of
// them into the file and empties the log; when the last connection to the
// file closes, the engine removes billing.db-wal and billing.db-shm.
#pragma once

#include <chrono>
#include <string>

namespace vl {

class Db;

// Waits until this process has no connection open, to any file, or until
// `deadline`; true when none is left.
bool wait_for_connections_to_close(std::chrono::steady_clock::time_point deadline);

// Copies every commit in the write-ahead log of `db`'s file into the file
// and empties the log (a checkpoint in TRUNCATE mode). A reader of another
// connection keeps it from completing: it is then tried again until
// `deadline`, never given up silently. True when it completed (also for a
// file not in WAL mode); otherwise false with the reason in `problem`.
// Never throws.
bool checkpoint_fully(Db& db, std::chrono::steady_clock::time_point deadline, std::string* problem = nullptr);

}  // namespace vl
