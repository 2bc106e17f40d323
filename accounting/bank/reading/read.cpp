// `read_statement`: the file's kind from its bytes, then the sheet, PDF or
// scan reader, the bank's name and the balance check.
#include <nlohmann/json.hpp>

#include "accounting/bank/reading/statement.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "exchange/pdf_text/pdf_text.h"
#include "exchange/reader/reader.h"

namespace vl::accounting::bank {

using filereader::Cell;
using filereader::CellRow;

namespace {

// Counts bytes, not characters, so a letter of several UTF-8 bytes counts more than once. Only the
// six ASCII blanks are left out, which is exact enough to tell a PDF with text from one without.
size_t non_blank(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v');
    return n;
}

// An absent cell becomes a null Cell instead of being dropped, so the cells after it keep their
// index. The column map made from the heading row relies on that.
std::vector<CellRow> table_rows(const std::vector<std::vector<std::optional<std::string>>>& tables) {
    std::vector<CellRow> rows;
    rows.reserve(tables.size());
    for (const auto& t : tables) {
        CellRow row;
        row.reserve(t.size());
        for (const auto& c : t) row.push_back(c ? Cell(*c) : Cell());
        rows.push_back(std::move(row));
    }
    return rows;
}

// Joins the recognised lines into one text, lets text_to_lines find the transactions, and puts its
// warnings before the notes of the balance check. Reached for pictures and for PDFs with hardly
// any text.
StatementResult scanned_statement(std::string_view filename, std::string_view data, const std::string& password,
                                  std::string_view ledger_name) {
    std::vector<std::string> recognised;
    int pages = 0;
    try {
        recognised = filereader::ocr_pages(data, filename, password, &pages).first;
    } catch (const filereader::NeedPassword&) {
        // Passed on unchanged, as read_statement promises, while other read problems become an
        // ImportProblem with the same sentence.
        throw;
    } catch (const filereader::ReadProblem& e) {
        throw ImportProblem(e.what());
    }
    std::string text;
    for (const auto& l : recognised) text += l + "\n";
    auto [lines, meta] = text_to_lines(text, true);
    if (lines.empty())
        throw ImportProblem(
            "The picture was read, but no transactions were found in it. Please use a straighter, clearer scan "
            "(300 dpi) that shows the whole table, or download the statement as Excel or CSV.");
    // Lines with an empty flag were proved by the balance arithmetic and are counted in neither.
    // Of 10 lines with 2 "low" and 3 "check", the note speaks of 2 and 3, and the other 5 go
    // unmentioned.
    int low = 0, check = 0;
    for (const auto& l : lines) {
        low += l.scan == "low";
        check += l.scan == "check";
    }
    StatementResult out;
    out.notes.push_back({"warn", "This file is a scan, so it was read with text recognition. " + std::to_string(low) +
                                     " line(s) are marked red and " + std::to_string(check) +
                                     " orange: please check their date and amounts against your statement before "
                                     "posting. You can correct them on the next screen."});
    // `pages` is the number ocr_pages stored through its pointer. A file of exactly MAX_OCR_PAGES
    // pages gets no warning.
    if (pages > filereader::MAX_OCR_PAGES) {
        const std::string most = std::to_string(filereader::MAX_OCR_PAGES);
        out.notes.push_back({"warn", "Text recognition reads at most " + most + " pages of a file, so only the first " +
                                         most + " of its " + std::to_string(pages) +
                                         " pages were read. Please import the other pages as a file of their own."});
    }
    // Must run before the lines are moved into the result below, since it reads them.
    for (auto& n : reconcile(lines, meta)) out.notes.push_back(std::move(n));
    out.bank = bank_name_in(text, ledger_name);
    out.lines = std::move(lines);
    out.scanned = true;
    return out;
}

// Reads the PDF twice, through its ruled tables and through its plain text, and keeps the reading
// that gives more lines. Bank name and balances are worked out separately from that choice.
StatementResult pdf_statement(std::string_view filename, std::string_view data, const std::string& password,
                              std::string_view ledger_name) {
    std::string text;
    try {
        text = filereader::pdf_text(data, password).first;
    } catch (const filereader::NeedPassword&) {
        throw;
    } catch (const filereader::ReadProblem& e) {
        throw ImportProblem(e.what());
    }
    // Under 40 non-blank bytes the pages are taken for pictures: 39 goes to text recognition, 40
    // stays here.
    if (non_blank(text) < 40) return scanned_statement(filename, data, password, ledger_name);

    std::vector<StatementLine> table_lines;
    Meta table_meta;
    try {
        // Without a heading row among the table rows, both table results stay empty and the text
        // reading below decides alone.
        auto rows = table_rows(filereader::pdf_tables(data, password));
        if (auto head = header_of(rows)) {
            table_lines = lines_from_rows(rows, head->first, head->second);
            table_meta = balances_from_rows(rows);
        }
    } catch (const AmountCellError& e) {
        // A PDF's table has no row numbers the person could find: its line's date.
        throw BankError("The line of " + e.date + ", " + e.column + ": \"" + e.cell +
                        "\" is not an amount. Please download the statement again as Excel or CSV from your bank's "
                        "website.");
    } catch (const filereader::NeedPassword&) {
        throw;
    } catch (const filereader::ReadProblem& e) {
        throw ImportProblem(e.what());
    }
    auto [text_lines, text_meta] = text_to_lines(text, false);
    StatementResult out;
    // A tie goes to the table, whose lines can carry a reference while text lines leave it empty.
    // With 12 table lines and 12 text lines the table is kept; with 13 text lines the text is.
    out.lines = table_lines.size() >= text_lines.size() ? std::move(table_lines) : std::move(text_lines);
    Meta meta;
    // Each balance is chosen by itself, the table's first. The opening may come from the table and
    // the closing from the text, whichever lines were kept.
    meta.opening = table_meta.opening ? table_meta.opening : text_meta.opening;
    meta.closing = table_meta.closing ? table_meta.closing : text_meta.closing;
    if (out.lines.empty())
        throw ImportProblem(
            "No transactions were found in this PDF. Please download the statement as Excel or CSV from your "
            "bank's website.");
    out.bank = bank_name_in(text, ledger_name);
    out.notes = reconcile(out.lines, meta);
    return out;
}

// The remembered column choice of a heading row found among the first 80 rows.
std::optional<std::pair<int, Columns>> remembered(Db* db, int64_t company_id, const std::vector<CellRow>& rows) {
    if (!db) return std::nullopt;
    // A database on which ensure_tables has not run lacks this table, and the query below would
    // fail on it.
    if (db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'bimp_formats'").as_int() == 0)
        return std::nullopt;
    std::map<std::string, std::string> formats;
    for (const auto& r : db->query("SELECT signature, mapping FROM bimp_formats WHERE company_id = ?", {company_id}))
        formats[r.s("signature")] = r.s("mapping");
    if (formats.empty()) return std::nullopt;
    for (size_t i = 0; i < rows.size() && i < 80; ++i) {
        // A row without a letter in a text cell, such as one of dates and amounts, is passed over
        // before a signature is worked out for it.
        bool letters = false;
        for (const auto& c : rows[i])
            if (c.is_text())
                for (unsigned char ch : c.text()) letters = letters || std::isalpha(ch);
        if (!letters) continue;
        auto it = formats.find(signature_of(rows[i]));
        if (it == formats.end()) continue;
        Columns cols;
        // With exceptions turned off, broken JSON gives a value that is no object. The columns
        // then stay empty, no line is read, and sheet_statement asks for the columns again.
        auto j = nlohmann::json::parse(it->second, nullptr, false);
        if (j.is_object())
            for (auto e = j.begin(); e != j.end(); ++e)
                if (e.value().is_number_integer()) cols[e.key()] = e.value().get<int>();
        // The heading row where the signature was found: the same layout
        // with a line more or less above its heading is still read.
        return std::make_pair(int(i), cols);
    }
    return std::nullopt;
}

// A bad amount cell is not caught here: the AmountCellError from lines_from_rows reaches the
// caller with its row and column, and no partial result is returned.
StatementResult sheet_statement(Db* db, int64_t company_id, std::string_view filename, std::string_view data,
                                const std::string& kind, std::string_view ledger_name) {
    std::vector<CellRow> rows;
    try {
        rows = filereader::rows(filename, data, kind);
    } catch (const filereader::ReadProblem& e) {
        throw ImportProblem(e.what());
    }
    StatementResult out;
    auto head = header_of(rows);
    // Remembered layouts are a fallback only. A heading that header_of recognises wins over a
    // stored choice for the same row.
    if (!head) head = remembered(db, company_id, rows);
    // -1 stands for no known heading row. The bank is set before the lines are tested, so the
    // column-choice screen can have it too.
    out.bank = bank_name_of(rows, head ? head->first : -1, ledger_name);
    if (head) out.lines = lines_from_rows(rows, head->first, head->second);
    // Covers both a sheet without a heading and a heading with no usable row below it. The balance
    // check is skipped, as there is nothing to compare.
    if (out.lines.empty()) {
        out.needs_mapping = true;
        return out;
    }
    // Takes the whole sheet, since balances can stand above the heading row as well as below the
    // lines.
    Meta meta = balances_from_rows(rows);
    out.notes = reconcile(out.lines, meta);
    return out;
}

}  // namespace

// Picks one reader by kind and returns its result. The order of the tests matters only for the
// last one, which turns away kinds that no reader takes.
StatementResult read_statement(Db* db, int64_t company_id, std::string_view filename, std::string_view data,
                               const std::string& password, std::string_view ledger_name) {
    if (data.empty()) throw ImportProblem("The file is empty.");
    const std::string kind = filereader::sniff(filename, data);
    if (kind == "pdf") return pdf_statement(filename, data, password, ledger_name);
    // A picture has no password, so the caller's is not handed on.
    if (kind == "image") return scanned_statement(filename, data, {}, ledger_name);
    if (!is_sheet_kind(kind))
        throw ImportProblem("This file (" + filereader::describe(kind) +
                            ") is not a bank statement the app can read. Please choose an Excel (.xlsx, .xls), CSV, "
                            "text, PDF or picture (JPG, PNG) file.");
    return sheet_statement(db, company_id, filename, data, kind, ledger_name);
}

}  // namespace vl::accounting::bank
