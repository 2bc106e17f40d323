// What a company owes one supplier, per currency: its purchase entries and
// older purchase bills against the payments made to it (read through the
// payment store, records/payments).
//
// Tables written: none. Tables read: purchase_entries, purchase_entry_items,
// purchase_bills.
//
// Every amount is summed exactly in decimal from the stored doubles. A
// cancelled older bill is owed nothing, so it counts nowhere here. Nothing
// commits. Functions act only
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

}  // namespace vl::supplier_ledger
