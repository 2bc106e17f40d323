#include "documents/customers/bill_states.h"

#include <unordered_map>

#include "accounting/billwise/billwise.h"
#include "core/db/db.h"
#include "records/base/stored.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::customer_ledger {

namespace billwise = accounting::billwise;

Decimal settled_for(Db& db, int64_t company_id, std::string_view kind, const Row& row) {
    return Decimal::from_double(billwise::settled_for(db, company_id, kind, row).to_double());
}

Decimal settled_for(Db& db, int64_t company_id, std::string_view kind, const billwise::BillFacts& bill) {
    return Decimal::from_double(billwise::settled_for(db, company_id, kind, bill).to_double());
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
    return settled_in(impl_->index, kind, bill);
}

Decimal sales_bill_total(Db&, const Row& bill) { return stored::floating(sales_bill_store::sales_bill_total(bill)); }

struct InvoiceStates::Impl {
    explicit Impl(Db& db, int64_t company_id) : index(db, company_id) {}
    billwise::Index index;
};

InvoiceStates::InvoiceStates(Db& db, int64_t company_id) : impl_(new Impl(db, company_id)) {}

InvoiceStates::~InvoiceStates() { delete impl_; }

PayState InvoiceStates::invoice_state(const Row& invoice, const Decimal& total) const {
    return billwise::invoice_state(impl_->index, invoice, total);
}

PayState InvoiceStates::invoice_state(const billwise::BillFacts& invoice, const Decimal& total) const {
    return billwise::invoice_state(impl_->index, invoice, total);
}

}  // namespace vl::customer_ledger
