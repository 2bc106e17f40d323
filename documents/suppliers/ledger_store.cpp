/*
 * Builds a supplier's account from stored rows and reduces it to one figure per currency.
 * purchases() merges purchase entries with older bills into one list, balances() adds that list up
 * by currency code and subtracts the payments, and balance() picks one code out of the result.
 * Nothing is cached between them, so each call reads the database again.
 */
#include "documents/suppliers/ledger_store.h"

#include <nlohmann/json.hpp>
#include <cmath>
#include <unordered_map>

#include "records/payments/payment_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::supplier_ledger {

namespace {

// An exact sum of stored amounts. Amounts kept to paise (all below 10^13)
// are counted in whole paise, which is the value their shortest text reads
// without the text round trip; anything else (more places, huge values) is
// added as a decimal. Long lists stay fast and every paisa is kept.
struct Sum {
    long long paise = 0;
    Decimal rest;
    void add(double v) {
        // Below 10^13 the paise count stays under 10^15, which a double holds exactly; NaN fails
        // this test and goes to the decimal path.
        if (std::fabs(v) < 1e13) {
            double p = std::nearbyint(v * 100);
            // Dividing back proves that v is a whole number of paise: 12.34 gives 1234 and returns
            // 12.34, while 12.345 does not come back and is added as a decimal.
            if (p / 100 == v) {
                paise += static_cast<long long>(p);
                return;
            }
        }
        rest += Decimal::from_double(v);
    }
    Decimal value() const { return rest + Decimal::from_parts(paise, -2); }
};
Decimal dec(double v) {
    Sum s;
    s.add(v);
    return s.value();
}

Decimal rate_of(const nlohmann::json& r) {
    if (r.is_number()) return Decimal::from_double(r.get<double>());
    if (r.is_string()) return Decimal::parse(r.get<std::string>()).value_or(Decimal());
    return Decimal();
}

}  // namespace

Decimal tax_rate_sum(const std::string& taxes_json) {
    Decimal sum;
    if (taxes_json.empty()) return sum;
    // With exceptions off, bad JSON yields a discarded value, which the array test below turns
    // into a sum of 0.
    auto j = nlohmann::json::parse(taxes_json, nullptr, false);
    if (!j.is_array()) return sum;
    for (const auto& row : j)
        if (row.is_object() && row.contains("rate")) sum += rate_of(row["rate"]);
    return sum;
}

Decimal older_bill_total(double quantity, double unit_price, double other_charges, const std::string& taxes_json) {
    Decimal base = Decimal::from_double(quantity) * Decimal::from_double(unit_price) + Decimal::from_double(other_charges);
    // Rates are added, not compounded: 10 x 100 + 50 = 1050, and two rows of 9 give 1050 x 1.18 =
    // 1239.
    return base * (Decimal(1) + tax_rate_sum(taxes_json) / Decimal(100));
}

std::vector<LedgerPurchase> purchases(Db& db, int64_t company_id, int64_t supplier_id) {
    // Item amounts are summed per purchase in one pass first, which avoids a query for each
    // purchase.
    std::unordered_map<int64_t, Sum> sums;
    purchase_store::each_supplier_item(db, company_id, supplier_id, [&](const stored::Cursor& r) {
        for (int i = 1; i <= 4; ++i) sums[r.integer(0)].add(r.real(i));
    });
    std::vector<LedgerPurchase> out;
    purchase_store::each_of_supplier(db, company_id, supplier_id, [&](const stored::Cursor& r) {
        LedgerPurchase p;
        p.id = r.integer(0);
        p.purchase_no = r.text(1);
        p.purchase_date = r.text(2);
        p.currency = r.text(3);
        p.total = dec(r.real(4));
        auto it = sums.find(p.id);
        // A purchase without items has no sum and keeps its own charge alone.
        if (it != sums.end()) p.total += it->second.value();
        out.push_back(std::move(p));
    });
    for (auto& b : sales_bill_store::purchase_bills_of_supplier(db, company_id, supplier_id)) {
        LedgerPurchase p;
        p.older_bill = true;
        // This id comes from another table and may equal an entry's id; older_bill tells them
        // apart.
        p.id = b.id;
        p.purchase_no = std::move(b.bill_no);
        p.purchase_date = std::move(b.bill_date);
        p.currency = b.currency_or_inr();
        p.total = older_bill_total(b.quantity, b.unit_price, b.other_charges, b.taxes_json);
        p.status = std::move(b.status);
        out.push_back(std::move(p));
    }
    return out;
}

std::map<std::string, Decimal> balances(Db& db, int64_t company_id, int64_t supplier_id) {
    std::map<std::string, Decimal> out;
    for (const auto& p : purchases(db, company_id, supplier_id)) {
        // The currency is entered before the cancelled test, so one with only cancelled bills
        // still shows, at 0.
        Decimal& b = out[p.currency];
        if (!(p.older_bill && p.status == "cancelled")) b += p.total;
    }
    // A currency with payments but no purchases starts at 0 and goes negative.
    for (const auto& [code, paid] : payment_store::paid_to_supplier(db, company_id, supplier_id)) out[code] -= paid;
    return out;
}

Decimal balance(Db& db, int64_t company_id, int64_t supplier_id, const std::string& currency) {
    auto all = balances(db, company_id, supplier_id);
    auto it = all.find(currency);
    return it == all.end() ? Decimal() : it->second;
}

}  // namespace vl::supplier_ledger
