// One saved invoice or sales bill in the common GST shape (`GstBill`, every
// amount in rupees), what it still lacks for an e-invoice and an e-way bill,
// and the two portal payloads built from it.
//
// `load` reads the bill; nothing here writes to the database. The checks never
// refuse a save: they only say, in plain words, why a payload cannot be made
// yet. The bill forms call `load` and `readiness` right after a save and warn
// with the problem lists; the GST screens build the payloads.
//
// Rupee amounts are `Money` (a unit price to 3 places a `Decimal`), turned
// into the doubles the portals take only in the payloads: products of a
// quantity, a price and the exchange rate are worked in binary floating point
// and every rounding is the nearest of the binary value with exact ties to
// even (`round_amount`, rounding::binary); sums of rounded amounts are exact.
//
// Everything is pure and thread-safe apart from `load`, which reads through the
// caller's connection (one connection per thread, as the Db says).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "gst/details/gst_details.h"

namespace vl::gst {

// Bill total in rupees above which an e-way bill is expected. Only for
// reminders: nothing here refuses a smaller bill.
inline constexpr double EWB_LIMIT = 50000;

// The two bill kinds the GST documents accept, with their tables.
struct Kind {
    std::string_view kind, table;
};
inline constexpr std::array<Kind, 2> KINDS{{{"invoice", "invoices"}, {"sales_bill", "sales_bills"}}};
bool is_kind(std::string_view kind);

// The official GST rates in percent.
inline constexpr std::array<double, 13> GST_RATES{0, 0.1, 0.25, 1, 1.5, 3, 5, 6, 7.5, 12, 18, 28, 40};

// E-invoice document number (whole-text match): 1 to 16 characters of capital
// letters, digits, "/" and "-", the first a capital letter or a digit 1 to 9.
inline constexpr std::string_view DOC_NO_RE = "[A-Z1-9][A-Z0-9/-]{0,15}";

// Reason tables of the portal actions, code and label, in the order offered.
struct Reason {
    std::string_view code, label;
};
inline constexpr std::array<Reason, 4> IRN_REASONS{
    {{"1", "Duplicate"}, {"2", "Data entry mistake"}, {"3", "Order cancelled"}, {"4", "Others"}}};
// Codes 2 and 3 are the other way round from IRN_REASONS.
inline constexpr std::array<Reason, 4> EWB_CANCEL_REASONS{
    {{"1", "Duplicate"}, {"2", "Order cancelled"}, {"3", "Data entry mistake"}, {"4", "Others"}}};
inline constexpr std::array<Reason, 4> VEHICLE_REASONS{
    {{"1", "Due to break down"}, {"2", "Due to transhipment"}, {"3", "Others"}, {"4", "First time"}}};
// There is no code 3.
inline constexpr std::array<Reason, 5> EXTEND_REASONS{{{"1", "Natural calamity"},
                                                       {"2", "Law and order situation"},
                                                       {"4", "Transhipment"},
                                                       {"5", "Accident"},
                                                       {"99", "Others"}}};

// The nearest of the binary value to `places` decimals, an exact tie going to
// the even digit. The only rounding of this module.
double round_amount(double value, int places);

// Seller, buyer or ship-to party. `trade_name`, `phone` and `email` stay empty
// on the ship-to block, `country` on the seller block.
struct Party {
    std::string gstin, legal_name, trade_name, address, city, pin, state, state_code, country, phone, email;
    bool operator==(const Party&) const = default;
};

// One goods line. `qty`, `rate` (price in the bill's currency),
// `discount_percent` and `gst_rate` as stored; the rest in rupees, rounded
// (`unit_price` to 3 places, the others to paise), all 0 without an exchange
// rate.
struct Item {
    std::string desc, hsn;
    double qty = 0;
    std::string unit, uqc;
    double rate = 0, discount_percent = 0, gst_rate = 0;
    Money gross;
    Decimal unit_price;
    Money discount, taxable, cgst, sgst, igst, total;
    bool operator==(const Item&) const = default;
};

// The GST details' transport block, plus the bill's own cleaned `vehicle_no`
// and its transport document number (`lr_no`) as `doc_no`.
struct Transport {
    std::string transporter_name, transporter_id, mode, vehicle_type, distance_km, doc_date, vehicle_no, doc_no;
    bool operator==(const Transport&) const = default;
};

// The GST details' export block; all empty on domestic invoices and sales bills.
struct Export {
    std::string type, port_code, shipping_bill_no, shipping_bill_date, country_code, port_pin, port_state;
    bool operator==(const Export&) const = default;
};

struct GstBill {
    std::string kind;  // "invoice" or "sales_bill", as asked
    int64_t id = 0;
    std::string type;                  // "export", "domestic" or "sales_bill"
    std::string number, date, status;  // empty text when none; date ISO
    std::string currency;              // "INR" when empty
    double rate = 0;                   // rupees per unit: 1 for INR; an invoice's exchange rate (0 when none); 0 on a
                                       // sales bill in another currency
    Money foreign_total;               // grand total in the bill's own currency
    Party seller, buyer, ship;
    bool same_ship = false;  // the bill's ship_to_same
    std::string pos;         // place of supply: a state name, "Other Country" or empty
    std::string pos_code;    // "96" on an export invoice, else the code of `pos` (empty when unknown)
    std::vector<Item> items;
    Money other;      // freight + insurance, or a sales bill's other charges, in rupees
    Money total;      // grand total in rupees
    Money round_off;  // total less the item totals less `other`
    Transport transport;
    Export export_;                  // `export` is a keyword
    gst_fields::GstDetails details;  // the whole stored GST details record
};

// The company's bill `bill_id` of `kind`; nothing when it does not exist or
// belongs to another company. `company` is the full `companies` row (the seller
// falls back on its gst, gst_legal_name, company_name, address, gst_city,
// gst_pin, gst_state, phone, email). Throws std::invalid_argument for a kind
// that is not in KINDS, DbError for an engine failure.
std::optional<GstBill> load(Db& db, const Row& company, std::string_view kind, int64_t bill_id);

// What keeps each payload from being made, in the order of the checks; both
// empty when the bill is ready.
struct Readiness {
    std::vector<std::string> einvoice, ewb;
    bool operator==(const Readiness&) const = default;
};
Readiness readiness(const GstBill& bill);

// A built payload: compact JSON text with the keys in the portal's order and
// no problems, or empty text and every problem found.
struct Payload {
    std::string json;
    std::vector<std::string> problems;
};
// The e-invoice JSON (schema 1.1).
Payload einvoice(const GstBill& bill);
// The e-way-bill JSON.
Payload ewaybill(const GstBill& bill);
// The request that makes an e-way bill from the IRN of the bill's e-invoice,
// as compact JSON text. Call it only for a bill whose `ewaybill` had no problem.
std::string ewb_by_irn_payload(const GstBill& bill, std::string_view irn);

// An address as two lines of at most 100 characters each (pieces at line
// breaks and commas, joined by ", "; a piece that fits neither is dropped).
std::pair<std::string, std::string> address_lines(std::string_view address);

}  // namespace vl::gst
