/*
 * Copies table rows into the plain records the bill layouts print: a sales bill takes its
 * transport lines ready made, while goods rows go through one reader that is told the column names
 * for rate, taxable value and taxes.
 */
#include "pdf/layouts/records/bill_records.h"


namespace vl::pdf {

SalesBill sales_bill(const Row& r, LabelValuePairs transport_lines) {
    SalesBill b;
    b.id = r.i("id");
    b.company_id = r.i("company_id");
    b.customer_id = r.i("customer_id");
    b.bill_no = r.s("bill_no");
    b.bill_date = r.s("bill_date");
    b.currency = r.s("currency");
    // The values go in by position, so they must follow the order of the party record's fields;
    // each "" keeps the place of a field this row does not fill.
    b.bill_to = {"", r.s("bill_to_address"), r.s("bill_to_country"), r.s("bill_to_state"),
                 r.s("bill_to_city"), "", r.s("bill_to_gst"), r.s("bill_to_email")};
    b.ship_to = {"", r.s("ship_to_address"), r.s("ship_to_country"), r.s("ship_to_state"), r.s("ship_to_city"),
                 "", "", ""};
    b.ship_to_same = r.i("ship_to_same") != 0;
    b.salesperson = r.s("salesperson");
    b.buyer_order_no = r.s("buyer_order_no");
    b.delivery_note_date = r.s("delivery_note_date");
    b.dispatched_through = r.s("dispatched_through");
    b.vehicle_no = r.s("vehicle_no");
    b.payment_terms = r.s("payment_terms");
    b.terms = r.s("terms");
    b.other_charges = r.d("other_charges");
    b.round_off = r.d("round_off");
    b.notes = r.s("notes");
    // A null flag counts as yes; only a value that reads as 0 leaves the signature out.
    b.include_signature = r["include_signature"].is_null() || r.i("include_signature") != 0;
    b.transport_lines = std::move(transport_lines);
    return b;
}

BillItem bill_item(const Row& r, const ItemColumns& c) {
    BillItem it;
    it.description = r.s("description");
    it.detail = r.s("detail");
    it.hsn_code = r.s("hsn_code");
    it.unit = r.s("unit");
    it.quantity = r.d("quantity");
    it.rate = r.d(c.rate);
    it.discount_percent = r.d("discount_percent");
    it.gst_rate = r.d("gst_rate");
    // Null leaves the field without a value, so it stays distinct from a stored 0.
    if (!r[c.taxable].is_null()) it.taxable = r.d(c.taxable);
    it.cgst = r.d(c.cgst);
    it.sgst = r.d(c.sgst);
    it.igst = r.d(c.igst);
    return it;
}

std::vector<BillItem> bill_items(const std::vector<Row>& rows, const ItemColumns& c) {
    std::vector<BillItem> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(bill_item(r, c));
    return out;
}

}  // namespace vl::pdf
