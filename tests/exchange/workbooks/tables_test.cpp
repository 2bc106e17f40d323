// Plain invoice tables split into invoices, and packing lists read into
// their lines and totals.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "exchange/reader/xlsx/xlsx_reader.h"
#include "exchange/workbooks/tables.h"
#include "tests/exchange/reader/fixtures.h"

namespace vl::workbooks {

namespace {

// Pads each row with blank cells to MAX_COLS, so the rows below can be written with just the cells
// that matter.
Grid table_grid(std::vector<std::vector<Cell>> rows) {
    Grid g;
    for (auto& r : rows) {
        r.resize(MAX_COLS);
        g.push_back(std::move(r));
    }
    return g;
}

}  // namespace

// Rows are grouped by invoice number, and the invoices come in the order in which their numbers
// first appear. parse_sheet has to report a plain table before split_table is called on its
// result.
TEST(WorkbookTables, APlainTableSplitIntoInvoicesInOrder) {
    std::string book = test::lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sales 2026");
        const char* heads[] = {"Invoice No", "Date",   "Customer", "GSTIN", "Description",
                               "Qty",        "Rate",   "Amount",   "CGST %", "Invoice Total"};
        for (int c = 0; c < 10; ++c) worksheet_write_string(ws, 0, c, heads[c], nullptr);
        auto s = [&](int r, int c, const char* v) { worksheet_write_string(ws, r, c, v, nullptr); };
        auto n = [&](int r, int c, double v) { worksheet_write_number(ws, r, c, v, nullptr); };
        // The GSTIN has spaces and small letters and must come out as 33ABCDE1234F1Z5. The invoice
        // total of 1180 is 500 + 500 plus 18% tax.
        s(1, 0, "INV-1"), s(1, 1, "04/11/2026"), s(1, 2, "ABC Traders"), s(1, 3, "33 abcde 1234 f1z5"),
            s(1, 4, "Tea"), n(1, 5, 10), n(1, 6, 50), n(1, 7, 500), n(1, 8, 9), n(1, 9, 1180);
        // The trailing blank in "INV-1 " must not start a new invoice. Date and customer are blank
        // here, and the invoice keeps those from its first row.
        s(2, 0, "INV-1 "), s(2, 4, "Coffee"), n(2, 5, 5), n(2, 6, 100), n(2, 7, 500), n(2, 8, 9);
        // A numeric invoice number must become "101", with no decimals. Qty is blank, so the
        // quantity is taken from the description: "Rice 20 kgs" gives 20 kgs, and 20 x 30 = 600.
        n(3, 0, 101.0), s(3, 1, "05/11/2026"), s(3, 2, "XYZ Stores"), s(3, 4, "Rice 20 kgs"), n(3, 6, 30), n(3, 7, 600);
        n(4, 0, 101.0), s(4, 4, "Freight"), n(4, 7, 500);
        // A charge row with no amount gives neither an item nor a charge.
        n(5, 0, 101.0), s(5, 4, "Insurance");
        // Case matters in invoice numbers: "inv-1" is a third invoice, not more rows of "INV-1".
        s(6, 0, "inv-1"), s(6, 1, "06/11/2026"), s(6, 2, "Other"), s(6, 4, "Salt"), n(6, 5, 1), n(6, 6, 10), n(6, 7, 10);
        // A "Total" row is no item, and its 1000 doesn't replace the 1180 from the Invoice Total
        // column. It also shows that a number met again after other invoices returns to its first
        // record.
        s(7, 0, "INV-1"), s(7, 4, "Total"), n(7, 7, 1000);
    });
    auto sheets = filereader::xlsx::read_workbook(book);
    auto r = parse_sheet(grid(sheets.at(0)), "");
    ASSERT_TRUE(r);
    ASSERT_EQ(int(r->kind), int(SheetResult::Kind::plain_table));
    auto invoices = split_table(*r);
    ASSERT_EQ(invoices.size(), 3u);
    const InvoiceRecord& a = invoices[0];
    EXPECT_EQ(a.number, "INV-1");
    EXPECT_EQ(a.date, "2026-11-04");
    EXPECT_EQ(a.party, "ABC Traders");
    EXPECT_EQ(a.gstin, "33ABCDE1234F1Z5");
    EXPECT_EQ(a.sheet_totals, (StatedTotals{{"grand", 1180.0}}));
    ASSERT_EQ(a.items.size(), 2u);
    EXPECT_EQ(a.items[1].name, "Coffee");
    EXPECT_FALSE(a.items[0].gst_rate);  // a half-rate column is not read
    const InvoiceRecord& b = invoices[1];
    EXPECT_EQ(b.number, "101");
    EXPECT_EQ(b.date, "2026-11-05");
    ASSERT_EQ(b.items.size(), 1u);
    EXPECT_EQ(b.items[0].name, "Rice");
    EXPECT_EQ(b.items[0].quantity, 20.0);
    EXPECT_EQ(b.items[0].unit, "kgs");
    ASSERT_EQ(b.charges.size(), 1u);
    EXPECT_EQ(b.charges[0].kind, "freight");
    EXPECT_EQ(b.charges[0].amount, 500.0);
    EXPECT_EQ(invoices[2].number, "inv-1");
}

TEST(WorkbookTables, PackingListsAndTheirTotals) {
    // The same list with or without a footer that states weights differing from the Total row, to
    // show which one wins.
    auto rows = [](bool footer_weights) {
        std::vector<std::vector<Cell>> r = {
            {Cell("PACKING LIST")},
            {Cell("Marks & Nos"), Cell("No. & Kind of Pkgs"), Cell("Description of Goods"), Cell("Qty (Bundles)"),
             Cell("Net Wt (Kgs)"), Cell("Gross Wt (Kgs)")},
            {Cell("A/1"), Cell(100.0), Cell("Cotton bales"), Cell(1200.0), Cell(2500.0), Cell(2600.0)},
            {Cell("A/2"), Cell("50 NOS"), Cell("Cotton bales"), Cell(600.0), Cell(1250.0), Cell(1300.0)},
            {Cell("Total"), Cell(), Cell(), Cell(1800.0), Cell(3750.0), Cell(3900.0)},
            {Cell("Each bale 12 bundle")},
        };
        if (footer_weights) r.push_back({Cell("Total Net Wt: 3,700"), Cell(), Cell("Total Gross Wt: 3,850.5")});
        return table_grid(r);
    };
    PackingList p = packing_info(rows(false));
    EXPECT_EQ(p.default_kind, "BALES");
    ASSERT_EQ(p.lines.size(), 2u);
    // A bare count of 100 takes the default kind, while "50 NOS" in the next line keeps its own.
    EXPECT_EQ(p.lines[0].kind, "100 BALES");
    EXPECT_EQ(p.lines[0].marks, "A/1");
    EXPECT_EQ(p.lines[1].kind, "50 NOS");
    EXPECT_EQ(p.net, 3750.0);
    EXPECT_EQ(p.gross, 3900.0);
    // The Total row leaves the packages cell blank, so this is the sum of the lines, 100 + 50.
    EXPECT_EQ(p.packages, 150.0);
    EXPECT_EQ(p.bundles, 1800.0);
    PackingList f = packing_info(rows(true));
    // The footer's 3,700 wins over the Total row's 3750, and likewise for the gross weight.
    EXPECT_EQ(f.net, 3700.0);
    EXPECT_EQ(f.gross, 3850.5);

    PackingList bare = packing_info(table_grid({{Cell("PACKING LIST")}, {Cell("Total Net Weight: 1,250.50 KGS")}}));
    // With no table, the stated weight still gives one line to carry it. The gross weight stays
    // unset, which is different from zero.
    ASSERT_EQ(bare.lines.size(), 1u);
    EXPECT_EQ(bare.lines[0].net, 1250.5);
    EXPECT_EQ(bare.net, 1250.5);
    EXPECT_FALSE(bare.gross);

    using PK = std::pair<std::optional<double>, std::string>;
    // The count may stand before or after the kind, and a closing full stop is dropped. Text
    // without a number gives no count, not 0.
    EXPECT_EQ(pack_number_kind(Cell("100 Bags")), (PK{100.0, "Bags"}));
    EXPECT_EQ(pack_number_kind(Cell("BAGS 100")), (PK{100.0, "BAGS"}));
    EXPECT_EQ(pack_number_kind(Cell("1,200 cartons.")), (PK{1200.0, "cartons"}));
    EXPECT_EQ(pack_number_kind(Cell(12.0)), (PK{12.0, ""}));
    EXPECT_EQ(pack_number_kind(Cell("loose")), (PK{std::nullopt, "loose"}));
    EXPECT_EQ(pack_number_kind(Cell()), (PK{std::nullopt, ""}));
    // The kind is put in capitals and made plural once: "Boxes" gets no second ending, and an
    // empty kind stays empty.
    EXPECT_EQ(plural_kind("bale"), "BALES");
    EXPECT_EQ(plural_kind("Boxes"), "BOXES");
    EXPECT_EQ(plural_kind(""), "");
    EXPECT_EQ(general_number(100.0), "100");
    EXPECT_EQ(general_number(12.5), "12.5");
}

}  // namespace vl::workbooks
