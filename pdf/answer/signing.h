// The signing step every PDF answer takes before anything else. Bill PDFs of
// the types below are signed with the company's certificate when the page
// asked for it or the company signs automatically; every other PDF, and every
// PDF while no signer is installed, goes out exactly as drawn.
//
// The company's certificate signs (pdf/signing/signing.h). A PdfSigner put
// into the services (web::Services) takes its place: tests use a stand-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdf/render_record.h"  // DscError

namespace vl::web {
class Request;
}

namespace vl::pdf {

// The PDF to send or store, and the document number to store it under.
struct SignedPdf {
    std::string pdf;
    std::string number;  // with "-signed" added when `pdf` was signed
    // The sentence (English, a form with {number}) telling the person that
    // automatic signing left this PDF unsigned and how to sign it, or "".
    std::string unsigned_note{};
};

// Signs a PDF when signing applies to this request. Provided by the signing
// part. Throws DscError with one sentence for the person when signing was
// asked for and failed.
struct PdfSigner {
    virtual ~PdfSigner() = default;
    virtual SignedPdf sign_if_due(web::Request& req, std::string_view document_type, std::string pdf,
                                  std::string number) = 0;
};

// The only document types that are ever signed: sales-invoice, sales-bill,
// purchase-bill and purchase. Credit and debit notes, packing lists, label
// sheets, challans, reports and the rest never are.
const std::vector<std::string>& signable_types();
bool is_signable_type(std::string_view document_type);

// The bytes and number to go on with: for a signable type the answer of the
// PdfSigner service when there is one, else of the company's signing; other
// types unchanged. Throws DscError.
SignedPdf maybe_sign(web::Request& req, std::string_view document_type, std::string pdf, std::string number);

}  // namespace vl::pdf
