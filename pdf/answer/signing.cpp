#include "pdf/answer/signing.h"

#include <algorithm>

#include "core/web/app.h"

namespace vl::pdf {

const std::vector<std::string>& signable_types() {
    static const std::vector<std::string> types = {"sales-invoice", "sales-bill", "purchase-bill", "purchase"};
    return types;
}

bool is_signable_type(std::string_view document_type) {
    const auto& t = signable_types();
    return std::find(t.begin(), t.end(), document_type) != t.end();
}

SignedPdf maybe_sign(web::Request& req, std::string_view document_type, std::string pdf, std::string number) {
    if (is_signable_type(document_type))
        if (auto* signer = req.app().settings().services.find<PdfSigner>())
            return signer->sign_if_due(req, document_type, std::move(pdf), std::move(number));
    return {std::move(pdf), std::move(number)};
}

}  // namespace vl::pdf
