/*
 * Works out the money figures of the live cards from the ledgers and the kept month sums. It first
 * loads the groups and ledgers, picks the ledgers a card shows and gives each a slot. One pass
 * over the kept sums then fills the accumulators behind those slots, and each card is added up
 * from them. Amounts are debit-positive throughout, so sales and creditor figures are negated at
 * the end. The slots must all be handed out before the accumulators are sized, and the ledger
 * order must be fixed before any index into it is taken.
 */
#include "shell/live/book_figures.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "accounting/books/books.h"
#include "accounting/books/kept_sums.h"
#include "accounting/books/line_reading.h"
#include "accounting/chart/numbers.h"
#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/rounding.h"
#include "shell/live/live.h"

namespace vl::live {

namespace {

using Date = std::chrono::year_month_day;

// The stored double to 2 places, a half to the even digit; never -0.
double fig(double v) {
    double r = rounding::binary_to(v, 2);
    return r == 0 ? 0.0 : r;
}

using accounting::line_reading::Sum;

// Marks a ledger without accumulators. It must never be used as an index, so code that reads acc
// or month_acc takes its ledgers from the lists that went through take().
constexpr uint32_t kNone = UINT32_MAX;

struct Ledger {
    int64_t id = 0, group_id = 0;
    std::string name, code;
    double opening = 0;
    uint32_t slot = kNone;  // its accumulators, when the cards show it
};

// One slot's running sums: net movement up to the end of today, net movement of today alone, and
// debits since the start of the financial year. The any_ flags record whether the kept sums held
// the ledger for that range; without one the sum counts as nothing.
struct Acc {
    Sum upto, today, year_debit;
    bool any_upto = false, any_today = false, any_year = false;
};

// One slot's sums for one month: sales read the net, collections the credit side.
struct MonthAcc {
    Sum net, credit;
    bool any = false;
};

}  // namespace

BookFigures book_figures(Db& db, int64_t cid, Date today) {
    BookFigures out;
    const std::string day = accounting::iso(today);
    const std::string year_start = accounting::fy_start(day);
    const auto periods = months(today);

    // The groups as the books order them, so a code held twice means the same group.
    struct Group {
        int64_t id = 0;
        std::string code;
        std::optional<int64_t> parent;
    };
    std::vector<Group> groups;
    for (const auto& r : db.query("SELECT id, code, parent_id FROM acc_groups WHERE company_id = ? ORDER BY sort, name",
                                  {cid}))
        groups.push_back({r.i("id"), r.s("code"),
                          r["parent_id"].is_null() ? std::nullopt : std::optional<int64_t>(r.i("parent_id"))});
    // Collects the ids of the first group with this code and of the groups below it, at whatever
    // depth. An unknown code gives an empty set, so its card stays at zero. A child is queued only
    // when its id is new to the set, which also ends the walk if parents form a loop.
    auto subtree = [&](std::string_view code) {
        std::set<int64_t> ids;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.code == code; });
        if (g == groups.end()) return ids;
        ids.insert(g->id);
        std::vector<int64_t> todo{g->id};
        while (!todo.empty()) {
            const int64_t at = todo.back();
            todo.pop_back();
            for (const auto& c : groups)
                if (c.parent && *c.parent == at && ids.insert(c.id).second) todo.push_back(c.id);
        }
        return ids;
    };

    // The ledgers in the books' order (by name, letter case ignored; the
    // read's own order among equal names), which is the order of every sum.
    std::vector<std::pair<std::string, Ledger>> rows;
    for (const auto& r : db.query(
             "SELECT id, group_id, name, code, opening, gstin, notes, created_at FROM acc_ledgers WHERE company_id = ?",
             {cid})) {
        Ledger l{r.i("id"), r.i("group_id"), r.s("name"), r.s("code"), r.d("opening")};
        rows.emplace_back(text::casefold(l.name), std::move(l));
    }
    // The sort must be stable: equal names keep the order of the read, and the sums below depend
    // on that order to the last bit because adding doubles is not associative.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Ledger> ledgers;
    ledgers.reserve(rows.size());
    for (auto& [key, l] : rows) ledgers.push_back(std::move(l));

    // Gives positions in `ledgers`, not ids, in ascending order, so each total is added in the
    // books' order.
    auto under = [&](std::string_view code) {
        const auto ids = subtree(code);
        std::vector<size_t> out;
        for (size_t k = 0; k < ledgers.size(); ++k)
            if (ids.count(ledgers[k].group_id)) out.push_back(k);
        return out;
    };
    const auto sales = under("sales"), debtors = under("debtors"), creditors = under("creditors"), bank = under("bank");
    std::optional<size_t> cash, stock;
    // The first ledger with the code wins, so with two "cash" ledgers the one earlier by name is
    // the one shown.
    for (size_t k = 0; k < ledgers.size(); ++k) {
        if (!cash && ledgers[k].code == "cash") cash = k;
        if (!stock && ledgers[k].code == "stock") stock = k;
    }
    uint32_t slots = 0;
    // A ledger that is in several lists, or is also the cash ledger, keeps its first slot and is
    // not summed twice into separate accumulators.
    auto take = [&](size_t k) {
        if (ledgers[k].slot == kNone) ledgers[k].slot = slots++;
    };
    for (const auto* list : {&sales, &debtors, &creditors, &bank})
        for (size_t k : *list) take(k);
    if (cash) take(*cash);
    std::unordered_map<int64_t, uint32_t> slot_of;
    for (const auto& l : ledgers)
        if (l.slot != kNone) slot_of.emplace(l.id, l.slot);

    // The kept month sums up to today: the year is never read line by line,
    // only today's lines and those of a month some range cuts through.
    std::vector<Acc> acc(slots);
    // One flat table, the months of a slot side by side: with twelve periods, slot 2 and period 3
    // are at 2 * 12 + 3 = 27.
    std::vector<MonthAcc> month_acc(size_t(slots) * periods.size());
    if (slots > 0) {
        const accounting::kept_sums::MonthSums kept(db, cid, day);
        // Adds both parts of a kept sum, s and c, instead of its single value(), so that what is
        // held in c is carried on into the total.
        auto fold = [](Sum& to, const Sum& from) {
            to.add(from.s);
            to.add(from.c);
        };
        // The empty start date leaves the range open at the beginning, which makes this the whole
        // movement behind a closing balance. Ledgers that no card shows have no entry in slot_of
        // and are passed over.
        for (const auto& [ledger, t] : kept.by_ledger("", day))
            if (auto it = slot_of.find(ledger); it != slot_of.end()) {
                acc[it->second].any_upto = true;
                fold(acc[it->second].upto, t.net);
            }
        for (const auto& [ledger, t] : kept.by_ledger(day, day))
            if (auto it = slot_of.find(ledger); it != slot_of.end()) {
                acc[it->second].any_today = true;
                fold(acc[it->second].today, t.net);
            }
        for (const auto& [ledger, t] : kept.by_ledger(year_start, day))
            if (auto it = slot_of.find(ledger); it != slot_of.end()) {
                acc[it->second].any_year = true;
                fold(acc[it->second].year_debit, t.debit);
            }
        for (size_t p = 0; p < periods.size(); ++p)
            for (const auto& [ledger, t] : kept.by_ledger(periods[p].first, periods[p].second))
                if (auto it = slot_of.find(ledger); it != slot_of.end()) {
                    MonthAcc& m = month_acc[size_t(it->second) * periods.size() + p];
                    m.any = true;
                    fold(m.net, t.net);
                    fold(m.credit, t.credit);
                }
    }

    // The stock ledger opens with the value of the stock instead of its stored opening. The value
    // is worked out only when that ledger has a slot, since otherwise no total reads it.
    const double initial_stock =
        stock && ledgers[*stock].slot != kNone ? accounting::stock_value(db, cid, "").to_double() : 0.0;
    // The closing balance is the opening plus the movement, the movement rounded before it is
    // added and the result rounded again. Call it only for a ledger with a slot.
    auto closing = [&](size_t k) {
        const Ledger& l = ledgers[k];
        const Acc& a = acc[l.slot];
        const double opening = stock && k == *stock ? initial_stock : l.opening;
        return accounting::r2(opening + (a.any_upto ? accounting::r2(a.upto.value()) : 0.0));
    };
    auto group_total = [&](const std::vector<size_t>& list) {
        double total = 0;
        for (size_t k : list) total += closing(k);
        return fig(total);
    };

    double total = 0;
    for (size_t k : sales)
        if (const Acc& a = acc[ledgers[k].slot]; a.any_today) total += accounting::r2(a.today.value());
    out.today_sales = fig(-total);
    out.receivable = std::max(group_total(debtors), 0.0);
    // With no balance the negation gives -0.0, and std::max keeps its first argument when the two
    // compare equal, so the outer fig() is what turns it into a plain 0.
    out.payable = fig(std::max(-group_total(creditors), 0.0));
    out.cash = cash ? fig(closing(*cash)) : 0.0;
    out.bank = group_total(bank);

    std::vector<dash_kpis::TopCustomer> top;
    for (size_t k : debtors) {
        const Acc& a = acc[ledgers[k].slot];
        if (!a.any_year) continue;
        const double debit = accounting::r2(a.year_debit.value());
        if (debit > 0) top.push_back({ledgers[k].name, rounding::binary(debit), 0, ledgers[k].id});
    }
    // Stable again, so customers with equal amounts stay in name order, also where the cut to five
    // falls between them.
    std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    if (top.size() > 5) top.resize(5);
    // The share is measured against the largest customer, not the total: beside 50,000 an amount
    // of 12,500 gives 25, and 1,000 gives 2, which is raised to 4. Only positive debits were kept,
    // so the divisor is above zero.
    for (auto& t : top)
        t.pct = std::max(4, int(std::floor(t.amount.to_double() / top.front().amount.to_double() * 100)));
    out.top_customers = std::move(top);

    // Each ledger's month is rounded before it is added. Both lists get one value per period, in
    // the order of months(), so the last value is the current month.
    for (size_t p = 0; p < periods.size(); ++p) {
        double s = 0, c = 0;
        for (size_t k : sales)
            if (const MonthAcc& m = month_acc[size_t(ledgers[k].slot) * periods.size() + p]; m.any)
                s += accounting::r2(m.net.value());
        for (size_t k : debtors)
            if (const MonthAcc& m = month_acc[size_t(ledgers[k].slot) * periods.size() + p]; m.any)
                c += accounting::r2(m.credit.value());
        out.sales.push_back(fig(-s));
        out.collections.push_back(fig(c));
    }
    return out;
}

}  // namespace vl::live
