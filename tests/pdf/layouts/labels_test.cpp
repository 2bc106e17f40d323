// The barcode label sheet: 3 x 8 labels to an A4 page, names cut to 38
// characters, prices with their symbol, and Code 128 barcodes of the right
// size that a scanner reads back.
#include "pdf/layouts/labels/labels_pdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "pdf/kit.h"
#include "pdf/layout/barcode.h"
#include "tests/pdf/pdf_tools.h"

using namespace vl;
using namespace vl::pdf;
using vl::test::PdfFile;
using vl::test::run_tool;

namespace {

constexpr double kCellW = (PAGE_W - 2 * kLabelMargin) / 3;
constexpr double kCellH = (PAGE_H - 2 * kLabelMargin) / 8;

std::vector<LabelProduct> products(int n) {
    std::vector<LabelProduct> out;
    for (int i = 1; i <= n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Item%02d", i);
        out.push_back({name, "", i * 10.5});
    }
    return out;
}

// A page rendered in grey at 300 dpi (pdftoppm's PGM).
struct Grey {
    int w = 0, h = 0;
    std::string px;
    bool dark(int x, int y) const { return static_cast<unsigned char>(px[size_t(y) * w + x]) < 128; }
};

Grey render_300(const PdfFile& file, int page, const std::filesystem::path& out_stem) {
    auto r = run_tool({"pdftoppm", "-r", "300", "-gray", "-f", std::to_string(page), "-l", std::to_string(page),
                       "-singlefile", file.path().string(), out_stem.string()});
    EXPECT_EQ(r.status, 0);
    std::ifstream in(out_stem.string() + ".pgm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    Grey g;
    in >> magic >> g.w >> g.h >> maxval;
    in.get();
    g.px.assign(size_t(g.w) * g.h, '\0');
    in.read(g.px.data(), std::streamsize(g.px.size()));
    return g;
}

TEST(BarcodeLabels, TwentyFourLabelsFillOnePageAndTheTwentyFifthStartsTheNext) {
    EXPECT_EQ(PdfFile(build_barcode_labels_pdf(products(24), "Rs.")).pages(), 1);
    EXPECT_EQ(PdfFile(build_barcode_labels_pdf({}, "Rs.")).pages(), 1);

    PdfFile two(build_barcode_labels_pdf(products(25), "Rs."));
    EXPECT_TRUE(two.qpdf_ok());
    ASSERT_EQ(two.pages(), 2);
    EXPECT_EQ(two.text(2).find("Item24"), std::string::npos);
    // The 25th label sits at the top left of page 2: its name centred in the
    // first cell, its baseline 7 mm below the cell's top.
    auto words = two.words(2);
    ASSERT_EQ(words.size(), 2u) << "the name and the price only";
    EXPECT_EQ(words[0].text, "Item25");
    EXPECT_NEAR((words[0].x0 + words[0].x1) / 2, kLabelMargin + kCellW / 2, 1.0);
    EXPECT_LT(words[0].y1, kLabelMargin + 7 * MM + 3);
    EXPECT_GT(words[0].y1, kLabelMargin + 7 * MM - 1);
    EXPECT_EQ(words[1].text, "Rs.262.50");
    EXPECT_NEAR(words[1].y1, kLabelMargin + kCellH - 4 * MM, 3.0);

    // The last label of page 1 is the third column of the eighth row.
    for (const auto& w : two.words(1))
        if (w.text == "Item24") {
            EXPECT_NEAR((w.x0 + w.x1) / 2, kLabelMargin + 2.5 * kCellW, 1.0);
            EXPECT_NEAR(w.y1, kLabelMargin + 7 * kCellH + 7 * MM, 3.0);
        }
}

TEST(BarcodeLabels, NamesPrintTheirFirst38CharactersAndPricesTheirSymbol) {
    std::string forty = "ORGANIC-TURMERIC-POWDER-ERODE-GRADE-AXY";  // 39 characters
    forty += "Z";
    std::vector<LabelProduct> list = {{forty, "", 1250.5}, {"மஞ்சள் தூள்", "", Number("99")}, {"Pepper", "", Number()}};
    PdfFile usd(build_barcode_labels_pdf(list, "$"));
    std::string text = usd.text();
    EXPECT_NE(text.find(forty.substr(0, 38)), std::string::npos);
    EXPECT_EQ(text.find(forty.substr(0, 39)), std::string::npos);
    EXPECT_NE(text.find("$1,250.50"), std::string::npos);
    EXPECT_NE(text.find("$99.00"), std::string::npos);
    EXPECT_NE(text.find("$0.00"), std::string::npos);
    if (tamil_font_available()) EXPECT_NE(text.find("மஞ்சள் தூள்"), std::string::npos);
}

TEST(BarcodeLabels, TheBarcodeReadsBackAndHasTheLabelSize) {
    const std::string code = "T000700000042";
    std::vector<LabelProduct> list = {{"Black pepper 500 g", code, 320}, {"No code", "", 10}, {"Cardamom", "SKU-0042", 75}};
    PdfFile file(build_barcode_labels_pdf(list, "Rs."));
    ASSERT_TRUE(file.qpdf_ok());
    std::string text = file.text();
    EXPECT_NE(text.find(code), std::string::npos) << "the code is printed under the bars";

    // A scanner reads both codes from the page printed at 300 dpi.
    auto stem = file.path().parent_path() / "page";
    ASSERT_EQ(run_tool({"pdftoppm", "-r", "300", "-png", "-singlefile", file.path().string(), stem.string()}).status, 0);
    auto scan = run_tool({"zbarimg", "--quiet", stem.string() + ".png"});
    EXPECT_NE(scan.out.find("CODE-128:T000700000042"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("CODE-128:SKU-0042"), std::string::npos) << scan.out;

    // The bars: 12 mm high, 0.32 mm a module, centred in the first cell with
    // their bottom 8 mm plus the text line above the cell's bottom.
    layout::SymbolShape shape = layout::encode_code128(code);
    double module = shape.width;
    for (const auto& r : shape.rects) module = std::min(module, r.w);
    const double modules = shape.width / module;
    const double dpmm = 300 / 25.4;
    Grey g = render_300(file, 1, file.path().parent_path() / "grey");
    const double cell_left = 8 * dpmm, cell_w = kCellW / MM * dpmm;
    // The bars are the only marks in the cell taller than 8 mm: per column,
    // the longest vertical run of dark pixels.
    const int cell_top = int(8 * dpmm), cell_bottom = int(8 * dpmm + kCellH / MM * dpmm);
    int top = -1, bottom = -1, left = g.w, right = -1;
    for (int x = int(cell_left + 3 * dpmm); x < int(cell_left + cell_w - 3 * dpmm); ++x) {
        int run_start = -1;
        for (int y = cell_top + int(3 * dpmm); y <= cell_bottom - int(3 * dpmm); ++y) {
            bool d = y < cell_bottom - int(3 * dpmm) && g.dark(x, y);
            if (d && run_start < 0) run_start = y;
            if (!d && run_start >= 0) {
                if (y - run_start > 8 * dpmm) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = top < 0 ? run_start : std::min(top, run_start);
                    bottom = std::max(bottom, y - 1);
                }
                run_start = -1;
            }
        }
    }
    ASSERT_GE(top, 0);
    EXPECT_NEAR((bottom - top + 1) / dpmm, 12.0, 0.25);
    EXPECT_NEAR((right - left + 1) / dpmm, modules * 0.32, 0.25);
    EXPECT_NEAR((left + right) / 2.0 / dpmm, 8 + kCellW / MM / 2, 0.3);
}

TEST(BarcodeLabels, ACodeThatCode128CannotCarryIsRefused) {
    EXPECT_THROW(build_barcode_labels_pdf({{"Bad", "\xff\xfe", 1}}, "Rs."), layout::BarcodeError);
}

}  // namespace

namespace {

TEST(BarcodeLabels, TheRouteSymbolComesFromTheCurrencyTable) {
    struct Case {
        const char* code;
        const char* symbol;
    } cases[] = {{"", "Rs."}, {"INR", "Rs."}, {"USD", "$"}, {"EUR", "EUR "}, {"XYZ", "Rs."}, {"usd", "Rs."}};
    for (const auto& k : cases) EXPECT_EQ(label_currency_symbol(k.code), k.symbol) << k.code;
}

}  // namespace
