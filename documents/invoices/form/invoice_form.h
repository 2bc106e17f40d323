// The invoice form and its save: the one page on which a company makes and
// changes its export and domestic invoices, and the one save that turns the
// posted form into a numbered invoice with goods rows, packing rows, GST per
// line, the GST details record, stock movements and a whole-unit grand total.
//
// Routes (a signed-in user with an open company):
//   GET,POST  /invoices/new              invoice_form       new invoice; ?type=domestic, ?copy=<iid>
//   GET,POST  /invoices/<int:iid>/edit   invoice_form       a stored invoice of the company (404), staff
//                                                           only their own (403)
//   GET       /bill-numbers/check        bill_number_check  JSON {exists, suggested}; ?series=&date=&exclude=&number=
//
// The save runs in one immediate vl::Transaction begun before the numbers in
// use are read; any refusal rolls back the number, the counter, the rows and
// the stock movements together and shows the form again with what was typed.
// Tables written (invoice_writer.h): invoices, invoice_items, packing_lines,
// bill_sequences (through numbering), stock_movements (through stock),
// customers / consignees / transporters / companies (through gst remember).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {
class Db;
class Row;
namespace web {
class App;
class Request;
}  // namespace web
}  // namespace vl

namespace vl::invoices {

void register_invoice_form_routes(web::App& app);

// Reads one posted field, raw; missing fields as empty text.
using FieldReader = std::function<std::string(const std::string& field)>;

struct InvoiceParty {
    std::string name, address, country, state, city, phone, email, gst;
    bool operator==(const InvoiceParty&) const = default;
};

// The party block of the fields `{prefix}_name`, `_address`, `_phone`, `_gst`,
// `_email` (only with include_email; lower-cased), `_country`, `_state`,
// `_city`, each trimmed. Throws UserError with the first failing sentence:
// the GSTIN, the lengths ("Bill To details are too long."), the e-mail, then
// the place (names stored as the location file spells them).
InvoiceParty validated_invoice_party(const FieldReader& read, std::string_view prefix, bool include_email,
                                     const std::string& location_data);
InvoiceParty validated_invoice_party(const web::Request& req, std::string_view prefix, bool include_email);

struct BillLocation {
    std::string address, country, state, city;
    bool operator==(const BillLocation&) const = default;
};
// `{prefix}_address`, `_country`, `_state`, `_city`: the place first, then
// the address ("Bill To address is too long." beyond 4000 characters).
BillLocation validated_bill_location_fields(const FieldReader& read, std::string_view prefix,
                                            const std::string& location_data);
BillLocation validated_bill_location_fields(const web::Request& req, std::string_view prefix);

// The warning after a saved invoice (kind "invoice") or sales bill (kind
// "sales_bill"): "Still missing for e-invoice: ...; ... | for e-way bill: ...
// . The bill is saved; add these when you need them." Flashed with category
// "warning" when there is something to say; a failure is only logged.
void flash_gst_readiness(web::Request& req, std::string_view kind, int64_t bill_id);

// The notice text for the two gap lists, or empty: the e-invoice part only
// when `einvoice_applies` (the buyer has a GSTIN or the bill is an export
// invoice), the e-way-bill part only when `eway_applies` (the rupee total is
// above the e-way-bill limit); at most six gaps a part, then "...".
std::string readiness_notice(const std::vector<std::string>& einvoice_gaps, const std::vector<std::string>& eway_gaps,
                             bool einvoice_applies, bool eway_applies);

// The company's default payment terms for a new invoice: the column trimmed,
// "D.A" when the column is missing or null. Also the template lambda
// {{#default_payment_terms}}{{/default_payment_terms}} for the open company.
std::string default_payment_terms(const Row& company);

// A new packing-page token: 24 bytes of the secure random source as URL-safe
// Base64 without padding (32 characters).
std::string new_invoice_token();

// The round-off of an invoice: each value taken by its shortest decimal text
// and added in decimal; the sum rounded half-up to whole units, and the
// difference rounded half-up to 2 places (1234.50 -> 0.50, 1234.49 -> -0.49).
double invoice_round_off(const std::vector<double>& line_amounts, double freight, double insurance);

// The refusals of the form, in the order the checks run.
inline constexpr const char* kNumberLength = "Enter an invoice number of 1 to 80 characters.";
inline constexpr const char* kBadDate = "Enter the invoice date as DD/MM/YYYY.";
inline constexpr const char* kBadCurrency = "Choose a currency from the list.";
inline constexpr const char* kBadRate = "Enter an exchange rate greater than 0.";
inline constexpr const char* kTooLong = "One of the invoice details is too long.";
inline constexpr const char* kBadCustomer = "Choose a valid customer.";
inline constexpr const char* kNeedStates = "Enter the buyer's state and set your business state in Settings to calculate GST.";
inline constexpr const char* kBadConsignee = "Choose a valid consignee.";
inline constexpr const char* kNegativeCharges = "Freight and insurance cannot be negative.";
inline constexpr const char* kRowCount = "Check that each invoice row has all its values and use no more than 100 rows.";
inline constexpr const char* kNegativeRow = "Quantities, package counts, weights, and prices cannot be negative.";
inline constexpr const char* kGoodsValues = "Check that every goods row has all its values.";
inline constexpr const char* kDetailLong = "The item detail line must be 300 characters or less.";
inline constexpr const char* kBadProduct = "Choose a valid product for the invoice row.";
inline constexpr const char* kInactiveProduct = "Choose an active product belonging to this company.";
inline constexpr const char* kBadHsn = "HSN code must contain 4 to 8 digits.";
inline constexpr const char* kBadUnit = "Choose a valid unit for every goods row.";
inline constexpr const char* kBadDiscount = "Discount must be from 0 to 100 percent.";
inline constexpr const char* kBadGstRate = "GST rate must be from 0 to 100 percent.";
inline constexpr const char* kGstStates = "Enter both the business state and buyer state to calculate GST.";
inline constexpr const char* kPackingValues = "Check that every packing row has all its values.";
inline constexpr const char* kPackingWeights = "Packing weights cannot be negative.";
inline constexpr const char* kPackingMarks = "Packing marks and package type must be 120 characters or less.";
inline constexpr const char* kSaved = "Invoice saved.";
inline constexpr const char* kBadSeries = "Choose a valid series.";
// "No live rate for {currency} is available right now. Type the exchange rate
// (for example the customs or bank rate)."
std::string no_live_rate(std::string_view currency);

}  // namespace vl::invoices
