// The warning after a saved bill: what it still lacks for an e-invoice and for
// an e-way bill. Saving is never blocked by it.
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "documents/invoices/form/invoice_form.h"
#include "records/base/stored.h"
#include "records/invoices/invoice_store.h"
#include "gst/record/gst_bill.h"

namespace vl::invoices {

namespace {

std::string part(const char* head, const std::vector<std::string>& gaps) {
    std::string out = head;
    for (size_t i = 0; i < gaps.size() && i < 6; ++i) {
        if (i) out += "; ";
        out += gaps[i];
    }
    if (gaps.size() > 6) out += "...";
    return out;
}

}  // namespace

std::string readiness_notice(const std::vector<std::string>& einvoice_gaps, const std::vector<std::string>& eway_gaps,
                             bool einvoice_applies, bool eway_applies) {
    std::vector<std::string> parts;
    if (!einvoice_gaps.empty() && einvoice_applies) parts.push_back(part("for e-invoice: ", einvoice_gaps));
    if (!eway_gaps.empty() && eway_applies) parts.push_back(part("for e-way bill: ", eway_gaps));
    if (parts.empty()) return {};
    std::string out = "Still missing ";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? " | " : "") + parts[i];
    return out + ". The bill is saved; add these when you need them.";
}

void flash_gst_readiness(web::Request& req, std::string_view kind, int64_t bill_id) {
    try {
        auto company = current_company(req);
        if (!company) return;
        Db& db = req.db();
        auto bill = gst::load(db, *company, kind, bill_id);
        if (!bill) return;
        gst::Readiness r = gst::readiness(*bill);
        bool is_export_invoice = kind == "invoice" && bill->type == "export";
        bool einvoice = !text::trim(bill->buyer.gstin).empty() || is_export_invoice;
        // The rupee total: an invoice's own total at its exchange rate.
        double rupees = bill->total.to_double();
        if (kind == "invoice") {
            // The header and its total are enough: the rows were read above.
            auto inv = invoice_store::row_with_total(db, company->i("id"), bill_id);
            if (!inv) return;
            std::string currency(text::trim(stored::text(inv->row["currency"])));
            double rate = currency.empty() || currency == "INR"
                              ? 1.0
                              : stored::amount_or_null(inv->row["exchange_rate"]).value_or(Decimal()).to_double();
            rupees = inv->total.to_double() * rate;
        }
        // Each gap in the reader's language; the notice's own words are
        // translated when it is shown.
        for (auto* gaps : {&r.einvoice, &r.ewb})
            for (auto& gap : *gaps) gap = translate(req, gap);
        std::string notice = readiness_notice(r.einvoice, r.ewb, einvoice, rupees > gst::EWB_LIMIT);
        if (!notice.empty()) web::flash(req, notice, "warning");
    } catch (...) {
        log::exception("invoices", "GST readiness check failed");
    }
}

}  // namespace vl::invoices
