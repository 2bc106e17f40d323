/*
 * Turns a company's ledger sums into dashboard figures. Both builds open Books for the chart of
 * ledgers. The cards take their sums from Books itself, the owner's page from the kept month sums.
 * Net sums are debit less credit, so sales and creditors come out negative and are turned round
 * for display. Each step has its own try block, which lets one failed read leave its figures empty
 * while later steps still run. Alerts and recent vouchers need no Books and are built even when it
 * can't be opened.
 */
#include "documents/dashboard/dash_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "accounting/books/books.h"
#include "accounting/books/kept_sums.h"
#include "accounting/chart/numbers.h"
#include "core/money/decimal.h"
#include "core/money/rounding.h"
#include "records/vouchers/voucher.h"

namespace vl {

namespace {

using Date = std::chrono::year_month_day;

// The stored double to 2 places, a half to the even digit; never -0.
double fig(double v) {
    double r = rounding::binary_to(v, 2);
    // Negative zero compares equal to 0, so this test catches it too and returns plain 0.0.
    return r == 0 ? 0.0 : r;
}

Date day_of(std::optional<Date> today) { return today ? *today : accounting::today(); }

// Closing balances at the end of `day`: opening plus every line up to it.
// One grouped query for every ledger of the company.
struct Closing {
    // Holds just the ledgers that had lines. One that is missing here still counts with its
    // opening balance.
    std::map<int64_t, Money> upto;
    // A reference, so a Closing must not outlive the Books it was made from; both builds declare
    // the Books first.
    accounting::Books& books;
    // In doubles, as the books' reports add a typed opening to its lines.
    double of(int64_t ledger_id) const {
        auto it = upto.find(ledger_id);
        // Each ledger is rounded before a group adds it up, so a group's total is the sum of the
        // rounded ledger balances.
        return accounting::r2(books.opening_master(ledger_id).to_double() +
                              (it == upto.end() ? 0.0 : it->second.to_double()));
    }
    // The group total: every ledger under the group code; 0 without the group.
    double group(std::string_view code) const {
        double total = 0;
        for (const auto* l : books.ledgers_under(code)) total += of(l->id);
        return fig(total);
    }
};

// The empty start date leaves the period open at the front, which makes these sums run from the
// first line up to the day.
Closing closing_at(accounting::Books& books, const std::string& day) { return {books.sums("", day), books}; }

using accounting::kept_sums::MonthSums;

// The kept sums of start..end, rounded as Books::sums and sums_two_sided
// round them; only the ledgers with lines there.
std::map<int64_t, Money> net_sums(const MonthSums& kept, const std::string& start, const std::string& end) {
    std::map<int64_t, Money> out;
    for (const auto& [id, t] : kept.by_ledger(start, end)) out[id] = rounding::binary(t.net.value());
    return out;
}

// Debit and credit are kept apart, as first and second, for figures that need one side and not the
// net.
std::map<int64_t, std::pair<double, double>> two_sided(const MonthSums& kept, const std::string& start,
                                                       const std::string& end) {
    std::map<int64_t, std::pair<double, double>> out;
    for (const auto& [id, t] : kept.by_ledger(start, end))
        out[id] = {accounting::r2(t.debit.value()), accounting::r2(t.credit.value())};
    return out;
}

}  // namespace

namespace dash_kpis {

Cards build(Db& db, const Row& company, std::optional<Date> today) {
    Cards c;
    const std::string day = accounting::iso(day_of(today));
    std::optional<accounting::Books> books;
    try {
        // Every card needs the chart of ledgers, so without Books the cards go back empty.
        books.emplace(db, company);
    } catch (const std::exception&) {
        return c;
    }
    try {
        auto sums = books->sums(day, day);
        double total = 0;
        for (const auto* l : books->ledgers_under("sales"))
            if (auto it = sums.find(l->id); it != sums.end()) total += it->second.to_double();
        // A sale credits its ledger: credits of 500 and a return of 100 sum to -400, shown as 400.
        c.today_sales = fig(-total);
    } catch (const std::exception&) {
    }
    // The closing balances are read once for both steps; a failed read
    // leaves both steps' figures empty.
    std::optional<Closing> closing;
    // Held as an optional so that a failed read can be told from balances of zero; the two steps
    // below throw on it and keep their figures empty.
    try {
        closing.emplace(closing_at(*books, day));
    } catch (const std::exception&) {
    }
    try {
        if (!closing) throw std::runtime_error("no closing balances");
        const Closing& at = *closing;
        // Debtors who are in credit overall, for instance through advances, show as 0 and not as a
        // negative receivable.
        c.receivable = std::max(at.group("debtors"), 0.0);
        // With no creditors -group is -0.0, and std::max returns its first argument when the two
        // compare equal. The outer fig turns that into 0.0.
        c.payable = fig(std::max(-at.group("creditors"), 0.0));
    } catch (const std::exception&) {
    }
    try {
        if (!closing) throw std::runtime_error("no closing balances");
        const Closing& at = *closing;
        // Cash is the one ledger with the code "cash", bank a whole group. A chart without that
        // ledger gives 0.0, not an empty figure.
        auto it = books->code_ids.find("cash");
        c.cash = it == books->code_ids.end() ? 0.0 : fig(at.of(it->second));
        c.bank = at.group("bank");
    } catch (const std::exception&) {
        // Cash may be set by the time the bank total throws, so both are emptied together.
        c.cash.reset();
        c.bank.reset();
    }
    try {
        // Customers are ranked by what was debited to them from the start of the financial year to
        // the day, not by what they still owe. Ledgers without a debit are left out.
        auto two = books->sums_two_sided(accounting::fy_start(day), day);
        std::vector<TopCustomer> top;
        for (const auto* l : books->ledgers_under("debtors"))  // Books lists ledgers by name, case ignored
            if (auto it = two.find(l->id); it != two.end() && it->second.first.sign() > 0)
                top.push_back({l->name, it->second.first, 0, l->id});
        // Stable, so customers with equal amounts stay in the name order of the ledgers.
        std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
        if (top.size() > 5) top.resize(5);
        // The first amount is the largest and above 0, so the division holds. Against 8000, an
        // amount of 2000 gives 25, while 150 gives 1.875, cut to 1 and raised to 4 so that the bar
        // stays visible.
        for (auto& t : top)
            t.pct = std::max(4, int(std::floor(t.amount.to_double() / top.front().amount.to_double() * 100)));
        c.top_customers = std::move(top);
    } catch (const std::exception&) {
        c.top_customers.clear();
    }
    return c;
}

}  // namespace dash_kpis

namespace dash_simple {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Sort key for the alerts, lowest first; a level other than "bad" or "warn" ranks last.
int level_rank(const std::string& level) { return level == "bad" ? 0 : level == "warn" ? 1 : 2; }

}  // namespace

std::string voucher_type_name(const std::string& vtype) { return records::voucher_type_name(vtype); }

OwnerDashboard build(Db& db, const Row& company, const std::vector<extras::PendingRow>& pending, int low_stock,
                     const std::vector<GstDue>& gst, const std::vector<ExportDue>& exports, std::optional<Date> today) {
    return build_with_alerts(db, company, extras::pending_alerts(pending), low_stock, gst, exports, today);
}

OwnerDashboard build_with_alerts(Db& db, const Row& company, const extras::PendingAlerts& pending, int low_stock,
                                 const std::vector<GstDue>& gst, const std::vector<ExportDue>& exports,
                                 std::optional<Date> today) {
    OwnerDashboard d;
    // The day is fixed once here, so all the page's dated figures agree even if the build runs
    // across midnight.
    const Date today_date = day_of(today);
    const std::string day = accounting::iso(today_date);
    d.today = day;
    d.low_stock = low_stock;

    std::optional<accounting::Books> books;
    try {
        // A failure leaves books empty, which skips the three steps on ledger figures below and
        // nothing else.
        books.emplace(db, company);
    } catch (const std::exception&) {
    }
    // The books' sums from the kept month sums, read once for the page.
    std::optional<MonthSums> kept;
    if (books) {
        try {
            kept.emplace(db, company.i("id"), day);
        } catch (const std::exception&) {
        }
    }
    if (books) {
        try {
            if (!kept) throw std::runtime_error("no kept sums");
            auto two = two_sided(*kept, day, day);
            double sales = 0, received = 0;
            // Credit less debit, so a return debited to a sales ledger today lowers today's sales.
            for (const auto* l : books->ledgers_under("sales"))
                if (auto it = two.find(l->id); it != two.end()) sales += it->second.second - it->second.first;
            // The credit side alone: a new sale debited to the same customer today must not cancel
            // out what that customer paid.
            for (const auto* l : books->ledgers_under("debtors"))
                if (auto it = two.find(l->id); it != two.end()) received += it->second.second;
            d.sales_today = fig(sales);
            d.received_today = fig(received);
        } catch (const std::exception&) {
            // Reset as a pair, so the page does not show one of them from a step that failed.
            d.sales_today.reset();
            d.received_today.reset();
        }
        try {
            if (!kept) throw std::runtime_error("no kept sums");
            // The same balances as closing_at gives, but from the kept sums already in memory
            // instead of another query.
            Closing at{net_sums(*kept, "", day), *books};
            d.receivable = std::max(at.group("debtors"), 0.0);
            d.payable = fig(std::max(-at.group("creditors"), 0.0));
            d.bank = at.group("bank");
        } catch (const std::exception&) {
        }
        try {
            using namespace std::chrono;
            // Five months back plus the current one makes six. year_month arithmetic carries over
            // the year: February 2026 gives September 2025.
            year_month first = year_month(today_date.year(), today_date.month()) - months(5);
            // The six months by the month of their dates; each ledger's
            // month is rounded as the period sums round it.
            if (!kept) throw std::runtime_error("no kept sums");
            // Keyed by month text and ledger id. A month in which a ledger had no lines has no
            // entry and adds nothing.
            std::map<std::pair<std::string, int64_t>, double> by_month;
            // Starts on the 1st of the first month and stops at the day, so the last bar covers
            // the current month so far.
            for (const auto& [ym, ledgers] : kept->by_month(accounting::iso(Date(first / 1)), day))
                for (const auto& [id, t] : ledgers) by_month[{ym, id}] = accounting::r2(t.net.value());
            auto sales_ledgers = books->ledgers_under("sales");
            auto purchase_ledgers = books->ledgers_under("purchases");
            for (int i = 0; i < 6; ++i) {
                year_month ym = first + months(i);
                char key[16];
                // Must give the same text as the month keys of by_month, with the zero in
                // "2026-02"; otherwise the lookups find nothing and the bars are 0.
                std::snprintf(key, sizeof key, "%04d-%02u", int(ym.year()), unsigned(ym.month()));
                double s = 0, p = 0;
                for (const auto* l : sales_ledgers)
                    if (auto it = by_month.find({key, l->id}); it != by_month.end()) s += it->second;
                for (const auto* l : purchase_ledgers)
                    if (auto it = by_month.find({key, l->id}); it != by_month.end()) p += it->second;
                d.chart.labels.push_back(kMonths[unsigned(ym.month()) - 1]);
                // Sales are net credits and are negated; purchases are net debits and already
                // positive.
                d.chart.sales.push_back(fig(-s));
                d.chart.purchases.push_back(fig(p));
            }
        } catch (const std::exception&) {
            // A failure inside the loop could leave labels and values of different lengths, and
            // the page indexes the values by label. All three are emptied together.
            d.chart = {};
        }
    }

    // Due this week: from today up to seven days ahead.
    d.due_week_count = pending.due_week_count;
    d.due_week = rounding::binary(pending.due_week);

    std::vector<Alert> alerts;
    const int late = pending.late;
    const std::optional<extras::PendingRow>& worst = pending.worst;
    if (worst)
        alerts.push_back({"overdue", "bad", std::to_string(late) + " customer payment(s) overdue",
                          "Oldest: " + worst->party + ", " + worst->number + ", " + std::to_string(worst->days) +
                              " day(s) late",
                          "pending", std::nullopt});
    // Takes the first two in the order they were handed in. A date that has passed is "bad", and
    // any other is "warn" however far off.
    for (size_t i = 0; i < exports.size() && i < 2; ++i) {
        const auto& e = exports[i];
        alerts.push_back({"export", e.days < 0 ? "bad" : "warn",
                          e.kind == "lut" ? "LUT" : "Export payment to realize", e.text, "export", e.invoice_id});
    }
    for (size_t i = 0; i < gst.size() && i < 2; ++i) {
        const auto& g = gst[i];
        // A return without a day count is treated as 0 days, which reads "due today" at level
        // "warn".
        int days = g.days.value_or(0);
        std::string state = days < 0    ? "overdue by " + std::to_string(-days) + " day(s)"
                            : days == 0 ? std::string("due today")
                                        : "due in " + std::to_string(days) + " day(s)";
        // For example -3 days is "bad" and "overdue by 3 day(s)", 5 days is "warn" and 6 days is
        // "ok".
        alerts.push_back({"gst", days < 0 ? "bad" : days <= 5 ? "warn" : "ok",
                          g.type + " for " + (g.label.empty() ? g.period : g.label), "Due " + g.due + ", " + state,
                          "gst", std::nullopt});
    }
    // Stable, so within a level the order of adding holds: customer payments, then exports, then
    // GST.
    std::stable_sort(alerts.begin(), alerts.end(),
                     [](const Alert& a, const Alert& b) { return level_rank(a.level) < level_rank(b.level); });
    // One payment alert, two exports and two GST returns reach 5 at most, so this cut matters once
    // another source is added above.
    if (alerts.size() > 5) alerts.resize(5);
    d.alerts = std::move(alerts);

    // The party of an entry is whom it is with: a customer's receipt debits
    // the bank on its first line, yet it is the customer's. So a line on a
    // debtor's or creditor's ledger comes first, a line on a cash or bank
    // ledger last, each kind in the voucher's own order. Without a readable
    // chart every line is of one kind, and the first line names the entry.
    std::map<int64_t, int> group_rank;  // 0 the parties' groups, 2 money's; any other 1
    try {
        // Subgroups inherit the rank of the group above them, to any depth. UNION drops repeated
        // pairs of id and rank, so the recursion ends even if parent links form a loop. MIN picks
        // the party rank for a group reached from both sides.
        for (const auto& g : db.query(
                 "WITH RECURSIVE kinds(id, rank) AS ("
                 " SELECT id, CASE WHEN code IN ('debtors', 'creditors') THEN 0 ELSE 2 END FROM acc_groups"
                 " WHERE company_id = ? AND code IN ('debtors', 'creditors', 'cash', 'bank')"
                 " UNION SELECT g.id, k.rank FROM acc_groups g JOIN kinds k ON g.parent_id = k.id) "
                 "SELECT id, MIN(rank) AS rank FROM kinds GROUP BY id",
                 {company.i("id")}))
            group_rank[g.i("id")] = int(g.i("rank"));
    } catch (const std::exception&) {
        // A half-read map would rank some party groups as 1, so it is emptied and the lines count
        // as equal.
        group_rank.clear();
    }
    try {
        // The amount is the sum of the debit lines alone, since debits and credits together would
        // cancel out. TOTAL gives 0.0, not null, for a voucher without debit lines. The id settles
        // the order of vouchers with the same date.
        auto vouchers = db.query(
            "SELECT v.id, v.vtype, v.number, v.vdate, v.narration, "
            "(SELECT TOTAL(e.amount) FROM acc_entries e WHERE e.voucher_id = v.id AND e.amount > 0) AS debits "
            "FROM acc_vouchers v WHERE v.company_id = ? ORDER BY v.vdate DESC, v.id DESC LIMIT 5",
            {company.i("id")});
        for (const auto& v : vouchers) {
            std::string party;
            // Above the highest rank, so the first line is taken whatever its kind.
            int best = 3;
            for (const auto& e : db.query("SELECT l.name, l.group_id FROM acc_entries e JOIN acc_ledgers l ON l.id = "
                                          "e.ledger_id WHERE e.voucher_id = ? ORDER BY e.line, e.id",
                                          {v.i("id")})) {
                const auto it = group_rank.find(e.i("group_id"));
                const int rank = it == group_rank.end() ? 1 : it->second;
                // Strictly less, so the earliest line of the best kind stays. In a receipt the
                // bank line (2) is taken first, then replaced by the customer's line (0); a later
                // line of rank 0 changes nothing.
                if (rank < best) {
                    best = rank;
                    party = e.s("name");
                }
            }
            Recent r;
            r.id = v.i("id");
            r.type = voucher_type_name(v.s("vtype"));
            r.number = v.s("number").empty() ? "-" : v.s("number");
            r.date = v.s("vdate");
            // The narration stands in when the voucher has no lines or the chosen ledger has no
            // name.
            r.party = !party.empty() ? party : v.s("narration");
            r.amount = rounding::binary(v.d("debits"));
            d.recent.push_back(std::move(r));
        }
    } catch (const std::exception&) {
        // The list is shown whole or not at all: a failure on a later voucher drops those already
        // added.
        d.recent.clear();
    }
    return d;
}

}  // namespace dash_simple

}  // namespace vl
