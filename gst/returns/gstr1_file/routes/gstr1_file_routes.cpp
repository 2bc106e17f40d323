/*
 * Serves the two GSTR-1 downloads. Both handlers run the same path: find the company, settle and
 * check the period, compute the return, then send the built bytes with a content type and file
 * name. Nothing is cached between requests, so each download computes the return anew.
 */
#include "gst/returns/gstr1_file/routes/gstr1_file_routes.h"

#include <stdexcept>
#include <string>

#include "core/site/guards.h"
#include "core/web/app.h"
#include "gst/periods/periods.h"
#include "gst/returns/gstr1_file/gstr1_file.h"
#include "gst/returns/outward/outward.h"

namespace vl::gst {

using web::Request;
using web::Response;

namespace {

// Declared ahead so that the registration below can name the handlers before their definitions.
Response gstr1_json_download(Request& req);
Response gstr1_xlsx_download(Request& req);

}  // namespace

void register_gstr1_file_routes(web::App& app) {
    app.get("/gst/gstr1.json", "gst_gstr1_json", web::OwnerLevel, gstr1_json_download);
    app.get("/gst/gstr1.xlsx", "gst_gstr1_xlsx", web::OwnerLevel, gstr1_xlsx_download);
}

namespace {

constexpr const char* kChooseValidPeriod = "Choose a valid return period.";

// The asked period's return; the last finished period of the company's
// filing frequency when none is asked.
Gstr1Result asked_return(Request& req, const Row& company) {
    std::string period = req.query("period");
    if (period.empty()) period = previous_period(company_frequency(company));
    try {
        // Called only for its check; the bounds are dropped. An invalid period becomes a 400
        // answer before any return is computed, while other exceptions pass through.
        period_bounds(period);
    } catch (const std::invalid_argument&) {
        web::abort(400, kChooseValidPeriod);
    }
    return gstr1(req.db(), company, period);
}

Response gstr1_json_download(Request& req) {
    Row company = need_company(req);
    Gstr1Result r = asked_return(req, company);
    return Response::bytes(gstr1_json(company, r), "application/json; charset=utf-8",
                           gstr1_json_filename(company, r));
}

Response gstr1_xlsx_download(Request& req) {
    Row company = need_company(req);
    Gstr1Result r = asked_return(req, company);
    return Response::bytes(gstr1_workbook(company, r),
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                           gstr1_workbook_filename(r));
}

}  // namespace

}  // namespace vl::gst
