// The practice company: sample customers, suppliers, items, two export
// invoices and one receipt, made in one transaction for the signed-in person
// and removed whole (the foreign keys take every row under the company).
#pragma once

#include <cstdint>
#include <vector>

#include "core/db/db.h"

namespace vl::demo_company {

inline constexpr const char* DEMO_NAME = "Demo Company (practice)";

// The person's first practice company, made with its sample data when there
// is none. Works inside the caller's transaction and does not commit.
int64_t open_or_create(Db& db, int64_t user_id);

// Deletes every practice company of the person; returns their ids (empty:
// there was none). Works inside the caller's transaction.
std::vector<int64_t> remove_all(Db& db, int64_t user_id);

}  // namespace vl::demo_company
