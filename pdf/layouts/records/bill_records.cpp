#include "pdf/layouts/records/bill_records.h"


namespace vl::pdf {

namespace {

using Columns = std::shared_ptr<const std::vector<std::string>>;

Columns columns(std::vector<std::string> names) { return std::make_shared<const std::vector<std::string>>(names); }

template <class... T>
void put(std::vector<Value>& v, const T&... x) {
    (v.emplace_back(x), ...);
}

void party(std::vector<Value>& v, const PartySnapshot& p, bool with_email) {
    put(v, p.name, p.address, p.country, p.state, p.city, p.phone, p.gst);
    if (with_email) v.emplace_back(p.email);
}

}  // namespace

Row invoice_row(const Invoice& inv) {
    // clang-format off
    static const Columns cols = columns({
        "id", "company_id", "customer_id", "invoice_no", "invoice_date", "currency", "unit_of_measure",
        "bill_to_name", "bill_to_address", "bill_to_country", "bill_to_state", "bill_to_city", "bill_to_phone",
        "bill_to_gst", "bill_to_email",
        "ship_to_name", "ship_to_address", "ship_to_country", "ship_to_state", "ship_to_city", "ship_to_phone",
        "ship_to_gst", "ship_to_same",
        "other_reference", "buyer_other", "country_origin", "country_destination", "destination_state",
        "destination_city", "pre_carriage", "place_of_receipt", "terms", "transport_mode", "port_of_loading",
        "port_of_discharge", "place_of_delivery", "payment_terms",
        "salesperson", "buyer_order_no", "delivery_note_date", "dispatched_through", "vehicle_no",
        "freight", "insurance", "round_off", "notes", "include_signature"});
    // clang-format on
    std::vector<Value> v;
    v.reserve(cols->size());
    put(v, inv.id, inv.company_id, inv.customer_id, inv.invoice_no, inv.invoice_date, inv.currency,
        inv.unit_of_measure);
    party(v, inv.bill_to, true);
    party(v, inv.ship_to, false);
    put(v, inv.ship_to_same ? 1 : 0);
    put(v, inv.other_reference, inv.buyer_other, inv.country_origin, inv.country_destination, inv.destination_state,
        inv.destination_city, inv.pre_carriage, inv.place_of_receipt, inv.terms, inv.transport_mode,
        inv.port_of_loading, inv.port_of_discharge, inv.place_of_delivery, inv.payment_terms);
    put(v, inv.salesperson, inv.buyer_order_no, inv.delivery_note_date, inv.dispatched_through, inv.vehicle_no);
    put(v, inv.freight, inv.insurance, inv.round_off, inv.notes, inv.include_signature ? 1 : 0);
    return Row(cols, std::move(v));
}

Row item_row(const BillItem& it) {
    static const Columns cols =
        columns({"description", "detail", "hsn_code", "unit", "quantity", "unit_price", "discount_percent", "gst_rate",
                 "taxable_value", "cgst_amount", "sgst_amount", "igst_amount"});
    std::vector<Value> v;
    v.reserve(cols->size());
    put(v, it.description, it.detail, it.hsn_code, it.unit, it.quantity, it.rate, it.discount_percent, it.gst_rate,
        it.taxable, it.cgst, it.sgst, it.igst);
    return Row(cols, std::move(v));
}

Row packing_row(const PackingLine& p) {
    static const Columns cols = columns({"marks_nos", "kind_of_pkgs", "description", "bundles", "net_wt", "gross_wt"});
    std::vector<Value> v;
    v.reserve(cols->size());
    put(v, p.marks_nos, p.kind_of_pkgs, p.description, p.bundles, p.net_wt, p.gross_wt);
    return Row(cols, std::move(v));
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
