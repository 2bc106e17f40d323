// The read model of one company's books: groups and ledgers with the nature
// each inherits from its top-level group, sums of voucher lines for any
// period, balances, the stock value on any day and the profit of a period.
//
// Reads acc_groups, acc_ledgers, acc_vouchers, acc_entries, products,
// stock_movements and the dates of the documents that moved stock. Never
// rebuilds: the accounting screens run sync() before they make one; the
// dashboards read what is stored. One object per page; not shared between
// threads.
//
// The period sums come from the kept month sums of the lines
// (kept_sums::MonthSums), read the first time any sum is asked: a report
// that asks for several periods or every ledger's balance reads a row per
// ledger and month instead of every line of the book. Months no write has
// kept yet are worked out from their lines and kept then, the one write this
// object makes. The sums are read again when the connection has written
// since, or another connection has committed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounting/books/kept_sums.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"

namespace vl::accounting {

// The value of the stock on hand at the end of the day `upto` (ISO date):
// per product, opening stock plus the movements dated up to that day (each
// dated by its document, else by its own creation day), never below zero,
// times the purchase price, rounded to paise. Empty `upto`: the opening stock
// alone.
Money stock_value(Db& db, int64_t cid, std::string_view upto);

struct GroupRecord {
    int64_t id = 0;
    std::string code, name;
    std::optional<int64_t> parent_id;
    std::string nature;  // the top-level group's
    bool direct = false;  // the top-level group's
    int64_t sort = 0;
    int64_t top_id = 0;
};

struct LedgerRecord {
    int64_t id = 0, group_id = 0;
    std::string name, code;
    // As typed or imported, to whatever places it was kept.
    Decimal opening;
    std::string gstin, notes, created_at;
    std::string nature;
    bool direct = false;
    bool pl = false;  // an income or expense ledger
};

// The sums of a few ledgers over several periods, for a page that asks for
// them on every poll (the home page's live cards), without reading the
// whole book: per period (an inclusive ISO range), per ledger of `ledgers`
// with lines in it, its net, debit and credit totals, each rounded as
// Books::sums and sums_two_sided round them. Today one grouped read of the
// lines dated in the periods' span, through the vouchers' date index and the
// lines' covering index; kept period sums may answer it later. Throws
// DbError.
struct PeriodTotals {
    Money net, debit, credit;
    bool operator==(const PeriodTotals&) const = default;
};
std::vector<std::map<int64_t, PeriodTotals>> period_sums(Db& db, int64_t cid,
                                                         const std::vector<std::pair<std::string, std::string>>& periods,
                                                         const std::vector<int64_t>& ledgers);

class Books {
public:
    Books(Db& db, const Row& company);
    Books(Db& db, int64_t cid);

    Db& db;
    Row company;
    int64_t cid = 0;
    std::vector<GroupRecord> groups;    // by sort, then name
    std::vector<LedgerRecord> ledgers;  // by name, letter case ignored
    std::map<std::string, int64_t> code_ids;
    std::optional<int64_t> stock_ledger;
    Money initial_stock;

    const GroupRecord* group(int64_t id) const;
    const LedgerRecord* ledger(int64_t id) const;
    const GroupRecord* group_by_code(std::string_view code) const;
    std::vector<const GroupRecord*> children(int64_t group_id) const;
    std::vector<const LedgerRecord*> ledgers_in(int64_t group_id) const;
    std::set<int64_t> subtree(int64_t group_id) const;
    std::vector<const LedgerRecord*> ledgers_under(std::string_view group_code) const;

    Money stock_at(const std::string& day);
    // The ledger's opening as kept (the stock ledger's: the opening stock's value).
    Decimal opening_master(int64_t ledger_id) const;

    // Ledger id -> the sum of its lines dated start..end (either end open when
    // empty), rounded by r2.
    std::map<int64_t, Money> sums(const std::string& start = "", const std::string& end = "") const;
    // Ledger id -> (debits, credits), both positive and rounded by r2.
    std::map<int64_t, std::pair<Money, Money>> sums_two_sided(const std::string& start = "",
                                                              const std::string& end = "") const;
    Money sums_for(int64_t ledger_id, const std::string& start = "", const std::string& end = "") const;
    // The figures below are whole paise: each is worked in the books' doubles
    // and rounded once at the end, as the reports always rounded it.
    Money opening_total() const;
    // Closing balance at the end of `upto`. Profit and loss ledgers start each
    // financial year at zero (from `fy_from`, else the year of `upto`).
    Money balance(int64_t ledger_id, const std::string& upto, const std::string& fy_from = "");
    // Net profit of start..end with the change of stock; positive is a profit.
    Money profit(const std::string& start, const std::string& end);
    Money profit_before(const std::string& day);

private:
    void load();
    // Every ledger's r2 sums over one range of days, for the ledgers with lines there.
    struct Figures {
        Money net, debit, credit;
    };
    using Totals = std::map<int64_t, Figures>;
    // The sums of start..end (either end open when empty), made once per range.
    const Totals& totals(const std::string& start, const std::string& end) const;
    // The kept month sums, read again when the connection has written since, or another has committed.
    mutable std::optional<kept_sums::MonthSums> kept_;
    mutable std::map<std::pair<std::string, std::string>, Totals> totals_;
    mutable int64_t changes_ = -1, version_ = -1;
    // Sum of the profit and loss ledgers' sums start..end.
    Money pl_lines(const std::string& start, const std::string& end) const;
    std::unordered_map<int64_t, size_t> group_index_, ledger_index_;
    std::map<std::string, Money> stock_cache_;
};

}  // namespace vl::accounting
