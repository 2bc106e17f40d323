/*
 * Holds one company's groups and ledgers in memory and works out balances, two-sided sums, stock
 * value and profit from them and the voucher entries. Both constructors end in load(), which
 * everything else relies on. Entry sums pass through totals(), which keeps them per date range
 * until the database changes, while stock is valued from products and their movements. Amounts are
 * signed, debits positive and credits negative, so income is negative until profit() turns it
 * round. period_sums stands apart from the class and reads the entries once for many periods.
 */
#include "accounting/books/books.h"
#include "accounting/books/line_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <sqlite3.h>

#include "accounting/chart/numbers.h"
#include "core/base/text_norm.h"
#include "core/money/rounding.h"
#include "records/base/stored.h"
#include "records/stock/stock_movements.h"

namespace vl::accounting {

// A product's quantity is its opening stock plus what moved up to the day, valued at its purchase
// price: 10 opening, -4 moved, at 25 gives 150. An empty `upto` skips the movements and values the
// opening stock alone.
Money stock_value(Db& db, int64_t cid, std::string_view upto) {
    std::unordered_map<int64_t, double> moved;
    if (!upto.empty()) {
        // Each movement is dated by its document; a deleted document leaves the movement's own day.
        stock::each_moved_upto(db, cid, upto, [&](int64_t product_id, double q) { moved[product_id] = q; });
    }
    int64_t total = 0;
    for (const auto& r : db.query("SELECT id, opening_stock, purchase_price FROM products WHERE company_id = ?", {cid})) {
        double qty = r.d("opening_stock");
        if (auto it = moved.find(r.i("id")); it != moved.end()) qty += it->second;
        // A product sold below zero counts as none, so that it does not lower the value of the
        // others.
        if (qty < 0) qty = 0;
        const double value = qty * r.d("purchase_price");
        // Infinity and NaN have no value in whole paise, so such a product is left out. The rest
        // are rounded one by one before they are added.
        if (std::isfinite(value)) total += paise(value);
    }
    return Money::from_paise(total);
}

Books::Books(Db& db_, const Row& company_) : db(db_), company(company_), cid(company_.i("id")) { load(); }

Books::Books(Db& db_, int64_t cid_) : db(db_), cid(cid_) {
    // When no company has this id, `company` stays as it was default-made and loading goes on with
    // the id alone.
    if (auto row = db.query_one("SELECT * FROM companies WHERE id = ?", {cid})) company = *row;
    load();
}

// The order matters: groups come first, then their inherited nature, then the ledgers that copy
// it, and last the opening stock.
void Books::load() {
    for (const auto& r : db.query(
             "SELECT id, code, name, parent_id, nature, direct, sort FROM acc_groups WHERE company_id = ? "
             "ORDER BY sort, name",
             {cid})) {
        GroupRecord g;
        g.id = r.i("id");
        g.code = r.s("code");
        g.name = r.s("name");
        if (!r["parent_id"].is_null()) g.parent_id = r.i("parent_id");
        g.nature = r.s("nature");
        g.direct = r.i("direct") != 0;
        g.sort = r.i("sort");
        // The index stores the position the group is about to take, so `groups` must not be
        // reordered or have elements removed later.
        group_index_[g.id] = groups.size();
        groups.push_back(std::move(g));
    }
    // A group's own nature counts only at the top; a loop or a foreign parent ends the walk.
    for (auto& g : groups) {
        const GroupRecord* top = &g;
        // `met` holds the ids already passed. If A has parent B and B has parent A, the walk from
        // A reaches B and stops there, since A was met before.
        std::set<int64_t> met{g.id};
        while (top->parent_id) {
            auto it = group_index_.find(*top->parent_id);
            if (it == group_index_.end() || !met.insert(*top->parent_id).second) break;
            top = &groups[it->second];
        }
        g.top_id = top->id;
    }
    // A root group is its own top, so copying onto itself changes nothing and its children read
    // the right values whether they come before or after it.
    for (auto& g : groups) {
        const auto& top = groups[group_index_[g.top_id]];
        g.nature = top.nature;
        g.direct = top.direct;
    }
    std::vector<std::pair<std::string, LedgerRecord>> rows;
    for (const auto& r : db.query(
             "SELECT id, group_id, name, code, opening, gstin, notes, created_at FROM acc_ledgers WHERE company_id = ?",
             {cid})) {
        LedgerRecord l;
        l.id = r.i("id");
        l.group_id = r.i("group_id");
        l.name = r.s("name");
        l.code = r.s("code");
        l.opening = stored::floating(r.d("opening"));
        l.gstin = r.s("gstin");
        l.notes = r.s("notes");
        l.created_at = r.s("created_at");
        // A ledger whose group is not among the loaded ones keeps the record's default nature and
        // direct flag.
        if (const auto* g = group(l.group_id)) {
            l.nature = g->nature;
            l.direct = g->direct;
        }
        // balance() and pl_lines() depend on this flag: income and expense ledgers count by
        // period, all others carry an opening forward.
        l.pl = l.nature == "income" || l.nature == "expense";
        // std::move is only a cast, and the record is moved when the pair is built, after casefold
        // has read the name. The folded name is kept beside the record so that sorting does not
        // fold it again at each comparison.
        rows.emplace_back(text::casefold(l.name), std::move(l));
    }
    // Ledgers whose folded names are equal stay in the order they were read.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, l] : rows) {
        ledger_index_[l.id] = ledgers.size();
        if (!l.code.empty()) {
            code_ids.emplace(l.code, l.id);
            // If several ledgers carry the code "stock", the first by name is taken.
            if (l.code == "stock" && !stock_ledger) stock_ledger = l.id;
        }
        ledgers.push_back(std::move(l));
    }
    // The empty day stands for the opening stock. opening_master() reads this value for the stock
    // ledger, so it has to be set before any balance is asked for.
    initial_stock = stock_at("");
}

// The pointer leads into `groups` and holds only while that vector is not changed; ledger() gives
// the same kind of pointer into `ledgers`.
const GroupRecord* Books::group(int64_t id) const {
    auto it = group_index_.find(id);
    return it == group_index_.end() ? nullptr : &groups[it->second];
}

const LedgerRecord* Books::ledger(int64_t id) const {
    auto it = ledger_index_.find(id);
    return it == ledger_index_.end() ? nullptr : &ledgers[it->second];
}

// Groups were loaded by sort and name, so when a code repeats the first in that order is returned.
const GroupRecord* Books::group_by_code(std::string_view code) const {
    for (const auto& g : groups)
        if (g.code == code) return &g;
    return nullptr;
}

std::vector<const GroupRecord*> Books::children(int64_t group_id) const {
    std::vector<const GroupRecord*> out;
    for (const auto& g : groups)
        if (g.parent_id && *g.parent_id == group_id) out.push_back(&g);
    return out;
}

std::vector<const LedgerRecord*> Books::ledgers_in(int64_t group_id) const {
    std::vector<const LedgerRecord*> out;
    for (const auto& l : ledgers)
        if (l.group_id == group_id) out.push_back(&l);
    return out;
}

// The group itself is part of the result. A child is queued only when its id is new to the set,
// which also ends the walk when parents form a loop.
std::set<int64_t> Books::subtree(int64_t group_id) const {
    std::set<int64_t> out{group_id};
    std::vector<int64_t> todo{group_id};
    while (!todo.empty()) {
        const int64_t g = todo.back();
        todo.pop_back();
        for (const auto* c : children(g))
            if (out.insert(c->id).second) todo.push_back(c->id);
    }
    return out;
}

// Takes in ledgers at any depth below the group, in name order. An unknown code gives an empty
// list.
std::vector<const LedgerRecord*> Books::ledgers_under(std::string_view group_code) const {
    std::vector<const LedgerRecord*> out;
    const auto* g = group_by_code(group_code);
    if (!g) return out;
    const auto ids = subtree(g->id);
    for (const auto& l : ledgers)
        if (ids.count(l.group_id)) out.push_back(&l);
    return out;
}

// Each day is valued once per Books object and then answered from the cache, because stock_value
// reads all the company's products.
Money Books::stock_at(const std::string& day) {
    if (auto it = stock_cache_.find(day); it != stock_cache_.end()) return it->second;
    const Money v = stock_value(db, cid, day);
    stock_cache_[day] = v;
    return v;
}

Decimal Books::opening_master(int64_t ledger_id) const {
    // The stock ledger opens at the value of the opening stock, whatever opening is stored on its
    // own record.
    if (stock_ledger && ledger_id == *stock_ledger) return initial_stock.decimal();
    const auto* l = ledger(ledger_id);
    return l ? l->opening : Decimal();
}

namespace {

using line_reading::Stepper;
using line_reading::Sum;

// A compensated sum rounded as r2 rounds it, which is whole paise.
Money rounded(const Sum& sum) { return rounding::binary(sum.value()); }

// Marks a voucher that is not wanted. In period_sums the same value also means that no ledger was
// looked up yet, and the value below it that a ledger was looked up and is not wanted.
constexpr uint32_t kNotOurs = UINT32_MAX;

}  // namespace

const Books::Totals& Books::totals(const std::string& start, const std::string& end) const {
    // Two counters are needed to notice a change: this one counts the rows changed through this
    // connection, while data_version moves when another connection commits.
    const int64_t changes = sqlite3_total_changes64(db.handle());
    const int64_t version = db.scalar("PRAGMA data_version").as_int();
    if (!kept_ || changes != changes_ || version != version_) {
        totals_.clear();
        kept_.reset();
        kept_.emplace(db, cid);
        // Keeping the missing months is a write of this connection's own: taken after it.
        changes_ = sqlite3_total_changes64(db.handle());
        // The version is the one read before the sums were built, so a commit by another
        // connection during the building is noticed at the next call.
        version_ = version;
    }
    const auto key = std::make_pair(start, end);
    if (auto it = totals_.find(key); it != totals_.end()) return it->second;
    Totals t;
    for (const auto& [ledger, sums] : kept_->by_ledger(start, end))
        t[ledger] = {rounded(sums.net), rounded(sums.debit), rounded(sums.credit)};
    // The reference returned stays good until a later call finds the database changed and clears
    // the cache, so callers copy out what they need.
    return totals_.emplace(key, std::move(t)).first->second;
}

std::map<int64_t, Money> Books::sums(const std::string& start, const std::string& end) const {
    std::map<int64_t, Money> out;
    for (const auto& [ledger, f] : totals(start, end)) out.emplace_hint(out.end(), ledger, f.net);
    return out;
}

std::map<int64_t, std::pair<Money, Money>> Books::sums_two_sided(const std::string& start,
                                                                 const std::string& end) const {
    std::map<int64_t, std::pair<Money, Money>> out;
    for (const auto& [ledger, f] : totals(start, end))
        out.emplace_hint(out.end(), ledger, std::make_pair(f.debit, f.credit));
    return out;
}

// A ledger without entries in the range is not in the map and answers zero.
Money Books::sums_for(int64_t ledger_id, const std::string& start, const std::string& end) const {
    const Totals& t = totals(start, end);
    auto it = t.find(ledger_id);
    return it == t.end() ? Money() : it->second.net;
}

// The openings keep the places they were typed with, and the books always
// added them as doubles and rounded the double sum by its binary value: the
// sums stay in doubles so that a total like 0.125 + 0.125 rounds as it did.
Money Books::opening_total() const {
    double total = 0;
    // Going through opening_master() makes the stock ledger count at its opening stock value here
    // too.
    for (const auto& l : ledgers) total += opening_master(l.id).to_double();
    return rounding::binary(total);
}

Money Books::balance(int64_t ledger_id, const std::string& upto, const std::string& fy_from) {
    const auto* l = ledger(ledger_id);
    // An income or expense ledger starts each financial year from nothing, so its opening is
    // ignored and only entries from the start of the year count. The given start wins over the one
    // derived from `upto`.
    if (l && l->pl) return sums_for(ledger_id, fy_from.empty() ? fy_start(upto) : fy_from, upto);
    // Other ledgers carry everything forward: an opening of 1000 and entries of 250 since the
    // beginning give 1250.
    return rounding::binary(opening_master(ledger_id).to_double() + sums_for(ledger_id, "", upto).to_double());
}

// The result is negative for a gain, because income is credited: sales of 1000 and purchases of
// 700 give -300. Entries of a ledger that was not loaded are passed over.
Money Books::pl_lines(const std::string& start, const std::string& end) const {
    Money total;
    for (const auto& [id, s] : sums(start, end))
        if (const auto* l = ledger(id); l && l->pl) total += s;
    return total;
}

// Profit is income less expenses plus the rise in stock. With pl_lines at -300, closing stock 150
// and opening stock 100 it is 300 + 150 - 100 = 350.
Money Books::profit(const std::string& start, const std::string& end) {
    // Opening stock is the value at the close of the day before the period, so that one period's
    // closing stock is the next one's opening.
    const Money opening = start.empty() ? initial_stock : stock_at(day_before(start));
    return -pl_lines(start, end) + stock_at(end) - opening;
}

// The same sum from the beginning of the books to the day before `day`, so it starts from the
// initial stock.
Money Books::profit_before(const std::string& day) {
    const std::string before = day_before(day);
    return -pl_lines("", before) + stock_at(before) - initial_stock;
}

// Finds the day of each voucher first, then reads the entries once and adds each line to every
// period its day falls in, so periods may overlap.
std::vector<std::map<int64_t, PeriodTotals>> period_sums(Db& db, int64_t cid,
                                                         const std::vector<std::pair<std::string, std::string>>& periods,
                                                         const std::vector<int64_t>& ledgers) {
    // There is one map per period in the order given, even when it stays empty, so callers can
    // index the result by period.
    std::vector<std::map<int64_t, PeriodTotals>> out(periods.size());
    if (periods.empty() || ledgers.empty()) return out;
    std::string first = periods.front().first, last = periods.front().second;
    // The widest span covers all periods at once. Dates are compared as text, which puts ISO dates
    // in calendar order.
    for (const auto& [start, end] : periods) {
        first = std::min(first, start);
        last = std::max(last, end);
    }
    // The vouchers dated in the span, through the date index: each voucher's
    // day, and each day's periods, worked out once.
    std::vector<std::vector<uint32_t>> periods_of_day;  // by day number
    std::vector<std::pair<int64_t, uint32_t>> voucher_days;
    {
        std::unordered_map<std::string, uint32_t> day_numbers;
        Stepper st(db, "SELECT id, vdate FROM acc_vouchers WHERE company_id = ?1 AND vdate >= ?2 AND vdate <= ?3");
        st.bind(1, cid);
        st.bind_text(2, first);
        st.bind_text(3, last);
        while (st.next()) {
            std::string day(st.s(1));
            auto [it, fresh] = day_numbers.try_emplace(day, uint32_t(periods_of_day.size()));
            if (fresh) {
                std::vector<uint32_t> in;
                for (uint32_t k = 0; k < periods.size(); ++k)
                    if (day >= periods[k].first && day <= periods[k].second) in.push_back(k);
                // A day between two periods gets an empty list here, and its lines are skipped
                // below.
                periods_of_day.push_back(std::move(in));
            }
            voucher_days.emplace_back(st.i(0), it->second);
        }
    }
    if (voucher_days.empty()) return out;
    // The rows need not come in id order. Sorting gives the lowest and highest id and makes the
    // binary search in day_of possible.
    std::sort(voucher_days.begin(), voucher_days.end());
    const int64_t lo = voucher_days.front().first, hi = voucher_days.back().first;
    // A voucher id to its day: a plain table when the ids lie close together.
    const bool dense = uint64_t(hi - lo) <= 4 * uint64_t(voucher_days.size()) + 4096;
    // With 1000 vouchers the table is used while the ids span at most 4 * 1000 + 4096 = 8096;
    // beyond that the search avoids a table that is mostly empty.
    std::vector<uint32_t> table;
    if (dense) {
        table.assign(size_t(hi - lo + 1), kNotOurs);
        for (const auto& [id, day] : voucher_days) table[size_t(id - lo)] = day;
    }
    // The id range read below can also hold vouchers of other companies or other dates, and those
    // answer kNotOurs.
    auto day_of = [&](int64_t id) -> uint32_t {
        if (id < lo || id > hi) return kNotOurs;
        if (dense) return table[size_t(id - lo)];
        // Paired with day 0, the smallest possible, the id sorts at or before its own entry, so
        // lower_bound lands on that entry if there is one.
        auto it = std::lower_bound(voucher_days.begin(), voucher_days.end(), std::pair<int64_t, uint32_t>{id, 0});
        return it != voucher_days.end() && it->first == id ? it->second : kNotOurs;
    };
    std::unordered_map<int64_t, uint32_t> slot_of;
    // A ledger listed twice keeps its first slot, and slots run from 0 without gaps, which makes
    // them usable as positions in `acc`.
    for (int64_t id : ledgers) slot_of.try_emplace(id, uint32_t(slot_of.size()));
    struct Acc {
        Sum net, debit, credit;
        // Tells a ledger with no lines from one whose lines add up to zero; only the second
        // appears in the result.
        bool any = false;
    };
    std::vector<std::vector<Acc>> acc(periods.size(), std::vector<Acc>(slot_of.size()));
    // The lines of those vouchers in the covering index's order, never the table.
    Stepper st(db, "SELECT voucher_id, ledger_id, amount FROM acc_entries WHERE voucher_id BETWEEN ?1 AND ?2");
    st.bind(1, lo);
    st.bind(2, hi);
    int64_t last_ledger = 0;
    // Lines of one ledger often follow each other, so the last slot is remembered and the hash
    // lookup is made only when the ledger changes.
    uint32_t last_slot = kNotOurs;
    while (st.next()) {
        const uint32_t day = day_of(st.i(0));
        if (day == kNotOurs || periods_of_day[day].empty()) continue;
        const int64_t ledger = st.i(1);
        if (last_slot == kNotOurs || ledger != last_ledger) {
            auto it = slot_of.find(ledger);
            last_ledger = ledger;
            last_slot = it == slot_of.end() ? kNotOurs - 1 : it->second;
        }
        if (last_slot == kNotOurs - 1) continue;
        const double amount = st.d(2);
        for (uint32_t k : periods_of_day[day]) {
            Acc& a = acc[k][last_slot];
            a.any = true;
            a.net.add(amount);
            // Credits are kept as positive amounts. A line of zero adds to neither side but still
            // marks the ledger as having lines.
            if (amount > 0) a.debit.add(amount);
            else if (amount < 0) a.credit.add(-amount);
        }
    }
    // Rounding happens once per finished sum, not per line, so net, debit and credit are each
    // rounded on their own.
    for (size_t k = 0; k < periods.size(); ++k)
        for (const auto& [ledger, slot] : slot_of)
            if (const Acc& a = acc[k][slot]; a.any)
                out[k][ledger] = {rounded(a.net), rounded(a.debit), rounded(a.credit)};
    return out;
}

}  // namespace vl::accounting
