/*
 * Builds the record that the GST panel of an invoice or sales bill is drawn from. panel_context
 * decides from the endpoint whether a panel is due, checks that the bill belongs to the open
 * company and works out the reader's edit right. It then calls panel, which joins the bill, its
 * stored GST document, the connection settings and the readiness check into one JSON object. The
 * page gets ready-made yes/no flags, so the rules for which action is offered live here.
 */
#include "core/base/log.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "gst/einvoice/internal.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::gst::screens {

using web::Json;
using web::Request;

namespace {

// The gaps in the reader's language, joined.
std::string joined(Request& req, const std::vector<std::string>& problems) {
    std::string out;
    // Each gap is translated on its own before joining, so the separator never becomes part of a
    // text to translate. An empty list gives an empty text.
    for (const auto& p : problems) out += (out.empty() ? "" : "; ") + translate(req, p);
    return out;
}

}  // namespace

Json panel(Request& req, const Row& company, const std::string& kind, int64_t id, bool can_edit) {
    auto bill = load(req.db(), company, kind, id);
    if (!bill) return nullptr;
    auto doc = record(req.db(), company.i("id"), kind, id);
    const GspSettings settings = settings_of(req, company);
    const Readiness ready = readiness(*bill);
    const std::string status = ewb_status(doc ? &*doc : nullptr);
    // False without a document, which also guards the later read of doc->ack_date.
    const bool irn_active = doc && doc->irn_status == "active";
    // A bill with only Part A done counts as active too. The later read of doc->ewb_date relies on
    // ewb_status giving neither of these texts when there is no document.
    const bool active_ewb = status == "Active" || status == "Part A only";
    const std::string base = "/gst/" + kind + "/" + std::to_string(id);
    // Stays an empty object when nothing is stored; has_doc tells the two cases apart.
    Json d = Json::object();
    if (doc) {
        d = {{"irn", doc->irn},
             {"ack_no", doc->ack_no},
             {"ack_date", nice_time(doc->ack_date)},
             {"irn_source", doc->irn_source},
             {"irn_cancelled_at", nice_time(doc->irn_cancelled_at)},
             {"irn_cancel_reason", doc->irn_cancel_reason},
             {"has_qr", !doc->signed_qr.empty()},
             {"ewb_no", doc->ewb_no},
             {"ewb_date", nice_time(doc->ewb_date)},
             {"ewb_valid_till", nice_time(doc->ewb_valid_till)},
             {"ewb_vehicle", doc->ewb_vehicle},
             {"ewb_source", doc->ewb_source},
             {"ewb_cancelled_at", nice_time(doc->ewb_cancelled_at)},
             {"ewb_cancel_reason", doc->ewb_cancel_reason}};
        // An empty text counts as present in a page section: the record an
        // e-invoice makes has no e-way bill, and must not read as one
        // cancelled.
        for (auto& [key, value] : d.items())
            if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    }
    const bool cancelled_bill = bill->status == "cancelled";
    // has_ewb is wider than active_ewb: it accepts any status except empty and Cancelled. The
    // reminder needs a total strictly above EWB_LIMIT, so a bill exactly at the limit gives none.
    return {{"kind", kind},
            {"id", id},
            {"doc", d},
            {"has_doc", doc.has_value()},
            {"connected", connected(settings)},
            {"provider", settings.provider},
            {"mode", settings.mode},
            {"ready", {{"einvoice", ready.einvoice}, {"ewb", ready.ewb}}},
            {"einvoice_ready", ready.einvoice.empty()},
            {"einvoice_missing", joined(req, ready.einvoice)},
            {"ewb_missing", joined(req, ready.ewb)},
            {"ewb_ready", ready.ewb.empty()},
            {"ewb_status", status},
            {"irn_active", irn_active},
            {"irn_cancelled", doc && doc->irn_status == "cancelled"},
            {"can_cancel_irn", irn_active && within_24h(doc->ack_date)},
            {"can_cancel_ewb", active_ewb && within_24h(doc->ewb_date)},
            {"active_ewb", active_ewb},
            {"has_ewb", !status.empty() && status != "Cancelled"},
            {"ewb_cancelled", status == "Cancelled"},
            {"total", bill->total.to_double()},
            {"reminder", bill->total.to_double() > EWB_LIMIT && !active_ewb && !cancelled_bill},
            {"type", bill->type},
            // A cancelled bill gets no new documents, but what it has can
            // still be cancelled or kept up to date.
            {"can_edit", can_edit},
            {"can_make", can_edit && !cancelled_bill},
            {"is_owner", is_company_owner(req, &company)},
            {"base_url", base}};
}

void panel_context(Request& req, Json& ctx) {
    const std::string& endpoint = req.endpoint();
    std::string kind;
    int64_t id = 0;
    if (endpoint == "invoice_view") {
        kind = "invoice", id = req.arg_int("iid");
    } else if (endpoint == "bill_view" && req.arg("kind") == "sales") {
        kind = "sales_bill", id = req.arg_int("bid");
    } else {
        // Purchase bills and all other pages leave ctx untouched.
        return;
    }
    // Asked before the first query, so a page that does not use the panel costs no database work.
    if (!web::page_mentions(req, "gst_panel")) return;
    try {
        auto company = current_company(req);
        if (!company) return;
        bool can_edit = false;
        if (kind == "invoice") {
            // The lookup takes the company id as well as the bill id, so a bill not found for this
            // company ends here without a panel.
            auto made = invoice_store::made_by(req.db(), id, company->i("id"));
            if (!made) return;
            can_edit = can_edit_bill(req, made->created_by, &*company);
        } else {
            auto made = sales_bill_store::stamps_of(req.db(), id, company->i("id"));
            if (!made) return;
            can_edit = can_edit_bill(req, made->created_by, &*company);
        }
        ctx["gst_panel"] = panel(req, *company, kind, id, can_edit);
    } catch (const web::HttpError&) {
        // An HTTP error is a deliberate answer and must reach the framework. Other exceptions are
        // logged below, and the bill page is still shown, only without gst_panel.
        throw;
    } catch (const std::exception&) {
        log::exception("gst", "GST documents panel failed");
    }
}

}  // namespace vl::gst::screens
