// Tables read: purchase_entries, purchase_entry_items, suppliers,
// purchase_bills; the purchase notes through their store (records/notes).
#include "gst/returns/inward/inward.h"

#include <cmath>
#include <map>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "records/base/stored.h"
#include "records/notes/note_store.h"
#include "gst/summary/gst_summary.h"

namespace vl::gst {

namespace {

std::string currency_of(const Row& r) {
    std::string c(text::trim(r.s("currency")));
    return c.empty() ? "INR" : c;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

struct Lines {
    Decimal taxable, igst, cgst, sgst, nil;
};

}  // namespace

InwardSupplies inward(Db& db, int64_t company_id, std::string_view start, std::string_view end) {
    InwardSupplies out;
    const Params range{company_id, std::string(start), std::string(end)};

    // 1. Purchase entries: the sums of their lines, the untaxed lines' value as nil.
    std::map<int64_t, Lines> lines;
    for (const Row& r : db.query(
             "SELECT it.purchase_id, it.taxable, it.igst, it.cgst, it.sgst FROM purchase_entry_items it "
             "JOIN purchase_entries p ON p.id = it.purchase_id WHERE p.company_id = ? AND p.purchase_date >= ? "
             "AND p.purchase_date <= ? ORDER BY it.id",
             range)) {
        Lines& l = lines[r.i("purchase_id")];
        Decimal taxable = stored::amount(r["taxable"]), igst = stored::amount(r["igst"]),
                cgst = stored::amount(r["cgst"]), sgst = stored::amount(r["sgst"]);
        l.taxable += taxable;
        l.igst += igst;
        l.cgst += cgst;
        l.sgst += sgst;
        if (igst.is_zero() && cgst.is_zero() && sgst.is_zero()) l.nil += taxable;
    }
    for (const Row& r : db.query(
             "SELECT p.id, p.purchase_no, p.purchase_date, p.currency, s.name AS supplier, s.gst AS supplier_gst "
             "FROM purchase_entries p JOIN suppliers s ON s.id = p.supplier_id WHERE p.company_id = ? "
             "AND p.purchase_date >= ? AND p.purchase_date <= ? ORDER BY p.purchase_date, p.id",
             range)) {
        std::string currency = currency_of(r);
        if (currency != "INR") {
            out.skipped.push_back("Purchase " + r.s("purchase_no") + " (" + currency + "): left out");
            continue;
        }
        const Lines& l = lines[r.i("id")];
        InwardBill b;
        b.id = r.i("id");
        b.kind = "purchase_entry";
        b.number = r.s("purchase_no");
        b.date = r.s("purchase_date");
        b.supplier = r.s("supplier");
        b.gstin = upper(std::string(text::trim(r.s("supplier_gst"))));
        b.taxable = l.taxable;
        b.igst = l.igst;
        b.cgst = l.cgst;
        b.sgst = l.sgst;
        b.nil = l.nil;
        out.bills.push_back(std::move(b));
    }

    // 2. Older purchase bills: one line with typed tax rows.
    for (const Row& r : db.query(
             "SELECT b.id, b.bill_no, b.bill_date, b.currency, b.quantity, b.unit_price, b.other_charges, "
             "b.taxes_json, b.supplier_name, b.supplier_gst, s.id AS linked_id, s.name AS linked_name, "
             "s.gst AS linked_gst FROM purchase_bills b LEFT JOIN suppliers s ON s.id = b.supplier_id "
             "WHERE b.company_id = ? AND b.bill_date >= ? AND b.bill_date <= ? "
             "AND COALESCE(b.status, '') != 'cancelled' ORDER BY b.bill_date, b.id",
             range)) {
        std::string currency = currency_of(r);
        if (currency != "INR") {
            out.skipped.push_back("Purchase bill " + r.s("bill_no") + " (" + currency + "): left out");
            continue;
        }
        Decimal base = stored::amount(r["quantity"]) * stored::amount(r["unit_price"]) +
                       stored::amount(r["other_charges"]);
        TaxHeads heads = split_legacy(base, tax_rows(r.s("taxes_json")));
        InwardBill b;
        b.id = r.i("id");
        b.kind = "purchase_bill";
        b.number = r.s("bill_no");
        b.date = r.s("bill_date");
        b.supplier = r["linked_id"].is_null() ? r.s("supplier_name") : r.s("linked_name");
        std::string gstin(text::trim(r.s("linked_gst")));
        if (gstin.empty()) gstin = std::string(text::trim(r.s("supplier_gst")));
        b.gstin = upper(gstin);
        b.taxable = base;
        b.igst = heads.igst;
        b.cgst = heads.cgst;
        b.sgst = heads.sgst;
        if (heads.igst.is_zero() && heads.cgst.is_zero() && heads.sgst.is_zero()) b.nil = base;
        out.bills.push_back(std::move(b));
    }

    // 3. Purchase notes, signed: a debit note lowers the purchases and the credit.
    for (note_store::PurchaseSums& l : note_store::purchases_in(db, company_id, start, end)) {
        InwardNote n;
        n.number = std::move(l.note_no);
        n.date = std::move(l.note_date);
        n.supplier = std::move(l.party_name);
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
