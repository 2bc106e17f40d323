// Lists read as streams: files the tests write (CSV in UTF-8 with and without
// its mark, in Windows-1252, with semicolons; xlsx written with
// libxlsxwriter), the column guess, numbers, dates and bill grouping.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "exchange/lists/list_table.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/long_words.h"
#include "tests/support/temp_dir.h"

namespace vl::test {
namespace {

using namespace vl::exchange;

// Writes small and large list files into a temporary folder and reads them back as streams through
// Table, which settles delimiter, encoding and headers before the rows are read. Cells then go
// through cell_text, number_in_cell or parse_date, and what cannot be read comes back as an
// ImportError whose wording is checked. The last tests need no file: they guess which column holds
// which field and pass rows with that mapping to ListRecords, which joins them into bills.
std::vector<CellRow> read_all(Table& t) {
    std::vector<CellRow> out;
    // The callback gets each row by reference, so it is copied to outlive the call; returning true
    // asks for the next row.
    t.rows([&](CellRow& r) {
        out.push_back(r);
        return true;
    });
    return out;
}

class Lists : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        auto p = dir.path() / name;
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // disk before a Table opens the file.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Opening and reading are both inside the try, as a file may be refused at either step. With
    // no refusal a marker text comes back, which matches none of the expected messages.
    std::string refusal(const std::string& name, const std::string& bytes) {
        try {
            auto p = write(name, bytes);
            Table t(p, name, bytes.size());
            read_all(t);
        } catch (const ImportError& e) {
            return e.what();
        }
        return "(no refusal)";
    }
    TempDir dir;
};

TEST_F(Lists, EmptyFilesAndFilesOfBlankRowsHaveNoRows) {
    EXPECT_EQ(refusal("a.csv", ""), "The file has no rows.");
    // A row of nothing but spaces and commas counts as blank.
    EXPECT_EQ(refusal("b.csv", "\n\n ,, \n"), "The file has no rows.");
}

TEST_F(Lists, APdfChosenAsAListIsRefusedByItsKind) {
    EXPECT_NE(refusal("x.csv", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n").find("PDF"), std::string::npos);
}

TEST_F(Lists, SemicolonsRupeesAndThousandsInUtf8) {
    // The three escaped bytes are the rupee sign. The literal is split after them because the
    // digit 1 would otherwise be read as part of the last hex escape. The comma in 1,250.50 must
    // not be taken for the delimiter.
    const std::string csv = "Item;Qty;Rate\nCotton;2;\xE2\x82\xB9" "1,250.50\n";
    auto p = write("s.csv", csv);
    Table t(p, "s.csv", csv.size());
    EXPECT_EQ(t.delimiter(), ';');
    EXPECT_EQ(t.headers(), (std::vector<std::string>{"Item", "Qty", "Rate"}));
    auto rows = read_all(t);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*number_in_cell(row_cell(rows[0], 2), "Rate"), 1250.5);
}

TEST_F(Lists, Cp1252AndTheByteOrderMark) {
    // The bytes E9, FC and F6 stand alone here, which is not valid UTF-8, so the file has to be
    // read as Windows-1252, where they are é, ü and ö.
    const std::string cp = "Name,City\nJos\xE9 M\xFCller,K\xF6ln\n";
    auto p = write("c.csv", cp);
    Table t(p, "c.csv", cp.size());
    EXPECT_EQ(t.encoding(), "cp1252");
    EXPECT_EQ(cell_text(row_cell(read_all(t)[0], 0)), "José Müller");

    const std::string bom = "\xEF\xBB\xBFName,City\nAsha,Madurai\n";
    auto q = write("b.csv", bom);
    Table u(q, "b.csv", bom.size());
    EXPECT_EQ(u.encoding(), "utf-8-sig");
    // A mark left in place would stick to the first header, and it would no longer equal Name.
    EXPECT_EQ(u.headers()[0], "Name");
}

TEST_F(Lists, ALargeCsvIsReadInPiecesWithQuotedLineBreaks) {
    std::string csv = "Name,Address\n";
    // Each address holds a line break, a comma and doubled quotes, and the file comes to over 2
    // MB, so a piece may end in the middle of a quoted cell.
    for (int i = 0; i < 60000; ++i) csv += "Party " + std::to_string(i) + ",\"Line one\r\nLine two, \"\"B\"\"\"\r\n";
    auto p = write("big.csv", csv);
    Table t(p, "big.csv", csv.size());
    int n = 0;
    bool right = true;
    t.rows([&](CellRow& r) {
        // One flag gathers the result of all the rows; comparing with n also proves that they
        // arrive in file order.
        right = right && cell_text(row_cell(r, 1)) == "Line one\r\nLine two, \"B\"" &&
                cell_text(row_cell(r, 0)) == "Party " + std::to_string(n);
        ++n;
        return true;
    });
    EXPECT_EQ(n, 60000);
    EXPECT_TRUE(right);
    EXPECT_DOUBLE_EQ(t.fraction(), 1.0);
}

TEST_F(Lists, DatesAsCellsAndTexts) {
    struct Case {
        std::string text, iso;
    };
    // 46117 is a spreadsheet's day count, which gives 5 April 2026, while the eight digits of
    // 20260405 are year, month and day. In 05/04/26 the day comes first and 26 means 2026.
    const Case cases[] = {{"46117", "2026-04-05"},    {"5-Apr-2026", "2026-04-05"}, {"05/04/26", "2026-04-05"},
                          {"20260405", "2026-04-05"}, {"05-04-2026", "2026-04-05"}, {"2026-04-05", "2026-04-05"}};
    for (const auto& c : cases) EXPECT_EQ(parse_date(Cell(c.text)), c.iso) << c.text;
    auto fails = [](const std::string& text) {
        try {
            parse_date(Cell(text));
        } catch (const ImportError& e) {
            return std::string(e.what());
        }
        return std::string("(no refusal)");
    };
    EXPECT_EQ(fails("31-02-2026"), "wrong date \"31-02-2026\" (use DD-MM-YYYY)");
    // This day exists, so it is its year that is refused, with the same words as an impossible
    // day.
    EXPECT_EQ(fails("05-04-1985"), "wrong date \"05-04-1985\" (use DD-MM-YYYY)");
    EXPECT_EQ(fails(""), "no date");
}

// A cell of a million characters that is no number or no date: the refusal
// quotes only its start.
TEST_F(Lists, AMillionCharacterCellIsQuotedByItsStart) {
    for (const auto& [kind, word] : long_words()) {
        // The x in front keeps a word made of digits from being read as a number.
        for (const auto& read : std::vector<std::function<void()>>{[&] { parse_date(Cell(word)); },
                                                                   [&] { number_in_cell(Cell("x" + word), "Rate"); }}) {
            try {
                read();
                ADD_FAILURE() << kind << ": read";
            } catch (const ImportError& e) {
                const std::string said = e.what();
                EXPECT_LT(said.size(), 200u) << kind;
                // The bytes are an ellipsis, which has to stand right before the closing quote to
                // show that the text was cut.
                EXPECT_NE(said.find("\xE2\x80\xA6\""), std::string::npos) << kind;
            }
        }
    }
}

TEST_F(Lists, AWorkbookDateCellReadsAsItsDay) {
    const std::string book = lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sales");
        lxw_format* f = workbook_add_format(wb);
        format_set_num_format(f, "dd-mm-yyyy");
        worksheet_write_string(ws, 0, 0, "Bill Date", nullptr);
        lxw_datetime d = {2026, 4, 5, 0, 0, 0};
        worksheet_write_datetime(ws, 1, 0, &d, f);
    });
    auto p = write("d.xlsx", book);
    Table t(p, "d.xlsx", book.size());
    EXPECT_TRUE(t.excel());
    // Row 0 of the sheet became the headers, so the first row read is the one with the date.
    EXPECT_EQ(parse_date(row_cell(read_all(t)[0], 0)), "2026-04-05");
}

TEST_F(Lists, TheGuessTakesTheLeftmostOfTwoEqualHeaders) {
    // Positions count from 0, and a field without a column, such as email here, stays empty.
    auto m = guess_mapping("customers", {"Name", "Name", "GST No", "Mobile"});
    EXPECT_EQ(m["name"], 0);
    EXPECT_EQ(m["gstin"], 2);
    EXPECT_EQ(m["phone"], 3);
    EXPECT_FALSE(m["email"]);
    auto s = guess_mapping("sales", {"Invoice No", "Date", "Customer Name", "Product", "Qty", "Price", "GST %"});
    EXPECT_EQ(s["number"], 0);
    EXPECT_EQ(s["date"], 1);
    EXPECT_EQ(s["party"], 2);
    EXPECT_EQ(s["item"], 3);
    EXPECT_EQ(s["quantity"], 4);
    EXPECT_EQ(s["rate"], 5);
    EXPECT_EQ(s["gst_rate"], 6);
}

CellRow row(std::vector<std::string> texts) {
    CellRow r;
    for (auto& t : texts) r.push_back(Cell(t));
    return r;
}

TEST_F(Lists, ABillSplitByAnotherIsTwoRecordsAndTheSecondAnError) {
    std::vector<ImportRecord> out;
    Mapping m = guess_mapping("sales", {"Bill No", "Bill Date", "Customer", "Item", "Quantity", "Rate"});
    // A bill is handed over once a row with another number arrives, and finish hands over the last
    // one. The rows 7, 8, 7 therefore give three records.
    ListRecords lr("sales", m, [&](ImportRecord&& r) { out.push_back(std::move(r)); });
    lr.row(row({"7", "01-04-2026", "Asha", "Yarn", "1", "10"}));
    lr.row(row({"8", "01-04-2026", "Asha", "Yarn", "ten", "10"}));
    lr.row(row({"7", "01-04-2026", "Asha", "Silk", "2", "10"}));
    lr.finish();
    ASSERT_EQ(out.size(), 3u);
    const auto& first = std::get<BillRecord>(out[0].record);
    EXPECT_TRUE(first.problems.empty());
    const auto& eight = std::get<BillRecord>(out[1].record);
    ASSERT_FALSE(eight.problems.empty());
    EXPECT_NE(eight.problems[0].find("Quantity \"ten\" is not a number"), std::string::npos) << eight.problems[0];
    // The header is row 1 and bill 7 is row 2, so the row with "ten" is row 3.
    EXPECT_NE(eight.problems[0].find("3"), std::string::npos) << "the row is named: " << eight.problems[0];
    const auto& again = std::get<BillRecord>(out[2].record);
    ASSERT_FALSE(again.problems.empty());
    // The first bill 7 has already been handed over and can take no more lines, so the later row
    // becomes an error that tells the user to sort the file.
    EXPECT_NE(again.problems[0].find("Sort the file by bill number"), std::string::npos) << again.problems[0];
}

}  // namespace
}  // namespace vl::test
