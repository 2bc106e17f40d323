// What the accounting screens read of the books beyond the read model and the
// reports: one voucher and its bill-wise allocations, the latest vouchers, the
// ledgers that have entries, the masters read from a book file, and the
// documents an automatic voucher links back to.
//
// Writes nothing (the saves go through chart.h and vouchers.h). Every
// function takes the request's connection and the company id and answers
// plain records; a voucher of another company is never found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "core/money/paise.h"

namespace vl {
class Db;
}

namespace vl::accounting::screens {

struct VoucherHead {
    int64_t id = 0;
    std::string vtype, number, vdate, narration, source_type, mode, reference, currency;
    int64_t source_id = 0;
    double fx_rate = 1;
    bool fx_missing = false;
};

struct Allocation {
    int64_t ledger_id = 0;
    std::string ledger;
    int64_t line = 0;
    std::string bill_ref, bill_type;
    Money amount;  // to paise by the binary rule, as the voucher page shows it
};

// The voucher of the company, or none.
std::optional<VoucherHead> voucher(Db& db, int64_t cid, int64_t vid);
// Its allocations in the order they were written.
std::vector<Allocation> allocations(Db& db, int64_t vid);
// The voucher's entries of the company with their line numbers, in line order.
struct Entry {
    int64_t line = 0, ledger_id = 0;
    Decimal amount;  // debit positive, as stored
};
std::vector<Entry> entries(Db& db, int64_t cid, int64_t vid);
// The first allocation written for each line of the voucher: line -> (reference, bill type).
std::map<int64_t, std::pair<std::string, std::string>> line_allocations(Db& db, int64_t vid);
// The newest `limit` vouchers, by date then id, newest first.
std::vector<VoucherHead> recent(Db& db, int64_t cid, int limit);
// How many vouchers wait for an exchange rate.
int64_t missing_rates(Db& db, int64_t cid);
// The ledgers of the company that stand on at least one voucher line.
std::set<int64_t> ledgers_with_entries(Db& db, int64_t cid);

struct Master {
    std::string kind, name, parent, extra;
};
// Sorted by kind and name.
std::vector<Master> masters(Db& db, int64_t cid);

// The customer of a customer payment, the supplier of a supplier payment and
// the invoice of an export realisation: none when the row or its link is gone.
std::optional<int64_t> payment_customer(Db& db, int64_t payment_id);
std::optional<int64_t> payment_supplier(Db& db, int64_t payment_id);
std::optional<int64_t> realization_invoice(Db& db, int64_t realization_id);

}  // namespace vl::accounting::screens
