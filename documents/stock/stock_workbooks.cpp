/*
 * Lays out the summary and the register as one-sheet workbooks with libxlsxwriter and returns the
 * file's bytes. Each writer makes a scratch folder, opens a Sheet in it, fills cells by row and
 * column counted from 0, and ends with finish, which closes the book and reads the file back.
 * After finish the Sheet must not be written to, since the book behind it has been freed.
 */
#include "documents/stock/stock_workbooks.h"

#include <stdlib.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base/scratch_folder.h"

namespace vl::stock {

namespace {

namespace fs = std::filesystem;

// One sheet being written: the workbook, its sheet and the bold format.
class Sheet {
public:
    Sheet(const fs::path& folder, const char* sheet_name) : file_(folder / "book.xlsx") {
        lxw_workbook_options options{};
        std::string tmp = folder.string();
        // The library's own temporary files go to the scratch folder too and vanish with it. The
        // option is a bare pointer into tmp, so tmp has to outlive the workbook_new_opt call.
        options.tmpdir = tmp.data();
        book_ = workbook_new_opt(file_.c_str(), &options);
        if (!book_) throw std::runtime_error("The workbook could not be started.");
        // The sheet and the format belong to the workbook and are freed with it, so the destructor
        // has only book_ to close.
        sheet_ = workbook_add_worksheet(book_, sheet_name);
        bold_ = workbook_add_format(book_);
        format_set_bold(bold_);
    }
    ~Sheet() {
        if (book_) workbook_close(book_);  // only after a failure: frees it
    }
    // A copy would hold the same book pointer and close it a second time.
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    void text(int row, int col, const std::string& s, bool bold = false) {
        // An empty text leaves the cell unwritten.
        if (s.empty()) return;
        worksheet_write_string(sheet_, lxw_row_t(row), lxw_col_t(col), s.c_str(), bold ? bold_ : nullptr);
    }
    void number(int row, int col, double v) { worksheet_write_number(sheet_, lxw_row_t(row), lxw_col_t(col), v, nullptr); }
    void widths(std::initializer_list<double> w) {
        int col = 0;
        for (double x : w) {
            worksheet_set_column(sheet_, lxw_col_t(col), lxw_col_t(col), x, nullptr);
            ++col;
        }
    }
    // Writes the file and gives its bytes.
    std::string finish() {
        lxw_error rc = workbook_close(book_);
        // workbook_close frees the book even when it reports an error, so the pointer is cleared
        // before the check below can throw; otherwise the destructor would close it again.
        book_ = nullptr;
        if (rc != LXW_NO_ERROR) throw std::runtime_error(std::string("The workbook could not be written: ") +
                                                         lxw_strerror(rc));
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        // A file that could not be opened throws here instead of passing for an empty workbook.
        if (!in) throw std::runtime_error("The workbook could not be read back.");
        return ss.str();
    }

private:
    fs::path file_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* bold_ = nullptr;
};

}  // namespace

std::string summary_workbook(const Summary& s, const std::string& company_name) {
    // Declared before the sheet so that it is destroyed after it: on a failure the book is closed
    // while its folder still exists.
    ScratchFolder folder;
    Sheet sheet(folder.path(), "Stock summary");
    sheet.text(0, 0, "Stock summary");
    sheet.text(0, 1, company_name);
    sheet.text(0, 2, s.start + " to " + s.end);
    const char* heads[] = {"Item",    "Alias", "Group", "Unit",    "Opening", "Inward",
                           "Outward", "Closing", "Rate", "Value", "Minimum", "Low stock"};
    // The 12 headings, the column numbers in the loop below and the widths at the end go together;
    // a new column changes all three.
    for (int c = 0; c < 12; ++c) sheet.text(2, c, heads[c], true);
    int row = 3;
    for (const auto& r : s.rows) {
        sheet.text(row, 0, r.name);
        sheet.text(row, 1, r.alias);
        sheet.text(row, 2, r.group);
        sheet.text(row, 3, r.unit);
        sheet.number(row, 4, r.opening);
        sheet.number(row, 5, r.inward);
        sheet.number(row, 6, r.outward);
        sheet.number(row, 7, r.closing);
        sheet.number(row, 8, r.rate);
        sheet.number(row, 9, r.value.to_double());
        sheet.number(row, 10, r.minimum);
        if (r.low) sheet.text(row, 11, "LOW");
        ++row;
    }
    // The loop leaves row just past the last item: two items fill rows 3 and 4, row is 5, and the
    // total lands on 6.
    ++row;  // an empty row before the total
    sheet.text(row, 0, "Total stock value");
    // Column 9 is the Value column, so the total stands under the figures it adds.
    sheet.number(row, 9, s.total_value.to_double());
    sheet.widths({34, 14, 16, 8, 12, 12, 12, 12, 12, 14, 10, 10});
    return sheet.finish();
}

std::string register_workbook(const Register& reg, const std::string& company_name) {
    ScratchFolder folder;
    Sheet sheet(folder.path(), "Item movement");
    sheet.text(0, 0, "Item-wise movement");
    sheet.text(0, 1, reg.product.name);
    sheet.text(0, 2, reg.start + " to " + reg.end);
    sheet.text(0, 3, company_name);
    const char* heads[] = {"Date", "Document", "Number", "Party", "In", "Out", "Balance"};
    for (int c = 0; c < 7; ++c) sheet.text(2, c, heads[c], true);
    // The opening takes row 3 with only its balance, so the movements start at row 4 and the first
    // balance can be followed from it.
    sheet.text(3, 1, "Opening");
    sheet.number(3, 6, reg.opening);
    int row = 4;
    for (const auto& l : reg.lines) {
        sheet.text(row, 0, l.date);
        sheet.text(row, 1, l.kind);
        sheet.text(row, 2, l.number);
        sheet.text(row, 3, l.party);
        if (l.inward != 0) sheet.number(row, 4, l.inward);
        if (l.outward != 0) sheet.number(row, 5, l.outward);
        sheet.number(row, 6, l.balance);
        ++row;
    }
    // Follows the last movement directly; with no movements it stands on row 4, right under the
    // opening.
    sheet.text(row, 1, "Closing");
    sheet.number(row, 4, reg.inward);
    sheet.number(row, 5, reg.outward);
    sheet.number(row, 6, reg.closing);
    sheet.widths({12, 16, 18, 28, 12, 12, 12});
    return sheet.finish();
}

}  // namespace vl::stock
