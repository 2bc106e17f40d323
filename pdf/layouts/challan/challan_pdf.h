// The delivery challan on A4, one page per chosen copy: the company's name and
// details, "DELIVERY CHALLAN" with the three copy tick boxes, the consignee and
// challan details, the 13-column item table with its CGST, SGST and IGST
// columns, filler rows so the table fills the page, the amount in words, the
// total, the terms and the signatory box with the company's seal and
// signature pictures.
//
// The document is built directly (not through the kit's build_doc), so its
// renderings are never recorded for signing: a challan is not signed.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "records/challans/challan.h"
#include "records/company/company.h"

namespace vl::pdf {

struct ChallanCopy {
    std::string_view key, label;
};
// The copies in their fixed order.
inline constexpr std::array<ChallanCopy, 3> CHALLAN_COPIES{{
    {"original", "ORIGINAL for Consignee"},
    {"duplicate", "DUPLICATE for Transporter"},
    {"triplicate", "TRIPLICATE for Consignor"},
}};

// Printed when the company's challan_terms is blank.
extern const char* const CHALLAN_DEFAULT_TERMS;

// The PDF bytes. `company` is the company's record, `challan` the challan as its
// store reads it, its lines in stored order; `copies` holds copy keys (others
// are ignored; none known prints the original alone). Throws
// std::runtime_error when drawing fails. Thread-safe.
std::string build_challan_pdf(const records::Company& company, const records::Challan& challan,
                              const std::vector<std::string>& copies = {"original", "duplicate", "triplicate"});

// The pages of the last build on this thread (for tests and the bench).
int last_challan_pages();
// The filler rows of the last build on this thread.
int last_challan_fillers();

}  // namespace vl::pdf
