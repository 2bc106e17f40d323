#include "pdf/layouts/records/bill_records.h"

#include "gst/details/gst_details.h"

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
        "freight", "insurance", "round_off", "notes", "include_signature", "gst_details", "lr_no"});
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
    put(v, inv.freight, inv.insurance, inv.round_off, inv.notes, inv.include_signature ? 1 : 0, inv.gst_details,
        inv.lr_no);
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

LabelValuePairs transport_lines(const std::string& gst_details, const std::string& lr_no) {
    static const Columns cols = columns({"gst_details", "lr_no"});
    std::vector<Value> v;
    put(v, gst_details, lr_no);
    return gst_fields::transport_print(Row(cols, std::move(v)));
}

LabelValuePairs export_lines(const std::string& gst_details) {
    static const Columns cols = columns({"gst_details"});
    std::vector<Value> v;
    put(v, gst_details);
    return gst_fields::export_print(Row(cols, std::move(v)));
}

}  // namespace vl::pdf
