// The GSTR-3B workbook: the return's tables laid out as the portal's form
// reads, for the accountant to check and key in.
#include <stdlib.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "core/base/scratch_folder.h"
#include "core/base/text_norm.h"
#include "gst/returns/inward/gstr3b.h"

namespace vl::gst {

namespace {

namespace fs = std::filesystem;

// A cell: text, an amount, or nothing.
using Cell = std::variant<std::monostate, std::string, Decimal>;

// Owns one workbook with one worksheet and fills it downwards: row() and skip() advance a shared
// row counter, and finish() closes the file and returns its bytes. Nothing can be added after
// finish(), because closing releases the library's handles.
class Sheet {
public:
    // The library's temporary files go to the same folder as the book. sheet_ and bold_ belong to
    // the workbook, so they are not freed here and are valid only until it is closed.
    Sheet(const fs::path& folder, const char* name) : file_(folder / "book.xlsx") {
        lxw_workbook_options options{};
        std::string tmp = folder.string();
        options.tmpdir = tmp.data();
        book_ = workbook_new_opt(file_.c_str(), &options);
        if (!book_) throw std::runtime_error("The workbook could not be started.");
        sheet_ = workbook_add_worksheet(book_, name);
        bold_ = workbook_add_format(book_);
        format_set_bold(bold_);
    }
    // Closes the book only when finish() did not, as when an exception leaves a half-filled sheet.
    // The result code is dropped, since a destructor must not throw.
    ~Sheet() {
        if (book_) workbook_close(book_);
    }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    // One row of cells; a bold row has every cell in bold, empty ones too.
    void row(std::initializer_list<Cell> cells, bool bold = false) {
        lxw_format* f = bold ? bold_ : nullptr;
        lxw_col_t col = 0;
        // The alternative held picks the write call. A zero amount is written as a literal 0.0, so
        // no signed zero can reach the sheet. An empty cell is written only in bold, since the
        // library ignores a blank without a format; its column is still counted.
        for (const Cell& c : cells) {
            if (const auto* s = std::get_if<std::string>(&c))
                worksheet_write_string(sheet_, row_, col, s->c_str(), f);
            else if (const auto* d = std::get_if<Decimal>(&c))
                worksheet_write_number(sheet_, row_, col, d->is_zero() ? 0.0 : d->to_double(), f);
            else if (bold)
                worksheet_write_blank(sheet_, row_, col, f);
            ++col;
        }
        ++row_;
    }
    void skip() { ++row_; }
    // The widest row has seven cells, columns 0 to 6: the carried-forward row with its three pairs
    // of label and amount.
    void widths() {
        worksheet_set_column(sheet_, 0, 0, 70, nullptr);
        worksheet_set_column(sheet_, 1, 6, 18, nullptr);
    }
    std::string finish() {
        // The file is complete only once the workbook is closed, so closing comes before reading.
        // book_ is cleared before the result is tested, because the library frees the workbook
        // even when closing fails and the destructor would otherwise close it a second time.
        lxw_error rc = workbook_close(book_);
        book_ = nullptr;
        if (rc != LXW_NO_ERROR)
            throw std::runtime_error(std::string("The workbook could not be written: ") + lxw_strerror(rc));
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (!in) throw std::runtime_error("The workbook could not be read back.");
        return ss.str();
    }

private:
    fs::path file_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_row_t row_ = 0;
};

Cell t(const char* s) { return std::string(s); }
Cell t(std::string s) { return Cell{std::move(s)}; }
Cell n(const Decimal& d) { return d; }

}  // namespace

std::string gstr3b_workbook(const Row& company, const Gstr3bResult& r) {
    // Declared before the sheet and so destroyed after it: if writing a row throws, the sheet's
    // destructor still closes the book while the folder object is alive.
    ScratchFolder folder;
    Sheet s(folder.path(), "GSTR-3B");
    const Decimal z;
    std::string gstin(text::trim(company.s("gst")));
    s.row({t("GSTR-3B"), t(company.s("company_name")), gstin.empty() ? Cell{} : t(gstin), t(r.label)}, true);
    s.skip();
    s.row({t("3.1 Outward supplies and inward supplies liable to reverse charge"), t("Taxable value"), t("IGST"),
           t("CGST"), t("SGST"), t("Cess")},
          true);
    s.row({t("(a) Outward taxable supplies (other than zero rated, nil rated and exempted)"), n(r.outward.taxable),
           n(r.outward.igst), n(r.outward.cgst), n(r.outward.sgst), n(r.outward.cess)});
    s.row({t("(b) Outward taxable supplies (zero rated)"), n(r.zero_rated.taxable), n(r.zero_rated.igst), n(z), n(z),
           n(z)});
    s.row({t("(c) Other outward supplies (nil rated, exempted)"), n(r.nil_rated), n(z), n(z), n(z), n(z)});
    s.row({t("(d) Inward supplies (liable to reverse charge)"), n(z), n(z), n(z), n(z), n(z)});
    s.row({t("(e) Non-GST outward supplies"), n(z), n(z), n(z), n(z), n(z)});
    s.skip();
    s.row({t("3.2 Inter-state supplies to unregistered persons"), t("Place of supply"), t("Taxable value"), t("IGST")},
          true);
    for (const auto& u : r.unregistered) s.row({Cell{}, t(u.pos), n(u.taxable), n(u.igst)});
    s.skip();
    s.row({t("4 Eligible ITC"), t("IGST"), t("CGST"), t("SGST"), t("Cess")}, true);
    s.row({t("(A)(5) All other ITC"), n(r.itc.igst), n(r.itc.cgst), n(r.itc.sgst), n(z)});
    s.row({t("(B) ITC reversed"), n(z), n(z), n(z), n(z)});
    // Repeats the figures of (A)(5) because the reversed row is all zeros: a credit of 900 less 0
    // is 900. If (B) ever takes real figures, this row has to subtract them.
    s.row({t("(C) Net ITC available (A - B)"), n(r.itc.igst), n(r.itc.cgst), n(r.itc.sgst), n(z)}, true);
    s.skip();
    s.row({t("5 Exempt, nil-rated and non-GST inward supplies"), t("Inter-state"), t("Intra-state")}, true);
    s.row({t("From suppliers under composition scheme, exempt and nil rated supply"), n(r.nil_inward.inter),
           n(r.nil_inward.intra)});
    s.skip();
    s.row({t("6.1 Payment of tax"), t("Tax payable"), t("Paid through ITC: IGST"), t("ITC: CGST"), t("ITC: SGST"),
           t("Paid in cash")},
          true);
    // In `used` the first name is the credit spent and the second the tax it pays, so
    // used.igst.cgst is IGST credit set against central tax. Central and state credit cannot pay
    // each other under GST, hence the zero cell in each of the next two rows.
    s.row({t("Integrated tax"), n(r.liability.igst), n(r.used.igst.igst), n(r.used.cgst.igst), n(r.used.sgst.igst),
           n(r.cash.igst)});
    s.row({t("Central tax"), n(r.liability.cgst), n(r.used.igst.cgst), n(r.used.cgst.cgst), n(z), n(r.cash.cgst)});
    s.row({t("State / UT tax"), n(r.liability.sgst), n(r.used.igst.sgst), n(z), n(r.used.sgst.sgst), n(r.cash.sgst)});
    // Four empty cells carry the amount to the sixth column, under "Paid in cash".
    s.row({t("Net tax to pay in cash"), Cell{}, Cell{}, Cell{}, Cell{}, n(r.net_payable)}, true);
    s.row({t("ITC carried forward"), t("IGST"), n(r.carry_forward.igst), t("CGST"), n(r.carry_forward.cgst), t("SGST"),
           n(r.carry_forward.sgst)});
    s.widths();
    return s.finish();
}

// Works as gstr3b_workbook does. The column of a figure is just its position in the row, so a
// heading and the rows below it must change together.
std::string gstr9_workbook(const Row& company, const Gstr9Result& g) {
    ScratchFolder folder;
    Sheet s(folder.path(), "GSTR-9");
    const Decimal z;
    std::string gstin(text::trim(company.s("gst")));
    s.row({t("GSTR-9"), t(company.s("company_name")), gstin.empty() ? Cell{} : t(gstin), t("Financial year " + g.fy)},
          true);
    s.skip();
    s.row({t("4 Outward supplies on which tax is payable"), t("Taxable value"), t("IGST"), t("CGST"), t("SGST")}, true);
    s.row({t("Supplies declared in the year's GSTR-3B"), n(g.outward.taxable), n(g.outward.igst), n(g.outward.cgst),
           n(g.outward.sgst)});
    s.row({t("Zero rated supplies (exports)"), n(g.zero_rated.taxable), n(g.zero_rated.igst), n(z), n(z)});
    s.skip();
    s.row({t("5 Outward supplies on which no tax is payable"), t("Taxable value")}, true);
    s.row({t("Nil rated and exempted"), n(g.nil_rated)});
    s.row({t("Turnover"), n(g.turnover)}, true);
    s.skip();
    s.row({t("6 Input tax credit availed"), t("IGST"), t("CGST"), t("SGST")}, true);
    s.row({t("ITC availed through GSTR-3B"), n(g.itc.igst), n(g.itc.cgst), n(g.itc.sgst)});
    s.skip();
    s.row({t("9 Tax payable"), t("IGST"), t("CGST"), t("SGST")}, true);
    s.row({t("Tax payable for the year"), n(g.liability.igst), n(g.liability.cgst), n(g.liability.sgst)});
    s.skip();
    s.row({t("Month"), t("Turnover"), t("Tax payable"), t("Input tax credit availed")}, true);
    // One row for each entry of by_month, in the order the result holds them.
    for (const auto& m : g.by_month) s.row({t(m.label), n(m.turnover), n(m.tax_payable), n(m.itc_availed)});
    s.widths();
    return s.finish();
}

}  // namespace vl::gst
