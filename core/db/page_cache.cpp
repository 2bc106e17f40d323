#include "core/db/page_cache.h"

#include <sqlite3.h>

#include <exception>
#include <string>

#include "core/db/db.h"

namespace vl {

LargerPageCache::LargerPageCache(Db& db, int64_t kib)
    : db_(db), before_(db.scalar("PRAGMA cache_size").as_int(-2000)) {
    // A negative size is KiB, a positive one pages.
    const int64_t page = db.scalar("PRAGMA page_size").as_int(4096);
    const int64_t has = before_ < 0 ? -before_ : before_ * page / 1024;
    if (has >= kib) return;
    db.exec_script("PRAGMA cache_size = -" + std::to_string(kib));
    raised_ = true;
}

LargerPageCache::~LargerPageCache() {
    if (!raised_) return;
    try {
        db_.exec_script("PRAGMA cache_size = " + std::to_string(before_));
    } catch (const std::exception&) {
        // A connection that cannot take the pragma keeps the larger cache
        // until it closes: slower to nothing.
    }
}

JournalsInMemory::JournalsInMemory(Db& db) : db_(db), before_(db.scalar("PRAGMA temp_store").as_int(0)) {
    if (before_ != 2) db.exec_script("PRAGMA temp_store = MEMORY");
}

JournalsInMemory::~JournalsInMemory() {
    if (before_ == 2) return;
    try {
        db_.exec_script("PRAGMA temp_store = " + std::to_string(before_));
    } catch (const std::exception&) {
        // Left in memory until the connection closes: it only costs memory.
    }
}

LongCheckpointMark::LongCheckpointMark(Db& db, int pages)
    : db_(db), before_(int(db.scalar("PRAGMA wal_autocheckpoint").as_int(1000))) {
    // A connection that never checkpoints by itself (a mark of 0) keeps that.
    if (before_ > 0 && pages > before_) sqlite3_wal_autocheckpoint(db_.handle(), pages);
}

LongCheckpointMark::~LongCheckpointMark() {
    if (copy_back_ && sqlite3_get_autocommit(db_.handle()))
        sqlite3_wal_checkpoint_v2(db_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(db_.handle(), before_);
}

}  // namespace vl
