// PDFs drawn with the project's own PDF kit, read back: text, ruled tables
// with a merged cell and a two-line cell, passwords, and scans read by
// tesseract (pages rasterised from the drawn PDF).

// Current qpdf API only (std::shared_ptr, no PointerHolder).
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>
#include <memory>

#include "exchange/pdf_text/pdf_text.h"
#include "exchange/reader/problems.h"
#include "pdf/layout/document.h"
#include "pdf/layout/image.h"
#include "pdf/layout/paragraph.h"
#include "pdf/layout/table.h"
#include "platform/ocr_tesseract.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/temp_dir.h"

using namespace vl;
using namespace vl::filereader;
namespace L = vl::layout;

namespace {

L::ParagraphStyle body_style(double size = 11) {
    L::ParagraphStyle s;
    s.font_size = size;
    s.leading = size * 1.25;
    return s;
}

// A statement page: a heading, then a ruled table whose first row is one
// merged cell and whose second row's middle cell stands on two lines.
std::string statement_pdf() {
    std::vector<L::TableRow> rows = {
        {"Account statement April", "", ""},
        {"Date", "Narration of the entry", "Amount"},
        {"01/04/2026", "NEFT from Asha Textiles", "1,200.00"},
        {"02/04/2026", "Cheque 000123", "-350.50"},
    };
    L::TableStyle style;
    style.grid({0, 0}, {-1, -1}, 0.8).span({0, 0}, {2, 0});
    auto table = std::make_shared<L::Table>(rows, std::vector<double>{110, 190, 90}, style);
    L::Story story;
    story.push_back(std::make_shared<L::Paragraph>("Bank of Example - Statement", body_style(14)));
    story.push_back(table);
    L::DocTemplate doc;
    return doc.build(std::move(story));
}

// The same text without drawn lines: no ruled table.
std::string plain_pdf(const std::string& text, double size = 11) {
    L::Story story;
    story.push_back(std::make_shared<L::Paragraph>(text, body_style(size)));
    L::DocTemplate doc;
    return doc.build(std::move(story));
}

std::string encrypted(const std::string& pdf, const std::string& user, const std::string& owner) {
    QPDF q;
    q.processMemoryFile("in.pdf", pdf.data(), pdf.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    w.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, true, true, true, true, true, qpdf_r3p_full, true);
    w.write();
    auto buf = w.getBuffer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Page 1 of a PDF as a PNG picture at `dpi`, as a scanner would give it.
std::string rasterise(const std::string& pdf, double dpi) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(pdf.data(), int(pdf.size())));
    std::unique_ptr<poppler::page> p(doc->create_page(0));
    poppler::page_renderer r;
    r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    poppler::image im = r.render_page(p.get(), dpi, dpi);
    test::TempDir dir;
    auto path = (dir / "page.png").string();
    im.save(path, "png");
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string need_password_text(const std::function<void()>& f, bool& wrong) {
    try {
        f();
    } catch (const NeedPassword& e) {
        wrong = e.wrong;
        return e.what();
    }
    return "(no refusal)";
}

}  // namespace

TEST(PdfText, TextAndRuledTables) {
    std::string pdf = statement_pdf();
    auto [text, pages] = pdf_text(pdf);
    EXPECT_EQ(pages, 1);
    EXPECT_NE(text.find("Bank of Example - Statement"), std::string::npos) << text;
    EXPECT_NE(text.find("NEFT from Asha Textiles"), std::string::npos) << text;

    auto rows = pdf_tables(pdf);
    using R = std::vector<std::optional<std::string>>;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (R{"Account statement April", std::nullopt, std::nullopt})) << "the merged row";
    EXPECT_EQ(rows[1], (R{"Date", "Narration of the entry", "Amount"}));
    EXPECT_EQ(rows[2], (R{"01/04/2026", "NEFT from Asha Textiles", "1,200.00"}));
    EXPECT_EQ(rows[3], (R{"02/04/2026", "Cheque 000123", "-350.50"}));
    // Text in columns without lines is not a ruled table.
    EXPECT_TRUE(pdf_tables(plain_pdf("Date    Narration    Amount")).empty());
}

TEST(PdfText, TwoLineCellIsOneLine) {
    std::vector<L::TableRow> rows = {{"Narration", "Amount"}, {"Transfer from\nSri Ram Mills", "10.00"}};
    L::TableStyle style;
    style.grid({0, 0}, {-1, -1}, 0.5);
    L::Story story;
    story.push_back(std::make_shared<L::Table>(rows, std::vector<double>{200, 80}, style));
    L::DocTemplate doc;
    auto got = pdf_tables(doc.build(std::move(story)));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1][0], std::optional<std::string>("Transfer from Sri Ram Mills"));
}

TEST(PdfText, Passwords) {
    std::string pdf = statement_pdf();
    // An empty user password with an owner password: restrictions only, read without asking.
    std::string restricted = encrypted(pdf, "", "owner-secret");
    EXPECT_NE(pdf_text(restricted).first.find("Bank of Example"), std::string::npos);
    std::string locked = encrypted(pdf, "open-sesame", "owner-secret");
    bool wrong = true;
    EXPECT_EQ(need_password_text([&] { pdf_text(locked); }, wrong),
              "This PDF is protected with a password. Please type its password.");
    EXPECT_FALSE(wrong);
    EXPECT_EQ(need_password_text([&] { pdf_tables(locked, "guess"); }, wrong),
              "That password did not open the PDF. Please try again.");
    EXPECT_TRUE(wrong);
    EXPECT_NE(pdf_text(locked, "open-sesame").first.find("NEFT from Asha Textiles"), std::string::npos);
    EXPECT_EQ(pdf_tables(locked, "open-sesame").size(), 4u);
    EXPECT_EQ(test::refusal([] { pdf_text("%PDF-1.7\nthis is no pdf at all"); }),
              "This PDF could not be opened. It may be damaged. Download the statement again, or choose Excel or CSV.");
}

TEST(PdfOcr, GroupingAndSizes) {
    // 7 apart at height 10 share a row; 12 apart at height 30 share one (limit 18); 12 at 10 do not (limit 8).
    EXPECT_EQ(group_rows({{"b", 50, 100, 10, 10}, {"a", 10, 107, 10, 10}}), (std::vector<std::string>{"a b"}));
    EXPECT_EQ(group_rows({{"x", 0, 100, 10, 30}, {"y", 20, 112, 10, 30}}), (std::vector<std::string>{"x y"}));
    EXPECT_EQ(group_rows({{"x", 0, 100, 10, 10}, {"y", 20, 112, 10, 10}}), (std::vector<std::string>{"x", "y"}));
    // Left to right whatever order they came in.
    EXPECT_EQ(group_rows({{"3", 300, 0, 5, 10}, {"1", 100, 1, 5, 10}, {"2", 200, 2, 5, 10}}),
              (std::vector<std::string>{"1 2 3"}));
    EXPECT_EQ(prepared_size(1000, 700), std::make_pair(1600, 1120));
    EXPECT_EQ(prepared_size(1450, 900), std::make_pair(1450, 900));
    EXPECT_EQ(prepared_size(5000, 3000), std::make_pair(2500, 1500));
    EXPECT_EQ(prepared_size(2000, 2000), std::make_pair(2000, 2000));
    EXPECT_EQ(prepared_size(400, 300), std::make_pair(1000, 750));  // at most 2.5 times
}

TEST(PdfOcr, ScannedPagesReadByTesseract) {
    if (!ocr_available()) GTEST_SKIP() << "tesseract with English data is not installed (scripts/setup.sh installs it)";
    std::string page = plain_pdf("INVOICE 4471 PAID IN FULL", 28);
    // A photo: the page rasterised at 100 dpi (enlarged before recognition).
    auto [lines, pages] = ocr_pages(rasterise(page, 100), "photo.png");
    EXPECT_EQ(pages, 1);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("INVOICE 4471 PAID IN FULL"), std::string::npos) << all;
    // A scanned PDF: only the picture of the page, rendered again at 220 dpi.
    auto img = L::ImageData::decode(rasterise(page, 150));
    L::Story story;
    story.push_back(L::Image::fit(img, 450, 650));
    L::DocTemplate doc;
    std::string scan = doc.build(std::move(story));
    EXPECT_EQ(pdf_text(scan).first.find("INVOICE"), std::string::npos) << "a scan has no text of its own";
    auto [scan_lines, scan_pages] = ocr_pages(scan, "scan.pdf");
    std::string joined;
    for (const auto& l : scan_lines) joined += l + "\n";
    EXPECT_NE(joined.find("INVOICE 4471 PAID IN FULL"), std::string::npos) << joined;
}

TEST(PdfOcr, Refusals) {
    EXPECT_EQ(test::refusal([] { ocr_pages("a,b\n1,2\n", "a.csv"); }),
              "Only PDF files and pictures can be read by text recognition.");
    EXPECT_EQ(test::refusal([] { ocr_pages("\x89PNG\r\n\x1A\nnot really", "a.png"); }),
              "This picture could not be opened. Please choose a clear JPG or PNG photo of the statement.");
    // A blank page: nothing recognised (when the recogniser is here), or no recogniser.
    platform::set_ocr_program("/nonexistent/tesseract");
    std::string blank = plain_pdf(" ");
    try {
        ocr_pages(blank, "blank.pdf");
        FAIL();
    } catch (const NoOcr& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Reading scanned files needs the text recognition program tesseract", 0), 0u);
    }
    platform::set_ocr_program({});
    if (ocr_available())
        EXPECT_EQ(test::refusal([&] { ocr_pages(blank, "blank.pdf"); }),
                  "No text could be recognised in this file. Please use a clearer, straight photo or scan (300 dpi), or "
                  "download the statement as Excel or CSV.");
    bool wrong = false;
    need_password_text([&] { ocr_pages(encrypted(blank, "pw", "own"), "x.pdf", "bad"); }, wrong);
    EXPECT_TRUE(wrong);
}
