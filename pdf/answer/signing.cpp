/*
 * Decides whether a finished PDF is signed and by whom: a type outside the fixed list leaves with
 * its bytes and number unchanged, any other goes to one signer, the service or the company's own.
 */
#include "pdf/answer/signing.h"

#include <algorithm>

#include "core/web/app.h"
#include "pdf/signing/signing.h"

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
    if (!is_signable_type(document_type)) return {std::move(pdf), std::move(number)};
    // A signer put in as a service (a stand-in in tests) takes the place of the company's certificate.
    if (auto* signer = req.app().settings().services.find<PdfSigner>())
        return signer->sign_if_due(req, document_type, std::move(pdf), std::move(number));
    // Number and note must come from `out`: the arguments are moved away here, and signing may
    // have changed the number.
    dsc::Signed out = dsc::sign_if_due(req, std::move(pdf), std::move(number));
    return {std::move(out.pdf), std::move(out.number), std::move(out.unsigned_note)};
}

}  // namespace vl::pdf
