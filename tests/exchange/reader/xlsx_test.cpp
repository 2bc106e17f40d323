// The xlsx reader: values by type and number format, rich text, shared
// formulas, the 1904 date system, and the files it refuses.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>

#include "exchange/reader/archive/zip_archive.h"
#include "exchange/reader/reader.h"
#include "exchange/reader/xlsx/number_formats.h"
#include "exchange/reader/xlsx/xlsx_reader.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/temp_dir.h"

using namespace vl;
using namespace vl::filereader;

namespace {

// Checks the xlsx reader from its small rules up to whole files: number formats and formula
// shifting are called directly, then workbooks built in memory go through sheets(), and one on
// disk is streamed row by row. Some books are written by libxlsxwriter and others from hand-made
// XML, which allows parts a writing library would not produce. Damaged, hostile and oversized
// files must all end in the one message held here, so a change to its wording has to be made here
// too. The last test goes the other way and converts other formats to xlsx.
constexpr const char* kDamaged =
    "This Excel file could not be opened. It may be damaged or protected with a password. Open it in Excel and save "
    "it again, then try once more.";


}  // namespace

// A cell's number says nothing about being a date; only its format does. Letters in quotes or
// brackets must not count, so the d in [Red] and the quoted "dd" leave a format a Number. An m is
// a month in "mmm-yy" but minutes beside h or s, as in "mm:ss", and a bracketed [h] or [mm] means
// elapsed time.
TEST(FileXlsx, NumberFormatKinds) {
    using xlsx::NumberKind;
    struct Case {
        const char* code;
        NumberKind kind;
    } cases[] = {
        {"General", NumberKind::Number},        {"#,##0.00", NumberKind::Number},
        {"0.00%", NumberKind::Number},          {"\"Rs.\"#,##0.00", NumberKind::Number},
        {"[$\xE2\x82\xB9-4009] #,##0.00", NumberKind::Number}, {"_(* #,##0_);[Red](#,##0)", NumberKind::Number},
        {"dd/mm/yyyy", NumberKind::Date},       {"d-mmm-yy", NumberKind::Date},
        {"mmm-yy", NumberKind::Date},           {"yyyy-mm-dd hh:mm:ss", NumberKind::Date},
        {"[$-409]d mmmm yyyy;@", NumberKind::Date}, {"h:mm AM/PM", NumberKind::Time},
        {"mm:ss", NumberKind::Time},            {"hh:mm:ss", NumberKind::Time},
        {"[h]:mm:ss", NumberKind::Elapsed},     {"[mm]:ss", NumberKind::Elapsed},
        {"0.00;\"dd\"", NumberKind::Number},
    };
    // Compared as ints so that a failure prints plain numbers, with the format code after them.
    for (const auto& c : cases) EXPECT_EQ(int(xlsx::kind_of_code(c.code)), int(c.kind)) << c.code;
    // Built-in formats are stored in a file by id alone, with no code to parse, so they have a
    // lookup of their own.
    EXPECT_EQ(int(xlsx::kind_of_builtin(14)), int(NumberKind::Date));
    EXPECT_EQ(int(xlsx::kind_of_builtin(20)), int(NumberKind::Time));
    EXPECT_EQ(int(xlsx::kind_of_builtin(46)), int(NumberKind::Elapsed));
    EXPECT_EQ(int(xlsx::kind_of_builtin(4)), int(NumberKind::Number));
}

TEST(FileXlsx, ValuesFromAnExcelWrittenBook) {
    std::string book = test::lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Bank");
        // The chart sheet stands between the two worksheets, so the titles checked below also show
        // that leaving it out does not disturb the sheet after it.
        lxw_chartsheet* cs = workbook_add_chartsheet(wb, "Chart");
        lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
        chart_add_series(chart, nullptr, "=Bank!$B$1:$B$1");
        chartsheet_set_chart(cs, chart);
        lxw_worksheet* second = workbook_add_worksheet(wb, "Second");
        lxw_format* dmy = workbook_add_format(wb);
        format_set_num_format(dmy, "dd/mm/yyyy");
        lxw_format* builtin = workbook_add_format(wb);
        // Set by id rather than by code, so that the same date goes through both ways of finding a
        // format's kind.
        format_set_num_format_index(builtin, 14);
        lxw_format* stamp = workbook_add_format(wb);
        format_set_num_format(stamp, "yyyy-mm-dd hh:mm");
        lxw_format* clock = workbook_add_format(wb);
        format_set_num_format(clock, "h:mm");
        lxw_format* elapsed = workbook_add_format(wb);
        format_set_num_format(elapsed, "[h]:mm");
        lxw_format* money = workbook_add_format(wb);
        format_set_num_format(money, "#,##0.00");
        lxw_format* bold = workbook_add_format(wb);
        format_set_bold(bold);
        worksheet_write_string(ws, 0, 0, "Text", nullptr);
        worksheet_write_number(ws, 0, 1, 42, nullptr);
        worksheet_write_number(ws, 0, 2, 1234.5, money);
        worksheet_write_boolean(ws, 0, 3, 1, nullptr);
        lxw_datetime d = {2024, 3, 31, 0, 0, 0};
        worksheet_write_datetime(ws, 1, 0, &d, dmy);
        worksheet_write_datetime(ws, 1, 1, &d, builtin);
        lxw_datetime t = {2024, 3, 31, 14, 5, 0};
        worksheet_write_datetime(ws, 1, 2, &t, stamp);
        // Times are fractions of a day: 0.75 is 18 hours and 1.5 is 36 hours. Only the format
        // tells a time of day from a length of time that may pass 24 hours.
        worksheet_write_number(ws, 1, 3, 0.75, clock);
        worksheet_write_number(ws, 1, 4, 1.5, elapsed);
        // The casts are there because the library's tuple takes a non-const char pointer. The null
        // at the end of the array below marks where the runs stop.
        lxw_rich_string_tuple a = {nullptr, (char*)"Rich "}, b = {bold, (char*)"bold"}, c = {nullptr, (char*)" text"};
        lxw_rich_string_tuple* rich[] = {&a, &b, &c, nullptr};
        worksheet_write_rich_string(ws, 3, 1, rich, nullptr);  // row 3: row 2 is left out
        // The library does not calculate; 84 is the result stored beside the formula, and that
        // stored value is what the reader must return.
        worksheet_write_formula_num(ws, 3, 3, "=B1*2", nullptr, 84);
        worksheet_merge_range(ws, 4, 0, 4, 2, "Merged", nullptr);
        worksheet_write_string(second, 0, 0, "Only", nullptr);
    });
    auto s = sheets("book.xlsx", book);
    ASSERT_EQ(s.size(), 2u);  // the chart sheet is not a worksheet
    EXPECT_EQ(s[0].title, "Bank");
    EXPECT_EQ(s[1].title, "Second");
    const auto& r = s[0].rows;
    ASSERT_EQ(r.size(), 5u);
    // The whole number 42 comes back as an integer and 1234.5 as a double, so the type of each
    // expected Cell matters as well as its value.
    EXPECT_EQ(r[0], (CellRow{Cell("Text"), Cell(int64_t(42)), Cell(1234.5), Cell(true)}));
    DateTime day{2024, 3, 31};
    DateTime at{2024, 3, 31, 14, 5, 0};
    // Clock counts microseconds, and its flag is true for elapsed time. The LL keeps the product
    // in 64 bits, as 18 * 3600 * 1000000 is too large for a 32-bit int.
    EXPECT_EQ(r[1], (CellRow{Cell(day), Cell(day), Cell(at), Cell(Clock{18LL * 3600 * 1000000, false}),
                             Cell(Clock{36LL * 3600 * 1000000, true})}));
    EXPECT_TRUE(r[2].empty());  // a row the file leaves out comes as an empty row
    EXPECT_EQ(r[3][1], Cell("Rich bold text"));
    EXPECT_EQ(r[3][3], Cell(int64_t(84)));
    // Formulas are kept apart from the values, under a zero-based row and column, with the equals
    // sign put in front.
    EXPECT_EQ(s[0].formulas.at({3, 3}), "=B1*2");
    EXPECT_EQ(r[4][0], Cell("Merged"));
    ASSERT_EQ(s[0].merged.size(), 1u);
    // First row, first column, last row, last column, all zero-based and inclusive.
    EXPECT_EQ(s[0].merged[0], (CellRange{4, 0, 4, 2}));
}

TEST(FileXlsx, HandWrittenParts) {
    // Shared strings with rich runs and a phonetic run; inline strings; errors;
    // shared formulas; a date cell in ISO form; escaped characters.
    std::vector<std::string> shared = {"<t>plain</t>", "<r><t>Ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r><rPh><t>ignored</t></rPh>",
                                       "<t>line_x000D__x000A_two</t>"};
    // A cell's s attribute is an index into cellXfs, not a format id. s="1" picks the second xf,
    // whose id 164 leads to the date code declared in numFmts.
    std::string styles =
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd\\-mm\\-yyyy\"/></numFmts>"
        "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs>";
    // Edge cases sit among the plain cells: D1 points to shared string 99 when there are three,
    // row 2 has no E2, and the last cell of row 5 has no reference, so it takes the column after
    // B5.
    std::string data =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
        "<c r=\"D1\" t=\"s\"><v>99</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"B2\" t=\"e\"><v>#DIV/0!</v></c>"
        "<c r=\"C2\" t=\"d\"><v>2024-02-29T00:00:00</v></c><c r=\"D2\" s=\"1\"><v>45351</v></c>"
        "<c r=\"F2\" t=\"str\"><f>CONCAT(A2,\"x\")</f><v>inlinex</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"B3\"><f t=\"shared\" ref=\"B3:B5\" si=\"0\">A3*2+$A$1+SUM(A$3:A3)</f><v>2</v></c></row>"
        "<row r=\"4\"><c r=\"A4\"><v>2.5</v></c><c r=\"B4\"><f t=\"shared\" si=\"0\"/><v>5</v></c></row>"
        "<row r=\"5\"><c r=\"A5\"><v>1E3</v></c><c r=\"B5\"><f t=\"shared\" si=\"0\"/><v>2000</v></c><c><v>-7</v></c></row>";
    auto s = sheets("h.xlsx", test::hand_xlsx({{"One", data}}, shared, styles));
    const auto& r = s[0].rows;
    ASSERT_EQ(r.size(), 5u);
    // The runs of rich text are joined and the phonetic run is dropped, the _x000D_ and _x000A_
    // escapes become a carriage return and a line feed, and the string index out of range gives an
    // empty cell.
    EXPECT_EQ(r[0], (CellRow{Cell("plain"), Cell("Rich "), Cell("line\r\ntwo"), Cell()}));
    DateTime leap{2024, 2, 29};
    // The ISO text in C2 and the serial 45351 in D2 are the same day, 29 February 2024. An error
    // comes back as its text, and the missing E2 as an empty cell that keeps F2 in its column.
    EXPECT_EQ(r[1], (CellRow{Cell("inline"), Cell("#DIV/0!"), Cell(leap), Cell(leap), Cell(), Cell("inlinex")}));
    EXPECT_EQ(s[0].formulas.at({1, 5}), "=CONCAT(A2,\"x\")");
    EXPECT_EQ(r[2], (CellRow{Cell(int64_t(1)), Cell(int64_t(2))}));
    EXPECT_EQ(r[3], (CellRow{Cell(2.5), Cell(int64_t(5))}));
    // 1E3 is whole but written with an exponent, so it comes back as a double, while 2000 is an
    // integer.
    EXPECT_EQ(r[4], (CellRow{Cell(1000.0), Cell(int64_t(2000)), Cell(int64_t(-7))}));
    EXPECT_EQ(s[0].formulas.at({2, 1}), "=A3*2+$A$1+SUM(A$3:A3)");
    // B4 and B5 carry only the shared index, so their text is worked out from B3 by the distance
    // in rows. One row down, A3 becomes A4, while $A$1 and the fixed row in A$3 stay as they are.
    EXPECT_EQ(s[0].formulas.at({3, 1}), "=A4*2+$A$1+SUM(A$3:A4)");
    EXPECT_EQ(s[0].formulas.at({4, 1}), "=A5*2+$A$1+SUM(A$3:A5)");
}

// Moves a formula by rows and columns as a copy in Excel would. A dollar sign pins its own part
// only: two rows down and one column right, B$2 becomes C$2 and $C3 becomes $C5. Things that
// merely look like cells must stay: the function LOG10, the quoted "A1", the sheet name and the E3
// inside 1.5E3. A reference pushed above row 1 turns into #REF!.
TEST(FileXlsx, FormulaShift) {
    struct Case {
        const char* in;
        int rows, cols;
        const char* out;
    } cases[] = {
        {"A1+B$2+$C3+$D$4", 2, 1, "B3+C$2+$C5+$D$4"},
        {"SUM(A1:A10)*LOG10(B1)", 1, 0, "SUM(A2:A11)*LOG10(B2)"},
        {"\"A1\"&'My Sheet'!A1", 1, 1, "\"A1\"&'My Sheet'!B2"},
        {"Data!C:C", 0, 2, "Data!E:E"},
        {"A1", -1, 0, "#REF!"},
        {"TRUE+1.5E3", 3, 3, "TRUE+1.5E3"},
    };
    for (const auto& c : cases) EXPECT_EQ(xlsx::shift_formula(c.in, c.rows, c.cols), c.out) << c.in;
}

TEST(FileXlsx, Dates1904) {
    std::string styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
    std::string data = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>43555.5</v></c></row>";
    auto s1904 = sheets("d.xlsx", test::hand_xlsx({{"S", data}}, {}, styles, true));
    EXPECT_EQ(s1904[0].rows[0], (CellRow{Cell(DateTime{1904, 1, 1}), Cell(DateTime{2023, 4, 1, 12, 0, 0})}));
    auto s1900 = sheets("d.xlsx", test::hand_xlsx({{"S", data}}, {}, styles, false));
    EXPECT_EQ(s1900[0].rows[0][1], Cell(DateTime{2019, 3, 31, 12, 0, 0}));
}

TEST(FileXlsx, RefusedFiles) {
    // A document type declaration, with the entity that would expand it.
    std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Entity b expands to only 50 characters, so the size of the text is no reason to refuse this
    // sheet; the declaration itself has to be.
    std::string bomb_sheet = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                             "<worksheet xmlns=\"" + ns + "\"><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData></worksheet>";
    // Neither the row nor the cell has a reference, so the reader has to count positions itself
    // and put the value at A1.
    std::string good = test::hand_xlsx({{"S", "<row><c><v>1</v></c></row>"}});
    // Put the declaration into the otherwise good workbook's sheet.
    std::string with_dtd = test::make_zip({
        {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r\" "
                        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                            "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", bomb_sheet},
    });
    EXPECT_EQ(test::refusal([&] { sheets("dtd.xlsx", with_dtd); }), kDamaged);
    // The same workbook without the declaration reads.
    EXPECT_EQ(sheets("good.xlsx", good)[0].rows[0][0], Cell(int64_t(1)));
    // A zip bomb: shared strings that inflate past the cap on what is kept in memory.
    std::string bomb = test::make_zip_with_zeros(
        {{"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"},
         {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\"><sheets/></workbook>"}},
        "xl/sharedStrings.xml", archive::kMaxKeptMember + 1);
    // Zeros compress so well that the file stays under 1 MiB, so its own size gives no warning.
    // The limit has to apply to the inflated member.
    EXPECT_LT(bomb.size(), 1u << 20);
    EXPECT_EQ(test::refusal([&] { sheets("bomb.xlsx", bomb); }), kDamaged);
    // Damaged, truncated, and not a workbook at all.
    EXPECT_EQ(test::refusal([&] { sheets("cut.xlsx", good.substr(0, good.size() / 2), "xlsx"); }), kDamaged);
    // A zip with a worksheet path but no workbook part, and broken XML inside, gets the same
    // message rather than an error of its own.
    EXPECT_EQ(test::refusal([&] { sheets("x.xlsx", test::make_zip({{"xl/worksheets/a.xml", "<junk"}})); }), kDamaged);
}

TEST(FileXlsx, ZipMemberCap) {
    // One member of 10 MiB of zeros. A cap of 1 MiB must throw instead of returning a shortened
    // member, a cap of 20 MiB gives it whole, and head returns just the first bytes asked for.
    std::string z = test::make_zip_with_zeros({}, "big.bin", 10u << 20);
    auto zip = archive::ZipArchive::from_memory(z);
    EXPECT_THROW(zip->read("big.bin", 1u << 20), archive::ZipError);
    EXPECT_EQ(zip->read("big.bin", 20u << 20).size(), 10u << 20);
    EXPECT_EQ(zip->head("big.bin", 5), std::string(5, '\0'));
}

TEST(FileXlsx, StreamsRowsFromAFile) {
    test::TempDir dir;
    auto path = (dir / "s.xlsx").string();
    std::string data;
    for (int i = 1; i <= 50; ++i) data += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(i) + "</v></c></row>";
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before it is read.
    std::ofstream(path, std::ios::binary) << test::hand_xlsx({{"S", data}}, {}, {}, false, "");
    // Starts at -1, so the 0 expected below shows that the callback was really called and told of
    // no declared rows.
    int declared = -1, seen = 0;
    // The index is zero-based while the sheet's rows count from 1, hence index + 1. Returning
    // false on the tenth row must end the reading, although fifty are there.
    for_each_xlsx_row(path, 0, [&](int rows) { declared = rows; }, [&](int index, CellRow& cells) {
        EXPECT_EQ(cells[0], Cell(int64_t(index + 1)));
        return ++seen < 10;
    });
    EXPECT_EQ(declared, 0);  // no dimension in this file
    EXPECT_EQ(seen, 10);
}

TEST(FileEnsureXlsx, ConvertsAndCleansTitles) {
    // An xlsx comes back unchanged, even a damaged one.
    std::string damaged = test::make_zip({{"xl/workbook.xml", "<not closed"}});
    // The bytes are handed back as they came, so a damaged workbook is not noticed here but only
    // when it is read.
    auto same = ensure_xlsx("a.xlsx", damaged);
    EXPECT_EQ(same.first, "a.xlsx");
    EXPECT_EQ(same.second, damaged);
    // An HTML page of two tables whose titles clash after cleaning.
    auto conv = ensure_xlsx("dir/Report.final.csv", "a,b\n1,2\n");
    // The folder is dropped and only the last extension replaced, so the dot inside the name
    // survives.
    EXPECT_EQ(conv.first, "Report.final.xlsx");
    auto back = sheets(conv.first, conv.second);
    EXPECT_EQ(back[0].title, "Sheet1");
    // CSV fields are text, and they stay text through the conversion: "1" does not become a
    // number.
    EXPECT_EQ(back[0].rows, (std::vector<CellRow>{{Cell("a"), Cell("b")}, {Cell("1"), Cell("2")}}));

    std::string ods = test::make_ods(
        "<table:table table:name=\"Long name with/slash and more text here\"><table:table-row><table:table-cell "
        "office:value-type=\"date\" office:date-value=\"2024-01-02\" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/></table:table-row></table:table>"
        "<table:table table:name=\"LONG NAME WITH:SLASH AND MORE TEXT HERE\"><table:table-row><table:table-cell><text:p>x</text:p></table:table-cell></table:table-row></table:table>");
    // With no name to build on, the result is called file.xlsx.
    auto c2 = ensure_xlsx("", ods);
    EXPECT_EQ(c2.first, "file.xlsx");
    auto b2 = sheets(c2.first, c2.second);
    ASSERT_EQ(b2.size(), 2u);
    EXPECT_EQ(b2[0].title, "Long name with slash and mor");
    // A slash or colon becomes a space and long titles are cut, here to 28 characters. The two
    // titles then differ only in case, which counts as a clash because Excel ignores case in sheet
    // names, so the second is cut shorter to make room for " 2".
    EXPECT_EQ(b2[1].title, "LONG NAME WITH SLASH AND  2");
    // The date is still a date after the round trip, so its cell was written with a date format
    // and not as a bare number.
    EXPECT_EQ(b2[0].rows[0][0], Cell(DateTime{2024, 1, 2}));
    EXPECT_EQ(test::refusal([] { ensure_xlsx("a.txt", " "); }), "The file is empty.");
}
