// Web page tables, JSON records, OpenDocument sheets and old .xls workbooks.
#include <gtest/gtest.h>

#include <filesystem>

#include "exchange/reader/reader.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/temp_dir.h"

using namespace vl;
using namespace vl::filereader;

namespace {
}  // namespace

TEST(FileHtml, TablesSpansAndEntities) {
    std::string page =
        "<html><body><p>Statement</p>"
        "<table><tr><th colspan=\"3\">Head&nbsp;line</th></tr>"
        "<tr><td>A &amp; B</td><td>x<br>y</td><td colspan=40>wide</td></tr>"
        "<tr><td> </td><td></td></tr>"
        "<tr><td>&#8377;&#x20B9;  5\n 0</td></tr></table>"
        "<TABLE><TR><TD>outer<table><tr><td>inner</td></tr></table></TD></TR></TABLE>"
        "<table><tr><td>never closed</td></tr>"
        "</body></html>";
    auto s = sheets("p.html", page);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].title, "Table 1");
    ASSERT_EQ(s[0].rows.size(), 3u);  // the empty row is dropped
    EXPECT_EQ(s[0].rows[0], (CellRow{Cell("Head line"), Cell(), Cell()}));
    EXPECT_EQ(s[0].rows[1], (CellRow{Cell("A & B"), Cell("x y"), Cell("wide")}));  // a span of 40 counts as 1
    EXPECT_EQ(s[0].rows[2], (CellRow{Cell("\xE2\x82\xB9\xE2\x82\xB9 5 0")}));
    // The inner table finishes first; its cell opened a new buffer, so the
    // outer cell's text went with it and the outer table has no filled row.
    EXPECT_EQ(s[1].title, "Table 2");
    EXPECT_EQ(s[1].rows, (std::vector<CellRow>{{Cell("inner")}}));
    EXPECT_EQ(test::refusal([] { sheets("p.html", "<html><table><tr><td>open</td></tr></html>", "html"); }),
              "No table was found in this web page (HTML) file.");
}

TEST(FileJson, BiggestListOfRecords) {
    // The worked case: an object holding an object holding a list of one record.
    auto s = sheets("d.json", R"({"x": {"y": [{"a": 1, "b": {"c": 2}}]}})");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].title, "Data");
    EXPECT_EQ(s[0].rows, (std::vector<CellRow>{{Cell("a"), Cell("b.c")}, {Cell(int64_t(1)), Cell(int64_t(2))}}));

    auto t = sheets("d.json", R"({"small": [{"k": 1}], "big": [{"n": "p", "tags": ["x", {"q": 1, "r": "s"}, true],
        "in": {"list": [1, 2], "e": {}}}, {"n": "q", "extra": null, "v": 2.5}]})");
    const auto& rows = t[0].rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (CellRow{Cell("n"), Cell("tags"), Cell("in.list"), Cell("extra"), Cell("v")}));
    EXPECT_EQ(rows[1], (CellRow{Cell("p"), Cell("x; 1 s; true"), Cell("[1,2]"), Cell(), Cell()}));
    EXPECT_EQ(rows[2], (CellRow{Cell("q"), Cell(), Cell(), Cell(), Cell(2.5)}));

    EXPECT_EQ(test::refusal([] { sheets("d.json", "[1, 2, 3]", "json"); }), "No list of records was found in this JSON file.");
    EXPECT_EQ(test::refusal([] { sheets("d.json", "{bad", "json"); }), "This JSON file is not valid, so it could not be read.");
    // Nesting past any sane depth is neither a crash nor a list.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(test::refusal([&] { sheets("d.json", deep, "json"); }), "No list of records was found in this JSON file.");
    // A record whose inner list nests that deep is read, the list not written out.
    auto nested = sheets("d.json", "[{\"a\": {\"l\": " + deep + "}}]", "json");
    EXPECT_EQ(nested[0].rows[1][0], Cell("[...]"));
}

TEST(FileOds, RowsCellsAndRepeats) {
    std::string body =
        "<table:table table:name=\"Bank\">"
        "<table:table-row><table:table-cell office:value-type=\"string\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">"
        "<text:p>Date</text:p></table:table-cell>"
        "<table:table-cell><text:p>Two<text:s text:c=\"2\"/>words</text:p><text:p>line</text:p>"
        "<office:annotation xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"><text:p>note</text:p></office:annotation></table:table-cell>"
        "</table:table-row>"
        "<table:table-row table:number-rows-repeated=\"2\">"
        "<table:table-cell office:value-type=\"float\" office:value=\"12\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>"
        "<table:table-cell office:value-type=\"currency\" office:value=\"12.5\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-04-01\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-04-01T10:30:00\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>"
        "<table:table-cell table:number-columns-repeated=\"16384\"/>"
        "</table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>"
        "</table:table>"
        "<table:table><table:table-row table:number-rows-repeated=\"1048576\"/>"
        "<table:table-row><table:covered-table-cell table:number-columns-repeated=\"99\"><text:p>x</text:p></table:covered-table-cell></table:table-row>"
        "</table:table>";
    auto s = sheets("a.ods", test::make_ods(body));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].title, "Bank");
    ASSERT_EQ(s[0].rows.size(), 3u);  // the million empty rows at the end are dropped
    EXPECT_EQ(s[0].rows[0], (CellRow{Cell("Date"), Cell("Two  words\nline")}));
    DateTime day{2024, 4, 1};
    DateTime at{2024, 4, 1, 10, 30, 0};
    CellRow values{Cell(int64_t(12)), Cell(12.5), Cell(day), Cell(at), Cell(true)};
    EXPECT_EQ(s[0].rows[1], values);
    EXPECT_EQ(s[0].rows[2], values);
    // A million empty rows repeated count once; a cell repeat counts at most 60.
    EXPECT_EQ(s[1].title, "Sheet");
    ASSERT_EQ(s[1].rows.size(), 2u);
    EXPECT_TRUE(s[1].rows[0].empty());
    EXPECT_EQ(s[1].rows[1].size(), 60u);
    EXPECT_EQ(test::refusal([] { sheets("a.ods", test::make_ods("<table:table><table:table-row table:number-rows-repeated=\"x\"/></table:table>")); }),
              "This OpenDocument (.ods) file could not be opened. Save it as .xlsx or .csv and try again.");
}

TEST(FileMainSheet, MostFilledCells) {
    Sheets s(3);
    s[0].rows = {{Cell("a"), Cell("")}};
    s[1].rows = {{Cell("a"), Cell(int64_t(0))}};
    s[2].rows = {{Cell(false), Cell(0.0)}};
    EXPECT_EQ(&main_sheet(s), &s[1]);  // two filled; the first of equal ones wins
    Sheets empty(1);
    empty[0].rows = {{Cell(), Cell("")}};
    EXPECT_EQ(test::refusal([&] { main_sheet(empty); }), "The file has no data in it.");
    EXPECT_EQ(test::refusal([] { main_sheet(Sheets{}); }), "The file has no data in it.");
    EXPECT_EQ(test::refusal([] { sheets("a.pdf", "%PDF-1.7 x"); }),
              "This file (PDF) is not a type this screen can read. Please choose an Excel (.xlsx .xls .ods), CSV or text file.");
    EXPECT_EQ(test::refusal([] { sheets("a.xlsb", test::make_zip({{"xl/workbook.bin", "x"}})); }),
              "Binary Excel (.xlsb) files are not supported. In Excel use File > Save As > Excel Workbook (.xlsx).");
    EXPECT_EQ(test::refusal([] { sheets("a.csv", ""); }), "The file is empty.");
}

namespace {

// An .xls workbook written by another program (python3-xlwt): the reader
// must meet BIFF8 as Excel and its peers write it, not only broken files.
constexpr const char* kBankBook = R"py(
bank = book.add_sheet("Bank")
day = xlwt.easyxf(num_format_str="DD/MM/YYYY")
stamp = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM")
for c, head in enumerate(["Date", "Narration", "Debit", "Credit", "Cleared"]):
    bank.write(0, c, head)
bank.write(1, 0, datetime.date(2025, 4, 1), day)
bank.write(1, 1, "NEFT-Chennai Traders")
bank.write(1, 2, 12)
bank.write(1, 3, 1250.75)
bank.write(1, 4, True)
bank.write(2, 0, datetime.datetime(2025, 4, 2, 10, 30), stamp)
bank.write(2, 1, "சென்னை")
bank.write(2, 3, 5208.0)
book.add_sheet("Notes").write(0, 0, "only text")
)py";

}  // namespace

TEST(FileXls, WorkbookWrittenByAnotherProgram) {
    test::TempDir dir;
    std::string data = test::xlwt_book(dir.path(), kBankBook);
    ASSERT_FALSE(data.empty()) << "python3 with xlwt is needed (scripts/setup.sh installs python3-xlwt)";
    EXPECT_EQ(sniff("statement.bin", data), "xls");
    auto s = sheets("statement.xls", data);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].title, "Bank");
    EXPECT_EQ(s[1].title, "Notes");
    ASSERT_EQ(s[0].rows.size(), 3u);
    EXPECT_EQ(s[0].rows[0][1], Cell("Narration"));
    // Dates come back as dates whatever their display format; a whole number
    // stays whole and a decimal keeps its paise.
    EXPECT_EQ(s[0].rows[1][0], Cell(DateTime{2025, 4, 1}));
    EXPECT_EQ(s[0].rows[1][1], Cell("NEFT-Chennai Traders"));
    ASSERT_TRUE(s[0].rows[1][2].is_int()) << s[0].rows[1][2].to_text();
    EXPECT_EQ(s[0].rows[1][2].whole(), 12);
    EXPECT_EQ(s[0].rows[1][3], Cell(1250.75));
    EXPECT_EQ(s[0].rows[2][0], Cell(DateTime{2025, 4, 2, 10, 30, 0}));
    EXPECT_EQ(s[0].rows[2][1], Cell("சென்னை"));
    EXPECT_EQ(s[0].rows[2][3].number(), 5208.0);
    EXPECT_EQ(s[1].rows[0][0], Cell("only text"));
    EXPECT_EQ(main_sheet(s).title, "Bank");
}

// Formula cells give the results the file stores: FreeXL gives nothing for
// them, so they are read from the workbook's own records.
TEST(FileXls, FormulaCellsGiveTheirStoredResults) {
    test::TempDir dir;
    const std::string data = test::xlwt_book(dir.path(), R"py(
s = book.add_sheet("Invoice")
day = xlwt.easyxf(num_format_str="DD/MM/YYYY")
s.write(0, 0, "plain")
formula(s, 1, 0, "2+3", 5.0)
formula(s, 1, 1, "10/4", 2.5)
formula(s, 1, 2, "\"Cotton\"&\" yarn\"", "Cotton yarn")
formula(s, 1, 3, "\"சென்னை\"&\"\"", "சென்னை")
formula(s, 1, 4, "1=1", True)
formula(s, 1, 5, "1/0", ERROR)
formula(s, 1, 6, "\"\"", "")
formula(s, 1, 7, "DATE(2025,4,1)", datetime.date(2025, 4, 1), day)
formula(s, 2, 0, "REPT(\"அ\",5000)", "அ" * 5000)
formula(s, 2, 1, "2=1", False)
book.add_sheet("Second").write(0, 0, 1)
formula(book.get_sheet(1), 0, 1, "A1*3", 3.0)
)py");
    ASSERT_FALSE(data.empty()) << "python3 with xlwt is needed (scripts/setup.sh installs python3-xlwt)";
    auto s = sheets("book.xls", data);
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s[0].rows.size(), 3u);
    std::string tamil;
    for (int i = 0; i < 5000; ++i) tamil += "அ";
    struct Want {
        size_t row, col;
        Cell value;
    } wants[] = {
        {0, 0, Cell("plain")}, {1, 0, Cell(int64_t(5))},
        {1, 1, Cell(2.5)},     {1, 2, Cell("Cotton yarn")},
        {1, 3, Cell("சென்னை")}, {1, 4, Cell(true)},
        {1, 5, Cell()},  // an error, as error cells read
        {1, 6, Cell("")},      {1, 7, Cell(DateTime{2025, 4, 1})},
        {2, 0, Cell(tamil)},  // past one record: its CONTINUE records joined
        {2, 1, Cell(false)},
    };
    for (const auto& w : wants) {
        ASSERT_LT(w.col, s[0].rows[w.row].size());
        EXPECT_EQ(s[0].rows[w.row][w.col], w.value)
            << w.row << "," << w.col << ": " << s[0].rows[w.row][w.col].to_text();
    }
    EXPECT_EQ(s[1].rows[0][1], Cell(int64_t(3)));
}
