// The accounting reports. Every report is one `Report` record (title,
// columns, rows, footer, control figures, notes; two-sided reports carry
// their sides) that the report page shows as a table and the exports write to
// PDF and Excel.
//
// The whole-book reports (trial balance, profit and loss account, balance
// sheet, group summary, chart of accounts, condensed view) and the ledger and
// register reports (ledger, day book, registers, cash and bank books,
// outstanding bills, GST ledgers) read the books through `Books` and write
// nothing: the caller runs sync() first. Amounts are rupees, debit positive,
// each figure rounded by r2. Periods are inclusive ISO dates, compared as text.
// One Books object per call chain; not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accounting/books/books.h"

namespace vl::accounting {

// One cell of a report: nothing, a text, or a rounded amount.
using ReportCell = std::variant<std::monostate, std::string, double>;
inline bool is_none(const ReportCell& c) { return std::holds_alternative<std::monostate>(c); }
inline bool is_text(const ReportCell& c) { return std::holds_alternative<std::string>(c); }
inline bool is_amount(const ReportCell& c) { return std::holds_alternative<double>(c); }

// What a row opens: kind "ledger", "group" or "voucher" with `id`, or
// "report" with `key` (another report of the same period).
struct ReportLink {
    std::string kind;
    int64_t id = 0;
    std::string key;
    bool operator==(const ReportLink&) const = default;
};

struct ReportRow {
    std::vector<ReportCell> cells;
    int level = 0;          // each level one indentation step deeper
    bool bold = false;      // group, total and heading rows
    std::optional<ReportLink> link;
    std::string detail;     // a voucher's narration shown small under the row
    bool note = false;      // the difference-in-opening-balances row
    bool net = false;       // the net profit or net loss row
    bool muted = false;     // a narration row of the journal register
    bool section = false;   // a heading row inside the table
    std::optional<GroupRecord> group;    // chart of accounts only
    std::optional<LedgerRecord> ledger;  // chart of accounts only
    std::string href;       // filled in by the report screen from `link`
};

// Alignments: "l" text (first column indented by level), "r" amount, "dc" an
// amount shown as its size with Dr or Cr, "n" a plain value set to the right.
struct ReportColumn {
    std::string label;
    std::string align;
};

struct ReportSide {
    std::string title;
    std::vector<ReportRow> rows;
    double total = 0;
    std::string label;  // profit and loss account: "Trading account" / "Profit & Loss account"
};

// The control figures of a report; which keys are present depends on the report.
struct ReportCheck {
    std::map<std::string, double> figures;
    std::optional<bool> matches;
    double get(const std::string& key, double dflt = 0) const {
        auto it = figures.find(key);
        return it == figures.end() ? dflt : it->second;
    }
    bool has(const std::string& key) const { return figures.count(key) > 0; }
    bool empty() const { return figures.empty() && !matches; }
};

struct Report {
    std::string title;
    std::string key;  // trial_balance, profit_loss, balance_sheet, group, ledger, day_book, journal,
                      // cash_book, bank_book, receivables, payables, gst
    std::string subtitle;
    std::vector<ReportColumn> columns;
    std::vector<ReportRow> rows;
    std::vector<std::vector<ReportCell>> footer;
    ReportCheck check;
    std::string start, end;  // ISO dates the report really covers
    std::vector<std::string> notes;
    bool two_sided = false;
    std::vector<ReportSide> sides;  // in pairs: debit (or liabilities) side, then credit (or assets) side
    std::optional<LedgerRecord> ledger;  // ledger report only
    std::vector<int64_t> ledger_ids;     // cash and bank book only: the ledgers listed
    std::shared_ptr<Report> detail;      // cash and bank book: the chosen ledger's report (set by the screen)
};

// "01-Apr-2025" for an ISO date; any other text unchanged.
std::string display_date(std::string_view iso_date);

// ---- whole-book reports ----------------------------------------------------

// The period starts no earlier than the start of the financial year that holds `end`.
Report trial_balance(Books& books, const std::string& start, const std::string& end);
// The two-sided account with its trading section; the period is used as given.
Report profit_loss(Books& books, const std::string& start, const std::string& end);
Report balance_sheet(Books& books, const std::string& end);
// One group's part of the trial balance. The caller answers 404 for a group
// that is not the company's; here an unknown id gives an empty report.
Report group_summary(Books& books, int64_t group_id, const std::string& start, const std::string& end);
// Every group and ledger, empty or not, in group order.
std::vector<ReportRow> chart_of_accounts(Books& books);
// A copy without the rows that link to a ledger (rows and every side's rows).
Report condense(const Report& report);

// ---- ledger and register reports ----------------------------------------------

struct VoucherLineView {
    int64_t ledger_id = 0;
    std::string ledger_name;
    Money amount;  // the line rounded by r2, debit positive
};
// Voucher id -> its lines in line order (then entry id); vouchers without
// lines are absent. Asked 500 ids at a time.
std::map<int64_t, std::vector<VoucherLineView>> voucher_lines(Db& db, const std::vector<int64_t>& voucher_ids);

// The account of one ledger with its running balance. An id that is not a
// ledger of the company gives an empty report titled "Ledger" (the screen
// picks the Cash ledger before calling).
Report ledger_report(Books& books, int64_t ledger_id, const std::string& start, const std::string& end);

// The same account read a slice at a time, for a ledger of a busy year: the
// count, the totals and the balance before any row come from SQL aggregates,
// and only the rows asked for are read and built. Its rows are those of
// ledger_report: the opening row, one row per line, and for the stock ledger
// the stock change row. Uses its Books on one thread.
class LedgerAccount {
public:
    LedgerAccount(Books& books, int64_t ledger_id, std::string start, std::string end);
    ~LedgerAccount();
    LedgerAccount(const LedgerAccount&) = delete;
    LedgerAccount& operator=(const LedgerAccount&) = delete;

    // The report without rows: title, subtitle, columns, and the footer and
    // check figures of the whole account.
    const Report& head() const { return head_; }
    size_t row_count() const { return head_.ledger ? lines_ + 1 + (stock_row_ ? 1 : 0) : 0; }
    // Rows [first, first + n) of the whole account.
    std::vector<ReportRow> rows(size_t first, size_t n);
    // The running balance after the rows before `row` (the opening balance for rows 0 and 1).
    Money balance_before(size_t row);
    // The head with rows [first, first + n); a slice that starts after the
    // opening row is headed by a "Brought forward" row with balance_before(first).
    Report page(size_t first, size_t n);
    // The next `n` rows after those this call gave before, from the first
    // row on: one walk down the ledger index reads each line with its voucher
    // and the voucher's other lines, stepped on by each call, so a long
    // account is read once and never held whole.
    std::vector<ReportRow> next_rows(size_t n);

private:
    // Rows in the order of the account, the ledger's lines first by date.
    std::string lines_sql(const std::string& select) const;
    int64_t lines_before(size_t line);  // paise of the first `line` lines
    ReportRow opening_row() const;
    ReportRow stock_change_row() const;

    Books& books_;
    int64_t ledger_id_ = 0;
    std::string start_, end_;
    Report head_;
    size_t lines_ = 0;
    int64_t opening_ = 0, closing_ = 0;  // paise
    bool stock_row_ = false;
    double stock_change_ = 0;
    // Where the last slice ended, so that reading on costs no aggregate.
    size_t next_line_ = 0;
    int64_t next_balance_ = 0;
    // next_rows' walk, opened by its first call.
    struct Walk;
    std::unique_ptr<Walk> walk_;
    size_t cursor_ = 0;  // rows next_rows gave
};
// The day book, or the register of one voucher type when `vtype` is a voucher type key.
Report day_book(Books& books, const std::string& start, const std::string& end, const std::string& vtype = "");
// Every line of the vouchers of one type ("journal" when empty or unknown).
Report journal_register(Books& books, const std::string& start, const std::string& end,
                        const std::string& vtype = "journal");
// `kind` "cash": the cash book; anything else the bank book.
Report cash_bank_book(Books& books, const std::string& start, const std::string& end, const std::string& kind);
// `kind` "receivables": what customers owe; anything else what is owed to suppliers.
Report outstanding(Books& books, const std::string& end, const std::string& kind);
Report gst_summary(Books& books, const std::string& start, const std::string& end);

}  // namespace vl::accounting
