// The delivery challan PDF: one page per chosen copy whatever the number of
// rows (filler rows fill short tables, long ones run on under repeated
// headings), the copy order, the GST columns and the printed figures.
#include <gtest/gtest.h>

#include "pdf/layouts/challan/challan_pdf.h"
#include "tests/pdf/layouts/layout_fixtures.h"
#include "tests/pdf/pdf_tools.h"
#include "records/company/company_store.h"

namespace vl {
namespace {

using records::Challan;
using records::ChallanLine;

Challan challan_row(const std::string& state = "Tamil Nadu", const std::string& pin = "") {
    Challan c;
    c.id = 5;
    c.challan_no = "KEH/DC/12/26-27";
    c.challan_date = "2026-06-10";
    c.consignee = {"Ravi Dyeing", "33AAACR5555B1Z2", "7 Canal Street", state, pin};
    c.transport_mode = "Road";
    c.vehicle_no = "TN39AB1234";
    return c;
}

// A line; `stored` sets the amounts a workbook import keeps beside the value.
ChallanLine item(const std::string& desc, double qty, double value, double gst,
                 std::vector<std::pair<std::string, double>> stored = {}) {
    ChallanLine l;
    l.description = desc;
    l.hsn_code = "5205";
    l.unit = "kg";
    l.quantity = qty;
    l.approx_value = Decimal::from_double(value);
    l.gst_rate = gst;
    for (const auto& [name, v] : stored) {
        Decimal* field = name == "rate" ? &l.rate : name == "cgst" ? &l.cgst : name == "sgst" ? &l.sgst
                       : name == "igst" ? &l.igst : &l.line_total;
        *field = Decimal::from_double(v);
    }
    return l;
}

// The PDF of the challan with these lines: the layout's own copies, or the
// copies named.
std::string build(const records::Company& company, Challan challan, std::vector<ChallanLine> lines) {
    challan.lines = std::move(lines);
    return pdf::build_challan_pdf(company, challan);
}
std::string build(const records::Company& company, Challan challan, std::vector<ChallanLine> lines,
                  const std::vector<std::string>& copies) {
    challan.lines = std::move(lines);
    return pdf::build_challan_pdf(company, challan, copies);
}

std::string flat(std::string s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\f') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The first line of the first page as laid out that begins with `starts`,
// blanks collapsed.
std::string line_of(const std::string& bytes, const std::string& starts) {
    test::PdfFile f(bytes);
    std::string text = test::run_tool({"pdftotext", "-layout", "-f", "1", "-l", "1", f.path().string(), "-"}).out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = flat(text.substr(at, end - at));
        if (line.rfind(starts, 0) == 0) return line;
        at = end + 1;
    }
    return "(no line with " + starts + ")";
}

TEST(ChallanPdf, PagesEqualCopiesForNoneAFewAndManyRowsThatFit) {
    records::Company co = test::layout_company();
    for (size_t rows : {0u, 3u, 12u}) {
        std::vector<ChallanLine> items;
        for (size_t i = 0; i < rows; ++i) items.push_back(item("Cotton yarn " + std::to_string(i), 3, 100, 5));
        for (const std::vector<std::string>& copies :
             std::vector<std::vector<std::string>>{{"original"}, {"duplicate", "original"}, {}}) {
            std::string bytes = copies.empty() ? build(co, challan_row(), items)
                                               : build(co, challan_row(), items, copies);
            test::PdfFile f(bytes);
            int want = copies.empty() ? 3 : int(copies.size());
            EXPECT_TRUE(f.qpdf_ok());
            EXPECT_EQ(f.pages(), want) << rows << " rows";
            EXPECT_GT(pdf::last_challan_fillers(), 0) << rows << " rows";
            std::string text = f.text();
            EXPECT_NE(text.find("DELIVERY CHALLAN"), std::string::npos);
            EXPECT_NE(text.find("ORIGINAL for Consignee"), std::string::npos);
            EXPECT_NE(text.find("TRIPLICATE for Consignor"), std::string::npos);
        }
    }
}

TEST(ChallanPdf, AnUnknownCopyNamePrintsTheOriginalAlone) {
    test::PdfFile f(build(test::layout_company(), challan_row(), {item("Yarn", 1, 10, 5)},
                                           {"quadruplicate"}));
    EXPECT_EQ(f.pages(), 1);
}

TEST(ChallanPdf, ALongListRunsOnWithoutFillers) {
    std::vector<ChallanLine> items;
    for (int i = 0; i < 90; ++i) items.push_back(item("Cotton yarn lot " + std::to_string(i), 3, 100, 5));
    test::PdfFile f(build(test::layout_company(), challan_row(), items, {"original"}));
    EXPECT_TRUE(f.qpdf_ok());
    EXPECT_GT(f.pages(), 1);
    EXPECT_EQ(pdf::last_challan_fillers(), 0);
    // The headings repeat on the following page.
    EXPECT_NE(f.text(2, 2).find("Description of Product"), std::string::npos);
}

TEST(ChallanPdf, WithinTheStateCgstAndSgstElseIgst) {
    records::Company co = test::layout_company({{"gst_state", "  TAMIL nadu "}});
    // Columns: SN, description, HSN, unit, qty, rate, then the tax cells, then the total.
    EXPECT_EQ(line_of(build(co, challan_row("tamil nadu"), {item("Shirts", 10, 1000, 18)}, {"original"}),
                      "1 Shirts"),
              "1 Shirts 5205 kg 10 100.00 9 90.00 9 90.00 1,180.00");
    EXPECT_EQ(line_of(build(co, challan_row("Kerala"), {item("Shirts", 10, 1000, 18)}, {"original"}),
                      "1 Shirts"),
              "1 Shirts 5205 kg 10 100.00 18 180.00 1,180.00");
    // A company without a GST state prints IGST too.
    EXPECT_EQ(line_of(build(test::layout_company({{"gst_state", ""}}), challan_row(),
                                             {item("Shirts", 10, 1000, 18)}, {"original"}),
                      "1 Shirts"),
              "1 Shirts 5205 kg 10 100.00 18 180.00 1,180.00");
}

TEST(ChallanPdf, StoredAmountsAreUsedAndDecideTheColumns) {
    records::Company co = test::layout_company();
    // A workbook line with CGST and SGST, sent to another state.
    ChallanLine stored = item("Imported", 4, 1000, 12, {{"cgst", 60.0}, {"sgst", 60.0}, {"line_total", 1125.0}, {"rate", 250.0}});
    std::string bytes = build(co, challan_row("Kerala"), {stored}, {"original"});
    EXPECT_EQ(line_of(bytes, "1 Imported"), "1 Imported 5205 kg 4 250.00 6 60.00 6 60.00 1,125.00");
    // The grand total is taxable plus tax, not the stored line total.
    EXPECT_EQ(line_of(bytes, "Total 4"), "Total 4 60.00 60.00 0.00 1,120.00");
    // Quantity 0 without stored amounts prints a rate of 0.00.
    EXPECT_EQ(line_of(build(co, challan_row(), {item("Free", 0, 50, 0)}, {"original"}), "1 Free"),
              "1 Free 5205 kg 0 0.00 50.00");
}

TEST(ChallanPdf, TermsAddressAndSignatory) {
    std::string text = flat(test::PdfFile(build(test::layout_company({{"challan_terms", "   "}}),
                                                                 challan_row("Tamil Nadu", "641601"),
                                                                 {item("Yarn", 1, 10, 5)}, {"original"}))
                                .text());
    EXPECT_NE(text.find("1. This is a delivery challan. It is not a tax invoice."), std::string::npos);
    EXPECT_NE(text.find("7 Canal Street - 641601"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorised Signatory"), std::string::npos);
    EXPECT_NE(text.find("KAVERI EXPORT HOUSE"), std::string::npos);
    EXPECT_NE(text.find("State Code : 33"), std::string::npos) << text;
    text = flat(test::PdfFile(build(test::layout_company({{"challan_terms", "Goods on approval."}}),
                                                     challan_row(), {item("Yarn", 1, 10, 5)}, {"original"}))
                    .text());
    EXPECT_NE(text.find("Goods on approval."), std::string::npos);
    EXPECT_EQ(text.find("It is not a tax invoice"), std::string::npos);
}

}  // namespace
}  // namespace vl
