// Form-like invoice sheets, written as exporters and traders lay them out,
// read into invoice records: boxes, shipping fields, items with
// continuation lines, charges, "less" rows, totals and the footer.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "exchange/reader/xlsx/xlsx_reader.h"
#include "exchange/workbooks/sheet.h"
#include "tests/exchange/reader/fixtures.h"

namespace vl::workbooks {

namespace {

// The grid of the first sheet of a workbook written by `fill`.
Grid written_grid(const std::function<void(lxw_workbook*, lxw_worksheet*)>& fill) {
    // The sheet goes through a real workbook and back through the xlsx reader, so these tests
    // cover cell types, dates and formula results as well as the layout. `fill` also gets the
    // workbook, because cell formats are created there and not on the sheet.
    std::string book = test::lxw_book([&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        fill(wb, ws);
    });
    auto sheets = filereader::xlsx::read_workbook(book);
    return grid(sheets.at(0));
}

// Builds a grid straight from cells, with no workbook in between. Each row is resized to MAX_COLS,
// so a short row gains blank cells to the full width and a longer one would be cut.
Grid rows_grid(std::vector<std::vector<Cell>> rows) {
    Grid g;
    for (auto& r : rows) {
        r.resize(MAX_COLS);
        g.push_back(std::move(r));
    }
    return g;
}

// `own` is handed on to parse_sheet; the domestic test passes the seller's GSTIN here. The checks
// are EXPECT because gtest's ASSERT macros return without a value and so can't be used in a
// function that returns a record.
InvoiceRecord invoice_of(const Grid& g, const std::string& own = "") {
    auto r = parse_sheet(g, own);
    EXPECT_TRUE(r);
    EXPECT_EQ(int(r->kind), int(SheetResult::Kind::invoice));
    return r->invoice;
}

// The type of the literal picks the cell type: "7318" becomes a text cell and 100.0 a number cell.
// Write numbers as doubles, since a plain 0 would fit both overloads equally well and not compile.
// The nullptr means no cell format.
void put(lxw_worksheet* ws, int row, int col, const char* s) { worksheet_write_string(ws, row, col, s, nullptr); }
void put(lxw_worksheet* ws, int row, int col, double v) { worksheet_write_number(ws, row, col, v, nullptr); }

}  // namespace

// Rows and columns count from 0 in `put`. The boxes sit side by side, with one heading in column 0
// and the next in column 2, so a value belongs to the heading above it in its own column.
TEST(WorkbookSheet, AnExportInvoiceWithBoxesShippingFieldsAndATwoRowHeading) {
    Grid g = written_grid([](lxw_workbook*, lxw_worksheet* ws) {
        put(ws, 0, 0, "SUN EXPORTS");
        put(ws, 1, 0, "INVOICE");
        put(ws, 2, 0, "Exporter");
        put(ws, 2, 2, "Invoice No.");
        put(ws, 2, 3, "EXP/12/26-27");
        put(ws, 2, 4, "Date");
        // Day comes first: 04-11-2026 must read as 4 November, 2026-11-04, not as 11 April.
        put(ws, 2, 5, "04-11-2026");
        put(ws, 3, 0, "SUN EXPORTS");
        put(ws, 4, 0, "12 Mill Road, Tiruppur");
        put(ws, 5, 0, "IEC No: 0412345678");
        put(ws, 6, 0, "Consignee");
        // This heading has nothing below it in its column, which is the case where the buyer is
        // the consignee: buyer_same is expected true and the party is the Hamburg firm.
        put(ws, 6, 2, "Buyer (if other than consignee)");
        put(ws, 7, 0, "Hamburg Textiles GmbH");
        put(ws, 8, 0, "Speicherstrasse 5");
        put(ws, 9, 0, "Hamburg, Germany");
        put(ws, 10, 0, "Port of Loading");
        put(ws, 10, 2, "Port of Discharge");
        put(ws, 10, 4, "Terms of Delivery");
        put(ws, 11, 0, "Chennai");
        put(ws, 11, 2, "Hamburg");
        put(ws, 11, 4, "CIF");
        put(ws, 12, 0, "Country of Origin of Goods");
        put(ws, 12, 2, "Country of Final Destination");
        put(ws, 13, 0, "India");
        put(ws, 13, 2, "Germany");
        put(ws, 14, 0, "Marks & Nos");
        // The heading is broken over two rows, "Descrip" here and "tion" below. The pieces have to
        // be joined before the description column can be recognised.
        put(ws, 14, 1, "Descrip");
        put(ws, 14, 2, "Quantity");
        put(ws, 14, 3, "Rate");
        put(ws, 14, 4, "Amount (USD)");
        put(ws, 15, 1, "tion");
        put(ws, 16, 0, "HT/1-10");
        put(ws, 16, 1, "COTTON YARN 40s");
        // There is no unit column, so quantity and unit come out of one cell: "1,000 KGS" gives
        // 1000 and "KGS".
        put(ws, 16, 2, "1,000 KGS");
        put(ws, 16, 3, 2.5);
        put(ws, 16, 4, 2500.0);
        // A row with only a description, below a row with numbers, continues the item above:
        // "COTTON YARN 40s" becomes "COTTON YARN 40s combed, bleached".
        put(ws, 17, 1, "combed, bleached");
        put(ws, 18, 1, "GREY FABRIC");
        put(ws, 18, 2, 200.0);
        put(ws, 18, 3, 4.0);
        // The writer library doesn't calculate formulas, so the result 800 (200 x 4) is stored
        // beside the formula, and that is the amount expected back. C19 and D19 count rows from 1,
        // so they name row 18 here.
        worksheet_write_formula_num(ws, 18, 4, "=C19*D19", nullptr, 800);
        put(ws, 19, 1, "Freight");
        put(ws, 19, 4, 150.0);
        // The misspelling is deliberate input: the row must still come out as a charge of kind
        // "insurance".
        put(ws, 20, 1, "INSURENCE");
        put(ws, 20, 4, 25.0);
        put(ws, 21, 1, "Less: Discount 5%");
        // The 5 stands under Rate and the Amount cell is blank, so the charge carries percent 5
        // and amount 0; no amount is worked out from the percentage.
        put(ws, 21, 3, 5.0);
        put(ws, 22, 1, "Total");
        // 2500 + 800 + 150 + 25 = 3475; the discount row has no amount and is not part of this
        // figure.
        put(ws, 22, 4, 3475.0);
        put(ws, 24, 0, "Amount Chargeable (in words)");
        // The words stand in the row below their label here, while the domestic invoice has both
        // in one cell. Both layouts must give words_total.
        put(ws, 25, 0, "US Dollars Three Thousand Four Hundred Seventy Five Only");
        put(ws, 26, 0, "Total Net Wt: 1,000 KGS");
        // The net weight has a colon and a unit, the gross weight an equals sign and no unit; both
        // must be read.
        put(ws, 26, 3, "Total Gross Wt. = 1,080.5");
        put(ws, 27, 0, "Declaration: We declare that this invoice shows the actual price of the goods");
    });
    InvoiceRecord r = invoice_of(g);
    EXPECT_EQ(r.number, "EXP/12/26-27");
    EXPECT_EQ(r.date, "2026-11-04");
    EXPECT_EQ(r.party, "Hamburg Textiles GmbH");
    EXPECT_EQ(r.address, "Speicherstrasse 5\nHamburg, Germany");
    EXPECT_EQ(r.country, "Germany");
    EXPECT_TRUE(r.buyer_same);
    EXPECT_EQ(r.consignee_box, "Hamburg Textiles GmbH\nSpeicherstrasse 5\nHamburg, Germany");
    // The name and the first address line are joined with a comma, and the later address lines
    // keep their line breaks.
    EXPECT_EQ(r.ship_to, "Hamburg Textiles GmbH, Speicherstrasse 5\nHamburg, Germany");
    EXPECT_EQ(r.exporter_name, "SUN EXPORTS");
    // The IEC line lies in the exporter's box, but goes to its own field and is left out of the
    // address.
    EXPECT_EQ(r.exporter_address, "12 Mill Road, Tiruppur");
    EXPECT_EQ(r.iec, "0412345678");
    EXPECT_EQ(r.port_of_loading, "Chennai");
    EXPECT_EQ(r.port_of_discharge, "Hamburg");
    EXPECT_EQ(r.terms, "CIF");
    EXPECT_EQ(r.country_origin, "India");
    EXPECT_EQ(r.country_destination, "Germany");
    EXPECT_TRUE(r.export_layout);
    EXPECT_EQ(r.currency, "USD");
    EXPECT_EQ(r.marks, "HT/1-10");
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].name, "COTTON YARN 40s combed, bleached");
    EXPECT_EQ(r.items[0].quantity, 1000.0);
    EXPECT_EQ(r.items[0].unit, "KGS");
    EXPECT_EQ(r.items[0].rate, 2.5);
    EXPECT_EQ(r.items[0].amount, 2500.0);
    EXPECT_EQ(r.items[1].name, "GREY FABRIC");
    EXPECT_EQ(r.items[1].amount, 800.0);
    ASSERT_EQ(r.charges.size(), 3u);
    EXPECT_EQ(r.charges[0].kind, "freight");
    EXPECT_EQ(r.charges[0].amount, 150.0);
    EXPECT_EQ(r.charges[1].kind, "insurance");
    EXPECT_EQ(r.charges[2].kind, "discount");
    EXPECT_EQ(r.charges[2].amount, 0.0);
    EXPECT_EQ(r.charges[2].percent, 5.0);
    EXPECT_EQ(r.sheet_totals, (StatedTotals{{"grand", 3475.0}}));
    EXPECT_EQ(r.words_total, 3475.0);
    EXPECT_EQ(r.net_wt, 1000.0);
    EXPECT_EQ(r.gross_wt, 1080.5);
    EXPECT_EQ(r.notes, "Declaration: We declare that this invoice shows the actual price of the goods");
}

TEST(WorkbookSheet, ADomesticTaxInvoiceWithABillToBoxAndTaxRows) {
    Grid g = written_grid([](lxw_workbook* wb, lxw_worksheet* ws) {
        // A workbook stores a date as a plain serial number. Only the number format marks the cell
        // as a date, so without it the reader would see a bare number.
        lxw_format* dmy = workbook_add_format(wb);
        format_set_num_format(dmy, "dd/mm/yyyy");
        put(ws, 0, 0, "ACME TRADERS");
        put(ws, 1, 0, "GSTIN: 33AAAAA1111A1Z5");
        put(ws, 2, 0, "TAX INVOICE");
        put(ws, 3, 0, "Invoice No: GST-22");
        put(ws, 3, 3, "Dated");
        lxw_datetime d = {2026, 11, 4, 0, 0, 0};
        worksheet_write_datetime(ws, 3, 4, &d, dmy);
        // The whole box is one cell with line breaks. "M/s." is dropped from the name, the GSTIN
        // and state lines go to their own fields, and just the street line remains as the address.
        put(ws, 4, 0, "Bill To:\nM/s. ABC Traders\n5 Bazaar Street, Madurai\nGSTIN: 33ABCDE1234F1Z5\nState: Tamil Nadu, Code: 33");
        const char* heads[] = {"S.No", "Particulars", "HSN", "Qty", "Unit", "Rate", "CGST %", "Disc Amt", "Amount"};
        for (int c = 0; c < 9; ++c) put(ws, 5, c, heads[c]);
        // This text stands above the row with the numbers, so it opens the name of the first item,
        // which becomes "Steel bolts M8 zinc plated".
        put(ws, 6, 1, "Steel bolts M8");
        put(ws, 7, 0, 1.0);
        put(ws, 7, 1, "zinc plated");
        put(ws, 7, 2, "7318");
        put(ws, 7, 3, 100.0);
        put(ws, 7, 4, "Nos");
        put(ws, 7, 5, 10.0);
        put(ws, 7, 6, 9.0);
        put(ws, 7, 7, 50.0);
        // 100 x 10 - 50 = 950, the amount after the discount.
        put(ws, 7, 8, 950.0);
        put(ws, 8, 1, "Packing Charges");
        put(ws, 8, 8, 100.0);
        put(ws, 9, 1, "CGST 9%");
        // 9% of 950 + 100 is 94.5. With both tax rows the grand total is 1050 + 189 = 1239.
        put(ws, 9, 8, 94.5);
        put(ws, 10, 1, "SGST 9%");
        put(ws, 10, 8, 94.5);
        put(ws, 11, 1, "Grand Total");
        put(ws, 11, 8, 1239.0);
        put(ws, 12, 0, "Amount in words: Rupees One Thousand Two Hundred Thirtynine Only");
    });
    // The sheet holds two GSTINs. The seller's is passed as `own`, and the one expected in the
    // record is the buyer's from the box.
    InvoiceRecord r = invoice_of(g, "33AAAAA1111A1Z5");
    EXPECT_EQ(r.number, "GST-22");
    EXPECT_EQ(r.date, "2026-11-04");
    EXPECT_EQ(r.party, "ABC Traders");
    EXPECT_EQ(r.address, "5 Bazaar Street, Madurai");
    EXPECT_EQ(r.gstin, "33ABCDE1234F1Z5");
    EXPECT_EQ(r.state, "Tamil Nadu");
    EXPECT_FALSE(r.export_layout);
    EXPECT_EQ(r.currency, "");
    ASSERT_EQ(r.items.size(), 1u);
    const ItemRow& it = r.items[0];
    EXPECT_EQ(it.name, "Steel bolts M8 zinc plated");
    EXPECT_EQ(it.hsn, "7318");
    EXPECT_EQ(it.quantity, 100.0);
    EXPECT_EQ(it.unit, "Nos");
    EXPECT_EQ(it.rate, 10.0);
    // The column gives CGST only, which is half of the GST rate, so 9 is doubled to 18.
    EXPECT_EQ(it.gst_rate, 18.0);
    EXPECT_EQ(it.discount_amount, 50.0);
    // The column states an amount, so the percentage stays 0 and is not derived from it.
    EXPECT_EQ(it.discount_percent, 0.0);
    ASSERT_EQ(r.charges.size(), 1u);
    EXPECT_EQ(r.charges[0].kind, "other");
    EXPECT_EQ(r.charges[0].amount, 100.0);
    EXPECT_EQ(r.sheet_totals, (StatedTotals{{"cgst", 94.5}, {"sgst", 94.5}, {"grand", 1239.0}}));
    EXPECT_EQ(r.words_total, 1239.0);
}

TEST(WorkbookSheet, RowsUnderTheItemsTable) {
    auto head = [] {
        return std::vector<Cell>{Cell("Description"), Cell("Qty"), Cell("Rate"), Cell("Amount")};
    };
    // A plain table, and the same heading without date and party.
    auto plain = parse_sheet(rows_grid({{Cell("Invoice No"), Cell("Date"), Cell("Customer"), Cell("Description"),
                                         Cell("Qty"), Cell("Rate"), Cell("Amount")}}),
                             "");
    EXPECT_EQ(int(plain->kind), int(SheetResult::Kind::plain_table));
    auto layout = parse_sheet(
        rows_grid({{Cell("Invoice No"), Cell("Description"), Cell("Qty"), Cell("Rate"), Cell("Amount")}}), "");
    EXPECT_EQ(int(layout->kind), int(SheetResult::Kind::invoice));
    // With no heading found, a result still comes back, carrying a hint for the user. An empty
    // grid gives no result at all.
    auto none = parse_sheet(rows_grid({{Cell("Hello")}}), "");
    EXPECT_EQ(int(none->kind), int(SheetResult::Kind::no_table));
    EXPECT_EQ(none->invoice.hint, NO_TABLE_HINT);
    EXPECT_FALSE(parse_sheet(Grid{}, ""));

    // Each row tests one rule. A lone "FOB" above the heading is the terms. Of two CGST rows the
    // first counts (4.5, not 7), while of two grand totals the last counts (200, not 100). The
    // unlabelled 180 makes no item, and nothing after the blank row reaches the items or charges.
    InvoiceRecord r = invoice_of(rows_grid({
        {Cell("FOB")},
        head(),
        {Cell("Tea"), Cell(10.0), Cell(5.0), Cell(50.0)},
        {Cell("Less: Discount"), Cell(), Cell(), Cell(120.0)},
        {Cell("Add: CGST 9%"), Cell(), Cell(), Cell(4.5)},
        {Cell("CGST 9%"), Cell(), Cell(), Cell(7.0)},
        {Cell("Grand Total"), Cell(), Cell(), Cell(100.0)},
        {Cell(), Cell(), Cell(), Cell(180.0)},
        {Cell("Grand Total"), Cell(), Cell(), Cell(200.0)},
        {Cell()},
        {Cell("after a blank: dropped")},
        {Cell("Bank charges"), Cell(), Cell(), Cell(10.0)},
        {Cell("Never read"), Cell(1.0), Cell(1.0), Cell(1.0)},
    }));
    EXPECT_EQ(r.terms, "FOB");
    // "Add: CGST 9%" states tax: it is no goods line.
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].name, "Tea");
    ASSERT_EQ(r.charges.size(), 1u);
    // The sheet states 120 without a sign; "Less" makes it negative.
    EXPECT_EQ(r.charges[0].amount, -120.0);
    EXPECT_EQ(r.sheet_totals, (StatedTotals{{"cgst", 4.5}, {"grand", 200.0}}));

    // Lines above the first numbers name the first item; numbers with no
    // description and nothing above are "Goods"; a trailing quantity.
    r = invoice_of(rows_grid({
        {Cell("Description"), Cell("Rate"), Cell("Amount"), Cell("Disc %")},
        {Cell(), Cell(5.0), Cell(50.0), Cell(150.0)},
        {Cell("COTTON YARN 27,784.8 KGM"), Cell(1.0), Cell(27784.8)},
        {Cell(), Cell(), Cell(27834.8)},
    }));
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].name, "Goods");
    EXPECT_TRUE(r.items[0].no_description);
    // A discount of 150% is out of range, so it is dropped and not carried into the item.
    EXPECT_EQ(r.items[0].discount_percent, 0.0);
    EXPECT_EQ(r.items[1].name, "COTTON YARN");
    EXPECT_EQ(r.items[1].quantity, 27784.8);
    EXPECT_EQ(r.items[1].unit, "KGM");
    // The last row has an amount but no label. It equals 50 + 27784.8 = 27834.8 and is taken as
    // the grand total, not as a third item.
    EXPECT_EQ(r.sheet_totals, (StatedTotals{{"grand", 27834.8}}));
    EXPECT_EQ(r.currency, "");
}

// Lines are sorted by what they state: state, phone and GSTIN lines stay out of the address. The
// address keeps "Burma" as written, while the country gets the current name, Myanmar.
TEST(WorkbookSheet, PartiesAndCountries) {
    Party p = buyer_details({"M/s. ABC Traders", "State: Tamil Nadu, Code: 33", "Phone: 98400 00000",
                             "GSTIN: 33ABCDE1234F1Z5", "Yangon, Burma"},
                            "");
    EXPECT_EQ(p.name, "ABC Traders");
    EXPECT_EQ(p.state, "Tamil Nadu");
    EXPECT_EQ(p.gstin, "33ABCDE1234F1Z5");
    EXPECT_EQ(p.address, "Yangon, Burma");
    EXPECT_EQ(p.country, "Myanmar");
    // An empty `want` means no country is found. Names must match as whole words: "Romania"
    // contains "oman" and "Indian" contains "India", and neither may count.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"New York, U.S.A.", "United States"}, {"Bucharest, Romania", ""},   {"Seoul, South Korea", "South Korea"},
        {"Dubai UAE", "United Arab Emirates"}, {"Indian Ocean", ""},          {"Sri Lanka", "Sri Lanka"},
    };
    for (const auto& c : cases) EXPECT_EQ(country_of(c.in), c.want) << c.in;
}

TEST(WorkbookSheet, TheLongestCellsAWorkbookHoldsAreReadWithoutFailing) {
    // A cell may hold 32767 characters: long runs of digits, letters or
    // words must not take the readers down.
    std::string words(32767, 'a');
    // A blank at every seventh character makes thousands of six-letter words, the worst case for
    // readers that go word by word.
    for (size_t i = 0; i < words.size(); i += 7) words[i] = ' ';
    std::string digits(32767, '1');
    // The prefixes steer the long text into the readers for amounts in words, weights and party
    // boxes. The digit run is far beyond what a double can hold.
    for (const auto& s : {words, digits, "Amount chargeable in words " + words, "Total net wt " + digits,
                          "Buyer: " + digits}) {
        Cell c(s);
        // The results are ignored on purpose: the check is that each call returns.
        number(c);
        qty_unit(c);
        parse_date(c);
        is_just_date(s);
        clean_number_text(c);
        split_qty_from_description(s);
        filereader::Sheet sheet;
        // The long cell stands above the heading, inside an item row and below the table, so each
        // part of parse_sheet meets it.
        sheet.rows = {{c}, {Cell("Description"), Cell("Qty"), Cell("Amount")}, {c, Cell(1.0), c}, {c}};
        Grid g = grid(sheet);
        EXPECT_LE(text(g[0][0]).size(), MAX_CELL_TEXT);
        auto r = parse_sheet(g, "");
        ASSERT_TRUE(r);
        // These are also called directly, so they meet the long text whichever way parse_sheet
        // went.
        footer_info(g, 0);
        detect_currency(g, 0);
        buyer_details({text(g[0][0])}, "");
    }
}

}  // namespace vl::workbooks
