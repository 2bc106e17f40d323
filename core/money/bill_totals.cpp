/*
 * Works out an invoice's total: the database sums the goods over its item rows, then the other
 * charges are added here.
 */
#include "core/money/bill_totals.h"

#include <string>

namespace vl::bill_totals {

const char* const kInvoiceGoodsOf =
    "(SELECT TOTAL(COALESCE(it.taxable_value, 0) + COALESCE(it.cgst_amount, 0) + COALESCE(it.sgst_amount, 0) + "
    "COALESCE(it.igst_amount, 0)) FROM invoice_items it WHERE it.invoice_id = i.id)";

double finished_invoice_total(double goods, const Row& invoice) {
    double total = goods + invoice.d("freight") + invoice.d("insurance") + invoice.d("round_off");
    // Goods of 3 with a round_off of -5 come to -2 and give 0.
    return total > 0 ? total : 0.0;
}

double invoice_total(Db& db, const Row& invoice) {
    double goods =
        db.scalar("SELECT " + std::string(kInvoiceGoodsOf) + " FROM invoices i WHERE i.id = ?", {invoice.i("id")})
            .as_double();
    return finished_invoice_total(goods, invoice);
}

}  // namespace vl::bill_totals
