#include "accounting/books/kept_sums.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <vector>

namespace vl::accounting::kept_sums {

namespace {

using line_reading::Stepper;
using line_reading::Sum;

// Above every byte a text of UTF-8 holds: `m + kTop` is past every text that starts with m.
const std::string kTop = "\xff";

// The mark row of a kept month; ledger ids start at 1.
constexpr int64_t kMark = 0;

void fold(Sum& to, const Sum& from) {
    to.add(from.s);
    to.add(from.c);
}

}  // namespace

void Totals::add(const Totals& o) {
    fold(net, o.net);
    fold(debit, o.debit);
    fold(credit, o.credit);
    lines += o.lines;
}

void Totals::add_line(double amount) {
    net.add(amount);
    if (amount > 0) debit.add(amount);
    else if (amount < 0) credit.add(-amount);
    ++lines;
}

MonthSums::MonthSums(Db& db, int64_t cid, const std::string& upto) : db_(db), cid_(cid) {
    const std::string last = upto.empty() ? kTop : upto.substr(0, 7);

    // The months the company's vouchers fall in, one step of the date index each.
    std::vector<std::string> present;
    {
        std::string from;
        for (;;) {
            // ORDER BY and LIMIT, not MIN(): the engine answers MIN() with a
            // range bound by walking the rest of the range.
            Stepper st(db, "SELECT vdate, substr(vdate, 1, 7), length(vdate) FROM acc_vouchers "
                           "WHERE company_id = ?1 AND vdate >= ?2 ORDER BY vdate LIMIT 1");
            st.bind(1, cid);
            st.bind_text(2, from);
            if (!st.next()) break;
            std::string month(st.s(1));
            if (month > last) break;
            // A date shorter than a month's key is its own key: the next one is just past it.
            from = st.i(2) < 7 ? std::string(st.s(0)) + '\x01' : month + kTop;
            present.push_back(std::move(month));
        }
    }

    // The kept months, their marks and sums read in one statement.
    std::map<std::string, Month> read;
    std::set<std::string> marked;
    {
        Stepper st(db, "SELECT month, ledger_id, n, nc, d, dc, c, cc, lines, lo, hi FROM ledger_month_sums "
                       "WHERE company_id = ?1 AND month <= ?2");
        st.bind(1, cid);
        st.bind_text(2, last);
        std::string at;
        Month* month = nullptr;
        while (st.next()) {
            if (!month || st.s(0) != at) {
                at = st.s(0);
                month = &read[at];
            }
            const int64_t ledger = st.i(1);
            if (ledger == kMark) {
                marked.insert(at);
                month->lo = st.s(9);
                month->hi = st.s(10);
                continue;
            }
            Totals& t = month->ledgers[ledger];
            t.net = {st.d(2), st.d(3)};
            t.debit = {st.d(4), st.d(5)};
            t.credit = {st.d(6), st.d(7)};
            t.lines = st.i(8);
        }
    }
    std::set<std::string> missing;
    for (auto& m : present) {
        if (marked.count(m)) {
            months_[m] = std::move(read[m]);
            ++kept_;
        } else {
            missing.insert(m);
        }
    }
    if (missing.empty()) return;

    // The missing months worked out from their lines; kept under the write
    // lock, so no line can change between the read and the write.
    std::map<std::string, Month> fresh;
    bool stored = false;
    if (!db.in_transaction()) {
        try {
            Transaction tx(db);
            fresh = work_out(*missing.begin(), *missing.rbegin());
            for (const auto& m : missing) {
                db.execute("DELETE FROM ledger_month_sums WHERE company_id = ? AND month = ?", {cid, m});
                const auto it = fresh.find(m);
                int64_t lines = 0;
                if (it != fresh.end())
                    for (const auto& [ledger, t] : it->second.ledgers) {
                        db.execute("INSERT INTO ledger_month_sums (company_id, month, ledger_id, n, nc, d, dc, c, "
                                   "cc, lines) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                   {cid, m, ledger, t.net.s, t.net.c, t.debit.s, t.debit.c, t.credit.s, t.credit.c,
                                    t.lines});
                        lines += t.lines;
                    }
                const std::string lo = it != fresh.end() ? it->second.lo : m;
                const std::string hi = it != fresh.end() ? it->second.hi : m;
                db.execute("INSERT INTO ledger_month_sums (company_id, month, ledger_id, lines, lo, hi) "
                           "VALUES (?, ?, ?, ?, ?, ?)",
                           {cid, m, kMark, lines, lo, hi});
            }
            tx.commit();
            stored = true;
        } catch (const DbError&) {
            // Read-only, or another writer held the lock past the wait: worked out for this page alone.
        }
    }
    if (!stored) fresh = work_out(*missing.begin(), *missing.rbegin());
    for (const auto& m : missing) {
        if (auto it = fresh.find(m); it != fresh.end()) months_[m] = std::move(it->second);
        ++worked_;
    }
}

std::map<std::string, MonthSums::Month> MonthSums::work_out(const std::string& first, const std::string& last) const {
    std::map<std::string, Month> out;
    Stepper st(db_, "SELECT substr(v.vdate, 1, 7), v.vdate, e.ledger_id, e.amount FROM acc_vouchers v "
                    "JOIN acc_entries e ON e.voucher_id = v.id "
                    "WHERE v.company_id = ?1 AND v.vdate >= ?2 AND v.vdate <= ?3");
    st.bind(1, cid_);
    st.bind_text(2, first);
    st.bind_text(3, last + kTop);
    std::string at;
    Month* month = nullptr;
    while (st.next()) {
        if (!month || st.s(0) != at) {
            at = st.s(0);
            month = &out[at];
        }
        const std::string_view day = st.s(1);
        if (month->lo.empty() || day < month->lo) month->lo = day;
        if (day > month->hi) month->hi = day;
        const int64_t ledger = st.i(2);
        if (ledger == kMark) continue;  // no ledger has it
        month->ledgers[ledger].add_line(st.d(3));
    }
    return out;
}

Ledgers MonthSums::cut(const std::string& m, const std::string& start, const std::string& end) const {
    // Only the lines of the days the range keeps; the month's own key keeps
    // out a shorter key's neighbours.
    const std::string lo = start.empty() ? m : std::max(start, m);
    const std::string hi = end.empty() ? m + kTop : std::min(end, m + kTop);
    Ledgers out;
    Stepper st(db_, "SELECT e.ledger_id, e.amount FROM acc_vouchers v JOIN acc_entries e ON e.voucher_id = v.id "
                    "WHERE v.company_id = ?1 AND v.vdate >= ?2 AND v.vdate <= ?3 AND substr(v.vdate, 1, 7) = ?4");
    st.bind(1, cid_);
    st.bind_text(2, lo);
    st.bind_text(3, hi);
    st.bind_text(4, m);
    while (st.next())
        if (st.i(0) != kMark) out[st.i(0)].add_line(st.d(1));
    return out;
}

template <class Visit>
void MonthSums::each(const std::string& start, const std::string& end, Visit&& visit) const {
    if (!start.empty() && !end.empty() && end < start) return;
    auto it = start.empty() ? months_.begin() : months_.lower_bound(start.substr(0, 7));
    const std::string last = end.empty() ? kTop : end.substr(0, 7);
    for (; it != months_.end() && it->first <= last; ++it) {
        const Month& month = it->second;
        if (month.ledgers.empty()) continue;
        if ((!start.empty() && month.hi < start) || (!end.empty() && month.lo > end)) continue;
        if ((start.empty() || start <= month.lo) && (end.empty() || month.hi <= end)) {
            visit(it->first, month.ledgers);
        } else {
            const Ledgers part = cut(it->first, start, end);
            if (!part.empty()) visit(it->first, part);
        }
    }
}

std::map<std::string, Ledgers> MonthSums::by_month(const std::string& start, const std::string& end) const {
    std::map<std::string, Ledgers> out;
    each(start, end, [&](const std::string& m, const Ledgers& ledgers) { out[m] = ledgers; });
    return out;
}

Ledgers MonthSums::by_ledger(const std::string& start, const std::string& end) const {
    Ledgers out;
    each(start, end, [&](const std::string&, const Ledgers& ledgers) {
        for (const auto& [ledger, t] : ledgers) out[ledger].add(t);
    });
    return out;
}

}  // namespace vl::accounting::kept_sums
