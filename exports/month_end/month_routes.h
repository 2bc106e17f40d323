// The month-end report page with its WhatsApp message, and its PDF.
#pragma once

#include "core/web/app.h"

namespace vl::exports {

// GET /reports/month-end (report_month_end) and /reports/month-end.pdf
// (report_month_end_pdf), owner and accountants; registered by the export
// suite, with the menu entry.
void register_month_end_routes(web::App& app);

}  // namespace vl::exports
