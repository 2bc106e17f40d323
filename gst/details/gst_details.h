// The GST details record kept on every invoice and sales bill (column
// `gst_details`, JSON text): legal names, PIN and state codes of seller, buyer
// and ship-to party, the place of supply, the transport block and, on export
// invoices, the export block. Facts the bill already has (buyer name, address,
// GSTIN; vehicle number `vehicle_no`, transport document `lr_no`) are not repeated.
//
// Writers go through `parse` (checks the submitted form) and `dumps` (stored
// form). Readers go through `load`, which accepts any JSON layout and never
// fails. `remember` and `save_party_extras` write the masters inside the
// caller's transaction and never commit; everything else is pure and thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/user_error.h"
#include "records/parties/party.h"

namespace vl {

class Db;
class Row;

namespace gst_fields {

// One block: field name to text. Sorted, as the stored form writes it.
using Block = std::map<std::string, std::string>;
// Submitted form fields by name.
using Form = std::map<std::string, std::string>;

struct GstDetails {
    Block seller, buyer, ship, transport, export_;  // `export` in the stored JSON
    std::string place_of_supply;
    // Other top-level members found in a stored record, as compact JSON text,
    // kept so that a rewrite of one block loses nothing else.
    std::map<std::string, std::string> other;

    // A field of a block, empty text when missing.
    static const std::string& get(const Block& b, const std::string& field);
    bool operator==(const GstDetails&) const = default;
};

inline constexpr std::array<std::string_view, 3> PARTY_KEYS{"legal_name", "pin", "state_code"};
inline constexpr std::array<std::string_view, 6> TRANSPORT_KEYS{"transporter_name", "transporter_id", "mode",
                                                                "vehicle_type",     "distance_km",    "doc_date"};
inline constexpr std::array<std::string_view, 7> EXPORT_KEYS{"type",         "port_code", "shipping_bill_no",
                                                             "shipping_bill_date", "country_code", "port_pin",
                                                             "port_state"};

// The record of a bill row with every block present. A row without a
// `gst_details` column, text that is not JSON, or JSON that is not an object
// gives the empty record; a block that is missing or not an object is empty.
// Non-text values inside a block read as their JSON text (null as empty).
GstDetails load(const Row& row);
GstDetails load_text(std::string_view json);

// Builds the record from the submitted `g_` form fields, testing formats in a
// fixed order; throws UserError with the first failing sentence. `kind` is
// "invoice" or "sales_bill"; buyer_state / ship_state are the bill-to and ship-to
// state names (fallbacks for the state codes); `is_export` for export invoices.
GstDetails parse(const Form& form, std::string_view kind, std::string_view buyer_state = {},
                 std::string_view ship_state = {}, bool is_export = false);

// Stored text: compact JSON, keys sorted by character code at every level, every
// character outside ASCII as \uXXXX with lower-case hex (surrogate pairs beyond
// U+FFFF).
std::string dumps(const GstDetails& details);

// The bill's vehicle number cleaned (upper case, no blanks, "-", "." or "/"),
// or empty; throws UserError when the cleaned number is not a vehicle number.
std::string check_vehicle(std::string_view value);

// The form's `g_` field values: the posted ones when a refused form is shown
// again, otherwise from the saved record of `row`, the company (seller, when
// the saved seller block is empty) and the chosen customer / consignee rows.
// Null pointers mean "none".
Form form_values(const Row* row, const Row& company, const Row* party, const Row* consignee, const Form* posted);
// The same with the saved record given as its stored text (none: a new bill).
Form form_values(std::optional<std::string_view> saved_details, const Row& company, const Row* party,
                 const Row* consignee, const Form* posted);

// Writes what a saved record teaches to the masters: the buyer's legal name,
// PIN and state code to the customer (and `buyer_gstin` to an empty `gst`),
// the ship-to values to the consignee (both through the party store), the
// transporter (matched ignoring the case of A-Z) to `transporters`, the
// seller's legal name, PIN and city to the company. Runs in the caller's
// transaction; does not commit.
void remember(Db& db, const Row& company, const GstDetails& details, std::optional<int64_t> customer_id = {},
              std::optional<int64_t> consignee_id = {}, std::string_view buyer_gstin = {});

using PrintPairs = std::vector<std::pair<std::string, std::string>>;
// The (label, value) pairs of a bill PDF's transport box, or none. Dates show
// as DD-MM-YYYY; a stored date that cannot be read shows as stored.
PrintPairs transport_print(const Row& row);
// The same from a bill's stored GST details text and transport document number.
PrintPairs transport_print(std::string_view gst_details, std::string_view lr_no);
// The same for an export invoice PDF's export box.
PrintPairs export_print(const Row& row);
PrintPairs export_print(std::string_view gst_details);

struct Transporter {
    std::string name, transporter_id;
    bool operator==(const Transporter&) const = default;
};
// The company's transporters ordered by name (character-code order).
std::vector<Transporter> transporters(Db& db, int64_t company_id);

using PartyExtras = records::PartyExtras;
// Reads legal_name, pin, state_code and state of the customer or supplier form;
// throws UserError for a bad PIN or state code (label "The").
PartyExtras party_extras(const Form& form);
// Stores the three values on row `row_id` of `table` ("customers" or
// "suppliers"; anything else throws std::invalid_argument), only within the
// company, through the party store. Does not commit.
void save_party_extras(Db& db, std::string_view table, int64_t row_id, int64_t company_id, const PartyExtras& extras);

// An ISO 8601 calendar date as read from forms: YYYY-MM-DD, YYYYMMDD and the
// week dates YYYY-Www, YYYYWww, YYYY-Www-D, YYYYWwwD; nothing otherwise.
std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view s);
// A date as people in India type it into a form: the day first, DD/MM/YYYY
// (also with "-" or "." between the parts, and a day or month of one
// digit), or any form parse_iso_date reads; nothing otherwise (a day that
// does not exist included).
std::optional<std::chrono::year_month_day> parse_form_date(std::string_view s);

}  // namespace gst_fields
}  // namespace vl
