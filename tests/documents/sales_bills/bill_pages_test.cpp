// The bill pages through the real server: the list and its payment-state
// filter, the bill page, cancel and restore with the stock, delete, and the
// PDFs checked with the PDF tools.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "accounting/posting/sync.h"
#include "accounting/vouchers/vouchers.h"
#include "tests/documents/sales_bills/bill_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::test {
namespace {

// Every test here works on the BillTest fixture, whose towel starts with 50 on hand, and most
// enter their bills through sell(), which posts the real form. A bill therefore carries its tax,
// item row and stock movement as a user's would, and tests that need an odd state then change the
// row with SQL.
class BillPages : public BillTest {
protected:
    // A saved sales bill of `qty` towels at `rate`; returns its id.
    int64_t sell(TestClient& c, const std::string& number, const std::string& qty, const std::string& rate = "100",
                 const std::string& date = "2026-05-04") {
        // The save is checked with EXPECT, since ASSERT cannot be used in a function that returns
        // a value. After a refused save the id returned would be that of an earlier bill, so look
        // at the first failure before the later ones.
        auto form = sales_form(number);
        set(form, "bill_date", date);
        set(form, "party_id", std::to_string(customer));
        // The "5" is the tax percent: 3 towels at 100 make 300 + 15 = 315, the total the tests
        // look for.
        add_items(form, {{"", qty, rate, "5", "", std::to_string(towel)}});
        auto r = c.post_form("/bills/sales/new", form);
        EXPECT_EQ(r->status, 302) << said_text(c, r);
        return last("sales_bills");
    }
};

TEST_F(BillPages, ListIsNewestFirstAndFiltersOnThePaymentState) {
    TestClient c = as(owner, company);
    // B-1 and D-1 share a date, so their order in the list rests on which was entered last. A-1 is
    // a month older and must come after both.
    int64_t a = sell(c, "A-1", "1", "100", "2026-04-01");
    int64_t b = sell(c, "B-1", "1", "200", "2026-05-01");
    int64_t d = sell(c, "D-1", "1", "300", "2026-05-01");
    // The status is set straight in the table and no payment is entered. With no payments to go
    // by, the filter is expected to follow this stored word.
    exec("UPDATE sales_bills SET status = 'paid' WHERE id = ?", {a});
    exec("UPDATE sales_bills SET status = 'cancelled' WHERE id = ?", {b});

    auto all = c.get("/bills/sales");
    ASSERT_EQ(all->status, 200);
    // The ">" and "<" tie the search to a whole cell, so a number inside a link or a longer number
    // does not match. D-1 is asserted first because a failed find gives npos, the largest size_t,
    // which would spoil the comparisons of position.
    size_t pd = all->body.find(">D-1<"), pb = all->body.find(">B-1<"), pa = all->body.find(">A-1<");
    ASSERT_NE(pd, std::string::npos);
    EXPECT_LT(pd, pb);
    EXPECT_LT(pb, pa);
    EXPECT_NE(all->body.find("Meena Stores"), std::string::npos);
    EXPECT_NE(all->body.find("Rs.315.00"), std::string::npos);  // 300 + 5% IGST

    struct Case {
        std::string status;
        std::vector<std::string> shown, hidden;
    };
    // A state that no bill has gives an empty list, while a word that is no state at all
    // ("nonsense") filters nothing and shows all three bills.
    const Case cases[] = {
        {"paid", {">A-1<"}, {">B-1<", ">D-1<"}},
        {"cancelled", {">B-1<"}, {">A-1<", ">D-1<"}},
        {"unpaid", {">D-1<"}, {">A-1<", ">B-1<"}},
        {"partial", {}, {">A-1<", ">B-1<", ">D-1<"}},
        {"nonsense", {">A-1<", ">B-1<", ">D-1<"}, {}},
    };
    for (const auto& k : cases) {
        auto r = c.get("/bills/sales?status=" + k.status);
        ASSERT_EQ(r->status, 200);
        for (const auto& s : k.shown) EXPECT_NE(r->body.find(s), std::string::npos) << k.status << s;
        for (const auto& s : k.hidden) EXPECT_EQ(r->body.find(s), std::string::npos) << k.status << s;
    }
    (void)d;
    // Another company's list does not hold them.
    TestClient o = as(other_owner, other_company);
    EXPECT_EQ(o.get("/bills/sales")->body.find(">A-1<"), std::string::npos);
}

TEST_F(BillPages, ALongListIsDrawnAPageAtATime) {
    // Bill L-i is dated i days after 1 January, so L-205 is the newest. Pages hold 200 bills: the
    // first runs from L-205 down to L-6, and the second holds L-5 to L-1. Plain SQL does here, as
    // the list needs no items or stock.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
         "INSERT INTO sales_bills (company_id, bill_no, bill_date, grand_total) "
         "SELECT ?, 'L-' || i, date('2026-01-01', '+' || i || ' days'), 100 FROM n",
         {company});
    TestClient c = as(owner, company);
    auto first = c.get("/bills/sales");
    EXPECT_NE(first->body.find(">L-205<"), std::string::npos);
    // L-5 is the 201st newest bill, the first one past the page. With L-6 below it checks that no
    // bill is lost or shown twice where the pages meet.
    EXPECT_EQ(first->body.find(">L-5<"), std::string::npos);
    EXPECT_NE(first->body.find("Showing 1-200 of 205."), std::string::npos);
    EXPECT_NE(first->body.find("href=\"/bills/sales?page=2\""), std::string::npos);
    auto second = c.get("/bills/sales?page=2");
    EXPECT_NE(second->body.find(">L-5<"), std::string::npos);
    EXPECT_EQ(second->body.find(">L-6<"), std::string::npos);
    EXPECT_NE(second->body.find("Showing 201-205 of 205."), std::string::npos);
    // A page that is not a number still answers with a page and not an error.
    EXPECT_EQ(c.get("/bills/sales?page=zz")->status, 200);
    // The count line is said in the reader's language, as on the other paged lists.
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    EXPECT_NE(c.get("/bills/sales?page=2")->body.find("205 இல் 201-205 காட்டப்படுகின்றன."), std::string::npos);
}

TEST_F(BillPages, TheFilterUsesTheWorkedOutStateNotTheStoredStatus) {
    TestClient c = as(owner, company);
    // Stored unpaid, settled in full by a receipt voucher naming the bill.
    int64_t settled = sell(c, "SV-1", "1", "100");
    // Stored paid, but the payments entered cover only part of it.
    int64_t marked = sell(c, "MP-1", "1", "200");
    exec("UPDATE sales_bills SET status = 'paid' WHERE id = ?", {marked});
    // The bill comes to 200 + 5% = 210 and 50 is paid, so the state worked out is partial although
    // the row says paid.
    insert("INSERT INTO customer_payments (company_id, customer_id, sales_bill_id, amount, payment_date, method) "
           "VALUES (?, ?, ?, 50, '2026-05-05', 'Cash')",
           {company, customer, marked});
    {
        auto d = srv().db();
        // The sync comes before the ledger lookups, which find the bank and the customer by their
        // codes in acc_ledgers. The customer's code is "party:c:" followed by the customer id.
        accounting::sync(*d, company, true);
        auto ledger = [&](const std::string& code) {
            return d->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?", {company, code}).as_int();
        };
        Transaction tx(*d);
        accounting::VoucherInput v;
        v.vtype = "receipt";
        v.vdate = "2026-05-06";
        v.mode = "NEFT";
        // The two sides must balance: 105 into the bank and 105 off the customer, which is the
        // whole bill of 100 + 5%. The reference is typed "sv-1" for bill SV-1, so the match is
        // expected to ignore case.
        v.lines = {{ledger("bank"), 105.0, std::nullopt},
                   {ledger("party:c:" + std::to_string(customer)), std::nullopt, 105.0, true, "sv-1", "Agst Ref"}};
        accounting::save_voucher(*d, company, v);
        tx.commit();
    }
    // Each bill is looked for under the state its payments give and must be gone from the other. A
    // filter that read the status column would put MP-1 under paid and leave SV-1 out.
    auto paid = c.get("/bills/sales?status=paid");
    EXPECT_NE(paid->body.find(">SV-1<"), std::string::npos);
    EXPECT_EQ(paid->body.find(">MP-1<"), std::string::npos);
    auto partial = c.get("/bills/sales?status=partial");
    EXPECT_NE(partial->body.find(">MP-1<"), std::string::npos);
    EXPECT_EQ(partial->body.find(">SV-1<"), std::string::npos);
    // The bill's own page has to agree with the list, though its stored status still says unpaid.
    auto page = c.get("/bills/sales/" + std::to_string(settled));
    EXPECT_NE(page->body.find("state-paid"), std::string::npos);
}

TEST_F(BillPages, BillPageShowsItsItemsTaxesAndTotal) {
    TestClient c = as(owner, company);
    int64_t id = sell(c, "V-1", "3", "100");
    auto r = c.get("/bills/sales/" + std::to_string(id));
    ASSERT_EQ(r->status, 200);
    // 3 towels at 100 give 300.00, 5% of that is 15.00, and the sum of 315.00 is also written out
    // in words.
    for (const char* text : {"Cotton Towel", "6302", "Meena Stores", "meena@example.com", "29ABCDE1234F1Z5",
                             "Rs.300.00", "Rs.15.00", "Rs.315.00", "INR: Three Hundred Fifteen Indian Rupees Only"})
        EXPECT_NE(r->body.find(text), std::string::npos) << text;

    // A purchase bill shows each typed tax on the base with the charges.
    auto form = purchase_form();
    // The form's goods are 2 x 50 with 10 of other charges, so each 9% is taken on 110 and gives
    // 9.90. The total is 110 + 9.90 + 9.90 = 129.80, and the list must show the same figure.
    add_taxes(form, {{"CGST", "9"}, {"SGST", "9"}});
    ASSERT_EQ(c.post_form("/bills/purchase/new", form)->status, 302);
    auto p = c.get("/bills/purchase/" + std::to_string(last("purchase_bills")));
    ASSERT_EQ(p->status, 200);
    for (const char* text : {"Ravi Yarns", "CGST (9%)", "Rs.9.90", "Rs.129.80"})
        EXPECT_NE(p->body.find(text), std::string::npos) << text;
    EXPECT_NE(c.get("/bills/purchase")->body.find("Rs.129.80"), std::string::npos);
}

// A sales bill is shared from its page: the customer's WhatsApp chat with the
// bill's message, and an e-mail button while the customer has an address.
TEST_F(BillPages, SalesBillPageSharesOnWhatsAppAndByEmail) {
    TestClient c = as(owner, company);
    const std::string id = std::to_string(sell(c, "V-1", "3", "100"));
    const std::string name = srv().db()->scalar("SELECT company_name FROM companies WHERE id = ?", {company}).as_text();
    std::string encoded_name;
    // Only spaces are encoded here, which is enough while the fixture company's name has no other
    // character that a link must escape. A new name with "&" or a comma would need more.
    for (char ch : name) encoded_name += ch == ' ' ? std::string("%20") : std::string(1, ch);
    auto r = c.get("/bills/sales/" + id);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "https://wa.me/919840011111"));
    // The message travels in the link's query, so its spaces are %20 and its commas %2C. The
    // amount is the full total with tax, 300 + 15.
    EXPECT_TRUE(has(r, "Hello%20Meena%20Stores%2C%20your%20bill%20V-1%20dated%202026-05-04%20from%20" + encoded_name +
                           "%20is%20for%20Rs.315.00.%20The%20PDF%20is%20attached."))
        << r->body;
    EXPECT_TRUE(has(r, "action=\"/bills/sales/" + id + "/email\""));

    // Without an address there is nothing to e-mail to; the purchase side shares nothing.
    exec("UPDATE customers SET email = '' WHERE id = ?", {customer});
    // The same page is read again after the address is emptied. The e-mail form must go while the
    // chat link stays, as that one hangs on the phone number.
    r = c.get("/bills/sales/" + id);
    EXPECT_FALSE(has(r, "/email\""));
    EXPECT_TRUE(has(r, "https://wa.me/919840011111"));
    auto form = purchase_form();
    ASSERT_EQ(c.post_form("/bills/purchase/new", form)->status, 302);
    auto p = c.get("/bills/purchase/" + std::to_string(last("purchase_bills")));
    EXPECT_FALSE(has(p, "wa.me"));
}

TEST_F(BillPages, CancelReturnsTheStockAndRestoreIsRefusedWhenItWasUsedElsewhere) {
    TestClient c = as(owner, company);
    // The stock runs through the whole test: 50 - 30 = 20, back to 50 on cancel, then 50 - 40 = 10
    // after the second sale.
    int64_t id = sell(c, "C-1", "30");
    EXPECT_DOUBLE_EQ(on_hand(towel), 20);
    const std::string path = "/bills/sales/" + std::to_string(id);

    auto r = c.post_form(path + "/status", {{"status", "cancelled"}}, {{"Referer", "http://127.0.0.1" + path}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(sales_bill(id)->s("status"), "cancelled");
    EXPECT_DOUBLE_EQ(on_hand(towel), 50);
    // Cancelling removes the bill's movements and does not add opposite ones, so no row for the
    // bill may be left.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE source_type = 'sales_bill' AND source_id = ?", {id}), 0);

    // This sale uses stock that the cancel gave back. Restoring the first bill would need 30 and
    // only 10 are left, so it has to be refused.
    sell(c, "C-2", "40");
    EXPECT_DOUBLE_EQ(on_hand(towel), 10);
    // The dump is compared after the refusal, so a restore that changed the status or wrote a
    // movement before finding the shortage would be caught.
    const std::string before = dump();
    // Restoring is done by posting "unpaid". The refusal is a redirect with a message, not an
    // error status, so the 302 alone proves nothing and the message and status are checked too.
    r = c.post_form(path + "/status", {{"status", "unpaid"}});
    EXPECT_EQ(r->status, 302);
    auto said_now = messages(c);
    EXPECT_NE(std::find(said_now.begin(), said_now.end(), "Not enough stock for Cotton Towel. Available: 10 pcs."),
              said_now.end());
    EXPECT_EQ(sales_bill(id)->s("status"), "cancelled");
    EXPECT_EQ(dump(), before);

    // Any other status is a bad request and changes nothing.
    for (const char* s : {"paid", "partial", ""}) EXPECT_EQ(c.post_form(path + "/status", {{"status", s}})->status, 400);
    EXPECT_EQ(dump(), before);
}

TEST_F(BillPages, DeleteIsForTheAdminAndTakesTheStockMovementsWithIt) {
    TestClient c = as(owner, company);
    int64_t id = sell(c, "X-1", "5");
    // A payment is tied to the bill so that the delete has something it must keep.
    insert("INSERT INTO customer_payments (company_id, customer_id, sales_bill_id, amount, payment_date, method) "
           "VALUES (?, ?, ?, 100, '2026-05-05', 'Cash')",
           {company, customer, id});
    const std::string path = "/bills/sales/" + std::to_string(id) + "/delete";
    // The two refused roles try first, while the bill still exists. The bill is then looked up to
    // show that their requests left it in place.
    EXPECT_EQ(as(accountant, company).post_form(path, {})->status, 403);
    EXPECT_EQ(as(staff, company).post_form(path, {})->status, 403);
    EXPECT_TRUE(sales_bill(id));

    auto r = c.post_form(path, {});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/bills/sales");
    auto said_now = messages(c);
    EXPECT_NE(std::find(said_now.begin(), said_now.end(), "Deleted."), said_now.end());
    EXPECT_FALSE(sales_bill(id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales_bill_items WHERE bill_id = ?", {id}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE source_type = 'sales_bill' AND source_id = ?", {id}), 0);
    // 5 of the 50 towels were sold, and with the movement gone all 50 are on hand again.
    EXPECT_DOUBLE_EQ(on_hand(towel), 50);
    // The payment stays, without its bill.
    EXPECT_EQ(count("SELECT COUNT(*) FROM customer_payments WHERE sales_bill_id IS NULL"), 1);
    // The bill no longer exists, so repeating the request is answered with 404 and not with a
    // second "Deleted.".
    EXPECT_EQ(c.post_form(path, {})->status, 404);
}

TEST_F(BillPages, SalesBillPdfIsARealPdfOfTheBill) {
    TestClient c = as(owner, company);
    int64_t id = sell(c, "PDF-1", "2", "150");
    auto r = c.get("/bills/sales/" + std::to_string(id) + "/open-pdf");
    ASSERT_EQ(r->status, 200);
    // rfind with position 0 can match only at the very start, so this tests the prefix without
    // searching the whole body.
    ASSERT_EQ(r->body.rfind("%PDF-", 0), 0u);
    PdfFile f(r->body);
    EXPECT_TRUE(f.qpdf_ok());
    std::string text = f.text();
    // 2 towels at 150 make 300, and with 5% tax 315.00.
    for (const char* s : {"PDF-1", "Cotton Towel", "Meena Stores", "315.00", "TAX INVOICE"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    // Staff may print a sales bill; purchase bills are not theirs.
    EXPECT_EQ(as(staff, company).get("/bills/sales/" + std::to_string(id) + "/open-pdf")->status, 200);
}

TEST_F(BillPages, PurchaseBillPdfIsStoredAndItsPathAnswered) {
    TestClient c = as(owner, company);
    // The number has a slash, which cannot stand in a file name, yet the PDF must be stored and
    // still print the number as typed.
    auto form = purchase_form("PB/9");
    add_taxes(form, {{"IGST", "18"}});
    ASSERT_EQ(c.post_form("/bills/purchase/new", form)->status, 302);
    const std::string path = "/bills/purchase/" + std::to_string(last("purchase_bills")) + "/open-pdf";
    auto r = c.get(path);
    ASSERT_EQ(r->status, 200);
    auto j = nlohmann::json::parse(r->body);
    ASSERT_TRUE(j.contains("path")) << r->body;
    // The answer holds a path and not the PDF itself, and the test opens it on the same disk as
    // the server. If the file could not be opened, bytes would be empty and the PDF check below
    // would fail.
    std::ifstream in(j["path"].get<std::string>(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PdfFile f(bytes);
    EXPECT_TRUE(f.qpdf_ok());
    std::string text = f.text();
    for (const char* s : {"Purchase Bill", "PB/9", "Ravi Yarns", "129.80"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    // The Total row: the currency code, a space and two decimals, (2 x 50 + 10) x 1.18.
    EXPECT_NE(text.find("INR 129.80"), std::string::npos) << text;
    // The on-screen pages write Rs. before an amount, but this PDF must use the currency code.
    EXPECT_EQ(text.find("Rs.129.80"), std::string::npos) << text;
    EXPECT_NE(j["path"].get<std::string>().find("purchase-bill"), std::string::npos);
    EXPECT_EQ(as(staff, company).get(path)->status, 403);
    EXPECT_EQ(as(accountant, company).get(path)->status, 200);
}

TEST_F(BillPages, MalformedStoredTaxRowsStopThePagesThatReadThem) {
    // The rate is the text "9" and not the number 9. The row goes in by SQL because the store's
    // own writer puts rates down as numbers.
    int64_t id = insert("INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_name, supplier_id, "
                        "quantity, unit_price, taxes_json) VALUES (?, 'BAD-1', '2026-04-01', 'Ravi Yarns', ?, 1, 10, "
                        "'[{\"name\": \"CGST\", \"rate\": \"9\"}]')",
                        {company, supplier});
    TestClient c = as(owner, company);
    const std::string path = "/bills/purchase/" + std::to_string(id);
    // One bad bill stops the whole list as well as its own page and its edit form, so no page
    // shows a total worked out without the tax.
    for (const std::string& p : {std::string("/bills/purchase"), path, path + "/edit"}) {
        auto r = c.get(p);
        EXPECT_EQ(r->status, 500) << p;
        EXPECT_EQ(r->body.find("A saved tax row is invalid"), std::string::npos) << p;  // the log has it
    }
    EXPECT_NE(srv().log_text().find("A saved tax row is invalid. Edit the bill to correct it."), std::string::npos);
}

TEST_F(BillPages, MenuLinksToBothLists) {
    // The menu's Sales and Purchases sections lead to them.
    auto o = as(owner, company);
    EXPECT_NE(o.get("/section/sales")->body.find("href=\"/bills/sales\""), std::string::npos);
    EXPECT_NE(o.get("/section/purchases")->body.find("href=\"/bills/purchase\""), std::string::npos);
    // Staff may open the section but must not find the purchase link in it. The last check asks
    // for the list directly, so the refusal does not rest on the hidden link alone.
    auto staff_page = as(staff, company).get("/section/purchases");
    ASSERT_EQ(staff_page->status, 200);
    EXPECT_EQ(staff_page->body.find("href=\"/bills/purchase\""), std::string::npos);
    EXPECT_NE(as(staff, company).get("/section/sales")->body.find("href=\"/bills/sales\""), std::string::npos);
    EXPECT_EQ(as(staff, company).get("/bills/purchase")->status, 403);
}

}  // namespace
}  // namespace vl::test
