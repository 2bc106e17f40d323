// The plain business document (quotations, receipts, the older purchase bill,
// the expense report): its texts, the "-" of empty details, decimal line
// totals, and a table that flows over pages.
#include "pdf/layouts/business/business_pdf.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pdf/render_record.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/rows.h"
#include "records/company/company_store.h"

using namespace vl;
using namespace vl::pdf;
using vl::test::count_of;
using vl::test::make_row;
using vl::test::PdfFile;

namespace {

records::Company kaveri() { return company::from_row(make_row({{"company_name", "Kaveri Traders"}, {"watermark_on", 0}})); }

// The words of the text with runs of white space made one space.
std::string squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (space) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

TEST(BusinessDocument, AQuotationPrintsItsDetailsItemsCurrencyAndNotes) {
    records::Company co = kaveri();
    BusinessDetails details = {{"Quotation No.", "QT-2026-014"}, {"Date", "2026-04-11"}, {"Valid until", ""},
                               {"Customer", "Asha Exports"},     {"Phone", 0},          {"GSTIN", "0"},
                               {"Weight (kg)", 2.5},              {"Boxes", 12},         {"Address", ""}};
    std::vector<BusinessItem> items = {
        BusinessItem{"Cotton yarn 40s", 10, "KGS", 100, 18},
        BusinessItem{"Reactive dye", 2.5, "KGS", 40, 5},
        // A rate of 0 prints and totals as 0.
        BusinessItem{"Sample cones", 3, "NOS", 0, 12},
        // Decimal arithmetic, half-up to paise: 3 x 33.35 x 1.05 = 105.0525.
        BusinessItem{"Packing", 3, "NOS", 33.35, 5},
        // 1 x 0.5 x 1.01 = 0.505 -> 0.51 (half-up, not to even).
        BusinessItem{"Tag", 1, "NOS", 0.5, 1},
    };
    PdfFile file(build_business_document_pdf("Quotation", &co, details, items, "INR", "Prices ex-works Erode."));
    ASSERT_TRUE(file.qpdf_ok());
    EXPECT_EQ(file.pages(), 1);
    std::string text = squeezed(file.raw_text());
    for (const char* want :
         {"Kaveri Traders", "Quotation", "Quotation No. QT-2026-014", "Date 2026-04-11", "Valid until -",
          "Customer Asha Exports", "Phone -", "GSTIN 0", "Weight (kg) 2.5", "Boxes 12", "Address -", "Item Qty Unit Rate GST Total",
          "Cotton yarn 40s 10 KGS 100.00 18% 1,180.00", "Reactive dye 2.5 KGS 40.00 5% 105.00",
          "Sample cones 3 NOS 0.00 12% 0.00", "Packing 3 NOS 33.35 5% 105.05", "Tag 1 NOS 0.50 1% 0.51",
          "Currency: INR", "Notes: Prices ex-works Erode."})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST(BusinessDocument, AReceiptWithoutItemsHasNoItemTableAndNoCurrencyLineWhenNoneIsGiven) {
    records::Company co = kaveri();
    PdfFile file(build_business_document_pdf("Payment Receipt", &co,
                                             {{"Receipt No.", "CR-000042"}, {"Amount", "INR 1500.00"}}));
    std::string text = squeezed(file.raw_text());
    EXPECT_NE(text.find("Receipt No. CR-000042"), std::string::npos) << text;
    EXPECT_EQ(text.find("Item Qty"), std::string::npos);
    EXPECT_EQ(text.find("Currency:"), std::string::npos);
    EXPECT_EQ(text.find("Notes:"), std::string::npos);
}

TEST(BusinessDocument, ALongItemListFlowsOverPagesWithItsHeaderRepeated) {
    records::Company co = company::from_row(make_row({{"company_name", "Kaveri Traders"}}));
    std::vector<BusinessItem> items;
    for (int i = 1; i <= 90; ++i) items.push_back({"Expense " + std::to_string(i), 1, "INR", i, 0});
    RenderLog log;
    ScopedRenderLog scope(log);
    PdfFile file(build_business_document_pdf("Monthly Expense Report", &co, {{"Date range", "2026-04-01 to 2026-04-30"}},
                                             items));
    ASSERT_GE(file.pages(), 2);
    for (int page = 1; page <= file.pages(); ++page) {
        std::string text = squeezed(file.text(page));
        EXPECT_NE(text.find("Item Qty Unit Rate GST Total"), std::string::npos) << "page " << page;
        // The company's watermark lies behind every page. Its diagonal text
        // comes out in pieces: the large ones, from left to right.
        auto words = file.words(page);
        std::vector<PdfFile::Word> marks;
        for (const auto& w : words)
            if (w.y1 - w.y0 > 40) marks.push_back(w);
        std::sort(marks.begin(), marks.end(), [](auto& a, auto& b) { return a.x0 < b.x0; });
        std::string joined;
        for (const auto& w : marks) joined += w.text;
        EXPECT_EQ(joined, "KAVERITRADERS") << "page " << page;
    }
    EXPECT_NE(squeezed(file.raw_text()).find("Expense 90 1 INR 90.00 0% 90.00"), std::string::npos);
    // Drawn through the kit's document build: the signing records know it.
    ASSERT_EQ(log.dsc_renders.size(), 1u);
}

}  // namespace
