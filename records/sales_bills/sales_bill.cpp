/*
 * Adds up a bill's line amounts head by head and rounds just the finished sums, so the total tax,
 * rounded from the unrounded heads, can differ from the three rounded heads added together.
 */
#include "records/sales_bills/sales_bill.h"

#include "core/money/rounding.h"

namespace vl::records {

SalesBillTotals sales_bill_totals(const SalesBill& bill) {
    Decimal taxable, cgst, sgst, igst;
    for (const auto& l : bill.lines) {
        taxable += l.taxable;
        cgst += l.cgst;
        sgst += l.sgst;
        igst += l.igst;
    }
    SalesBillTotals t;
    t.taxable = rounding::document(taxable);
    t.cgst = rounding::document(cgst);
    t.sgst = rounding::document(sgst);
    t.igst = rounding::document(igst);
    t.tax = rounding::document(cgst + sgst + igst);
    return t;
}

}  // namespace vl::records
