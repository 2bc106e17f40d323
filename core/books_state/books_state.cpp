#include "core/books_state/books_state.h"

#include "core/db/db.h"

namespace vl::books_state {

void mark_dirty(Db& db, int64_t company_id) {
    db.execute(
        "INSERT INTO acc_state (company_id, dirty) VALUES (?, 1) "
        "ON CONFLICT(company_id) DO UPDATE SET dirty = 1",
        {company_id});
}

}  // namespace vl::books_state
