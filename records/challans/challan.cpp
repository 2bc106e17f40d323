/*
 * Works out the figures a challan prints, for each line and in total. challan_figures runs
 * line_figures on every line and adds up the results, so the tax totals are sums of line taxes
 * already rounded or taken as stored.
 */
#include "records/challans/challan.h"

#include "core/money/rounding.h"

namespace vl::records {

namespace {

// The binary rule of the sum of the doubles, as the challan has always added
// stored taxes (a stored amount may keep more than two places).
Money binary_sum(const Decimal& a, const Decimal& b, const Decimal& c) {
    return rounding::binary(a.to_double() + b.to_double() + c.to_double());
}

ChallanLineFigures line_figures(const ChallanLine& l, bool within_state) {
    ChallanLineFigures f;
    f.taxable = rounding::binary(l.approx_value.to_double());
    auto unit_rate = [&] {
        return l.quantity == 0 ? Decimal()
                               : Decimal::from_double(rounding::binary_to(f.taxable.to_double() / l.quantity, 2));
    };
    if (l.has_stored_amounts()) {
        f.cgst = l.cgst;
        f.sgst = l.sgst;
        f.igst = l.igst;
        f.tax = binary_sum(l.cgst, l.sgst, l.igst);
        // A stored total or rate of zero counts as not stored and is worked out instead.
        f.total = !l.line_total.is_zero() ? l.line_total : (f.taxable + f.tax).decimal();
        f.rate = !l.rate.is_zero() ? l.rate : unit_rate();
        return f;
    }
    f.tax = rounding::binary(f.taxable.to_double() * l.gst_rate / 100);
    if (within_state) {
        const Money cgst = rounding::binary(f.tax.to_double() / 2);
        f.cgst = cgst.decimal();
        // SGST takes what CGST leaves, so the two always add up to the tax: 10.01 splits into 5.00
        // and 5.01, whichever way the half rounds.
        f.sgst = (f.tax - cgst).decimal();
    } else {
        f.igst = f.tax.decimal();
    }
    f.total = (f.taxable + f.tax).decimal();
    f.rate = unit_rate();
    return f;
}

}  // namespace

ChallanFigures challan_figures(const Challan& challan, bool within_state) {
    ChallanFigures out;
    bool any_cs = false, any_i = false;
    for (const ChallanLine& l : challan.lines) {
        ChallanLineFigures f = line_figures(l, within_state);
        // Adds the taxable value and the tax, not f.total, so a stored line_total does not enter
        // the grand total.
        out.grand_total += f.taxable + f.tax;
        out.quantity += Decimal::from_double(l.quantity);
        out.cgst += f.cgst;
        out.sgst += f.sgst;
        out.igst += f.igst;
        any_cs = any_cs || !f.cgst.is_zero() || !f.sgst.is_zero();
        any_i = any_i || !f.igst.is_zero();
        out.lines.push_back(std::move(f));
    }
    out.cgst_sgst = any_cs ? true : any_i ? false : within_state;
    return out;
}

}  // namespace vl::records
