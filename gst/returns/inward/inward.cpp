// Tables read: purchase_bills, suppliers; the purchase entries and the
// purchase notes through their stores (records/purchases, records/notes).
#include "gst/returns/inward/inward.h"

#include <cmath>
#include <map>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "records/base/stored.h"
#include "records/notes/note_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"
#include "gst/summary/gst_summary.h"

namespace vl::gst {

namespace {

// Changes only a to z, so the result does not hang on the locale and other bytes pass through.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

InwardSupplies inward(Db& db, int64_t company_id, std::string_view start, std::string_view end) {
    InwardSupplies out;

    // 1. Purchase entries: the sums of their lines, the untaxed lines' value as nil.
    for (purchase_store::ForReturns& e : purchase_store::for_returns(db, company_id, start, end)) {
        // A blank currency counts as INR, and the comparison is exact. Any other currency is
        // reported before a bill is built, so it reaches no total: number P-7 in USD gives
        // "Purchase P-7 (USD): left out".
        std::string currency(text::trim(e.currency));
        if (currency.empty()) currency = "INR";
        if (currency != "INR") {
            out.skipped.push_back("Purchase " + e.purchase_no + " (" + currency + "): left out");
            continue;
        }
        InwardBill b;
        b.id = e.id;
        b.kind = "purchase_entry";
        // The texts are moved out of the store's row, so the number, date and supplier of `e` must
        // not be read after this.
        b.number = std::move(e.purchase_no);
        b.date = std::move(e.purchase_date);
        b.supplier = std::move(e.supplier);
        b.gstin = upper(std::string(text::trim(e.supplier_gst)));
        b.taxable = e.taxable;
        b.igst = e.igst;
        b.cgst = e.cgst;
        b.sgst = e.sgst;
        b.nil = e.untaxed;
        out.bills.push_back(std::move(b));
    }

    // 2. Older purchase bills: one line with typed tax rows.
    for (const auto& r :
         sales_bill_store::live_purchase_bills_with_supplier(db, company_id, std::string(start), std::string(end))) {
        std::string currency(text::trim(r.bill.currency));
        if (currency.empty()) currency = "INR";
        if (currency != "INR") {
            out.skipped.push_back("Purchase bill " + r.bill.bill_no + " (" + currency + "): left out");
            continue;
        }
        const Decimal& base = r.base;
        TaxHeads heads = split_legacy(base, tax_rows(r.bill.taxes_json));
        InwardBill b;
        b.id = r.bill.id;
        b.kind = "purchase_bill";
        b.number = r.bill.bill_no;
        b.date = r.bill.bill_date;
        // A linked supplier row gives the name. The GSTIN is also taken from it first, but falls
        // back to the one on the bill itself when the linked one is blank.
        b.supplier = r.linked_id ? r.linked_name : r.bill.supplier_name;
        std::string gstin(text::trim(r.linked_gst));
        if (gstin.empty()) gstin = std::string(text::trim(r.bill.supplier_gst));
        b.gstin = upper(gstin);
        b.taxable = base;
        b.igst = heads.igst;
        b.cgst = heads.cgst;
        b.sgst = heads.sgst;
        // With no tax under any head the whole base is nil. With some tax, nil stays zero, as a
        // single base is not split into taxed and untaxed parts.
        if (heads.igst.is_zero() && heads.cgst.is_zero() && heads.sgst.is_zero()) b.nil = base;
        out.bills.push_back(std::move(b));
    }

    // 3. Purchase notes, signed: a debit note lowers the purchases and the credit.
    for (note_store::PurchaseSums& l : note_store::purchases_in(db, company_id, start, end)) {
        InwardNote n;
        n.number = std::move(l.note_no);
        n.date = std::move(l.note_date);
        n.supplier = std::move(l.party_name);
        // Only the exact type "debit" is negative. A debit note of 1,000 with 90 CGST and 90 SGST
        // is kept as -1,000, -90 and -90, so a reader just adds it to the bills.
        n.sign = l.note_type == "debit" ? -1 : 1;
        const Decimal k(n.sign);
        n.taxable = l.taxable * k;
        n.igst = l.igst * k;
        n.cgst = l.cgst * k;
        n.sgst = l.sgst * k;
        out.notes.push_back(std::move(n));
    }
    return out;
}

}  // namespace vl::gst
