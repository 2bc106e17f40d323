// GET /data/template/<kind>.xlsx: a blank import template; GET
// /data/export/excel: the open company's lists, bills or GST summary as a
// workbook.
#include <string>

#include "core/site/guards.h"
#include "exchange/excel_out/workbooks.h"
#include "exchange/records/records.h"
#include "exchange/routes/date_range.h"
#include "exchange/routes/routes_internal.h"

namespace vl::exchange::routes {

Response import_template(Request& req) {
    // The address names the file: "customers.xlsx".
    std::string kind = req.arg("kind");
    const std::string suffix = ".xlsx";
    if (kind.size() <= suffix.size() || kind.compare(kind.size() - suffix.size(), suffix.size(), suffix) != 0)
        web::abort(404);
    kind.resize(kind.size() - suffix.size());
    if (!excel_out::template_kind(kind)) web::abort(404);
    return Response::bytes(excel_out::template_workbook(kind), XLSX, excel_out::template_name(kind));
}

Response export_to_excel(Request& req) {
    const Row company = need_company(req);
    const std::string kind = req.query("kind");
    if (!excel_out::export_kind(kind)) web::abort(400, "Choose what to export.");
    // Every kind reads the range, so a bad date is refused even for lists
    // that have no dates.
    const auto range = date_range(req.query("start"), req.query("end"));
    if (const auto* bad = std::get_if<RangeError>(&range)) return fail(req, bad->sentence);
    const auto& r = std::get<DateRange>(range);
    return Response::bytes(excel_out::export_excel(req.db(), company, kind, r.start, r.end), XLSX,
                           excel_out::export_name(kind, r.start, r.end));
}

}  // namespace vl::exchange::routes
