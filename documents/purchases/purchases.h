// Purchase entries: the list, the entry form and its save, the entry page,
// the supplier's bill attached to an entry, the entry's PDF and the purchase
// register PDF of a period. Owner and accountants only.
#pragma once

#include <string>
#include <string_view>

#include "core/money/decimal.h"
#include "core/money/paise.h"

namespace vl::web {
class App;
}

namespace vl::purchases {

void register_purchase_routes(web::App& app);

// The trade-document routes registered together at start-up, first among the
// feature modules: purchase entries, the supplier ledger and expenses.
void register_feature_routes(web::App& app);

// Whether a purchase entry is intra-state: both states non-empty and equal
// after trimming, ASCII case ignored.
bool intra_state(std::string_view company_state, std::string_view supplier_state);

// The supplier's own bill number rule: 1 to 80 of A-Z a-z 0-9 "/" "-" "_".
bool purchase_no_ok(std::string_view s);

// A line's taxes from its taxable value and GST rate, rounded to paise on
// the binary value (ties to even).
struct LineTax {
    Money cgst, sgst, igst;
};
LineTax line_tax(const Decimal& taxable, double gst_rate, bool intra);

// What brings `gross` to a whole number, rounded to paise (both roundings on
// the binary value of its nearest double, ties to even): 100.5 -> -0.5,
// 101.5 -> 0.5. Throws std::domain_error for a gross no double holds.
Money round_off_for(const Decimal& gross);

inline constexpr const char* kPurchaseNoRule =
    "Enter a purchase number of up to 80 letters, numbers, slashes, dashes, or underscores.";
inline constexpr const char* kPurchaseNoTaken = "A purchase with this bill number is already recorded.";
inline constexpr const char* kCurrencyNotes = "Choose a valid currency and keep notes under 4,000 characters.";
inline constexpr const char* kNoCompleteItem = "Add at least one complete purchase item.";
inline constexpr const char* kProductNotActive = "Choose an active product belonging to this company.";
inline constexpr const char* kQuantityRate = "Purchase quantities must be positive and rates cannot be negative.";
inline constexpr const char* kHsnRule = "HSN code must contain 4 to 8 digits.";
inline constexpr const char* kTooLong = "An item unit or description is too long.";
inline constexpr const char* kNoItems = "Add at least one item to this purchase.";
inline constexpr const char* kNoDescription = "Every purchase item needs a description.";
inline constexpr const char* kInvalidPurchase = "Enter valid purchase details.";
inline constexpr const char* kPurchaseSaved = "Purchase saved.";
inline constexpr const char* kChooseFile = "Choose a photo or PDF of the supplier's bill first.";
inline constexpr const char* kBillAttached = "Bill attached.";
inline constexpr const char* kRegisterDates = "Choose a valid start and end date for the purchase register.";
inline constexpr const char* kPurchaseDate = "Enter the purchase date as YYYY-MM-DD.";

}  // namespace vl::purchases
