// A larger page cache for one long read or write of a connection.
#pragma once

#include <cstdint>

namespace vl {

class Db;

// Raises the connection's page cache to at least `kib` KiB for the holder's
// life and puts the old size back after (a connection that already has as
// much keeps its own). For work that visits the same pages again and again
// across a large file (a rebuild of the books, a long ledger's walk): the
// cache fills only as far as the work reads.
class LargerPageCache {
public:
    LargerPageCache(Db& db, int64_t kib);
    ~LargerPageCache();
    LargerPageCache(const LargerPageCache&) = delete;
    LargerPageCache& operator=(const LargerPageCache&) = delete;

private:
    Db& db_;
    int64_t before_;
    bool raised_ = false;
};

// Keeps the connection's journals of statements and savepoints (and any
// temporary table) in memory for the holder's life (PRAGMA temp_store), the
// old setting back after. Within a long transaction each statement that may
// fail halfway (an insert whose triggers write other tables) first copies
// every page it is about to change; past 64 KB those copies went into a file
// of their own, one write after another, for the rest of the transaction.
// Made outside any transaction, and only on a connection that holds no
// temporary table, trigger or view: changing the setting drops them.
class JournalsInMemory {
public:
    explicit JournalsInMemory(Db& db);
    ~JournalsInMemory();
    JournalsInMemory(const JournalsInMemory&) = delete;
    JournalsInMemory& operator=(const JournalsInMemory&) = delete;

private:
    Db& db_;
    int64_t before_;
};

// Raises the connection's checkpoint mark (PRAGMA wal_autocheckpoint) to
// `pages` for the holder's life, then copies the log back into the file once
// (a passive checkpoint, which waits for no reader) and puts the old mark
// back. For a writer that commits again and again over a long while: at the
// usual mark nearly every one of its commits would pass it and copy the same
// index pages into the file once more.
class LongCheckpointMark {
public:
    LongCheckpointMark(Db& db, int pages);
    ~LongCheckpointMark();
    LongCheckpointMark(const LongCheckpointMark&) = delete;
    LongCheckpointMark& operator=(const LongCheckpointMark&) = delete;
    // No copy back at the end: the file was replaced under the connection.
    void forgo() { copy_back_ = false; }

private:
    Db& db_;
    int before_;
    bool copy_back_ = true;
};

}  // namespace vl
