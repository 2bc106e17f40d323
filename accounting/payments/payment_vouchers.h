// Payment and receipt vouchers: one money account paying out or taking in,
// lines against parties settled against their open bills ("Agst Ref"), on
// account or as an advance; the pending-bills list the form's script asks
// for; and the printable PDF of any voucher.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounting/vouchers/vouchers.h"

namespace vl {
class Db;
}
namespace vl::web {
class App;
}

namespace vl::accounting::payments {

void register_payment_routes(web::App& app);

// A line as typed on the form, kept to show the form again.
struct TypedLine {
    std::string ledger, kind, ref, amount;
};

struct PaymentInput {
    std::string kind;  // payment or receipt
    std::string vdate;
    std::string account;  // the money account's id as typed
    std::vector<TypedLine> lines;
    std::optional<int64_t> editing;  // the voucher being edited, left out of the pending bills
};

// The balanced voucher lines of the form: the money account first (credited
// with the total for a payment, debited for a receipt), then one line per
// filled position with its bill-wise detail. Throws AccountingError with the
// first refusal's sentence; reads only.
std::vector<VoucherLine> voucher_lines(Db& db, int64_t cid, const PaymentInput& in);

// A stored voucher as the form shows it, when it fits: exactly one money
// entry on the kind's side and at least one other entry, all on the other side.
struct FormFill {
    int64_t account = 0;
    std::vector<TypedLine> lines;
};
std::optional<FormFill> fit(Db& db, int64_t cid, int64_t voucher_id, const std::string& kind);

}  // namespace vl::accounting::payments
