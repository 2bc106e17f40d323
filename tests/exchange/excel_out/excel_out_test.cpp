// The data screen's workbooks through the real program: the import templates
// and the Excel exports downloaded and read back with the program's own
// workbook reader, and every kind of bill exported as a Tally import file and
// read back through the Tally upload.
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <regex>

#include "exchange/jobs/jobs.h"
#include "exchange/reader/reader.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace excel_out_test {

using filereader::Sheet;
using filereader::Sheets;

// Downloads templates and exports over HTTP and checks them against one seeded company, whose
// bills are chosen so that each expected figure can be worked out by hand. Workbooks go through
// download, which parses them and keeps the raw bytes in last_body for checks on the zipped XML.
// Tally files go from the seeded company into a second, empty one: preview_of uploads the file and
// leaves the token in last_token, the confirm step uses it, and the stored rows are then compared.
// Here a missing sheet is reported and an empty one returned, so the caller can go on.
const Sheet& sheet_named(const Sheets& sheets, const std::string& title) {
    for (const auto& s : sheets)
        if (s.title == title) return s;
    ADD_FAILURE() << "no sheet " << title;
    static const Sheet none;
    return none;
}

// Rows may be shorter than the headings, so a cell outside the sheet reads as empty text, the same
// as a blank one.
std::string cell_text(const Sheet& s, size_t row, size_t col) {
    if (row >= s.rows.size() || col >= s.rows[row].size()) return {};
    return s.rows[row][col].to_text();
}

// Reading outside the sheet returns -1e9 without a message of its own; the caller's comparison
// then fails on that value. A cell that exists but holds text is reported here, so a number
// written as text does not pass.
double cell_number(const Sheet& s, size_t row, size_t col) {
    if (row >= s.rows.size() || col >= s.rows[row].size()) return -1e9;
    const auto& c = s.rows[row][col];
    if (c.is_number()) return c.number();
    ADD_FAILURE() << "not a number at " << row << "," << col << ": " << c.to_text();
    return -1e9;
}

// Blank cells at the end are dropped so a row compares by its content; blanks between filled cells
// stay, which keeps the column positions.
std::vector<std::string> row_texts(const Sheet& s, size_t row) {
    std::vector<std::string> out;
    if (row < s.rows.size())
        for (const auto& c : s.rows[row]) out.push_back(c.to_text());
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// One member of a zip held in memory, empty when missing.
std::string zip_member(const std::string& bytes, const char* name) {
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer, so it reads directly from bytes, which must stay
    // alive until the archive is closed below.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    std::string out;
    if (z) {
        if (zip_file_t* f = zip_fopen(z, name, 0)) {
            char buf[4096];
            // zip_fread gives 0 at the end and a negative value on an error; both end the loop,
            // and what was read so far is kept.
            for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
            zip_fclose(f);
        }
        // Closes without writing anything back. It also releases the source, which belongs to the
        // archive once opening has succeeded.
        zip_discard(z);
    } else if (src) {
        // When opening fails the source still belongs to this function and has to be freed here.
        zip_source_free(src);
    }
    zip_error_fini(&err);
    return out;
}

// Each test gets its own server and the same seeded rows. Changing an amount in SetUp changes the
// expected figures in several tests, because the sales, purchases, GST and Tally checks all read
// the same bills.
class ExcelOut : public ::testing::Test {
protected:
    void SetUp() override {
        uid = srv.add_user("meena");
        cid = srv.add_company(uid, "Meena Exports");
        other = srv.add_company(uid, "Meena Traders");
        auto d = srv.db();
        // All rows go in under one transaction, and the commit at the end must come before a test
        // sends its first request.
        Transaction tx(*d);
        for (int64_t id : {cid, other})
            d->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33AAAAA0000A1Z5' WHERE id = ?", {id});
        // The name begins with "=" and the phone with zeros: a spreadsheet would turn them into a
        // formula and a shorter number unless they are written as text.
        d->execute("INSERT INTO customers (company_id, name, gst, address, city, state, country, phone) VALUES "
                   "(?, '=1+1 Traders', '33ABCDE1234F1Z5', '4 Bazaar Street', 'Salem', 'Tamil Nadu', 'India', "
                   "'0044123')",
                   {cid});
        // Read before the next insert, which would replace the last id with that of Asha Mills.
        const int64_t formula_customer = d->last_insert_id();
        d->execute("INSERT INTO customers (company_id, name, state) VALUES (?, 'Asha Mills', 'Kerala')", {cid});
        d->execute("INSERT INTO suppliers (company_id, name, gst, state, address) VALUES (?, 'Ravi Cotton', "
                   "'33PQRSX1234F1Z9', 'Tamil Nadu', '7 Gin Road, Tiruppur')",
                   {cid});
        const int64_t supplier = d->last_insert_id();
        d->execute("INSERT INTO products (company_id, name, hsn_code, unit, gst_rate, selling_price, purchase_price, "
                   "opening_stock, barcode_code) VALUES (?, 'Cotton Yarn', '5205', 'Kg', 18, 120.5, 100, 40, 'B1')",
                   {cid});
        // An inactive item, to show that the items export does not leave it out.
        d->execute("INSERT INTO products (company_id, name, hsn_code, unit, gst_rate, is_active, barcode_code) VALUES "
                   "(?, 'Old Dye', '3204', 'L', 12, 0, 'B2')",
                   {cid});

        // An export invoice in dollars at 83.5: 1,000.00 of goods, no tax.
        d->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, currency, exchange_rate, "
                   "status, bill_to_name, bill_to_state, bill_to_address, token) VALUES (?, 'INV/9', '2026-05-04', "
                   "'export', 'USD', 83.5, 'unpaid', 'Globe Imports', '', 'Dock 4, Rotterdam', 'tok-inv-9')",
                   {cid});
        // 100 pieces at 10 dollars are the 1,000.00 of goods. The id argument is evaluated before
        // this insert runs, so it is still the invoice's id.
        d->execute("INSERT INTO invoice_items (invoice_id, description, hsn_code, quantity, unit, unit_price, "
                   "taxable_value) VALUES (?, 'Cotton Towels', '6302', 100, 'Pcs', 10, 1000)",
                   {d->last_insert_id()});
        // A cancelled invoice is left out.
        d->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, currency, status, bill_to_name, "
                   "token) VALUES (?, 'INV/11', '2026-05-05', 'INR', 'cancelled', 'Gone', 'tok-inv-11')",
                   {cid});
        // A sales bill of three items on the invoice's date; its number sorts
        // before INV/9 as text.
        d->execute("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, grand_total, "
                   "other_charges, bill_to_gst, bill_to_state, bill_to_address, notes, status) VALUES (?, ?, "
                   "'INV/10', '2026-05-04', 2385.40, 25, '33ABCDE1234F1Z5', 'Tamil Nadu', '4 Bazaar Street, Salem', "
                   "'Packed in bales', 'unpaid')",
                   {cid, formula_customer});
        const int64_t bill = d->last_insert_id();
        // Description, quantity and taxable value of each item. At a rate of 100 the three come to
        // 1000 + 500 + 500 = 2000, with 9% CGST and 9% SGST of 180 each.
        const char* items[][3] = {{"Cotton Yarn", "10", "1000"}, {"Viscose Yarn", "5", "500"}, {"Linen Yarn", "5", "500"}};
        for (const auto& it : items)
            d->execute("INSERT INTO sales_bill_items (bill_id, description, hsn_code, quantity, unit, rate, gst_rate, "
                       "taxable, cgst, sgst) VALUES (?, ?, '5205', ?, 'Kg', 100, 18, ?, ?, ?)",
                       {bill, std::string(it[0]), std::stod(it[1]), std::stod(it[2]), std::stod(it[2]) * 0.09,
                        std::stod(it[2]) * 0.09});
        // A purchase entry with the program's own number and an older purchase bill.
        d->execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, entry_no, purchase_date, "
                   "round_off) VALUES (?, ?, 'RC-778', 'PUR/0001', '2026-05-06', 0.40)",
                   {cid, supplier});
        // With the entry's round-off this makes 1000 + 25 + 25 + 0.40 = 1050.40, the total the
        // purchases export must show.
        d->execute("INSERT INTO purchase_entry_items (purchase_id, description, hsn_code, quantity, unit, rate, "
                   "gst_rate, taxable, cgst, sgst) VALUES (?, 'Raw Cotton', '5201', 10, 'Kg', 100, 5, 1000, 25, 25)",
                   {d->last_insert_id()});
        // This older kind of bill has no item rows: its one item, the supplier's details and the
        // tax rates all stand in the bill itself. No supplier id is set, only the typed name.
        d->execute("INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_name, supplier_gst, "
                   "supplier_address, description, quantity, unit_price, other_charges, taxes_json, status) VALUES "
                   "(?, 'OLD-5', '2026-05-07', 'Ravi Cotton', '33PQRSX1234F1Z9', '7 Gin Road, Tiruppur', "
                   "'Cotton Waste', 4, 250, 10, '[{\"name\": \"CGST\", \"rate\": 6}, {\"name\": \"SGST\", "
                   "\"rate\": 6}]', 'unpaid')",
                   {cid});
        tx.commit();
    }
    // gtest runs this before the fixture's members are destroyed, so the jobs are stopped while
    // the server still exists.
    void TearDown() override { exchange::stop_jobs(); }

    Sheets download(const std::string& path, const std::string& name) {
        auto r = c.get(path);
        EXPECT_EQ(r->status, 200) << path << " " << r->body.substr(0, 200);
        // Looking for the type at position 0 makes this a "starts with" check, so a parameter
        // after the type would not fail it.
        EXPECT_EQ(r->get_header_value("Content-Type").rfind(
                      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", 0),
                  0u)
            << path;
        EXPECT_NE(r->get_header_value("Content-Disposition").find(name), std::string::npos)
            << r->get_header_value("Content-Disposition");
        // Keeps the file as sent, because the parsed sheets do not give the panes, fills and
        // column widths that the template test looks up in the XML.
        last_body = r->body;
        return filereader::sheets(name, r->body);
    }

    // Takes the value up to the next "&", whether the token is the first parameter or a later one;
    // without a token the result is empty.
    static std::string token_of(const std::string& location) {
        std::smatch m;
        std::regex re("[?&]token=([^&]+)");
        return std::regex_search(location, m, re) ? m[1].str() : std::string();
    }

    // The preview's counts per kind: "new/duplicate/error".
    std::map<std::string, std::string> preview_of(TestClient& client, const std::string& file) {
        // The client is a parameter so that the upload can run in another company's session than
        // the export.
        auto r = client.post_multipart("/data/import/tally", {{"file", file, "Tally.xml", "application/xml"}});
        EXPECT_EQ(r->status, 302) << r->body;
        // Overwritten by each preview, so a confirm must follow the preview it belongs to before
        // another one is made.
        last_token = token_of(r->get_header_value("Location"));
        auto p = client.get("/data/import/preview?token=" + last_token);
        EXPECT_EQ(p->status, 200);
        std::map<std::string, std::string> out;
        // Reads the preview table by its markup: the kind from data-kind, then the three number
        // cells after the label. If the markup changes, nothing matches and the map comes back
        // empty.
        std::regex re("<tr data-kind=\"([a-z_]+)\"><td>[^<]*</td><td class=\"num\">(\\d+)</td><td class=\"num\">(\\d+)"
                      "</td><td class=\"num\">(\\d+)</td>");
        for (std::sregex_iterator it(p->body.begin(), p->body.end(), re), end; it != end; ++it)
            out[(*it)[1]] = (*it)[2].str() + "/" + (*it)[3].str() + "/" + (*it)[4].str();
        return out;
    }

    // Must stay above c: members are initialised in the order they are declared, and c is made
    // from srv.
    TestServer srv;
    TestClient c = srv.client();
    int64_t uid = 0, cid = 0, other = 0;
    std::string last_token, last_body;
};

TEST_F(ExcelOut, TheDataScreenOffersTemplatesAndExports) {
    c.sign_in(uid, cid);
    auto page = c.get("/data");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("id=\"export-excel\""), std::string::npos);
    for (const char* kind : {"customers", "suppliers", "items", "sales", "purchases"})
        EXPECT_NE(page->body.find(std::string("href=\"/data/template/") + kind + ".xlsx\""), std::string::npos) << kind;
}

TEST_F(ExcelOut, TemplatesHaveTheListColumnsAnExampleRowAndHowToFill) {
    c.sign_in(uid, cid);
    // bills marks the two templates that carry dates, and columns is the number of headings
    // expected in the first row.
    const struct {
        std::string kind, file, title, first_heading, required;
        bool bills;
        size_t columns;
    } cases[] = {
        {"customers", "ZUV-Import-Template-Customers.xlsx", "Customers", "Name", "Name", false, 8},
        {"suppliers", "ZUV-Import-Template-Suppliers.xlsx", "Suppliers", "Name", "Name", false, 8},
        {"items", "ZUV-Import-Template-Items.xlsx", "Items", "Item Name", "Item Name", false, 7},
        {"sales", "ZUV-Import-Template-Sales-bills.xlsx", "Sales bills", "Bill No",
         "Bill No, Bill Date, Customer, Item, Quantity, Rate", true, 13},
        {"purchases", "ZUV-Import-Template-Purchase-bills.xlsx", "Purchase bills", "Bill No",
         "Bill No, Bill Date, Supplier, Item, Quantity, Rate", true, 13},
    };
    for (const auto& k : cases) {
        const Sheets book = download("/data/template/" + k.kind + ".xlsx", k.file);
        ASSERT_EQ(book.size(), 2u) << k.kind;
        const Sheet& main = book[0];
        EXPECT_EQ(main.title, k.title);
        EXPECT_EQ(row_texts(main, 0).size(), k.columns) << k.kind;
        EXPECT_EQ(cell_text(main, 0, 0), k.first_heading);
        EXPECT_EQ(main.rows.size(), 2u) << "headings and the example row";
        EXPECT_FALSE(cell_text(main, 1, 0).empty());
        const Sheet& help = sheet_named(book, "How to fill");
        EXPECT_EQ(cell_text(help, 0, 0), k.title + " template for VELDORA");
        EXPECT_EQ(cell_text(help, 2, 0), "Columns marked * in the app are required: " + k.required);
        // The two rows after the required columns are filled for bills only. For parties and items
        // they stay blank instead of being left out, so the sentence on duplicates is in row 5 of
        // every template.
        EXPECT_EQ(cell_text(help, 3, 0), k.bills ? "Dates: DD-MM-YYYY (for example 05-04-2026)." : "") << k.kind;
        EXPECT_EQ(cell_text(help, 4, 0).empty(), !k.bills) << k.kind;
        EXPECT_EQ(cell_text(help, 5, 0),
                  "Duplicates are skipped: same GSTIN or name for parties, same name for items, same bill number.");
        // The list's look: headings kept in view on a light fill; the help column wide.
        EXPECT_NE(zip_member(last_body, "xl/worksheets/sheet1.xml").find("ySplit=\"1\""), std::string::npos);
        EXPECT_NE(zip_member(last_body, "xl/styles.xml").find("FFE8EEF8"), std::string::npos);
        // Only the start of the width is compared, since the file may store a fraction after 100.
        EXPECT_NE(zip_member(last_body, "xl/worksheets/sheet2.xml").find("width=\"100."), std::string::npos);
    }
    // An unknown kind is not found, and neither is a known kind without the .xlsx ending.
    EXPECT_EQ(c.get("/data/template/ledgers.xlsx")->status, 404);
    EXPECT_EQ(c.get("/data/template/customers")->status, 404);
}

TEST_F(ExcelOut, ListsAreExportedWithNamesKeptAsText) {
    c.sign_in(uid, cid);
    const Sheets customers = download("/data/export/excel?kind=customers", "ZUV-Customers.xlsx");
    ASSERT_EQ(customers.size(), 1u);
    const Sheet& s = customers[0];
    EXPECT_EQ(s.title, "Customers");
    EXPECT_EQ(row_texts(s, 0), (std::vector<std::string>{"Name", "GSTIN", "Address", "City", "State", "Country",
                                                         "Phone", "Email"}));
    // The headings and the company's two customers.
    ASSERT_EQ(s.rows.size(), 3u);
    // By name: "=" sorts before letters. The name and the phone stay text.
    ASSERT_TRUE(s.rows[1][0].is_text());
    EXPECT_EQ(s.rows[1][0].text(), "=1+1 Traders");
    EXPECT_TRUE(s.formulas.empty()) << "a name became a formula";
    ASSERT_TRUE(s.rows[1][6].is_text());
    EXPECT_EQ(s.rows[1][6].text(), "0044123");
    EXPECT_EQ(cell_text(s, 2, 0), "Asha Mills");

    const Sheets suppliers = download("/data/export/excel?kind=suppliers", "ZUV-Suppliers.xlsx");
    EXPECT_EQ(cell_text(suppliers[0], 1, 0), "Ravi Cotton");
    // The address contains a comma and must still arrive in one cell.
    EXPECT_EQ(cell_text(suppliers[0], 1, 2), "7 Gin Road, Tiruppur");

    const Sheets items = download("/data/export/excel?kind=items", "ZUV-Items.xlsx");
    const Sheet& it = items[0];
    EXPECT_EQ(row_texts(it, 0), (std::vector<std::string>{"Item Name", "HSN", "Unit", "GST %", "Selling Price",
                                                          "Purchase Price", "Opening Stock"}));
    ASSERT_EQ(it.rows.size(), 3u) << "archived items too";
    EXPECT_EQ(cell_text(it, 1, 0), "Cotton Yarn");
    ASSERT_TRUE(it.rows[1][1].is_text()) << "the HSN code stays text";
    EXPECT_EQ(cell_number(it, 1, 3), 18);
    EXPECT_DOUBLE_EQ(cell_number(it, 1, 4), 120.5);
    EXPECT_EQ(cell_text(it, 2, 0), "Old Dye");

    // Every kind reads the range, even lists without dates.
    for (const char* kind : {"customers", "sales", "gst"}) {
        // The month lacks its leading zero, so the start date is refused although a reader could
        // understand it.
        auto r = c.get(std::string("/data/export/excel?kind=") + kind + "&start=2026-4-01");
        ASSERT_EQ(r->status, 302) << kind;
        // The export itself only redirects; the sentence appears on the data page when it is
        // loaded next.
        EXPECT_NE(c.get("/data")->body.find("Choose a valid start and end date."), std::string::npos) << kind;
    }
    // Both dates are valid by themselves, so this reaches the separate check on their order.
    auto r = c.get("/data/export/excel?kind=items&start=2026-06-01&end=2026-05-01");
    ASSERT_EQ(r->status, 302);
    EXPECT_NE(c.get("/data")->body.find("The end date is before the start date."), std::string::npos);
    // Here an unknown kind is a bad request, 400, unlike the 404 of the template address.
    EXPECT_EQ(c.get("/data/export/excel?kind=ledgers")->status, 400);
}

TEST_F(ExcelOut, SalesAndPurchasesGiveOneRowPerItemInRupees) {
    c.sign_in(uid, cid);
    const Sheets sales = download("/data/export/excel?kind=sales&start=2026-04-01&end=2026-05-31",
                                  "ZUV-Sales-2026-04-01-to-2026-05-31.xlsx");
    const Sheet& s = sales[0];
    EXPECT_EQ(s.title, "Sales");
    const std::vector<std::string> headings{"Bill No", "Bill Date", "Customer", "Customer GSTIN", "Customer State",
                                            "Item", "HSN", "Quantity", "Unit", "Rate", "Discount %", "GST %",
                                            "Notes", "Type", "Taxable", "CGST", "SGST", "IGST", "Currency",
                                            "Bill Total (INR)"};
    EXPECT_EQ(row_texts(s, 0), headings);
    ASSERT_EQ(s.rows.size(), 5u) << "three items of the sales bill, one of the invoice; the cancelled one left out";
    // INV/10 before INV/9: numbers of one date compare as text.
    EXPECT_EQ(cell_text(s, 1, 0), "INV/10");
    // Stored as 2026-05-04 and written day first, the same form the templates ask for.
    EXPECT_EQ(cell_text(s, 1, 1), "04-05-2026");
    EXPECT_EQ(cell_text(s, 1, 2), "=1+1 Traders");
    EXPECT_TRUE(s.formulas.empty());
    EXPECT_EQ(cell_text(s, 1, 12), "Packed in bales");
    EXPECT_EQ(cell_text(s, 1, 13), "Sales bill");
    EXPECT_DOUBLE_EQ(cell_number(s, 1, 14), 1000);
    // Taxable value and taxes belong to the item: 9% of this row's 1000 is 90, not the bill's 180.
    EXPECT_DOUBLE_EQ(cell_number(s, 1, 15), 90);
    // The total stored with the bill is shown, not a new sum: items, taxes and charges give 2000 +
    // 360 + 25 = 2385.00, which is 0.40 less.
    EXPECT_DOUBLE_EQ(cell_number(s, 1, 19), 2385.40);
    // With the total on one row only, adding up the column counts each bill once.
    for (size_t row : {2, 3}) {
        EXPECT_EQ(cell_text(s, row, 0), "INV/10");
        EXPECT_EQ(cell_text(s, row, 12), "") << "notes on the bill's first row only";
        EXPECT_EQ(cell_text(s, row, 19), "") << "the total on the bill's first row only";
    }
    // The dollar invoice in rupees at 83.5.
    EXPECT_EQ(cell_text(s, 4, 0), "INV/9");
    EXPECT_EQ(cell_text(s, 4, 2), "Globe Imports");
    // The rate per piece is converted as well: 10 x 83.5 = 835, and 100 pieces make 83,500.
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 9), 835);
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 14), 83500);
    // The notes column keeps the amount in the invoice's own currency and the rate used, since the
    // other amounts of the row are in rupees.
    EXPECT_EQ(cell_text(s, 4, 12), "USD 1,000.00 @ 83.5");
    EXPECT_EQ(cell_text(s, 4, 13), "Invoice");
    EXPECT_EQ(cell_text(s, 4, 18), "USD");
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 19), 83500);

    const Sheets purchases = download("/data/export/excel?kind=purchases&start=2026-04-01&end=2026-05-31",
                                      "ZUV-Purchases-2026-04-01-to-2026-05-31.xlsx");
    const Sheet& p = purchases[0];
    EXPECT_EQ(cell_text(p, 0, 2), "Supplier");
    ASSERT_EQ(p.rows.size(), 3u);
    // The supplier's bill number is exported, not the program's own PUR/0001.
    EXPECT_EQ(cell_text(p, 1, 0), "RC-778");
    EXPECT_EQ(cell_text(p, 1, 13), "Purchase");
    EXPECT_DOUBLE_EQ(cell_number(p, 1, 19), 1050.40);
    // The older bill: 4 x 250 with 6% CGST and 6% SGST typed, 10 of charges.
    EXPECT_EQ(cell_text(p, 2, 0), "OLD-5");
    EXPECT_EQ(cell_text(p, 2, 13), "Purchase bill");
    // The two typed rates are added for the GST column, 6 + 6 = 12, while the tax amounts stay
    // apart.
    EXPECT_DOUBLE_EQ(cell_number(p, 2, 11), 12);
    EXPECT_DOUBLE_EQ(cell_number(p, 2, 14), 1000);
    EXPECT_DOUBLE_EQ(cell_number(p, 2, 15), 60);
    EXPECT_DOUBLE_EQ(cell_number(p, 2, 16), 60);
    // In this export the charges carry no tax: 1000 + 60 + 60 + 10 = 1130.
    EXPECT_DOUBLE_EQ(cell_number(p, 2, 19), 1130);

    // An empty period still gives the headings.
    const Sheets none = download("/data/export/excel?kind=sales&start=2025-04-01&end=2025-04-30",
                                 "ZUV-Sales-2025-04-01-to-2025-04-30.xlsx");
    EXPECT_EQ(row_texts(none[0], 0), headings);
    EXPECT_EQ(none[0].rows.size(), 1u);
}

TEST_F(ExcelOut, TheGstSummaryHasAMonthRowPerMonthOfTheRange) {
    c.sign_in(uid, cid);
    // The range starts inside March and ends on 6 May, so it touches three months although only
    // May has bills.
    const Sheets book = download("/data/export/excel?kind=gst&start=2026-03-15&end=2026-05-06",
                                 "ZUV-GST-summary-2026-03-15-to-2026-05-06.xlsx");
    ASSERT_EQ(book.size(), 3u);
    const Sheet& s = sheet_named(book, "GST summary");
    EXPECT_EQ(row_texts(s, 0), (std::vector<std::string>{"GST summary", "Meena Exports", "2026-03-15 to 2026-05-06"}));
    EXPECT_EQ(cell_text(s, 1, 12), "Net GST payable");
    // A title row, a heading row and one row for each of the three months.
    ASSERT_EQ(s.rows.size(), 5u);
    EXPECT_EQ(cell_text(s, 2, 0), "Mar 2026");
    EXPECT_EQ(cell_text(s, 3, 0), "Apr 2026");
    EXPECT_EQ(cell_text(s, 4, 0), "May 2026");
    // May: the sales bill (2000 taxable, 180 + 180) and the invoice without
    // tax; the purchase entry of the 6th; the older bill of the 7th is after
    // the end.
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 1), 85500);
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 2), 180);
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 5), 1000);
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 6), 25);
    // Output tax less input tax: 180 - 25 = 155 of CGST. SGST has the same amounts, so the net
    // payable in the last column is 310.
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 9), 155);
    EXPECT_DOUBLE_EQ(cell_number(s, 4, 12), 310);
    // A month without bills must hold the number 0; a blank cell would be reported by cell_number.
    EXPECT_DOUBLE_EQ(cell_number(s, 2, 12), 0);
    const Sheet& sales = sheet_named(book, "Sales bills");
    EXPECT_EQ(row_texts(sales, 0),
              (std::vector<std::string>{"Date", "Bill No", "Party", "Taxable", "CGST", "SGST", "IGST", "Total GST"}));
    // The headings, the sales bill and the invoice. The cancelled invoice is missing here too.
    EXPECT_EQ(sales.rows.size(), 3u);
    const Sheet& purchases = sheet_named(book, "Purchase bills");
    ASSERT_EQ(purchases.rows.size(), 2u);
    EXPECT_EQ(cell_text(purchases, 1, 1), "RC-778");
    // CGST and SGST of 25 each.
    EXPECT_DOUBLE_EQ(cell_number(purchases, 1, 7), 50);
}

// Every kind of bill goes out as a Tally file and comes back through the
// Tally upload with its party, items, amounts and taxes; the same file a
// second time adds nothing.
TEST_F(ExcelOut, BillsRoundTripThroughTheTallyFile) {
    c.sign_in(uid, cid);
    // A second session of the same user, signed in to the other company, which has no customers,
    // suppliers or bills of its own before the first import.
    TestClient o = srv.client();
    o.sign_in(uid, other);
    for (const char* kind : {"sales", "purchases"}) {
        auto r = c.get(std::string("/data/export/tally?kind=") + kind + "&start=2026-04-01&end=2026-05-31");
        ASSERT_EQ(r->status, 200) << kind;
        // Copied because r is used again for the confirm, while the same file is uploaded a second
        // time after it.
        const std::string file = r->body;
        auto first = preview_of(o, file);
        // Two new bills, no duplicates and no errors: INV/10 and INV/9 for sales, RC-778 and OLD-5
        // for purchases.
        EXPECT_EQ(first[kind], "2/0/0") << kind;
        // Uses the token left by the preview just made; the second preview below replaces it.
        r = o.post_form("/data/import/confirm", {{"token", last_token}});
        ASSERT_EQ(r->status, 302) << r->body;
        auto again = preview_of(o, file);
        // Looks at every kind in the preview and not just the bills, so a party or an item that
        // would be created twice is caught as well. Only the first number, the new ones, has to be
        // 0.
        for (const auto& [k, counts] : again)
            EXPECT_EQ(counts.substr(0, 2), "0/") << kind << " " << k << " " << counts << " (first " << first[k] << ")";
        // With an empty map the loop above would check nothing and pass, for example if the
        // preview could not be read.
        EXPECT_FALSE(again.empty());
    }
    auto d = srv.db();
    // Adds up a bill's items into one row, to compare whole-bill amounts. The left join keeps the
    // bill in the result even when it has no customer.
    auto sale = [&](const std::string& number) {
        return d->query_one(
            "SELECT c.name AS party, b.bill_to_gst AS gstin, COUNT(i.id) AS items, SUM(i.taxable) AS taxable, "
            "SUM(i.cgst) AS cgst, SUM(i.sgst) AS sgst, SUM(i.igst) AS igst, GROUP_CONCAT(i.description) AS names "
            "FROM sales_bills b LEFT JOIN customers c ON c.id = b.customer_id "
            "JOIN sales_bill_items i ON i.bill_id = b.id WHERE b.company_id = ? AND b.bill_no = ?",
            {other, number});
    };
    // A bill's charges come back as a line of the charges ledger, so the
    // bill's amounts add up as before.
    auto lines_of = [&](const char* table, const char* key, const char* bills, const char* number_col,
                        const std::string& number) {
        // Adds lines of the same description together, so the comparison does not depend on how
        // many lines they were stored in. Table and column names are joined into the SQL because
        // they cannot be bound as parameters; the company and the number are bound.
        std::map<std::string, double> out;
        for (const auto& r : d->query(std::string("SELECT i.description, i.taxable FROM ") + table + " i JOIN " +
                                          bills + " b ON b.id = i." + key + " WHERE b.company_id = ? AND b." +
                                          number_col + " = ? ORDER BY i.id",
                                      {other, number}))
            out[r.s("description")] += r.d("taxable");
        return out;
    };
    auto bill = sale("INV/10");
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->s("party"), "=1+1 Traders");
    EXPECT_EQ(bill->s("gstin"), "33ABCDE1234F1Z5");
    // The items add up to 2000 and the charges line brings the bill to 2025 before tax.
    EXPECT_EQ(lines_of("sales_bill_items", "bill_id", "sales_bills", "bill_no", "INV/10"),
              (std::map<std::string, double>{{"Cotton Yarn", 1000}, {"Viscose Yarn", 500}, {"Linen Yarn", 500},
                                             {"Freight & Other Charges", 25}}));
    // Still 9% of 2000: the charges line has added no tax.
    EXPECT_DOUBLE_EQ(bill->d("cgst"), 180);
    EXPECT_DOUBLE_EQ(bill->d("sgst"), 180);
    auto invoice = sale("INV/9");
    ASSERT_TRUE(invoice);
    EXPECT_EQ(invoice->s("party"), "Globe Imports");
    EXPECT_EQ(invoice->s("names"), "Cotton Towels");
    // The dollar invoice arrives as a bill in rupees, at the converted value.
    EXPECT_DOUBLE_EQ(invoice->d("taxable"), 83500);
    EXPECT_DOUBLE_EQ(invoice->d("igst"), 0);

    // The supplier is read through the join, so the import must also have created it in the other
    // company and linked the entry to it.
    auto purchase = [&](const std::string& number) {
        return d->query_one(
            "SELECT s.name AS party, s.gst AS gstin, COUNT(i.id) AS items, SUM(i.taxable) AS taxable, "
            "SUM(i.cgst) AS cgst, SUM(i.sgst) AS sgst, GROUP_CONCAT(i.description) AS names "
            "FROM purchase_entries p JOIN suppliers s ON s.id = p.supplier_id "
            "JOIN purchase_entry_items i ON i.purchase_id = p.id WHERE p.company_id = ? AND p.purchase_no = ?",
            {other, number});
    };
    auto entry = purchase("RC-778");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->s("party"), "Ravi Cotton");
    EXPECT_EQ(entry->s("gstin"), "33PQRSX1234F1Z9");
    EXPECT_DOUBLE_EQ(entry->d("taxable"), 1000);
    EXPECT_DOUBLE_EQ(entry->d("cgst"), 25);
    // The older purchase bill comes back as a normal purchase entry with item rows, which is why
    // it is found in the same tables as RC-778.
    auto old = purchase("OLD-5");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->s("party"), "Ravi Cotton");
    EXPECT_EQ(lines_of("purchase_entry_items", "purchase_id", "purchase_entries", "purchase_no", "OLD-5"),
              (std::map<std::string, double>{{"Cotton Waste", 1000}, {"Freight & Other Charges", 10}}));
    // 6% of the goods' 1000; the 10 of charges stays untaxed on the way back as well.
    EXPECT_DOUBLE_EQ(old->d("cgst"), 60);
    EXPECT_DOUBLE_EQ(old->d("sgst"), 60);
}

}  // namespace excel_out_test
}  // namespace vl::test
