// The payment state of a bill, worked out each time it is shown, and the open
// bills of a party ledger.
//
// A bill's state (paid, partly paid, unpaid, cancelled) is never a stored
// choice: it comes from the customer or supplier payments entered against the
// bill, the realisations booked against a foreign-currency export invoice in
// its own currency, and the "Agst Ref" allocation lines of vouchers that name
// the bill by its number (typed in the accounting screens or read from a
// Tally file). Allocations only settle rupee bills: a voucher line is rupees,
// and a dollar bill is settled by dollars.
//
// Reads customer_payments, supplier_payments, export_realizations,
// acc_ledgers, acc_vouchers, acc_entries and acc_bill_allocs. Writes nothing.
// Amounts are rupees (or the bill's currency) as Money: every sum is taken in
// whole paise, never as a running double. A bill's total comes in as the
// caller holds it and is taken to paise by the binary rule, as its pages
// have always shown it.
//
// One Index per page, on the page's own connection: it loads the company's
// sums with a fixed handful of grouped queries, then answers for any number
// of bills without another query. Not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "records/sales_bills/purchase_bill.h"
#include "records/sales_bills/sales_bill.h"

namespace vl::web {
class App;
}

namespace vl::accounting::billwise {

// The worked-out payment state of one bill.
struct PayState {
    Money total;          // the caller's total
    Money received;       // received (or paid) against it; a paid bill's never above total
    Money balance;        // total - received, never below 0
    std::string state;    // paid, partial, unpaid or cancelled
    std::string label;    // "Paid", "Partly Paid", "Unpaid", "Cancelled"
    std::string currency; // the bill's code, INR when empty
};

// State -> display text.
extern const std::map<std::string, std::string, std::less<>> LABELS;
// The display text of a state: LABELS, else each word's first letter capitalised.
std::string label(std::string_view state);
inline std::string pay_label(std::string_view state) { return label(state); }

// The state rule shared by the four *_state functions: a bill stored as paid
// with nothing recorded, what whole paise settle, the cancelled status.
PayState state_of(Money total, Money received, std::string_view stored_status, std::string_view currency);

// Whitespace runs made one blank, trimmed, letter case folded (ASCII).
std::string ledger_name_key(std::string_view name);

// The bills an Index is asked about, when that is a known few (one page of
// a list): their ids and their numbers, as allocation lines name them.
struct Scope {
    std::vector<int64_t> invoices, sales_bills, purchases;
    std::vector<std::string> numbers;
};

class Index {
public:
    Index(Db& db, int64_t company_id);
    // Answers only for the bills of `scope` (for any other bill it may
    // answer 0): the same figures for them, read by their ids and numbers
    // instead of from the whole company's sums (a scope of thousands of
    // bills reads those all the same).
    Index(Db& db, int64_t company_id, const Scope& scope);

    int64_t company_id = 0;
    // Sums in paise, by document id.
    std::unordered_map<int64_t, int64_t> paid_invoice;      // customer_payments per invoice_id
    std::unordered_map<int64_t, int64_t> paid_sales_bill;   // customer_payments per sales_bill_id
    std::unordered_map<int64_t, int64_t> realised_invoice;  // export_realizations.amount_fc per invoice_id
    std::unordered_map<int64_t, int64_t> paid_purchase;     // supplier_payments per purchase_id
    // "party:c:<id>" / "party:s:<id>" -> ledger id.
    std::unordered_map<std::string, int64_t> party_codes;
    // ledger_name_key(name) -> ledger id (every ledger of the company).
    std::unordered_map<std::string, int64_t> ledger_names;
    // (ledger id, lower-cased reference) -> (debit side, credit side) Agst Ref totals in paise.
    std::map<std::pair<int64_t, std::string>, std::pair<int64_t, int64_t>> named;

    // The ledger of a party: by its code (kind "customer" -> party:c:, else
    // party:s:) when there is an id, else/then by name. Nothing when none.
    std::optional<int64_t> party_ledger(std::string_view kind, std::optional<int64_t> party_id,
                                        std::string_view name = "") const;
    // The Agst Ref total of the ledger for `ref` (letter case ignored): the
    // credit side when receivable, else the debit side.
    Money settled(int64_t ledger_id, std::string_view ref, bool receivable) const;
};

// The facts of a bill the state functions read, for callers that hold them
// outside a Row (a list's own records). `number` is invoice_no, bill_no or
// purchase_no; `party_id` the customer or supplier id; `party_name` the
// bill-to or supplier name used when no party ledger has the id.
struct BillFacts {
    std::optional<int64_t> id, party_id;
    std::string number, party_name, currency, status;
};

// The caller gives the bill's total (any places: it is taken to paise by the
// binary rule); these never work it out. The row is read by column name; a
// missing column or null counts as the default.
PayState invoice_state(const Index& index, const BillFacts& invoice, const Decimal& total);
PayState sales_bill_state(const Index& index, const BillFacts& bill, const Decimal& total);
PayState purchase_entry_state(const Index& index, const BillFacts& entry, const Decimal& total);
PayState purchase_bill_state(const Index& index, const BillFacts& bill, const Decimal& total);
// What the states read of a sales bill's record, and of an older purchase
// bill's (its supplier as party).
BillFacts facts_of(const records::SalesBill& bill);
BillFacts facts_of(const records::PurchaseBill& bill);

PayState invoice_state(const Index& index, const Row& invoice, const Decimal& total);
PayState sales_bill_state(const Index& index, const Row& bill, const Decimal& total);
PayState purchase_entry_state(const Index& index, const Row& entry, const Decimal& total);
PayState purchase_bill_state(const Index& index, const Row& bill, const Decimal& total);

struct PendingBill {
    std::string ref;
    std::string date;  // YYYY-MM-DD; empty for the opening balance
    Money total;
    Money pending;
    std::optional<int64_t> voucher_id;  // none for the opening balance
};

struct PendingBills {
    std::vector<PendingBill> bills;  // oldest first
    Money advance;                   // money no bill took, never negative
    Money balance;                   // sum of pending - advance (negative when in advance)
};

// The open bills of a party ledger at `as_of` (an ISO date or a text whose
// first 10 characters are one; anything else throws std::invalid_argument).
// side "receivable" reads the ledger as a customer's (bills are debits); any
// other value as a supplier's. `exclude_voucher` is left out (the voucher
// being edited). A ledger of another company gives nothing.
PendingBills pending_bills(Db& db, int64_t company_id, int64_t ledger_id, std::string_view side,
                           std::string_view as_of, int64_t exclude_voucher = 0);

// The voucher settlements of one bill by direct queries (no Index): kind
// "invoice", "sales_bill", "purchase_entry", anything else an older purchase
// bill. A foreign-currency invoice answers its realisations in its currency;
// any other foreign-currency bill 0.
Money settled_for(Db& db, int64_t company_id, std::string_view kind, const Row& row);
Money settled_for(Db& db, int64_t company_id, std::string_view kind, const BillFacts& bill);

// The state of one invoice without an Index, by direct queries (a page that
// shows a single bill): its customer payments plus settled_for.
PayState invoice_state(Db& db, int64_t company_id, const Row& invoice, const Decimal& total);
PayState invoice_state(Db& db, int64_t company_id, const BillFacts& invoice, const Decimal& total);

// Offers label() to every page template as the lambda `pay_label`:
// {{#pay_label}}partial{{/pay_label}} -> "Partly Paid" (in the user's language).
void register_pay_label(web::App& app);

}  // namespace vl::accounting::billwise
