// What a company owes one supplier, per currency: its purchase entries and
// older purchase bills against the payments made to it.
//
// Tables written: supplier_payments (insert). Tables read: purchase_entries,
// purchase_entry_items, purchase_bills, supplier_payments, suppliers.
//
// Every amount is summed exactly in decimal from the stored doubles. A
// cancelled older bill is owed nothing, so it counts nowhere here. Writes
// belong to the caller's vl::Transaction; nothing commits. Functions act only
// on rows of the company given. DbError for an engine failure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::supplier_ledger {

struct LedgerPurchase {
    bool older_bill = false;  // a purchase_bills row, else a purchase entry
    int64_t id = 0;
    std::string purchase_no, purchase_date, currency, status;
    Decimal total;
};

// The supplier's purchase entries (newest date first, then newest id), then
// its older bills in the same order; cancelled older bills are listed with
// their status but left out of every balance.
std::vector<LedgerPurchase> purchases(Db& db, int64_t company_id, int64_t supplier_id);

// Every column of the supplier's payments, newest payment_date first, then
// newest id.
std::vector<Row> payments(Db& db, int64_t company_id, int64_t supplier_id);

// Currency code to entries + older bills (not cancelled) - payments, for
// every currency the supplier has any of them in.
std::map<std::string, Decimal> balances(Db& db, int64_t company_id, int64_t supplier_id);

// The same figure for one currency (0 when none).
Decimal balance(Db& db, int64_t company_id, int64_t supplier_id, const std::string& currency);

// An older bill's amount: (quantity x unit_price + other_charges) x (1 + R /
// 100), R the sum of the rates of its typed tax rows (text or number; a
// missing, empty or unreadable rate counts 0; unreadable JSON counts as no
// rows).
Decimal older_bill_total(double quantity, double unit_price, double other_charges, const std::string& taxes_json);
Decimal tax_rate_sum(const std::string& taxes_json);

struct NewPayment {
    std::string payment_date, currency, payment_mode, notes;
    double amount = 0;
};
int64_t insert_payment(Db& db, int64_t company_id, int64_t supplier_id, const NewPayment& p);

// The payment with its supplier's `supplier` (name); none when not the
// company's.
std::optional<Row> find_payment(Db& db, int64_t company_id, int64_t payment_id);

}  // namespace vl::supplier_ledger
