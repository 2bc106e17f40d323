/*
 * Lays out one customer's statement as an Excel workbook with libxlsxwriter and returns the bytes
 * of the file in a string. Nothing is totalled here: the figures arrive finished in the Statement
 * and are placed from top to bottom with one running row counter, first the parties, then the
 * summary, then the table of entries. The workbook goes to a scratch folder, is closed and only
 * then read back, in that order, because the library assembles the file on close.
 */
#include <stdlib.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "accounting/statements/statement_routes.h"
#include "core/base/scratch_folder.h"

namespace vl::accounting::statements {

namespace {

namespace fs = std::filesystem;

// A missing column and a null value both read as empty text, which leaves the cell unwritten.
std::string text_of(const Row& r, std::string_view name) {
    return r.has(name) && !r[name].is_null() ? r[name].as_text() : std::string();
}

}  // namespace

std::string build_statement_xlsx(const Row& company, const Row& customer, const Statement& data,
                                 const std::string& period_label) {
    // Declared before the closer, so when something throws, the workbook is closed while the
    // folder object still exists.
    ScratchFolder folder("veldora-statement");
    const fs::path file = folder.path() / "statement.xlsx";
    lxw_workbook_options options{};
    std::string tmp = folder.path().string();
    // The options hold only a pointer, so the string must outlive the workbook.
    options.tmpdir = tmp.data();
    lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
    if (!book) throw std::runtime_error("The workbook could not be started.");
    // Closes the workbook when an exception leaves the function early. It refers to the pointer
    // itself, not a copy, so setting book to null switches it off.
    struct Closer {
        lxw_workbook*& b;
        ~Closer() {
            if (b) workbook_close(b);
        }
    } closer{book};
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Statement");
    lxw_format* title = workbook_add_format(book);
    format_set_bold(title);
    format_set_font_size(title, 14);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* head = workbook_add_format(book);
    format_set_bold(head);
    format_set_bg_color(head, 0xE8EEFB);
    lxw_format* amount = workbook_add_format(book);
    format_set_num_format(amount, "#,##0.00");
    format_set_align(amount, LXW_ALIGN_RIGHT);
    lxw_format* amount_bold = workbook_add_format(book);
    format_set_num_format(amount_bold, "#,##0.00");
    format_set_align(amount_bold, LXW_ALIGN_RIGHT);
    format_set_bold(amount_bold);
    lxw_format* summary_amount = workbook_add_format(book);
    format_set_num_format(summary_amount, "#,##0.00");

    // Texts are text cells and figures number cells; nothing is written as a
    // formula, so a name like "=SUM(A1)" stays that text.
    auto text = [&](int row, int col, const std::string& s, lxw_format* f = nullptr) {
        if (!s.empty()) worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(col), s.c_str(), f);
    };
    auto number = [&](int row, int col, double v, lxw_format* f) {
        worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(col), v, f);
    };

    // The increments sit in the call arguments, so a row is used up even when its text is empty:
    // without a company name, row 0 stays blank and nothing moves up.
    int row = 0;
    text(row++, 0, text_of(company, "company_name"), title);
    text(row++, 0, "Statement of account");
    text(row, 0, "Customer");
    text(row++, 1, text_of(customer, "name"));
    for (const auto& line : customer_lines(customer)) text(row++, 1, line);
    text(row, 0, "Period");
    text(row++, 1, period_label);
    text(row, 0, "Currency");
    text(row++, 1, data.currency);
    ++row;
    const std::pair<const char*, Money> sums[] = {{"Opening balance", data.opening},
                                                  {"Total billed", data.billed},
                                                  {"Total received", data.received},
                                                  {"Closing balance due", data.closing}};
    for (const auto& [label, value] : sums) {
        text(row, 0, label, bold);
        number(row++, 1, value.to_double(), summary_amount);
    }
    ++row;
    // Kept for the frozen panes. With two customer lines the heading falls on row 13, and freezing
    // at 14 keeps rows 0 to 13 in view.
    const int heading = row;
    const std::string code = data.currency;
    const std::string heads[] = {"Date", "Bill no.", "Description", "Bill amount (" + code + ")",
                                 "Payment received (" + code + ")", "Balance (" + code + ")"};
    for (int c = 0; c < 6; ++c) text(row, c, heads[c], head);
    ++row;
    // The balance brought forward takes the first table line, so the balance column can be
    // followed down from it.
    text(row, 0, data.start);
    text(row, 2, "Opening balance");
    number(row++, 5, data.opening.to_double(), amount);
    for (const auto& e : data.rows) {
        text(row, 0, e.date);
        text(row, 1, e.bill_no);
        text(row, 2, e.description);
        // A bill has no received figure and a payment no billed one; the zero side is left blank
        // instead of showing 0.00.
        if (!e.billed.is_zero()) number(row, 3, e.billed.to_double(), amount);
        if (!e.received.is_zero()) number(row, 4, e.received.to_double(), amount);
        number(row++, 5, e.balance.to_double(), amount);
    }
    text(row, 0, data.end, bold);
    text(row, 2, "Totals and closing balance due", bold);
    number(row, 3, data.billed.to_double(), amount_bold);
    number(row, 4, data.received.to_double(), amount_bold);
    number(row, 5, data.closing.to_double(), amount_bold);

    const double widths[] = {14, 16, 46, 18, 22, 18};
    for (int c = 0; c < 6; ++c) worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
    worksheet_freeze_panes(sheet, lxw_row_t(heading + 1), 0);

    // Closing writes the file and frees the workbook even when it fails, so the pointer is cleared
    // before the result is checked; otherwise the closer would free it a second time.
    lxw_error rc = workbook_close(book);
    book = nullptr;
    if (rc != LXW_NO_ERROR)
        throw std::runtime_error(std::string("The workbook could not be written: ") + lxw_strerror(rc));
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in) throw std::runtime_error("The workbook could not be read back.");
    return ss.str();
}

}  // namespace vl::accounting::statements
