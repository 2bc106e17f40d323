// The GST summary page: one month's tax collected on sales against the input
// credit on purchases, with the bills behind each side, and its link in the
// GST menu.
#pragma once

namespace vl::web {
class App;
}

namespace vl::gst {

// Routes (the company's owner and accountants; staff are refused):
//   GET /gst-summary   gst_summary_page   page gst_summary.html {summary}
//       query `month` YYYY-MM, the current month when missing or empty;
//       400 "Choose a valid month." for anything else or a month that is not
//       real (2026-13).
void register_gst_summary_routes(web::App& app);

inline constexpr const char* kChooseValidMonth = "Choose a valid month.";

}  // namespace vl::gst
