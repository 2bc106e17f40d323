// The workbook cell primitives: text, amounts, quantities, dates, document
// numbers, the formula evaluator and the grid of one sheet.
#include <gtest/gtest.h>

#include "exchange/reader/xlsx/xlsx_reader.h"
#include "exchange/workbooks/cells.h"
#include "exchange/workbooks/formula.h"
#include "exchange/workbooks/grid.h"
#include "tests/exchange/reader/fixtures.h"

namespace vl::workbooks {
using filereader::DateTime;

// A double keeps a trailing ".0", as in "1250.0", and takes an exponent at 1e-05 and at 1e16 but
// not at 0.0001. A date at midnight prints without a time. Runs of white space, the no-break space
// included, shrink to one space and are trimmed at both ends.
TEST(WorkbookCells, TextOfEveryKindOfValue) {
    struct Case {
        Cell cell;
        const char* want;
    } cases[] = {
        {Cell(), ""},
        {Cell(int64_t(42)), "42"},
        {Cell(1250.0), "1250.0"},
        {Cell(0.1), "0.1"},
        {Cell(1e-05), "1e-05"},
        {Cell(0.0001), "0.0001"},
        {Cell(1e16), "1e+16"},
        {Cell(1.5e16), "1.5e+16"},
        {Cell(123456789012345.6), "123456789012345.6"},
        {Cell(-2.5), "-2.5"},
        {Cell(true), "True"},
        {Cell(false), "False"},
        {Cell(DateTime{2026, 11, 4}), "2026-11-04"},
        {Cell(DateTime{2026, 11, 4, 10, 30, 5}), "2026-11-04 10:30:05"},
        {Cell(filereader::Clock{(10 * 3600 + 5) * 1000000LL}), "10:00:05"},
        {Cell("  ABC\n  Traders\xC2\xA0Ltd \t"), "ABC Traders Ltd"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.cell), c.want) << c.want;
    // Dots, brackets and colons go and letters become lower case, while "&", "/" and "#" stay, so
    // a heading can be compared without its punctuation.
    EXPECT_EQ(norm(Cell("Invoice No. & Date")), "invoice no & date");
    // The bytes of "é" are dropped rather than turned into "e", which leaves "caf".
    EXPECT_EQ(norm(Cell("Description (of) Goods: Café")), "description of goods caf");
    EXPECT_EQ(norm(Cell("HSN/SAC #")), "hsn/sac #");
}

// Brackets make an amount negative, and currency signs, units, "/-" and "%" fall away, so "5%" is
// 5 and not 0.05. Two numbers in one cell, as in "10 x 20", give no value instead of the first
// one. Booleans and dates give none either.
TEST(WorkbookCells, AmountsOutOfMessyCells) {
    struct Case {
        Cell cell;
        std::optional<double> want;
    } cases[] = {
        {Cell("1,250.00"), 1250.0},
        {Cell("(100)"), -100.0},
        {Cell("Rs. 1250"), 1250.0},
        {Cell("1250/-"), 1250.0},
        {Cell("5%"), 5.0},
        {Cell("27,784.8 KG"), 27784.8},
        {Cell("27784.8KG"), 27784.8},
        {Cell("\xE2\x82\xB9 2,500"), 2500.0},
        {Cell("USD 1.5e3"), 1500.0},
        {Cell(int64_t(7)), 7.0},
        {Cell(2.5), 2.5},
        {Cell("abc"), std::nullopt},
        {Cell(true), std::nullopt},
        {Cell(false), std::nullopt},
        {Cell(DateTime{2026, 11, 4, 10, 0, 0}), std::nullopt},
        {Cell(DateTime{2026, 11, 4}), std::nullopt},
        {Cell("10 x 20"), std::nullopt},
        {Cell(), std::nullopt},
    };
    // Optionals are compared, so a case that wants no value would fail on 0.
    for (const auto& c : cases) EXPECT_EQ(number(c.cell), c.want) << text(c.cell);
}

// The unit is the word after the number, in the letter case it was written in and without its
// closing dot. A word before the number, such as "Rs.", is no unit.
TEST(WorkbookCells, QuantitiesAndUnits) {
    struct Case {
        Cell cell;
        std::optional<double> qty;
        const char* unit;
    } cases[] = {
        {Cell("250.5 kgs"), 250.5, "kgs"},
        {Cell("27,784.8 KG"), 27784.8, "KG"},
        {Cell("12 BALES"), 12.0, "BALES"},
        {Cell("Rs. 1250"), 1250.0, ""},
        {Cell("10 Mtrs."), 10.0, "Mtrs"},
        {Cell(12.0), 12.0, ""},
        {Cell("none"), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto q = qty_unit(c.cell);
        EXPECT_EQ(q.quantity, c.qty) << text(c.cell);
        EXPECT_EQ(q.unit, c.unit) << text(c.cell);
    }
    // A quantity with its unit at the end of a description is cut off, and the text before it
    // stays.
    auto d = split_qty_from_description("COTTON YARN 27,784.8 KGM");
    EXPECT_EQ(d.description, "COTTON YARN");
    EXPECT_EQ(d.quantity, 27784.8);
    EXPECT_EQ(d.unit, "KGM");
    // The dash that joined the two parts goes as well, so the description does not end in " -".
    d = split_qty_from_description("Steel pipes - 120 pcs.");
    EXPECT_EQ(d.description, "Steel pipes");
    EXPECT_EQ(d.quantity, 120.0);
    EXPECT_EQ(d.unit, "pcs");
    // Taking the quantity off here would leave no description, so the text stays whole and neither
    // quantity nor unit is set.
    d = split_qty_from_description("12 BALES");
    EXPECT_EQ(d.description, "12 BALES");
    EXPECT_FALSE(d.quantity);
    EXPECT_EQ(d.unit, "");
    // "60 INCH" is not split off: the size stays part of what the goods are called.
    d = split_qty_from_description("GREY FABRIC 60 INCH");
    EXPECT_EQ(d.description, "GREY FABRIC 60 INCH");
    EXPECT_FALSE(d.quantity);
}

// The day comes before the month and the two are not swapped to rescue a date: "11/24/2026" has no
// month 24 and gives "". Of the two-digit years, 26 is 2026 and 95 is 1995, but 75 gives nothing.
// A plain number counts days as a spreadsheet does, so 45000 is 2023-03-15 and a fraction is
// ignored; eight digits such as 20261104 are read as year, month and day. The number 10000 is
// refused although the text "10000" is accepted.
TEST(WorkbookCells, DatesInTheWaysPeopleWriteThem) {
    struct Case {
        Cell cell;
        const char* want;
    } cases[] = {
        {Cell("04-11-2026"), "2026-11-04"},
        {Cell("4/11/26"), "2026-11-04"},
        {Cell("2026-11-04"), "2026-11-04"},
        {Cell("4-Nov-26"), "2026-11-04"},
        {Cell("4 Nov 2026"), "2026-11-04"},
        {Cell("4 Nov, 2026"), "2026-11-04"},
        {Cell("04.11.2026"), "2026-11-04"},
        {Cell("4 November 2026"), "2026-11-04"},
        {Cell("4/NOV/2026"), "2026-11-04"},
        {Cell("Dated: 04/11/2026"), "2026-11-04"},
        {Cell("11/24/2026"), ""},
        {Cell("4-11-75"), ""},
        {Cell("4-11-95"), "1995-11-04"},
        {Cell("4 Sept 2026"), ""},
        {Cell("31-02-2026"), ""},
        {Cell(int64_t(45000)), "2023-03-15"},
        {Cell(45000.75), "2023-03-15"},
        {Cell(int64_t(20261104)), "2026-11-04"},
        {Cell(20261104.0), "2026-11-04"},
        {Cell("20261104"), "2026-11-04"},
        {Cell("10000"), "1927-05-18"},
        {Cell(int64_t(10000)), ""},
        {Cell(DateTime{2026, 11, 4, 9, 0, 0}), "2026-11-04"},
        {Cell(true), ""},
        {Cell("no date here"), ""},
        {Cell("EXP/12/26-27 04-11-2026"), "2026-11-04"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date(c.cell), c.want) << text(c.cell);
    // A leading "Dated:" does not count as other text, whereas a document number beside the date
    // does.
    EXPECT_TRUE(is_just_date("04-11-2026"));
    EXPECT_TRUE(is_just_date("Dated: 4 November, 2026"));
    EXPECT_FALSE(is_just_date("EXP/12 04-11-2026"));
    EXPECT_FALSE(is_just_date("hello"));
}

// The slashes and dashes inside a number must survive while a date after it goes, along with its
// "Dt.", "dated" or "&". For "EXP/12/26-27 04-11-2026" that means keeping "26-27" and cutting from
// the space on.
TEST(WorkbookCells, DocumentNumbersBesideADate) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"EXP/12/26-27 04-11-2026", "EXP/12/26-27"},
        {"123 Dt. 04-11-2026", "123"},
        {"INV-5 dated 4 Nov 2026", "INV-5"},
        {"INV-5 & 04/11/2026", "INV-5"},
        {"A-7 & B-9", "A-7"},
        {"  SE/101/2026 ", "SE/101/2026"},
        {"GST-22 4-Nov-2026", "GST-22"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_number_text(Cell(c.in)), c.want) << c.in;
    // The result is cut at 100 characters: 150 go in and 100 come out.
    EXPECT_EQ(clean_number_text(Cell(std::string(150, 'X'))).size(), 100u);
}

namespace {

// A lookup over a small table of stored values, counting nothing else.
CellLookup table_lookup(std::map<std::pair<int, int>, Cell> cells) {
    // The lambda owns the table, because the map is moved into it, so it can outlive the call that
    // made it. The third argument is ignored.
    return [cells = std::move(cells)](int r, int c, int) -> Cell {
        auto it = cells.find({r, c});
        // A cell outside the table reads as an empty one, which is how A3 comes to be empty in the
        // formulas below.
        return it == cells.end() ? Cell() : it->second;
    };
}

}  // namespace

// Text that holds a number counts in a sum and an empty cell is 0, so A1:A3 gives 10 + 5 + 0 = 15.
// ROUND sends halves to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 25 to tens gives 20. The
// digits must be a whole number by type as well as by value, so 1+1 is accepted, but 2/1 and B1,
// which holds 3.0, are not.
TEST(WorkbookFormulas, WorkedOutWithoutRunningAnything) {
    // A1=10, A2="5" (text), A3 empty, B1=3, C1=2.675
    auto look = table_lookup({{{0, 0}, Cell(int64_t(10))}, {{1, 0}, Cell("5")}, {{0, 1}, Cell(3.0)},
                              {{0, 2}, Cell(2.675)}});
    struct Case {
        const char* formula;
        std::optional<double> want;
    } cases[] = {
        {"=SUM(A1:A3)", 15.0},
        {"=sum($A$1:$A$3)*2", 30.0},
        {"=ROUND(10/3,2)", 3.33},
        {"=ROUND(A1/B1, 2)", 3.33},
        {"=ROUND(2.5)", 2.0},
        {"=ROUND(3.5)", 4.0},
        {"=ROUND(C1,2)", 2.67},
        {"=ROUND(1234.5,-2)", 1200.0},
        {"=ROUND(25.4,-1)", 30.0},
        {"=ROUND(25,-1)", 20.0},
        {"=ROUND(A1*1.005,1+1)", 10.05},
        {"=1+2*3", 7.0},
        {"=(1+2)*3", 9.0},
        {"=-(2+3)*2", -10.0},
        {"=1+-2", -1.0},
        {"=10/4", 2.5},
        {"=.5+1.", 1.5},
        {"=1e2+A1", 110.0},
        {"=A1+A3", 10.0},
        {"=A1/A3", std::nullopt},
        {"=SQRT(4)", std::nullopt},
        {"=SUM(A1,A2)", std::nullopt},
        {"=ROUND(A1,B1)", std::nullopt},
        {"=ROUND(A1,2/1)", std::nullopt},
        {"=ROUND(A1,1.5)", std::nullopt},
        {"=Sheet2!A1", std::nullopt},
        {"=A1>2", std::nullopt},
        {"=2^3", std::nullopt},
        {"=2**3", std::nullopt},
        {"=\"x\"&A1", std::nullopt},
        {"=5%", std::nullopt},
        {"=(1+2", std::nullopt},
        {"=A1B1", std::nullopt},
        {"=", std::nullopt},
    };
    // The doubles are compared exactly, so a rounded result has to be the very double that 3.33
    // is.
    for (const auto& c : cases) EXPECT_EQ(eval_formula(c.formula, look), c.want) << c.formula;
    // Nesting far beyond what a spreadsheet allows gives no value, not a crash.
    EXPECT_EQ(eval_formula("=" + std::string(8000, '(') + "1" + std::string(8000, ')'), look), std::nullopt);
    // Minus signs nest just as brackets do, so a long run of them needs the same limit.
    EXPECT_EQ(eval_formula("=" + std::string(8000, '-') + "1", look), std::nullopt);
    // Sixty levels still work, which keeps the limit from being set too low for real formulas.
    EXPECT_EQ(eval_formula("=" + std::string(60, '(') + "1" + std::string(60, ')'), look), 1.0);
    // The last argument is the depth already reached. At 7 even a formula that names no cell gives
    // nothing, while 6 is still allowed.
    EXPECT_EQ(eval_formula("=1+1", look, 7), std::nullopt);
    EXPECT_EQ(eval_formula("=1+1", look, 6), 2.0);
}

TEST(WorkbookGrid, FormulasWithoutResultsCyclesAndTheDepthLimit) {
    filereader::Sheet s;
    s.title = "Calc";
    // Column A: eight formulas, each but the last naming the cell below.
    for (int r = 0; r < 8; ++r) {
        s.rows.push_back(filereader::CellRow(4));
        // Rows count from 0 here but from 1 in a formula, so the cell below row r is A(r + 2): row
        // 0 holds "=A2" and row 6 holds "=A8".
        s.formulas[{r, 0}] = r < 7 ? "=A" + std::to_string(r + 2) : "=5";
    }
    // B1 refers to itself; C1 shows "#####" with a formula and no result;
    // D1 holds a stored result that wins over its formula.
    s.formulas[{0, 1}] = "=B1+1";
    s.rows[0][2] = Cell(" ##### ");
    s.formulas[{0, 2}] = "=ROUND(10/3,2)";
    s.rows[0][3] = Cell(7.0);
    s.formulas[{0, 3}] = "=1+1";
    Grid g = grid(s);
    ASSERT_EQ(g.size(), 7u);  // row 8 is empty and dropped
    for (const auto& row : g) EXPECT_EQ(row.size(), size_t(MAX_COLS));
    // A1 leads down the chain to A8 at depth 7, where no value is given. A7 then reads an empty
    // cell as 0, and that 0 passes up to A1.
    for (int r = 0; r < 7; ++r) EXPECT_EQ(number(at(g, r, 0)), 0.0) << r;
    // A8 holds "=5" and would give 5 if worked out by itself, but the empty outcome from the chain
    // stands.
    EXPECT_TRUE(at(g, 7, 0).is_null());
    // While B1 is being worked out, its reference to itself reads as empty, so the result is 0 +
    // 1.
    EXPECT_EQ(number(at(g, 0, 1)), 1.0);
    // A cell of "#" signs counts as having no result, so its formula is worked out.
    EXPECT_EQ(number(at(g, 0, 2)), 3.33);
    EXPECT_EQ(number(at(g, 0, 3)), 7.0);
    Grid plain = grid(s, false);
    ASSERT_EQ(plain.size(), 1u);  // without formulas only the stored D1 is left
    EXPECT_TRUE(at(plain, 0, 0).is_null());
}

TEST(WorkbookGrid, RowsFromTheFirstCappedAndTrimmedAtTheEnd) {
    filereader::Sheet s;
    s.rows.resize(5000);
    s.rows[1] = {Cell("Top"), Cell()};
    s.rows[4999] = {Cell("far")};
    Grid g = grid(s);
    EXPECT_EQ(g.size(), 2u);  // the far row is past 3000; blanks at the end go
    EXPECT_EQ(text(g[1][0]), "Top");
    EXPECT_TRUE(row_blank(g[0]));  // a leading blank row stays
    // Index 2999 is the 3000th row, the last one read, and the blank rows before it now stay
    // because something follows them.
    s.rows[2999] = {Cell("last")};
    EXPECT_EQ(grid(s).size(), 3000u);
    filereader::Sheet wide;
    // Rows come out MAX_COLS wide whether the sheet's own row is longer, as here, or shorter.
    wide.rows.push_back(filereader::CellRow(60, Cell("x")));
    wide.rows[0][50] = Cell(9.0);
    EXPECT_EQ(grid(wide)[0].size(), size_t(MAX_COLS));
}

TEST(WorkbookGrid, AFormulaSavedWithoutItsResultInARealWorkbook) {
    // Two stored numbers and formulas saved without results (as some
    // programs write them), one of them shown as "####".
    std::string data =
        "<row r=\"1\"><c r=\"A1\"><v>1200</v></c><c r=\"B1\"><v>18</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><f>ROUND(A1*B1/100,2)</f></c><c r=\"B2\" t=\"inlineStr\"><is><t>####</t></is></c></row>"
        "<row r=\"3\"><c r=\"A3\"><f>SUM(A1:A2)</f></c></row>";
    auto sheets = filereader::xlsx::read_workbook(test::hand_xlsx({{"Invoice", data}}));
    ASSERT_EQ(sheets.size(), 1u);
    Grid g = grid(sheets[0]);
    // 1200 * 18 / 100 = 216.
    EXPECT_EQ(number(at(g, 1, 0)), 216.0);
    // The sum needs the 216 just worked out for A2, since the workbook stores no result there:
    // 1200 + 216 = 1416.
    EXPECT_EQ(number(at(g, 2, 0)), 1416.0);
    // B2 has no formula to fall back on, so its "####" becomes an empty cell and not text.
    EXPECT_TRUE(at(g, 1, 1).is_null());
}

}  // namespace vl::workbooks
