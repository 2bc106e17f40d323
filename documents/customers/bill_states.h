// What was received against a customer's bill, by the two rules the program
// keeps apart:
//  - the ledger rule (`bill_payment_state`, in rule/ledger_rule.h, which
//    this header brings along): what the customer ledger, the
//    payment limit, the single reminder and the business reports show. It
//    adds the payments recorded here to what the books settled, rounds
//    nothing, and takes a stored "paid" with nothing received as fully paid;
//  - the worked-out payment state of the books (accounting/billwise), which
//    every other page and the due reminders use; reached here through
//    `invoice_pay_state`.
// Also the two totals the ledger needs: the sales bill total and the amount
// the books settled against one bill. The ledger rule's figures of every bill
// are also kept with its payment state (documents/pay_states/pay_states.h);
// the pages read them there when the connection can keep them.
//
// Pure functions are thread-safe; the others read on the caller's connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounting/billwise/billwise.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "documents/pay_states/ledger_rule.h"

namespace vl::customer_ledger {

// The amount the books settled against one bill of the company (`settled_for`
// of the books): for a rupee bill the vouchers that named its number on the
// customer's party ledger, for an invoice in another currency its export
// realizations, 0 for a sales bill in another currency. `kind` is "invoice" or
// "sales_bill"; `row` is the bill's own row.
Decimal settled_for(Db& db, int64_t company_id, std::string_view kind, const Row& row);
// The same for a bill whose facts are known.
Decimal settled_for(Db& db, int64_t company_id, std::string_view kind, const accounting::billwise::BillFacts& bill);

// The same for many bills of one company: what the books settled is read
// once, then each bill is a look-up.
class Settlements {
public:
    Settlements(Db& db, int64_t company_id);
    ~Settlements();
    Settlements(const Settlements&) = delete;
    Settlements& operator=(const Settlements&) = delete;
    Decimal settled(std::string_view kind, const Row& row) const;
    Decimal settled(std::string_view kind, const accounting::billwise::BillFacts& bill) const;

private:
    struct Impl;
    Impl* impl_;
};

// A sales bill's total in its currency (`_sales_bill_total`), from its row:
// the Decimal of the store's unrounded double, so to_double gives it back.
Decimal sales_bill_total(Db& db, const Row& bill);

// The worked-out payment state of an invoice (the books' rule), as the due
// reminders need it: total and received rounded to 2 places, balance, state.
using PayState = accounting::billwise::PayState;
// Made once per company and reused for each of its invoices.
class InvoiceStates {
public:
    InvoiceStates(Db& db, int64_t company_id);
    ~InvoiceStates();
    InvoiceStates(const InvoiceStates&) = delete;
    InvoiceStates& operator=(const InvoiceStates&) = delete;
    // `invoice` is the invoice's row (currency, customer_id, bill_to_name,
    // invoice_no, status), `total` its total in its currency.
    PayState invoice_state(const Row& invoice, const Decimal& total) const;
    PayState invoice_state(const accounting::billwise::BillFacts& invoice, const Decimal& total) const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace vl::customer_ledger
