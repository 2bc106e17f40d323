// The stock pages and workbooks through the real server: refused dates,
// another company's item, the pages a staff member sees, and the workbooks
// read back cell by cell.
#include <gtest/gtest.h>

#include "tests/core/company/company_test_support.h"
#include "tests/documents/stock/xlsx_reader.h"

namespace vl {
namespace {

// Checks the stock pages and their workbooks by asking a running server for them, as a browser
// would. A test first puts products and sales straight into the database with add_product() and
// sell(), then sends requests through the client that as(user, company) gives, and looks at the
// status, the body text or the cells from read_xlsx(). Because the sales do not pass through the
// invoice pages, sell() has to write both the invoice and its movement itself. GoogleTest builds a
// new fixture object for each test, so the ids and the code counter start afresh.
class StockPages : public test::CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
    }
    int64_t add_product(const std::string& name, double opening, double min_stock = 0, double price = 10,
                        int64_t in_company = 0) {
        // An in_company of 0 means the fixture's own company; a default argument cannot name a
        // non-static member, so the choice is made in the body.
        auto d = srv().db();
        Transaction tx(*d);
        int64_t cid = in_company ? in_company : company;
        // The counter makes the codes "B1", "B2" and so on, so two products of one test do not
        // share one. No group is given here, though the summary workbook is expected to show
        // "fabric" for such a product.
        d->execute("INSERT INTO products (company_id, name, unit, opening_stock, min_stock, purchase_price, "
                   "barcode_code) VALUES (?, ?, 'pcs', ?, ?, ?, ?)",
                   {cid, name, opening, min_stock, price, "B" + std::to_string(++codes)});
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
    // A sale on an invoice of `date` (its movement as the invoice writes it).
    void sell(int64_t product, double qty, const std::string& date, const std::string& no) {
        auto d = srv().db();
        Transaction tx(*d);
        // randomblob gives 16 random bytes, written as 32 hex digits, so invoices do not collide
        // on their token.
        d->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, bill_to_name, token) VALUES (?, ?, ?, "
                   "'Meena Stores', lower(hex(randomblob(16))))",
                   {company, no, date});
        int64_t inv = d->last_insert_id();
        // The quantity is given as a positive number and stored negated: a sale of 8 becomes a
        // movement of -8. The source id ties it to the invoice just written, from which the pages
        // take the date, number and party. The line id can stay 1 because each call makes its own
        // invoice.
        d->execute("INSERT INTO stock_movements (company_id, product_id, source_type, source_id, source_line_id, "
                   "quantity_delta) VALUES (?, ?, 'invoice', ?, 1, ?)",
                   {company, product, inv, -qty});
        tx.commit();
    }
    int64_t owner = 0, company = 0, staff = 0;
    int codes = 0;
};

TEST_F(StockPages, BadDatesAreRefusedWithTheirSentences) {
    int64_t pid = add_product("Cotton", 5);
    auto c = as(owner, company);
    struct Case {
        std::string path, sentence;
    };
    const std::string item = "/stock/item/" + std::to_string(pid);
    // Reversed dates are tried on both pages and both workbooks. 31 April has the right form but
    // is no real day, and the godown page takes a single date, so its sentence speaks of one date.
    const Case cases[] = {
        {"/stock?start=2026-05-01&end=2026-04-01", "The start date must be on or before the end date."},
        {"/stock.xlsx?start=2026-05-01&end=2026-04-01", "The start date must be on or before the end date."},
        {item + "?start=2026-05-01&end=2026-04-01", "The start date must be on or before the end date."},
        {item + ".xlsx?start=2026-05-01&end=2026-04-01", "The start date must be on or before the end date."},
        {"/stock?start=2026-04-31", "Choose valid dates."},
        {"/stock?end=tomorrow", "Choose valid dates."},
        {"/stock/godowns?end=2026-13-01", "Choose a valid date."},
    };
    for (const auto& k : cases) {
        auto r = c.get(k.path);
        // Without a response there is nothing to dereference below, so this check has to stop the
        // test.
        ASSERT_TRUE(r) << k.path;
        EXPECT_EQ(r->status, 400) << k.path;
        EXPECT_NE(r->body.find(k.sentence), std::string::npos) << k.path;
    }
}

TEST_F(StockPages, AnotherCompanysItemIsNotFound) {
    int64_t other_owner = user("owner2");
    int64_t other = srv().add_company(other_owner, "Second Traders");
    int64_t theirs = add_product("Their cloth", 5, 0, 10, other);
    auto c = as(owner, company);
    for (std::string suffix : {"", ".xlsx"}) {
        auto r = c.get("/stock/item/" + std::to_string(theirs) + suffix);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << suffix;
    }
    // Digits followed by letters must not be read as item 12, and an ending other than .xlsx is
    // not a known address.
    EXPECT_EQ(c.get("/stock/item/12abc.xlsx")->status, 404);
    EXPECT_EQ(c.get("/stock/item/" + std::to_string(theirs) + ".csv")->status, 404);
    // Nor does it show on this company's pages.
    EXPECT_EQ(c.get("/stock?start=2026-04-01&end=2026-04-30")->body.find("Their cloth"), std::string::npos);
    EXPECT_EQ(c.get("/stock/godowns")->body.find("Their cloth"), std::string::npos);
}

TEST_F(StockPages, StaffSeeTheStockPages) {
    // 50 less the sale of 8 leaves 42, which is under the minimum of 45, so the low=1 filter below
    // still lists the item.
    int64_t pid = add_product("Cotton", 50, 45, 12.5);
    sell(pid, 8, "2026-04-10", "EXP/7/26-27");
    auto s = as(staff, company);
    auto summary = s.get("/stock?start=2026-04-01&end=2026-04-30&low=1");
    ASSERT_EQ(summary->status, 200);
    EXPECT_NE(summary->body.find(">Cotton</a>"), std::string::npos);
    EXPECT_NE(summary->body.find("525.00"), std::string::npos);  // 42 x 12.50
    auto item = s.get("/stock/item/" + std::to_string(pid) + "?start=2026-04-01&end=2026-04-30");
    ASSERT_EQ(item->status, 200);
    EXPECT_NE(item->body.find("EXP/7/26-27"), std::string::npos);
    EXPECT_NE(item->body.find("Meena Stores"), std::string::npos);
    auto godowns = s.get("/stock/godowns?end=2026-04-30");
    ASSERT_EQ(godowns->status, 200);
    EXPECT_NE(godowns->body.find("Main (no godown)"), std::string::npos);
    // The brackets make this match the whole figure: 420 or 142 would not pass for 42.
    EXPECT_NE(godowns->body.find(">42<"), std::string::npos);
    EXPECT_EQ(s.get("/stock.xlsx")->status, 200);
    // Every member reaches the pages from the company menu's Stock section.
    auto menu = s.get("/section/stock");
    ASSERT_EQ(menu->status, 200);
    for (const char* link : {"href=\"/products\"", "href=\"/stock\"", "href=\"/stock/godowns\""})
        EXPECT_NE(menu->body.find(link), std::string::npos) << link;
}

TEST_F(StockPages, TheSummaryWorkbookHoldsTextAsTextAndTheLayoutAsSet) {
    // The name looks like a formula, so a writer that passed it on as one would show up here.
    add_product("=SUM(A1)", 3, 5, 2);  // low: 3 on hand, minimum 5
    int64_t cotton = add_product("Cotton", 100, 0, 12.5);
    sell(cotton, 10, "2026-04-10", "EXP/1/26-27");
    auto c = as(owner, company);
    auto r = c.get("/stock.xlsx?start=2026-04-01&end=2026-04-30");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    EXPECT_NE(r->get_header_value("Content-Disposition").find("Stock-summary.xlsx"), std::string::npos);

    auto sheet = test::read_xlsx(r->body);
    EXPECT_EQ(sheet.name, "Stock summary");
    EXPECT_EQ(sheet.text("A1"), "Stock summary");
    EXPECT_EQ(sheet.text("B1"), "Asha Textiles");
    EXPECT_EQ(sheet.text("C1"), "2026-04-01 to 2026-04-30");
    EXPECT_FALSE(sheet.has("A2"));
    const char* heads[] = {"Item", "Alias", "Group", "Unit", "Opening", "Inward", "Outward", "Closing", "Rate", "Value", "Minimum", "Low stock"};
    for (int i = 0; i < 12; ++i) {
        std::string ref = std::string(1, char('A' + i)) + "3";
        EXPECT_EQ(sheet.text(ref), heads[i]) << ref;
        EXPECT_TRUE(sheet.cells[ref].bold) << ref;
    }
    // Rows in name order: "=SUM(A1)" sorts before "Cotton".
    EXPECT_EQ(sheet.cells["A4"].kind, "text");
    EXPECT_EQ(sheet.text("A4"), "=SUM(A1)");
    EXPECT_EQ(sheet.text("L4"), "LOW");
    EXPECT_EQ(sheet.text("A5"), "Cotton");
    EXPECT_EQ(sheet.text("C5"), "fabric");
    EXPECT_EQ(sheet.text("D5"), "pcs");
    // Nothing came in for Cotton, yet the summary still writes a number here, while the register
    // leaves such a cell out.
    EXPECT_EQ(sheet.cells["F5"].kind, "number");
    EXPECT_EQ(sheet.text("G5"), "10");
    EXPECT_EQ(sheet.text("H5"), "90");
    // 100 less 10 is 90, and 90 x 12.50 is 1125.
    EXPECT_EQ(sheet.text("J5"), "1125");
    EXPECT_FALSE(sheet.has("L5"));
    EXPECT_FALSE(sheet.has("A6"));
    EXPECT_EQ(sheet.text("A7"), "Total stock value");
    // 1125 for Cotton and 3 x 2 = 6 for the other item.
    EXPECT_EQ(sheet.text("J7"), "1131");
    for (const auto& [ref, cell] : sheet.cells) EXPECT_FALSE(cell.formula) << ref;
    const double widths[] = {34, 14, 16, 8, 12, 12, 12, 12, 12, 14, 10, 10};
    for (int i = 0; i < 12; ++i) {
        // Indexing the map would add a missing column with width 0, so its presence is checked
        // first.
        ASSERT_TRUE(sheet.widths.count(i)) << i;
        // The file stores a width padded for the cell margins (under one character more).
        EXPECT_GE(sheet.widths[i], widths[i]) << i;
        EXPECT_LT(sheet.widths[i], widths[i] + 1) << i;
    }
}

TEST_F(StockPages, TheRegisterWorkbookListsTheMovementsBetweenOpeningAndClosing) {
    int64_t cotton = add_product("Cotton", 100, 0, 12.5);
    sell(cotton, 10, "2026-04-10", "EXP/1/26-27");
    sell(cotton, 2.5, "2026-04-12", "EXP/2/26-27");
    auto c = as(owner, company);
    auto r = c.get("/stock/item/" + std::to_string(cotton) + ".xlsx?start=2026-04-01&end=2026-04-30");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->get_header_value("Content-Disposition").find("Stock-" + std::to_string(cotton) + ".xlsx"),
              std::string::npos);
    auto sheet = test::read_xlsx(r->body);
    EXPECT_EQ(sheet.name, "Item movement");
    EXPECT_EQ(sheet.text("A1"), "Item-wise movement");
    EXPECT_EQ(sheet.text("B1"), "Cotton");
    EXPECT_EQ(sheet.text("C1"), "2026-04-01 to 2026-04-30");
    EXPECT_EQ(sheet.text("D1"), "Asha Textiles");
    const char* heads[] = {"Date", "Document", "Number", "Party", "In", "Out", "Balance"};
    for (int i = 0; i < 7; ++i) {
        std::string ref = std::string(1, char('A' + i)) + "3";
        EXPECT_EQ(sheet.text(ref), heads[i]) << ref;
        EXPECT_TRUE(sheet.cells[ref].bold) << ref;
    }
    // The opening row stands for no single day, so its date cell is left out.
    EXPECT_FALSE(sheet.has("A4"));
    EXPECT_EQ(sheet.text("B4"), "Opening");
    EXPECT_EQ(sheet.text("G4"), "100");
    EXPECT_EQ(sheet.text("A5"), "2026-04-10");
    EXPECT_EQ(sheet.cells["A5"].kind, "text");
    EXPECT_EQ(sheet.text("B5"), "Invoice");
    EXPECT_EQ(sheet.text("C5"), "EXP/1/26-27");
    EXPECT_EQ(sheet.text("D5"), "Meena Stores");
    EXPECT_FALSE(sheet.has("E5"));  // nothing came in
    EXPECT_EQ(sheet.text("F5"), "10");
    // The balance runs from the opening: 100 - 10 = 90, then 90 - 2.5 = 87.5.
    EXPECT_EQ(sheet.text("G5"), "90");
    EXPECT_EQ(sheet.text("G6"), "87.5");
    EXPECT_EQ(sheet.text("B7"), "Closing");
    // The closing row totals the period, and here a zero is written although E5 has no cell.
    EXPECT_EQ(sheet.text("E7"), "0");
    EXPECT_EQ(sheet.text("F7"), "12.5");
    EXPECT_EQ(sheet.text("G7"), "87.5");
    for (const auto& [ref, cell] : sheet.cells) EXPECT_FALSE(cell.formula) << ref;
    const double widths[] = {12, 16, 18, 28, 12, 12, 12};
    for (int i = 0; i < 7; ++i) {
        EXPECT_GE(sheet.widths[i], widths[i]) << i;
        EXPECT_LT(sheet.widths[i], widths[i] + 1) << i;
    }
}

}  // namespace
}  // namespace vl
