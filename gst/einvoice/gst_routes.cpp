#include "gst/einvoice/gst_routes.h"

#include "core/company/roles.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "gst/einvoice/internal.h"
#include "gst/portal/mock_gsp.h"

namespace vl::gst {

using web::Request;
using web::Response;

namespace {
std::optional<Response> admin_only_here(Request& req);
}

void register_gst_routes(web::App& app) {
    using namespace screens;
    // Up to 5 MiB of signed file plus the form around it.
    const web::RouteOptions upload{.max_body = 6ull << 20, .uploads = true};
    app.get("/settings/gst-portal", "gst_portal_settings", owner_required(portal_settings_page));
    app.post("/settings/gst-portal", "save_gst_portal", owner_required(save_gst_portal));
    app.post("/settings/gst-portal/test", "test_gst_portal", owner_required(test_gst_portal));
    app.post("/gst/verify-gstin", "verify_gstin", login_required(verify_gstin));
    app.post("/gst/<kind>/<int:bill_id>/einvoice/generate", "einvoice_generate", login_required(einvoice_generate));
    app.get("/gst/<kind>/<int:bill_id>/einvoice.json", "einvoice_json", login_required(einvoice_json));
    app.post("/gst/<kind>/<int:bill_id>/einvoice/import", "einvoice_import", login_required(einvoice_import), upload);
    app.get("/gst/<kind>/<int:bill_id>/einvoice/download", "einvoice_download", login_required(einvoice_download));
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/einvoice/cancel", "einvoice_cancel", owner_required(einvoice_cancel));
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb", "ewb_generate", login_required(ewb_generate));
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb/manual", "ewb_manual", login_required(ewb_manual));
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb/vehicle", "ewb_vehicle", login_required(ewb_vehicle));
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb/extend", "ewb_extend", login_required(ewb_extend));
    app.route("GET,POST", "/gst/<kind>/<int:bill_id>/ewb/cancel", "ewb_cancel", owner_required(ewb_cancel));
    app.get("/gst/<kind>/<int:bill_id>/qr.svg", "gst_qr", login_required(gst_qr));
    app.before_request("_gst_portal_admin_only", admin_only_here);
    app.context_processor("gst_panel_context", panel_context);
    portal::register_test_portal();
}

namespace {

// The connection settings are the company admin's alone, like the settings
// page: accountants and staff get the role guard's refusal.
std::optional<Response> admin_only_here(Request& req) {
    const std::string& e = req.endpoint();
    if (e != "gst_portal_settings" && e != "save_gst_portal" && e != "test_gst_portal") return std::nullopt;
    if (!req.session().user_id() || !req.session().has("company_id")) return std::nullopt;
    std::string role = roles::member_role(req);
    if (role == roles::ACCOUNTANT || role == roles::STAFF) web::abort(403, roles::kAdminOnly);
    return std::nullopt;
}

}  // namespace

}  // namespace vl::gst
