// The warning after a saved bill: what it still lacks for an e-invoice and for
// an e-way bill. Saving is never blocked by it.
#include <string>
#include <vector>

#include "documents/invoices/form/invoice_form.h"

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

void flash_gst_readiness(web::Request& req, std::string_view kind, int64_t bill_id) {}

}  // namespace vl::invoices
