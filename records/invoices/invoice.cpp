/*
 * Works out the amounts of an invoice line and the totals of a whole invoice. A line's taxable
 * value is the stored one where it can be believed, otherwise quantity times price less the
 * discount. invoice_totals adds up the lines and the packing rows, and rounds the sums at the end,
 * not at each step.
 */
#include "records/invoices/invoice.h"

#include "core/money/money.h"
#include "core/money/rounding.h"

namespace vl::records {

namespace {

// Left unrounded, so that callers apply the discount first and round once.
Decimal line_product(const InvoiceLine& l) { return Decimal::from_double(l.quantity) * l.unit_price; }

}  // namespace

Money InvoiceLine::amount() const { return rounding::document(line_product(*this)); }

Decimal InvoiceLine::counted_taxable() const {
    static const Decimal ONE(1), HUNDRED(100);
    const Decimal line = line_product(*this);
    // A stored zero is taken as not filled in when the line has a value but no discount and no GST
    // rate: 2 at 50 with a stored 0 counts as 100. With a 100 percent discount the zero stands.
    const bool legacy_zero = taxable_value && taxable_value->is_zero() && !line.is_zero() && discount_percent == 0 &&
                             gst_rate == 0;
    if (taxable_value && !legacy_zero) return *taxable_value;
    // For 3 at 100 with 10 percent off: 300 times 0.9 gives 270.
    return rounding::document(line * (ONE - Decimal::from_double(discount_percent) / HUNDRED)).decimal();
}

Decimal InvoiceLine::printed_taxable() const {
    static const Decimal ONE(1), HUNDRED(100);
    const Decimal line = line_product(*this);
    // Looks at the tax amounts, not at the rate or discount as counted_taxable does, so the
    // printed value can differ from the one in the totals.
    const bool untaxed_zero = taxable_value && taxable_value->is_zero() && !line.is_zero() &&
                              cgst_amount.is_zero() && sgst_amount.is_zero() && igst_amount.is_zero();
    if (taxable_value && !untaxed_zero) return *taxable_value;
    return rounding::document(line * (ONE - Decimal::from_double(discount_percent) / HUNDRED)).decimal();
}

InvoiceTotals invoice_totals(const Invoice& invoice) {
    Money goods;
    Decimal taxable, cgst, sgst, igst;
    double qty = 0;
    for (const auto& l : invoice.lines) {
        goods += l.amount();
        taxable += l.counted_taxable();
        cgst += l.cgst_amount;
        sgst += l.sgst_amount;
        igst += l.igst_amount;
        qty += l.quantity;
    }
    double packages = 0, bundles = 0, net = 0, gross = 0;
    for (const auto& p : invoice.packing) {
        packages += packages_in(p.kind_of_pkgs);
        bundles += p.bundles;
        net += p.net_wt;
        gross += p.gross_wt;
    }
    // Built from the unrounded sums, so rounding differences in the separate totals do not pile up
    // in it.
    const Decimal grand = taxable + cgst + sgst + igst + invoice.freight + invoice.insurance + invoice.round_off;
    InvoiceTotals t;
    t.goods_total = goods;
    t.taxable_total = rounding::document(taxable);
    t.cgst_total = rounding::document(cgst);
    t.sgst_total = rounding::document(sgst);
    t.igst_total = rounding::document(igst);
    t.tax_total = rounding::document(cgst + sgst + igst);
    t.total_qty = rounding::binary_to(qty, 3);
    t.grand_total = rounding::document(grand);
    t.subtotal = t.goods_total;
    // Whatever separates the goods total from the taxable total: 300 of goods with 270 taxable
    // gives 30. It turns negative if stored taxable values exceed the line amounts.
    t.discount_total = rounding::document(goods.decimal() - taxable);
    t.total_packages = rounding::binary_to(packages, 3);
    t.total_bundles = rounding::binary_to(bundles, 3);
    t.total_net = rounding::binary_to(net, 3);
    t.total_gross = rounding::binary_to(gross, 3);
    return t;
}

}  // namespace vl::records
