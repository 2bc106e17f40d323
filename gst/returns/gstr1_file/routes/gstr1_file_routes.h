// The GSTR-1 downloads: the JSON file for the portal and the workbook.
#pragma once

namespace vl::web {
class App;
}

namespace vl::gst {

// GET /gst/gstr1.json (gst_gstr1_json) and GET /gst/gstr1.xlsx
// (gst_gstr1_xlsx), for the company's owner and accountants; query `period`,
// the previous period of the company's filing frequency when empty.
void register_gstr1_file_routes(web::App& app);

}  // namespace vl::gst
