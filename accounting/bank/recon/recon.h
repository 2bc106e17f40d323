// Bank reconciliation: statements of a bank account matched line by line
// with its Bank Book (the entries of the bank ledger in the books).
//
// A statement credit (money in) matches a Bank Book debit (a receipt), a
// statement debit a Bank Book credit (a payment); each entry and each line is
// matched at most once. The match refers to the entry itself
// (bank_lines.matched_entry_id, ON DELETE SET NULL), so deleting or editing a
// voucher, or the rebuild rewriting an automatic voucher's entries, clears it
// and the line counts as unmatched again: every connection has foreign keys on.
//
// Tables written: bank_statements, bank_lines. Read: acc_vouchers,
// acc_entries, acc_ledgers. No function commits: each runs in the caller's
// vl::Transaction. Amounts are whole paise; an entry's paise are its stored
// rupees by the books' rule (accounting::paise). Not shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/bank/reading/statement.h"
#include "core/db/db.h"

namespace vl::accounting::bank {

// A line and an entry of the same amount are the same money when their dates
// are at most this many days apart.
inline constexpr int DATE_WINDOW = 7;

// One entry of the Bank Book: the bank ledger's line of a voucher.
struct BookEntry {
    int64_t id = 0;       // acc_entries.id
    Paise amount = 0;     // debit positive: money into the bank
    int64_t voucher_id = 0;
    std::string vdate, number, vtype, narration, reference, mode;
};

// The days between two ISO dates (b - a); 0 when either is no date.
int days_between(std::string_view a, std::string_view b);
// The day number of an ISO date (days since 1970-01-01), none when it is no date.
std::optional<int> day_number(std::string_view iso);

// `parse_statement`: the lines of any statement file (the reconciliation's
// own sheet reader: exact headings; PDFs and pictures through read_statement).
// Throws BankError with a sentence, filereader::NeedPassword unchanged.
std::vector<StatementLine> parse_statement(std::string_view filename, std::string_view data,
                                           const std::string& password = {});

// The entries of one bank ledger in the company's vouchers dated up to
// `up_to` that no statement line is matched with, by voucher date, then id.
std::vector<BookEntry> book_entries(Db& db, int64_t company_id, int64_t ledger_id, std::string_view up_to);

// Matches what it can of the statement's unmatched lines; answers how many.
int auto_match(Db& db, int64_t company_id, int64_t statement_id);

// The reconciliation of one statement.
struct Reconciliation {
    Paise books_balance = 0;
    Paise statement_credits = 0, statement_debits = 0;  // of its unmatched lines
    Paise book_debits = 0, book_credits = 0;            // unmatched Bank Book entries up to to_date
    Paise calculated = 0;                               // the balance the statement should show
    std::optional<Paise> closing;
    Paise difference = 0;  // closing - calculated; 0 without a closing balance
    bool balanced = false, reconciled = false;
    std::vector<Row> lines;  // every line, by date and id
    std::vector<Row> unmatched_lines;
    std::vector<BookEntry> unmatched_book;
    int matched_count = 0;
};
// `statement` is the bank_statements row.
Reconciliation summary(Db& db, int64_t company_id, const Row& statement);

struct StoredStatement {
    int64_t id = 0;
    int added = 0, skipped = 0;
};
// Stores a statement of at least one line. A line whose (date, debit,
// credit, reference) an earlier statement of the same bank ledger holds and
// that has a reference is skipped; lines without one are always stored.
StoredStatement create_statement(Db& db, int64_t company_id, int64_t ledger_id, std::string_view filename,
                                 const std::vector<StatementLine>& lines, std::optional<int64_t> user_id);

// Deletes a statement with its lines (the books are never touched).
void delete_statement(Db& db, int64_t company_id, int64_t statement_id);

// The bank accounts a statement may belong to: the company's money ledgers
// except the one coded "cash", by name without regard to letter case.
struct BankAccount {
    int64_t id = 0;
    std::string name;
};
std::vector<BankAccount> bank_accounts(Db& db, int64_t company_id);

}  // namespace vl::accounting::bank
