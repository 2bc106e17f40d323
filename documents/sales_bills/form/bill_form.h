// The one form for sales bills and older purchase bills, and its save.
//
// Routes (a signed-in user with an open company; <kind> is "sales" or
// "purchase", anything else 404; purchase bills only for the owner and
// accountants, 403 for staff):
//   GET,POST  /bills/<kind>/new              bill_form   a new bill; POST saves it
//   GET,POST  /bills/<kind>/<int:bid>/edit   bill_edit   a stored bill of the company (404); a
//                                                        sales bill only by its creator when staff (403)
//
// The save runs in one immediate vl::Transaction begun before the number in
// use is looked up, so two saves of one sales bill number at once cannot both
// pass and a refusal leaves the bill, its item rows, the GST details the
// masters learnt and the stock movements exactly as they were; the form is
// shown again with what was typed and the sentence as an error.
//
// A sales bill keeps its goods as item rows with GST per row; an older
// single-item sales bill becomes one at its first save here. A purchase bill
// keeps one item with typed tax rows (`taxes_json`).
//
// The form builds a draft and hands it to documents/sales_bills/store, which
// writes sales_bills, sales_bill_items, purchase_bills and the stock
// movements; customers / transporters / companies are written through the
// GST details' remember.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/money/money.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl {
namespace web {
class App;
class Request;
}  // namespace web
}  // namespace vl

namespace vl::sales_bills {

void register_bill_form_routes(web::App& app);

// The fourteen reference and transport texts of a sales bill, in the order
// the form and the columns use them; each is kept to its first 200 characters.
inline constexpr const auto& SALES_BILL_TEXT_FIELDS = sales_bill_store::kTextFields;

// One posted item row, checked, with its GST worked out.
using SalesLine = sales_bill_store::SalesLine;

// What the form posted: single fields trimmed, repeated ones as posted.
struct Posted {
    std::vector<std::pair<std::string, std::string>> raw;
    std::string f(std::string_view name) const;
    std::vector<std::string> list(std::string_view name) const;
    bool has(std::string_view name) const;
};

// `_sales_bill_lines_from_form`: the item rows to store, blank rows dropped;
// throws UserError with the first failing sentence. `bill_id` names the bill
// being edited, whose products may stay on it even when archived.
std::vector<SalesLine> sales_lines_from_form(Db& db, int64_t company_id, std::optional<int64_t> bill_id,
                                             const Posted& posted, std::string_view seller_state,
                                             std::string_view buyer_state);

// `_tax_rows_from_form`: the typed tax rows of an older purchase bill, blank
// pairs dropped; throws UserError with the first failing sentence.
std::vector<sales_bill_store::TaxRow> tax_rows_from_form(const Posted& posted);

// The totals a sales bill stores for its rows and other charges.
struct SalesTotals {
    Money items_subtotal;  // the rows' taxable values added up
    Money round_off;       // grand total - gross (0 unless rupees)
    Money grand_total;     // the gross, rounded half-up to whole rupees on a rupee bill
};
SalesTotals sales_totals(const std::vector<SalesLine>& lines, double other_charges, std::string_view currency);

// The refusals, in the order the checks run.
inline constexpr const char* kNumberLength = "Enter a bill number of 1 to 80 characters.";
inline constexpr const char* kBadDate = "Enter the bill date as DD/MM/YYYY.";
inline constexpr const char* kBadCurrency = "Choose a currency from the list.";
inline constexpr const char* kTextTooLong = "The description or notes are too long.";
inline constexpr const char* kNegative = "Quantity, unit price, and other charges cannot be negative.";
inline constexpr const char* kBadProduct = "Choose a valid product.";
inline constexpr const char* kInactiveProduct = "Choose an active product belonging to this company.";
inline constexpr const char* kBadParty = "Choose a valid customer or supplier.";
inline constexpr const char* kNeedSupplier = "Choose a supplier from the Suppliers list.";
inline constexpr const char* kBadGst = "Bill To GST number must be a valid 15-character GST number, or left blank.";
inline constexpr const char* kEmailTooLong = "The Bill To e-mail is too long.";
inline constexpr const char* kBadEmail = "Enter a valid Bill To e-mail or leave it blank.";
inline constexpr const char* kRowCount = "Check that every item row has all its values (up to 100 rows).";
inline constexpr const char* kNeedDescription = "Every item needs a description.";
inline constexpr const char* kItemTooLong = "An item description, detail line or unit is too long.";
inline constexpr const char* kDiscountGst = "Discount and GST must be from 0 to 100 percent.";
inline constexpr const char* kBadHsn = "HSN code must contain 4 to 8 digits.";
inline constexpr const char* kNeedStates =
    "Set your business state in Settings and choose the buyer's state to work out GST.";
inline constexpr const char* kNoItems = "Add at least one item with a description, quantity and rate.";
inline constexpr const char* kTaxRowCount = "Check the tax rows and use no more than 20.";
inline constexpr const char* kTaxName = "Enter a tax name of 1 to 60 characters.";
// "Sales bill number {bill_no} already exists. Use a different number."
std::string number_taken(const std::string& bill_no);
// "Enter a quantity greater than 0 for {desc}."
std::string zero_quantity(const std::string& description);

}  // namespace vl::sales_bills
