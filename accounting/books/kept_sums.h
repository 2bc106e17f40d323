// The books' sums over ranges of days without reading the year's lines.
//
// `ledger_month_sums` keeps, per company, month of the voucher date
// (substr(vdate, 1, 7)) and ledger, the net, debit and credit sums of the
// lines, each compensated as the books add their lines, and one mark row
// (ledger 0) per kept month with its line count and its first and last
// voucher date. Triggers on the vouchers and their lines only ever drop a
// month's mark, so a writer that touches a month that was never kept writes
// nothing more; `MonthSums` fills the months without a mark (one grouped
// read of their lines) and keeps them, then answers any range of days from
// the whole months it covers plus the lines of the months it cuts.
//
// A month is whole for a range when its first and last voucher dates lie in
// it, so a range is always the same lines as the books' own text comparison
// of the dates. Throws DbError.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "accounting/books/line_reading.h"
#include "core/db/db.h"

namespace vl::accounting::kept_sums {

struct Totals {
    line_reading::Sum net, debit, credit;  // debit: the positive lines; credit: the negative ones, made positive
    int64_t lines = 0;
    void add(const Totals& o);
    void add_line(double amount);
};

// Ledger id -> its totals, for the ledgers with lines.
using Ledgers = std::unordered_map<int64_t, Totals>;

class MonthSums {
public:
    // The months of company `cid` up to the one of `upto` (an ISO day; empty:
    // every month), kept ones read, missing ones worked out and kept when
    // this connection may write (not inside a transaction), else worked out
    // for this object alone.
    MonthSums(Db& db, int64_t cid, const std::string& upto = "");

    // Month -> the lines dated start..end (inclusive; either end open when
    // empty), per ledger. `end` must not lie past the month of `upto`.
    std::map<std::string, Ledgers> by_month(const std::string& start, const std::string& end) const;
    // The same folded over the months.
    Ledgers by_ledger(const std::string& start, const std::string& end) const;

    // The months read from kept rows, and the months worked out here.
    int kept_months() const { return kept_; }
    int worked_months() const { return worked_; }

private:
    struct Month {
        std::string lo, hi;  // its first and last voucher date with lines
        Ledgers ledgers;
    };
    std::map<std::string, Month> work_out(const std::string& first, const std::string& last) const;
    // The lines of month `m` dated start..end, read through the date index.
    Ledgers cut(const std::string& m, const std::string& start, const std::string& end) const;
    template <class Visit>
    void each(const std::string& start, const std::string& end, Visit&& visit) const;

    Db& db_;
    int64_t cid_ = 0;
    std::map<std::string, Month> months_;
    int kept_ = 0, worked_ = 0;
};

}  // namespace vl::accounting::kept_sums
