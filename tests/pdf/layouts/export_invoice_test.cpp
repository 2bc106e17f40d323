// The export invoice and packing list PDFs: fitting to one page, the goods,
// totals and words, the labels in Tamil and Hindi, and the refusal of a
// language whose font is missing.
#include "pdf/layouts/invoice/export_invoice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/user_error.h"
#include "tests/pdf/layouts/layout_fixtures.h"
#include "tests/pdf/pdf_tools.h"

using namespace vl;
using namespace vl::pdf;
using vl::test::count_of;
using vl::test::PdfFile;

namespace {

// The lowest text on a page, in points from its top.

std::vector<PackingLine> packing_lines(int n, double bundles = 2) {
    std::vector<PackingLine> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({"KEH/" + std::to_string(i), "1 carton", "Cotton yarn lot " + std::to_string(1000 + i), bundles,
                       25.5, 27.25});
    return out;
}

}  // namespace

// Up to 15 rows fill exactly one page, the filler row pushing the declaration
// box down to the page foot; the 16th row flows onto a second page that holds
// it, the totals and the boxes.
TEST(ExportInvoice, FittedToOnePageUpToFifteenRows) {
    records::Company co = test::layout_company();
    Invoice inv = test::export_invoice();
    struct Case {
        int rows;
        int pages;
    };
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{15, 1}, Case{16, 2}}) {
        SCOPED_TRACE(c.rows);
        auto items = test::igst_items(c.rows);
        for (bool packing_list : {false, true}) {
            SCOPED_TRACE(packing_list ? "packing list" : "invoice");
            PdfFile f(packing_list ? build_packing_pdf(co, test::with_lines(inv, {}, packing_lines(c.rows)))
                                   : build_invoice_pdf(co, test::with_lines(inv, items, packing_lines(2)), {}, "$"));
            ASSERT_TRUE(f.qpdf_ok());
            ASSERT_EQ(f.pages(), c.pages);
            // The declaration box closes the last page; on a fitted page it
            // ends within a few points of the frame's foot.
            std::string last = f.text(c.pages, c.pages);
            EXPECT_NE(last.find("Proprietrix / Manager"), std::string::npos);
            if (c.pages == 1) {
                double foot = PAGE_H - PDF_MARGIN - 6;
                EXPECT_GT(lowest_word(f, 1), foot - 14);
                EXPECT_LT(lowest_word(f, 1), foot);
            }
            if (c.rows == 16) {
                std::string p1 = f.text(1, 1);
                EXPECT_NE(p1.find("lot 1015"), std::string::npos);
                EXPECT_EQ(p1.find("lot 1016"), std::string::npos);
                EXPECT_NE(last.find("lot 1016"), std::string::npos);
                EXPECT_EQ(count_of(last, "Description of Goods"), 1);
                EXPECT_NE(last.find(packing_list ? "TOTAL" : "Total Amount"), std::string::npos);
            }
        }
    }
}

TEST(ExportInvoice, NoItemsPrintsADashRowAndOnlyTheCharges) {
    records::Company co = test::layout_company();
    Invoice inv = test::export_invoice();
    inv.freight = 120;
    inv.insurance = Decimal::from_double(30.5);
    inv.round_off = Decimal::from_double(-0.5);
    PdfFile f(build_invoice_pdf(co, inv, {}, "$"));
    std::string t = f.raw_text();
    EXPECT_NE(t.find("- - - - - - - -"), std::string::npos) << t;
    EXPECT_NE(t.find("Freight 120.00"), std::string::npos) << t;
    EXPECT_NE(t.find("Insurance 30.50"), std::string::npos);
    EXPECT_NE(t.find("Round off -0.50"), std::string::npos);
    EXPECT_NE(t.find("Discount 0.00"), std::string::npos);
    EXPECT_NE(t.find("Total Amount $150.00"), std::string::npos);
    for (const char* tax : {"CGST", "SGST", "IGST"}) EXPECT_EQ(t.find(tax), std::string::npos) << tax;
    EXPECT_NE(t.find("USD: One Hundred Fifty US Dollars Only"), std::string::npos);
}

// The GST amount cell, the totals with their discount, the symbol and the
// amount in words.
TEST(ExportInvoice, GoodsTotalsAndAmountInWords) {
    records::Company co = test::layout_company();
    Invoice inv = test::export_invoice();
    BillItem split{"Combed yarn", "", "5205", "", 10, 100, 0, 18, 1000, 90, 90, 0};
    BillItem igst{"Carded yarn", "", "5206", "Bale", 2, 50, 0, 12, 100, 0, 0, 12};
    BillItem untaxed{"Samples", "", "", "", 1, 10, 0, 0, 10, 0, 0, 0};
    BillItem discounted{"Second quality", "", "", "", 10, 15, 10, 0, 135, 0, 0, 0};
    PdfFile f(build_invoice_pdf(co, test::with_lines(inv, {split, igst, untaxed, discounted}), {}, "$"));
    ASSERT_TRUE(f.qpdf_ok());
    std::string t = f.raw_text();
    EXPECT_NE(t.find("CGST: 90.00\nSGST: 90.00"), std::string::npos) << t;
    EXPECT_NE(t.find("IGST: 12.00"), std::string::npos);
    EXPECT_NE(t.find("IGST: 0.00"), std::string::npos);
    EXPECT_NE(t.find("Kg"), std::string::npos);  // an item without a unit takes the invoice's
    EXPECT_NE(t.find("Bale"), std::string::npos);
    EXPECT_NE(t.find("Rate\n($)"), std::string::npos);
    // 1000 + 100 + 10 + 150 before discount; 15.00 off; taxes 90 + 90 + 12.
    EXPECT_NE(t.find("Sub total 1,260.00"), std::string::npos) << t;
    EXPECT_NE(t.find("Discount -15.00"), std::string::npos);
    EXPECT_NE(t.find("CGST 90.00\nSGST 90.00\nIGST 12.00"), std::string::npos);
    EXPECT_NE(t.find("Total Amount $1,437.00"), std::string::npos);
    EXPECT_NE(t.find("USD: One Thousand Four Hundred Thirty Seven US Dollars Only"), std::string::npos);

    // A total of 1234 in euros; a discount of 150 prints -150.00.
    inv.currency = "EUR";
    BillItem big{"Yarn", "", "", "", 10, 138.4, 0, 0, 1234, 0, 0, 0};
    PdfFile g(build_invoice_pdf(co, test::with_lines(inv, {big}), {}, "EUR "));
    std::string u = g.raw_text();
    EXPECT_NE(u.find("Discount -150.00"), std::string::npos) << u;
    EXPECT_NE(u.find("Total Amount EUR 1,234.00"), std::string::npos);
    EXPECT_NE(u.find("EUR: One Thousand Two Hundred Thirty Four Euros Only"), std::string::npos);
    EXPECT_EQ(u.find("-0.00"), std::string::npos);
}

// Bank details, notes and the weights of the packing lines.
TEST(ExportInvoice, BankNotesAndWeights) {
    Invoice inv = test::export_invoice();
    inv.notes = "Shipment by first vessel\nInsurance by buyer";
    PdfFile f(build_invoice_pdf(test::layout_company(), test::with_lines(inv, test::igst_items(1), packing_lines(3)), {},
                                "$"));
    std::string t = f.raw_text();
    EXPECT_NE(t.find("Bank: Indian Bank"), std::string::npos) << t;
    EXPECT_NE(t.find("IFSC / SWIFT: IDIB000T015"), std::string::npos);
    EXPECT_NE(t.find("Shipment by first vessel\nInsurance by buyer"), std::string::npos);
    EXPECT_NE(t.find("Total net wt = 76.5 kg"), std::string::npos);
    EXPECT_NE(t.find("Total gross wt = 81.75 kg"), std::string::npos);
    EXPECT_NE(t.find("for Kaveri Export House"), std::string::npos);

    // No bank details at all print "-".
    PdfFile g(build_invoice_pdf(test::layout_company({{"bank_name", ""},
                                                      {"bank_account_name", ""},
                                                      {"bank_account_no", ""},
                                                      {"bank_ifsc_swift", ""},
                                                      {"bank_branch", ""}}),
                                inv, {}, "$"));
    EXPECT_NE(g.raw_text().find("Bank Details\n-\n"), std::string::npos) << g.raw_text();
}

// Tamil and Hindi pages print the labels of the translation tables; Tamil
// also translates the words of the amount, Hindi keeps them in English.
// "GST %", "for" and the weight lines stay English.
TEST(ExportInvoice, TamilAndHindiLabelsFromTheTranslationTables) {
    records::Company co = test::layout_company();
    Invoice inv = test::export_invoice();
    auto items = test::igst_items(2);  // 2 x (1000 + 180 IGST) = 2360
    auto ta = test::translation_table("ta"), hi = test::translation_table("hi");
    for (const auto& [language, table] : {std::pair{std::string("ta"), ta}, std::pair{std::string("hi"), hi}}) {
        SCOPED_TRACE(language);
        PdfFile f(build_invoice_pdf(co, test::with_lines(inv, items, packing_lines(1)), {}, "$", "", language, table));
        ASSERT_TRUE(f.qpdf_ok());
        EXPECT_EQ(f.pages(), 1);
        std::string t = f.text();
        // pdftotext may put a blank inside a Devanagari word (after a vowel
        // sign drawn before its consonant): compare the labels without blanks.
        auto squeeze = [](std::string s) {
            std::erase(s, ' ');
            return s;
        };
        const std::string packed = squeeze(t);
        for (const char* english : {"INVOICE", "Description of Goods", "Quantity", "Amount Chargeable in words",
                                    "Total Amount", "Bank Details", "Declaration", "Signature and Date",
                                    "Proprietrix / Manager", "Exporter", "Port of Loading", "Sub total"}) {
            ASSERT_TRUE(table.count(english)) << english;
            EXPECT_NE(packed.find(squeeze(table.at(english))), std::string::npos)
                << english << " as " << table.at(english) << "\n"
                << t;
        }
        for (const char* fixed : {"GST %", "for Kaveri Export House", "Total net wt", "Total gross wt"})
            EXPECT_NE(t.find(fixed), std::string::npos) << fixed;
        if (language == "ta") {
            // USD: Two Thousand Three Hundred Sixty US Dollars Only, every word known to the table
            std::string words = "USD: " + ta.at("two") + " " + ta.at("thousand") + " " + ta.at("three") + " " +
                                ta.at("hundred") + " " + ta.at("sixty") + " " + ta.at("us") + " " + ta.at("dollars") +
                                " " + ta.at("only");
            EXPECT_NE(t.find(words), std::string::npos) << words << "\n" << t;
        } else {
            EXPECT_NE(t.find("USD: Two Thousand Three Hundred Sixty US Dollars Only"), std::string::npos) << t;
        }
    }
}

// The transport and export lines of the GST details, the vehicle number, and
// the e-invoice block's hook on the invoice; none of them on the packing list.
TEST(ExportInvoice, TransportLinesAndTheEInvoiceBlock) {
    records::Company co = test::layout_company();
    Invoice inv = test::export_invoice();
    inv.vehicle_no = "TN01AB1234";
    BillPrint print;
    print.transport_lines = {{"Transporter", "Blue Dart"}, {"Transporter ID", ""}, {"Mode", "Road"},
                             {"Distance (km)", "12"}, {"Transport Doc No.", "LR-778"}, {"Doc Date", ""}};
    print.export_lines = {{"Shipping Bill No. & Date", "SB991"}, {"Port Code", "INMAA1"},
                          {"Supply", "Export under LUT (without payment of IGST)"}};
    int calls = 0;
    print.e_invoice_block = [&](double width) {
        ++calls;
        EXPECT_DOUBLE_EQ(width, PDF_CONTENT_W);
        return Story{pc("IRN: 5b1e7d0c", normal_styles().small)};
    };
    PdfFile f(build_invoice_pdf(co, test::with_lines(inv, test::igst_items(3)), print, "$"));
    std::string t = f.raw_text();
    EXPECT_GE(calls, 1);
    EXPECT_NE(t.find("IRN: 5b1e7d0c"), std::string::npos);
    for (const char* line : {"Blue Dart", "Motor Vehicle No.", "TN01AB1234", "LR-778", "SB991", "INMAA1",
                             "Export under LUT (without payment of IGST)", "Payment Terms"})
        EXPECT_NE(t.find(line), std::string::npos) << line;

    PdfFile p(build_packing_pdf(co, test::with_lines(inv, test::igst_items(3), packing_lines(3))));
    std::string u = p.raw_text();
    EXPECT_NE(u.find("PACKING LIST"), std::string::npos);
    EXPECT_NE(u.find("Buyer (if other than consignee)"), std::string::npos);
    for (const char* absent : {"IRN", "Blue Dart", "Motor Vehicle No.", "Payment Terms", "30 days", "SB991"})
        EXPECT_EQ(u.find(absent), std::string::npos) << absent;
}

TEST(PackingList, BundlesAndTotals) {
    records::Company co = test::layout_company();
    Invoice inv = test::export_invoice();
    std::vector<PackingLine> lines = {{"M-1", "10 cartons", "Yarn", 0, 250, 262.5},
                                      {"M-2", "5 cartons", "Yarn", 0, 125.25, 131}};
    PdfFile f(build_packing_pdf(co, test::with_lines(inv, {}, lines)));
    std::string t = f.raw_text();
    // No bundles: the bundle cells and their total stay empty; weights always print.
    EXPECT_NE(t.find("M-1 10 cartons Yarn 250 262.5"), std::string::npos) << t;
    EXPECT_NE(t.find("15 TOTAL 375.25 393.5"), std::string::npos) << t;
    lines[0].bundles = 4;
    lines[1].bundles = 2.5;
    PdfFile g(build_packing_pdf(co, test::with_lines(inv, {}, lines)));
    EXPECT_NE(g.raw_text().find("15 TOTAL 6.5 375.25 393.5"), std::string::npos) << g.raw_text();
}

// The fitted build's measured height is the height it draws: a padded try
// that the measurement says fits does fit.
TEST(ExportInvoice, MeasuredHeightIsTheDrawnHeight) {
    records::Company co = test::layout_company();
    Invoice inv = test::export_invoice();
    inv = test::with_lines(inv, test::igst_items(8));
    StyleSet st = make_styles(1.0);
    BuildResult plain = build_invoice_once(co, inv, {}, "$", "en", {}, 1.0, st);
    ASSERT_EQ(plain.pages, 1);
    double free = FRAME_H - plain.story_height;
    BuildResult full = build_invoice_once(co, inv, {}, "$", "en", {}, 1.0 + free - 0.01, st);
    EXPECT_NEAR(full.story_height, FRAME_H - 0.01, 1e-6);
    EXPECT_EQ(full.pages, 1);
    BuildResult over = build_invoice_once(co, inv, {}, "$", "en", {}, 1.0 + free + 0.5, st);
    EXPECT_EQ(over.pages, 2);
}

// Without the script's font a Tamil or Hindi invoice is refused before
// anything is drawn. Run in a fresh process: fonts are looked up once.
TEST(ExportInvoiceDeathTest, LanguageWithoutItsFontIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto dir = std::filesystem::temp_directory_path() / ("vl-fc-inv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">"
                                         "<fontconfig><dir>/usr/share/fonts/opentype/urw-base35</dir><cachedir>"
                                      << (dir / "cache").string() << "</cachedir></fontconfig>";
    std::string conf = (dir / "fonts.conf").string();
    EXPECT_EXIT(
        {
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
            records::Company co = test::layout_company();
            Invoice inv = test::export_invoice();
            auto refused = [&](const std::string& language) -> std::string {
                try {
                    build_invoice_pdf(co, inv, {}, "$", "", language, test::translation_table(language));
                } catch (const UserError& e) {
                    return e.what();
                }
                return "";
            };
            bool ok =
                refused("ta") == "Tamil PDF output requires the Noto Sans Tamil font installed on this computer." &&
                refused("hi") ==
                    "Hindi PDF output requires the Noto Sans Devanagari font installed on this computer." &&
                refused("en").empty();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(language_font_refusal("ta"), "");
    EXPECT_EQ(language_font_refusal("hi"), "");
}
