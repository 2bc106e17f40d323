/*
 * Binds the GST addresses to their handlers, each with the role needed to reach it, and hooks the
 * GST panel into the two bill pages. The connection settings ask for Admin, the two cancellations
 * for OwnerLevel and the remaining routes for Member. Addresses under a bill carry its kind and a
 * numeric id, which bill_ref turns into a bill of the open company or a 404.
 */
#include "gst/einvoice/gst_routes.h"

#include "core/site/pipeline.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "gst/einvoice/internal.h"
#include "gst/portal/mock_gsp.h"

namespace vl::gst {

using web::Request;
using web::Response;

void register_gst_routes(web::App& app) {
    using namespace screens;
    // Up to 5 MiB of signed file plus the form around it.
    const web::RouteOptions upload{.max_body = 6ull << 20, .uploads = true};
    // The connection settings are the company admin's alone, like the settings page.
    app.get("/settings/gst-portal", "gst_portal_settings", web::Admin, portal_settings_page);
    app.post("/settings/gst-portal", "save_gst_portal", web::Admin, save_gst_portal);
    app.post("/settings/gst-portal/test", "test_gst_portal", web::Admin, test_gst_portal);
    app.post("/gst/verify-gstin", "verify_gstin", web::Member, verify_gstin);
    app.post("/gst/<kind>/<int:bill_id>/einvoice/generate", "einvoice_generate", web::Member, einvoice_generate);
    app.get("/gst/<kind>/<int:bill_id>/einvoice.json", "einvoice_json", web::Member, einvoice_json);
    // The only route given the upload options; the others keep the app's own limits.
    app.post("/gst/<kind>/<int:bill_id>/einvoice/import", "einvoice_import", web::Member, einvoice_import, upload);
    app.get("/gst/<kind>/<int:bill_id>/einvoice/download", "einvoice_download", web::Member, einvoice_download);
    // GET and POST share one handler, so the handler itself must tell showing the form from doing
    // the action.
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/einvoice/cancel", "einvoice_cancel", web::OwnerLevel, einvoice_cancel);
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb", "ewb_generate", web::Member, ewb_generate);
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb/manual", "ewb_manual", web::Member, ewb_manual);
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb/vehicle", "ewb_vehicle", web::Member, ewb_vehicle);
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb/extend", "ewb_extend", web::Member, ewb_extend);
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb/cancel", "ewb_cancel", web::OwnerLevel, ewb_cancel);
    app.get("/gst/<kind>/<int:bill_id>/qr.svg", "gst_qr", web::Member, gst_qr);
    // Only a bill's own page shows the panel, read from the bill.
    app.context_processor(site::stage::page_values, "gst_panel_context", panel_context,
                          [](Request& req) -> std::optional<std::string> {
                              // Keep this list in step with panel_context, which fills nothing for
                              // other endpoints. A bill_view of a kind other than sales passes
                              // here but is turned away there.
                              const std::string& e = req.endpoint();
                              if (e == "invoice_view" || e == "bill_view") return std::nullopt;
                              return std::string();
                          });
    portal::register_test_portal();
}

}  // namespace vl::gst
