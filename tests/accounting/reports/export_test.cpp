// The report exports: real PDFs checked with qpdf, pdfinfo and pdftotext, and
// real workbooks opened and read cell by cell.
#include "accounting/reports/export/acc_export.h"

#include <gtest/gtest.h>

#include <regex>

#include "records/company/company_store.h"
#include "tests/accounting/reports/reports_fixture.h"
#include "tests/documents/stock/xlsx_reader.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::accounting {
namespace {

using acc_export::to_pdf;
using acc_export::to_xlsx;

// The workbook keeps a column's width with the padding the writer adds to it.
constexpr double kPad = 0.7109375;

// Runs of white space made one blank (a cell's text wraps in the PDF).
std::string squash(const std::string& s) {
    std::string out;
    for (char c : s) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        // Skipping a blank while the output is empty also drops leading white space, but a
        // trailing run still leaves one blank: " Cash \n Book " becomes "Cash Book ". Searches for
        // a phrase with single blanks then work wherever the PDF broke the line.
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}
// Without any white space (the rotated watermark comes out in pieces).
std::string bare(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\f') out += c;
    return out;
}

// The fixture gives the company a full letterhead and a watermark, so a test that needs a bare
// header or no watermark has to update the row itself and read it again.
class Export : public test::ReportBooks {
protected:
    void SetUp() override {
        ReportBooks::SetUp();
        Transaction tx(*db);
        // The address holds a line break and a double blank on purpose, so the header has white
        // space to collapse. The watermark text is in mixed case, while both outputs are expected
        // to show it in capitals.
        db->execute(
            "UPDATE companies SET address = ?, phone = ?, email = ?, gst = ?, watermark_text = ?, watermark_on = 1 "
            "WHERE id = ?",
            {"12 Mill Road,\n  Tiruppur", "0421 555 0101", "accounts@asha.example", "33ABCDE1234F1Z5", "Asha Copy",
             company});
        tx.commit();
    }
    // Reads the row afresh on each call, so a test that commits a change to the company sees it in
    // the next export.
    records::Company company_row() { return *company::find(*db, company); }

    // Width and height of the first page in points (pdfinfo).
    static std::pair<double, double> page_size(const test::PdfFile& f) {
        auto out = test::run_tool({"pdfinfo", f.path().string()}).out;
        std::smatch m;
        std::regex re("Page size:\\s+([0-9.]+) x ([0-9.]+)");
        // The match keeps iterators into the searched string, so the tool's output must stay in a
        // named variable until both numbers are converted. Without a match the result is {0, 0}.
        if (!std::regex_search(out, m, re)) return {0, 0};
        return {std::stod(m[1]), std::stod(m[2])};
    }

    // Joins three parts of the zipped workbook into one string: the styles, the first sheet and
    // the core properties. A search in it therefore finds a text in whichever part holds it, and
    // does not tell which one.
    static std::string styles_xml(const std::string& xlsx) {
        zip_error_t err;
        zip_error_init(&err);
        // The 0 tells libzip not to free the buffer: the archive reads straight from the caller's
        // string, which has to outlive the zip_close below.
        zip_source_t* src = zip_source_buffer_create(xlsx.data(), xlsx.size(), 0, &err);
        zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
        std::string out = test::zip_part(z, "xl/styles.xml") + test::zip_part(z, "xl/worksheets/sheet1.xml") +
                          test::zip_part(z, "docProps/core.xml");
        zip_close(z);
        return out;
    }

    // A one-sided record with the amounts the grouping rules are about.
    static Report figures_report() {
        // Built by hand instead of from books, so each cell can aim at one formatting rule. The
        // "dc" columns expect a Dr or Cr after the amount, the "r" columns a plain amount.
        Report r;
        r.title = "Checks";
        r.key = "trial_balance";
        r.subtitle = "01-Apr-2026 to 30-Apr-2026";
        r.columns = {{"Particulars", "l"}, {"Opening", "dc"}, {"Debit", "r"}, {"Credit", "r"}, {"Closing", "dc"}};
        ReportRow a;
        // The values cover a lakh (1,50,000.00 Dr), a crore (1,23,45,678.50), a cell with nothing
        // in it, and -0.004, which rounds to zero and must lose both its minus sign and its side.
        a.cells = {std::string("Big"), 150000.0, 12345678.5, ReportCell{}, -0.004};
        a.bold = true;
        ReportRow b;
        // A negative amount in a "dc" column turns into a credit, so -1500 shows as 1,500.00 Cr.
        // The "n/a" puts text where the column expects a number.
        b.cells = {std::string("Small"), -1500.0, std::string("n/a"), 1.0, 1234567.5};
        b.level = 1;
        r.rows = {a, b};
        r.footer = {{std::string("Grand Total"), ReportCell{}, 12345678.5, 1.0, ReportCell{}}};
        r.notes = {"A note under the table."};
        return r;
    }
};

TEST_F(Export, HeaderLinesCollapseTheAddressAndJoinTheContacts) {
    EXPECT_EQ(acc_export::header_lines(company_row()),
              (std::vector<std::string>{"12 Mill Road, Tiruppur", "0421 555 0101 \u00b7 accounts@asha.example",
                                        "GSTIN: 33ABCDE1234F1Z5"}));
    // With the phone gone the e-mail must stand alone, without the dot that joined the two, and
    // the empty address and GSTIN must leave no blank lines behind.
    Transaction tx(*db);
    db->execute("UPDATE companies SET address = '', phone = '', gst = '' WHERE id = ?", {company});
    tx.commit();
    EXPECT_EQ(acc_export::header_lines(company_row()), (std::vector<std::string>{"accounts@asha.example"}));
}

TEST_F(Export, PdfShowsIndianGroupingDrCrAndTheCompanyHeader) {
    test::PdfFile pdf(to_pdf(figures_report(), company_row()));
    ASSERT_TRUE(pdf.qpdf_ok());
    const std::string text = pdf.text();
    for (const char* want : {"ASHA TEXTILES", "12 Mill Road, Tiruppur", "GSTIN: 33ABCDE1234F1Z5", "Checks",
                             "1,50,000.00 Dr", "1,23,45,678.50", "0.00", "1,500.00 Cr", "12,34,567.50 Dr", "n/a",
                             "Grand Total", "A note under the table.", "Page 1", "Asha Textiles \u00b7 Checks"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    // The -0.004 in the Closing column would print this if the sign were taken before rounding.
    EXPECT_EQ(text.find("-0.00"), std::string::npos);
    EXPECT_NE(bare(text).find("ASHACOP"), std::string::npos);  // the watermark, drawn across the page
}

TEST_F(Export, PageTurnsByColumnsAndSides) {
    // One cash sale in the period gives all four reports below something to print.
    voucher("sales", "2026-04-20", {{cash, 300}, {sales, -300}});
    Books b = books();
    const records::Company co = company_row();
    struct Case {
        std::string name;
        Report report;
        bool landscape;
    };
    // A page turns on its side for two reasons: many columns, as in the ledger with seven, or two
    // sides next to each other, as in the balance sheet. Six and five columns still fit upright.
    std::vector<Case> cases = {
        {"ledger, 7 columns", ledger_report(b, cash, "2026-04-01", "2026-04-30"), true},
        {"day book, 6 columns", day_book(b, "2026-04-01", "2026-04-30"), false},
        {"balance sheet", balance_sheet(b, "2026-04-30"), true},
        {"trial balance, 5 columns", trial_balance(b, "2026-04-01", "2026-04-30"), false},
    };
    for (const auto& c : cases) {
        test::PdfFile pdf(to_pdf(c.report, co));
        EXPECT_TRUE(pdf.qpdf_ok()) << c.name;
        auto [w, h] = page_size(pdf);
        EXPECT_EQ(w > h, c.landscape) << c.name << " " << w << "x" << h;
        EXPECT_NE(pdf.text().find(c.report.title), std::string::npos) << c.name;
    }
}

TEST_F(Export, TwoSidedPdfAndWorkbookPlaceTheSidesSideBySide) {
    // A sale of 300 with no purchases or expenses makes a gross profit of 300, which has to be
    // carried out of the trading account and brought into the one below it.
    voucher("sales", "2026-04-20", {{cash, 300}, {sales, -300}});
    Books b = books();
    Report pl = profit_loss(b, "2026-04-01", "2026-04-30");
    test::PdfFile pdf(to_pdf(pl, company_row()));
    ASSERT_TRUE(pdf.qpdf_ok());
    const std::string text = pdf.text();
    for (const char* want : {"Trading account", "Profit & Loss account", "Gross Profit c/o", "Gross Profit b/f",
                             "Net Profit", "Total", "Particulars (Debit)", "Particulars (Credit)"})
        EXPECT_NE(text.find(want), std::string::npos) << want;

    auto x = test::read_xlsx(to_xlsx(pl, company_row()));
    EXPECT_EQ(x.name, "Profit & Loss A-c");
    // Company, three header lines, title, subtitle, an empty row, then the trading label.
    EXPECT_EQ(x.text("A1"), "ASHA TEXTILES");
    // The title is in row 5 because the company name takes row 1 and its three header lines rows 2
    // to 4. A company with fewer header lines would move every row reference in this test up.
    EXPECT_EQ(x.text("A5"), "Profit & Loss A/c");
    EXPECT_EQ(x.text("A6"), "01-Apr-2026 to 30-Apr-2026");
    EXPECT_EQ(x.text("A8"), "Trading account");
    EXPECT_EQ(x.text("A9"), "Particulars (Debit)");
    EXPECT_EQ(x.text("C9"), "Amount");
    EXPECT_EQ(x.text("D9"), "Particulars (Credit)");
    // The debit side fills columns A to C and the credit side D to F. Row 10 has the group with
    // its total in F, and row 11 the ledger below it with its amount one column further in, in E.
    EXPECT_EQ(x.text("D10"), "Sales Accounts");
    EXPECT_EQ(x.cells.at("F10").kind, "number");
    EXPECT_EQ(x.text("F10"), "300");
    EXPECT_EQ(x.cells.at("E11").kind, "number");  // a ledger's inner amount
    EXPECT_FALSE(x.cells.at("E11").bold);
    EXPECT_NEAR(x.widths.at(0), 42 + kPad, 0.001);
    // Widths are counted from 0, so index 4 is column E, an inner amount column.
    EXPECT_NEAR(x.widths.at(4), 16 + kPad, 0.001);
}

TEST_F(Export, WorkbookCellsHaveTheirTypesAndFormats) {
    const std::string bytes = to_xlsx(figures_report(), company_row());
    auto x = test::read_xlsx(bytes);
    EXPECT_EQ(x.name, "Checks");
    EXPECT_EQ(x.text("A1"), "ASHA TEXTILES");
    EXPECT_TRUE(x.cells.at("A1").bold);
    EXPECT_EQ(x.text("A2"), "12 Mill Road, Tiruppur");
    EXPECT_EQ(x.text("A3"), "0421 555 0101 \u00b7 accounts@asha.example");
    EXPECT_EQ(x.text("A4"), "GSTIN: 33ABCDE1234F1Z5");
    EXPECT_EQ(x.text("A5"), "Checks");
    EXPECT_EQ(x.text("A6"), "01-Apr-2026 to 30-Apr-2026");
    // Row 8 is the heading row.
    EXPECT_EQ(x.text("A8"), "Particulars");
    EXPECT_EQ(x.text("E8"), "Closing");
    EXPECT_TRUE(x.cells.at("B8").bold);
    // Amounts are numbers; Dr/Cr columns text; text in an amount column stays text.
    EXPECT_EQ(x.cells.at("B9").kind, "text");
    EXPECT_EQ(x.text("B9"), "1,50,000.00 Dr");
    EXPECT_EQ(x.cells.at("C9").kind, "number");
    // The sheet stores the bare number and leaves the grouping to the cell's format, so the value
    // is compared as a number, not as the text a reader sees on screen.
    EXPECT_EQ(std::stod(x.text("C9")), 12345678.5);
    // An empty amount may be missing from the sheet or be there as a blank cell that only carries
    // a style. Both pass, but a 0 or an empty text would not.
    EXPECT_FALSE(x.has("D9") && x.cells.at("D9").kind != "blank");
    EXPECT_EQ(x.text("E9"), "0.00");
    EXPECT_TRUE(x.cells.at("A9").bold);
    EXPECT_EQ(x.text("B10"), "1,500.00 Cr");
    EXPECT_EQ(x.cells.at("C10").kind, "text");
    EXPECT_EQ(x.text("C10"), "n/a");
    EXPECT_EQ(x.cells.at("D10").kind, "number");
    // The footer follows the two data rows directly, then row 12 stays empty and the note comes in
    // row 13.
    EXPECT_EQ(x.text("A11"), "Grand Total");
    EXPECT_TRUE(x.cells.at("A11").bold);
    EXPECT_EQ(x.cells.at("C11").kind, "number");
    EXPECT_EQ(x.text("A13"), "A note under the table.");
    EXPECT_NEAR(x.widths.at(0), 40 + kPad, 0.001);
    EXPECT_NEAR(x.widths.at(1), 17 + kPad, 0.001);

    const std::string xml = styles_xml(bytes);
    // A number format takes at most two conditions, so amounts from one crore and from one lakh
    // have patterns of their own and smaller ones fall to the last. 12345678.5 meets the first and
    // shows as 1,23,45,678.50. The signs are escaped because this is raw XML.
    EXPECT_NE(xml.find("[&gt;=10000000]##\\,##\\,##\\,##0.00;[&gt;=100000]##\\,##\\,##0.00;##,##0.00"),
              std::string::npos);
    // In Excel's header codes &C starts the centre section, &40 sets the font size and &K the
    // colour, so the watermark is a large pale grey page header.
    EXPECT_NE(xml.find("&amp;C&amp;40&amp;KD0D0D0ASHA COPY"), std::string::npos);  // watermark header
    EXPECT_NE(xml.find("&amp;RPage &amp;P of &amp;N"), std::string::npos);
    EXPECT_NE(xml.find("orientation=\"portrait\""), std::string::npos);
    // A height of 0 lets the sheet run to as many pages as it needs, instead of squeezing a long
    // report onto one.
    EXPECT_NE(xml.find("fitToHeight=\"0\""), std::string::npos);
    EXPECT_NE(xml.find("<dc:title>Checks</dc:title>"), std::string::npos);
    EXPECT_NE(xml.find("<dc:creator>Asha Textiles</dc:creator>"), std::string::npos);
    EXPECT_NE(xml.find("<pane "), std::string::npos);  // frozen below the headings
}

TEST_F(Export, EmptyPeriodPrintsTheNoticeAndTheWorkbookOnlyTheHeadings) {
    Books b = books();
    Report d = day_book(b, "2026-04-01", "2026-04-30");
    // Without this the footer would be written in row 9, straight under the headings, and the
    // check at the end that nothing stands below row 8 would fail.
    d.footer.clear();
    test::PdfFile pdf(to_pdf(d, company_row()));
    ASSERT_TRUE(pdf.qpdf_ok());
    EXPECT_NE(squash(pdf.text()).find("No entries in this period."), std::string::npos);
    auto x = test::read_xlsx(to_xlsx(d, company_row()));
    EXPECT_EQ(x.text("A8"), "Date");
    // Dropping one character leaves the row number because the day book's six columns all have
    // single-letter names: "F8" gives 8.
    for (const auto& [ref, cell] : x.cells) EXPECT_LT(std::stoi(ref.substr(1)), 9) << ref << " " << cell.text;
}

TEST_F(Export, WatermarkSwitchedOffLeavesBothFilesWithoutIt) {
    // The watermark text stays in the row and just the switch is turned off, so this shows that
    // the switch alone decides.
    Transaction tx(*db);
    db->execute("UPDATE companies SET watermark_on = 0 WHERE id = ?", {company});
    tx.commit();
    test::PdfFile pdf(to_pdf(figures_report(), company_row()));
    EXPECT_EQ(bare(pdf.text()).find("ASHACOP"), std::string::npos);
    EXPECT_EQ(styles_xml(to_xlsx(figures_report(), company_row())).find("&amp;C&amp;40"), std::string::npos);
}

// The order shows in the long ledger title: its first 31 characters end at "Narasimha T", and
// dropping the colon then leaves 30. Cleaning first would have made room for one more letter,
// "Te". A colon is dropped, the other forbidden characters become a dash, and an empty title falls
// back to "Report".
TEST_F(Export, SheetNamesAreCutThenCleaned) {
    struct Case {
        std::string title, sheet;
    };
    for (const auto& c : std::vector<Case>{
             {"Trial Balance", "Trial Balance"},
             {"Profit & Loss A/c", "Profit & Loss A-c"},
             {"Ledger: Sri Lakshmi Narasimha Textile Traders", "Ledger Sri Lakshmi Narasimha T"},
             {"Group Summary: [Old] *Parties?", "Group Summary -Old- -Parties-"},
             {"", "Report"},
         })
        EXPECT_EQ(acc_export::sheet_name(c.title), c.sheet) << c.title;
    // The workbook takes the cleaned name.
    Report r = figures_report();
    r.title = "Ledger: Sri Lakshmi Narasimha Textile Traders";
    EXPECT_EQ(test::read_xlsx(to_xlsx(r, company_row())).name, "Ledger Sri Lakshmi Narasimha T");
}

TEST_F(Export, CashBookCarriesItsLedgerBelow) {
    voucher("sales", "2026-04-20", {{cash, 300}, {sales, -300}}, "Counter sale");
    Books b = books();
    Report cb = cash_bank_book(b, "2026-04-01", "2026-04-30", "cash");
    // The detail report is attached by hand here, and both exporters are expected to print it
    // after the main table.
    cb.detail = std::make_shared<Report>(ledger_report(b, cash, "2026-04-01", "2026-04-30"));
    test::PdfFile pdf(to_pdf(cb, company_row()));
    ASSERT_TRUE(pdf.qpdf_ok());
    const std::string text = squash(pdf.text());
    EXPECT_NE(text.find("Cash Book"), std::string::npos);
    EXPECT_NE(text.find("Ledger: Cash"), std::string::npos);
    EXPECT_NE(text.find("Closing Balance"), std::string::npos);
    auto x = test::read_xlsx(to_xlsx(cb, company_row()));
    // Heading 8, one ledger row 9, footer 10, empty 11, detail title 12, its headings 13.
    EXPECT_EQ(x.text("A12"), "Ledger: Cash");
    EXPECT_EQ(x.text("A13"), "Date");
    EXPECT_EQ(x.text("G13"), "Balance");
    // Row 14 is the ledger's opening balance, so the sale comes in row 15, named by its other
    // side, Sales.
    EXPECT_EQ(x.text("B15"), "Sales");
    EXPECT_NEAR(x.widths.at(6), 17 + kPad, 0.001);  // a column only the detail has
}

}  // namespace
}  // namespace vl::accounting
