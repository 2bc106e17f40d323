// Headings mapped to fields (also split over rows), the items table's
// heading, labels, box lines and the invoice date of a form-like sheet.
#include <gtest/gtest.h>

#include "exchange/workbooks/columns.h"
#include "exchange/workbooks/labels.h"

namespace vl::workbooks {
using filereader::DateTime;

namespace {

// A grid from rows of cells, each padded to the full width.
Grid make_grid(std::vector<std::vector<Cell>> rows) {
    Grid g;
    for (auto& r : rows) {
        r.resize(MAX_COLS);
        g.push_back(std::move(r));
    }
    return g;
}

std::string field_of(const Mapping& m, int col) {
    for (const auto& [f, c] : m)
        if (c == col) return f;
    return "";
}

}  // namespace

TEST(WorkbookHeadings, ColumnRules) {
    struct Case {
        const char* heading;
        const char* field;
    } cases[] = {
        {"CGST %", "gst_half"},     {"IGST Rate", "gst"},         {"CGST Amount", ""},
        {"Unit Price", "rate"},     {"No. & Kind of Pkgs", "pkgs"}, {"Description of Goods", "desc"},
        {"Unit", "unit"},           {"UOM", "unit"},             {"Qty", "qty"},
        {"Quantity %", ""},         {"HSN/SAC", "hsn"},          {"Sr. No.", "serial"},
        {"Marks & Nos", "marks"},   {"Disc %", "disc"},          {"Taxable Value", "amount"},
        {"GST Amount", ""},         {"Rate %", ""},           {"GST Rate", "gst"},           {"Particulars", "desc"},
        {"Nos", "qty"},             {"Amount (USD)", "amount"},
    };
    for (const auto& c : cases) {
        Mapping m = map_columns(Row{Cell(c.heading)});
        EXPECT_EQ(field_of(m, 0), c.field) << c.heading;
    }
    // Of two "Amount" columns the left one is mapped; a CGST column then an
    // SGST column: the second half-rate column gets nothing.
    Mapping m = map_columns(Row{Cell("Description"), Cell("Amount"), Cell("Amount"), Cell("CGST %"), Cell("SGST %")});
    EXPECT_EQ(m.at("amount"), 1);
    EXPECT_EQ(field_of(m, 2), "");
    EXPECT_EQ(m.at("gst_half"), 3);
    EXPECT_EQ(field_of(m, 4), "");
    // Table fields come first when asked for.
    Mapping t = map_columns(Row{Cell("Invoice No"), Cell("Date"), Cell("Customer"), Cell("Description"), Cell("Qty"),
                                Cell("Rate"), Cell("Amount"), Cell("Grand Total")},
                            true);
    EXPECT_EQ(t.at("inv_no"), 0);
    EXPECT_EQ(t.at("date"), 1);
    EXPECT_EQ(t.at("party"), 2);
    EXPECT_EQ(t.at("grand"), 7);
    EXPECT_EQ(t.at("amount"), 6);
    // Fragments of one column joined with and without a space.
    Grid split = make_grid({{Cell("Un"), Cell("Descrip")}, {Cell("it"), Cell("tion")}, {Cell("Pric"), Cell()}});
    Mapping ms = map_columns_multi(split, 0, 2);
    EXPECT_EQ(ms.at("unit"), 0);
    EXPECT_EQ(ms.at("desc"), 1);
}

TEST(WorkbookHeadings, FindingTheItemsTableHeading) {
    // "Quantit" above "y": a two-row heading with qty mapped.
    Grid g = make_grid({
        {Cell("ACME EXPORTS")},
        {Cell("Description"), Cell("Quantit"), Cell("Amount")},
        {Cell(), Cell("y"), Cell()},
        {Cell("Cotton yarn"), Cell(10.0), Cell(100.0)},
    });
    Header h = find_header(g);
    ASSERT_TRUE(h.first);
    EXPECT_EQ(*h.first, 1);
    EXPECT_EQ(*h.last, 2);
    EXPECT_EQ(h.mapping.at("qty"), 1);
    EXPECT_EQ(h.mapping.at("desc"), 0);

    // A one-row heading lower in the sheet wins over a split one above it.
    Grid lower = make_grid({
        {Cell("Description"), Cell("Quantit"), Cell("Amount")},
        {Cell(), Cell("y"), Cell()},
        {Cell("x"), Cell(1.0), Cell(2.0)},
        {Cell("Description"), Cell("Qty"), Cell("Rate"), Cell("Amount")},
        {Cell("Cotton"), Cell(10.0), Cell(5.0), Cell(50.0)},
    });
    h = find_header(lower);
    ASSERT_TRUE(h.first);
    EXPECT_EQ(*h.first, 3);
    EXPECT_EQ(*h.last, 3);

    // A one-row heading grows through a fragment row below it.
    Grid grows = make_grid({
        {Cell("Description"), Cell("Qty"), Cell("Unit"), Cell("Amount")},
        {Cell("of Goods"), Cell(), Cell("Pric"), Cell()},
        {Cell("Tea"), Cell(3.0), Cell(10.0), Cell(30.0)},
    });
    h = find_header(grows);
    ASSERT_TRUE(h.first);
    EXPECT_EQ(*h.last, 1);
    EXPECT_EQ(h.mapping.at("rate"), 2);

    EXPECT_FALSE(find_header(make_grid({{Cell("Hello")}, {Cell(1.0)}})).first);
    EXPECT_TRUE(is_fragment_row(Row{Cell("y"), Cell()}, {0}));
    EXPECT_FALSE(is_fragment_row(Row{Cell("y"), Cell(2.0)}, {0}));
    EXPECT_FALSE(is_fragment_row(Row{Cell("y")}, {1}));
    EXPECT_FALSE(is_fragment_row(Row{Cell("a very long fragment")}, {0}));
}

TEST(WorkbookLabels, KeysAndLabels) {
    struct Case {
        const char* label;
        const char* key;
    } cases[] = {
        {"Exporter:", "exporter"},
        {"Consignee", "consignee"},
        {"Ship To", "consignee"},
        {"Buyer (if other than consignee)", "buyer"},
        {"Buyer's Order No. & Date", "order"},
        {"M/s. ABC Traders", "buyer"},
        {"Country of Origin of Goods", "origin"},
        {"Country of Final Destination", "dest"},
        {"Pre-Carriage by", "precarriage"},
        {"Vessel/Flight No.", "vessel"},
        {"Port of Loading", "loading"},
        {"Terms of Delivery and Payment", "terms"},
        {"Mode of Payment", "payment"},
        {"Cotton yarn", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(field_key(c.label), c.key) << c.label;
    EXPECT_EQ(after_colon("Invoice No: EXP/1"), "EXP/1");
    EXPECT_EQ(after_colon("Invoice No"), "");
    EXPECT_TRUE(is_label("Invoice No."));
    EXPECT_TRUE(is_label("Bank Details"));
    EXPECT_FALSE(is_label("ABC Traders"));
}

TEST(WorkbookLabels, BoxLinesAreBridgedAndEnded) {
    // A label cell with its lines inside it, two blank rows bridged, a hint
    // line dropped, ended by the next label.
    Grid g = make_grid({
        {Cell("Buyer:\nABC Traders\n12 Main Road")},
        {Cell()},
        {Cell("Chennai")},
        {Cell()},
        {Cell()},
        {Cell("India")},
        {Cell("N.A.")},
        {Cell("GSTIN: 33ABCDE1234F1Z5")},
        {Cell("Port of Loading")},
        {Cell("Never read")},
    });
    EXPECT_EQ(block(g, 0, 0, 20),
              (std::vector<std::string>{"ABC Traders", "12 Main Road", "Chennai", "India", "GSTIN: 33ABCDE1234F1Z5"}));
    // The first line beside the label; a blank then a label ends the box.
    Grid beside = make_grid({
        {Cell("Consignee"), Cell(":"), Cell("XYZ Ltd")},
        {Cell(), Cell(), Cell("Main St")},
        {Cell(), Cell(), Cell("Hamburg")},
        {Cell(), Cell(), Cell()},
        {Cell(), Cell(), Cell("Port of Discharge")},
    });
    EXPECT_EQ(block(beside, 0, 0, 20), (std::vector<std::string>{"XYZ Ltd", "Main St", "Hamburg"}));
    // A line holding a label word inside the box is dropped; as a cell of
    // its own it would end the box.
    Grid inside = make_grid({{Cell("Consignee:\nXYZ Ltd\nOpp. State Bank\nHamburg")}, {Cell("Bank Road")}});
    EXPECT_EQ(block(inside, 0, 0, 20), (std::vector<std::string>{"XYZ Ltd", "Hamburg"}));
    // Three blank rows end a box; the stop row is never read.
    Grid gap = make_grid({{Cell("Buyer: A")}, {Cell()}, {Cell()}, {Cell()}, {Cell("B")}});
    EXPECT_EQ(block(gap, 0, 0, 20), (std::vector<std::string>{"A"}));
    Grid stop = make_grid({{Cell("Buyer: A")}, {Cell("B")}, {Cell("C")}});
    EXPECT_EQ(block(stop, 0, 0, 2), (std::vector<std::string>{"A", "B"}));

    // Labels found over the top, one split over two rows.
    Grid top = make_grid({
        {Cell("Exporter"), Cell(), Cell("Port of")},
        {Cell("SUN EXPORTS"), Cell(), Cell("Loading")},
        {Cell(), Cell(), Cell("Chennai")},
        {Cell("Buyer:"), Cell("ABC Ltd")},
    });
    auto labels = find_labels(top, 4);
    EXPECT_EQ(labels.at("exporter").row, 0);
    EXPECT_EQ(labels.at("loading").rows, 2);
    EXPECT_EQ(box_lines(top, labels, "loading", 4), (std::vector<std::string>{"Chennai"}));
    EXPECT_EQ(single(box_lines(top, labels, "buyer", 4)), "ABC Ltd");
    EXPECT_TRUE(box_lines(top, labels, "dest", 4).empty());
    EXPECT_EQ(single({"a", "", "b"}), "a, b");
}

TEST(WorkbookLabels, TheInvoiceDate) {
    // Due and order dates are passed over; without a usable label the first
    // date cell gives the date.
    Grid g = make_grid({
        {Cell("Due Date"), Cell("05-12-2026")},
        {Cell("Order Date"), Cell("01-10-2026")},
        {Cell("Ref"), Cell(DateTime{2026, 11, 4})},
    });
    EXPECT_EQ(find_date(g, 3), "2026-11-04");
    Grid labelled = make_grid({
        {Cell("Invoice No. & Date"), Cell("EXP/1 07-11-2026")},
        {Cell("Ref"), Cell(DateTime{2026, 11, 4})},
    });
    EXPECT_EQ(find_date(labelled, 2), "2026-11-07");
    Grid below = make_grid({{Cell("Date")}, {Cell(":")}, {Cell(int64_t(46330))}});
    EXPECT_EQ(find_date(below, 3), "2026-11-04");
    Grid text_only = make_grid({{Cell("Dispatched 4/11/2026")}});
    EXPECT_EQ(find_date(text_only, 1), "2026-11-04");
    EXPECT_EQ(find_date(make_grid({{Cell("nothing")}}), 1), "");
}

}  // namespace vl::workbooks
