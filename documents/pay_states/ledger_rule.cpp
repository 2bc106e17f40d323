/*
 * Looks up in the books' index what was settled against a customer's bill, and turns that sum plus
 * the recorded payments into a paid amount, a balance and a state.
 */
#include "documents/pay_states/ledger_rule.h"

namespace vl::customer_ledger {

namespace billwise = accounting::billwise;

namespace {

bool is_rupees(const std::string& currency) { return currency.empty() || currency == "INR"; }

}  // namespace

LedgerState bill_payment_state(std::string_view status, const Decimal& total, const Decimal& recorded,
                               const Decimal& settled) {
    const Decimal received = recorded + settled;
    // A bill of 1000 stored as "paid" with nothing received gets paid 1000; with 400 received it
    // keeps 400, leaves a balance of 600 and so comes out as "partial".
    const Decimal paid = status == "paid" && received.sign() <= 0 ? total : received;
    Decimal balance = total - paid;
    // An overpaid bill ends with balance 0 while paid stays above the total.
    if (balance.sign() < 0) balance = Decimal();
    LedgerState out;
    out.paid = paid;
    out.balance = balance;
    if (status == "cancelled")
        out.state = "cancelled";
    else if (balance <= kHalfPaisa)
        out.state = "paid";
    else if (paid.sign() > 0)
        out.state = "partial";
    else
        out.state = "unpaid";
    return out;
}

Decimal settled_in(const billwise::Index& index, std::string_view kind, const billwise::BillFacts& bill) {
    const bool invoice = kind == "invoice";
    if (!is_rupees(bill.currency)) {
        // Outside rupees the lookup goes by invoice id, and the sum found is in hundredths: 12345
        // becomes 123.45.
        if (!invoice || !bill.id) return Decimal();
        auto it = index.realised_invoice.find(*bill.id);
        return it == index.realised_invoice.end() ? Decimal() : Decimal::from_parts(it->second, -2);
    }
    auto ledger = index.party_ledger("customer", bill.party_id, invoice ? bill.party_name : std::string());
    if (!ledger) return Decimal();
    return Decimal::from_double(index.settled(*ledger, bill.number, true).to_double());
}

}  // namespace vl::customer_ledger
