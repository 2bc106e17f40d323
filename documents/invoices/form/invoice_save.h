// Inside the invoice form's room: the posted form, the checked header and
// lines, and the draft the save hands to the invoice store. Not for other
// rooms: they use invoice_form.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/money.h"
#include "documents/invoices/form/invoice_form.h"
#include "gst/details/gst_details.h"
#include "records/invoices/invoice.h"

namespace vl::invoices {

// The plain text fields posted under their column's own name, with the
// field of the invoice record each one fills.
struct InvoiceField {
    std::string_view name;
    std::string records::Invoice::*member;
};
inline const std::array<InvoiceField, 33> INVOICE_FIELDS{{
    {"invoice_no", &records::Invoice::invoice_no},
    {"invoice_date", &records::Invoice::invoice_date},
    {"currency", &records::Invoice::currency},
    {"other_reference", &records::Invoice::other_reference},
    {"consignee", &records::Invoice::consignee},
    {"buyer_other", &records::Invoice::buyer_other},
    {"country_origin", &records::Invoice::country_origin},
    {"country_destination", &records::Invoice::country_destination},
    {"destination_state", &records::Invoice::destination_state},
    {"destination_city", &records::Invoice::destination_city},
    {"pre_carriage", &records::Invoice::pre_carriage},
    {"place_of_receipt", &records::Invoice::place_of_receipt},
    {"terms", &records::Invoice::terms},
    {"transport_mode", &records::Invoice::transport_mode},
    {"port_of_loading", &records::Invoice::port_of_loading},
    {"port_of_discharge", &records::Invoice::port_of_discharge},
    {"place_of_delivery", &records::Invoice::place_of_delivery},
    {"payment_terms", &records::Invoice::payment_terms},
    {"marks_nos", &records::Invoice::marks_nos},
    {"packages_kind", &records::Invoice::packages_kind},
    {"unit_of_measure", &records::Invoice::unit_of_measure},
    {"notes", &records::Invoice::notes},
    {"invoice_type", &records::Invoice::invoice_type},
    {"delivery_note", &records::Invoice::delivery_note},
    {"delivery_note_date", &records::Invoice::delivery_note_date},
    {"reference_no", &records::Invoice::reference_no},
    {"buyer_order_no", &records::Invoice::buyer_order_no},
    {"buyer_order_date", &records::Invoice::buyer_order_date},
    {"dispatch_doc_no", &records::Invoice::dispatch_doc_no},
    {"dispatched_through", &records::Invoice::dispatched_through},
    {"lr_no", &records::Invoice::lr_no},
    {"vehicle_no", &records::Invoice::vehicle_no},
    {"salesperson", &records::Invoice::salesperson},
}};

// What a copied invoice does not take over.
inline constexpr std::array<std::string_view, 11> COPY_SKIP{
    "invoice_no",       "invoice_date",   "other_reference", "reference_no",    "delivery_note", "delivery_note_date",
    "buyer_order_no",   "buyer_order_date", "dispatch_doc_no", "lr_no",         "vehicle_no"};

// The fifteen party fields the page fills from a source invoice.
inline constexpr std::array<std::string_view, 15> PARTY_FIELDS{
    "bill_to_name",  "bill_to_address", "bill_to_country", "bill_to_state", "bill_to_city",   "bill_to_email",
    "bill_to_phone", "bill_to_gst",     "ship_to_name",    "ship_to_address", "ship_to_country", "ship_to_state",
    "ship_to_city",  "ship_to_phone",   "ship_to_gst"};
// A party field of the invoice by its name in PARTY_FIELDS.
std::string party_field(const records::Invoice& inv, std::string_view name);

inline constexpr std::array<std::string_view, 10> GOODS_LISTS{
    "item_desc", "item_qty", "item_price", "item_hsn", "item_unit", "item_discount", "item_gst_rate",
    "item_product", "item_detail", "item_uqc"};
inline constexpr std::array<std::string_view, 6> PACKING_LISTS{"pk_marks", "pk_kind", "pk_desc",
                                                               "pk_bundles", "pk_net", "pk_gross"};

// The posted form as read once: single fields trimmed, repeated fields raw.
struct Posted {
    std::multimap<std::string, std::string> raw;
    // The first value of a field, trimmed (`f`); empty when missing.
    std::string f(const std::string& name) const;
    bool has(const std::string& name) const { return raw.count(name) != 0; }
    // Every value of a repeated field in posted order.
    std::vector<std::string> list(std::string_view name) const;
    // Every field beginning with "g_" (first values), for the GST details.
    gst_fields::Form gst_form() const;
};
Posted read_posted(const web::Request& req);

struct RateChoice {
    double rate = 1;
    std::string source = "fixed";
    std::string updated;
};

// The header as the save writes it (checks B1 to B16).
struct CheckedHeader {
    std::string type;                        // export or domestic
    std::map<std::string, std::string> fields;  // the 33 INVOICE_FIELDS, final
    std::optional<int64_t> customer_id, consignee_id;
    InvoiceParty buyer, ship;
    bool ship_to_same = true;
    std::string seller_gst, seller_state_stored;  // the company's as stored
    double freight = 0, insurance = 0;
    RateChoice rate;
    gst_fields::GstDetails gst;
    bool include_signature = false;
    std::string seller_state;  // the company's GST state, trimmed
};

// Runs the header checks in order; throws UserError (or HttpError 404 for a
// customer or consignee of another company).
CheckedHeader check_header(web::Request& req, const Posted& posted, const Row& company,
                           const std::optional<records::Invoice>& stored);

// The type a save uses: the stored one, else the posted one (export unless
// "domestic").
std::string invoice_type_of(const std::optional<records::Invoice>& stored, std::string_view posted_type);

// The lines that will be stored (blank ones already dropped), each goods
// line priced by gst_line_totals.
struct CheckedLines {
    std::vector<records::InvoiceLine> goods;
    std::vector<records::PackingLine> packing;
};

// Checks every goods and packing row before anything is written; throws
// UserError with the first failing sentence. Reads the products of the
// company and the product ids on the invoice's stored rows.
CheckedLines check_lines(Db& db, int64_t company_id, std::optional<int64_t> invoice_id, const Posted& posted,
                         std::string_view seller_state, std::string_view buyer_state);

// The draft the save hands to the invoice store: the checked header with the
// number taken, the lines, the round-off and the GST details record.
records::Invoice draft_of(const CheckedHeader& h, const std::string& number, CheckedLines lines);

// `_local_time_text` of now.
std::string local_time_now();

}  // namespace vl::invoices
