// Delivery challans read out of hand-laid workbooks: which sheets are
// challans, the items table's heading (also split over two rows), the items
// with continuation lines and the table's end, values worked out from the
// others, the party boxes and the transport fields.
#include "exchange/workbooks/challans.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <string>
#include <vector>

#include "tests/exchange/reader/fixtures.h"

namespace vl::workbooks::challans {

namespace {

using Cells = std::vector<std::vector<std::string>>;

// Writes rows of texts from (row, 0); a text starting with "=" is a number.
void put(lxw_worksheet* ws, int row, const Cells& rows) {
    // Rows may differ in length, since each one is walked to its own end, so a fixture can stop at
    // its last filled column.
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
            // The text's place in its row is its column, which is why fixtures hold "" where a
            // cell is skipped: in {"", "combed, cone"} the text lands in column 1, under the
            // description heading.
            const std::string& v = rows[r][c];
            // An empty text writes no cell at all, so the reader meets a gap and not an empty
            // string. The test also keeps v[0] below off an empty text.
            if (v.empty()) continue;
            // Only a plain number may follow the "=": "=5512" becomes the numeric cell 5512, while
            // a real formula such as "=A1" would make std::stod throw. Dates like "04-11-2026"
            // have no "=" and so stay text.
            if (v[0] == '=')
                worksheet_write_number(ws, lxw_row_t(row + int(r)), lxw_col_t(c), std::stod(v.substr(1)), nullptr);
            else
                worksheet_write_string(ws, lxw_row_t(row + int(r)), lxw_col_t(c), v.c_str(), nullptr);
        }
}

// Builds a workbook of one sheet with the rows starting at the top left cell, and returns it as
// the string that parse_workbook takes as its data.
std::string book_of(const char* sheet, const Cells& rows) {
    return test::lxw_book([&](lxw_workbook* wb) { put(workbook_add_worksheet(wb, sheet), 0, rows); });
}

Record only(const std::string& book) {
    // The file name is fixed here, so tests that check the record's file call parse_workbook
    // themselves.
    auto recs = parse_workbook("dc.xlsx", book);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns a Record.
    EXPECT_EQ(recs.size(), 1u);
    // With no records the caller gets an empty Record, so its checks fail one by one instead of
    // front() being called on an empty vector.
    return recs.empty() ? Record{} : recs.front();
}

}  // namespace

TEST(ChallanWorkbook, FormLayoutReadWhole) {
    std::string book = book_of(
        "DC 14",
        {
            {"DELIVERY CHALLAN"},
            {"Challan No:", "DC/14/26-27", "", "Date:", "04-11-2026"},
            {"Consignor", "", "", "Consignee: M/s. Lanka Traders"},
            {"Sri Murugan Textiles", "", "", "4 Beach Road, Chennai 600001"},
            {"12 Mill Road, Tiruppur", "", "", "State: Tamil Nadu (33)"},
            {"GSTIN: 33AAACS1234F1Z5"},
            {"Mode of Transport:", "by air cargo"},
            {"Vehicle No:", "tn 39 ab-1234"},
            {"Transporter:", "KPN Logistics"},
            {"LR No:", "=5512"},
            {"Reason:", "Job work"},
            {"Place of Supply:", "Tamil Nadu"},
            {"S.No", "Description of Goods", "HSN", "Qty", "Unit", "Rate", "Taxable Value", "CGST", "SGST", "Total"},
            {"=1", "Cotton yarn 40s", "5205", "=100", "KGS", "=250", "=25000", "=625", "=625", "=26250"},
            {"", "combed, cone"},
            {"=2", "Polyester thread", "5401 10", "=20", "", "=100"},
            {"Total", "", "", "=120", "", "", "=27000"},
            {"Received the goods in good condition"},
        });
    // The fixture places the two parties side by side: the consignor's lines run down column 0 and
    // the consignee's down column 3, beginning in the label's own cell.
    Record r = only(book);
    EXPECT_EQ(r.sheet, "DC 14");
    EXPECT_EQ(r.number, "DC/14/26-27");
    // Day first: 04-11-2026 is 4 November. Read month first it would come out as 2026-04-11.
    EXPECT_EQ(r.date, "2026-11-04");
    EXPECT_EQ(r.consignor.name, "Sri Murugan Textiles");
    EXPECT_EQ(r.consignor.address, "12 Mill Road, Tiruppur");
    EXPECT_EQ(r.consignor.gstin, "33AAACS1234F1Z5");
    // The consignor's box has no state line, so the code comes from the first two digits of the
    // GSTIN, 33, and the state name below follows from that code.
    EXPECT_EQ(r.consignor.code, "33");
    EXPECT_EQ(r.consignor.state, "Tamil Nadu");
    // The name stands after the colon in the label's cell and loses its "M/s." prefix.
    EXPECT_EQ(r.consignee.name, "Lanka Traders");
    EXPECT_EQ(r.consignee.address, "4 Beach Road, Chennai 600001");
    // The PIN is picked out of the address line and also stays in the address.
    EXPECT_EQ(r.consignee.pin, "600001");
    // "State: Tamil Nadu (33)" is split into the name and the code, and the line itself is left
    // out of the address.
    EXPECT_EQ(r.consignee.state, "Tamil Nadu");
    EXPECT_EQ(r.consignee.code, "33");
    EXPECT_EQ(r.mode, "by air cargo");
    // Upper-cased with spaces and hyphens removed, unlike the mode above, which stays as written.
    EXPECT_EQ(r.vehicle, "TN39AB1234");
    EXPECT_EQ(r.transporter, "KPN Logistics");
    // The cell holds the number 5512, which must turn into text without a decimal part.
    EXPECT_EQ(r.lr_no, "5512");
    EXPECT_EQ(r.reason, "Job work");
    EXPECT_EQ(r.place_of_supply, "Tamil Nadu");
    // Four rows follow the heading and the last line of the sheet follows them, yet there are two
    // items: the continuation joins the first one, and the Total row ends the table.
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].name, "Cotton yarn 40s combed, cone");
    EXPECT_EQ(r.lines[0].hsn, "5205");
    EXPECT_EQ(r.lines[0].unit, "KGS");
    EXPECT_DOUBLE_EQ(r.lines[0].quantity, 100);
    EXPECT_DOUBLE_EQ(r.lines[0].taxable, 25000);
    EXPECT_DOUBLE_EQ(r.lines[0].cgst, 625);
    EXPECT_DOUBLE_EQ(r.lines[0].total, 26250);
    // This sheet has no tax rate column, so the rate comes from the amounts: 625 + 625 = 1250 on
    // 25000 is 5 percent.
    EXPECT_DOUBLE_EQ(r.lines[0].gst_rate, 5);
    // Worked out: the value from quantity and rate, no tax, the total.
    EXPECT_EQ(r.lines[1].hsn, "540110");
    // 20 x 100 = 2000, as the item's row stops after the rate and has no value, tax or total.
    EXPECT_DOUBLE_EQ(r.lines[1].taxable, 2000);
    EXPECT_DOUBLE_EQ(r.lines[1].total, 2000);
    EXPECT_DOUBLE_EQ(r.lines[1].gst_rate, 0);
}

TEST(ChallanWorkbook, BoxesInOneCellAndValuesBelowTheirLabels) {
    // Laid by hand and not with book_of, because a real date cell needs a workbook format and a
    // box needs line breaks inside one cell.
    std::string book = test::lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
        lxw_format* day = workbook_add_format(wb);
        // An xlsx date is stored as a serial number, and the number format is what marks it as a
        // date.
        format_set_num_format(day, "dd/mm/yyyy");
        // The values sit in the row below their labels. Column 2 is left empty for the date cell
        // written next, under "Dated".
        put(ws, 0, {{"Returnable Delivery Challan"}, {"DC No.", "", "Dated"}, {"RDC-7", "", ""}});
        lxw_datetime when = {2026, 12, 1, 0, 0, 0};
        worksheet_write_datetime(ws, 2, 2, &when, day);
        // Label and box share one cell, split by line breaks. The second party's cell is in the
        // same row, two columns to the right.
        worksheet_write_string(
            ws, 3, 0, "Dispatched From:\nKumar Engineering\nPlot 4, SIDCO, Coimbatore 641021\nState Code: 33", nullptr);
        worksheet_write_string(ws, 3, 2,
                               "Ship To\nM/s Deccan Tools\n22 Industrial Area, Hyderabad 500037\nGSTIN 36AACCD4321K1Z8",
                               nullptr);
        put(ws, 4, {{"Purpose", "Job work - grinding"}, {"Vehicle", "AP 09 CX 4455"}});
        put(ws, 6,
            {{"Item Description", "HSN/SAC", "UOM", "Qty", "Rate", "Taxable", "IGST Rate", "IGST", "Total"},
             {"MS shafts 40 mm", "7214", "Nos", "=12", "=450", "=5400", "=18", "=972", "=6372"}});
    });
    Record r = only(book);
    EXPECT_EQ(r.number, "RDC-7");
    EXPECT_EQ(r.date, "2026-12-01");
    EXPECT_EQ(r.consignor.name, "Kumar Engineering");
    EXPECT_EQ(r.consignor.pin, "641021");
    // There is no GSTIN in this box, so the code is read from "State Code: 33" and the state name
    // is derived from it.
    EXPECT_EQ(r.consignor.code, "33");
    EXPECT_EQ(r.consignor.state, "Tamil Nadu");
    EXPECT_EQ(r.consignee.name, "Deccan Tools");
    EXPECT_EQ(r.consignee.gstin, "36AACCD4321K1Z8");
    // The reverse case: no state line, so the code is the start of the GSTIN, 36.
    EXPECT_EQ(r.consignee.code, "36");
    EXPECT_EQ(r.consignee.address, "22 Industrial Area, Hyderabad 500037");
    EXPECT_EQ(r.reason, "Job work - grinding");
    EXPECT_EQ(r.vehicle, "AP09CX4455");
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].unit, "Nos");
    EXPECT_EQ(r.lines[0].hsn, "7214");
    EXPECT_DOUBLE_EQ(r.lines[0].igst, 972);
    EXPECT_DOUBLE_EQ(r.lines[0].total, 6372);
    // The sheet gives the rate as 18, and the amounts agree with it: 972 on 5400 is 18 percent,
    // and 5400 + 972 = 6372.
    EXPECT_DOUBLE_EQ(r.lines[0].gst_rate, 18);
}

TEST(ChallanWorkbook, WhichSheetsAreChallans) {
    // The smallest table that counts: a description, a quantity and one money column.
    const Cells table = {{"Description", "Qty", "Amount"}, {"Steel rods", "=4", "=800"}};
    std::string book = test::lxw_book([&](lxw_workbook* wb) {
        // Plain title, the word in the first rows.
        lxw_worksheet* a = workbook_add_worksheet(wb, "Sheet1");
        put(a, 0, {{"Delivery Challan"}});
        put(a, 2, table);
        // An items table but no challan anywhere: passed over.
        put(workbook_add_worksheet(wb, "Stock"), 0, table);
        // The word in the title, but no items table: an empty record.
        put(workbook_add_worksheet(wb, "Challan notes"), 0, {{"Description", "Qty"}, {"Steel", "=1"}});
        // The word only below the eighth row: passed over.
        lxw_worksheet* d = workbook_add_worksheet(wb, "Sheet4");
        // The table fills rows 0 and 1 and the word stands in row 9, the tenth, so neither the
        // sheet's name nor its first eight rows hold it.
        put(d, 0, table);
        put(d, 9, {{"challan"}});
    });
    auto recs = parse_workbook("mixed.xlsx", book);
    // Two of the four sheets give a record, in workbook order. ASSERT, since the lines below index
    // into the result.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].sheet, "Sheet1");
    ASSERT_EQ(recs[0].lines.size(), 1u);
    EXPECT_EQ(recs[0].lines[0].name, "Steel rods");
    EXPECT_EQ(recs[1].sheet, "Challan notes");
    EXPECT_TRUE(recs[1].lines.empty());
    EXPECT_EQ(recs[1].file, "mixed.xlsx");

    // A file without a challan sheet, and one that is no workbook, give the
    // file's empty record.
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
             {"stock.xlsx", book_of("Stock", table)}, {"broken.xlsx", "PK\x03\x04 not a zip"}}) {
        // The result has one record even when nothing could be read, so a caller still learns
        // which file it was; the other fields checked here are empty.
        auto none = parse_workbook(name, data);
        ASSERT_EQ(none.size(), 1u) << name;
        EXPECT_EQ(none[0].file, name);
        EXPECT_EQ(none[0].sheet, "");
        EXPECT_EQ(none[0].number, "");
        EXPECT_TRUE(none[0].lines.empty());
    }
}

TEST(ChallanWorkbook, HeadingsFoundOrRefused) {
    struct Case {
        const char* name;
        Cells rows;
        bool found;
        // Zero-based grid rows, both inclusive; they are ignored when found is false.
        int first, last;
    };
    // The split cases hinge on the second row: "Nos" or "in" under the quantity heading belongs to
    // the heading, so last is 1, while the "Bolts" row with its numbers does not. The refused
    // cases each lack one required part, either a money column or a quantity.
    std::vector<Case> cases = {
        {"one row", {{"x"}, {"Description", "Qty", "Rate"}}, true, 1, 1},
        {"quantity over a unit word",
         {{"Item", "Quantity", "Amount"}, {"", "Nos"}, {"Bolts", "=5", "=50"}},
         true,
         0,
         1},
        {"split quantity word", {{"Particulars", "Qty", "Value"}, {"", "in", ""}}, true, 0, 1},
        {"no rate, total or taxable", {{"Description", "Qty", "HSN"}}, false, 0, 0},
        {"no quantity", {{"Description", "Rate", "Amount"}}, false, 0, 0},
    };
    for (const auto& c : cases) {
        Grid g;
        for (const auto& row : c.rows) {
            // find_header is given rows of the full width, so the short fixture rows are padded
            // with blank cells.
            Row r(MAX_COLS);
            // Follows the same "=" rule as put, but builds the grid directly without a workbook.
            // The cell type matters, as a numeric cell marks a row of data.
            for (size_t i = 0; i < row.size(); ++i)
                if (!row[i].empty()) r[i] = row[i][0] == '=' ? Cell(std::stod(row[i].substr(1))) : Cell(row[i]);
            g.push_back(r);
        }
        Header h = find_header(g);
        // Must stop the test on a mismatch, because first and last are dereferenced below.
        ASSERT_EQ(h.first.has_value(), c.found) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(*h.first, c.first) << c.name;
        EXPECT_EQ(*h.last, c.last) << c.name;
        EXPECT_TRUE(h.mapping.count("qty")) << c.name;
    }
}

TEST(ChallanWorkbook, ItemsReadAsWritten) {
    struct Case {
        const char* name;
        Cells rows;  // below a "Delivery Challan" title row
        // names, figures and units run in parallel, one entry for each expected item.
        std::vector<std::string> names;
        std::vector<std::vector<double>> figures;  // quantity, rate, taxable, tax heads summed, total, gst rate
        std::vector<std::string> units;
    };
    // Missing figures are worked out from those present. 5000 / 27784.8 gives the rate 0.18,
    // rounded to two decimals. For the sarees the Amount counts as the value before tax, so 5
    // percent adds 50 and makes 1050, and without a quantity the rate stays 0. For "Goods", 2 x
    // 100.125 = 200.25, and 36.04 on that is 17.9975 percent, rounded to four decimals and not
    // snapped to 18.
    std::vector<Case> cases = {
        {"continuation joins, after a blank row it does not",
         {{"Description", "Qty", "Rate"}, {"Bolts", "=10", "=2"}, {"zinc plated"}, {}, {"stray words"}},
         {"Bolts zinc plated"},
         {{10, 2, 20, 0, 20, 0}},
         {""}},
        {"total row ends the table; before any item it is skipped",
         {{"Description", "Qty", "Amount"},
          {"Total brought forward"},
          {"Nuts", "=3", "=30"},
          {"Total", "=3", "=30"},
          {"Washers", "=1", "=5"}},
         {"Nuts"},
         {{3, 10, 30, 0, 30, 0}},
         {""}},
        {"quantity and unit from the description",
         {{"Particulars", "Quantity", "Rate", "Amount"}, {"Cotton yarn 27,784.8 KGM", "", "", "=5000"}},
         {"Cotton yarn"},
         {{27784.8, 0.18, 5000, 0, 5000, 0}},
         {"KGM"}},
        {"only a total and a GST percentage of 5",
         {{"Description", "Qty", "GST %", "Amount"}, {"Sarees", "", "=5", "=1000"}},
         {"Sarees"},
         {{0, 0, 1000, 50, 1050, 5}},
         {""}},
        {"numbers without a description before the first item take the pending text",
         {{"Description", "Qty", "Rate"}, {"Handloom sarees, 80s count"}, {"", "=2", "=150"}},
         {"Handloom sarees, 80s count"},
         {{2, 150, 300, 0, 300, 0}},
         {""}},
        {"numbers with no text at all become Goods",
         {{"Description", "Qty", "Rate", "IGST"}, {"", "=2", "=100.125", "=36.04"}},
         {"Goods"},
         {{2, 100.125, 200.25, 36.04, 236.29, 17.9975}},
         {""}},
        {"quantity cell with its unit",
         {{"Item", "Qty", "Rate"}, {"Bales", "12 BALES", "=1000"}},
         {"Bales"},
         {{12, 1000, 12000, 0, 12000, 0}},
         {"BALES"}},
    };
    for (const auto& c : cases) {
        // "Sheet1" doesn't hold the word challan, so without this title row the sheet would be
        // passed over.
        Cells rows = {{"Delivery Challan"}};
        rows.insert(rows.end(), c.rows.begin(), c.rows.end());
        Record r = only(book_of("Sheet1", rows));
        // Checked before the loop, which uses the same index for the expected names, units and
        // figures.
        ASSERT_EQ(r.lines.size(), c.names.size()) << c.name;
        for (size_t i = 0; i < r.lines.size(); ++i) {
            const Line& l = r.lines[i];
            EXPECT_EQ(l.name, c.names[i]) << c.name;
            EXPECT_EQ(l.unit, c.units[i]) << c.name;
            const auto& f = c.figures[i];
            EXPECT_DOUBLE_EQ(l.quantity, f[0]) << c.name;
            EXPECT_DOUBLE_EQ(l.rate, f[1]) << c.name;
            EXPECT_DOUBLE_EQ(l.taxable, f[2]) << c.name;
            // The tax is found by subtraction, which leaves a floating-point remainder: 236.29 -
            // 200.25 need not equal 36.04 exactly.
            EXPECT_NEAR(l.total - l.taxable, f[3], 1e-9) << c.name;
            EXPECT_DOUBLE_EQ(l.total, f[4]) << c.name;
            EXPECT_DOUBLE_EQ(l.gst_rate, f[5]) << c.name;
        }
    }
}

TEST(ChallanWorkbook, PartyBoxes) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // Filled by position: name, GSTIN, address, state, code, PIN.
        Party want;
    };
    // A GSTIN on the name's line is read but stays in the name, while a "Messrs" prefix goes. The
    // phone number 98400 12345 must neither enter the address nor pass for a PIN. With a GSTIN
    // alone, 27 still yields Maharashtra while the name stays empty.
    std::vector<Case> cases = {
        {"name, PIN, state with its code in brackets",
         {"M/s. Lanka Traders", "4 Beach Road", "Chennai - 600001", "State: Tamil Nadu (33)"},
         {"Lanka Traders", "", "4 Beach Road, Chennai - 600001", "Tamil Nadu", "33", "600001"}},
        {"only a GSTIN", {"GSTIN: 27AAACM1234F1Z9"}, {"", "27AAACM1234F1Z9", "", "Maharashtra", "27", ""}},
        {"GSTIN beside the name, contact and id lines skipped",
         {"Messrs Rao & Sons GSTIN 29AAACR5555K1Z2", "PAN: AAACR5555K", "Ph: 98400 12345", "MG Road, Bengaluru",
          "State Code: 29"},
         {"Rao & Sons GSTIN 29AAACR5555K1Z2", "29AAACR5555K1Z2", "MG Road, Bengaluru", "Karnataka", "29", ""}},
        {"state name with a state code part",
         {"Kerala Spices", "State Name : Kerala, State Code : 32"},
         {"Kerala Spices", "", "", "Kerala", "32", ""}},
    };
    for (const auto& c : cases) {
        // party takes the box's lines without their label, already split.
        Party p = party(c.lines);
        EXPECT_EQ(p.name, c.want.name) << c.name;
        EXPECT_EQ(p.gstin, c.want.gstin) << c.name;
        EXPECT_EQ(p.address, c.want.address) << c.name;
        EXPECT_EQ(p.state, c.want.state) << c.name;
        EXPECT_EQ(p.code, c.want.code) << c.name;
        EXPECT_EQ(p.pin, c.want.pin) << c.name;
    }
}

TEST(ChallanWorkbook, Labels) {
    struct Case {
        const char* text;
        const char* key;
    };
    // An empty key means the text is no challan label. "Total" begins with "To" and "Due Date"
    // contains "Date", so matching on a bare prefix or on a contained word would wrongly give
    // consignee and date.
    for (const auto& c : std::vector<Case>{{"Challan No.", "number"},
                                           {"DC No", "number"},
                                           {"Challan", "number"},
                                           {"Date", "date"},
                                           {"Challan Date", "date"},
                                           {"Dated", "date"},
                                           {"Due Date", ""},
                                           {"Dispatched From", "consignor"},
                                           {"Ship To", "consignee"},
                                           {"To", "consignee"},
                                           {"Total", ""},
                                           {"Place of Supply", "supply"},
                                           {"Mode", "mode"},
                                           {"Lorry No", "vehicle"},
                                           {"LR No.", "lr"},
                                           {"Carrier", "transporter"},
                                           {"Purpose", "reason"}})
        EXPECT_EQ(label_key(c.text), c.key) << c.text;
    // is_label also accepts headings that aren't among the challan keys above, while a party's
    // name must not count as one, or it would be taken for a label instead of a value.
    EXPECT_TRUE(is_label("Port of Loading"));
    EXPECT_FALSE(is_label("Lanka Traders"));
}

}  // namespace vl::workbooks::challans
