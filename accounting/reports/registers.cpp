// The reports that list vouchers and parties: ledger report, day book and
// type registers, journal register, cash and bank books, outstanding bills
// and the GST ledgers summary; and the voucher lines they share.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "accounting/billwise/billwise.h"
#include "accounting/chart/vocabulary.h"
#include "accounting/reports/report_common.h"
#include "core/base/text_norm.h"
#include "core/db/page_cache.h"
#include "core/money/rounding.h"
#include "records/base/cursor.h"

namespace vl::accounting {

using namespace detail;

namespace {

// A type that the vocabulary does not know is shown by its stored code, so the cell still says
// something.
std::string type_label(const std::string& vtype) {
    const auto* t = voucher_type(vtype);
    return t ? std::string(t->label) : vtype;
}

// Amounts are signed, debit positive and credit negative. 250 fills the debit cell, -250 puts 250
// in the credit cell, and 0 leaves both empty.
ReportCell debit_cell(double amount) { return amount > 0 ? detail::amount(amount) : none(); }
ReportCell credit_cell(double amount) { return amount < 0 ? detail::amount(-amount) : none(); }

// substr stops at the end of a shorter `s`, so a text shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A voucher without its lines. The registers read the heads first and then fetch the lines for
// their ids through voucher_lines.
struct VoucherHead {
    int64_t id = 0;
    std::string vtype, number, vdate, narration;
};

// The company's vouchers dated start..end (of one type when `vtype` is set), by date and id.
std::vector<VoucherHead> vouchers_in(Books& books, const std::string& start, const std::string& end,
                                     const std::string& vtype) {
    // The values are bound by position, so they must stand in the order of the "?" marks; the
    // optional type comes last in both.
    Params params{books.cid, start, end};
    std::string sql =
        "SELECT id, vtype, number, vdate, narration FROM acc_vouchers "
        "WHERE company_id = ? AND vdate >= ? AND vdate <= ?";
    if (!vtype.empty()) {
        sql += " AND vtype = ?";
        params.emplace_back(vtype);
    }
    // The id settles the order of vouchers of one day, so two runs list them alike.
    sql += " ORDER BY vdate, id";
    std::vector<VoucherHead> out;
    for (const auto& r : books.db.query(sql, params))
        out.push_back({r.i("id"), r.s("vtype"), r.s("number"), r.s("vdate"), r.s("narration")});
    return out;
}

std::vector<int64_t> ids_of(const std::vector<VoucherHead>& vouchers) {
    std::vector<int64_t> ids;
    ids.reserve(vouchers.size());
    for (const auto& v : vouchers) ids.push_back(v.id);
    return ids;
}

// One row per ledger with opening (the typed opening plus the lines before
// the period), the period's debit and credit, and the closing balance.
struct LedgerFigures {
    // `opening` and `closing` are signed, debit positive. `debit` and `credit` are the two sides
    // apart, and `credit` is subtracted to reach the closing.
    double opening = 0, debit = 0, credit = 0, closing = 0;
    // All four are tested: a ledger with 500 in and 500 out closes at 0 but has moved, so it does
    // not count as zero.
    bool zero() const { return is_zero(opening) && is_zero(debit) && is_zero(credit) && is_zero(closing); }
};

// The sums are read once for the whole list, not once per ledger. Every ledger given gets an
// entry, even one with no lines, and the callers rely on that when they look figures up with at().
std::unordered_map<int64_t, LedgerFigures> ledger_figures(Books& books, const std::vector<const LedgerRecord*>& ledgers,
                                                          const std::string& start, const std::string& end) {
    // The lines before stop on the day before `start`, so a line dated `start` counts in the
    // period and not in the opening too.
    const auto before = books.sums("", day_before(start));
    const auto period = books.sums_two_sided(start, end);
    std::unordered_map<int64_t, LedgerFigures> out;
    for (const auto* l : ledgers) {
        LedgerFigures f;
        f.opening = r2(books.opening_master(l->id).to_double() + value_in(before, l->id));
        if (auto it = period.find(l->id); it != period.end()) {
            f.debit = it->second.first.to_double();
            f.credit = it->second.second.to_double();
        }
        // With a typed opening of 1,000, earlier lines of -200, and 500 debit and 300 credit in
        // the period, the opening is 800 and the closing 800 + 500 - 300 = 1,000.
        f.closing = r2(f.opening + f.debit - f.credit);
        out[l->id] = f;
    }
    return out;
}

// The r2 sum of one ledger's lines dated start..end (either end open when
// empty), read from the ledger index, which holds each line's voucher date.
double ledger_sum(Books& books, int64_t ledger_id, const std::string& start, const std::string& end) {
    // An empty start needs no special case: every date text sorts after an empty one, so the >=
    // test lets all of them through.
    Params params{ledger_id, start};
    std::string sql = "SELECT TOTAL(e.amount) FROM acc_entries e WHERE e.ledger_id = ? AND e.vdate >= ?";
    // The upper bound cannot work the same way, since no date sorts at or before an empty text.
    // The condition is left out instead.
    if (!end.empty()) {
        sql += " AND e.vdate <= ?";
        params.emplace_back(end);
    }
    // TOTAL gives 0.0 when no line matches, where SUM would give NULL.
    return r2(books.db.scalar(sql, params).as_double());
}

}  // namespace

// ---- voucher lines ------------------------------------------------------------------

std::map<int64_t, std::vector<VoucherLineView>> voucher_lines(Db& db, const std::vector<int64_t>& voucher_ids) {
    // Vouchers without lines get no key, so callers must use find. The ids should be distinct: a
    // repeat within one chunk does no harm, but the same id in two chunks would have its lines
    // appended twice.
    std::map<int64_t, std::vector<VoucherLineView>> out;
    // Each id is a bound parameter, so the chunk bounds the number of parameters and the length of
    // the statement. 1,200 ids make three queries, of 500, 500 and 200.
    constexpr size_t kChunk = 500;
    for (size_t from = 0; from < voucher_ids.size(); from += kChunk) {
        const size_t n = std::min(kChunk, voucher_ids.size() - from);
        std::string marks;
        Params params;
        for (size_t i = 0; i < n; ++i) {
            marks += i ? ",?" : "?";
            params.emplace_back(voucher_ids[from + i]);
        }
        // The LEFT JOIN keeps a line whose ledger row is not found, with an empty name, so the
        // voucher's amounts stay complete. The order by line within the voucher matters to
        // day_book, which falls back on the first line.
        for (const auto& r : db.query("SELECT e.voucher_id, e.ledger_id, COALESCE(l.name, '') AS name, e.amount "
                                      "FROM acc_entries e LEFT JOIN acc_ledgers l ON l.id = e.ledger_id "
                                      "WHERE e.voucher_id IN (" +
                                          marks + ") ORDER BY e.voucher_id, e.line, e.id",
                                      params))
            out[r.i("voucher_id")].push_back({r.i("ledger_id"), r.s("name"), rounding::binary(r.d("amount"))});
    }
    return out;
}

// ---- ledger report --------------------------------------------------------------------

namespace {

// The lines of a ledger in the order of its account (the order of the
// ledger index: each line carries its voucher's date).
constexpr const char* kLineOrder = " ORDER BY e.vdate, e.voucher_id, e.line, e.id";
// A line's amount in whole paise, as the report rounds each line.
constexpr const char* kLinePaise = "CAST(ROUND(e.amount * 100) AS INTEGER)";

// One line of the account joined with its voucher's head. `amount` is signed, debit positive, and
// already rounded to the paisa.
struct LedgerLine {
    int64_t voucher_id = 0;
    std::string vdate, vtype, number, narration;
    double amount = 0;
};

LedgerLine line_of(const Row& r) {
    // Rounding here, line by line, matches kLinePaise, so balances added up in C++ agree with the
    // sums made in SQL.
    return {r.i("id"), r.s("vdate"), r.s("vtype"), r.s("number"), r.s("narration"), r2(r.d("amount"))};
}

// line_of reads these by name, but next_rows reads them by position, as columns 1 to 6 after the
// line's id. A column added or moved here shifts every index there, the other side's 7 to 9
// included.
constexpr const char* kLineColumns = "v.id, v.vdate, v.vtype, v.number, v.narration, e.amount";

// The other side of a line: the ledgers of its voucher, other than the
// account's own, whose lines run opposite to it. One of them is named; none
// names the account's ledger; several read "(as per details)".
class OtherSide {
public:
    // `amount` is the account's own line; its sign decides which lines of the voucher count as
    // opposite.
    OtherSide(int64_t own_ledger, double amount) : own_(own_ledger), amount_(amount) {}
    // Feed it every line of the voucher, the own one included. Lines of the own ledger, of the
    // same side and of zero amount are passed over. For a debit of 1,000 in Cash against Sales
    // -900 and a tax ledger -100, two ledgers are seen; two Sales lines would count as one.
    void see(int64_t ledger_id, double amount, std::string_view name) {
        if (ledger_id == own_ || !((amount_ > 0 && amount < 0) || (amount_ < 0 && amount > 0))) return;
        if (count_ == 0) {
            first_ = ledger_id;
            name_ = name;
            count_ = 1;
        } else if (ledger_id != first_) {
            // Two is the ceiling: the exact number is not needed, and further lines cannot bring
            // the count back to one.
            count_ = 2;
        }
    }
    // Callable on an expiring object, because the name is moved out: ask once, after all the lines
    // have been seen.
    std::string particulars(const std::string& own_name) && {
        return count_ == 1 ? std::move(name_) : count_ == 0 ? own_name : std::string("(as per details)");
    }

private:
    int64_t own_;
    double amount_;
    int count_ = 0;  // distinct ledgers seen, 2 meaning two or more
    int64_t first_ = 0;
    std::string name_;
};

// `balance` is in paise and is the balance after this line, so the caller must add the line before
// calling. The narration travels as the row's detail, not in a column.
ReportRow line_row(const LedgerLine& l, std::string particulars, int64_t balance) {
    auto r = row({text(l.vdate), text(std::move(particulars)), text(type_label(l.vtype)), text(l.number),
                  debit_cell(l.amount), credit_cell(l.amount), amount(double(balance) / 100)},
                 0, false, link_voucher(l.voucher_id));
    r.detail = l.narration;
    return r;
}

}  // namespace


// Each line of the account in its order, from the ledger index, with its
// voucher, once for every line of that voucher (its own among them): the
// rows of one line follow each other.
struct LedgerAccount::Walk {
    // The walk visits every line's voucher and that voucher's lines wherever
    // they lie in the file. Through the connection's usual 2 MB page cache a
    // busy year's account reads about two pages from the file for each row
    // it gives (106,000 reads for the 50,000 lines of a Cash book), although
    // a few thousand pages hold all it visits: a larger cache for the walk's
    // length reads each of them once. Before the cursor, so that it outlives it.
    LargerPageCache cache;
    stored::Cursor cursor;
    bool on_row = false;  // the cursor stands on a row not yet taken
    size_t lines = 0;     // lines given
    int64_t balance = 0;  // paise, after them

    // The first row is fetched at once, so `on_row` is right before next_rows tests it; for an
    // account without lines it is false from the start.
    Walk(Db& db, const std::string& sql, const Params& params) : cache(db, 65536), cursor(db, sql, params) {
        on_row = cursor.next();
    }
};

// Works out everything except the lines' own rows: the heading, the opening, the number of lines,
// the totals and the closing. The rows are read later, either by position through rows and page,
// or in sequence through next_rows. All of them build on the count and the opening fixed here.
LedgerAccount::LedgerAccount(Books& books, int64_t ledger_id, std::string start, std::string end)
    : books_(books), ledger_id_(ledger_id), start_(std::move(start)), end_(std::move(end)) {
    Report& rep = head_;
    rep.key = "ledger";
    rep.start = start_;
    rep.end = end_;
    rep.columns = {{"Date", "l"},         {"Particulars", "l"}, {"Voucher type", "l"}, {"Voucher no.", "l"},
                   {"Debit", "r"},        {"Credit", "r"},      {"Balance", "dc"}};
    const auto* ledger = books.ledger(ledger_id);
    // For an unknown ledger the report keeps its columns and a plain title, and `head_.ledger`
    // stays unset. next_rows and balance_before test that to tell that there is no account.
    if (!ledger) {
        rep.title = "Ledger";
        rep.subtitle = period_text(start_, end_);
        return;
    }
    const bool stock = books.stock_ledger && ledger_id == *books.stock_ledger;
    const std::string before = day_before(start_);
    double opening;
    // The stock ledger opens with the value of the stock on the day before plus whatever was
    // posted to it by then; its typed opening is not read here.
    if (stock) {
        opening = books.stock_at(before).to_double() + ledger_sum(books, ledger_id, "", before);
    } else if (ledger->pl) {
        // A profit and loss ledger starts each financial year from nothing. A period that begins
        // with the year opens at 0; one that begins later opens with the lines from the year's
        // first day to the day before.
        const std::string year_start = fy_start(start_);
        opening = year_start == start_ ? 0.0 : ledger_sum(books, ledger_id, year_start, before);
    } else {
        opening = books.opening_master(ledger_id).to_double() + ledger_sum(books, ledger_id, "", before);
    }
    // From here on, balances are whole paise, so adding thousands of lines cannot drift as doubles
    // would.
    opening = r2(opening);
    opening_ = paise(opening);

    // The count and the totals of the whole account in one pass over its lines.
    const auto sums = books.db.query_one(
        "SELECT COUNT(*) AS n, TOTAL(CASE WHEN p > 0 THEN p END) AS dr, TOTAL(CASE WHEN p < 0 THEN -p END) AS cr "
        "FROM (" + lines_sql(std::string(kLinePaise) + " AS p") + ")",
        {ledger_id, start_, end_});
    // An account without lines still gives a row, with a count of 0 and totals of 0.0, since both
    // aggregates turn "nothing" into zero.
    lines_ = sums ? size_t(sums->i("n")) : 0;
    // TOTAL gives a real; sums of whole paise stay exact far beyond any book's size.
    int64_t debit = sums ? int64_t(sums->d("dr")) : 0, credit = sums ? int64_t(sums->d("cr")) : 0;
    // With an opening of 100.00, debits of 250.50 and credits of 50.00, this is 10000 + 25050 -
    // 5000 = 30050 paise.
    closing_ = opening_ + debit - credit;
    // Buying and selling items moves the stock's value without a line in this ledger, so the lines
    // alone may miss the true closing. The gap becomes one extra row at the end. If stock was
    // worth 5,000 before and 7,000 at the end with no lines, the lines give 5,000, the figure is
    // 7,000 and the change is a debit of 2,000.
    if (stock) {
        const double figure = r2(books.stock_at(end_).to_double() + ledger_sum(books, ledger_id, "", end_));
        const double change = r2(figure - double(closing_) / 100);
        if (noticeable(change)) {
            stock_row_ = true;
            stock_change_ = change;
            // The change is also added to the totals, so that opening plus debit minus credit
            // still gives the closing. A fall is negative, and subtracting it raises the credit
            // total.
            if (change > 0) debit += paise(change);
            else credit -= paise(change);
            closing_ = paise(figure);
        }
    }
    const double dr = double(debit) / 100, cr = double(credit) / 100, closing = double(closing_) / 100;
    // The balance kept beside `next_line_` for lines_before. Before any line has been read it is
    // the opening.
    next_balance_ = opening_;

    std::string group_name;
    // A ledger whose group is not found keeps an empty group name in the subtitle.
    if (const auto* g = books.group(ledger->group_id)) group_name = g->name;
    rep.title = "Ledger: " + ledger->name;
    rep.subtitle = group_name + " \u00b7 " + period_text(start_, end_);
    rep.footer = {{text("Total"), text(""), text(""), text(""), amount(dr), amount(cr), none()},
                  {text("Closing Balance"), text(""), text(""), text(""), none(), none(), amount(closing)}};
    rep.check.figures = {{"opening", opening}, {"closing", closing}, {"debit", dr}, {"credit", cr}};
    rep.ledger = *ledger;
}

// The text has three "?" marks, for the ledger, start and end, and each user binds these first and
// in this order. It ends after its WHERE, so kLineOrder and a LIMIT can be put behind it; the
// alias `e` is what kLineOrder refers to.
std::string LedgerAccount::lines_sql(const std::string& select) const {
    // The ledger belongs to the company (the books found it among the
    // company's), so its lines are read without visiting their vouchers.
    return "SELECT " + select + " FROM acc_entries e WHERE e.ledger_id = ? AND e.vdate >= ? AND e.vdate <= ?";
}

int64_t LedgerAccount::lines_before(size_t line) {
    if (line == 0) return 0;
    if (line == next_line_) return next_balance_ - opening_;
    return books_.db
        .scalar("SELECT TOTAL(p) FROM (" + lines_sql(std::string(kLinePaise) + " AS p") + kLineOrder + " LIMIT ?)",
                {ledger_id_, start_, end_, int64_t(line)})
        .as_int(0);
}

Money LedgerAccount::balance_before(size_t row) {
    // Row 0 is the opening row and row 1 the first line, so the balance ahead of either is the
    // opening.
    if (row <= 1 || !head_.ledger) return Money::from_paise(opening_);
    if (row > lines_ + 1) return Money::from_paise(closing_) - (stock_row_ ? rounding::binary(stock_change_) : Money());
    // Row r shows line r - 1, counted from 0, so r - 1 lines stand before it: ahead of row 5 come
    // four lines.
    return Money::from_paise(opening_ + lines_before(row - 1));
}

// Defined here, below Walk, because the unique_ptr that holds the walk needs the complete type to
// destroy it.
LedgerAccount::~LedgerAccount() = default;

ReportRow LedgerAccount::opening_row() const {
    return row({text(start_), text("Opening Balance"), text(""), text(""), none(), none(),
                amount(double(opening_) / 100)},
               0, true);
}

// Dated the last day of the period and placed after all the lines, so its balance is the account's
// closing.
ReportRow LedgerAccount::stock_change_row() const {
    return row({text(end_), text("Stock change (items bought and sold)"), text(""), text(""),
                debit_cell(stock_change_), credit_cell(stock_change_), amount(double(closing_) / 100)},
               0, false);
}

// Rows by position: 0 is the opening, then one for each line, then the stock change if there is
// one. A range past the end is cut short, and one that starts there gives nothing.
std::vector<ReportRow> LedgerAccount::rows(size_t first, size_t n) {
    std::vector<ReportRow> out;
    const size_t total = row_count();
    // `n` is compared with the total first, so a very large `n` meaning "all the rest" cannot
    // overflow in first + n.
    const size_t last = n >= total ? total : std::min(total, first + n);
    if (first >= last) return out;
    const auto* ledger = &*head_.ledger;
    if (first == 0) out.push_back(opening_row());
    // Rows 1..lines_ are the lines 0..lines_-1.
    const size_t from = std::max<size_t>(first, 1) - 1, to = std::min(last, lines_ + 1) - 1;
    // With 20 lines, rows(10, 50) makes from = 9 and to = 20, the last eleven lines. The range is
    // empty when the page holds just the opening or just the stock change.
    if (from < to) {
        // The balance runs from the line before this page, so a page shows the same balances
        // however it was reached.
        int64_t balance = opening_ + lines_before(from);
        std::vector<LedgerLine> lines;
        lines.reserve(to - from);
        // The page's lines are counted off in the ledger index; only they
        // visit the table and their vouchers.
        for (const auto& r : books_.db.query("SELECT " + std::string(kLineColumns) + " FROM (" +
                                                 lines_sql("e.id AS eid") + kLineOrder +
                                                 " LIMIT ? OFFSET ?) p JOIN acc_entries e ON e.id = p.eid "
                                                 "JOIN acc_vouchers v ON v.id = e.voucher_id" + kLineOrder,
                                             {ledger_id_, start_, end_, int64_t(to - from), int64_t(from)}))
            lines.push_back(line_of(r));
        // It is enough to compare with the last id: the order is by date and voucher, and a
        // voucher's lines share its date, so lines of one voucher stand together. This keeps the
        // ids distinct, as voucher_lines needs.
        std::vector<int64_t> ids;
        for (const auto& l : lines)
            if (ids.empty() || ids.back() != l.voucher_id) ids.push_back(l.voucher_id);
        const auto all_lines = voucher_lines(books_.db, ids);
        for (const auto& l : lines) {
            OtherSide other(ledger_id_, l.amount);
            if (auto it = all_lines.find(l.voucher_id); it != all_lines.end())
                for (const auto& o : it->second) other.see(o.ledger_id, o.amount.to_double(), o.ledger_name);
            balance += paise(l.amount);
            out.push_back(line_row(l, std::move(other).particulars(ledger->name), balance));
        }
        // Remembered as a pair for the next page: the first line not yet read and the balance
        // ahead of it. Both must change together.
        next_line_ = to;
        next_balance_ = balance;
    }
    if (stock_row_ && last == total) out.push_back(stock_change_row());
    return out;
}

// Gives the account from its first row on, `n` rows at a time, through one open cursor kept
// between calls. An empty result for n above 0 means the end. Unlike rows, it asks no separate
// query for the vouchers' lines, as the walk brings them along.
std::vector<ReportRow> LedgerAccount::next_rows(size_t n) {
    std::vector<ReportRow> out;
    if (!head_.ledger || n == 0) return out;
    if (cursor_ == 0) {
        out.push_back(opening_row());
        // An earlier walk is let go before the next is built. Assignment alone would construct the
        // new one first, with two cursors and two cache changes alive on one connection.
        walk_.reset();
        // The voucher's lines come from the voucher index, which holds each
        // line's ledger and amount; the lines of the account stay in the
        // order of the ledger index, so nothing is sorted.
        walk_ = std::make_unique<Walk>(
            books_.db,
            "SELECT e.id, " + std::string(kLineColumns) +
                ", o.ledger_id, o.amount, COALESCE(l.name, '') "
                "FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                "LEFT JOIN acc_entries o ON o.voucher_id = e.voucher_id "
                "LEFT JOIN acc_ledgers l ON l.id = o.ledger_id "
                "WHERE e.ledger_id = ? AND e.vdate >= ? AND e.vdate <= ?" +
                kLineOrder,
            Params{ledger_id_, start_, end_});
        walk_->balance = opening_;
    }
    Walk& w = *walk_;
    auto& c = w.cursor;
    const std::string& own_name = head_.ledger->name;
    // Stops at the count taken in the constructor, so the lines given match the totals already in
    // the footer.
    while (out.size() < n && w.lines < lines_ && w.on_row) {
        // The joined rows of one account line share this id. The line is complete once the id
        // changes or the cursor ends.
        const int64_t entry = c.integer(0);
        // The line's own columns are copied before the cursor moves, since they repeat on each
        // joined row and the last step may already stand on the next line.
        LedgerLine l{c.integer(1), c.text(2), c.text(3), c.text(4), c.text(5), r2(c.real(6))};
        OtherSide other(ledger_id_, l.amount);
        do {
            // The LEFT JOIN can leave these columns null. see() copies the name if it needs it, so
            // nothing refers to the cursor's text after the step below.
            if (!c.is_null(7)) other.see(c.integer(7), r2(c.real(8)), c.text(9));
            w.on_row = c.next();
        } while (w.on_row && c.integer(0) == entry);
        w.balance += paise(l.amount);
        out.push_back(line_row(l, std::move(other).particulars(own_name), w.balance));
        ++w.lines;
    }
    // Lines deleted since the count was taken end the account early; lines
    // written since are left for the next read.
    if (!w.on_row && w.lines < lines_) lines_ = w.lines;
    // The opening and all the lines make lines_ + 1 rows, and the stock change follows exactly
    // then: with 3 lines, after 4 rows. If this batch is full it opens the next one, and once it
    // is given the sum has moved past and the test fails.
    if (out.size() < n && w.lines == lines_ && stock_row_ && cursor_ + out.size() == lines_ + 1)
        out.push_back(stock_change_row());
    cursor_ += out.size();
    return out;
}

// A page is a copy of the head, with its title, columns and footer for the whole account, plus a
// slice of rows.
Report LedgerAccount::page(size_t first, size_t n) {
    Report rep = head_;
    // The first page already starts with the opening row. A later one gets the balance brought
    // forward as an extra row, so it may hold n + 1 rows.
    if (first > 0 && first < row_count()) {
        const double brought = balance_before(first).to_double();
        rep.rows.push_back(row({text(""), text("Brought forward"), text(""), text(""), none(), none(), amount(brought)},
                               0, true));
    }
    auto slice = rows(first, n);
    rep.rows.insert(rep.rows.end(), std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
    return rep;
}

// The whole account as a single page, so its rows come out as they do on screen pages. It holds
// all of them in memory at once.
Report ledger_report(Books& books, int64_t ledger_id, const std::string& start, const std::string& end) {
    LedgerAccount account(books, ledger_id, start, end);
    return account.page(0, account.row_count());
}

// ---- day book and registers ---------------------------------------------------------------

Report day_book(Books& books, const std::string& start, const std::string& end, const std::string& vtype) {
    // With an empty or unknown type the filter is dropped, and the result is the day book of all
    // vouchers, not an empty register.
    const auto* type = voucher_type(vtype);
    const auto vouchers = vouchers_in(books, start, end, type ? vtype : "");
    const auto lines = voucher_lines(books.db, ids_of(vouchers));
    Report rep;
    double total = 0;
    for (const auto& v : vouchers) {
        std::string particulars;
        double amount_dr = 0;
        if (auto it = lines.find(v.id); it != lines.end()) {
            // One pass finds both the amount, as the sum of the debit lines, and the name to show,
            // from the first line whose ledger is a party, debtor or creditor. For a party +1,180,
            // Sales -1,000 and tax -180 the row reads the party's name and 1,180.
            for (const auto& l : it->second) {
                if (l.amount.sign() > 0) amount_dr += l.amount.to_double();
                if (particulars.empty())
                    if (const auto* led = books.ledger(l.ledger_id);
                        led && (starts_with(led->code, codes::party) || starts_with(led->code, codes::debtor) ||
                                starts_with(led->code, codes::creditor)))
                        particulars = l.ledger_name;
            }
            // Without a party, as in a transfer between own ledgers, the voucher's first line
            // gives the name.
            if (particulars.empty() && !it->second.empty()) particulars = it->second.front().ledger_name;
        }
        // Rounded before it is added, so the total is the sum of the figures shown. The credit
        // column repeats this amount and is not summed from the credit lines, which rests on a
        // voucher's two sides being equal.
        amount_dr = r2(amount_dr);
        total += amount_dr;
        auto r = row({text(v.vdate), text(particulars), text(type_label(v.vtype)), text(v.number), amount(amount_dr),
                      amount(amount_dr)},
                     0, false, link_voucher(v.id));
        r.detail = v.narration;
        rep.rows.push_back(std::move(r));
    }
    total = r2(total);
    rep.title = type ? std::string(type->label) + " Register" : "Day Book";
    rep.key = "day_book";
    rep.subtitle = period_text(start, end);
    rep.columns = {{"Date", "l"},        {"Particulars", "l"},   {"Voucher type", "l"},
                   {"Voucher no.", "l"}, {"Debit Amount", "r"}, {"Credit Amount", "r"}};
    rep.footer = {{text("Total"), text(std::to_string(vouchers.size()) + " voucher(s)"), text(""), text(""),
                   amount(total), amount(total)}};
    rep.check.figures = {{"count", double(vouchers.size())}, {"total", total}};
    rep.start = start;
    rep.end = end;
    return rep;
}

Report journal_register(Books& books, const std::string& start, const std::string& end, const std::string& vtype) {
    // Here an empty or unknown type falls back to journals, unlike day_book, which then lists
    // everything.
    const auto* type = voucher_type(vtype);
    const std::string key = type ? vtype : std::string("journal");
    if (!type) type = voucher_type(key);
    const auto vouchers = vouchers_in(books, start, end, key);
    const auto lines = voucher_lines(books.db, ids_of(vouchers));
    Report rep;
    double debit = 0, credit = 0;
    for (const auto& v : vouchers) {
        std::vector<VoucherLineView> ls;
        // A copy, because the lines are put in a different order for printing.
        if (auto it = lines.find(v.id); it != lines.end()) ls = it->second;
        // Signed amounts in falling order put the debits first, as a journal entry is written:
        // +500, +100, -50, -550. Equal amounts keep the voucher's own line order.
        std::stable_sort(ls.begin(), ls.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
        bool first = true;
        for (const auto& l : ls) {
            // A line of zero amount falls on the credit side, as an indented "To" row with both
            // amounts empty.
            const bool dr = l.amount.sign() > 0;
            auto r = row({text(first ? v.vdate : ""), text(first ? v.number : ""),
                          text(dr ? l.ledger_name + " Dr" : "    To " + l.ledger_name),
                          debit_cell(l.amount.to_double()), credit_cell(l.amount.to_double())},
                         dr ? 0 : 1, false, link_voucher(v.id));
            rep.rows.push_back(std::move(r));
            if (dr) debit += l.amount.to_double();
            else credit -= l.amount.to_double();
            // The date and number stand on the voucher's first row and are left empty on the rest,
            // which marks where one voucher ends.
            first = false;
        }
        if (!v.narration.empty()) {
            auto r = row({text(""), text(""), text("(" + v.narration + ")"), none(), none()}, 1, false,
                         link_voucher(v.id));
            r.muted = true;
            rep.rows.push_back(std::move(r));
        }
    }
    debit = r2(debit);
    credit = r2(credit);
    // Any key other than "journal" came from a type that was found, so `type` is not null when its
    // label is read.
    rep.title = key == "journal" ? std::string("Journal Register") : std::string(type->label) + " Register";
    rep.key = "journal";
    rep.subtitle = period_text(start, end);
    rep.columns = {{"Date", "l"}, {"Vch No.", "l"}, {"Particulars", "l"}, {"Debit", "r"}, {"Credit", "r"}};
    rep.footer = {{text("Total"), text(""), text(std::to_string(vouchers.size()) + " voucher(s)"), amount(debit),
                   amount(credit)}};
    rep.check.figures = {{"debit", debit}, {"credit", credit}};
    rep.start = start;
    rep.end = end;
    return rep;
}

// ---- cash and bank books ------------------------------------------------------------------

Report cash_bank_book(Books& books, const std::string& start, const std::string& end, const std::string& kind) {
    // Any `kind` other than "cash" gives the bank book.
    const bool cash = kind == "cash";
    std::vector<const LedgerRecord*> ledgers = books.ledgers_under(cash ? "cash" : "bank");
    if (!cash) {
        // Overdraft ledgers belong in the bank book too. The set keeps a ledger that both groups
        // return from being listed and totalled twice.
        std::set<int64_t> seen;
        for (const auto* l : ledgers) seen.insert(l->id);
        for (const auto* l : books.ledgers_under("bank_od"))
            if (seen.insert(l->id).second) ledgers.push_back(l);
    }
    const auto figures = ledger_figures(books, ledgers, start, end);
    Report rep;
    double sums[4] = {0, 0, 0, 0};
    for (const auto* l : ledgers) {
        const auto& f = figures.at(l->id);
        rep.rows.push_back(row({text(l->name), amount(f.opening), amount(f.debit), amount(f.credit), amount(f.closing)},
                               0, false, link_ledger(l->id)));
        // Filled in step with the rows, one id per row and in the same order.
        rep.ledger_ids.push_back(l->id);
        sums[0] += f.opening;
        sums[1] += f.debit;
        sums[2] += f.credit;
        sums[3] += f.closing;
    }
    rep.title = cash ? "Cash Book" : "Bank Book";
    rep.key = cash ? "cash_book" : "bank_book";
    rep.subtitle = period_text(start, end);
    rep.columns = {{"Ledger", "l"}, {"Opening", "dc"}, {"Receipts (Dr)", "r"}, {"Payments (Cr)", "r"}, {"Closing", "dc"}};
    rep.footer = {{text("Total"), amount(sums[0]), amount(sums[1]), amount(sums[2]), amount(sums[3])}};
    rep.start = start;
    rep.end = end;
    return rep;
}

// ---- outstanding -----------------------------------------------------------------------------

Report outstanding(Books& books, const std::string& end, const std::string& kind) {
    const bool receivable = kind == "receivables";
    Report rep;
    rep.title = receivable ? "Outstanding Receivables" : "Outstanding Payables";
    rep.key = receivable ? "receivables" : "payables";
    rep.subtitle = "as at " + display_date(end);
    rep.columns = {{"Party", "l"},   {"Bill Date", "l"},   {"Bill / Ref", "l"},
                   {"Pending", "r"}, {"Party Total", "r"}, {"Overdue days", "n"}};
    // The start is for the record; the balances below count everything up to `end`, not just this
    // year.
    rep.start = fy_start(end);
    rep.end = end;
    double total = 0;
    // Party ledgers are balance-sheet ledgers: the typed opening plus every line up to the day.
    const auto upto = books.sums("", end);
    for (const auto* l : books.ledgers_under(receivable ? "debtors" : "creditors")) {
        // Debit positive. A profit and loss ledger found under these groups has its balance worked
        // out by the books instead of from a typed opening.
        const double own = l->pl ? books.balance(l->id, end).to_double()
                                 : books.opening_master(l->id).to_double() + value_in(upto, l->id);
        // Turned so that what is owed in the expected direction is positive: a creditor at -5,000
        // shows 5,000 among the payables. A customer who has overpaid shows as negative among the
        // receivables.
        const double balance = r2((receivable ? 1 : -1) * r2(own));
        // A party with nothing noticeable left is skipped as a whole, before its bills are looked
        // up, even if open bills and an advance cancel out.
        if (!noticeable(balance)) continue;
        rep.rows.push_back(row({text(l->name), text(""), text(""), none(), amount(balance), none()}, 0, true,
                               link_ledger(l->id)));
        // The total adds the parties' balances; the bill rows below merely break these down and
        // are not added again.
        total += balance;
        const auto open = billwise::pending_bills(books.db, books.cid, l->id, receivable ? "receivable" : "payable", end);
        for (const auto& bill : open.bills) {
            std::optional<ReportLink> link;
            // A bill that has no voucher behind it is listed without a link.
            if (bill.voucher_id) link = link_voucher(*bill.voucher_id);
            ReportCell days = text("");
            // Counted from the bill's own date to the report's day: a bill of 1 April gives 30 as
            // at 1 May. Where the date is not a full, valid one the cell stays empty.
            if (auto from = try_date(bill.date); from && bill.date.size() == 10)
                days = double((std::chrono::sys_days(to_date(end)) - std::chrono::sys_days(*from)).count());
            rep.rows.push_back(row({text(""), text(bill.date), text(bill.ref), amount(bill.pending.to_double()), none(), days}, 1,
                                   false, std::move(link)));
        }
        // Shown with a minus, so it nets off in the Pending column: bills of 3,000 and 2,000 with
        // an advance of 500 come to 4,500.
        if (open.advance.sign() > 0)
            rep.rows.push_back(row({text("Advance / on account"), text(""), text(""), amount(-open.advance.to_double()), none(),
                                    text("")},
                                   1, false));
    }
    total = r2(total);
    rep.footer = {{text("Total"), text(""), text(""), none(), amount(total), none()}};
    rep.notes.push_back(
        "A receipt or payment that names its bill (Agst Ref) settles that bill; any other payment is set against the "
        "oldest bills first.");
    rep.check.figures = {{"total", total}};
    return rep;
}

// ---- GST ledgers summary ---------------------------------------------------------------------

Report gst_summary(Books& books, const std::string& start, const std::string& end) {
    // The position in GST_CODES, or the list's length for a code not in it, which sorts such
    // ledgers after all the known ones.
    auto place = [](const std::string& code) {
        auto it = std::find(GST_CODES.begin(), GST_CODES.end(), code);
        return size_t(it - GST_CODES.begin());
    };
    std::vector<const LedgerRecord*> ledgers = books.ledgers_under("duties");
    std::stable_sort(ledgers.begin(), ledgers.end(), [&](const LedgerRecord* a, const LedgerRecord* b) {
        const size_t pa = place(a->code), pb = place(b->code);
        if (pa != pb) return pa < pb;
        // Ledgers of equal place, such as those without a known code, go by name without regard to
        // case.
        return text::casefold(a->name) < text::casefold(b->name);
    });
    const auto figures = ledger_figures(books, ledgers, start, end);
    Report rep;
    for (const auto* l : ledgers) {
        const auto& f = figures.at(l->id);
        // The first six codes are the GST ledgers used for the monthly net. They are listed even
        // when all their figures are zero; other duty ledgers appear if they have any.
        const bool always = place(l->code) < 6;
        if (f.zero() && !always) continue;
        rep.rows.push_back(row({text(l->name), amount(f.opening), amount(f.debit), amount(f.credit), amount(f.closing)},
                               0, false, link_ledger(l->id)));
    }
    auto heading = row({text("Net GST by month (output - input)"), none(), none(), none(), none()}, 0, true);
    heading.section = true;
    rep.rows.push_back(std::move(heading));

    // Month -> the six GST ledgers' sums, in GST_CODES order.
    std::map<std::string, std::array<double, 6>> months;
    // Ledger id to its place among the six. A code the company has no ledger for is left out, and
    // its sum stays 0.
    std::unordered_map<int64_t, size_t> slot;
    for (size_t i = 0; i < 6; ++i)
        if (auto it = books.code_ids.find(std::string(GST_CODES[i])); it != books.code_ids.end()) slot[it->second] = i;
    // With no such ledger the list in the query would be empty, so the query is skipped and the
    // report has no month rows.
    if (!slot.empty()) {
        Params params{books.cid, start, end};
        std::string marks;
        // The marks and the ids are added in the same pass, after the three values already bound,
        // so their number and order agree.
        for (const auto& [id, i] : slot) {
            marks += marks.empty() ? "?" : ",?";
            params.emplace_back(id);
        }
        for (const auto& r : books.db.query(
                 "SELECT substr(v.vdate, 1, 7) AS month, e.ledger_id, TOTAL(e.amount) AS s FROM acc_entries e "
                 "JOIN acc_vouchers v ON v.id = e.voucher_id "
                 "WHERE v.company_id = ? AND v.vdate >= ? AND v.vdate <= ? AND e.ledger_id IN (" +
                     marks + ") GROUP BY month, e.ledger_id",
                 params)) {
            // A month met for the first time starts with six zeros, since the query gives rows
            // just for the ledgers that moved.
            auto& m = months.try_emplace(r.s("month"), std::array<double, 6>{}).first->second;
            m[slot.at(r.i("ledger_id"))] += r.d("s");
        }
    }
    static const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kHeads[] = {"CGST", "SGST", "IGST"};
    double net_total = 0;
    for (const auto& [month, s] : months) {
        std::string label = month;
        // "2024-04" becomes "Apr 2024". A text of another length or with no valid month number is
        // shown as it is.
        if (month.size() == 7) {
            const int m = std::atoi(month.substr(5, 2).c_str());
            if (m >= 1 && m <= 12) label = std::string(kMonthNames[m - 1]) + " " + month.substr(0, 4);
        }
        label += ": ";
        double month_net = 0;
        for (size_t h = 0; h < 3; ++h) {
            // The two ledgers of one tax stand three places apart. Credits are negative, so the
            // sign is turned: -900 on one and +400 on the other make a net of 500 payable.
            const double net = r2(-s[h] - s[h + 3]);
            month_net += net;
            if (h) label += " \u00b7 ";
            label += std::string(kHeads[h]) + " " + thousands(net);
        }
        month_net = r2(month_net);
        net_total += month_net;
        // Turned back to debit positive for the "dc" column, so tax payable reads as a credit, as
        // the footer's label says.
        rep.rows.push_back(row({text(std::move(label)), none(), none(), none(), amount(-month_net)}, 1, false));
    }
    net_total = r2(net_total);
    rep.title = "GST Ledgers Summary";
    rep.key = "gst";
    rep.subtitle = period_text(start, end);
    rep.columns = {{"Ledger", "l"},
                   {"Opening", "dc"},
                   {"Debit (input / paid)", "r"},
                   {"Credit (output / collected)", "r"},
                   {"Closing", "dc"}};
    rep.footer = {{text("Net GST payable for the period (Cr = payable)"), none(), none(), none(), amount(-net_total)}};
    rep.notes.push_back("Closing Cr on an Output ledger is GST collected; Dr on an Input ledger is input tax credit.");
    // Positive when tax is payable, the opposite sign to the footer's cell.
    rep.check.figures = {{"net_payable", net_total}};
    rep.start = start;
    rep.end = end;
    return rep;
}

}  // namespace vl::accounting
