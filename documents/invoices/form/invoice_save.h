// Inside the invoice form's room: the posted form, the checked header and
// rows the save writes, and the writer that stores them. Not for other rooms:
// they use invoice_form.h.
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

namespace vl::invoices {

// The plain text fields posted under their column's own name, in the order
// they are bound to the columns.
inline constexpr std::array<std::string_view, 33> INVOICE_FIELDS{
    "invoice_no",          "invoice_date",      "currency",          "other_reference",   "consignee",
    "buyer_other",         "country_origin",    "country_destination", "destination_state", "destination_city",
    "pre_carriage",        "place_of_receipt",  "terms",             "transport_mode",    "port_of_loading",
    "port_of_discharge",   "place_of_delivery", "payment_terms",     "marks_nos",         "packages_kind",
    "unit_of_measure",     "notes",             "invoice_type",      "delivery_note",     "delivery_note_date",
    "reference_no",        "buyer_order_no",    "buyer_order_date",  "dispatch_doc_no",   "dispatched_through",
    "lr_no",               "vehicle_no",        "salesperson"};

// The snapshot columns: bill-to, ship-to, ship_to_same, seller.
inline constexpr std::array<std::string_view, 18> INVOICE_SNAPSHOT_FIELDS{
    "bill_to_name",  "bill_to_address", "bill_to_country", "bill_to_state", "bill_to_city",   "bill_to_email",
    "bill_to_phone", "bill_to_gst",     "ship_to_name",    "ship_to_address", "ship_to_country", "ship_to_state",
    "ship_to_city",  "ship_to_phone",   "ship_to_gst",     "ship_to_same",  "seller_gst",     "seller_state"};

// What a copied invoice does not take over.
inline constexpr std::array<std::string_view, 11> COPY_SKIP{
    "invoice_no",       "invoice_date",   "other_reference", "reference_no",    "delivery_note", "delivery_note_date",
    "buyer_order_no",   "buyer_order_date", "dispatch_doc_no", "lr_no",         "vehicle_no"};

// The fifteen party fields the page fills from a source invoice.
inline constexpr std::array<std::string_view, 15> PARTY_FIELDS{
    "bill_to_name",  "bill_to_address", "bill_to_country", "bill_to_state", "bill_to_city",   "bill_to_email",
    "bill_to_phone", "bill_to_gst",     "ship_to_name",    "ship_to_address", "ship_to_country", "ship_to_state",
    "ship_to_city",  "ship_to_phone",   "ship_to_gst"};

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
    std::vector<std::pair<std::string, Value>> snapshot;  // the 18 snapshot columns
    double freight = 0, insurance = 0;
    RateChoice rate;
    gst_fields::GstDetails gst;
    bool include_signature = false;
    std::string seller_state;  // the company's GST state, trimmed
};

// Runs the header checks in order; throws UserError (or HttpError 404 for a
// customer or consignee of another company).
CheckedHeader check_header(web::Request& req, const Posted& posted, const Row& company,
                           const std::optional<Row>& stored);

// The type a save uses: the stored one, else the posted one (export unless
// "domestic").
std::string invoice_type_of(const std::optional<Row>& stored, std::string_view posted_type);

struct GoodsLine {
    std::optional<int64_t> product_id;
    double cost_price = 0;
    std::string description, detail, hsn_code, unit, uqc;
    double quantity = 0, unit_price = 0, discount = 0, gst_rate = 0;
    GstLineTotals totals;
};
struct PackingLine {
    std::string marks, kind, description;
    double bundles = 0, net = 0, gross = 0;
};
// The rows that will be stored (blank ones already dropped).
struct CheckedLines {
    std::vector<GoodsLine> goods;
    std::vector<PackingLine> packing;
};

// Checks every goods and packing row before anything is written; throws
// UserError with the first failing sentence. Reads the products of the
// company and the product ids on the invoice's stored rows.
CheckedLines check_lines(Db& db, int64_t company_id, std::optional<int64_t> invoice_id, const Posted& posted,
                         std::string_view seller_state, std::string_view buyer_state);

// `_local_time_text` of now.
std::string local_time_now();

}  // namespace vl::invoices

// The invoice writes of the save. Tables written: invoices, invoice_items,
// packing_lines. Every function runs inside the caller's Transaction, never
// commits, and touches only the company's invoice.
namespace vl::invoices::writer {

// The header as one save writes it: the checked fields with the number
// taken, the round-off and the GST details record's stored text.
struct HeaderWrite {
    const CheckedHeader& header;
    std::string number;
    double round_off = 0;
    std::string gst_details;
};

// Inserts the invoice with its company, packing-page token and creator;
// returns its id.
int64_t insert_header(Db& db, int64_t company_id, const HeaderWrite& w, const std::string& token, int64_t user_id);
// Rewrites every header column the form owns, limited to the company.
void update_header(Db& db, int64_t company_id, int64_t invoice_id, const HeaderWrite& w);
// Deletes the stored rows and inserts the checked ones in order.
void replace_lines(Db& db, int64_t invoice_id, const CheckedLines& lines);

}  // namespace vl::invoices::writer
