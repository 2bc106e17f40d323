// Statement lines from the rows of a sheet (or of a PDF's ruled table) below
// their heading row, and the balances the rows name.
#include <cctype>

#include "accounting/bank/reading/phrase.h"
#include "accounting/bank/reading/statement.h"
#include "accounting/bank/reading/text_scan.h"
#include "core/base/text_norm.h"

namespace vl::accounting::bank {

using filereader::Cell;
using filereader::CellRow;

namespace {

// One shared null cell, so that cell_at can return a reference even when there is no cell. It has
// to outlive the calls.
const Cell kNone;

// Gives the null cell when the role has no column, its index is negative or the row is too short:
// index 5 in a row of 4 cells reads as empty. The reference is valid only as long as the row.
const Cell& cell_at(const CellRow& row, const Columns& cols, const char* role) {
    auto it = cols.find(role);
    if (it == cols.end() || it->second < 0 || size_t(it->second) >= row.size()) return kNone;
    return row[size_t(it->second)];
}

// No value, empty text or the number zero.
bool empty_amount(const Cell& c) {
    // Only blank text counts as empty here. A text cell "0.00" does not, though the number 0 does.
    if (c.is_null()) return true;
    if (c.is_text()) return text::trim(c.text()).empty();
    if (c.is_number()) return c.number() == 0;
    return false;
}

std::string cell_text(const Cell& c) { return c.is_null() ? std::string() : c.to_text(); }

bool names_balance(std::string_view text) { return opening_phrases().in(text) || closing_phrases().in(text); }

// A plain prefix test with no folding of case, so both arguments must already be in lower case.
bool starts_with_word(std::string_view lower, std::string_view word) {
    return lower.size() >= word.size() && lower.compare(0, word.size(), word) == 0;
}

// Rows of page furniture that never continue a narration.
bool furniture(std::string_view text) {
    std::string lower = text::ascii_lower(text::trim(text));
    for (std::string_view w : {"page", "total", "grand total", "statement", "continued"})
        if (starts_with_word(lower, w)) return true;
    return false;
}

// Drops the sign, which keeps debit and credit from being negative: -500.00 in a debit column
// gives 50000 paise. No amount gives 0.
Paise positive(const std::optional<Decimal>& v) {
    if (!v) return 0;
    return to_paise(v->abs());
}

// Blanks are collapsed before the cut, so the limit is not used up by runs of blanks.
std::string single(std::string_view s, size_t max_chars) {
    return std::string(text::cut_chars(text::collapse_spaces(s), max_chars));
}

// The heading of a role's column as the file writes it, else the role's label.
std::string column_name(const std::vector<CellRow>& rows, int header_at, const Columns& cols, const char* role) {
    // Tries the heading cell, then the label in ROLES, then the bare role key, so an error message
    // has some name for the column.
    if (header_at >= 0 && size_t(header_at) < rows.size()) {
        const std::string heading = single(cell_text(cell_at(rows[size_t(header_at)], cols, role)), 60);
        if (!heading.empty()) return heading;
    }
    for (const auto& r : ROLES)
        if (r.key == role) return std::string(r.label);
    return role;
}

}  // namespace

// The base class is initialised before the members, so the sentence is built while the strings are
// still whole; they are moved from only afterwards.
AmountCellError::AmountCellError(int row_no, std::string column_name, std::string line_date, std::string cell_text)
    : BankError("Row " + std::to_string(row_no) + ", " + column_name + ": \"" + cell_text +
                "\" is not an amount. Please correct it in the file and upload it again."),
      row(row_no),
      column(std::move(column_name)),
      date(std::move(line_date)),
      cell(std::move(cell_text)) {}

// Each row is a repeated heading, a continuation, a balance row or a transaction, tested in that
// order. A dated row that moves no money is dropped.
std::vector<StatementLine> lines_from_rows(const std::vector<CellRow>& rows, int header_at, const Columns& columns) {
    std::vector<StatementLine> out;
    // An amount column is used for money only when neither a debit nor a credit column is mapped.
    const bool one_amount = columns.count("amount") && !columns.count("debit") && !columns.count("credit");
    // Without a heading row header_at is -1 and reading starts at row 0. The max keeps a lower
    // value from wrapping round in size_t.
    for (size_t r = size_t(std::max(header_at, -1) + 1); r < rows.size(); ++r) {
        const CellRow& row = rows[r];
        const Cell& date_cell = cell_at(row, columns, "date");
        // 1. A heading repeated on a new page.
        std::string date = to_date(date_cell);
        // Has to come before the continuation test, or the heading words of a new page would be
        // added to the last narration.
        if (date.empty() && !detect_columns(row).empty()) continue;
        const Cell& desc_cell = cell_at(row, columns, "description");
        // 2. A row without a date continues the narration above it.
        if (date.empty()) {
            bool some = false;
            for (const auto& c : row) some = some || (c.filled() && !(c.is_text() && text::trim(c.text()).empty()));
            const std::string desc(text::trim(cell_text(desc_cell)));
            // Text is added only when a line exists to take it and the row holds no amount, so a
            // dateless row with money in it is never merged into a narration.
            if (some && !out.empty() && !desc.empty() && empty_amount(cell_at(row, columns, "debit")) &&
                empty_amount(cell_at(row, columns, "credit")) && empty_amount(cell_at(row, columns, "amount")) &&
                !names_balance(desc) && !furniture(desc)) {
                auto& last = out.back().description;
                last = std::string(text::cut_chars(last + " " + desc, 300));
            }
            continue;
        }
        // 3.
        if (names_balance(cell_text(desc_cell))) continue;
        // A cell that holds no amount stops the reading, named by its row and column.
        auto read = [&](const char* role, auto reader) {
            // Adds the place to an error that knows only the cell's text. r counts from 0 and the
            // message from 1, so r = 7 is reported as row 8. The date goes along for PDF tables,
            // whose rows the person cannot count.
            const Cell& cell = cell_at(row, columns, role);
            try {
                return reader(cell);
            } catch (const BankError&) {
                throw AmountCellError(int(r) + 1, column_name(rows, header_at, columns, role), date,
                                      text::clip(cell_text(cell)));
            }
        };
        Paise debit = 0, credit = 0;
        if (one_amount) {
            // 4. One amount with its side in a type column, a marker or its sign.
            auto [amount, side] = read("amount", [](const Cell& c) { return amount_and_side(c); });
            Decimal value = amount.value_or(Decimal());
            // The type column outranks the marker in the cell, and the marker outranks the sign.
            // "1,500.00 Dr" with no type gives "d" and a debit of 150000 paise; a bare -250.00
            // gives a debit of 25000.
            std::string kind(text::trim(cell_text(cell_at(row, columns, "type"))));
            kind = text::ascii_lower(kind);
            if (kind.empty() && side) kind = std::string(1, char(std::tolower(side)));
            const Paise size = to_paise(value.abs());
            if ((!kind.empty() && kind[0] == 'd') || (kind.empty() && value.sign() < 0))
                debit = size;
            else if ((!kind.empty() && kind[0] == 'c') || (kind.empty() && value.sign() > 0))
                credit = size;
        } else {
            // 5.
            debit = read("debit", [](const Cell& c) { return positive(amount_of(c)); });
            credit = read("credit", [](const Cell& c) { return positive(amount_of(c)); });
        }
        // 6.
        if (debit == 0 && credit == 0) continue;
        StatementLine line;
        line.date = date;
        line.description = single(cell_text(desc_cell), 300);
        line.reference = single(cell_text(cell_at(row, columns, "reference")), 60);
        line.debit = debit;
        line.credit = credit;
        // Keeps its sign, unlike debit and credit, so an overdrawn account stays negative. Being
        // read after the zero test, a bad balance on a dropped row raises no error.
        line.balance = read("balance", [](const Cell& c) -> std::optional<Paise> {
            if (auto b = amount_of(c)) return to_paise(*b);
            return std::nullopt;
        });
        out.push_back(std::move(line));
    }
    return out;
}

// Joins the non-number cells of a row into one text, looks for the balance phrases in it, and
// takes the amount from the cells or, failing that, from the text behind the phrase.
Meta balances_from_rows(const std::vector<CellRow>& rows) {
    Meta meta;
    for (const auto& row : rows) {
        std::string text;
        for (const auto& c : row) {
            if (!c.filled() || c.is_number()) continue;
            std::string t = c.to_text();
            if (text::trim(t).empty()) continue;
            if (!text.empty()) text.push_back(' ');
            text += t;
        }
        if (text.empty()) continue;
        // Both phrases are tried on each row, because one row may name the opening and the closing
        // balance.
        for (int which = 0; which < 2; ++which) {
            auto found = (which == 0 ? opening_phrases() : closing_phrases()).find(text);
            if (!found) continue;
            std::vector<Decimal> values;
            for (const auto& c : row) {
                if (c.is_number()) {
                    if (auto v = amount_of(c)) values.push_back(*v);
                } else if (c.is_text() && scan::is_one_amount(c.text())) {
                    if (auto v = amount_of(Cell(std::string(text::trim(c.text()))))) values.push_back(*v);
                }
            }
            // For a phrase and amount in the same cell: "Opening Balance: 1,200.00" is not one
            // amount as a whole, so the search starts where the phrase ends and finds 120000
            // paise.
            if (values.empty()) {
                if (auto a = scan::first_amount(text, found->second, 60))
                    if (auto v = amount_of(Cell(a->number))) values.push_back(*v);
            }
            if (values.empty()) continue;
            // With several amounts in the row the last one counts: 0, 0 and 5,000.00 give 500000
            // paise.
            const Paise value = to_paise(values.back());
            // The first opening and the last closing balance win. If each page names its own,
            // openings of 1,000.00 and then 1,800.00 leave 1,000.00, while a later closing
            // replaces the earlier one.
            if (which == 0) {
                if (!meta.opening) meta.opening = value;
            } else {
                meta.closing = value;
            }
        }
    }
    return meta;
}

}  // namespace vl::accounting::bank
