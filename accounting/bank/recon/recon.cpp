/*
 * Reads a bank statement, stores it and compares it with the books. parse_statement turns a file
 * into lines, through the statement import's reader for PDFs and images and through exact headings
 * for sheets; create_statement stores them. auto_match then links stored lines to the ledger
 * entries that book_entries still reports as free, and summary calculates what the bank should
 * show from the books and from whatever is unmatched on either side. The link is matched_entry_id
 * in bank_lines, and sums are made in whole paise although the tables hold rupees.
 */
#include "accounting/bank/recon/recon.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "accounting/chart/chart.h"
#include "accounting/chart/numbers.h"
#include "core/base/text_norm.h"
#include "exchange/reader/reader.h"

namespace vl::accounting::bank {

using filereader::Cell;
using filereader::CellRow;

namespace {

// ---- the reconciliation's own sheet reader: exact headings

struct Heading {
    const char* role;
    std::vector<std::string_view> names;
};

// The names must be lower case with single blanks, because cleaned brings the cells into that form
// and exact_columns compares for equality. The roles are filled in the order of this table.
const std::vector<Heading>& headings() {
    static const std::vector<Heading> table = {
        {"date", {"transaction date", "txn date", "tran date", "value date", "posting date", "date"}},
        {"description",
         {"narration", "description", "particulars", "remarks", "transaction remarks", "details",
          "transaction details"}},
        {"reference",
         {"chq./ref.no.", "chq/ref no", "cheque no", "chq no", "ref no", "reference no", "reference", "utr", "utr no",
          "cheque number", "instrument no"}},
        {"debit",
         {"withdrawal amt.", "withdrawal", "withdrawals", "debit", "debit amount", "dr", "paid out", "money out",
          "debits"}},
        {"credit",
         {"deposit amt.", "deposit", "deposits", "credit", "credit amount", "cr", "paid in", "money in", "credits"}},
        {"balance", {"closing balance", "balance", "running balance", "bal"}},
        {"amount", {"amount"}},
        {"type", {"dr/cr", "cr/dr", "type"}},
    };
    return table;
}

std::string cleaned(const Cell& c) {
    if (c.is_null()) return {};
    return text::casefold(text::collapse_spaces(c.to_text()));
}

Columns exact_columns(const CellRow& row) {
    std::vector<std::string> clean;
    for (const auto& c : row) clean.push_back(cleaned(c));
    // A column serves one role only; once taken, it is passed over for the roles that follow.
    std::vector<bool> taken(row.size(), false);
    Columns cols;
    for (const auto& h : headings()) {
        // The leftmost free column whose heading is among the names wins; the order of the names
        // plays no part.
        for (size_t i = 0; i < clean.size(); ++i) {
            if (taken[i]) continue;
            if (std::find(h.names.begin(), h.names.end(), clean[i]) == h.names.end()) continue;
            taken[i] = true;
            cols[h.role] = int(i);
            break;
        }
    }
    // A heading row needs a date and either both debit and credit or a single amount. An empty
    // answer is how sheet_lines tells that a row is not the heading.
    const bool ok = cols.count("date") && ((cols.count("debit") && cols.count("credit")) || cols.count("amount"));
    if (!ok) cols.clear();
    return cols;
}

// at returns a reference, so a missing column or a row that is too short needs a lasting empty
// cell to refer to.
const Cell kNoCell;
const Cell& at(const CellRow& row, const Columns& cols, const char* role) {
    auto it = cols.find(role);
    if (it == cols.end() || size_t(it->second) >= row.size()) return kNoCell;
    return row[size_t(it->second)];
}

// Text counts as no amount only when it is blank, so a cell with "0.00" as text keeps a row from
// being read as a continuation.
bool no_amount(const Cell& c) {
    if (c.is_null()) return true;
    if (c.is_text()) return text::trim(c.text()).empty();
    if (c.is_number()) return c.number() == 0;
    return false;
}

std::string cell_str(const Cell& c) { return c.is_null() ? std::string() : c.to_text(); }

std::vector<StatementLine> sheet_lines(const std::vector<CellRow>& rows) {
    int head = -1;
    Columns cols;
    // The headings are looked for in the first 60 rows, which leaves room for the bank's address
    // and account details above them.
    for (size_t i = 0; i < rows.size() && i < 60; ++i) {
        cols = exact_columns(rows[i]);
        if (!cols.empty()) {
            head = int(i);
            break;
        }
    }
    if (head < 0)
        throw BankError(
            "Could not find the column headings (Date, Narration, Debit / Withdrawal, Credit / Deposit, Balance). "
            "Check that the first rows of the sheet are the headings.");
    // The amount column is used only when there is no debit column; with both, the separate
    // columns win.
    const bool one_amount = cols.count("amount") && !cols.count("debit");
    std::vector<StatementLine> out;
    for (size_t r = size_t(head) + 1; r < rows.size(); ++r) {
        const CellRow& row = rows[r];
        const std::string date = date_of(at(row, cols, "date"));
        if (date.empty()) {
            bool some = false;
            for (const auto& c : row) some = some || (c.filled() && !(c.is_text() && text::trim(c.text()).empty()));
            const std::string desc = cell_str(at(row, cols, "description"));
            // A row without a date continues the narration above it, provided it has a description
            // and no amounts. A totals row, which has amounts, is passed over instead of being
            // added to the last transaction.
            if (some && !out.empty() && !text::trim(desc).empty() && no_amount(at(row, cols, "debit")) &&
                no_amount(at(row, cols, "credit")) && no_amount(at(row, cols, "amount"))) {
                auto& last = out.back().description;
                last = std::string(text::cut_chars(text::trim(last + " " + desc), 300));
            }
            continue;
        }
        Paise debit = 0, credit = 0;
        if (one_amount) {
            // A marker in the amount cell names its side when no type column
            // does, as the statement import reads it: "1,000.00 Dr" is money out.
            auto [amount, side] = amount_and_side(at(row, cols, "amount"));
            const Decimal value = amount.value_or(Decimal());
            std::string kind = text::casefold(text::collapse_spaces(cell_str(at(row, cols, "type"))));
            // The type column outranks the marker in the amount cell; the marker only fills in
            // when the type is blank.
            if (kind.empty() && side) kind = side == 'D' ? "d" : "c";
            const Paise size = to_paise(value.abs());
            // The sign matters only when neither type nor marker names a side: -500.00 alone is a
            // debit of 50000 paise, while -500.00 with "Cr" is a credit of the same size.
            if ((!kind.empty() && kind[0] == 'd') || (kind.empty() && value.sign() < 0))
                debit = size;
            else if ((!kind.empty() && kind[0] == 'c') || (kind.empty() && value.sign() > 0))
                credit = size;
        } else {
            if (auto d = amount_of(at(row, cols, "debit"))) debit = to_paise(d->abs());
            if (auto c = amount_of(at(row, cols, "credit"))) credit = to_paise(c->abs());
        }
        // Rows that move no money, such as a dated opening balance with nothing in the amount
        // columns, are left out.
        if (debit == 0 && credit == 0) continue;
        StatementLine line;
        line.date = date;
        line.description = std::string(text::cut_chars(text::trim(cell_str(at(row, cols, "description"))), 300));
        line.reference = std::string(text::cut_chars(text::trim(cell_str(at(row, cols, "reference"))), 60));
        line.debit = debit;
        line.credit = credit;
        if (auto b = amount_of(at(row, cols, "balance"))) line.balance = to_paise(*b);
        out.push_back(std::move(line));
    }
    if (out.empty()) throw BankError("No transactions were found under the headings.");
    return out;
}

// ---- matching

std::unordered_set<std::string> tokens4(std::string_view text) {
    // Gives the distinct runs of four or more ASCII letters and digits, in capitals: "Neft-n1234
    // to ab" gives NEFT and N1234. Shorter runs are dropped, since they would be shared by too
    // many unrelated entries to be a useful sign in auto_match.
    std::unordered_set<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (cur.size() >= 4) out.insert(cur);
        cur.clear();
    };
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            cur.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        else
            flush();
    }
    // The last run has no separator behind it and would be lost without this call.
    flush();
    return out;
}

Paise entry_paise(double amount) { return accounting::paise(amount); }

std::string plus_days(std::string_view iso, int days) {
    auto d = accounting::try_date(iso);
    // A date that cannot be read comes back unchanged.
    if (!d) return std::string(iso);
    return accounting::iso(std::chrono::year_month_day(std::chrono::sys_days(*d) + std::chrono::days(days)));
}

}  // namespace

// Counts days from 1970-01-01, so that 1970-01-02 is 1, and two dates can be compared by
// subtraction across months and years.
std::optional<int> day_number(std::string_view iso) {
    auto d = accounting::try_date(iso);
    if (!d) return std::nullopt;
    return int(std::chrono::sys_days(*d).time_since_epoch().count());
}

int days_between(std::string_view a, std::string_view b) {
    auto x = day_number(a), y = day_number(b);
    // Positive when b is the later date. An unreadable date also gives 0, so callers cannot tell
    // that from two equal days.
    if (!x || !y) return 0;
    return *y - *x;
}

std::vector<StatementLine> parse_statement(std::string_view filename, std::string_view data,
                                           const std::string& password) {
    const std::string kind = filereader::sniff(filename, data);
    if (kind == "pdf" || kind == "image") {
        try {
            // No database and no company are passed here. An ImportProblem becomes a BankError,
            // the type that sheet_lines throws too.
            return read_statement(nullptr, 0, filename, data, password).lines;
        } catch (const ImportProblem& e) {
            throw BankError(e.what());
        }
    }
    std::vector<CellRow> rows;
    try {
        rows = filereader::rows(filename, data);
    } catch (const filereader::NeedPassword&) {
        // A request for a password keeps its own type, while other reading problems become a
        // BankError.
        throw;
    } catch (const filereader::ReadProblem& e) {
        throw BankError(e.what());
    }
    return sheet_lines(rows);
}

std::vector<BookEntry> book_entries(Db& db, int64_t company_id, int64_t ledger_id, std::string_view up_to) {
    // The matched entries once, not a look-up per entry: a Bank Book of a
    // busy year has tens of thousands of entries.
    std::unordered_set<int64_t> matched;
    for (const auto& r : db.query(
             "SELECT matched_entry_id FROM bank_lines WHERE company_id = ? AND matched_entry_id IS NOT NULL",
             {company_id}))
        matched.insert(r.at(0).as_int());
    std::vector<BookEntry> out;
    // The date is cut to ten characters, so an entry of the last day that carries a time is still
    // included. Ordering by date and then id keeps the list the same from call to call.
    for (const auto& r : db.query(
             "SELECT e.id, e.amount, v.id AS voucher_id, substr(v.vdate, 1, 10) AS vdate, v.number, v.vtype, "
             "v.narration, v.reference, v.mode FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
             "WHERE v.company_id = ? AND e.ledger_id = ? AND substr(v.vdate, 1, 10) <= ? "
             "ORDER BY substr(v.vdate, 1, 10), e.id",
             {company_id, ledger_id, std::string(up_to)})) {
        const int64_t id = r.at(0).as_int();
        // An entry matched on any statement of the company is no longer free, not just one matched
        // on the statement at hand.
        if (matched.count(id)) continue;
        BookEntry e;
        e.id = id;
        e.amount = entry_paise(r.at(1).as_double());
        e.voucher_id = r.at(2).as_int();
        e.vdate = r.at(3).as_text();
        e.number = r.at(4).as_text();
        e.vtype = r.at(5).as_text();
        e.narration = r.at(6).as_text();
        e.reference = r.at(7).as_text();
        e.mode = r.at(8).as_text();
        out.push_back(std::move(e));
    }
    return out;
}

// Collects the pairs of line and entry that have the same amount and lie within DATE_WINDOW days,
// sorts them from best to worst, and takes them greedily. Lines already matched are left as they
// are, so it can be run again after more vouchers are entered. Answers the number of new matches.
int auto_match(Db& db, int64_t company_id, int64_t statement_id) {
    auto st = db.query_one("SELECT ledger_id, to_date FROM bank_statements WHERE id = ? AND company_id = ?",
                           {statement_id, company_id});
    if (!st) return 0;
    struct Line {
        int64_t id;
        Paise net;
        int day;
        std::string text;
    };
    std::vector<Line> lines;
    std::string latest;
    for (const auto& r : db.query(
             "SELECT id, txn_date, debit, credit, reference, description FROM bank_lines "
             "WHERE statement_id = ? AND matched_entry_id IS NULL ORDER BY txn_date, id",
             {statement_id})) {
        auto day = day_number(r.s("txn_date"));
        if (!day) continue;
        // Credit minus debit on the bank's side has the same sign as the ledger's entry, where
        // money in is a debit and positive. A deposit of 500.00 is thus 50000 on both sides.
        lines.push_back({r.i("id"), entry_paise(r.d("credit")) - entry_paise(r.d("debit")), *day,
                         r.s("reference") + " " + r.s("description")});
        // ISO dates of ten characters sort as text in the order of the calendar, so max gives the
        // latest day.
        latest = std::max(latest, r.s("txn_date").substr(0, 10));
    }
    if (lines.empty()) return 0;
    // Entries later than this lie outside the window of every line, so they need not be loaded.
    const std::string horizon = plus_days(latest.empty() ? st->s("to_date") : latest, DATE_WINDOW);
    std::vector<BookEntry> entries = book_entries(db, company_id, st->i("ledger_id"), horizon);
    std::unordered_map<Paise, std::vector<size_t>> by_amount;
    for (size_t i = 0; i < entries.size(); ++i) by_amount[entries[i].amount].push_back(i);
    std::vector<int> entry_day(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) entry_day[i] = day_number(entries[i].vdate).value_or(0);

    struct Candidate {
        bool hit;
        int days;
        int64_t line_id, entry_id;
        size_t line, entry;
    };
    std::vector<Candidate> candidates;
    // An entry's words are split once, when first needed, and kept, because many lines with the
    // same amount may meet the same entry.
    std::unordered_map<size_t, std::unordered_set<std::string>> entry_tokens;
    for (size_t li = 0; li < lines.size(); ++li) {
        auto it = by_amount.find(lines[li].net);
        if (it == by_amount.end()) continue;
        std::unordered_set<std::string> mine;
        bool tokenised = false;
        for (size_t ei : it->second) {
            const int days = std::abs(entry_day[ei] - lines[li].day);
            if (days > DATE_WINDOW) continue;
            // The line's words are split only after an entry has passed the date test.
            if (!tokenised) {
                mine = tokens4(lines[li].text);
                tokenised = true;
            }
            auto et = entry_tokens.find(ei);
            if (et == entry_tokens.end())
                et = entry_tokens
                         .emplace(ei, tokens4(entries[ei].number + " " + entries[ei].reference + " " +
                                              entries[ei].narration))
                         .first;
            bool hit = false;
            for (const auto& t : mine)
                if (et->second.count(t)) {
                    hit = true;
                    break;
                }
            candidates.push_back({hit, days, lines[li].id, entries[ei].id, li, ei});
        }
    }
    // A shared word outweighs nearness: an entry three days off that shares a word comes before
    // one of the same day that does not. The ids settle the remaining ties, so the same data gives
    // the same matches.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.hit != b.hit) return a.hit;
        if (a.days != b.days) return a.days < b.days;
        if (a.line_id != b.line_id) return a.line_id < b.line_id;
        return a.entry_id < b.entry_id;
    });
    std::vector<bool> line_used(lines.size(), false), entry_used(entries.size(), false);
    int matched = 0;
    for (const auto& c : candidates) {
        // A line and an entry are each used once. Because the better pairs come first, a later
        // pair gets only what they have left over.
        if (line_used[c.line] || entry_used[c.entry]) continue;
        line_used[c.line] = entry_used[c.entry] = true;
        db.execute("UPDATE bank_lines SET matched_entry_id = ?, match_kind = 'auto' WHERE id = ?",
                   {c.entry_id, c.line_id});
        ++matched;
    }
    return matched;
}

// Starts from the ledger's balance up to the statement's last day and corrects it by the items
// only one side knows, which should lead to the bank's closing balance.
Reconciliation summary(Db& db, int64_t company_id, const Row& statement) {
    Reconciliation r;
    const int64_t ledger = statement.i("ledger_id");
    const std::string to = statement.s("to_date").substr(0, 10);
    const double opening =
        db.scalar("SELECT opening FROM acc_ledgers WHERE id = ? AND company_id = ?", {ledger, company_id})
            .as_double();
    // Each amount is rounded to paise before it is added, so fractions do not pile up over many
    // entries. TOTAL gives 0 when there are no entries, where SUM would give null.
    const int64_t sum = db.scalar(
                              "SELECT TOTAL(CAST(ROUND(e.amount * 100) AS INTEGER)) FROM acc_entries e "
                              "JOIN acc_vouchers v ON v.id = e.voucher_id "
                              "WHERE v.company_id = ? AND e.ledger_id = ? AND substr(v.vdate, 1, 10) <= ?",
                              {company_id, ledger, to})
                            .as_int();
    r.books_balance = entry_paise(opening) + sum;
    r.lines = db.query("SELECT * FROM bank_lines WHERE statement_id = ? ORDER BY txn_date, id", {statement.i("id")});
    for (const auto& l : r.lines) {
        if (l["matched_entry_id"].is_null()) {
            r.unmatched_lines.push_back(l);
            r.statement_credits += entry_paise(l.d("credit"));
            r.statement_debits += entry_paise(l.d("debit"));
        } else {
            ++r.matched_count;
        }
    }
    r.unmatched_book = book_entries(db, company_id, ledger, to);
    // A positive entry is money into the bank according to the books, a negative one money out;
    // both totals are kept as positive sums.
    for (const auto& e : r.unmatched_book) (e.amount > 0 ? r.book_debits : r.book_credits) += std::llabs(e.amount);
    // With 1,000.00 in the books, a bank credit of 50.00 not yet booked and a cheque of 200.00 the
    // bank has not paid, the bank should show 1,000.00 + 50.00 + 200.00 = 1,250.00.
    r.calculated = r.books_balance + r.statement_credits - r.statement_debits - r.book_debits + r.book_credits;
    if (!statement["closing_balance"].is_null()) r.closing = entry_paise(statement.d("closing_balance"));
    // Without a closing balance the difference is 0 as well, so balanced must ask for closing too.
    r.difference = r.closing ? *r.closing - r.calculated : 0;
    r.balanced = r.closing && std::llabs(r.difference) == 0;
    // Stricter than balanced: the figures can agree while items are still unmatched, because the
    // calculation already allows for those items.
    r.reconciled = r.balanced && r.unmatched_lines.empty() && r.unmatched_book.empty();
    return r;
}

StoredStatement create_statement(Db& db, int64_t company_id, int64_t ledger_id, std::string_view filename,
                                 const std::vector<StatementLine>& lines, std::optional<int64_t> user_id) {
    // An empty statement is the caller's mistake, and front() below needs at least one line.
    if (lines.empty()) throw std::logic_error("A statement needs at least one line.");
    std::string from = lines.front().date, to = lines.front().date;
    std::optional<Paise> closing;
    for (const auto& l : lines) {
        from = std::min(from, l.date);
        to = std::max(to, l.date);
        // The last line in the order given that has a balance sets the closing balance, whatever
        // its date.
        if (l.balance) closing = l.balance;
    }
    using Key = std::tuple<std::string, Paise, Paise, std::string>;
    // Holds the lines stored earlier for this ledger and is not added to during the loop below.
    // Two equal lines within one file are therefore both kept, as they may be two real
    // transactions.
    std::set<Key> known;
    for (const auto& r : db.query(
             "SELECT l.txn_date, l.debit, l.credit, l.reference FROM bank_lines l "
             "JOIN bank_statements s ON s.id = l.statement_id WHERE s.company_id = ? AND s.ledger_id = ?",
             {company_id, ledger_id}))
        known.insert({r.at(0).as_text(), entry_paise(r.at(1).as_double()), entry_paise(r.at(2).as_double()),
                      r.at(3).as_text()});
    db.execute(
        "INSERT INTO bank_statements (company_id, ledger_id, filename, imported_at, from_date, to_date, "
        "closing_balance, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {company_id, ledger_id, std::string(text::cut_chars(filename, 200)), accounting::local_now(), from, to,
         closing ? Value(double(*closing) / 100) : Value(), user_id});
    StoredStatement out;
    // Has to be read before the lines are inserted, because each insert changes the last id.
    out.id = db.last_insert_id();
    for (const auto& l : lines) {
        // Only lines with a reference can be recognised as already stored; without one, equal date
        // and amounts do not prove the same transaction. The statement row, its dates and its
        // closing balance still cover the skipped lines, and it stays even when all lines are
        // skipped.
        if (!l.reference.empty() && known.count({l.date, l.debit, l.credit, l.reference})) {
            ++out.skipped;
            continue;
        }
        db.execute(
            "INSERT INTO bank_lines (statement_id, company_id, ledger_id, txn_date, description, reference, debit, "
            "credit, balance) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {out.id, company_id, ledger_id, l.date, l.description, l.reference, double(l.debit) / 100,
             double(l.credit) / 100, l.balance ? Value(double(*l.balance) / 100) : Value()});
        ++out.added;
    }
    return out;
}

void delete_statement(Db& db, int64_t company_id, int64_t statement_id) {
    // This check guards the first delete, which names only the statement and not the company. A
    // statement of another company, or one already gone, is passed over silently.
    if (!db.query_one("SELECT 1 FROM bank_statements WHERE id = ? AND company_id = ?", {statement_id, company_id}))
        return;
    // The matches are stored on these lines and go with them, so the entries in the books are free
    // to be matched again.
    db.execute("DELETE FROM bank_lines WHERE statement_id = ?", {statement_id});
    db.execute("DELETE FROM bank_statements WHERE id = ? AND company_id = ?", {statement_id, company_id});
}

std::vector<BankAccount> bank_accounts(Db& db, int64_t company_id) {
    const auto money = accounting::cash_bank_ids(db, company_id);
    std::vector<BankAccount> out;
    for (const auto& r : db.query(
             "SELECT id, name, code FROM acc_ledgers WHERE company_id = ? ORDER BY name COLLATE NOCASE, id",
             {company_id})) {
        // cash_bank_ids answers for cash and bank together, so the ledger with the code "cash" is
        // taken out here.
        if (!money.count(r.i("id")) || r.s("code") == "cash") continue;
        out.push_back({r.i("id"), r.s("name")});
    }
    return out;
}

}  // namespace vl::accounting::bank
