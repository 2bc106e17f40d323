// The books' dirty flag (acc_state.dirty): any part that changes what the
// books are built from raises it, and the books rebuild themselves on the
// next read. Here in the core so that the data exchange, below the books,
// raises it the same way the books do.
//
// Written: acc_state. Never commits: runs inside the caller's vl::Transaction.
#pragma once

#include <cstdint>

namespace vl {
class Db;
}

namespace vl::books_state {

// acc_state.dirty = 1 for the company, the row made when missing.
void mark_dirty(Db& db, int64_t company_id);

}  // namespace vl::books_state
