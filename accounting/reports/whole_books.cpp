// The reports of the whole books: trial balance, profit and loss account,
// balance sheet, group summary, chart of accounts and the condensed view.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <unordered_map>

#include "accounting/reports/report_common.h"
#include "core/base/text_norm.h"

namespace vl::accounting {

namespace detail {

namespace {

// Orders by `sort` first and by case-folded name only when the sort values are equal. Groups equal
// on both count as equivalent, so the stable sorts that use this leave them in the order they came
// in.
bool group_before(const GroupRecord* a, const GroupRecord* b) {
    if (a->sort != b->sort) return a->sort < b->sort;
    return text::casefold(a->name) < text::casefold(b->name);
}

}  // namespace

// A group whose parent id finds no record is treated as a root, so a dangling parent does not make
// its ledgers vanish from the reports. The pointers refer to elements of books.groups and hold
// only while that vector is left unchanged.
std::vector<const GroupRecord*> top_groups(const Books& books) {
    std::vector<const GroupRecord*> out;
    for (const auto& g : books.groups)
        if (!g.parent_id || !books.group(*g.parent_id)) out.push_back(&g);
    std::stable_sort(out.begin(), out.end(), group_before);
    return out;
}

std::vector<const GroupRecord*> sub_groups(const Books& books, int64_t group_id) {
    auto out = books.children(group_id);
    // A group recorded as its own parent could come back among its own children; dropping it here
    // keeps a walk from descending into the same group again.
    std::erase_if(out, [&](const GroupRecord* g) { return g->id == group_id; });
    std::stable_sort(out.begin(), out.end(), group_before);
    return out;
}

}  // namespace detail

using namespace detail;

namespace {

// Indexed by month number minus one, so the order is fixed: month 4 reads entry 3, "Apr".
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Ledgers by their group, each list in ledger order (name, letter case ignored).
std::unordered_map<int64_t, std::vector<const LedgerRecord*>> ledgers_by_group(const Books& books) {
    // Nothing is sorted here: each list keeps the order of books.ledgers. A group with no direct
    // ledger has no entry, which is why callers use find. The pointers are valid only while
    // books.ledgers is unchanged.
    std::unordered_map<int64_t, std::vector<const LedgerRecord*>> out;
    for (const auto& l : books.ledgers) out[l.group_id].push_back(&l);
    return out;
}

// The sum, rounded by r2, of `values` over the ledgers in the group's subtree.
template <class F>
double group_total(const Books& books, int64_t group_id, F value_of) {
    // The subtree ids are fetched once, then every ledger is tested against them. The values are
    // added as value_of gives them and only the sum is rounded here.
    const auto ids = books.subtree(group_id);
    double total = 0;
    for (const auto& l : books.ledgers)
        if (ids.count(l.group_id)) total += value_of(l);
    return r2(total);
}

// Looks through the whole subtree, so a group whose ledgers all sit in sub-groups still counts as
// having some. Balances play no part.
bool has_ledger_in(const Books& books, int64_t group_id) {
    const auto ids = books.subtree(group_id);
    return std::any_of(books.ledgers.begin(), books.ledgers.end(),
                       [&](const LedgerRecord& l) { return ids.count(l.group_id) > 0; });
}

// Changes only a first letter from a to z, so "asset" becomes "Asset"; an empty string or any
// other first character is returned as it is.
std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// The four figures of one ledger in the trial balance.
struct Figures {
    // Opening and closing are signed, debit positive. Debit and credit are the two movement sums
    // kept apart, so closing equals opening + debit - credit.
    double opening = 0, debit = 0, credit = 0, closing = 0;
    // All four figures must be nil. A ledger with 500 debited and 500 credited may open and close
    // at zero, yet it had movement and is still listed.
    bool zero() const { return is_zero(opening) && is_zero(debit) && is_zero(credit) && is_zero(closing); }
    Figures& operator+=(const Figures& o) {
        opening += o.opening;
        debit += o.debit;
        credit += o.credit;
        closing += o.closing;
        return *this;
    }
    Figures rounded() const { return {r2(opening), r2(debit), r2(credit), r2(closing)}; }
};

// The cell order must match trial_columns. Other code reads these cells by position: the trial
// balance takes the closing from cell 4, and the group summary adds cells 1 to 4.
std::vector<ReportCell> figure_cells(std::string name, const Figures& f) {
    return {text(std::move(name)), amount(f.opening), amount(f.debit), amount(f.credit), amount(f.closing)};
}

std::vector<ReportColumn> trial_columns() {
    return {{"Particulars", "l"}, {"Opening", "dc"}, {"Debit", "r"}, {"Credit", "r"}, {"Closing", "dc"}};
}

std::vector<ReportColumn> two_sided_columns() { return {{"Particulars", "l"}, {"", "r"}, {"Amount", "r"}}; }

double cell_amount(const ReportCell& c) { return is_amount(c) ? std::get<double>(c) : 0.0; }

}  // namespace

std::string display_date(std::string_view iso_date) {
    auto d = try_date(iso_date);
    // Both tests must pass before the text is reformatted: it has to parse as a date and be
    // exactly ten characters long. Anything else, including an empty string, goes back unchanged,
    // so callers need not check first.
    if (!d || iso_date.size() != 10) return std::string(iso_date);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u-%s-%04d", unsigned(d->day()), kMonths[unsigned(d->month()) - 1],
                  int(d->year()));
    return buf;
}

// ---- trial balance ---------------------------------------------------------------

Report trial_balance(Books& books, const std::string& start, const std::string& end) {
    const std::string year_start = fy_start(end);
    // ISO dates order correctly as plain text, so a string comparison is enough. With a year
    // starting 2025-04-01, a start of 2025-01-01 or an empty one becomes 2025-04-01, while
    // 2025-05-10 is kept.
    const std::string from = start.empty() || start < year_start ? year_start : start;
    const std::string before = day_before(from);

    const auto earlier = books.sums("", before);
    // Sums from the year start up to the day before the period, used for the openings of profit
    // and loss ledgers. When the period begins on the first day of the year that span holds no
    // days, so the map is left empty without asking the books.
    const auto this_year = from == year_start ? std::map<int64_t, Money>{} : books.sums(year_start, before);
    const auto period = books.sums_two_sided(from, end);
    // Stock is valued on the eve of the financial year, not of the period. Even for a period
    // starting mid-year, the stock ledger's opening is this value plus the entries made before the
    // period.
    const double stock_opening = books.stock_at(day_before(year_start)).to_double();

    std::unordered_map<int64_t, Figures> figures;
    Figures total;
    for (const auto& l : books.ledgers) {
        double opening;
        // Three kinds of opening. The stock ledger takes the stock valuation in place of a typed
        // opening. A profit and loss ledger starts from nothing each year, so only this year's
        // entries count. Every other ledger carries its typed opening plus all earlier entries.
        // The stock test comes first, so it wins whatever the ledger's `pl` flag says.
        if (books.stock_ledger && l.id == *books.stock_ledger)
            opening = stock_opening + value_in(earlier, l.id);
        else if (l.pl)
            opening = value_in(this_year, l.id);
        else
            opening = books.opening_master(l.id).to_double() + value_in(earlier, l.id);
        Figures f;
        f.opening = r2(opening);
        if (auto it = period.find(l.id); it != period.end()) {
            f.debit = it->second.first.to_double();
            f.credit = it->second.second.to_double();
        }
        // The closing is built on the rounded opening, so the printed row adds up: opening 100,
        // debit 50 and credit 30 close at 120. A credit balance comes out negative.
        f.closing = r2(f.opening + f.debit - f.credit);
        figures[l.id] = f;
        // The total runs over every ledger here, not over the rows built later, so leaving nil
        // rows out of the table cannot change it.
        total += f;
    }

    const auto by_group = ledgers_by_group(books);
    Report rep;
    std::set<int64_t> walked;
    // Writes a group's row, then its sub-groups, then its own ledgers one level deeper. The
    // group's figures come from its whole subtree before the descent, which lets the total stand
    // above its parts.
    std::function<void(const GroupRecord&, int)> add_group = [&](const GroupRecord& g, int level) {
        // Each group is written at most once. This also ends the recursion if parent links lead
        // back to a group already visited.
        if (!walked.insert(g.id).second) return;
        const auto ids = books.subtree(g.id);
        Figures sum;
        for (const auto& l : books.ledgers)
            if (ids.count(l.group_id)) sum += figures[l.id];
        // Adding doubles can leave tiny remainders, so the sum is rounded before it is tested for
        // zero. A group with four nil sums is left out together with everything beneath it.
        sum = sum.rounded();
        if (sum.zero()) return;
        rep.rows.push_back(row(figure_cells(g.name, sum), level, true, link_group(g.id)));
        for (const auto* child : sub_groups(books, g.id)) add_group(*child, level + 1);
        if (auto it = by_group.find(g.id); it != by_group.end())
            for (const auto* l : it->second) {
                const Figures& f = figures[l->id];
                if (!f.zero()) rep.rows.push_back(row(figure_cells(l->name, f), level + 1, false, link_ledger(l->id)));
            }
    };
    for (const auto* g : top_groups(books)) add_group(*g, 0);

    // The books give a profit as a positive number, but this table is debit positive and a profit
    // is a credit, so the sign is turned: an earlier profit of 5000 enters as -5000. It balances
    // the income and expense ledgers, whose openings leave out the earlier years.
    const double earlier_profit = r2(-books.profit_before(year_start).to_double());
    if (!is_zero(earlier_profit)) {
        rep.rows.push_back(row(figure_cells("Profit & Loss A/c (earlier years)", {earlier_profit, 0, 0, earlier_profit}),
                               0, true, link_report("profit_loss")));
        total.opening += earlier_profit;
        total.closing += earlier_profit;
    }
    // The amount that would bring the closing column to zero, so it must be taken after the
    // earlier years' profit has been added. If the closings sum to 250, the difference is -250 and
    // appears as a credit.
    const double difference = r2(-r2(total.closing));
    double shown_difference = 0;
    if (noticeable(difference)) {
        auto r = row(figure_cells("Difference in opening balances", {difference, 0, 0, difference}), 0, true);
        r.note = true;
        rep.rows.push_back(std::move(r));
        total.opening += difference;
        total.closing += difference;
        shown_difference = difference;
    }
    total = total.rounded();

    double closing_dr = 0, closing_cr = 0;
    for (const auto& r : rep.rows) {
        // Only top-level rows are counted, since they already contain the sub-groups and ledgers
        // below them. The earlier years' profit and the difference row are at level 0 too and so
        // take part. Closings of 300, -200 and -100 give 300 debit and 300 credit.
        if (r.level != 0) continue;
        const double c = cell_amount(r.cells[4]);
        if (c > 0) closing_dr += c;
        else closing_cr -= c;
    }
    closing_dr = r2(closing_dr);
    closing_cr = r2(closing_cr);

    rep.title = "Trial Balance";
    rep.key = "trial_balance";
    rep.subtitle = period_text(from, end);
    rep.columns = trial_columns();
    // The second line puts the closing totals under the Debit and Credit headings, because the
    // Closing column is a single signed column and would add up to nothing useful.
    rep.footer = {{text("Grand Total"), none(), amount(total.debit), amount(total.credit), none()},
                  {text("Closing balances: Debit / Credit"), none(), amount(closing_dr), amount(closing_cr), none()}};
    rep.check.figures = {{"debit", total.debit},
                         {"credit", total.credit},
                         {"closing_dr", closing_dr},
                         {"closing_cr", closing_cr},
                         {"opening_difference", shown_difference}};
    // Two separate tests: closing debits against closing credits, and the period's debits against
    // its credits. The half-paisa tolerance absorbs what is left over from adding doubles.
    rep.check.matches = std::fabs(closing_dr - closing_cr) < 0.005 && std::fabs(total.debit - total.credit) < 0.005;
    rep.start = from;
    rep.end = end;
    // Also true when the caller gave no start date, so the reader is told which date was used in
    // that case as well.
    if (from != start)
        rep.notes.push_back("The period starts on " + display_date(from) +
                            " (the start of the financial year that contains the end date).");
    if (noticeable(difference)) rep.notes.emplace_back(kOpeningDifferenceNote);
    return rep;
}

// ---- profit and loss account ------------------------------------------------------

namespace {

struct Section {
    std::vector<ReportRow> rows;
    double total = 0;
    // Tells a section with no activity from one whose ledgers cancel out. Ledgers of 100 and -100
    // total zero, yet both rows are worth showing.
    bool has_ledger_rows = false;
    bool exists = false;
};

// A built-in group's section: a bold group row with the total as the outer
// amount and one row per ledger with a value as the inner amount.
Section section(const Books& books, const std::map<int64_t, Money>& sums, std::string_view code, double sign) {
    Section s;
    const auto* g = books.group_by_code(code);
    if (!g) return s;
    s.exists = true;
    const auto ids = books.subtree(g->id);
    std::vector<ReportRow> ledger_rows;
    double total = 0;
    for (const auto& l : books.ledgers) {
        if (!ids.count(l.group_id)) continue;
        const double v = r2(sign * value_in(sums, l.id));
        // Adds the values after rounding, so the group's amount equals the sum of the ledger
        // amounts printed under it.
        total += v;
        if (!is_zero(v)) ledger_rows.push_back(row({text(l.name), amount(v), none()}, 1, false, link_ledger(l.id)));
    }
    s.total = r2(total);
    s.has_ledger_rows = !ledger_rows.empty();
    s.rows.push_back(row({text(g->name), none(), amount(s.total)}, 0, true, link_group(g->id)));
    for (auto& r : ledger_rows) s.rows.push_back(std::move(r));
    return s;
}

void append(std::vector<ReportRow>& to, std::vector<ReportRow>&& rows) {
    for (auto& r : rows) to.push_back(std::move(r));
}

}  // namespace

Report profit_loss(Books& books, const std::string& start, const std::string& end) {
    const auto sums = books.sums(start, end);
    // Opening stock is the value at the close of the day before the period, closing stock the
    // value on its last day. Both come from the stock valuation and not from ledger entries.
    const double opening_stock = books.stock_at(day_before(start)).to_double();
    const double closing_stock = books.stock_at(end).to_double();
    std::optional<ReportLink> stock_link;
    if (books.stock_ledger) stock_link = link_ledger(*books.stock_ledger);

    ReportSide trade_dr{"Particulars (Debit)", {}, 0, "Trading account"};
    ReportSide trade_cr{"Particulars (Credit)", {}, 0, "Trading account"};
    ReportSide pl_dr{"Particulars (Debit)", {}, 0, "Profit & Loss account"};
    ReportSide pl_cr{"Particulars (Credit)", {}, 0, "Profit & Loss account"};

    // The running sums start from the two stock values because stock has no section of its own
    // below. Each section that is shown adds its total to its side.
    double debit_sum = opening_stock, credit_sum = closing_stock;
    trade_dr.rows.push_back(row({text("Opening Stock"), none(), amount(opening_stock)}, 0, true, stock_link));
    for (std::string_view code : {"purchases", "direct_exp"}) {
        Section s = section(books, sums, code, +1);
        if (s.exists && (!is_zero(s.total) || s.has_ledger_rows)) {
            debit_sum += s.total;
            append(trade_dr.rows, std::move(s.rows));
        }
    }
    for (std::string_view code : {"sales", "direct_inc"}) {
        Section s = section(books, sums, code, -1);
        if (s.exists && (!is_zero(s.total) || s.has_ledger_rows)) {
            credit_sum += s.total;
            append(trade_cr.rows, std::move(s.rows));
        }
    }
    trade_cr.rows.push_back(row({text("Closing Stock"), none(), amount(closing_stock)}, 0, true, stock_link));

    // With opening stock 100, purchases 500, sales 800 and closing stock 50, the sides are 600 and
    // 850. Gross profit is 250, and entering it on the debit side brings both to 850, which is the
    // larger sum.
    const double gross = r2(credit_sum - debit_sum);
    const double trading_total = r2(std::max(debit_sum, credit_sum));
    double gross_profit = 0, gross_loss = 0;
    // The gross result closes the trading account on its lighter side and opens the lower account
    // on the opposite side. An exact zero is shown as a gross profit of 0.
    if (gross >= 0) {
        gross_profit = gross;
        trade_dr.rows.push_back(row({text("Gross Profit c/o"), none(), amount(gross)}, 0, true));
        pl_cr.rows.push_back(row({text("Gross Profit b/f"), none(), amount(gross)}, 0, true));
    } else {
        gross_loss = -gross;
        trade_cr.rows.push_back(row({text("Gross Loss c/o"), none(), amount(gross_loss)}, 0, true));
        pl_dr.rows.push_back(row({text("Gross Loss b/f"), none(), amount(gross_loss)}, 0, true));
    }
    trade_dr.total = trade_cr.total = trading_total;

    double expenses = 0, incomes = 0;
    if (Section s = section(books, sums, "indirect_exp", +1); s.exists) {
        expenses += s.total;
        append(pl_dr.rows, std::move(s.rows));
    }
    if (Section s = section(books, sums, "indirect_inc", -1); s.exists) {
        incomes += s.total;
        append(pl_cr.rows, std::move(s.rows));
    }
    // Top-level groups a person (or a Tally file) added beside the built-in ones.
    for (const auto* g : top_groups(books)) {
        // Groups with a code are passed over, as the built-in sections are found by code and would
        // otherwise be counted twice. Each added group gets one row for its whole subtree, even at
        // zero, with no ledger rows beneath it.
        if (!g->code.empty() || (g->nature != "expense" && g->nature != "income")) continue;
        const bool income = g->nature == "income";
        const double v = group_total(books, g->id, [&](const LedgerRecord& l) {
            return (income ? -1 : 1) * value_in(sums, l.id);
        });
        auto r = row({text(g->name), none(), amount(v)}, 0, true, link_group(g->id));
        if (income) {
            incomes += v;
            pl_cr.rows.push_back(std::move(r));
        } else {
            expenses += v;
            pl_dr.rows.push_back(std::move(r));
        }
    }
    // At most one of gross_profit and gross_loss is nonzero. Gross profit 250, incomes 40 and
    // expenses 90 give a net profit of 200.
    const double net = r2(gross_profit + incomes - gross_loss - expenses);
    double net_loss = 0;
    if (net >= 0) {
        auto r = row({text("Net Profit"), none(), amount(net)}, 0, true);
        r.net = true;
        pl_dr.rows.push_back(std::move(r));
    } else {
        net_loss = -net;
        auto r = row({text("Net Loss"), none(), amount(net_loss)}, 0, true);
        r.net = true;
        pl_cr.rows.push_back(std::move(r));
    }
    // The credit side's sum serves for both sides. In a loss, with gross loss 50, expenses 90 and
    // incomes 40, the net loss is 100: credits are 40 + 100 and debits 50 + 90, both 140.
    pl_dr.total = pl_cr.total = r2(gross_profit + incomes + net_loss);

    Report rep;
    rep.title = "Profit & Loss A/c";
    rep.key = "profit_loss";
    rep.subtitle = period_text(start, end);
    rep.columns = two_sided_columns();
    rep.two_sided = true;
    // The order matters to readers of the report: sides go in pairs, debit then credit, with the
    // trading account first.
    rep.sides = {std::move(trade_dr), std::move(trade_cr), std::move(pl_dr), std::move(pl_cr)};
    rep.check.figures = {{"gross_profit", gross},
                         {"net_profit", net},
                         {"opening_stock", r2(opening_stock)},
                         {"closing_stock", r2(closing_stock)}};
    // Checks the net built from the report's sections against the profit the books work out on
    // their own. A ledger that no section or added group picked up would show as a mismatch here.
    rep.check.matches = std::fabs(net - books.profit(start, end).to_double()) < 0.01;
    rep.start = start;
    rep.end = end;
    rep.notes.push_back("Stock is valued at each item's purchase price x the quantity on hand on that date.");
    return rep;
}

// ---- balance sheet ------------------------------------------------------------------

Report balance_sheet(Books& books, const std::string& end) {
    const std::string year_start = fy_start(end);
    const auto upto = books.sums("", end);
    const double stock_now = books.stock_at(end).to_double();
    std::unordered_map<int64_t, double> value;
    for (const auto& l : books.ledgers) {
        // Income and expense ledgers get no entry and so read as 0 in value_in. Their effect
        // reaches the sheet through the profit rows instead.
        if (l.pl) continue;
        if (books.stock_ledger && l.id == *books.stock_ledger)
            value[l.id] = r2(stock_now + value_in(upto, l.id));
        else
            value[l.id] = r2(books.opening_master(l.id).to_double() + value_in(upto, l.id));
    }
    const auto by_group = ledgers_by_group(books);
    // With sign -1 a liability's credit balance, held as a negative, is shown as a positive
    // amount. A ledger in debit inside a liability group then appears as a negative.
    auto total_of = [&](int64_t group_id, double sign) {
        return group_total(books, group_id, [&](const LedgerRecord& l) { return sign * value_in(value, l.id); });
    };
    auto ledger_label = [&](const LedgerRecord& l) {
        return books.stock_ledger && l.id == *books.stock_ledger ? std::string("Closing Stock") : l.name;
    };

    ReportSide liabilities{"Liabilities", {}, 0, ""}, assets{"Assets", {}, 0, ""};
    double liab_total = 0, asset_total = 0;
    std::set<int64_t> walked;
    std::function<void(std::vector<ReportRow>&, const GroupRecord&, int, double)> add_sub =
        [&](std::vector<ReportRow>& rows, const GroupRecord& g, int level, double sign) {
            // `walked` is shared by both sides of the sheet, so no group is written twice even if
            // parent links loop.
            if (!walked.insert(g.id).second) return;
            const double t = total_of(g.id, sign);
            if (is_zero(t)) return;
            const bool stock = g.code == "stock";
            rows.push_back(
                row({text(stock ? "Closing Stock (Stock-in-Hand)" : g.name), amount(t), none()}, level, false,
                    link_group(g.id)));
            // The stock group is shown as one line; its sub-groups and ledgers are not listed.
            if (stock) return;
            for (const auto* child : sub_groups(books, g.id)) add_sub(rows, *child, level + 1, sign);
            if (auto it = by_group.find(g.id); it != by_group.end())
                for (const auto* l : it->second) {
                    const double v = r2(sign * value_in(value, l->id));
                    if (!is_zero(v))
                        rows.push_back(row({text(ledger_label(*l)), amount(v), none()}, level + 1, false,
                                           link_ledger(l->id)));
                }
        };
    for (const auto* g : top_groups(books)) {
        double sign;
        if (g->nature == "liability") sign = -1;
        else if (g->nature == "asset") sign = +1;
        else continue;
        walked.insert(g->id);
        // A group at zero is kept if any ledger lies under it, so that familiar headings stay in
        // view. The suspense and investments groups are the exception and disappear at zero even
        // when they have ledgers.
        const double t = total_of(g->id, sign);
        if (is_zero(t) && (!has_ledger_in(books, g->id) || g->code == "suspense" || g->code == "investments"))
            continue;
        auto& rows = sign < 0 ? liabilities.rows : assets.rows;
        rows.push_back(row({text(g->name), none(), amount(t)}, 0, true, link_group(g->id)));
        for (const auto* child : sub_groups(books, g->id)) add_sub(rows, *child, 1, sign);
        if (auto it = by_group.find(g->id); it != by_group.end())
            for (const auto* l : it->second) {
                const double v = r2(sign * value_in(value, l->id));
                if (!is_zero(v))
                    rows.push_back(row({text(ledger_label(*l)), amount(v), none()}, 1, false, link_ledger(l->id)));
            }
        (sign < 0 ? liab_total : asset_total) += t;
    }

    const double earlier = books.profit_before(year_start).to_double();
    const double current = books.profit(year_start, end).to_double();
    // Profit stays on the liabilities side with its own sign: 1000 from earlier years and a loss
    // of 300 this year give 700, and an overall loss appears there as a negative. The two rows
    // beneath are inner amounts and are not added again.
    const double profit = r2(earlier + current);
    liabilities.rows.push_back(row({text("Profit & Loss A/c"), none(), amount(profit)}, 0, true,
                                   link_report("profit_loss")));
    liabilities.rows.push_back(row({text("Opening balance"), amount(earlier), none()}, 1, false));
    liabilities.rows.push_back(row({text("Current period"), amount(current), none()}, 1, false,
                                   link_report("profit_loss")));
    liab_total += profit;

    const double difference = books.opening_total().to_double();
    const bool has_difference = noticeable(difference);
    if (has_difference) {
        auto r = row({text("Difference in opening balances"), none(), amount(difference)}, 0, true);
        r.note = true;
        liabilities.rows.push_back(std::move(r));
        // Added with its sign and on this side only, so a negative difference lowers the
        // liabilities rather than adding a row to the assets.
        liab_total += difference;
    }
    liabilities.total = r2(liab_total);
    assets.total = r2(asset_total);

    Report rep;
    rep.title = "Balance Sheet";
    rep.key = "balance_sheet";
    rep.subtitle = "as at " + display_date(end);
    rep.columns = two_sided_columns();
    rep.two_sided = true;
    rep.check.figures = {{"liabilities", liabilities.total},
                         {"assets", assets.total},
                         {"opening_difference", has_difference ? r2(difference) : 0.0},
                         {"profit", profit}};
    rep.check.matches = std::fabs(liabilities.total - assets.total) < 0.005;
    rep.sides = {std::move(liabilities), std::move(assets)};
    rep.start = year_start;
    rep.end = end;
    if (has_difference) rep.notes.emplace_back(kOpeningDifferenceNote);
    return rep;
}

// ---- group summary, chart, condensed view ---------------------------------------------

Report group_summary(Books& books, int64_t group_id, const std::string& start, const std::string& end) {
    // Takes its rows from the full trial balance, so the figures and the adjusted start date agree
    // with that report, at the cost of building all of it.
    Report tb = trial_balance(books, start, end);
    Report rep;
    rep.key = "group";
    rep.subtitle = tb.subtitle;
    rep.columns = tb.columns;
    rep.start = tb.start;
    rep.end = tb.end;
    const auto* g = books.group(group_id);
    rep.title = "Group Summary: " + (g ? g->name : std::string());
    if (!g) return rep;
    const auto ids = books.subtree(group_id);
    for (auto& r : tb.rows) {
        // The difference row has no link and is skipped here. The earlier years' profit links to a
        // report, matches neither kind below and is dropped as well.
        if (!r.link) continue;
        bool keep = false;
        // The chosen group's own row is left out because its parts are what is listed; keeping it
        // would also count everything twice in the footer.
        if (r.link->kind == "group") keep = r.link->id != group_id && ids.count(r.link->id);
        else if (r.link->kind == "ledger")
            if (const auto* l = books.ledger(r.link->id)) keep = ids.count(l->group_id) > 0;
        if (!keep) continue;
        r.level = std::max(0, r.level - 1);
        rep.rows.push_back(std::move(r));
    }
    if (!rep.rows.empty()) {
        // Moves the shallowest kept row to level 0. For a group at level 1, its direct children at
        // level 2 become 1 above and 0 here, and rows at level 3 end at 1. The footer depends on
        // this, as it adds only level 0 rows.
        int lowest = rep.rows.front().level;
        for (const auto& r : rep.rows) lowest = std::min(lowest, r.level);
        for (auto& r : rep.rows) r.level -= lowest;
    }
    std::array<double, 4> sums{};
    for (const auto& r : rep.rows)
        if (r.level == 0)
            for (size_t i = 0; i < 4; ++i) sums[i] += cell_amount(r.cells[i + 1]);
    rep.footer = {{text("Grand Total"), amount(sums[0]), amount(sums[1]), amount(sums[2]), amount(sums[3])}};
    return rep;
}

std::vector<ReportRow> chart_of_accounts(Books& books) {
    std::vector<ReportRow> rows;
    const auto by_group = ledgers_by_group(books);
    std::set<int64_t> walked;
    std::function<void(const GroupRecord&, int)> add = [&](const GroupRecord& g, int level) {
        // Guards against repeats and loops as in the trial balance, but here nothing is dropped
        // for being zero.
        if (!walked.insert(g.id).second) return;
        auto r = row({text(g.name), text(capitalised(g.nature)), text("")}, level, true, link_group(g.id));
        r.group = g;
        rows.push_back(std::move(r));
        for (const auto* child : sub_groups(books, g.id)) add(*child, level + 1);
        if (auto it = by_group.find(g.id); it != by_group.end())
            for (const auto* l : it->second) {
                // The amount is the ledger's opening from the books, not a balance at any date;
                // group rows carry no amount.
                auto lr = row({text(l->name), text(""), amount(books.opening_master(l->id).to_double())}, level + 1,
                              false, link_ledger(l->id));
                // The row carries a full copy of the ledger record, so it does not depend on the
                // books staying in memory.
                lr.ledger = *l;
                rows.push_back(std::move(lr));
            }
    };
    for (const auto* g : top_groups(books)) add(*g, 0);
    return rows;
}

Report condense(const Report& report) {
    // Works on a copy, so the caller's report keeps its rows. Totals, footer and check figures are
    // carried over and not worked out again from the rows that remain. A `detail` report, if set,
    // is shared with the original.
    Report out = report;
    auto drop = [](std::vector<ReportRow>& rows) {
        std::erase_if(rows, [](const ReportRow& r) { return r.link && r.link->kind == "ledger"; });
    };
    drop(out.rows);
    for (auto& s : out.sides) drop(s.rows);
    return out;
}

}  // namespace vl::accounting
