// The company's overview page: the owner's dashboard for its owner and
// accountants, the short list of latest invoices for staff members.
#pragma once

#include <string>
#include <vector>

#include "core/db/db.h"
#include "documents/dashboard/dash_figures.h"

namespace vl::web {
class App;
}

namespace vl::dashboard {

// Adds /dashboard and its menu link.
void register_dashboard_routes(web::App& app);

// The company's active products with a minimum stock above 0 whose stock on
// hand (opening plus movements) is at or below it.
int low_stock_count(Db& db, int64_t company_id);

// The GST returns due in 10 days or fewer (overdue ones included), each
// named by its display name.
std::vector<dash_simple::GstDue> gst_due_soon(Db& db, const Row& company);

}  // namespace vl::dashboard
