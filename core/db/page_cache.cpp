#include "core/db/page_cache.h"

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

}  // namespace vl
