// Vouchers typed by a person: the next number, the checks and the save, the
// delete, and a typed exchange rate for a foreign-currency automatic voucher.
//
// Tables written: acc_vouchers, acc_entries, acc_bill_allocs, through their
// store (records/vouchers/voucher_store.h). Read: acc_ledgers, acc_groups. No
// function commits: each runs inside the caller's vl::Transaction; every
// refusal is an AccountingError raised before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/chart/chart.h"

namespace vl {
class Db;
}

namespace vl::accounting {

// One typed line: ledger, debit and credit in rupees, and optionally the
// bill-wise detail (counted only when `bill` is set: reference and type).
struct VoucherLine {
    std::optional<int64_t> ledger;
    std::optional<double> debit;
    std::optional<double> credit;
    bool bill = false;
    std::string bill_ref;
    std::string bill_type;  // one of BILL_TYPES, or empty for none
};

// "PMT/2025-26/0001": the number the next typed voucher of that type and date
// would get. Throws AccountingError for an unknown type or a date that is not ISO.
std::string next_number(Db& db, int64_t cid, std::string_view vtype, std::string_view vdate);

struct VoucherInput {
    std::string vtype;
    std::string vdate;
    std::vector<VoucherLine> lines;
    std::string narration;
    std::string number;                   // empty: the old number, or next_number for a new voucher
    std::optional<int64_t> voucher_id;    // the voucher to replace
    std::optional<int64_t> user_id;       // author of a new voucher
    std::string mode;                     // empty or one of PAY_MODES
    std::string reference;
};
// Checks and saves a typed voucher; answers its id.
int64_t save_voucher(Db& db, int64_t cid, const VoucherInput& v);

// Whether the company has the voucher (typed or posted from a document).
bool has_voucher(Db& db, int64_t cid, int64_t voucher_id);

// Deletes a typed voucher with its lines and allocations.
void delete_voucher(Db& db, int64_t cid, int64_t voucher_id);

// A typed rate for a foreign-currency automatic voucher (rounded to 6 places);
// empties its fingerprint, which marks the books stale (the trigger on the
// vouchers, core/schema/books_stale.cpp), so the rebuild posts it again.
void set_exchange_rate(Db& db, int64_t cid, int64_t voucher_id, double rate);

}  // namespace vl::accounting
