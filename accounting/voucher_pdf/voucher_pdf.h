// The printable voucher: one A4 sheet (more when the lines run over) with a
// band naming the company and the voucher type, a strip of number, date, mode
// and reference, the debit and credit lines with their bill-wise references,
// the total in words, the narration and two signature boxes, the company's
// watermark under the content and a footer line on every page.
//
// Builds bytes only; the routes store or send them. Thread-safe (the kit's
// builds share nothing).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::accounting {

struct VoucherPdfHead {
    std::string number, vdate, narration, mode, reference;
};

// A line of the voucher: ledger name and signed amount (debit positive) as
// the books hold it; printed to paise.
struct VoucherPdfLine {
    std::string ledger;
    Decimal amount;
};

struct VoucherPdfAlloc {
    std::string bill_ref, bill_type;
    Decimal amount;  // an imported allocation may keep more places than paise
};

// Allocations by ledger name, each list in the order written.
using VoucherPdfAllocs = std::map<std::string, std::vector<VoucherPdfAlloc>>;

// The PDF of a voucher of `company` (its `company_name` printed, its
// watermark drawn). `type_name` is the voucher type's name ("Payment"). The
// document's title is the type name, " voucher " and the number.
std::string build_voucher_pdf(const Row& company, const VoucherPdfHead& voucher,
                              const std::vector<VoucherPdfLine>& lines, const VoucherPdfAllocs& allocations,
                              std::string_view type_name);

}  // namespace vl::accounting
