/*
 * Copies stored bill rows, column by column, into the records the PDF layouts take. sales_bill
 * builds the head of the bill from one row, and items has the store fetch the goods rows and
 * passes each through bill_item. The two do not depend on each other, so a caller may use them in
 * either order.
 */
#include "documents/sales_bills/print/bill_print.h"

#include <utility>

#include "records/sales_bills/sales_bill_store.h"

namespace vl::bill_print {

pdf::SalesBill sales_bill(const Row& r, pdf::LabelValuePairs transport_lines) {
    pdf::SalesBill b;
    b.id = r.i("id");
    b.company_id = r.i("company_id");
    b.customer_id = r.i("customer_id");
    b.bill_no = r.s("bill_no");
    b.bill_date = r.s("bill_date");
    b.currency = r.s("currency");
    // The parts are filled by position, so their order must follow the fields of the record.
    // Delivery has no tax number or e-mail, hence its blank last places.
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
    // Null counts as yes: only a stored 0 leaves the signature out.
    b.include_signature = r["include_signature"].is_null() || r.i("include_signature") != 0;
    b.transport_lines = std::move(transport_lines);
    return b;
}

namespace {

pdf::BillItem bill_item(const Row& r) {
    pdf::BillItem it;
    it.description = r.s("description");
    it.detail = r.s("detail");
    it.hsn_code = r.s("hsn_code");
    it.unit = r.s("unit");
    it.quantity = r.d("quantity");
    it.rate = r.d("rate");
    it.discount_percent = r.d("discount_percent");
    it.gst_rate = r.d("gst_rate");
    // A null taxable leaves the field as the record initialises it, instead of overwriting it with
    // a number read from null.
    if (!r["taxable"].is_null()) it.taxable = r.d("taxable");
    it.cgst = r.d("cgst");
    it.sgst = r.d("sgst");
    it.igst = r.d("igst");
    return it;
}

}  // namespace

std::vector<pdf::BillItem> items(Db& db, const Row& bill) {
    const auto rows = sales_bill_store::sales_bill_items(db, bill);
    std::vector<pdf::BillItem> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(bill_item(r));
    return out;
}

}  // namespace vl::bill_print
