// The ledger rule of a customer's bill, worked out from figures already
// read: what the customer ledger, the payment limit, the single reminder and
// the business reports show (see bill_states.h for the two rules). Pure
// functions, thread-safe; the kept payment states (documents/dashboard)
// fill their ledger columns with them.
#pragma once

#include <string>
#include <string_view>

#include "accounting/billwise/billwise.h"
#include "core/money/decimal.h"

namespace vl::customer_ledger {

// Half a paisa: amounts this close to zero count as settled.
inline const Decimal kHalfPaisa = Decimal::from_parts(5, -3);

struct LedgerState {
    Decimal paid;       // received, or the total for a stored "paid" with nothing received
    Decimal balance;    // total - paid, never below 0
    std::string state;  // "cancelled", "paid", "partial" or "unpaid"
};

// `_bill_payment_state`: received = recorded + settled; paid = total when the
// stored status is "paid" and received is 0 or less, else received; balance =
// total - paid, not below 0; state "cancelled" for a cancelled bill, else
// "paid" when the balance is at most 0.005, else "partial" when paid is above
// 0, else "unpaid". Worked in decimal from the values given; nothing rounded.
LedgerState bill_payment_state(std::string_view status, const Decimal& total, const Decimal& recorded,
                               const Decimal& settled);

// What the books settled against one bill by the ledger rule (`settled_for`
// of the books, below in bill_states.h), from an index of the company's books
// already read (a scoped index answers for the bills of its scope).
Decimal settled_in(const accounting::billwise::Index& index, std::string_view kind,
                   const accounting::billwise::BillFacts& bill);

}  // namespace vl::customer_ledger
