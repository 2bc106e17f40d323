/*
 * Turns a finished report into the bytes of a PDF or of an Excel workbook. For a PDF, report_doc
 * starts the story with the company's heading lines, a table builder adds the figures, and
 * finish_pdf adds the notes and the page footer and builds the document. ledger_pdf follows the
 * same path but feeds its rows in batches, using the same row builders as to_pdf so that both look
 * alike. to_xlsx moves one row counter down a single sheet and writes through Book, which owns the
 * workbook until finish() closes it and reads the file back. Both outputs share header_lines and
 * the rule for turning the page to landscape.
 */
#include "accounting/reports/export/acc_export.h"

#include <stdlib.h>
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "accounting/chart/numbers.h"
#include "core/base/scratch_folder.h"
#include "pdf/kit.h"
#include "pdf/layout/streamed_table.h"
#include "pdf/layout/text.h"
#include "records/company/company.h"

namespace vl::accounting::acc_export {

namespace {

namespace fs = std::filesystem;
using layout::CellRef;
using layout::Color;

// ---- cells as text ---------------------------------------------------------

std::string amount_text(double v) { return indian(v); }

// Dr for a debit, Cr for a credit; "0.00" for less than half a paisa.
std::string dc_text(double v) {
    // Tested before the sign, so a tiny rounding remainder such as -0.001 gets neither Dr nor Cr.
    if (std::fabs(v) < 0.005) return "0.00";
    // The sign moves into the suffix, so the figure is formatted from its magnitude: -250 ends in
    // Cr without a minus.
    return indian(std::fabs(v)) + (v > 0 ? " Dr" : " Cr");
}

// A plain value such as a number of days: whole numbers without a point.
std::string plain_text(double v) {
    // 30 prints as "30" and 2.5 as "2.50". The bound of 1e15 keeps the whole-number form to at
    // most 15 digits and a sign, well inside the 32 bytes of the buffer.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Text passes through whatever the alignment; a number is formatted by it, and an alignment other
// than "dc" or "n", "l" included, gives the amount form. A cell holding neither gives an empty
// string.
std::string cell_text(const ReportCell& cell, const std::string& align) {
    if (const auto* s = std::get_if<std::string>(&cell)) return *s;
    if (const auto* v = std::get_if<double>(&cell)) {
        if (align == "dc") return dc_text(*v);
        if (align == "n") return plain_text(*v);
        return amount_text(*v);
    }
    return "";
}

// Covers body and footer cells. Headings differ: an "n" column keeps its heading on the left, so
// the heading code tests for that separately.
bool right_aligned(const std::string& align) { return align == "r" || align == "dc" || align == "n"; }

// Four no-break spaces for each level, so level 2 puts eight in front of the text. Zero or a
// negative level adds nothing.
std::string indent(int level) {
    std::string out;
    for (int i = 0; i < level * 4; ++i) out += "\u00a0";
    return out;
}

// A run of white space is only remembered, and written as one space when the next visible
// character arrives. That drops it at both ends: "  12 \n Main Road " becomes "12 Main Road".
// Other bytes pass unchanged, so UTF-8 text stays whole.
std::string collapse_spaces(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The theme colour and the watermark of the company as the PDF kit prints it.
Color theme_of(const records::Company& company) { return pdf::theme_color(&company); }
// An empty optional means no watermark; to_xlsx then sets no page header.
std::optional<std::string> watermark_of(const records::Company& company) { return pdf::watermark_text(&company); }

// ---- PDF -----------------------------------------------------------------------

const Color kGrid = Color::hex("#d5d9e0");
// The heading fill and the footer grey have the same values as kFill and kNoteGrey of the
// workbook; change them together to keep both outputs alike.
const Color kHeadFill = Color::hex("#eef1f6");
const Color kGroupFill = Color::hex("#f6f7fa");
const Color kFooterGrey = Color::hex("#6a7080");

// The text styles of one document, built once per PDF and handed to the functions that add
// paragraphs and tables.
struct PdfStyles {
    layout::ParagraphStyle table, company, header, title;
};

// Each style starts as a copy of an earlier one, so the order matters: company and header take the
// font and size from table, and title takes the bold face and centring from company. A change to
// table made after the copies would not reach them.
PdfStyles pdf_styles() {
    PdfStyles s;
    const std::string family = pdf::pdf_font().family;
    s.table.font_family = family;
    s.table.font_size = 8;
    s.table.leading = 10;
    s.company = s.table;
    s.company.font_family = pdf::pdf_font_bold().family;
    s.company.bold = true;
    s.company.font_size = 16;
    s.company.leading = 19;
    s.company.alignment = layout::Align::Center;
    s.header = s.table;
    s.header.font_size = 8.5;
    s.header.leading = 11;
    s.header.alignment = layout::Align::Center;
    s.title = s.company;
    s.title.font_size = 12.5;
    s.title.leading = 15;
    s.title.space_before = 4;
    return s;
}

pdf::FlowablePtr spacer(double h) { return std::make_shared<layout::Spacer>(0, h); }

// What every table shares: the grid, the heading row's fill and rule, padding.
layout::TableStyle base_style(Color theme) {
    layout::TableStyle s;
    // Positions are {column, row}, and -1 means the last one: {0, 0} to {-1, 0} is the whole
    // heading row, {0, 0} to {-1, -1} the whole table.
    s.grid({0, 0}, {-1, -1}, 0.25, kGrid)
        .background({0, 0}, {-1, 0}, kHeadFill)
        .line_below({0, 0}, {-1, 0}, 0.9, theme)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Middle)
        .top_padding({0, 0}, {-1, -1}, 2.5)
        .bottom_padding({0, 0}, {-1, -1}, 2.5);
    return s;
}

// Shares of the table's width, one for each column and adding up to 1. Reports without a fixed
// list give the first column 0.34 or 0.44 and split the rest evenly: four columns get 0.44 and
// three times about 0.187, while seven get 0.34 and six times 0.11.
std::vector<double> one_sided_shares(const Report& r) {
    const size_t n = r.columns.size();
    static const std::map<std::string, std::vector<double>> fixed = {
        {"ledger", {0.11, 0.33, 0.11, 0.12, 0.11, 0.11, 0.11}},
        {"day_book", {0.12, 0.38, 0.12, 0.14, 0.12, 0.12}},
        {"receivables", {0.3, 0.12, 0.2, 0.13, 0.13, 0.12}},
        {"payables", {0.3, 0.12, 0.2, 0.13, 0.13, 0.12}},
        {"journal", {0.12, 0.16, 0.44, 0.14, 0.14}},
    };
    // The fixed list counts only while its length matches the columns. If a column is added to one
    // of these reports, the general rule takes over instead of a list that is too short.
    if (auto it = fixed.find(r.key); it != fixed.end() && it->second.size() == n) return it->second;
    std::vector<double> out;
    if (n == 0) return out;
    const double first = n > 5 ? 0.34 : 0.44;
    // A single column takes the full width. The loop below then does not run, so there is no
    // division by n - 1 = 0.
    out.push_back(n == 1 ? 1.0 : first);
    for (size_t i = 1; i < n; ++i) out.push_back((1.0 - first) / double(n - 1));
    return out;
}

// Turns shares into widths in the unit of `width`, in the same order.
std::vector<double> widths(const std::vector<double>& shares, double width) {
    std::vector<double> out;
    for (double s : shares) out.push_back(s * width);
    return out;
}

// The commands every one-sided table starts with (the grid, the heading
// row's look, the right-aligned columns), and its heading row.
layout::TableStyle one_sided_style(const std::vector<ReportColumn>& cols, bool is_detail, Color theme,
                                   layout::TableRow& head) {
    const int ncols = int(cols.size());
    layout::TableStyle style = base_style(theme);
    for (int c = 0; c < ncols; ++c) {
        head.emplace_back(cols[size_t(c)].label);
        const std::string& a = cols[size_t(c)].align;
        // Headings follow the figures to the right for "r" and "dc" only. Those of "n" columns,
        // and all headings of a detail table, stay on the left.
        if (!is_detail && (a == "r" || a == "dc"))
            style.align({c, 0}, {c, 0}, layout::Align::Right);
    }
    style.font({0, 0}, {-1, 0}, pdf::pdf_font_bold().family, true);
    // These commands run from row 1 to the last row, so they cover body and footer rows alike;
    // body_row and footer_row therefore add no alignment of their own.
    for (int c = 0; c < ncols; ++c)
        if (right_aligned(cols[size_t(c)].align)) style.align({c, 1}, {c, -1}, layout::Align::Right);
    return style;
}

// One body row: its cells, and its own commands added to `style` for row `at`.
layout::TableRow body_row(const std::vector<ReportColumn>& cols, const ReportRow& row, bool is_detail,
                          layout::TableStyle& style, int at) {
    layout::TableRow tr;
    for (size_t c = 0; c < cols.size(); ++c) {
        // A row may have fewer cells than there are columns; the missing ones become default
        // cells, so the table row still has one cell for each column.
        const ReportCell cell = c < row.cells.size() ? row.cells[c] : ReportCell{};
        std::string t = cell_text(cell, cols[c].align);
        // The level is shown by spaces inside the first cell's text, not by padding, so the other
        // columns stay where they are.
        if (c == 0 && !is_detail) t = indent(row.level) + t;
        tr.emplace_back(std::move(t));
    }
    if (row.bold) style.font({0, at}, {-1, at}, pdf::pdf_font_bold().family, true);
    // Shading marks the bold rows of the outermost level only; a bold row at level 1 gets the bold
    // font but no fill.
    if (row.bold && row.level == 0 && !is_detail) style.background({0, at}, {-1, at}, kGroupFill);
    return tr;
}

// One footer row, likewise.
layout::TableRow footer_row(const std::vector<ReportColumn>& cols, const std::vector<ReportCell>& foot, bool is_detail,
                            Color theme, layout::TableStyle& style, int at) {
    layout::TableRow tr;
    for (size_t c = 0; c < cols.size(); ++c) {
        // Short footer rows are filled up in the same way as short body rows.
        const ReportCell cell = c < foot.size() ? foot[c] : ReportCell{};
        tr.emplace_back(cell_text(cell, cols[c].align));
    }
    style.font({0, at}, {-1, at}, pdf::pdf_font_bold().family, true);
    style.line_above({0, at}, {-1, at}, 0.9, theme);
    // A detail table's footer is still bold and ruled above, but has no fill.
    if (!is_detail) style.background({0, at}, {-1, at}, kHeadFill);
    return tr;
}

// The table of a one-sided report. `is_detail`: the second record under a
// cash or bank book: left headings, no indentation, no shading.
std::shared_ptr<layout::Table> one_sided_table(const Report& r, const std::vector<double>& col_w, bool is_detail,
                                               const PdfStyles& st, Color theme) {
    // Row 0 is the heading, followed by the body rows and the footer rows. The style is extended
    // while rows are added, so both must be complete before they go to the Table.
    const int ncols = int(r.columns.size());
    std::vector<layout::TableRow> rows;
    layout::TableRow head;
    layout::TableStyle style = one_sided_style(r.columns, is_detail, theme, head);
    rows.push_back(std::move(head));
    for (const auto& row : r.rows) {
        // Taken before the row is added, so it is the index the row will get: the first body row
        // is 1. The row's style commands point at this index.
        const int at = int(rows.size());
        rows.push_back(body_row(r.columns, row, is_detail, style, at));
    }
    // A report without rows but with a footer, such as one showing only balances, does not count
    // as empty and prints its footer alone.
    const bool empty = r.rows.empty() && r.footer.empty();
    for (const auto& foot : r.footer) {
        const int at = int(rows.size());
        rows.push_back(footer_row(r.columns, foot, is_detail, theme, style, at));
    }
    if (empty) {
        layout::TableRow tr{layout::Cell("No entries in this period.")};
        // The message sits in the first column; the row is filled with blank cells to the same
        // length as the others.
        tr.resize(size_t(ncols), layout::Cell(""));
        rows.push_back(std::move(tr));
    }
    auto table = std::make_shared<layout::Table>(std::move(rows), col_w, style, 1);
    table->set_default_text_style(st.table);
    return table;
}

// One pair of sides placed beside each other.
std::shared_ptr<layout::Table> two_sided_table(const ReportSide& left, const ReportSide& right, double width,
                                               const PdfStyles& st, Color theme) {
    const std::string bold = pdf::pdf_font_bold().family;
    std::vector<layout::TableRow> rows;
    layout::TableStyle style = base_style(theme);
    // Six columns, three for each side: the name, an inner amount and the outer amount under the
    // "Amount" heading. Columns 0 to 2 belong to the left side and 3 to 5 to the right.
    rows.push_back({left.title, "", "Amount", right.title, "", "Amount"});
    style.font({0, 0}, {-1, 0}, bold, true);
    for (int c : {1, 2, 4, 5}) style.align({c, 0}, {c, -1}, layout::Align::Right);
    const size_t n = std::max(left.rows.size(), right.rows.size());
    // Gives one side's three texts and its bold flag for line i. Past the end of that side it
    // gives blanks, which lets the shorter side run out while the longer one goes on.
    auto half = [](const ReportSide& side, size_t i) -> std::tuple<std::string, std::string, std::string, bool> {
        if (i >= side.rows.size()) return {"", "", "", false};
        const auto& r = side.rows[i];
        // A missing second or third cell becomes empty text; present numbers are printed as plain
        // amounts.
        auto cell = [&](size_t c) { return c < r.cells.size() ? cell_text(r.cells[c], "r") : std::string(); };
        return {indent(r.level) + (r.cells.empty() ? std::string() : cell_text(r.cells[0], "l")), cell(1), cell(2),
                r.bold};
    };
    for (size_t i = 0; i < n; ++i) {
        auto [lp, li, la, lb] = half(left, i);
        auto [rp, ri, ra, rb] = half(right, i);
        const int at = int(rows.size());
        rows.push_back({lp, li, la, rp, ri, ra});
        // Bold is set for each side on its own, on the name and the outer amount; the inner amount
        // stays in normal weight. to_xlsx keeps the same rule.
        if (lb) {
            style.font({0, at}, {0, at}, bold, true);
            style.font({2, at}, {2, at}, bold, true);
        }
        if (rb) {
            style.font({3, at}, {3, at}, bold, true);
            style.font({5, at}, {5, at}, bold, true);
        }
    }
    // The totals come after the longer side's last line, so both stand on one row however many
    // lines each side has.
    const int at = int(rows.size());
    rows.push_back({"Total", "", amount_text(left.total), "Total", "", amount_text(right.total)});
    style.font({0, at}, {-1, at}, bold, true);
    style.background({0, at}, {-1, at}, kHeadFill);
    style.line_above({0, at}, {-1, at}, 0.9, theme);
    // A vertical rule after column 2, from the heading to the total, parts the two sides.
    style.line_after({2, 0}, {2, -1}, 1, theme);
    // Each side gets half the width, divided 0.58, 0.21 and 0.21, which adds up to the whole half.
    const double h = width / 2;
    auto table = std::make_shared<layout::Table>(
        std::move(rows), std::vector<double>{0.58 * h, 0.21 * h, 0.21 * h, 0.58 * h, 0.21 * h, 0.21 * h}, style, 1);
    table->set_default_text_style(st.table);
    return table;
}

// ---- workbook --------------------------------------------------------------------

constexpr const char* kIndianFormat = "[>=10000000]##\\,##\\,##\\,##0.00;[>=100000]##\\,##\\,##0.00;##,##0.00";
// The workbook library takes colours as plain RGB numbers, so the PDF's constants cannot be used
// here directly.
constexpr lxw_color_t kFill = 0xEEF1F6;
constexpr lxw_color_t kRule = 0x2B3A67;
constexpr lxw_color_t kNoteGrey = 0x6A7080;

// Cell kinds of the sheet; each (kind, bold, level) pair gets one format.
enum class Kind { Text, Amount, RightText, Heading, HeadingRight, Fill, FillAmount, Note, Company, Title, Subtitle, DetailTitle, Label };

// Owns one workbook with one sheet, written to report.xlsx in the folder it is given. Cells go in
// through the write methods, then finish() is called once, as the last step. If an exception comes
// first, the destructor closes the workbook instead.
class Book {
public:
    Book(const fs::path& folder, const std::string& sheet) : file_(folder / "report.xlsx") {
        lxw_workbook_options options{};
        tmp_ = folder.string();
        // Sends the library's own temporary files to the same folder as the report instead of the
        // system's default place.
        options.tmpdir = tmp_.data();
        book_ = workbook_new_opt(file_.c_str(), &options);
        if (!book_) throw std::runtime_error("The workbook could not be started.");
        sheet_ = workbook_add_worksheet(book_, sheet.c_str());
        if (!sheet_) throw std::runtime_error("The workbook's sheet could not be added.");
    }
    ~Book() {
        if (book_) workbook_close(book_);  // only after a failure: frees it
    }
    // Not copyable: two objects holding the same workbook pointer would both close it, and closing
    // also frees it.
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    lxw_worksheet* sheet() { return sheet_; }
    lxw_workbook* book() { return book_; }

    // Returns the one format for this kind, weight and level, made at first use, so thousands of
    // cells share a few formats. The level changes only Text and Fill; the heading and title kinds
    // are bold whatever `bold` says.
    lxw_format* format(Kind kind, bool bold = false, int level = 0) {
        auto key = std::make_tuple(int(kind), bold, level);
        if (auto it = formats_.find(key); it != formats_.end()) return it->second;
        lxw_format* f = workbook_add_format(book_);
        if (bold) format_set_bold(f);
        switch (kind) {
            case Kind::Text:
                // Capped before the narrowing to eight bits, so a level of 20 is written as an
                // indent of 15.
                if (level > 0) format_set_indent(f, uint8_t(std::min(level, 15)));
                break;
            case Kind::Amount:
                // The number format chooses its commas by size: 12345678 shows as 1,23,45,678.00
                // and 123456 as 1,23,456.00. The cell keeps its numeric value, so it can still be
                // used in formulas.
                format_set_num_format(f, kIndianFormat);
                format_set_align(f, LXW_ALIGN_RIGHT);
                break;
            case Kind::RightText:
                format_set_align(f, LXW_ALIGN_RIGHT);
                break;
            case Kind::Heading:
            case Kind::HeadingRight:
                format_set_bold(f);
                format_set_bg_color(f, kFill);
                format_set_pattern(f, LXW_PATTERN_SOLID);
                format_set_bottom(f, LXW_BORDER_THIN);
                format_set_bottom_color(f, kRule);
                if (kind == Kind::HeadingRight) format_set_align(f, LXW_ALIGN_RIGHT);
                break;
            case Kind::Fill:
                format_set_bg_color(f, kFill);
                format_set_pattern(f, LXW_PATTERN_SOLID);
                if (level > 0) format_set_indent(f, uint8_t(std::min(level, 15)));
                break;
            case Kind::FillAmount:
                format_set_bg_color(f, kFill);
                format_set_pattern(f, LXW_PATTERN_SOLID);
                format_set_num_format(f, kIndianFormat);
                format_set_align(f, LXW_ALIGN_RIGHT);
                break;
            case Kind::Note:
                format_set_italic(f);
                format_set_font_color(f, kNoteGrey);
                break;
            case Kind::Company:
                format_set_bold(f);
                format_set_font_size(f, 15);
                format_set_align(f, LXW_ALIGN_CENTER);
                break;
            case Kind::Title:
                format_set_bold(f);
                format_set_font_size(f, 12.5);
                format_set_align(f, LXW_ALIGN_CENTER);
                break;
            case Kind::Subtitle:
                format_set_align(f, LXW_ALIGN_CENTER);
                break;
            case Kind::DetailTitle:
                format_set_bold(f);
                format_set_font_size(f, 12);
                break;
            case Kind::Label:
                format_set_bold(f);
                break;
        }
        // The workbook owns the format; the map only keeps the pointer for the next call.
        formats_[key] = f;
        return f;
    }

    // An error from the library, such as text longer than a cell can hold, becomes an exception
    // here, so a cell is not dropped silently.
    void text(int row, int col, const std::string& s, lxw_format* f) {
        check(worksheet_write_string(sheet_, lxw_row_t(row), lxw_col_t(col), s.c_str(), f));
    }
    void number(int row, int col, double v, lxw_format* f) {
        check(worksheet_write_number(sheet_, lxw_row_t(row), lxw_col_t(col), v, f));
    }
    // Writes a cell that has a format but no value, which keeps fills and borders unbroken where
    // there is nothing to print.
    void blank(int row, int col, lxw_format* f) {
        check(worksheet_write_blank(sheet_, lxw_row_t(row), lxw_col_t(col), f));
    }
    // A centred line across `width` columns.
    void banner(int row, int width, const std::string& s, lxw_format* f) {
        // The library refuses to merge a single cell, so a one-column report writes its heading
        // lines as ordinary text.
        if (width > 1)
            check(worksheet_merge_range(sheet_, lxw_row_t(row), 0, lxw_row_t(row), lxw_col_t(width - 1), s.c_str(), f));
        else
            text(row, 0, s, f);
    }
    // Column widths are in characters, as Excel counts them.
    void width(int col, double w) { worksheet_set_column(sheet_, lxw_col_t(col), lxw_col_t(col), w, nullptr); }

    // The library writes the file when the workbook is closed, so the bytes exist only after that.
    // No cell, format or property may be set once this has been called.
    std::string finish() {
        lxw_error rc = workbook_close(book_);
        // Cleared before the result is tested: the close frees the workbook even when it fails,
        // and the destructor would otherwise close it a second time during the throw.
        book_ = nullptr;
        if (rc != LXW_NO_ERROR)
            throw std::runtime_error(std::string("The workbook could not be written: ") + lxw_strerror(rc));
        // Opened in binary mode because an xlsx file is a zip archive, whose bytes must not go
        // through line-end translation.
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (!in) throw std::runtime_error("The workbook could not be read back.");
        return ss.str();
    }

private:
    static void check(lxw_error rc) {
        if (rc != LXW_NO_ERROR) throw std::runtime_error(std::string("The workbook could not be written: ") +
                                                         lxw_strerror(rc));
    }
    fs::path file_;
    std::string tmp_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    // These pointers are freed with the workbook and must not be used after finish().
    std::map<std::tuple<int, bool, int>, lxw_format*> formats_;
};

// One cell of a one-sided row by its column's alignment.
void write_cell(Book& b, int row, int col, const ReportCell& cell, const std::string& align, bool bold, int level) {
    // Empty text counts the same as no value. In the number columns either one leaves the cell
    // unwritten.
    const bool empty = is_none(cell) || (is_text(cell) && std::get<std::string>(cell).empty());
    if (align == "r") {
        if (empty) return;
        // Written as a number, so the sheet can add it up; a text in an amount column is kept as
        // text, only set to the right.
        if (is_amount(cell)) b.number(row, col, r2(std::get<double>(cell)), b.format(Kind::Amount, bold));
        else b.text(row, col, std::get<std::string>(cell), b.format(Kind::RightText, bold));
    } else if (align == "dc") {
        if (empty) return;
        // Balances go in as text because the Dr or Cr belongs to the figure; Excel cannot add up
        // this column.
        b.text(row, col, cell_text(cell, "dc"), b.format(Kind::RightText, bold));
    } else if (align == "n") {
        if (empty) return;
        // Uses a format without a number pattern, so a count of days shows without forced
        // decimals.
        if (is_amount(cell)) b.number(row, col, std::get<double>(cell), b.format(Kind::RightText, bold));
        else b.text(row, col, std::get<std::string>(cell), b.format(Kind::RightText, bold));
    } else {
        const std::string t = empty ? std::string() : cell_text(cell, "l");
        if (t.empty()) {
            // An empty cell of a bold or indented row is still written, to carry the row's format;
            // in a plain row it is left out.
            if (bold || level) b.blank(row, col, b.format(Kind::Text, bold, level));
            return;
        }
        b.text(row, col, t, b.format(Kind::Text, bold, col == 0 ? level : 0));
    }
}

// Follows the headings of the PDF's main table: "r" and "dc" columns have theirs on the right, "n"
// columns on the left.
void heading_row(Book& b, int row, const std::vector<ReportColumn>& cols) {
    for (size_t c = 0; c < cols.size(); ++c)
        b.text(row, int(c), cols[c].label,
               b.format(right_aligned(cols[c].align) && cols[c].align != "n" ? Kind::HeadingRight : Kind::Heading));
}

// The watermark text for the printed header: "&" doubled so it prints as itself.
std::string header_text(const std::string& watermark) {
    // In a header string "&" starts a code, as in the prefix added below, which centres the text
    // and sets its size and a light grey. "A & B" is therefore passed on as "A && B".
    std::string out;
    for (char c : watermark) {
        out += c;
        if (c == '&') out += '&';
    }
    return "&C&40&KD0D0D0" + out;
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
    // A byte of the form 10xxxxxx continues a character; any other byte starts one. The loop stops
    // at the start of character n + 1, so the n-th character keeps all its bytes: one character of
    // "é1" is the two bytes of "é". Text shorter than n comes back whole.
    size_t count = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
    }
    return s.substr(0, i);
}

}  // namespace

// ---- public ---------------------------------------------------------------------------

std::vector<std::string> header_lines(const records::Company& company) {
    // The lines under the company's name, in a fixed order: address, contact, tax number. A blank
    // field adds no line, so the result may be empty. The PDF and the workbook both print these
    // lines.
    std::vector<std::string> out;
    // A stored address may have several lines; here it becomes one.
    const std::string address = collapse_spaces(company.address);
    if (!address.empty()) out.push_back(address);
    std::vector<std::string> contact;
    // Phone and email share a line; the dot between them appears only when both are filled in.
    for (const std::string* v : {&company.phone, &company.email}) {
        const std::string t = pdf::trim(*v);
        if (!t.empty()) contact.push_back(t);
    }
    if (!contact.empty()) out.push_back(pdf::join(contact, " \u00b7 "));
    const std::string gst = pdf::trim(company.gst);
    if (!gst.empty()) out.push_back("GSTIN: " + gst);
    return out;
}

std::string sheet_name(const std::string& title) {
    std::string name;
    for (char c : first_chars(title, 31)) {
        if (c == ':') continue;
        if (c == '/' || c == '\\' || c == '*' || c == '?' || c == '[' || c == ']') c = '-';
        name += c;
    }
    // A sheet name may neither begin nor end with an apostrophe.
    if (!name.empty() && name.front() == '\'') name.front() = '-';
    // Tested after the front, so a name that is a lone apostrophe has already become "-" and is
    // left as it is.
    if (!name.empty() && name.back() == '\'') name.back() = '-';
    // A title that is blank, or made only of colons, would leave no usable name.
    if (pdf::trim(name).empty()) name = "Report";
    return name;
}

namespace {

// The document of a report: the page's orientation, and the company's name,
// contact lines, the title and subtitle above the report.
layout::DocTemplate report_doc(const Report& report, const records::Company& company, const PdfStyles& st, pdf::Story& story) {
    // Fills `story` with the heading block and returns the page set-up. The caller adds its tables
    // to the same story and hands both to finish_pdf.
    const std::string name = company.company_name;
    layout::DocTemplate doc = pdf::plain_doc();
    // Wide reports lie on their side. The swap is done here because callers work out the table
    // width from doc.page_w as soon as this returns.
    if (report.two_sided || report.columns.size() > 6) std::swap(doc.page_w, doc.page_h);
    doc.title = report.title;
    doc.author = name;
    story.push_back(layout::Paragraph::plain(pdf::upper(name), st.company));
    for (const auto& line : header_lines(company)) story.push_back(layout::Paragraph::plain(line, st.header));
    story.push_back(layout::Paragraph::plain(report.title, st.title));
    // The subtitle is optional, and leaving it out avoids an empty line above the table.
    if (!report.subtitle.empty()) story.push_back(layout::Paragraph::plain(report.subtitle, st.header));
    story.push_back(spacer(3 * pdf::MM));
    return doc;
}

// The notes under the report, the footer of every page, and the PDF.
std::string finish_pdf(layout::DocTemplate& doc, pdf::Story story, const Report& report, const records::Company& company,
                       const PdfStyles& st) {
    // Notes come after the last table, each with its own small gap above.
    for (const auto& note : report.notes) {
        story.push_back(spacer(2 * pdf::MM));
        story.push_back(layout::Paragraph::plain(note, st.table));
    }
    const std::string name = company.company_name;
    const std::string family = pdf::pdf_font().family;
    // Without a company name the footer shows the title alone, with no leading dot.
    const std::string left_text = name.empty() ? report.title : name + " \u00b7 " + report.title;
    const double left_x = doc.left_margin, right_margin = doc.right_margin;
    // Runs once a page is finished, when its number is known. It captures copies, so it does not
    // depend on the local variables of this function.
    doc.on_page_end = [=](layout::Canvas& c) {
        const double y = c.page_h - 6 * pdf::MM;
        layout::draw_text_line(c.cr, left_text, family, 7, false, kFooterGrey, left_x, y, layout::Align::Left);
        layout::draw_text_line(c.cr, "Page " + std::to_string(c.page_number), family, 7, false, kFooterGrey,
                               c.page_w - right_margin, y, layout::Align::Right);
    };
    // The story is moved in and is used up by the build; the caller's document is not built again.
    return pdf::build_doc(doc, std::move(story), &company);
}

}  // namespace

// Builds the whole report in memory: heading, main table or pairs of sides, then the detail table
// if there is one. The detail table uses the page orientation chosen for the main report.
std::string to_pdf(const Report& report, const records::Company& company) {
    const PdfStyles st = pdf_styles();
    const Color theme = theme_of(company);
    pdf::Story story;
    layout::DocTemplate doc = report_doc(report, company, st, story);
    // The width between the margins, taken after report_doc has settled the orientation.
    const double width = doc.page_w - doc.left_margin - doc.right_margin;

    if (report.two_sided) {
        layout::ParagraphStyle label = st.table;
        label.font_family = pdf::pdf_font_bold().family;
        label.bold = true;
        // Sides are taken two at a time. With three sides the pairs are 0 and 1, then 2 beside an
        // empty side. The empty side is static, so the reference to it stays valid.
        for (size_t i = 0; i < report.sides.size(); i += 2) {
            const ReportSide& left = report.sides[i];
            static const ReportSide none_side;
            const ReportSide& right = i + 1 < report.sides.size() ? report.sides[i + 1] : none_side;
            // A pair has one label, and it is taken from the left side.
            if (!left.label.empty()) story.push_back(layout::Paragraph::plain(left.label, label));
            story.push_back(two_sided_table(left, right, width, st, theme));
            story.push_back(spacer(4 * pdf::MM));
        }
    } else if (!report.columns.empty()) {
        story.push_back(one_sided_table(report, widths(one_sided_shares(report), width), false, st, theme));
    }
    // A detail without columns is skipped, which also keeps the even split below from dividing by
    // zero.
    if (report.detail && !report.detail->columns.empty()) {
        const Report& d = *report.detail;
        story.push_back(spacer(5 * pdf::MM));
        story.push_back(layout::Paragraph::plain(d.title, st.title));
        story.push_back(layout::Paragraph::plain(d.subtitle, st.header));
        story.push_back(spacer(2 * pdf::MM));
        std::vector<double> shares;
        // Seven columns get the same shares as the "ledger" report; any other number is split
        // evenly, so four columns get 0.25 each.
        if (d.columns.size() == 7) shares = {0.11, 0.33, 0.11, 0.12, 0.11, 0.11, 0.11};
        else shares.assign(d.columns.size(), 1.0 / double(d.columns.size()));
        story.push_back(one_sided_table(d, widths(shares, width), true, st, theme));
    }
    return finish_pdf(doc, std::move(story), report, company, st);
}

// Gives the look of to_pdf without holding all rows at once. head() supplies columns, titles and
// footer, and next_rows() supplies the body. `report` refers to what the account returns, so the
// account must stay alive until the PDF is built.
std::string ledger_pdf(LedgerAccount& account, const records::Company& company) {
    const Report& report = account.head();
    const PdfStyles st = pdf_styles();
    const Color theme = theme_of(company);
    pdf::Story story;
    layout::DocTemplate doc = report_doc(report, company, st, story);
    const double width = doc.page_w - doc.left_margin - doc.right_margin;
    if (account.row_count() == 0) {
        // Nothing to read in turn: the account's table as any report's.
        story.push_back(one_sided_table(report, widths(one_sided_shares(report), width), false, st, theme));
        return finish_pdf(doc, std::move(story), report, company, st);
    }
    // The heading and the table-wide style are fixed before any row is read; each row brings its
    // own commands later.
    layout::TableRow head;
    layout::TableStyle whole = one_sided_style(report.columns, false, theme, head);
    // The account's rows, then its footer rows, read here on the thread of
    // the books' connection while the pages are laid out and drawn on
    // another; a batch about a page long.
    doc.rows = std::make_shared<layout::RowFeed>();
    // The account and the report are captured by reference, which holds because the build that
    // uses this callback ends before ledger_pdf returns.
    doc.read_rows = [&account, &report, theme](layout::RowFeed& feed) {
        constexpr size_t kBatch = 64;
        for (;;) {
            std::vector<layout::StreamRow> batch;
            batch.reserve(kBatch);
            for (auto& row : account.next_rows(kBatch)) {
                // A fresh style for each row, with the row numbered 0: its place in the whole
                // table is not known here, so its commands are written as for a table of one row
                // and travel with its cells.
                layout::TableStyle own;
                layout::StreamRow sr;
                sr.cells = body_row(report.columns, row, false, own, 0);
                sr.commands = own.commands();
                batch.push_back(std::move(sr));
            }
            // An empty batch is the sign that the account has no more rows.
            if (batch.empty()) break;
            // When the feed takes no more, reading stops at once and the footer is not sent.
            if (!feed.put(std::move(batch))) return;
        }
        // Built after the last body row has been handed over, so that it closes the table.
        std::vector<layout::StreamRow> footer;
        for (const auto& foot : report.footer) {
            layout::TableStyle own;
            layout::StreamRow sr;
            sr.cells = footer_row(report.columns, foot, false, theme, own, 0);
            sr.commands = own.commands();
            footer.push_back(std::move(sr));
        }
        feed.put(std::move(footer));
    };
    // Takes its rows from the feed that read_rows fills, so doc.rows must be created before this
    // line.
    story.push_back(std::make_shared<layout::StreamedTable>(std::move(head), std::move(whole),
                                                            widths(one_sided_shares(report), width), st.table,
                                                            doc.rows->source()));
    doc.draw_as_flowed = true;
    return finish_pdf(doc, std::move(story), report, company, st);
}

// Writes the report on one sheet from top to bottom, with `row` as the next free row throughout.
// Amounts stay numbers where the column allows it, and the page set-up follows the PDF.
std::string to_xlsx(const Report& report, const records::Company& company) {
    // Declared before the Book, so it is destroyed after it: when an exception passes through, the
    // workbook is closed while its folder object still exists.
    ScratchFolder folder("veldora-report");
    Book b(folder.path(), sheet_name(report.title));
    lxw_worksheet* ws = b.sheet();
    // The number of columns the heading lines are centred across. At least 1, so a report without
    // columns still has a place for them.
    const int width = report.two_sided ? 6 : std::max<int>(1, int(report.columns.size()));
    const std::string name = company.company_name;

    int row = 0;
    b.banner(row++, width, pdf::upper(name), b.format(Kind::Company));
    for (const auto& line : header_lines(company)) b.banner(row++, width, line, b.format(Kind::Subtitle));
    b.banner(row++, width, report.title, b.format(Kind::Title));
    if (!report.subtitle.empty()) b.banner(row++, width, report.subtitle, b.format(Kind::Subtitle));
    ++row;  // an empty row

    if (report.two_sided) {
        for (size_t i = 0; i < report.sides.size(); i += 2) {
            const ReportSide& left = report.sides[i];
            static const ReportSide none_side;
            const ReportSide& right = i + 1 < report.sides.size() ? report.sides[i + 1] : none_side;
            if (!left.label.empty()) b.text(row++, 0, left.label, b.format(Kind::Label));
            // Both sides share the same sheet rows: the left starts at column 0 and the right at
            // column 3. That is why the row moves on only after this loop.
            for (int base : {0, 3}) {
                const ReportSide& side = base ? right : left;
                b.text(row, base, side.title, b.format(Kind::Heading));
                b.blank(row, base + 1, b.format(Kind::Heading));
                b.text(row, base + 2, "Amount", b.format(Kind::HeadingRight));
            }
            ++row;
            // The longer side sets the number of rows, so the two totals land on the same row
            // below it.
            const size_t n = std::max(left.rows.size(), right.rows.size());
            for (size_t k = 0; k < n; ++k, ++row)
                for (int base : {0, 3}) {
                    const ReportSide& side = base ? right : left;
                    // The shorter side leaves its cells unwritten here, without affecting the
                    // other side.
                    if (k >= side.rows.size()) continue;
                    const ReportRow& r = side.rows[k];
                    auto cell = [&](size_t c) { return c < r.cells.size() ? r.cells[c] : ReportCell{}; };
                    write_cell(b, row, base, cell(0), "l", r.bold, r.level);
                    // The inner amount is not bold even in a bold row, as in the PDF.
                    write_cell(b, row, base + 1, cell(1), "r", false, 0);
                    write_cell(b, row, base + 2, cell(2), "r", r.bold, 0);
                }
            for (int base : {0, 3}) {
                const ReportSide& side = base ? right : left;
                b.text(row, base, "Total", b.format(Kind::Fill, true));
                // Filled though empty, so the total row shows as one band.
                b.blank(row, base + 1, b.format(Kind::Fill));
                b.number(row, base + 2, r2(side.total), b.format(Kind::FillAmount, true));
            }
            ++row;
            ++row;  // an empty row after each pair
        }
        const double w[] = {42, 16, 18, 42, 16, 18};
        for (int c = 0; c < 6; ++c) b.width(c, w[c]);
        // The pair's own empty row and the one below make the two empty rows before the notes.
    } else {
        const auto& cols = report.columns;
        heading_row(b, row, cols);
        // Keeps all rows up to and including the headings in view; row + 1 is the first row that
        // scrolls.
        worksheet_freeze_panes(ws, lxw_row_t(row + 1), 0);
        ++row;
        for (const auto& r : report.rows) {
            for (size_t c = 0; c < cols.size(); ++c)
                write_cell(b, row, int(c), c < r.cells.size() ? r.cells[c] : ReportCell{}, cols[c].align, r.bold,
                           c == 0 ? r.level : 0);
            ++row;
        }
        for (const auto& foot : report.footer) {
            for (size_t c = 0; c < cols.size(); ++c) {
                const ReportCell cell = c < foot.size() ? foot[c] : ReportCell{};
                // The same test for emptiness as in write_cell, but here an empty cell is still
                // written so that the footer's fill has no gaps.
                const bool empty = is_none(cell) || (is_text(cell) && std::get<std::string>(cell).empty());
                if (empty) b.blank(row, int(c), b.format(Kind::Fill, true));
                else if (cols[c].align == "r" && is_amount(cell))
                    b.number(row, int(c), r2(std::get<double>(cell)), b.format(Kind::FillAmount, true));
                else
                    b.text(row, int(c), cell_text(cell, cols[c].align), b.format(Kind::Fill, true));
            }
            ++row;
        }
        for (size_t c = 0; c < cols.size(); ++c)
            b.width(int(c), c == 0 ? 40 : cols[c].label == "Particulars" ? 34 : 17);
        // The detail table goes below the main one on the same sheet, after an empty row, and so
        // shares its column widths.
        if (report.detail && !report.detail->columns.empty()) {
            const Report& d = *report.detail;
            ++row;
            b.text(row++, 0, d.title, b.format(Kind::DetailTitle));
            heading_row(b, row++, d.columns);
            for (const auto& r : d.rows) {
                for (size_t c = 0; c < d.columns.size(); ++c)
                    write_cell(b, row, int(c), c < r.cells.size() ? r.cells[c] : ReportCell{}, d.columns[c].align,
                               r.bold, 0);
                ++row;
            }
            // Only columns beyond those of the main table still need a width; with 5 main and 7
            // detail columns these are columns 5 and 6.
            for (size_t c = cols.size(); c < d.columns.size(); ++c) b.width(int(c), 17);
        }
    }
    if (!report.notes.empty()) {
        ++row;  // an empty row before the first note
        for (const auto& note : report.notes) b.text(row++, 0, note, b.format(Kind::Note));
    }

    // The watermark is set as a page header, so it belongs to the printed page and not to the
    // cells.
    if (auto wm = watermark_of(company)) worksheet_set_header(ws, header_text(*wm).c_str());
    worksheet_set_footer(ws, "&RPage &P of &N");
    // The same condition as in report_doc; keep the two in step.
    if (report.two_sided || report.columns.size() > 6) worksheet_set_landscape(ws);
    else worksheet_set_portrait(ws);
    // One page wide and, by the 0, as many pages long as the rows need.
    worksheet_fit_to_pages(ws, 1, 0);

    // The properties take pointers to characters, so title and author are held in local strings
    // that live until they are set.
    std::string title = report.title;
    // Cut by characters, not bytes, so a long name in any script does not end in half a character.
    // An empty name gets a fixed author.
    std::string author = name.empty() ? std::string("VELDORA") : first_chars(name, 100);
    lxw_doc_properties props{};
    props.title = title.data();
    props.author = author.data();
    // Must come before finish(), which writes the file and frees the workbook.
    workbook_set_properties(b.book(), &props);
    return b.finish();
}

}  // namespace vl::accounting::acc_export
