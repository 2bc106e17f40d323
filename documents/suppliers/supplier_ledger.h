// The supplier ledger (what is owed per currency, and recording a payment)
// and the payment receipts of supplier and customer payments. The ledger and
// the supplier receipt are for the owner and accountants; the customer
// receipt for every member. The PDFs of older bills belong to the bill pages.
#pragma once

#include <string>

namespace vl::web {
class App;
}

namespace vl::suppliers {

void register_supplier_ledger_routes(web::App& app);

// "SP-000042" / "CR-000042": the prefix and the id with at least six digits.
std::string receipt_number(const std::string& prefix, long long id);

inline constexpr const char* kPaymentRule =
    "Enter a positive amount, valid currency, and Cash, UPI, or Bank payment mode.";
inline constexpr const char* kPaymentNotes = "Payment notes must be 1,000 characters or fewer.";
inline constexpr const char* kOverBalance = "Payment cannot exceed the supplier balance for this currency.";
inline constexpr const char* kPaymentRecorded = "Supplier payment recorded.";
inline constexpr const char* kInvalidPayment = "Enter valid payment details.";
inline constexpr const char* kPaymentDate = "Enter the payment date as YYYY-MM-DD.";

}  // namespace vl::suppliers
