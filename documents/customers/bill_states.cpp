#include "documents/customers/bill_states.h"

#include <unordered_map>

#include "accounting/billwise/billwise.h"
#include "core/db/db.h"
#include "documents/sales_bills/store/sales_bill_store.h"

namespace vl::customer_ledger {

namespace billwise = accounting::billwise;

namespace {


bool is_rupees(const std::string& currency) { return currency.empty() || currency == "INR"; }

}  // namespace

LedgerState bill_payment_state(std::string_view status, const Decimal& total, const Decimal& recorded,
                               const Decimal& settled) {
    const Decimal received = recorded + settled;
    const Decimal paid = status == "paid" && received.sign() <= 0 ? total : received;
    Decimal balance = total - paid;
    if (balance.sign() < 0) balance = Decimal();
    LedgerState out;
    out.paid = paid.to_double();
    out.balance = balance.to_double();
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

Decimal settled_for(Db& db, int64_t company_id, std::string_view kind, const Row& row) {
    return Decimal::from_double(billwise::settled_for(db, company_id, kind, row));
}

Decimal settled_for(Db& db, int64_t company_id, std::string_view kind, const billwise::BillFacts& bill) {
    return Decimal::from_double(billwise::settled_for(db, company_id, kind, bill));
}

struct Settlements::Impl {
    explicit Impl(Db& db, int64_t company_id) : index(db, company_id) {}
    billwise::Index index;
};

Settlements::Settlements(Db& db, int64_t company_id) : impl_(new Impl(db, company_id)) {}

Settlements::~Settlements() { delete impl_; }

// The same answer as settled_for, from the company's index: a rupee bill's
// "Agst Ref" credits on the customer's party ledger (an invoice's ledger
// found by its bill-to name when the customer has none), an invoice in
// another currency its realizations, a sales bill in another currency 0.
Decimal Settlements::settled(std::string_view kind, const Row& row) const {
    const bool invoice = kind == "invoice";
    billwise::BillFacts f;
    f.id = row.i("id");
    if (!row["customer_id"].is_null()) f.party_id = row.i("customer_id");
    f.number = row.s(invoice ? "invoice_no" : "bill_no");
    if (invoice) f.party_name = row.s("bill_to_name");
    f.currency = row.s("currency");
    return settled(kind, f);
}

Decimal Settlements::settled(std::string_view kind, const billwise::BillFacts& bill) const {
    const auto& index = impl_->index;
    const bool invoice = kind == "invoice";
    if (!is_rupees(bill.currency)) {
        if (!invoice || !bill.id) return Decimal();
        auto it = index.realised_invoice.find(*bill.id);
        return it == index.realised_invoice.end() ? Decimal() : Decimal::from_parts(it->second, -2);
    }
    auto ledger = index.party_ledger("customer", bill.party_id, invoice ? bill.party_name : std::string());
    if (!ledger) return Decimal();
    return Decimal::from_double(index.settled(*ledger, bill.number, true));
}

double sales_bill_total(Db&, const Row& bill) { return sales_bill_store::sales_bill_total(bill); }

struct InvoiceStates::Impl {
    explicit Impl(Db& db, int64_t company_id) : index(db, company_id) {}
    billwise::Index index;
};

InvoiceStates::InvoiceStates(Db& db, int64_t company_id) : impl_(new Impl(db, company_id)) {}

InvoiceStates::~InvoiceStates() { delete impl_; }

PayState InvoiceStates::invoice_state(const Row& invoice, double total) const {
    billwise::PayState b = billwise::invoice_state(impl_->index, invoice, total);
    return {b.total, b.received, b.balance, b.state, b.label, b.currency};
}

PayState InvoiceStates::invoice_state(const billwise::BillFacts& invoice, double total) const {
    billwise::PayState b = billwise::invoice_state(impl_->index, invoice, total);
    return {b.total, b.received, b.balance, b.state, b.label, b.currency};
}

}  // namespace vl::customer_ledger
