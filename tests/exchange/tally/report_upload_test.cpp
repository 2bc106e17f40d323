// Tally reports saved as Excel and PDF, uploaded through the data screen's
// Tally form of the real program: previewed, imported, then the parties,
// items, bills and books read back.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <regex>

#include "accounting/posting/sync.h"
#include "exchange/jobs/jobs.h"
#include "pdf/layout/document.h"
#include "pdf/layout/table.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

namespace L = vl::layout;

// Leaves an empty string out of the sheet altogether, so such a cell is absent rather than blank
// text. Whatever is written goes in as text, so "2,500.00 Dr" reaches the reader with its comma
// and side intact.
void write_row(lxw_worksheet* ws, int r, const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c)
        if (!cells[c].empty()) worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), cells[c].c_str(), nullptr);
}

// A ledger list, a stock item list, a sales register and a Day Book, each
// on its own sheet, as Tally saves them to Excel.
std::string reports_workbook() {
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ledgers = workbook_add_worksheet(wb, "List of Accounts");
        // The company's name fills the first row alone, so the headings stand in the second and
        // the reader has to find them below a title.
        write_row(ledgers, 0, {"Meena Exports"});
        write_row(ledgers, 1, {"Name", "Under", "Opening Balance", "State", "GSTIN/UIN"});
        write_row(ledgers, 2, {"Kumar Textiles", "Sundry Debtors", "2,500.00 Dr", "Tamil Nadu", "33ABCDE1234F1Z5"});
        write_row(ledgers, 3, {"Anand Mills", "Sundry Creditors", "1,000.00 Cr", "Kerala", ""});
        // A total row that must not turn into a party: the preview below expects one customer and
        // one supplier from this sheet.
        write_row(ledgers, 4, {"Grand Total", "", "3,500.00", "", ""});

        lxw_worksheet* items = workbook_add_worksheet(wb, "Stock Summary");
        write_row(items, 0, {"Name of Item", "Under", "Units", "HSN/SAC", "Rate of GST", "Quantity", "Rate"});
        write_row(items, 1, {"Cotton Yarn", "Yarn", "Kg", "5205", "5%", "10 Kg", "250.00"});

        lxw_worksheet* sales = workbook_add_worksheet(wb, "Sales Register");
        write_row(sales, 0, {"Date", "Particulars", "Vch No.", "Stock Item", "Quantity", "Rate", "Amount", "Narration"});
        write_row(sales, 1, {"1-May-2024", "Kumar Textiles", "S-1", "Cotton Yarn", "4 Kg", "250.00", "1,000.00",
                             "First lot"});
        // No date, party or number, so the row continues S-1. With the row above the bill has 4 Kg
        // and 2 Kg at 250.00, that is 1,000.00 + 500.00 = 1,500.00 before tax.
        write_row(sales, 2, {"", "", "", "Cotton Yarn", "2 Kg", "250.00", "500.00", ""});

        lxw_worksheet* day_book = workbook_add_worksheet(wb, "Day Book");
        write_row(day_book, 0, {"Date", "Particulars", "Vch Type", "Vch No.", "Debit Amount", "Credit Amount"});
        // Gives the party's side alone, so the import has to supply the other one for the receipt
        // to balance. 1,575.00 is what S-1 comes to with 5% tax.
        write_row(day_book, 1, {"10-May-2024", "Kumar Textiles", "Receipt", "R-1", "", "1,575.00"});
        write_row(day_book, 2, {"11-May-2024", "Rent", "Payment", "P-1", "800.00", ""});
        // Carries no date or number and so belongs to P-1 above: Rent debit 800.00, Cash credit
        // 800.00. The sheet's three rows therefore make two vouchers.
        write_row(day_book, 3, {"", "Cash", "", "", "", "800.00"});
    });
}

// A Day Book printed to PDF as a ruled table.
std::string day_book_pdf() {
    std::vector<L::TableRow> rows = {
        {"Date", "Particulars", "Vch Type", "Vch No.", "Debit", "Credit"},
        {"12-May-2024", "Office Rent", "Journal", "J-1", "400.00", ""},
        {"", "Anand Mills", "", "", "", "400.00"},
    };
    L::TableStyle style;
    style.grid({0, 0}, {-1, -1}, 0.8);
    L::Story story;
    story.push_back(std::make_shared<L::Table>(rows, std::vector<double>{80, 110, 60, 50, 70, 70}, style));
    L::DocTemplate doc;
    return doc.build(std::move(story));
}

// Gives each test its own server with one user and one company, already signed in. A test passes
// the token from upload to the preview and confirm addresses, reads the preview table with
// preview_counts and then looks at the database itself.
class TallyReportUpload : public ::testing::Test {
protected:
    void SetUp() override {
        uid = srv.add_user("meena");
        cid = srv.add_company(uid, "Meena Exports");
        {
            // The inner block ends the transaction and drops the database handle before the client
            // signs in.
            auto d = srv.db();
            Transaction tx(*d);
            // The company shares its state with Kumar Textiles, which makes the imported sale one
            // within the state: the tax splits into CGST and SGST and IGST stays zero.
            d->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33AAAAA0000A1Z5' WHERE id = ?", {cid});
            tx.commit();
        }
        c.sign_in(uid, cid);
    }
    // TearDown runs before the fixture's members are destroyed, so the server still exists when
    // the jobs are told to stop.
    void TearDown() override { exchange::stop_jobs(); }

    // Returns the token from the redirect's address, or an empty string when there is none. The
    // checks in here let the test run on, so callers assert that the token is not empty before
    // they use it.
    std::string upload(const std::string& bytes, const std::string& name) {
        auto r = c.post_multipart("/data/import/tally", {{"file", bytes, name, "application/octet-stream"}});
        EXPECT_EQ(r->status, 302) << r->body;
        std::smatch m;
        // The match holds iterators into the searched text, so the address needs a named string
        // that outlives the search; a temporary would leave m[1] dangling.
        const std::string location = r->get_header_value("Location");
        std::regex re("[?&]token=([^&]+)");
        EXPECT_TRUE(std::regex_search(location, m, re)) << location;
        return m.size() > 1 ? m[1].str() : std::string();
    }

    // Maps each row's data-kind to its three number columns joined by slashes, as in "1/0/0". The
    // tests rely on the first being records to add and the second being records already there. A
    // kind without a row reads as an empty string and so fails a comparison.
    std::map<std::string, std::string> preview_counts(const std::string& body) {
        std::map<std::string, std::string> out;
        // Tied to the exact markup of the preview table: a row with another attribute or another
        // cell order is not matched and simply drops out of the map.
        std::regex re("<tr data-kind=\"([a-z_]+)\"><td>[^<]*</td><td class=\"num\">(\\d+)</td><td class=\"num\">(\\d+)"
                      "</td><td class=\"num\">(\\d+)</td>");
        for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it)
            out[(*it)[1]] = (*it)[2].str() + "/" + (*it)[3].str() + "/" + (*it)[4].str();
        return out;
    }

    // The query needs one placeholder, for the company, and a column named n. A COUNT without
    // GROUP BY gives a row even when nothing matches, so the result is used without a test.
    int64_t n(const std::string& sql) { return srv.db()->query_one(sql, {cid})->i("n"); }

    TestServer srv;
    // Declared after srv because members are initialised in order and the client is made from the
    // server.
    TestClient c = srv.client();
    int64_t uid = 0, cid = 0;
};

TEST_F(TallyReportUpload, AnExcelWorkbookOfReportsIsPreviewedImportedAndPosted) {
    const std::string token = upload(reports_workbook(), "Tally reports.xlsx");
    ASSERT_FALSE(token.empty());
    auto preview = c.get("/data/import/preview?token=" + token);
    ASSERT_EQ(preview->status, 200);
    auto counts = preview_counts(preview->body);
    EXPECT_EQ(counts["customers"], "1/0/0");
    EXPECT_EQ(counts["suppliers"], "1/0/0");
    EXPECT_EQ(counts["items"], "1/0/0");
    EXPECT_EQ(counts["sales"], "1/0/0");
    EXPECT_EQ(counts["masters"], "2/0/0");
    EXPECT_EQ(counts["vouchers"], "2/0/0");
    EXPECT_TRUE(has(preview, "XML export is best: it holds the complete data"))
        << "the engine's advice for a file that is not XML";
    // R-1 is the one Day Book voucher given with a single side, so this notice has to come from
    // it.
    EXPECT_TRUE(has(preview, "the other side was put on the ledger"));

    auto r = c.post_form("/data/import/confirm", {{"token", token}});
    ASSERT_EQ(r->status, 302) << r->body;

    auto customer = srv.db()->query_one("SELECT gst, state FROM customers WHERE company_id = ? AND name = 'Kumar Textiles'",
                                        {cid});
    ASSERT_TRUE(customer);
    EXPECT_EQ(customer->s("gst"), "33ABCDE1234F1Z5");
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM suppliers WHERE company_id = ? AND name = 'Anand Mills'"), 1);
    auto item = srv.db()->query_one("SELECT hsn_code, unit, purchase_price FROM products WHERE company_id = ? AND "
                                    "name = 'Cotton Yarn'",
                                    {cid});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->s("hsn_code"), "5205");
    EXPECT_EQ(item->s("unit"), "Kg");
    EXPECT_DOUBLE_EQ(item->d("purchase_price"), 250.0);

    // The bill's GST worked out from the item's rate, within the state.
    auto bill = srv.db()->query_one(
        "SELECT b.import_source, b.grand_total, COUNT(*) AS lines, SUM(i.taxable) AS taxable, SUM(i.cgst) AS cgst, "
        "SUM(i.sgst) AS sgst, SUM(i.igst) AS igst FROM sales_bills b JOIN sales_bill_items i ON i.bill_id = b.id "
        "WHERE b.company_id = ? AND b.bill_no = 'S-1'",
        {cid});
    // An aggregate query yields a row even when no bill matches, so it is the line count of 2
    // below that shows S-1 was really imported.
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->s("import_source"), "tally-tables");
    EXPECT_EQ(bill->i("lines"), 2) << "the continuation row is the bill's second line";
    // 5% of 1,500.00 is 75.00, halved into 37.50 CGST and 37.50 SGST, which makes the grand total
    // 1,575.00.
    EXPECT_DOUBLE_EQ(bill->d("taxable"), 1500.0);
    EXPECT_DOUBLE_EQ(bill->d("cgst"), 37.5);
    EXPECT_DOUBLE_EQ(bill->d("sgst"), 37.5);
    EXPECT_DOUBLE_EQ(bill->d("igst"), 0.0);
    EXPECT_DOUBLE_EQ(bill->d("grand_total"), 1575.0);

    // The books, once rebuilt as a books screen would: the bill posted (the
    // report carries no voucher of it), the receipt and payment from the Day
    // Book, all balanced.
    accounting::sync(*srv.db(), cid, true);
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_vouchers WHERE company_id = ? AND vtype = 'sales'"), 1);
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_vouchers WHERE company_id = ? AND vtype IN ('receipt', 'payment')"), 2);
    // The inner query keeps the vouchers whose signed entries do not add up to zero, so a count of
    // 0 means all of them balance. Rounding to two places keeps binary fractions from counting as
    // a difference.
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM (SELECT v.id FROM acc_vouchers v JOIN acc_entries e ON e.voucher_id = v.id "
                "WHERE v.company_id = ? GROUP BY v.id HAVING ROUND(SUM(e.amount), 2) <> 0)"),
              0);

    // The same workbook again adds nothing.
    const std::string again = upload(reports_workbook(), "Tally reports again.xlsx");
    auto second = preview_counts(c.get("/data/import/preview?token=" + again)->body);
    // The first two characters must be "0/": "0/1/0" passes, while "1/0/0" or "10/0/0" would mean
    // that records were about to be added a second time.
    for (const auto& [kind, counts] : second) EXPECT_EQ(counts.substr(0, 2), "0/") << kind << " " << counts;
}

TEST_F(TallyReportUpload, APdfDayBookAndAFileWithoutTablesThroughTheSameForm) {
    const std::string token = upload(day_book_pdf(), "DayBook.pdf");
    ASSERT_FALSE(token.empty());
    auto counts = preview_counts(c.get("/data/import/preview?token=" + token)->body);
    // The two printed rows are one voucher, since the second has no date or number of its own:
    // Office Rent debit 400.00, Anand Mills credit 400.00.
    EXPECT_EQ(counts["vouchers"], "1/0/0");
    auto r = c.post_form("/data/import/confirm", {{"token", token}});
    ASSERT_EQ(r->status, 302) << r->body;
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_vouchers WHERE company_id = ? AND vtype = 'journal'"), 1);

    // Sent with this header, the refusal is expected as a 400 with the sentence in the body
    // instead of a redirect. The text has two columns but no heading that a report would have.
    auto refused = c.post_multipart("/data/import/tally", {{"file", "just,one\nplain,list\n", "notes.csv", "text/csv"}},
                                    {{"X-Requested-With", "fetch"}});
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("No ledgers, stock items or vouchers were found"), std::string::npos) << refused->body;
}

}  // namespace
}  // namespace vl::test
