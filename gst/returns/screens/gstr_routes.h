// The GST returns screens: the returns overview (filing frequency, due dates,
// filed markers, reminders), the GSTR-1, GSTR-3B and GSTR-9 pages with their
// JSON and workbook, and the GSTR-2B imports with their matching.
#pragma once

namespace vl::web {
class App;
}

namespace vl::gst {

// Routes (the company's owner and accountants; staff get 403; removing a
// GSTR-2B import is the admin's only):
//   GET  /gst/returns                      gst_returns
//   POST /gst/returns/frequency            gst_frequency
//   POST /gst/returns/filed                gst_filed
//   GET  /gst/gstr1                        gst_gstr1        ?period=
//   GET  /gst/gstr1.json                   gst_gstr1_json   ?period=
//   GET  /gst/gstr1.xlsx                   gst_gstr1_xlsx   ?period=
//   GET  /gst/gstr3b                       gst_gstr3b       ?period=
//   GET  /gst/gstr3b.json                  gst_gstr3b_json  ?period=
//   GET  /gst/gstr3b.xlsx                  gst_gstr3b_xlsx  ?period=
//   GET  /gst/gstr9                        gst_gstr9        ?fy=
//   GET  /gst/gstr9.json                   gst_gstr9_json   ?fy=
//   GET  /gst/gstr9.xlsx                   gst_gstr9_xlsx   ?fy=
//   GET  /gst/gstr2b                       gst_gstr2b       ?import=
//   POST /gst/gstr2b/import                gst_gstr2b_import (multipart: file, period)
//   POST /gst/gstr2b/<int:import_id>/delete gst_gstr2b_delete
// A period missing or empty is the company's previous period; one that is not
// a period key answers 400 "Choose a valid return period.". A financial year
// missing or empty is the last finished one; one that is not a year like
// 2025-26 answers 400 "Choose a financial year like 2025-26.".
void register_gstr_routes(web::App& app);

inline constexpr const char* kChooseReturnPeriod = "Choose a valid return period.";
// Largest GSTR-2B file read (30 MiB).
inline constexpr unsigned long long kGstr2bMaxBytes = 31457280ull;

}  // namespace vl::gst
