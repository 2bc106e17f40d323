// The words and numbers a Tally report's cells are read by, case by case: a
// trailing Dr or Cr, the first number, sides as whole words, every date form
// (the first reading of an ambiguous one), day serials, the unit ending a
// quantity and the total rows passed over; and cells of a million characters
// read in one pass.
#include <gtest/gtest.h>

#include "exchange/tally/report_tables.h"
#include "tests/exchange/tally/report_records.h"
#include "tests/support/long_words.h"

namespace vl::test {
namespace {

namespace T = vl::exchange::tally::tables;
using exchange::ImportRecord;
using exchange::ItemRecord;
using exchange::LedgerRecord;
using exchange::MasterRecord;
using filereader::Cell;

std::vector<ImportRecord> read_csv(const std::string& csv) { return report_records("report.csv", csv); }

// A side does not set the sign: "1,200.50 Cr" gives a positive 1200.5 and only a minus in the text
// makes an amount negative. Commas are dropped and an exponent counts, so "1e5" is 100000. A
// leading point is read at the start of the cell alone: ".5" is 0.5 but "abc .5" is 5. A cell
// without a number gives 0.
TEST(TallyReportWords, AmountsDropASideThenTakeTheFirstNumber) {
    const std::pair<const char*, double> amounts[] = {
        {"500 Dr.", 500},
        {"500dr", 500},
        {"500 DR", 500},
        {"1,200.50 Cr", 1200.5},
        {"500 Drx", 500},
        {"Dr", 0},
        {"-12.5abc", -12.5},
        {"abc-7", -7},
        {"a 3.x", 3},
        {"1.2.3", 1.2},
        {"--5", -5},
        {"12 dr..", 12},
        {"1e5", 100000},
        {"5 cr", 5},
        {"Rs.1,00,000.00 Dr", 100000},
        {".5", 0.5},
        {"abc .5", 5},
        {"12 crdr", 12},
        {"500\xC2\xA0"
         "Dr",
         500},
        {"5\tcr", 5},
        {"cr 7", 7},
        {"0x10", 0},
        {"  -3 Cr ", -3},
    };
    for (const auto& [text, v] : amounts) EXPECT_DOUBLE_EQ(T::amount_of(Cell(text)), v) << text;
}

TEST(TallyReportWords, SidesAreWholeWords) {
    // 1 is debit, -1 credit and 0 no side. A letter, digit or underscore next to the word spoils
    // it, a non-ASCII byte does not, and "Cr/Dr" gives debit although the credit stands first. The
    // literals are split because a hex escape would otherwise swallow the "c" that follows.
    const std::pair<const char*, int> sides[] = {
        {"dr.", 1},
        {"drx", 0},
        {"x_dr", 0},
        {"Cr/Dr", 1},
        {"by cr", -1},
        {"debited", 0},
        {"credit.", -1},
        {"dr\xC3\xA9", 1},
        {"\xC3\xA9"
         "cr",
         -1},
        {"CREDIT", -1},
        {"dr1", 0},
        {"", 0},
    };
    for (const auto& [text, side] : sides) EXPECT_EQ(T::side_of(text), side) << text;
}

// Seven digits are tried with a two-digit month first: "2024111" is 1 November, while "2024131"
// has no month 13 and becomes 31 January. Two-digit years turn at 69, so 68 is 2068 and 69 is
// 1969. A day serial needs five digits, with nothing but zeros after a point. Slashed dates are
// day first and not swapped, so "1/13/2024" is refused.
TEST(TallyReportWords, DatesTakeTheFirstFormThatReadsThem) {
    const std::pair<const char*, const char*> dates[] = {
        {"2024111", "2024-11-01"},
        {"20241301", ""},
        {"2024131", "2024-01-31"},
        {"Apr  1, 2024", "2024-04-01"},
        {"Apr 01, 2024", "2024-04-01"},
        {"Apr 1,2024", ""},
        {"31-Apr-2024", ""},
        {"1-Sept-2024", ""},
        {"1-September-2024", "2024-09-01"},
        {"01-04-24", "2024-04-01"},
        {"01-04-69", "1969-04-01"},
        {"01-04-68", "2068-04-01"},
        {"00-04-2024", ""},
        {"12345", "1933-10-18"},
        {"12345.000", "1933-10-18"},
        {"12345.0001", ""},
        {"45383.", ""},
        {"4538", ""},
        {"29-Feb-2023", ""},
        {"29/02/2024", "2024-02-29"},
        {"1.4.2024", "2024-04-01"},
        {"2024-4-1", "2024-04-01"},
        {"1 April 2024", "2024-04-01"},
        {"1 Apr 24", ""},
        {"01-APR-24", "2024-04-01"},
        {"1/13/2024", ""},
        {"32/01/2024", ""},
    };
    // An empty string in the table stands for a cell that gives no date.
    for (const auto& [text, iso] : dates) EXPECT_EQ(T::date_of(Cell(text)).value_or(""), iso) << text;
}

// The unit is the run of letters that ends the quantity, with one full stop allowed: "5 Nos."
// gives "Nos." and "4 a.b" gives "b", but "3 kg.." and "2 m2" give none. "Total" has to be a word
// of its own for a row to be passed over, so "total-x" goes and "Totalling" stays.
TEST(TallyReportWords, UnitsEndTheQuantityAndTotalRowsArePassedOver) {
    const auto records = read_csv(
        "Stock Item,Quantity,Rate\n"
        "Cotton Yarn,10 kg,250\n"
        "Silk,5 Nos.,100\n"
        "Buttons,5 pcs ,1\n"
        "Thread,12,2\n"
        "Dye,3 kg..,1\n"
        "Wool,2 m2,1\n"
        "Lace,4 bx .,1\n"
        "Tape,4 a.b,1\n"
        "Total Items,1 box,1\n"
        "Totalling,2 bag,1\n"
        "total-x,1 cone,1\n"
        "GRAND TOTAL,9 reel,1\n"
        "Grandtotal,3 roll,1\n"
        "Opening Stock,1 set,1\n");
    std::vector<std::string> got;
    for (const auto* it : records_of<ItemRecord>(records, "items")) got.push_back(it->name + ":" + it->unit);
    EXPECT_EQ(got, (std::vector<std::string>{"Cotton Yarn:kg", "Silk:Nos.", "Buttons:pcs",
                                             "Thread:", "Dye:", "Wool:", "Lace:", "Tape:b", "Totalling:bag",
                                             "Grandtotal:roll", "Opening Stock:set"}));
    // The units come from the rows that were kept: box, cone and reel stood in total rows and are
    // missing, and an item without a unit adds no master.
    std::vector<std::string> units;
    for (const auto* m : records_of<MasterRecord>(records, "masters"))
        if (m->kind == "unit") units.push_back(m->name);
    EXPECT_EQ(units, (std::vector<std::string>{"kg", "Nos.", "pcs", "b", "bag", "roll", "set"}));
}

// Unlike in the stock list above, rows that start with the word opening or closing are passed over
// here, and so is "Closing-Co". "Openings Ltd" and "Totals Inc" stay because the word runs on.
TEST(TallyReportWords, LedgerListsPassOverTotalsAndBalances) {
    const auto records = read_csv(
        "Name,Under,Opening Balance\n"
        "Office Rent,Indirect Expenses,1\n"
        "Opening Balance,,2\n"
        "closing stock,,3\n"
        "Openings Ltd,Indirect Expenses,4\n"
        "Closing-Co,,5\n"
        "GRAND TOTAL,,6\n"
        "Totals Inc,Indirect Expenses,7\n"
        "Total,,8\n");
    std::vector<std::string> got;
    for (const auto* l : records_of<LedgerRecord>(records, "ledgers")) got.push_back(l->name);
    EXPECT_EQ(got, (std::vector<std::string>{"Office Rent", "Openings Ltd", "Totals Inc"}));
}

// Cells of a million characters: each reading is one pass along the cell.
TEST(TallyReportWords, AMillionCharactersInACellAreReadInOnePass) {
    // Several results are dropped on purpose: those calls matter for ending in reasonable time,
    // which a reading that goes back over the cell again and again would not do.
    for (const auto& [kind, word] : long_words()) {
        T::amount_of(Cell(word));
        T::amount_of(Cell(word + " Dr"));
        T::amount_of(Cell(std::string(1'000'000, ' ') + "5 Dr"));
        EXPECT_EQ(T::side_of(word), 0) << kind;
        EXPECT_EQ(T::side_of(word + " dr"), 1) << kind;
        EXPECT_FALSE(T::date_of(Cell(word))) << kind;
        T::gst_value(word);
        T::group_code(word);
        EXPECT_EQ(T::vtype_of(word), "") << kind;
    }
    // A million zeros after the point still leave the whole day serial 45383, which is 1 April
    // 2024.
    EXPECT_EQ(T::date_of(Cell("45383." + std::string(1'000'000, '0'))).value_or(""), "2024-04-01");
    EXPECT_DOUBLE_EQ(T::amount_of(Cell(std::string(1'000'000, ' ') + "5 Dr")), 5.0);
    const std::string letters(1'000'000, 'a');
    // "Total" runs straight into the letters, so the second row is an ordinary item and three
    // items come out. In the last row the blanks before "m" are not part of the unit.
    const auto records = read_csv("Stock Item,Quantity,Rate\n" + letters + ",5 " + letters + ",1\nTotal" + letters +
                                  ",1 kg,1\nSilk,2 " + std::string(1'000'000, ' ') + "m,1\n");
    const auto items = records_of<ItemRecord>(records, "items");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->unit, letters);
    EXPECT_EQ(items[2]->unit, "m");
}

}  // namespace
}  // namespace vl::test
