// Watches how the write-ahead log reaches the disk: a file-system layer over
// SQLite's default one, made the default while the object lives, that counts
// the log's syncs, notes whether the database's write lock was held at each,
// knows whether anything written to the log is not synced yet, and can make
// the log's sync fail or hide the disk's safe-append guarantee.
//
// Connections opened while it is installed go through it for their whole
// life; one at a time per process.
#pragma once

#include <atomic>

namespace vl::test {

class LogSyncWatch {
public:
    LogSyncWatch();
    ~LogSyncWatch();
    LogSyncWatch(const LogSyncWatch&) = delete;
    LogSyncWatch& operator=(const LogSyncWatch&) = delete;

    // Syncs of a -wal file so far.
    int syncs() const;
    // Of those, the ones made while some connection held the write lock,
    // leaving out the sync of a log's new header alone (which the engine
    // makes under the lock at every new start of the log).
    int syncs_under_write_lock() const;
    // Whether a -wal file has been written since its last sync. A sync made
    // through one connection's handle covers what every handle of that file
    // wrote before it began, as the disk's sync does.
    bool unsynced_log() const;
    // While true, a -wal file's sync fails with an I/O error (and leaves the
    // written bytes counted as unsynced).
    void fail_log_syncs(bool fail);
    // While true, files do not report that a write never harms the bytes
    // around it (the guarantee that lets a later commit share a sector with
    // a synced one).
    void hide_powersafe_overwrite(bool hide);
};

}  // namespace vl::test
