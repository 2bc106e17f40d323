// Reads only.
#include "documents/notes/note_sources.h"

#include "core/money/decimal.h"
#include "core/money/rounding.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::notes {

namespace {

// taxable / quantity to 4 places as a double (0 for no quantity).
double unit_rate(double taxable, double quantity) {
    // A zero quantity has no unit rate and would divide by zero, so it gives 0. A taxable value of
    // 100 over a quantity of 3 gives 33.3333.
    return quantity == 0 ? 0.0 : rounding::binary_to(taxable / quantity, 4);
}

}  // namespace

// ---------------------------------------------------------------- amended bills

std::optional<SourceBill> source_bill(Db& db, int64_t company_id, std::string_view kind, int64_t id) {
    // Each branch reads one kind of bill, looked up within the company, into the same shape, so
    // parse_form can treat them alike. A missing bill and an unknown kind both give none.
    SourceBill b;
    b.kind = std::string(kind);
    b.id = id;
    if (kind == "invoice") {
        auto r = invoice_store::for_note(db, id, company_id);
        if (!r) return std::nullopt;
        b.side = "sales";
        b.number = r->invoice_no;
        b.date = r->invoice_date;
        b.currency = r->currency;
        b.rate = r->exchange_rate;
        b.customer_id = r->customer_id;
        b.party_name = r->bill_to_name;
        b.party_gstin = r->bill_to_gst;
        b.party_state = r->bill_to_state;
        b.party_address = r->bill_to_address;
        // Must come before the export test: a blank currency left as it is would differ from INR
        // and could turn the invoice into an export one.
        if (b.currency.empty()) b.currency = "INR";
        // An export invoice billed in INR is not flagged, so parse_form then splits its tax by
        // state. A blank type counts as export, which leaves the currency to decide.
        b.is_export = (r->invoice_type == "export" || r->invoice_type.empty()) && b.currency != "INR";
        for (const auto& it : r->lines)
            b.items.push_back({it.product_id, it.description, it.hsn_code, it.unit, it.quantity, it.gst_rate,
                               unit_rate(it.taxable_value, it.quantity)});
        return b;
    }
    if (kind == "sales_bill") {
        auto found = sales_bill_store::find_with_customer(db, id, company_id);
        if (!found) return std::nullopt;
        const records::SalesBill& r = found->bill;
        b.side = "sales";
        b.number = r.bill_no;
        b.date = r.bill_date;
        b.currency = r.currency_or_inr();
        b.customer_id = r.customer_id;
        b.party_name = found->customer;
        b.party_gstin = r.bill_to.gst;
        b.party_state = r.bill_to.state;
        b.party_address = r.bill_to.address;
        // stored_items is given no company, so the find_with_customer call above has to succeed
        // first; that is what ties the id to the company.
        for (const auto& it : sales_bill_store::stored_items(db, id))
            b.items.push_back({it.product_id, it.description, it.hsn_code, it.unit, it.quantity, it.gst_rate,
                               unit_rate(it.taxable.to_double(), it.quantity)});
        return b;
    }
    if (kind == "purchase_entry") {
        // Company first, then id, the reverse of the invoice call above. Both are int64_t, so
        // swapped arguments would compile and look up the wrong bill.
        auto r = purchase_store::for_note(db, company_id, id);
        if (!r) return std::nullopt;
        b.side = "purchase";
        b.number = r->purchase_no;
        b.date = r->purchase_date;
        b.currency = r->currency;
        if (b.currency.empty()) b.currency = "INR";
        b.supplier_id = r->supplier_id;
        b.party_name = r->supplier_name;
        b.party_gstin = r->supplier_gst;
        b.party_state = r->supplier_state;
        b.party_address = r->supplier_address;
        for (const auto& it : r->lines)
            b.items.push_back({it.product_id, it.description, it.hsn_code, it.unit, it.quantity, it.gst_rate,
                               unit_rate(it.taxable, it.quantity)});
        return b;
    }
    return std::nullopt;
}

// The value of each choice is "kind:id", which parse_form splits at the colon, so the kind words
// must stay those of source_allowed and source_bill. Invoices come before sales bills, not merged
// by date, and an unknown side gives an empty list.
std::vector<Choice> bill_choices(Db& db, int64_t company_id, std::string_view side) {
    static const std::string dot = " \xC2\xB7 ";
    std::vector<Choice> out;
    if (side == "sales") {
        for (const auto& i : invoice_store::open_picks(db, company_id, 400))
            out.push_back({"invoice:" + std::to_string(i.id),
                           "Invoice " + i.invoice_no + dot + i.invoice_date + dot + i.bill_to_name});
        for (const auto& b : sales_bill_store::open_picks(db, company_id, 400))
            out.push_back({"sales_bill:" + std::to_string(b.id),
                           "Sales bill " + b.bill_no + dot + b.bill_date + dot + b.customer});
    } else if (side == "purchase") {
        for (const auto& p : purchase_store::picks(db, company_id, 400))
            out.push_back({"purchase_entry:" + std::to_string(p.id),
                           "Purchase " + p.purchase_no + dot + p.purchase_date + dot + p.supplier_name});
    }
    return out;
}

// ---------------------------------------------------------------- products

std::vector<Row> products(Db& db, int64_t company_id) {
    // Only active products are listed; the id settles the order of equal names.
    return db.query("SELECT id, name, hsn_code, unit, gst_rate FROM products WHERE company_id = ? AND is_active = 1 "
                    "ORDER BY name COLLATE NOCASE, id",
                    {company_id});
}

bool product_exists(Db& db, int64_t company_id, int64_t product_id) {
    // Unlike the list above, this accepts an inactive product, so a note can still name one that
    // is no longer listed.
    return db.query_one("SELECT 1 FROM products WHERE id = ? AND company_id = ?", {product_id, company_id}).has_value();
}

std::optional<int64_t> product_named(Db& db, int64_t company_id, std::string_view name) {
    // The whole name must match, with case ignored through SQLite's lower(), which by default
    // folds ASCII letters only. Where several products share a name the lowest id wins, active or
    // not.
    auto r = db.query_one("SELECT id FROM products WHERE company_id = ? AND lower(name) = lower(?) ORDER BY id LIMIT 1",
                          {company_id, name});
    if (!r) return std::nullopt;
    return r->i("id");
}

}  // namespace vl::notes
