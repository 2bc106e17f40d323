#include "documents/customers/bill_states.h"

#include <unordered_map>

#include "core/db/db.h"

namespace vl::customer_ledger {

namespace {

const Decimal kHalfPaisa = Decimal::from_parts(5, -3);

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
    if (!is_rupees(row.s("currency"))) {
        if (kind != "invoice") return Decimal();
        Decimal sum;
        for (const auto& r : db.query("SELECT amount_fc FROM export_realizations WHERE company_id = ? AND invoice_id = ?",
                                      {company_id, row.i("id")}))
            sum += Decimal::from_double(r.d("amount_fc"));
        return sum;
    }
    return Decimal();
}

struct Settlements::Impl {
    std::unordered_map<int64_t, Decimal> realized;
};

Settlements::Settlements(Db& db, int64_t company_id) : impl_(new Impl) {
    for (const auto& r :
         db.query("SELECT invoice_id, amount_fc FROM export_realizations WHERE company_id = ?", {company_id}))
        impl_->realized[r.i("invoice_id")] += Decimal::from_double(r.d("amount_fc"));
}

Settlements::~Settlements() { delete impl_; }

Decimal Settlements::settled(std::string_view kind, const Row& row) const {
    if (is_rupees(row.s("currency")) || kind != "invoice") return Decimal();
    auto it = impl_->realized.find(row.i("id"));
    return it == impl_->realized.end() ? Decimal() : it->second;
}

double sales_bill_total(Db& db, const Row& bill) {
    auto items = db.query("SELECT taxable, cgst, sgst, igst FROM sales_bill_items WHERE bill_id = ? ORDER BY id",
                          {bill.i("id")});
    Decimal total;
    for (const auto& r : items)
        total += Decimal::from_double(r.d("taxable")) + Decimal::from_double(r.d("cgst")) +
                 Decimal::from_double(r.d("sgst")) + Decimal::from_double(r.d("igst"));
    total += Decimal::from_double(bill.d("other_charges")) + Decimal::from_double(bill.d("round_off"));
    return total.to_double();
}

struct InvoiceStates::Impl {
    std::unordered_map<int64_t, Decimal> recorded, realized;
};

InvoiceStates::InvoiceStates(Db& db, int64_t company_id) : impl_(new Impl) {
    for (const auto& r : db.query(
             "SELECT invoice_id, amount FROM customer_payments WHERE company_id = ? AND invoice_id IS NOT NULL",
             {company_id}))
        impl_->recorded[r.i("invoice_id")] += Decimal::from_double(r.d("amount"));
    for (const auto& r :
         db.query("SELECT invoice_id, amount_fc FROM export_realizations WHERE company_id = ?", {company_id}))
        impl_->realized[r.i("invoice_id")] += Decimal::from_double(r.d("amount_fc"));
}

InvoiceStates::~InvoiceStates() { delete impl_; }

PayState InvoiceStates::invoice_state(const Row& invoice, double total) const {
    PayState p;
    p.currency = invoice.s("currency");
    if (p.currency.empty()) p.currency = "INR";
    Decimal received;
    if (auto it = impl_->recorded.find(invoice.i("id")); it != impl_->recorded.end()) received += it->second;
    if (auto it = impl_->realized.find(invoice.i("id")); it != impl_->realized.end()) received += it->second;
    p.total = round_double(total, 2);
    p.received = round_double(received.to_double(), 2);
    const std::string status = invoice.s("status");
    if (status == "paid" && p.received <= 0.005) p.received = p.total;
    if (status == "cancelled")
        p.state = "cancelled";
    else if (p.total - p.received <= 0.005)
        p.state = "paid";
    else if (p.received > 0.005)
        p.state = "partial";
    else
        p.state = "unpaid";
    if (p.state == "paid" && p.received > p.total) p.received = p.total;
    p.balance = round_double(p.total - p.received, 2);
    if (p.balance < 0) p.balance = 0;
    static const std::unordered_map<std::string, std::string> labels = {
        {"paid", "Paid"}, {"partial", "Partly Paid"}, {"unpaid", "Unpaid"}, {"cancelled", "Cancelled"}};
    p.label = labels.at(p.state);
    return p;
}

}  // namespace vl::customer_ledger
