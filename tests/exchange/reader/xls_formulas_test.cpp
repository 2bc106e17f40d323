// Old .xls workbooks of formulas uploaded to the real program: an invoice
// workbook imports the quantities and amounts its formulas stored, and an
// HSN list's rate "=2+3" is 5.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "records/invoices/invoice_store.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/flash_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

// An export invoice laid out as people keep them, every figure a formula.
constexpr const char* kInvoiceBook = R"py(
s = book.add_sheet("Invoice")
s.write(0, 0, "INVOICE")
s.write(1, 0, "Invoice No.")
formula(s, 1, 1, '"HT-"&"2026-32"', "HT-2026-32")
s.write(1, 3, "Date")
s.write(1, 4, "20/07/2026")
s.write(2, 0, "Consignee")
s.write(3, 0, "Oslo Interiors AS")
s.write(4, 0, "Karl Johans gate 1, Oslo, Norway")
for c, head in enumerate(["Description", "Qty", "Rate", "Amount (USD)"]):
    s.write(6, c, head)
s.write(7, 0, "HANDLOOM TOWELS")
formula(s, 7, 1, "250*2", 500)
s.write(7, 2, 3.2)
formula(s, 7, 3, "B8*C8", 1600)
s.write(8, 0, "BATH MATS")
formula(s, 8, 1, "100+100", 200)
formula(s, 8, 2, "9/2", 4.5)
formula(s, 8, 3, "B9*C9", 900)
s.write(9, 0, "Total")
formula(s, 9, 3, "SUM(D8:D9)", 2500)
)py";

// Python run by xlwt_book to build the sheet. The code is written as a string, while the
// description and rate are formulas stored with their results, so the import has to take both a
// text result and a number result.
constexpr const char* kHsnBook = R"py(
s = book.add_sheet("HSN")
for c, head in enumerate(["HSN", "Description", "GST rate"]):
    s.write(0, c, head)
s.write(1, 0, "99001122")
formula(s, 1, 1, '"Our own "&"code"', "Our own code")
formula(s, 1, 2, "2+3", 5)
)py";

// Gives each test its own server with a signed-in user and company, so the counts in the import
// messages start from an empty company.
class XlsFormulaUploads : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the company needs the user's id, and signing in needs both ids.
        uid = srv.add_user("meena");
        cid = srv.add_company(uid, "Meena Exports");
        c.sign_in(uid, cid);
    }
    std::string book(const char* body) {
        std::string bytes = xlwt_book(dir.path(), body);
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        // Without xlwt the test therefore goes on with empty bytes and fails again further down.
        EXPECT_FALSE(bytes.empty()) << "python3 with xlwt is needed (scripts/setup.sh installs python3-xlwt)";
        return bytes;
    }

    TempDir dir;
    TestServer srv;
    // Made from srv, so it must stay declared after it: members are initialised in the order they
    // are declared.
    TestClient c = srv.client();
    int64_t uid = 0, cid = 0;
};

TEST_F(XlsFormulaUploads, AnInvoiceWorkbookOfFormulasImportsItsQuantitiesAndAmounts) {
    auto r = c.post_multipart(
        "/data/import/invoices",
        {{"action", "import", "", ""}, {"files", book(kInvoiceBook), "oslo.xls", "application/vnd.ms-excel"}});
    // The upload answers with a redirect. What the import did is read from the flash messages
    // afterwards.
    ASSERT_EQ(r->status, 302);
    const auto said = flash_messages(c);
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said[0].find("1 invoice(s) imported"), std::string::npos) << said[0];
    auto d = srv.db();
    // The number exists in the book only as the result of "HT-"&"2026-32", so finding this row
    // shows that a formula's text result was read.
    auto row = d->query_one("SELECT id FROM invoices WHERE company_id = ? AND invoice_no = 'HT-2026-32'", {cid});
    ASSERT_TRUE(row);
    auto inv = invoice_store::find(*d, row->i("id"), cid);
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->bill_to.name, "Oslo Interiors AS");
    // Two lines, so the sheet's Total row was not taken for a third item.
    ASSERT_EQ(inv->lines.size(), 2u);
    EXPECT_EQ(inv->lines[0].description, "HANDLOOM TOWELS");
    EXPECT_EQ(inv->lines[0].quantity, 500);
    EXPECT_EQ(inv->lines[0].unit_price.to_double(), 3.2);
    // 500 at 3.2 is 1600 and 200 at 4.5 is 900, which together make the total of 2500 checked
    // below. The first rate is a plain number and the second is the formula 9/2.
    EXPECT_EQ(inv->lines[0].counted_taxable().to_double(), 1600);
    EXPECT_EQ(inv->lines[1].quantity, 200);
    EXPECT_EQ(inv->lines[1].unit_price.to_double(), 4.5);
    EXPECT_EQ(inv->lines[1].counted_taxable().to_double(), 900);
    EXPECT_EQ(inv->total.to_double(), 2500);
}

TEST_F(XlsFormulaUploads, AnHsnListsFormulaRateIsItsResult) {
    auto r =
        c.post_multipart("/settings/hsn/import", {{"file", book(kHsnBook), "hsn.xls", "application/vnd.ms-excel"}});
    ASSERT_EQ(r->status, 302);
    const auto said = flash_messages(c);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "HSN list updated: 1 added, 0 changed.");
    auto code = srv.db()->query_one("SELECT description, gst_rate FROM hsn_codes WHERE code = '99001122'");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->s("description"), "Our own code");
    // The sheet holds "2+3" with the stored result 5, and it is the result that must reach the
    // table.
    EXPECT_EQ(code->d("gst_rate"), 5);
}

}  // namespace
}  // namespace vl::test
