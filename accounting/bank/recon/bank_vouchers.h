// The one place where bank statements write vouchers into the books: the
// import's posting, its undo and the reconciliation's booking of a line only
// the bank knows of all go through a VoucherWriter, which today hands each
// voucher to the accounting room's save_voucher and delete_voucher.
//
// Voucher numbers: the next number of a type and financial year is asked of
// the books once, then counted on, so a posting of thousands of lines does
// not scan the year's vouchers again for each one. The writer must live
// inside one transaction (the caller's), during which nothing else numbers
// vouchers of the company: the transaction's write lock sees to that.
//
// Throws AccountingError with save_voucher's sentence. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounting/vouchers/vouchers.h"

namespace vl::accounting::bank {

struct BankVoucher {
    std::string vtype;  // receipt, payment or contra
    std::string date;   // ISO
    std::string narration, reference, mode;
    std::vector<VoucherLine> lines;
    std::optional<int64_t> user_id;
};

// A line debiting or crediting a ledger by an amount in rupees.
inline VoucherLine debit_line(int64_t ledger, double rupees) {
    VoucherLine l;
    l.ledger = ledger;
    l.debit = rupees;
    return l;
}
inline VoucherLine credit_line(int64_t ledger, double rupees) {
    VoucherLine l;
    l.ledger = ledger;
    l.credit = rupees;
    return l;
}

class VoucherWriter {
public:
    VoucherWriter(Db& db, int64_t company_id) : db_(db), company_(company_id) {}
    // Saves a new voucher; answers its id.
    int64_t save(const BankVoucher& v);
    // Removes a voucher this import wrote. A voucher someone already deleted
    // by hand counts as removed (false), so an undo is never refused for ever.
    bool remove(int64_t voucher_id);

private:
    std::string next(const std::string& vtype, const std::string& date);
    Db& db_;
    int64_t company_;
    // (type, financial year) -> (the number's text before its digits, the digits).
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> numbers_;
};

}  // namespace vl::accounting::bank
