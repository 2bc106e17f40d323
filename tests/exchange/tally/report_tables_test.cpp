// Tally reports saved as Excel, CSV and PDF: headings found by their
// synonyms, cell values, and the records of ledger lists, stock item lists,
// Day Books, registers and ledger reports with continuation rows.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <memory>

#include "exchange/reader/problems.h"
#include "exchange/tally/report_tables.h"
#include "pdf/layout/document.h"
#include "pdf/layout/paragraph.h"
#include "pdf/layout/table.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/exchange/tally/report_records.h"

namespace vl::test {
namespace {

namespace T = vl::exchange::tally::tables;
using exchange::BillRecord;
using exchange::ImportRecord;
using exchange::ItemRecord;
using exchange::LedgerRecord;
using exchange::MasterRecord;
using exchange::PartyRecord;
using exchange::VoucherRecord;
using filereader::Cell;
using filereader::CellRow;
namespace L = vl::layout;

// A null pointer becomes a Cell built without a value, while "" becomes a Cell holding empty text.
// Tests can therefore put both kinds of emptiness in one row, as the row with the single filled
// cell "Name" does.
CellRow row_of(std::initializer_list<const char*> cells) {
    CellRow r;
    for (const char* c : cells) r.push_back(c ? Cell(c) : Cell());
    return r;
}

// Reads the record as a plain sentence, so it fits kinds such as "skipped" and "errors". For a
// kind whose records hold a struct, such as "vouchers", std::get throws std::bad_variant_access
// and the test ends there.
std::vector<std::string> lines(const std::vector<ImportRecord>& records, std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& r : records)
        if (r.kind == kind) out.push_back(std::get<std::string>(r.record));
    return out;
}

// "ledger amount; ledger amount" of a voucher.
std::string entries(const VoucherRecord& v) {
    std::string s;
    for (const auto& e : v.entries) {
        // snprintf cuts a longer number to fit the 64 bytes instead of writing past them. Two
        // decimals keep the expected strings exact: a debit of 1180 prints as "1180.00" and a
        // credit of 1000 as "-1000.00".
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", e.amount);
        s += (s.empty() ? "" : "; ") + e.ledger + " " + buf;
    }
    return s;
}

// Checks two steps on the same row: header_map gives the zero-based column of each field, and
// classify takes that map and names the kind of table. The last two cases show that the steps are
// separate, since all three of their columns are mapped and the kind is still empty.
TEST(TallyReportHeadings, FieldsTakeTheirColumnsMostSpecificFirst) {
    struct Case {
        CellRow row;
        T::FieldMap expected;
        std::string kind;
    };
    const Case cases[] = {
        {row_of({"Date", "Particulars", "Vch Type", "Vch No.", "Debit Amount", "Credit Amount"}),
         {{"date", 0}, {"party", 1}, {"vtype", 2}, {"vno", 3}, {"debit", 4}, {"credit", 5}},
         "vouchers"},
        {row_of({"Name", "Under", "Opening Balance"}), {{"name", 0}, {"under", 1}, {"opening", 2}}, "ledgers"},
        // Rate of GST goes to the GST rate before the rate can claim it.
        {row_of({"Name of Item", "Rate of GST", "Rate", "Quantity"}),
         {{"item", 0}, {"gst_rate", 1}, {"rate", 2}, {"qty", 3}},
         "items"},
        // A synonym that begins a longer heading; exact-only synonyms do not.
        {row_of({"Particulars", "Opening Balance (Dr/Cr)", "GSTIN/UIN", "Datev"}),
         {{"party", 0}, {"opening", 1}, {"gstin", 2}},
         "ledgers"},
        // Between two cells the earlier synonym wins, not the left cell.
        {row_of({"Ledger", "Ledger Name", "Group"}), {{"party", 1}, {"name", 0}, {"under", 2}}, "ledgers"},
        {row_of({"Date", "Amount", "Narration"}), {{"date", 0}, {"amount", 1}, {"narration", 2}}, ""},
        {row_of({"Item", "Date", "Qty"}), {{"item", 0}, {"date", 1}, {"qty", 2}}, ""},
    };
    for (const auto& c : cases) {
        const auto map = T::header_map(c.row);
        // The failure text reads the first two cells of the row, so a new case needs at least two.
        // The whole map is compared, which means a column wrongly claimed by an extra field fails
        // as well as a missing one.
        EXPECT_EQ(map, c.expected) << c.row[0].to_text() << " " << c.row[1].to_text();
        EXPECT_EQ(T::classify(map), c.kind) << c.row[0].to_text();
    }
}

// The positions sit on both sides of the limit. heading_row counts from zero, so 24 is the
// twenty-fifth row and is still found, while 25 is the twenty-sixth and is not. Position 0 covers
// a table with nothing above its heading.
TEST(TallyReportHeadings, OnlyTheFirstTwentyFiveRowsAreSearched) {
    for (int at : {0, 24, 25}) {
        // The filler rows have one filled cell, like a company name printed over a report. They
        // cannot be taken for a heading themselves, so the row found has to be the one added after
        // them.
        std::vector<CellRow> rows(size_t(at), row_of({"Meena Exports", nullptr}));
        rows.push_back(row_of({"Name", "Under", "Opening Balance"}));
        rows.push_back(row_of({"Kumar Textiles", "Sundry Debtors", "100"}));
        auto t = T::find_table(rows);
        if (at < 25) {
            ASSERT_TRUE(t) << at;
            EXPECT_EQ(t->heading_row, at);
            EXPECT_EQ(t->kind, "ledgers");
        } else {
            EXPECT_FALSE(t) << "a heading on row 26 is not found";
        }
    }
    // One filled cell is never a heading row.
    EXPECT_FALSE(T::find_table({row_of({"Name", nullptr, ""})}));
}

// Each converter is checked alone here. The tests further down rely on these results when they
// expect whole records, so a failure here often explains one there.
TEST(TallyReportValues, AmountsSidesDatesRatesGroupsAndTypes) {
    const std::pair<Cell, double> amounts[] = {
        {Cell("1,200.50 Dr"), 1200.5}, {Cell("\xE2\x82\xB9 500"), 500},   {Cell("Rs.75"), 75},
        {Cell("500 cr."), 500},       {Cell("about 12.5 kg"), 12.5},     {Cell(""), 0},
        {Cell(), 0},                  {Cell(3.5), 3.5},                  {Cell(int64_t(-7)), -7},
        {Cell("-500"), -500},         {Cell("nothing"), 0},
    };
    // amount_of leaves a printed side out of the sign: "500 cr." gives 500, not -500. Only a minus
    // in the value itself survives, as in "-500". Text without a number and empty cells both give
    // 0, so a zero from here does not prove that an amount was printed.
    for (const auto& [cell, v] : amounts) EXPECT_DOUBLE_EQ(T::amount_of(cell), v) << cell.to_text();

    // A debit is 1, a credit is -1 and 0 means that no side was found. "cream" guards against
    // matching on the first two letters alone, which would turn an ordinary word into a credit.
    const std::pair<const char*, int> sides[] = {{"500 Cr", -1}, {"Dr", 1},      {"Debit", 1},
                                                  {"credit", -1}, {"cream", 0},   {"", 0}};
    for (const auto& [t, s] : sides) EXPECT_EQ(T::side_of(t), s) << t;

    // Numeric dates are read day first, so 01/04/2024 is the first of April. A bare 45383 is a
    // spreadsheet day number: 45292 is 1 January 2024, and the 91 days of January to March 2024
    // lead to 1 April. An impossible day such as 31-02 gives no date and does not roll over into
    // March.
    const std::pair<Cell, std::string> dates[] = {
        {Cell("01-Apr-2024"), "2024-04-01"},  {Cell("1-Apr-24"), "2024-04-01"},
        {Cell("1-April-2024"), "2024-04-01"}, {Cell("01/04/2024"), "2024-04-01"},
        {Cell("1-4-2024"), "2024-04-01"},     {Cell("01.04.2024"), "2024-04-01"},
        {Cell("2024-04-01"), "2024-04-01"},   {Cell("01/04/24"), "2024-04-01"},
        {Cell("1-4-24"), "2024-04-01"},       {Cell("1 apr 2024"), "2024-04-01"},
        {Cell("1 APRIL 2024"), "2024-04-01"}, {Cell("20240401"), "2024-04-01"},
        {Cell("Apr 1, 2024"), "2024-04-01"},  {Cell(int64_t(45383)), "2024-04-01"},
        {Cell("45383.00"), "2024-04-01"},     {Cell(45383.0), "2024-04-01"},
        {Cell(filereader::DateTime{2024, 4, 1, 10, 30}), "2024-04-01"},
        {Cell("31-02-2024"), ""},             {Cell("Opening Balance"), ""},
        {Cell("1-Apri-2024"), ""},            {Cell(), ""},
    };
    // date_of returns an optional. value_or turns a missing date into empty text, which is why the
    // refused values stand in the table with "" beside them.
    for (const auto& [cell, iso] : dates) EXPECT_EQ(T::date_of(cell).value_or(""), iso) << cell.to_text();

    EXPECT_EQ(T::gst_value("18%"), 18.0);
    EXPECT_EQ(T::gst_value(" 12 "), 12.0);
    EXPECT_EQ(T::gst_value("17.9"), 18.0) << "snapped to a standard rate";
    // A zero rate and a word give the same answer, no value at all, so a caller cannot tell "0"
    // from "Exempt" by this result.
    EXPECT_FALSE(T::gst_value("0"));
    EXPECT_FALSE(T::gst_value("Exempt"));

    using P = std::pair<std::string, std::string>;
    // The first part is the code of the group and the second the subgroup to keep. A name that
    // matches no known group goes to suspense and keeps its own text as the subgroup, so the
    // heading is not lost. "Export Debtors" and "HDFC Bank" find their code although the name has
    // another word before it.
    EXPECT_EQ(T::group_code("Sundry Debtors"), (P{"debtors", ""}));
    EXPECT_EQ(T::group_code("duties & TAXES"), (P{"duties", ""}));
    EXPECT_EQ(T::group_code("Export Debtors"), (P{"debtors", ""}));
    EXPECT_EQ(T::group_code("HDFC Bank"), (P{"bank", ""}));
    EXPECT_EQ(T::group_code("Office Rent"), (P{"suspense", "Office Rent"}));

    // An order is not a voucher for the books, so "Sales Order" and "Purchase Order" give nothing
    // although they contain a known type. The result for a credit note is written with a space
    // here, while the finished voucher record carries "credit_note" with an underscore.
    const std::pair<const char*, const char*> types[] = {
        {"Sales", "sales"},           {"Sales Order", ""},         {"GST Purchase", "purchase"},
        {"Credit Note", "credit note"}, {"Rcpt", ""},             {"Bank Receipt", "receipt"},
        {"Day Book", ""},             {"Purchase Order", ""}};
    for (const auto& [t, v] : types) EXPECT_EQ(T::vtype_of(t), v) << t;
}

TEST(TallyReportLedgers, OpeningsSidesGroupsAndTotals) {
    // Seven rows follow the heading: two become customers, one a supplier, two plain ledgers, and
    // the Grand Total and Opening Stock rows become nothing. The GSTIN is given in small letters
    // with a space after it, to show that it is trimmed and put in capitals.
    const std::string csv =
        "List of Accounts\n"
        "Name,Under,Opening Balance,Dr/Cr,GSTIN/UIN,State\n"
        "Kumar Textiles,Sundry Debtors,500,Cr,33abcde1234f1z5 ,Tamil Nadu\n"
        "Anand Mills,Sundry Creditors,-500,,,\n"
        "Office Rent,Indirect Expenses,500,,,\n"
        "Totalling Co.,Export Debtors,\"1,250.00 Dr\",,,\n"
        "Petty Things,Misc Heads,0,,,\n"
        "Grand Total,,1750,,,\n"
        "Opening Stock,,0,,,\n";
    const auto records = report_records("accounts.csv", csv);
    auto customers = records_of<PartyRecord>(records, "customers");
    ASSERT_EQ(customers.size(), 2u);
    EXPECT_EQ(customers[0]->name, "Kumar Textiles");
    // The amount 500 and the side Cr come from separate columns and are joined as -500. Openings
    // are positive for a debit and negative for a credit, for customers, suppliers and ledgers
    // alike.
    EXPECT_DOUBLE_EQ(customers[0]->opening, -500.0) << "500 Cr";
    EXPECT_EQ(customers[0]->gstin, "33ABCDE1234F1Z5");
    EXPECT_EQ(customers[0]->state, "Tamil Nadu");
    EXPECT_EQ(customers[0]->country, "India");
    EXPECT_EQ(customers[1]->name, "Totalling Co.") << "a name beginning with Total as part of a word is kept";
    EXPECT_DOUBLE_EQ(customers[1]->opening, 1250.0);
    auto suppliers = records_of<PartyRecord>(records, "suppliers");
    ASSERT_EQ(suppliers.size(), 1u);
    EXPECT_DOUBLE_EQ(suppliers[0]->opening, -500.0) << "a negative amount without a side keeps its sign";
    auto ledgers = records_of<LedgerRecord>(records, "ledgers");
    ASSERT_EQ(ledgers.size(), 2u) << "the Grand Total and Opening rows are passed over";
    EXPECT_EQ(ledgers[0]->name, "Office Rent");
    EXPECT_EQ(ledgers[0]->group_code, "indirect_exp");
    EXPECT_DOUBLE_EQ(ledgers[0]->opening, 500.0) << "no side: a debit";
    EXPECT_EQ(ledgers[1]->group_code, "suspense");
    EXPECT_EQ(ledgers[1]->subgroup, "Misc Heads");
    // An equality check would not notice this, because -0.0 equals 0.0. Only the sign bit tells a
    // zero that was multiplied by a credit side from a plain one.
    EXPECT_FALSE(std::signbit(ledgers[1]->opening)) << "never negative zero";
}

TEST(TallyReportVouchers, DayBookRowsBecomeVouchersWithTheirCounterSides) {
    // The five vouchers expected are R-1, S-1, J-1, C-1 and J-2. The row "Ignored" has a number
    // but no date, so it neither continues J-1 nor starts a voucher. Voucher 9 lacks a type and
    // P-1 lacks amounts, and these two end as messages instead.
    const std::string csv =
        "Day Book\n"
        "Date,Particulars,Vch Type,Vch No.,Debit Amount,Credit Amount,Narration\n"
        "1-Apr-2024,Kumar Textiles,Receipt,R-1,,1000.00,\n"
        "2-Apr-2024,Kumar Textiles,Sales,S-1,\"1,180.00\",,\n"
        "3-Apr-2024,Office Rent,Journal,J-1,2500,,April rent\n"
        ",Anand Mills,,,,2500,\n"
        ",Ignored,,J-9,10,,\n"
        "4-Apr-2024,Cash,Contra,C-1,100,,\n"
        "4-Apr-2024,Bank,Contra,C-1,,100,\n"
        "5-Apr-2024,Kumar Textiles,,9,5,,\n"
        "6-Apr-2024,Kumar Textiles,Payment,P-1,,,\n"
        "7-Apr-2024,Kumar Textiles,Journal,J-2,50,,\n"
        "7-Apr-2024,Anand Mills,Journal,J-2,,50,\n"
        ",Office Rent,,,,,\n";
    const auto records = report_records("daybook.csv", csv);
    auto vouchers = records_of<VoucherRecord>(records, "vouchers");
    ASSERT_EQ(vouchers.size(), 5u);
    EXPECT_EQ(vouchers[0]->vtype, "receipt");
    EXPECT_EQ(vouchers[0]->label, "Receipt R-1");
    EXPECT_EQ(vouchers[0]->date, "2024-04-01");
    // The file has only the credit of 1000 to the party. The voucher must balance, so a line of
    // +1000 is added on Cash.
    EXPECT_EQ(entries(*vouchers[0]), "Kumar Textiles -1000.00; Cash 1000.00");
    EXPECT_EQ(vouchers[1]->vtype, "sales");
    EXPECT_EQ(entries(*vouchers[1]), "Kumar Textiles 1180.00; Sales -1180.00");
    EXPECT_EQ(entries(*vouchers[2]), "Office Rent 2500.00; Anand Mills -2500.00")
        << "the row without date, type and number belongs to the voucher above";
    EXPECT_EQ(vouchers[2]->narration, "April rent");
    EXPECT_EQ(entries(*vouchers[3]), "Cash 100.00; Bank -100.00") << "rows of one key make one voucher";
    EXPECT_EQ(entries(*vouchers[4]), "Kumar Textiles 50.00; Anand Mills -50.00")
        << "a continuation row without amounts adds no line";
    // The whole list is compared, so it also shows what is not reported: S-1 had its other side
    // filled in with Sales and gets no note, and the "Ignored" row leaves no message either.
    EXPECT_EQ(lines(records, "skipped"),
              (std::vector<std::string>{
                  "Receipt R-1: only one side of the entry is in the file; the other side was put on the ledger "
                  "\"Cash\" (check it)",
                  "Voucher 9 (05-Apr-2024): the voucher type is not given, so it was not imported"}));
    EXPECT_EQ(lines(records, "errors"), (std::vector<std::string>{"Payment P-1: no amounts"}));
    // The skipped note comes before its voucher.
    EXPECT_EQ(records[0].kind, "skipped");
    // This looks at the unfiltered records because the helpers that pick out one kind lose the
    // order between kinds.
    EXPECT_EQ(records[1].kind, "vouchers");
}

TEST(TallyReportVouchers, AmountColumnTakesItsSideFromTheTypeWhenNoneIsPrinted) {
    // The side can come from three places. Journal 2 has it in the Dr/Cr column on one row and
    // inside the amount, "300 Cr", on the next. Sales 1 and CN-1 print none, so the type decides:
    // the party is debited 500 for the sale and credited 200 for the credit note.
    const std::string csv =
        "Date,Vch Type,Vch No.,Party Name,Amount,Dr/Cr\n"
        "01/04/2024,Sales,1,Kumar Textiles,500,\n"
        "01/04/2024,Credit Note,CN-1,Kumar Textiles,200,\n"
        "02/04/2024,Journal,2,Kumar Textiles,300,Dr\n"
        "02/04/2024,Journal,2,Anand Mills,300 Cr,\n";
    const auto records = report_records("register.csv", csv);
    auto vouchers = records_of<VoucherRecord>(records, "vouchers");
    ASSERT_EQ(vouchers.size(), 3u);
    EXPECT_EQ(entries(*vouchers[0]), "Kumar Textiles 500.00; Sales -500.00") << "a sale's amount is a debit";
    EXPECT_EQ(vouchers[1]->vtype, "credit_note");
    EXPECT_EQ(entries(*vouchers[1]), "Kumar Textiles -200.00; Cash 200.00");
    EXPECT_EQ(entries(*vouchers[2]), "Kumar Textiles 300.00; Anand Mills -300.00");
    EXPECT_TRUE(lines(records, "errors").empty());
}

// A workbook as Tally saves its reports to Excel: a sundry debtors list
// (no group column: the sheet's title gives it), two stock item sheets and
// a sales register with a second item on a continuation row.
std::string tally_workbook() {
    return lxw_book([](lxw_workbook* wb) {
        lxw_format* date_format = workbook_add_format(wb);
        // A workbook keeps a date as a plain day number, and this number format is what marks the
        // cell as a date.
        format_set_num_format(date_format, "d-mmm-yy");
        lxw_worksheet* debtors = workbook_add_worksheet(wb, "Sundry Debtors");
        worksheet_write_string(debtors, 0, 0, "Meena Exports", nullptr);
        worksheet_write_string(debtors, 2, 0, "Particulars", nullptr);
        worksheet_write_string(debtors, 2, 1, "Opening Balance", nullptr);
        worksheet_write_string(debtors, 2, 2, "GSTIN/UIN", nullptr);
        worksheet_write_string(debtors, 3, 0, "Kumar Textiles", nullptr);
        worksheet_write_number(debtors, 3, 1, 2500, nullptr);
        worksheet_write_string(debtors, 3, 2, "33ABCDE1234F1Z5", nullptr);

        // Both sheets use the unit kg and the group Yarn and differ in the item's name. A unit or
        // group made once per sheet instead of once per file would therefore show up as extra
        // master records.
        for (const char* title : {"Stock Items", "More Items"}) {
            lxw_worksheet* items = workbook_add_worksheet(wb, title);
            const char* heads[] = {"Name of Item", "Under", "Units", "HSN/SAC", "Rate of GST", "Quantity", "Rate",
                                   "Value"};
            for (int c = 0; c < 8; ++c) worksheet_write_string(items, 0, lxw_col_t(c), heads[c], nullptr);
            const bool first = std::string(title) == "Stock Items";
            worksheet_write_string(items, 1, 0, first ? "Cotton Yarn" : "Silk Yarn", nullptr);
            worksheet_write_string(items, 1, 1, "Yarn", nullptr);
            worksheet_write_string(items, 1, 2, "kg", nullptr);
            worksheet_write_string(items, 1, 3, "5205", nullptr);
            worksheet_write_string(items, 1, 4, "5%", nullptr);
            worksheet_write_string(items, 1, 5, "10 kg", nullptr);
            worksheet_write_number(items, 1, 6, 250, nullptr);
            // The Value cell is left empty on purpose, so the opening value has to be worked out
            // as 10 kg at 250, which is 2500.
            worksheet_write_blank(items, 1, 7, nullptr);
            worksheet_write_string(items, 2, 0, "Grand Total", nullptr);
            worksheet_write_number(items, 2, 7, 2500, nullptr);
        }

        // No column of this sheet gives a voucher type. The sheet's title is the one place that
        // says these rows are sales.
        lxw_worksheet* sales = workbook_add_worksheet(wb, "Sales Register");
        const char* heads[] = {"Date", "Particulars", "Voucher No.", "Stock Item", "Quantity", "Rate", "Amount", "GSTIN"};
        for (int c = 0; c < 8; ++c) worksheet_write_string(sales, 0, lxw_col_t(c), heads[c], nullptr);
        lxw_datetime day = {2024, 5, 1, 0, 0, 0};
        worksheet_write_datetime(sales, 1, 0, &day, date_format);
        worksheet_write_string(sales, 1, 1, "Kumar Textiles", nullptr);
        worksheet_write_string(sales, 1, 2, "S-1", nullptr);
        worksheet_write_string(sales, 1, 3, "Cotton Yarn", nullptr);
        worksheet_write_string(sales, 1, 4, "4 kg", nullptr);
        worksheet_write_number(sales, 1, 5, 250, nullptr);
        worksheet_write_number(sales, 1, 6, 1000, nullptr);
        worksheet_write_string(sales, 1, 7, "33ABCDE1234F1Z5", nullptr);
        // The date, party and number are left out, which makes this row a further line of S-1. Its
        // rate is missing too, so it must come from the amount and quantity: 1000 / 3, rounded to
        // 333.3333.
        worksheet_write_string(sales, 2, 3, "Silk Yarn", nullptr);
        worksheet_write_number(sales, 2, 4, 3, nullptr);
        worksheet_write_number(sales, 2, 6, 1000, nullptr);
        worksheet_write_datetime(sales, 3, 0, &day, date_format);
        worksheet_write_string(sales, 3, 1, "Walk-in", nullptr);
        worksheet_write_string(sales, 3, 2, "S-2", nullptr);
        worksheet_write_number(sales, 3, 6, 300, nullptr);
    });
}

TEST(TallyReportWorkbook, ListsFirstThenARegisterWithContinuationLines) {
    const auto records = report_records("Tally reports.xlsx", tally_workbook());
    std::vector<std::string> kinds;
    for (const auto& r : records) kinds.push_back(r.kind);
    // The order matters as much as the kinds: the unit and the stock group come before the items
    // that name them, and the lists come before the register that uses the party and the items.
    EXPECT_EQ(kinds, (std::vector<std::string>{"customers", "masters", "masters", "items", "items", "sales",
                                                "vouchers"}))
        << "the unit and group of the second sheet are not made again";

    auto customers = records_of<PartyRecord>(records, "customers");
    EXPECT_EQ(customers[0]->name, "Kumar Textiles") << "the sheet's title makes its rows customers";
    EXPECT_DOUBLE_EQ(customers[0]->opening, 2500.0);
    auto masters = records_of<MasterRecord>(records, "masters");
    EXPECT_EQ(masters[0]->kind, "unit");
    EXPECT_EQ(masters[0]->label, "unit kg");
    EXPECT_EQ(masters[1]->kind, "stockgroup");
    EXPECT_EQ(masters[1]->name, "Yarn");
    auto items = records_of<ItemRecord>(records, "items");
    EXPECT_EQ(items[0]->name, "Cotton Yarn");
    EXPECT_EQ(items[0]->hsn, "5205");
    EXPECT_EQ(items[0]->gst_rate, 5.0);
    EXPECT_EQ(items[0]->opening_stock, 10.0);
    EXPECT_DOUBLE_EQ(items[0]->opening_value, 2500.0) << "rate times quantity without a value";
    EXPECT_EQ(items[0]->purchase_price, 250.0);
    EXPECT_EQ(items[0]->category, "Yarn");

    auto bills = records_of<BillRecord>(records, "sales");
    ASSERT_EQ(bills.size(), 1u);
    const BillRecord& b = *bills[0];
    EXPECT_EQ(b.number, "S-1");
    EXPECT_EQ(b.date, "2024-05-01");
    EXPECT_EQ(b.party, "Kumar Textiles");
    EXPECT_EQ(b.party_gstin, "33ABCDE1234F1Z5");
    EXPECT_FALSE(b.taxes_given);
    // The register has no total column. The total is the sum of the two lines, 1000 on the bill's
    // own row and 1000 on the row that continues it.
    EXPECT_DOUBLE_EQ(b.total, 2000.0);
    ASSERT_EQ(b.items.size(), 2u) << "the continuation row is the bill's second line";
    EXPECT_EQ(b.items[0].unit, "kg");
    EXPECT_EQ(b.items[0].quantity, 4.0);
    EXPECT_EQ(b.items[1].name, "Silk Yarn");
    EXPECT_EQ(b.items[1].rate, 333.3333) << "amount over quantity, four places";
    EXPECT_TRUE(b.items[1].stock);
    // A register row without an item is a books voucher on the Sales ledger.
    auto vouchers = records_of<VoucherRecord>(records, "vouchers");
    EXPECT_EQ(entries(*vouchers[0]), "Walk-in 300.00; Sales -300.00");
    // Filling in the Sales ledger for S-2 is not reported, unlike the Cash side of the receipt in
    // the Day Book test.
    EXPECT_TRUE(lines(records, "skipped").empty());
}

// A ledger report printed to PDF: a ruled table under the report's title,
// a journal's second line on a continuation row.
std::string ledger_report_pdf(bool ruled = true) {
    // The second row is the hard one: its date, type, number and Debit cells are all empty, so its
    // amount has to be recognised as a credit by its position alone.
    std::vector<L::TableRow> rows = {
        {"Date", "Particulars", "Vch Type", "Vch No.", "Debit", "Credit"},
        {"1-Apr-2024", "Kumar Textiles", "Journal", "J-7", "1,500.00", ""},
        {"", "Anand Mills", "", "", "", "1,500.00"},
        {"2-Apr-2024", "Kumar Textiles", "Receipt", "R-3", "", "700.00"},
    };
    L::TableStyle style;
    // The lines are the only difference between the two versions. Rows and column widths stay the
    // same, so a result that differs comes from how the columns are found.
    if (ruled) style.grid({0, 0}, {-1, -1}, 0.8);
    L::Story story;
    L::ParagraphStyle title;
    title.font_size = 14;
    title.leading = 18;
    story.push_back(std::make_shared<L::Paragraph>("Ledger: Kumar Textiles", title));
    story.push_back(std::make_shared<L::Table>(rows, std::vector<double>{70, 110, 60, 50, 70, 70}, style));
    L::DocTemplate doc;
    return doc.build(std::move(story));
}

TEST(TallyReportPdf, ALedgerReportGivesItsVouchersWithOrWithoutRuledLines) {
    // Printed without lines, a row's empty Debit cell leaves no gap of its
    // own: each piece is placed under the heading it stands below.
    for (bool ruled : {true, false}) {
        const auto records = report_records("ledger.pdf", ledger_report_pdf(ruled));
        auto vouchers = records_of<VoucherRecord>(records, "vouchers");
        ASSERT_EQ(vouchers.size(), 2u) << ruled;
        EXPECT_EQ(vouchers[0]->label, "Journal J-7");
        EXPECT_EQ(vouchers[0]->date, "2024-04-01");
        // If the second 1,500.00 slid left into the empty Debit column, Anand Mills would show
        // 1500.00 here instead of -1500.00.
        EXPECT_EQ(entries(*vouchers[0]), "Kumar Textiles 1500.00; Anand Mills -1500.00") << ruled;
        EXPECT_EQ(entries(*vouchers[1]), "Kumar Textiles -700.00; Cash 700.00") << ruled;
    }
}

TEST(TallyReportFiles, RefusalsInOneSentence) {
    // The length has to be given because the bytes contain zeros. Without it the string would end
    // at the first zero, after 8 of the 16 bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    EXPECT_EQ(refusal([&] { report_records("report.png", png); }), T::PICTURE);
    // Two cells are filled, so the row is not turned down merely for having a single filled cell.
    // It fails because its words are not headings.
    const std::string no_table = lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Notes");
        worksheet_write_string(ws, 0, 0, "Just", nullptr);
        worksheet_write_string(ws, 0, 1, "words", nullptr);
    });
    EXPECT_EQ(refusal([&] { report_records("notes.xlsx", no_table); }), T::NO_TABLE);
    EXPECT_EQ(refusal([&] { report_records("empty.csv", ""); }), "The file is empty.");
}

}  // namespace
}  // namespace vl::test

namespace vl::test {
namespace {

// Each record as one line: its kind, then its label or sentence, and a
// voucher's entries.
std::vector<std::string> summary(const std::vector<ImportRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        // Records that are neither vouchers nor sentences keep just their kind. A voucher without
        // a narration ends in a space, which the expected strings have to repeat.
        std::string line = r.kind + ": ";
        if (const auto* v = std::get_if<VoucherRecord>(&r.record))
            line += v->label + " " + v->date + " [" + entries(*v) + "] " + v->narration;
        else if (const auto* s = std::get_if<std::string>(&r.record))
            line += *s;
        out.push_back(line);
    }
    return out;
}

TEST(TallyReportVouchers, ACsvDayBookGivesWhatItsRowsGiveAsASheetWhereverAVoucherGoesOn) {
    // J-1 is taken up again after C-1, and its three lines balance: 300 - 100 - 200 = 0. The blank
    // row inside C-1 does not end it, so Bank still joins. The "Ignored" row has a type but no
    // date and is dropped, and "Also ignored" below it goes with it instead of being added to J-1.
    const std::vector<std::vector<std::string>> rows = {
        {"Day Book"},
        {"Date", "Particulars", "Vch Type", "Vch No.", "Debit Amount", "Credit Amount", "Narration"},
        {"1-Apr-2024", "Office Rent", "Journal", "J-1", "300", "", "Rent"},
        {"", "Anand Mills", "", "", "", "100", ""},
        {"2-Apr-2024", "Cash", "Contra", "C-1", "50", "", ""},
        {"", "", "", "", "", "", ""},
        {"", "Bank", "", "", "", "50", ""},
        {"1-Apr-2024", "Kumar Textiles", "Journal", "J-1", "", "200", ""},
        {"", "Ignored", "Payment", "", "10", "", ""},
        {"", "Also ignored", "", "", "", "10", ""},
        {"3-Apr-2024", "Kumar Textiles", "", "9", "5", "", ""},
        {"4-Apr-2024", "Kumar Textiles", "Receipt", "R-1", "", "75", ""},
        {"", "Cash", "", "", "75", "", ""},
    };
    std::string csv;
    for (const auto& row : rows) {
        // Cells are joined without quoting, so a comma or a quote mark in one of them would change
        // the columns of the CSV but not of the workbook.
        for (size_t c = 0; c < row.size(); ++c) csv += (c ? "," : "") + row[c];
        csv += "\n";
    }
    const std::string book = lxw_book([&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
        // Empty cells are not written, but the row numbers are kept. The blank row is thus a gap
        // in the sheet, where the CSV has a line of commas.
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                if (!rows[r][c].empty())
                    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), rows[r][c].c_str(), nullptr);
    });
    const auto streamed = summary(report_records("daybook.csv", csv));
    EXPECT_EQ(streamed, summary(report_records("daybook.xlsx", book)));
    // Comparing the two formats alone would pass if both were wrong in the same way, so the result
    // is also spelled out. J-1 stands before C-1 although its last row comes later, which means
    // that C-1 has to wait for it.
    EXPECT_EQ(streamed,
              (std::vector<std::string>{
                  "vouchers: Journal J-1 2024-04-01 [Office Rent 300.00; Anand Mills -100.00; Kumar Textiles -200.00] "
                  "Rent",
                  "vouchers: Contra C-1 2024-04-02 [Cash 50.00; Bank -50.00] ",
                  "skipped: Voucher 9 (03-Apr-2024): the voucher type is not given, so it was not imported",
                  "vouchers: Receipt R-1 2024-04-04 [Kumar Textiles -75.00; Cash 75.00] ",
              }))
        << "a voucher goes out when its last row is read, in the order the vouchers first appear";
}

}  // namespace
}  // namespace vl::test
