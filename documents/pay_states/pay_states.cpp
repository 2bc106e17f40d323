#include "documents/pay_states/pay_states.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounting/billwise/billwise.h"
#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/rounding.h"
#include "core/numbering/numbering.h"
#include "documents/pay_states/ledger_rule.h"
#include "records/base/stored.h"
#include "records/sales_bills/sales_bill_store.h"
#include "records/invoices/invoice_store.h"
#include "records/payments/payment_store.h"

namespace vl::pay_states {

namespace {

namespace billwise = accounting::billwise;

// Scoped reads name every bill; past this many the company's grouped sums
// are cheaper (the billwise index decides the same way).
constexpr size_t kScopeLimit = 2000;

// What the pending list shows of a bill and sorts and groups it by: its
// stored date, the party's name and phone as the list shows them.
struct Shown {
    std::string date, party, phone;
};

// The ledger rule's figures of one bill: what the books settled (exact),
// what the customer payments of the bill add up to, and the state the
// customer ledger and the business report work out from them.
struct LedgerFigures {
    double total = 0;  // the bill's total as its store gives it, unrounded
    double recorded = 0;
    Decimal settled;
    customer_ledger::LedgerState st;
};

LedgerFigures ledger_figures(std::string_view status, double total, double recorded, Decimal settled) {
    LedgerFigures f;
    f.total = total;
    f.recorded = recorded;
    f.settled = std::move(settled);
    f.st = customer_ledger::bill_payment_state(status, Decimal::from_double(total), Decimal::from_double(recorded),
                                               f.settled);
    return f;
}

void keep(Db& db, const char* kind, int64_t id, int64_t company_id, const std::string& number, const Shown& shown,
          const billwise::PayState& st, const LedgerFigures& lf) {
    const std::string party = shown.party.empty() ? std::string("(no name)") : shown.party;
    const auto due = day_number(shown.date);
    // The balance in paise too, so the list's sums are exact.
    const int64_t paise = st.balance.paise();
    db.execute(
        "INSERT OR REPLACE INTO bill_pay_states (kind, bill_id, company_id, ref_key, total, received, balance, "
        "state, currency, bill_total, recorded, settled, ledger_paid, ledger_balance, ledger_state, due_day, party, "
        "party_key, number, phone, balance_paise) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {kind, id, company_id, text::lower(number), st.total.to_double(), st.received.to_double(), st.balance.to_double(), st.state, st.currency,
         lf.total, lf.recorded, lf.settled.to_string(), lf.st.paid.to_double(), lf.st.balance.to_double(), lf.st.state,
         due ? Value(*due) : Value(), party, text::casefold(party), number, shown.phone, paise});
}

// What the customer payments of each bill add up to, summed by the database
// as the business report always summed them: the whole company's at once, or
// those of the bills being worked out, read together rather than bill by bill.
class Recorded {
public:
    // The whole company's sums.
    Recorded(Db& db, int64_t company_id) {
        payment_store::each_amount_total_by_bill(db, company_id, payment_store::kInvoice,
                                                 [&](int64_t id, const Decimal& sum) { invoices_[id] = sum.to_double(); });
        payment_store::each_amount_total_by_bill(db, company_id, payment_store::kSalesBill,
                                                 [&](int64_t id, const Decimal& sum) { bills_[id] = sum.to_double(); });
    }
    // The sums of these bills only.
    Recorded(Db& db, int64_t company_id, const std::vector<int64_t>& invoice_ids,
             const std::vector<int64_t>& sales_bill_ids) {
        payment_store::each_amount_total_of_bills(db, company_id, payment_store::kInvoice, invoice_ids,
                                                  [&](int64_t id, const Decimal& sum) { invoices_[id] = sum.to_double(); });
        payment_store::each_amount_total_of_bills(db, company_id, payment_store::kSalesBill, sales_bill_ids,
                                                  [&](int64_t id, const Decimal& sum) { bills_[id] = sum.to_double(); });
    }
    double invoice(int64_t id) const { return of(invoices_, id); }
    double sales_bill(int64_t id) const { return of(bills_, id); }

private:
    // A bill without payments adds up to 0, as TOTAL over no rows does.
    static double of(const std::unordered_map<int64_t, double>& sums, int64_t id) {
        auto it = sums.find(id);
        return it == sums.end() ? 0.0 : it->second;
    }
    std::unordered_map<int64_t, double> invoices_, bills_;
};

// The bills without a kept row (those above `seen`, with it), worked out as
// the pending walk always did and kept. Runs inside the caller's write
// transaction.
void keep_missing(Db& db, int64_t company_id, Seen* seen = nullptr) {
    // The invoice's goods are added by the database the way the invoice
    // store adds one invoice's, so a total agrees with its page to the bit.
    auto invoices = invoice_store::without_pay_state(db, company_id, seen ? seen->invoice : 0);
    auto bills = sales_bill_store::without_pay_state(db, company_id, seen ? seen->sales_bill : 0);
    if (invoices.empty() && bills.empty()) return;

    // The store worked every sales bill's total out as it read them: one
    // whose stored tax rows cannot be read has failed the whole list, and
    // nothing is kept.

    std::optional<billwise::Index> index;
    std::optional<Recorded> recorded;
    const bool whole_company = invoices.size() + bills.size() > kScopeLimit;
    if (whole_company) {
        recorded.emplace(db, company_id);
        index.emplace(db, company_id);
    } else {
        billwise::Scope scope;
        for (const auto& r : invoices) {
            scope.invoices.push_back(r.i("id"));
            scope.numbers.push_back(r.s("invoice_no"));
        }
        for (const auto& b : bills) {
            scope.sales_bills.push_back(b.bill.id);
            scope.numbers.push_back(b.bill.bill_no);
        }
        recorded.emplace(db, company_id, scope.invoices, scope.sales_bills);
        index.emplace(db, company_id, scope);
    }

    for (const auto& r : invoices) {
        const double total = invoice_store::total_from_goods(stored::floating(r.d("goods")), r).to_double();
        billwise::BillFacts facts;
        facts.id = r.i("id");
        if (!r["customer_id"].is_null()) facts.party_id = r.i("customer_id");
        facts.number = r.s("invoice_no");
        facts.party_name = r.s("bill_to_name");
        facts.currency = r.s("currency");
        facts.status = r.s("status");
        const Shown shown{r.s("invoice_date"), r.s("bill_to_name"),
                          !r.s("bill_to_phone").empty() ? r.s("bill_to_phone") : r.s("customer_phone")};
        keep(db, "invoice", r.i("id"), company_id, facts.number, shown, billwise::invoice_state(*index, facts, Decimal::from_double(total)),
             ledger_figures(facts.status, total, recorded->invoice(r.i("id")),
                            customer_ledger::settled_in(*index, "invoice", facts)));
    }
    for (size_t i = 0; i < bills.size(); ++i) {
        const records::SalesBill& r = bills[i].bill;
        const billwise::BillFacts facts = billwise::facts_of(r);
        keep(db, "sales_bill", r.id, company_id, r.bill_no,
             {r.bill_date, bills[i].customer_name, bills[i].customer_phone},
             billwise::sales_bill_state(*index, facts, r.total),
             ledger_figures(facts.status, r.total.to_double(), recorded->sales_bill(facts.id.value()),
                            customer_ledger::settled_in(*index, "sales_bill", facts)));
    }
    if (seen) {
        // In id order: the last of each is the highest looked at.
        if (!invoices.empty()) seen->invoice = invoices.back().i("id");
        if (!bills.empty()) seen->sales_bill = bills.back().bill.id;
    }
}

}  // namespace

std::optional<int64_t> day_number(std::string_view stored) {
    auto d = bill_numbers::parse_day(stored.substr(0, std::min<size_t>(10, stored.size())));
    if (!d || !d->ok()) return std::nullopt;
    return int64_t(std::chrono::sys_days(*d).time_since_epoch().count());
}

bool complete(Db& db, int64_t company_id) {
    return invoice_store::every_pay_state_kept(db, company_id) &&
           sales_bill_store::every_pay_state_kept(db, company_id);
}

bool refresh(Db& db, int64_t company_id) {
    if (complete(db, company_id)) return true;
    if (db.in_transaction()) return false;  // a reader's snapshot or a writer's work: not ours to write into
    try {
        // Read and written under the write lock: no bill can change between
        // working out its state and keeping it.
        Transaction tx(db);
        keep_missing(db, company_id);
        tx.commit();
    } catch (const DbError&) {
        // Read-only, or another writer kept the lock past the wait: the
        // caller works the states out this time.
        return false;
    }
    return true;
}

void keep_written(Db& db, int64_t company_id, Seen& seen) {
    if (!db.in_transaction()) throw std::logic_error("keep_written runs inside the writer's transaction");
    keep_missing(db, company_id, &seen);
}

bool read_with_all_kept(Db& db, int64_t company_id, std::optional<Transaction>& snapshot) {
    snapshot.reset();
    if (db.in_transaction()) return complete(db, company_id);
    for (int attempt = 0; attempt < 3; ++attempt) {
        snapshot.emplace(db, Transaction::Deferred);
        if (complete(db, company_id)) return true;
        // Only read so far: ending it by rolling back loses nothing, and the
        // keeping needs the connection outside any transaction.
        snapshot.reset();
        if (!refresh(db, company_id)) return false;
    }
    return false;
}

}  // namespace vl::pay_states
