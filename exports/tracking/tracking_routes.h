// The export tracking screens: the list of export invoices with their
// realisation state and the company's LUT, and one page per export invoice
// on which the owner records the shipping bill and every realisation.
//
// Tables written: companies (lut_no, lut_from, lut_to), invoices (the export
// block of gst_details; a missing booked rate), export_realizations, acc_state
// (through realizations.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/web/app.h"
#include "exports/tracking/tracking.h"

namespace vl::exports {

// GET /exports, POST /exports/lut, GET /exports/<iid>, POST
// /exports/<iid>/shipping, /exports/<iid>/realize and
// /exports/<iid>/realization/<rid>/delete; the menu entry; the export
// reminders of the owner's dashboard (site::ExportReminders), the export
// dues of the home page's live cards (site::ExportDues) and the
// realisations of the bank statement import's remittances
// (accounting::bank::ExportRealisations).
void register_export_routes(web::App& app);

// The tracking rows of a company for today, worked out once per request
// (the dashboard's reminders and its export boxes read the same rows). Only
// for pages that write nothing before they read them.
const std::vector<TrackingRow>& request_tracking_rows(web::Request& req, const Row& company);

// The company's rows overdue or due soon for today (due_tracking_rows), read
// once per request: the live cards' dues, the dashboard's reminders and its
// export boxes. The same rule as request_tracking_rows.
const std::vector<TrackingRow>& request_due_rows(web::Request& req, const Row& company);

// The export invoice `iid` of the open company: 404 when the company has no
// such invoice or it is not followed as an export invoice (any status).
Row export_invoice_of(web::Request& req, const Row& company, int64_t iid);

// A refused form of the export invoice page. It is answered as the invoice
// form answers a refused save: the page itself, not a redirect, with the
// sentence flashed as an error at its top and the form holding everything
// typed into it. `typed` puts the typed values over the page's own values of
// that form in the page's context (`ship`, `realize` or `export_shipment`),
// with the form's `error_field`: the input the page marks and focuses.
struct RefusedForm {
    std::string sentence;
    std::function<void(web::Json& ctx)> typed;
};

// The input a refusal names (a FieldError's field), empty when it names none.
std::string refused_field(const UserError& e);

// The export invoice page of the open company's invoice `iid` (404 when it
// is not followed or is cancelled), or, with `refused`, that page answered
// for the refused form.
web::Response export_invoice_page(web::Request& req, const Row& company, int64_t iid,
                                  const RefusedForm* refused = nullptr);

}  // namespace vl::exports
