// Current qpdf API only (std::shared_ptr, no PointerHolder).
#define POINTERHOLDER_TRANSITION 4
#include "tests/accounting/bank/statement_files.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <xlsxwriter.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "pdf/layout/document.h"
#include "pdf/layout/image.h"
#include "pdf/layout/paragraph.h"
#include "pdf/layout/table.h"
#include "tests/support/temp_dir.h"

namespace L = vl::layout;

namespace vl::test::bank {

namespace {

// Reads in binary so that the bytes of a workbook or picture come back unchanged, zero bytes
// included. A path that does not open gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both checks are needed. strtod alone would take "1e5", "inf" or a leading blank; the character
// set alone would take "01-04-2026", where strtod stops at the first "-" and leaves text behind
// it. "5,000.00" fails on its comma. A code such as "000123" does pass, and loses its leading
// zeros as a number.
bool plain_number(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && s.find_first_not_of("0123456789.-") == std::string::npos;
}

}  // namespace

std::string csv(const Rows& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) out += ",";
            const std::string& c = row[i];
            // An amount such as "1,000.00 Dr" has to be quoted, or its comma would split it into
            // two cells and shift the columns after it.
            if (c.find_first_of(",\"\n") != std::string::npos) {
                out += "\"";
                // A quote inside a quoted cell is doubled: 5" pipe becomes "5"" pipe".
                for (char ch : c) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                out += "\"";
            } else {
                out += c;
            }
        }
        out += "\r\n";
    }
    return out;
}

std::string xlsx(const Rows& rows) {
    TempDir dir;
    const std::string path = (dir / "statement.xlsx").string();
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Statement");
    lxw_format* date_format = workbook_add_format(wb);
    format_set_num_format(date_format, "dd/mm/yyyy");
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& v = rows[r][c];
            double d = 0;
            // Tested before the plain number. After the six characters of "=date:", the year
            // starts at 6, the month at 11 and the day at 14, so "=date:2026-04-01" gives 2026, 4
            // and 1. A date typed as "02/04/2026" falls through to text.
            if (v.rfind("=date:", 0) == 0) {
                lxw_datetime dt{};
                dt.year = std::stoi(v.substr(6, 4));
                dt.month = std::stoi(v.substr(11, 2));
                dt.day = std::stoi(v.substr(14, 2));
                worksheet_write_datetime(ws, lxw_row_t(r), lxw_col_t(c), &dt, date_format);
            } else if (plain_number(v, d)) {
                worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), d, nullptr);
            } else if (!v.empty()) {
                // An empty string writes no cell at all, which is how a blank column looks in a
                // real sheet.
                worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), v.c_str(), nullptr);
            }
        }
    // Closing is what writes the file and frees the workbook, so it must come before the file is
    // read back, and the workbook must not be used after it.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("the workbook was not written");
    return slurp(path);
}

std::string text_pdf(const std::vector<std::string>& lines, double size) {
    L::ParagraphStyle style;
    style.font_family = "DejaVu Sans Mono";
    style.font_size = size;
    style.leading = size * 1.3;
    L::Story story;
    // An empty text is passed on as one blank, so that its paragraph still holds something to set.
    for (const auto& l : lines) story.push_back(L::Paragraph::plain(l.empty() ? " " : l, style));
    L::DocTemplate doc;
    return doc.build(std::move(story));
}

// The widths are in points, one for each column of the rows.
std::string table_pdf(const std::string& heading, const Rows& rows, const std::vector<double>& widths) {
    std::vector<L::TableRow> table_rows;
    for (const auto& r : rows) {
        L::TableRow row;
        for (const auto& c : r) row.push_back(c);
        table_rows.push_back(row);
    }
    L::TableStyle style;
    style.grid({0, 0}, {-1, -1}, 0.8).padding({0, 0}, {-1, -1}, 3);
    L::ParagraphStyle head;
    head.font_size = 12;
    head.leading = 15;
    L::Story story;
    story.push_back(L::Paragraph::plain(heading, head));
    story.push_back(std::make_shared<L::Table>(table_rows, widths, style));
    L::DocTemplate doc;
    doc.left_margin = doc.right_margin = 36;
    return doc.build(std::move(story));
}

namespace {

// The writer must have been given setOutputMemory() first, and its buffer is there only after
// write(). The size is passed on because a PDF may hold zero bytes.
std::string written(QPDFWriter& w) {
    w.write();
    auto buf = w.getBuffer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

}  // namespace

std::string with_blank_pages(const std::string& pdf, int count) {
    QPDF q;
    // qpdf reads from the caller's bytes without copying them, so the string must outlive the QPDF
    // object. "in.pdf" is just the name used in its error messages.
    q.processMemoryFile("in.pdf", pdf.data(), pdf.size());
    QPDFPageDocumentHelper pages(q);
    // Every round parses a new page object, so the pages are separate ones. The false means "not
    // first": they go after the existing pages.
    for (int i = 0; i < count; ++i)
        pages.addPage(QPDFPageObjectHelper(q.makeIndirectObject(
                          QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 72 72] /Resources << >> >>"))),
                      false);
    QPDFWriter w(q);
    w.setOutputMemory();
    return written(w);
}

std::string locked(const std::string& pdf, const std::string& password) {
    QPDF q;
    q.processMemoryFile("in.pdf", pdf.data(), pdf.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    // The user password comes first, then the owner's. All permissions are granted, so the one
    // thing between a reader and the text is a password.
    w.setR6EncryptionParameters(password.c_str(), "owner-of-the-statement", true, true, true, true, true, true,
                                qpdf_r3p_full, true);
    return written(w);
}

std::string scanned(const std::string& pdf, double dpi) {
    // Poppler does not copy the raw bytes either, so the PDF string must stay alive while the
    // document does. The page is declared after the document and so is freed before it.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(pdf.data(), int(pdf.size())));
    std::unique_ptr<poppler::page> p(doc->create_page(0));
    poppler::page_renderer r;
    r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    // The top of the page, where the lines are (250 points): a scanner's
    // strip keeps the full width and so the text's size, and a small picture
    // keeps text recognition quick on a busy machine.
    poppler::image im = r.render_page(p.get(), dpi, dpi, 0, 0, int(p->page_rect().width() * dpi / 72),
                                      int(250 * dpi / 72));
    TempDir dir;
    const std::string path = (dir / "page.png").string();
    im.save(path, "png");
    auto img = L::ImageData::decode(slurp(path));
    L::Story story;
    // Scaled to fit a box of 523 by 680 points. The new PDF has no text of its own, so its words
    // can be had only by recognising the picture.
    story.push_back(L::Image::fit(img, 523, 680));
    L::DocTemplate scan;
    return scan.build(std::move(story));
}

}  // namespace vl::test::bank
