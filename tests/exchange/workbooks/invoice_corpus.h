// Invoice workbooks laid out the ways exporters and traders lay out their
// own, written with libxlsxwriter (and one CSV), each with what it must be
// read into. Shared by the import's route tests and its bench.
#pragma once

#include <xlsxwriter.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/exchange/reader/fixtures.h"

namespace vl::test::corpus {

// The company these workbooks were made by.
inline constexpr const char* OWN_GSTIN = "33AAAAA1111A1Z5";

// What an invoice in the corpus must be read into. books() fills it by position, so a change in
// member order silently moves values between the strings or between the numbers.
struct Expected {
    // kind decides where the route test looks: "export" is looked up among the export invoices,
    // any other value among the sales bills. party is the bare name, without an "M/s." prefix or
    // an address.
    std::string number, party, kind, currency;
    // total is the final amount with tax, charges and discounts in it. tax is the sum over the
    // goods lines, so CGST and SGST of 85.5 each give 171.
    double total = 0, tax = 0;
    // Counts goods lines. Continuation text, freight, insurance, discount, tax and total rows must
    // not add to it.
    size_t lines = 0;
};

// One uploaded file and the invoices it must yield, which can be more than one. The route test
// also looks for the file name on the review page.
struct Book {
    std::string file;
    std::string bytes;
    std::vector<Expected> invoices;
};

// Rows and columns count from zero, while formulas use Excel's row numbers from one: row 18 here
// is row 19 in a formula. Strings must be passed with c_str(), and a number as a double: a literal
// 0 would fit both overloads equally and not compile.
inline void put(lxw_worksheet* ws, int row, int col, const char* s) { worksheet_write_string(ws, row, col, s, nullptr); }
inline void put(lxw_worksheet* ws, int row, int col, double v) { worksheet_write_number(ws, row, col, v, nullptr); }

// An export invoice with exporter, consignee and shipping boxes, a heading
// split over two rows, a continuation line, a formula amount with its value,
// freight, misspelt insurance, words and weights.
inline std::string export_boxes(const std::string& number) {
    return lxw_book([&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        put(ws, 0, 0, "SUN EXPORTS");
        put(ws, 1, 0, "INVOICE");
        put(ws, 2, 0, "Exporter");
        put(ws, 2, 2, "Invoice No.");
        put(ws, 2, 3, number.c_str());
        put(ws, 2, 4, "Date");
        put(ws, 2, 5, "04-11-2026");
        // The exporter's name stands here and in the top row, so the party has to come from the
        // consignee box and not from the first name on the sheet.
        put(ws, 3, 0, "SUN EXPORTS");
        put(ws, 4, 0, "12 Mill Road, Tiruppur");
        put(ws, 5, 0, "IEC No: 0412345678");
        put(ws, 6, 0, "Consignee");
        // Nothing is written under this label, so the buyer has to be taken from the consignee
        // column beside it.
        put(ws, 6, 2, "Buyer (if other than consignee)");
        put(ws, 7, 0, "Hamburg Textiles GmbH");
        put(ws, 8, 0, "Speicherstrasse 5");
        put(ws, 9, 0, "Hamburg, Germany");
        // These labels have their values one row down in the same column, unlike the invoice
        // number and date, whose values are to the right. The route test expects "Chennai" as the
        // port of loading.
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
        put(ws, 14, 1, "Descrip");
        put(ws, 14, 2, "Quantity");
        put(ws, 14, 3, "Rate");
        put(ws, 14, 4, "Amount (USD)");
        // The second half of "Descrip" above. This row has no other cell and must be joined to the
        // heading, not taken as the first goods line.
        put(ws, 15, 1, "tion");
        put(ws, 16, 0, "HT/1-10");
        put(ws, 16, 1, "COTTON YARN 40s");
        // A quantity as text, with a thousands comma and its unit: 1,000 at 2.5 gives the 2,500 of
        // this row. The second item's quantity is a plain number.
        put(ws, 16, 2, "1,000 KGS");
        put(ws, 16, 3, 2.5);
        put(ws, 16, 4, 2500.0);
        // Text without quantity, rate or amount belongs to the yarn above. Read as an item of its
        // own it would make three lines instead of the expected two.
        put(ws, 17, 1, "combed, bleached");
        put(ws, 18, 1, "GREY FABRIC");
        put(ws, 18, 2, 200.0);
        put(ws, 18, 3, 4.0);
        // libxlsxwriter does not calculate formulas, so the result is stored with it: C19*D19 is
        // 200 x 4 = 800. Without the value a reader of the file would find 0.
        worksheet_write_formula_num(ws, 18, 4, "=C19*D19", nullptr, 800);
        put(ws, 19, 1, "Freight");
        put(ws, 19, 4, 150.0);
        // The misspelling must still be read as a charge: the goods and freight reach 3,450, and
        // these 25 are needed for the total of 3,475.
        put(ws, 20, 1, "INSURENCE");
        put(ws, 20, 4, 25.0);
        put(ws, 21, 1, "Total");
        put(ws, 21, 4, 3475.0);
        put(ws, 23, 0, "Amount Chargeable (in words)");
        put(ws, 24, 0, "US Dollars Three Thousand Four Hundred Seventy Five Only");
        // Weights as text below the invoice, one after a colon and one after an equals sign. The
        // route test expects a single packing row from them, with a gross weight of 1080.5.
        put(ws, 25, 0, "Total Net Wt: 1,000 KGS");
        put(ws, 25, 3, "Total Gross Wt. = 1,080.5");
    });
}

// A short export invoice with its packing list on the next sheet.
inline std::string export_with_packing(const std::string& number, double rate) {
    // The quantity stays at ten and the amounts follow the rate, so a test can write the same
    // invoice number again with another total: rate 100 gives 1,000 and rate 130 gives 1,300.
    return lxw_book([&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        put(ws, 0, 0, "INVOICE");
        put(ws, 1, 0, "Invoice No:");
        put(ws, 1, 1, number.c_str());
        put(ws, 1, 3, "Date: 12/10/2026");
        put(ws, 2, 0, "Buyer: Lanka Mills");
        put(ws, 3, 0, "Country: Sri Lanka");
        const char* heads[] = {"Description", "Qty", "Rate", "Amount (USD)"};
        for (int c = 0; c < 4; ++c) put(ws, 5, c, heads[c]);
        put(ws, 6, 0, "Cotton bales");
        put(ws, 6, 1, 10.0);
        put(ws, 6, 2, rate);
        put(ws, 6, 3, 10 * rate);
        put(ws, 7, 0, "Grand Total");
        put(ws, 7, 3, 10 * rate);
        // This sheet repeats the goods with weights but no amounts. It must become the invoice's
        // packing row (M/1, 800 net, 850 gross) and not a second invoice or a second goods line.
        lxw_worksheet* pl = workbook_add_worksheet(wb, "Packing List");
        const char* ph[] = {"Marks", "Description", "Net Wt", "Gross Wt"};
        for (int c = 0; c < 4; ++c) put(pl, 0, c, ph[c]);
        put(pl, 1, 0, "M/1");
        put(pl, 1, 1, "Cotton bales");
        put(pl, 1, 2, 800.0);
        put(pl, 1, 3, 850.0);
    });
}

// A domestic tax invoice: the seller's GSTIN on top, a Bill To box with the
// buyer's GSTIN and state, a CGST % column, a discount % column and the
// tax rows.
inline std::string domestic_cgst(const std::string& number) {
    return lxw_book([&](lxw_workbook* wb) {
        // A true date cell holds a serial number, and the number format is what marks it as a
        // date. The other workbooks write their dates as text.
        lxw_format* dmy = workbook_add_format(wb);
        format_set_num_format(dmy, "dd/mm/yyyy");
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        put(ws, 0, 0, "ACME TRADERS");
        put(ws, 1, 0, "GSTIN: 33AAAAA1111A1Z5");
        put(ws, 2, 0, "TAX INVOICE");
        put(ws, 3, 0, ("Invoice No: " + number).c_str());
        put(ws, 3, 3, "Dated");
        lxw_datetime d = {2026, 11, 4, 0, 0, 0};
        worksheet_write_datetime(ws, 3, 4, &d, dmy);
        // The whole box is one cell with line breaks, so name, address, GSTIN and state have to be
        // told apart by line. The expected party is "ABC Traders", without the "M/s." before it.
        put(ws, 4, 0,
            "Bill To:\nM/s. ABC Traders\n5 Bazaar Street, Madurai\nGSTIN: 33ABCDE1234F1Z5\nState: Tamil Nadu, Code: 33");
        const char* heads[] = {"S.No", "Particulars", "HSN", "Qty", "Unit", "Rate", "CGST %", "Disc %", "Amount"};
        for (int c = 0; c < 9; ++c) put(ws, 5, c, heads[c]);
        // Here the item's name comes before the row with the serial number and figures. This row
        // and the next make one goods line, the reverse of a continuation line that follows its
        // item.
        put(ws, 6, 1, "Steel bolts M8");
        put(ws, 7, 0, 1.0);
        put(ws, 7, 1, "zinc plated");
        put(ws, 7, 2, "7318");
        put(ws, 7, 3, 100.0);
        put(ws, 7, 4, "Nos");
        put(ws, 7, 5, 10.0);
        // This column holds just the central half of the tax. The SGST row below brings the other
        // 9%, so the line's tax is 171, not 85.5.
        put(ws, 7, 6, 9.0);
        put(ws, 7, 7, 5.0);
        // The amount is already net of the discount: 100 x 10 = 1,000, less 5% = 950. Taking the
        // discount off again would break the total of 950 + 171 = 1,121.
        put(ws, 7, 8, 950.0);
        put(ws, 8, 1, "CGST 9%");
        put(ws, 8, 8, 85.5);
        put(ws, 9, 1, "SGST 9%");
        put(ws, 9, 8, 85.5);
        put(ws, 10, 1, "Grand Total");
        put(ws, 10, 8, 1121.0);
        put(ws, 11, 0, "Amount in words: Rupees One Thousand One Hundred Twentyone Only");
    });
}

// A domestic invoice to another state: one GST % column, IGST.
inline std::string domestic_igst(const std::string& number) {
    return lxw_book([&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
        put(ws, 0, 0, "ACME TRADERS, 4 Mill Street, Coimbatore");
        put(ws, 1, 0, "GSTIN: 33AAAAA1111A1Z5");
        put(ws, 2, 0, "TAX INVOICE");
        put(ws, 3, 0, ("Invoice No: " + number).c_str());
        put(ws, 3, 3, "Date: 15/11/2026");
        // The buyer's GSTIN begins with state code 29 and the seller's with 33, which is why the
        // tax is IGST and not a CGST and SGST pair.
        put(ws, 4, 0, "Bill To:\nM/s. Kaveri Stores\n9 MG Road, Bengaluru\nGSTIN: 29ABCDE1234F1Z5\nState: Karnataka");
        const char* heads[] = {"S.No", "Particulars", "HSN", "Qty", "Unit", "Rate", "GST %", "Amount"};
        for (int c = 0; c < 8; ++c) put(ws, 5, c, heads[c]);
        put(ws, 6, 0, 1.0);
        put(ws, 6, 1, "Cotton towels");
        put(ws, 6, 2, "6302");
        put(ws, 6, 3, 50.0);
        put(ws, 6, 4, "Pcs");
        put(ws, 6, 5, 200.0);
        // The full rate in one column: 12% of 50 x 200 = 10,000 is the 1,200 of the IGST row, and
        // together they make 11,200.
        put(ws, 6, 6, 12.0);
        put(ws, 6, 7, 10000.0);
        put(ws, 7, 1, "IGST 12%");
        put(ws, 7, 7, 1200.0);
        put(ws, 8, 1, "Grand Total");
        put(ws, 8, 7, 11200.0);
    });
}

// A plain table of many invoices, one row per line.
inline std::string plain_table() {
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sales 2026");
        const char* heads[] = {"Invoice No", "Date", "Customer", "Description", "Qty", "Rate", "Amount", "Invoice Total"};
        for (int c = 0; c < 8; ++c) put(ws, 0, c, heads[c]);
        // The invoice total stands on the first row of T-101 alone and covers both its rows: 500 +
        // 500 = 1,000.
        put(ws, 1, 0, "T-101"), put(ws, 1, 1, "04/11/2026"), put(ws, 1, 2, "Selvam Stores"), put(ws, 1, 3, "Tea"),
            put(ws, 1, 4, 10.0), put(ws, 1, 5, 50.0), put(ws, 1, 6, 500.0), put(ws, 1, 7, 1000.0);
        // Date, customer and total are left blank; the repeated number is what ties this row to
        // the invoice above. The new number in the next row starts a second invoice.
        put(ws, 2, 0, "T-101"), put(ws, 2, 3, "Coffee"), put(ws, 2, 4, 5.0), put(ws, 2, 5, 100.0), put(ws, 2, 6, 500.0);
        put(ws, 3, 0, "T-102"), put(ws, 3, 1, "05/11/2026"), put(ws, 3, 2, "Ravi Agencies"), put(ws, 3, 3, "Rice"),
            put(ws, 3, 4, 20.0), put(ws, 3, 5, 30.0), put(ws, 3, 6, 600.0), put(ws, 3, 7, 600.0);
    });
}

// An export invoice in euros with insurance misspelt and the amount in
// words misspelt too.
inline std::string export_euro_words() {
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Commercial Invoice");
        put(ws, 0, 0, "COMMERCIAL INVOICE");
        put(ws, 1, 0, "Invoice No.");
        put(ws, 1, 1, "LG/07");
        put(ws, 1, 3, "Date");
        put(ws, 1, 4, "2026-09-30");
        put(ws, 2, 0, "Consignee");
        put(ws, 3, 0, "Lyon Cuir SARL");
        put(ws, 4, 0, "14 Rue Garibaldi, Lyon, France");
        const char* heads[] = {"Description of Goods", "Quantity", "Rate", "Amount (EUR)"};
        for (int c = 0; c < 4; ++c) put(ws, 6, c, heads[c]);
        put(ws, 7, 0, "Leather gloves");
        // The quantity carries its unit as text. The correction test relies on this 100: at a rate
        // of 21 the goods are 2,100, and with 40 insurance the total is 2,140.
        put(ws, 7, 1, "100 PRS");
        put(ws, 7, 2, 20.0);
        put(ws, 7, 3, 2000.0);
        put(ws, 8, 0, "Insurence");
        put(ws, 8, 3, 40.0);
        put(ws, 9, 0, "Total");
        put(ws, 9, 3, 2040.0);
        put(ws, 11, 0, "Euro Two Thousand Fourty Only");
    });
}

// An export invoice with a "Less" discount row and freight.
inline std::string export_less() {
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "INV");
        put(ws, 0, 0, "EXPORT INVOICE");
        put(ws, 1, 0, "Invoice No: KE-55");
        put(ws, 1, 3, "Date: 02.08.2026");
        put(ws, 2, 0, "Buyer");
        put(ws, 3, 0, "Dubai Spices LLC");
        put(ws, 4, 0, "Deira, Dubai, UAE");
        // The unit is given in the quantity heading, and the currency follows the heading words
        // without brackets.
        const char* heads[] = {"Sl No", "Description", "Qty (Kgs)", "Rate USD", "Amount USD"};
        for (int c = 0; c < 5; ++c) put(ws, 6, c, heads[c]);
        put(ws, 7, 0, 1.0);
        put(ws, 7, 1, "Black pepper");
        put(ws, 7, 2, 500.0);
        put(ws, 7, 3, 6.0);
        put(ws, 7, 4, 3000.0);
        put(ws, 8, 0, 2.0);
        put(ws, 8, 1, "Cardamom");
        put(ws, 8, 2, 100.0);
        put(ws, 8, 3, 20.0);
        put(ws, 8, 4, 2000.0);
        put(ws, 9, 1, "Less: Discount");
        // The discount is written as a positive number, so the word "Less" alone gives its sign:
        // 3,000 + 2,000 - 250 + 100 = 4,850. Added instead, it would give 5,350.
        put(ws, 9, 4, 250.0);
        put(ws, 10, 1, "Freight");
        put(ws, 10, 4, 100.0);
        put(ws, 11, 1, "Total");
        put(ws, 11, 4, 4850.0);
    });
}

// An export invoice whose amounts are formulas (values stored) with a
// continuation line under the first item.
inline std::string export_formulas() {
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        put(ws, 0, 0, "INVOICE");
        put(ws, 1, 0, "Invoice No.");
        put(ws, 1, 1, "HT-2026-31");
        put(ws, 1, 3, "Date");
        put(ws, 1, 4, "20/07/2026");
        put(ws, 2, 0, "Consignee");
        put(ws, 3, 0, "Oslo Interiors AS");
        put(ws, 4, 0, "Karl Johans gate 1, Oslo, Norway");
        const char* heads[] = {"Description", "Qty", "Rate", "Amount (USD)"};
        for (int c = 0; c < 4; ++c) put(ws, 6, c, heads[c]);
        put(ws, 7, 0, "HANDLOOM TOWELS");
        put(ws, 7, 1, 500.0);
        put(ws, 7, 2, 3.2);
        worksheet_write_formula_num(ws, 7, 3, "=B8*C8", nullptr, 1600);
        // A continuation line that has digits in its text. They are part of the description, and
        // the amount cell beside it stays empty.
        put(ws, 8, 0, "100% cotton, 50x90 cm");
        put(ws, 9, 0, "BATH MATS");
        put(ws, 9, 1, 200.0);
        put(ws, 9, 2, 4.5);
        worksheet_write_formula_num(ws, 9, 3, "=B10*C10", nullptr, 900);
        put(ws, 10, 0, "Total");
        // The range takes in D9, the empty cell beside the continuation line, which adds nothing:
        // 1,600 + 900 = 2,500.
        worksheet_write_formula_num(ws, 10, 3, "=SUM(D8:D10)", nullptr, 2500);
    });
}

// A domestic bill with labels beside their values and 5% GST split.
inline std::string domestic_labels() {
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Bill");
        put(ws, 0, 0, "SRI MURUGAN TEXTILES");
        put(ws, 1, 0, "GSTIN: 33AAAAA1111A1Z5");
        put(ws, 2, 0, "TAX INVOICE");
        put(ws, 3, 0, "Invoice No");
        put(ws, 3, 1, "SM/88");
        put(ws, 3, 3, "Date");
        put(ws, 3, 4, "01/12/2026");
        put(ws, 4, 0, "Buyer:\nM/s. Lakshmi Silks\nSalem\nGSTIN: 33AABCL5678K1Z2\nState: Tamil Nadu");
        const char* heads[] = {"Description", "HSN", "Qty", "Rate", "GST %", "Amount"};
        for (int c = 0; c < 6; ++c) put(ws, 6, c, heads[c]);
        put(ws, 7, 0, "Silk sarees");
        put(ws, 7, 1, "5007");
        put(ws, 7, 2, 8.0);
        put(ws, 7, 3, 125.0);
        // The whole GST rate, unlike a CGST % column. The two rows below split it into 2.5% each,
        // 25 + 25 = 50 on 1,000, so it must not be doubled.
        put(ws, 7, 4, 5.0);
        put(ws, 7, 5, 1000.0);
        put(ws, 8, 0, "CGST 2.5%");
        put(ws, 8, 5, 25.0);
        put(ws, 9, 0, "SGST 2.5%");
        put(ws, 9, 5, 25.0);
        put(ws, 10, 0, "Grand Total");
        put(ws, 10, 5, 1050.0);
    });
}

// The one book that is not a workbook: comma-separated text with the same headings as
// plain_table(), and all its values arrive as text. Its single row is 12 x 35 = 420, equal to the
// invoice total.
inline std::string csv_bills() {
    return "Invoice No,Date,Customer,Description,Qty,Rate,Amount,Invoice Total\r\n"
           "CS-9,03/12/2026,Murugan Stores,Soap,12,35,420,420\r\n";
}

// The corpus: ten files, eleven invoices.
inline std::vector<Book> books() {
    // Each call builds all the files anew. The expected values follow the order of Expected's
    // members. The route test has the split of five export invoices and six sales bills written
    // into its messages and counts, so a book added here needs those changed too.
    return {
        {"sun-exports-exp12.xlsx", export_boxes("EXP/12/26-27"), {{"EXP/12/26-27", "Hamburg Textiles GmbH", "export", "USD", 3475, 0, 2}}},
        {"lanka.xlsx", export_with_packing("E-1", 100), {{"E-1", "Lanka Mills", "export", "USD", 1000, 0, 1}}},
        {"gst-22.xlsx", domestic_cgst("GST-22"), {{"GST-22", "ABC Traders", "domestic", "INR", 1121, 171, 1}}},
        {"kaveri.xlsx", domestic_igst("GST-23"), {{"GST-23", "Kaveri Stores", "domestic", "INR", 11200, 1200, 1}}},
        {"sales-register.xlsx",
         plain_table(),
         {{"T-101", "Selvam Stores", "domestic", "INR", 1000, 0, 2}, {"T-102", "Ravi Agencies", "domestic", "INR", 600, 0, 1}}},
        {"lyon.xlsx", export_euro_words(), {{"LG/07", "Lyon Cuir SARL", "export", "EUR", 2040, 0, 1}}},
        {"dubai.xlsx", export_less(), {{"KE-55", "Dubai Spices LLC", "export", "USD", 4850, 0, 2}}},
        {"oslo.xlsx", export_formulas(), {{"HT-2026-31", "Oslo Interiors AS", "export", "USD", 2500, 0, 2}}},
        {"murugan.xlsx", domestic_labels(), {{"SM/88", "Lakshmi Silks", "domestic", "INR", 1050, 50, 1}}},
        {"bills.csv", csv_bills(), {{"CS-9", "Murugan Stores", "domestic", "INR", 420, 0, 1}}},
    };
}

}  // namespace vl::test::corpus
