/*
 * Reads invoices, purchase entries and older purchase bills through their stores and reshapes them
 * into BillRecords, appended to one vector the readers share. bills() chooses the readers by kind,
 * lets the handed-in source append sales bills, and sorts at the end, so a reader may append in
 * whatever order suits it. Foreign invoice amounts are multiplied by the invoice's rate before
 * they are rounded, while purchase amounts get no conversion. The source sits in one process-wide
 * slot and has to be set before sales bills can appear.
 */
#include "exchange/excel_out/bills.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "records/base/bill_totals.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::exchange::excel_out {

namespace {

// Rounds half-up while still in Decimal: 25.625 gives 25.63. two_places turns to double only after
// that.
Decimal cents(const Decimal& d) { return d.round(2, Rounding::half_up); }
double two_places(const Decimal& d) { return cents(d).to_double(); }

// A function-local static is built at the first call, so a source can be handed in during start-up
// whatever the order in which files are initialised. Until then it holds an empty function, which
// bills() tests for.
SalesBillSource& sales_bill_source() {
    static SalesBillSource source;
    return source;
}

// 1234567.5 -> "1,234,567.50".
std::string grouped(const Decimal& amount) {
    return group_digits(amount.to_fixed(2, Rounding::half_up), DigitGroups::thousands);
}

void invoices(Db& db, int64_t company_id, const std::string& start, const std::string& end,
              std::vector<BillRecord>& out) {
    for (const int64_t id : invoice_store::live_ids_between(db, company_id, start, end)) {
        const auto inv = invoice_store::find(db, id, company_id);
        // The ids and the documents are separate reads; an id that finds nothing is skipped.
        if (!inv) continue;
        const auto totals = records::invoice_totals(*inv);
        const bool rupees = inv->currency.empty() || inv->currency == "INR";
        Decimal rate = Decimal::from_double(1.0);
        // Rupee invoices ignore a stored rate. A missing or zero rate leaves 1, since multiplying
        // by zero would wipe out the amounts.
        if (!rupees && inv->exchange_rate && !inv->exchange_rate->is_zero()) rate = *inv->exchange_rate;

        BillRecord b;
        b.type = "Invoice";
        b.number = b.voucher_number = inv->invoice_no;
        b.date = inv->invoice_date;
        b.party = inv->bill_to.name.empty() ? "Customer" : inv->bill_to.name;
        b.party_gstin = inv->bill_to.gst;
        b.party_state = inv->bill_to.state;
        b.party_address = inv->bill_to.address;
        b.currency = inv->currency.empty() ? "INR" : inv->currency;
        // For USD 1000 at 83.5 the note reads "USD 1,000.00 @ 83.5". The rate is shortened in this
        // text alone; the amounts use it in full.
        if (!rupees)
            b.notes = inv->currency + " " + grouped(totals.grand_total.decimal()) + " @ " +
                      general_number(rate.to_double());
        for (const auto& l : inv->lines) {
            BillItem i;
            i.name = l.description.empty() ? "Item" : l.description;
            i.hsn = l.hsn_code;
            i.quantity = l.quantity;
            i.unit = l.unit;
            // Price and taxable are converted and rounded separately: 1.23 at 83.456 gives 102.65,
            // while 100 of them, taxable 123.00, give 10265.09 and not 10265.00.
            i.rate = two_places(l.unit_price * rate);
            i.discount_percent = l.discount_percent;
            i.gst_rate = l.gst_rate;
            i.taxable = cents(l.counted_taxable() * rate);
            i.cgst = cents(l.cgst_amount * rate);
            i.sgst = cents(l.sgst_amount * rate);
            i.igst = cents(l.igst_amount * rate);
            b.items.push_back(std::move(i));
        }
        // Freight, insurance and the invoice's own round-off.
        b.charges = rounding::document(
            (totals.grand_total.decimal() - totals.taxable_total.decimal() - totals.tax_total.decimal()) * rate);
        // Converted from the grand total in one step, not summed from the items. Two lines of 1.00
        // at 83.335 show 83.34 each, yet the total is 166.67.
        b.total = rounding::document(totals.grand_total.decimal() * rate);
        out.push_back(std::move(b));
    }
}

void purchase_entries(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                      std::vector<BillRecord>& out) {
    for (const int64_t id : purchase_store::ids_between(db, company_id, start, end)) {
        const auto p = purchase_store::find(db, company_id, id);
        if (!p) continue;
        BillRecord b;
        b.type = "Purchase";
        b.number = p->purchase_no;
        b.voucher_number = p->entry_no.empty() ? p->purchase_no : p->entry_no;
        b.date = p->purchase_date;
        b.party = p->supplier.name.value_or("");
        b.party_gstin = p->supplier.gst;
        b.party_state = p->supplier.state;
        b.party_address = p->supplier.address;
        b.notes = p->notes;
        b.currency = p->currency.empty() ? "INR" : p->currency;
        for (const auto& l : p->lines) {
            BillItem i;
            i.name = l.description.empty() ? "Item" : l.description;
            i.hsn = l.hsn_code;
            i.quantity = l.quantity;
            i.unit = l.unit;
            i.rate = l.rate.to_double();
            i.gst_rate = l.gst_rate;
            i.taxable = Decimal::from_double(l.taxable.to_double());
            i.cgst = Decimal::from_double(l.cgst.to_double());
            i.sgst = Decimal::from_double(l.sgst.to_double());
            i.igst = Decimal::from_double(l.igst.to_double());
            b.items.push_back(std::move(i));
        }
        // The entry's own total is taken, not a sum of the items; charges keeps its default here.
        b.total = rounding::document(p->total());
        out.push_back(std::move(b));
    }
}

// The single-line purchase bills kept from before purchase entries: the
// base is quantity x price, and each typed tax row goes to the head its name
// says.
void purchase_bills(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                    std::vector<BillRecord>& out) {
    const auto bills = sales_bill_store::live_purchase_bills_dated(db, company_id, start, end);
    for (const auto& r : bills) {
        const double quantity = r.quantity;
        const Decimal price = Decimal::from_double(r.unit_price);
        // The base is rounded before tax is worked out on it: 2.5 at 10.25 is 25.625, so 25.63,
        // and 9% of that is 2.3067, so 2.31.
        const Decimal base = cents(Decimal::from_double(quantity) * price);
        Decimal cgst, sgst, igst;
        double gst_rate = 0;
        for (const auto& t : bill_totals::readable_tax_rows(r.taxes_json)) {
            const Decimal tax = cents(base * Decimal::from_double(t.rate) / Decimal::from_double(100.0));
            // Matched in lower case and in part, so "CGST 9%" goes to cgst; a name with neither
            // cgst nor sgst falls to igst. The rates add up, 9 and 9 giving a gst_rate of 18.
            const std::string name = text::lower(t.name);
            if (name.find("cgst") != std::string::npos)
                cgst += tax;
            else if (name.find("sgst") != std::string::npos)
                sgst += tax;
            else
                igst += tax;
            gst_rate += t.rate;
        }
        const Decimal charges = cents(Decimal::from_double(r.other_charges));

        BillRecord b;
        b.type = "Purchase bill";
        b.number = b.voucher_number = r.bill_no;
        b.date = r.bill_date;
        b.party = r.supplier_name;
        b.party_gstin = r.supplier_gst;
        b.party_address = r.supplier_address;
        b.notes = r.notes;
        b.currency = r.currency_or_inr();
        BillItem i;
        i.name = r.description.empty() ? "Item" : r.description;
        i.quantity = quantity == 0 ? 1.0 : quantity;
        i.rate = price.to_double();
        i.gst_rate = gst_rate;
        i.taxable = base;
        i.cgst = cgst;
        i.sgst = sgst;
        i.igst = igst;
        b.items.push_back(std::move(i));
        b.charges = rounding::document(charges);
        // Adds parts already rounded, so it agrees with the item's amounts: 25.63 + 2.31 + 2.31 is
        // 30.25 when there are no other charges.
        b.total = rounding::document(base + cgst + sgst + igst + charges);
        out.push_back(std::move(b));
    }
}

}  // namespace

void set_sales_bill_source(SalesBillSource source) { sales_bill_source() = std::move(source); }

std::vector<BillRecord> bills(Db& db, int64_t company_id, const std::string& kind, const std::string& start,
                              const std::string& end) {
    std::vector<BillRecord> out;
    if (kind == "sales") {
        invoices(db, company_id, start, end, out);
        if (sales_bill_source()) sales_bill_source()(db, company_id, start, end, out);
    } else {
        purchase_entries(db, company_id, start, end, out);
        purchase_bills(db, company_id, start, end, out);
    }
    // ISO dates sort rightly as text, but numbers do too: "10" comes before "9". Being stable, the
    // sort leaves records with the same date and number in the order the readers appended them.
    std::stable_sort(out.begin(), out.end(), [](const BillRecord& a, const BillRecord& b) {
        return a.date != b.date ? a.date < b.date : a.number < b.number;
    });
    return out;
}

std::string general_number(double v) {
    // Keeps "nan" and "inf" out of the text.
    if (!std::isfinite(v)) return "0";
    char buf[64];
    // Six significant digits suit rates, not large amounts: 1234567 would come out as
    // "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%.6g", v);
    std::string s = buf;
    if (s == "-0") s = "0";
    return s;
}

}  // namespace vl::exchange::excel_out
