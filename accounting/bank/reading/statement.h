// Reading a bank statement, whatever its kind, into statement lines.
//
// Every file is opened through the universal file reader (exchange/reader,
// exchange/pdf_text): its kind comes from its bytes, never from its name.
//   - A spreadsheet-like file (xlsx, xls, ods, CSV or text, a web page's
//     table, a JSON list) is read through its column headings, found by
//     ranked words for the usual Indian layouts, or through a column choice
//     the company made once for the same heading row (bimp_formats).
//   - A PDF with text through its ruled tables or, when the text gives more
//     lines, through its text lines (text_to_lines).
//   - A scanned PDF or a photograph through text recognition and the same
//     text-line reader, with its digit repair; every doubtful line is flagged.
// The bank is named when the file says which it is, and the balance check
// compares the lines with the statement's own opening and closing balances.
//
// Amounts are whole paise (money in and out of the bank), dates ISO texts.
// Nothing here keeps state between calls: thread-safe. `read_statement`
// reads the database only for remembered layouts and writes nothing; the
// password opens a locked PDF for one call and is never stored or logged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/user_error.h"
#include "core/money/decimal.h"
#include "exchange/reader/cell.h"

namespace vl {
class Db;
}

namespace vl::accounting::bank {

// An amount of money in whole paise.
using Paise = int64_t;

// Why a statement cannot be read, or why a line cannot be posted: one plain
// sentence for the person.
class ImportProblem : public UserError {
public:
    using UserError::UserError;
};

// The same for the reconciliation screens; also what the amount reader raises.
class BankError : public UserError {
public:
    using UserError::UserError;
};

// An amount cell of a statement's rows that holds no amount, and where it
// stands: its row (from 1, as the file counts its rows), the heading of its
// column (else the role's label), the date of its line and the cell's text.
// Its sentence names the row and the column.
class AmountCellError : public BankError {
public:
    AmountCellError(int row, std::string column, std::string date, std::string cell);
    int row = 0;
    std::string column, date, cell;
};

// One transaction of a statement.
struct StatementLine {
    std::string date;         // ISO
    std::string description;  // single blanks, at most 300 characters
    std::string reference;    // single blanks, at most 60; empty on lines read from PDF text or a scan
    Paise debit = 0;          // money out, never negative
    Paise credit = 0;         // money in, never negative
    std::optional<Paise> balance;
    // Lines read by text recognition only: "" when the balance arithmetic
    // proves the line, "check" when nothing speaks against it, "low" when
    // its date or amounts are doubtful.
    std::string scan;
};

struct Note {
    std::string level;  // "ok" or "warn"
    std::string text;
};

// The opening and closing balances a statement names.
struct Meta {
    std::optional<Paise> opening, closing;
};

struct StatementResult {
    std::vector<StatementLine> lines;  // in the file's order
    std::string bank;                  // the bank the file names, or empty
    bool needs_mapping = false;        // the columns must be chosen by the person; lines is then empty
    std::vector<Note> notes;
    bool scanned = false;
};

// --- limits and kinds

// A statement file holds at most 20 MiB.
inline constexpr uint64_t MAX_FILE = 20971520;
// The reader kinds read through column headings.
bool is_sheet_kind(std::string_view kind);

// --- column roles

// The roles in the order they are given, with the labels of the column-choice screen.
struct Role {
    std::string_view key, label;
};
extern const std::vector<Role> ROLES;

// Role -> column index (from 0).
using Columns = std::map<std::string, int>;

// The heading cell's text made comparable: lower case, only the letters a to z kept.
std::string norm_heading(const filereader::Cell& cell);
// `_role_rank`: the rank of the first word of the role that the cell matches, or none.
std::optional<int> role_rank(const filereader::Cell& cell, std::string_view role);
// The roles of a statement heading row, or an empty map when the row is none.
Columns detect_columns(const filereader::CellRow& row);
// The first of the first 80 rows that is a heading, with its columns.
std::optional<std::pair<int, Columns>> header_of(const std::vector<filereader::CellRow>& rows);
// The layout signature of a heading row: 20 hexadecimal digits.
std::string signature_of(const filereader::CellRow& row);
// The bank a statement belongs to, or empty: the first of these that names a
// known bank - the file's own heading (the rows above its heading row
// `header_at`, of the first 30; none when it is not known), the name of the
// bank ledger chosen for it, and then the first 30 rows as a whole. The
// narrations come last: an IFSC or a bank's name in a transfer names the
// other side's bank.
std::string bank_name_of(const std::vector<filereader::CellRow>& rows, int header_at = -1,
                         std::string_view ledger_name = {});
// The same for a statement's text (its first 6000 characters), whose heading
// is the text above its first line that begins with a statement date.
std::string bank_name_in(std::string_view text, std::string_view ledger_name = {});

// --- cells

// `_amount`: the number of an amount cell, none for an empty one ("", "-", "--").
// Throws BankError "\"<text>\" is not an amount." for text that is no number.
std::optional<Decimal> amount_of(const filereader::Cell& cell);
// The amount of a one-amount cell with its side from a final Dr or Cr marker
// ('D', 'C', or 0 for none).
std::pair<std::optional<Decimal>, char> amount_and_side(const filereader::Cell& cell);
// A decimal amount in whole paise, rounded to two decimals.
Paise to_paise(const Decimal& amount);
// `_date`: the ISO date of a cell by the base forms, or empty.
std::string date_of(const filereader::Cell& cell);
// `to_date`: the base forms, then the longer ones; empty when none reads.
std::string to_date(const filereader::Cell& cell);
std::string to_date(const std::string& text);

// --- lines

// The lines of the rows below the heading row, read with `columns`.
std::vector<StatementLine> lines_from_rows(const std::vector<filereader::CellRow>& rows, int header_at,
                                           const Columns& columns);
// The balances named by rows that say "opening balance", "closing balance" and the like.
Meta balances_from_rows(const std::vector<filereader::CellRow>& rows);
// The lines of a statement's text (PDF text, or with `scanned` recognised text) and its balances.
std::pair<std::vector<StatementLine>, Meta> text_to_lines(std::string_view text, bool scanned = false);
// The notes of the balance check; fills `meta` when the balances are worked out from the lines.
std::vector<Note> reconcile(const std::vector<StatementLine>& lines, Meta& meta);

// Reads a statement file. `db` may be null (no remembered layouts: a caller
// that reads only PDFs and pictures). `ledger_name`, the name of the bank
// ledger it is read for, names the bank when the file's heading does not.
// Throws filereader::NeedPassword unchanged, ImportProblem with a sentence,
// BankError from an amount cell (AmountCellError from a sheet's, naming its
// row and column; a PDF table's names its line's date and column).
StatementResult read_statement(Db* db, int64_t company_id, std::string_view filename, std::string_view data,
                               const std::string& password = {}, std::string_view ledger_name = {});

// --- text

// Two decimals with a comma between every three digits: 1,234,567.50.
std::string money_text(Paise amount);

}  // namespace vl::accounting::bank
