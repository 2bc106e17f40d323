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

}  // namespace vl
