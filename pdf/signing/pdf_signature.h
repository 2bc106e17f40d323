// A visible digital signature added to finished PDF bytes as an incremental
// update: the original bytes stay untouched at the front and the update
// (appearance, signature field, the page and catalogue that now point at it,
// a new cross-reference section) follows them. The signature is a CMS
// detached SHA-256 signature (SubFilter adbe.pkcs7.detached) over everything
// but its own /Contents.
#pragma once

#include <string>

#include "pdf/signing/key_source.h"

namespace vl::dsc {

// The box of the visible signature: page index and rectangle in points
// (origin at the lower left of the page).
struct SignBox {
    int page_index = -1;  // -1: the last page
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct SignatureText {
    std::string signer;    // the certificate's name
    std::string when;      // "14-12-2026 18:05 +05:30"
    std::string reason;
    std::string location;  // empty: none
    bool test = false;     // red box with TEST marks
};

inline constexpr const char* kFieldName = "AuthorisedSignatory";

// The content stream of the box's appearance (w x h points), drawn with
// Helvetica (/F1) and Helvetica-Bold (/F2) and the fill transparency /GS0.
std::string appearance_stream(double w, double h, const SignatureText& text);

// The signed PDF: `pdf` followed by the update. Throws std::runtime_error for
// a PDF that cannot be read or a page index outside it; the key source's
// DscError passes unchanged.
std::string sign_pdf_bytes(const std::string& pdf, const SignBox& box, const SignatureText& text, KeySource& key);

}  // namespace vl::dsc
