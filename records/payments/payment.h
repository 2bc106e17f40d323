// A payment as its store reads it: money received from a customer against an
// invoice or a sales bill, or money paid to a supplier. Field names are the
// columns' names.
//
// The amount is the `Decimal` of exactly what was stored: the payment forms
// keep the amount as typed once it comes to at least a paisa, so a stored
// payment is not always whole paise, and every balance adds them as stored.
// Pure values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/money/decimal.h"

namespace vl::records {

struct CustomerPayment {
    int64_t id = 0;
    std::optional<int64_t> customer_id;  // none once the customer is deleted
    // The bill it was recorded against; both none once that bill is deleted.
    std::optional<int64_t> invoice_id, sales_bill_id;
    Decimal amount;
    std::string payment_date, method, reference, notes;
    // Read with the payment: the bill's number ("Deleted bill" when the bill
    // is gone) and currency (blank when the bill is gone).
    std::string bill_no, currency;

    bool bill_deleted() const { return !invoice_id && !sales_bill_id; }
};

struct SupplierPayment {
    int64_t id = 0;
    int64_t supplier_id = 0;
    std::optional<int64_t> purchase_id;
    std::string payment_date, currency;
    Decimal amount;
    std::string payment_mode, notes;
    std::string supplier;  // the supplier's name (find only); empty when not read
};

}  // namespace vl::records
