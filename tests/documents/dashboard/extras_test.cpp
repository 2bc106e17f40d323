// The sales bill e-mail through a relay stand-in, the backup before an
// update, and the share messages of the bill pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/cloud/client.h"
#include "documents/dashboard/pending.h"
#include "tests/documents/invoices/invoice_fixture.h"
#include "tests/support/cloud_standin.h"
#include "tests/support/rows.h"

namespace vl {
namespace {

using nlohmann::json;

// Posts the bill e-mail and backup forms to the test server and checks both the answer and what it
// leaves behind. The helpers write customers and bills with plain SQL, a scripted peer records
// what the relay is sent, and the backup test looks in the configured folder. The e-mail tests
// point the current cloud link at their own peer first and clear it at the end. The share message
// test calls its functions directly, without a server.
class Extras : public test::InvoiceTest {
protected:
    // An in_company of 0 stands for the fixture's own company, so a call names a company just when
    // the row must belong to another one.
    int64_t customer(const std::string& name, const std::string& email, int64_t in_company = 0) {
        return insert("INSERT INTO customers (company_id, name, email, phone) VALUES (?, ?, ?, '98765 43210')",
                   {in_company ? in_company : company, name, email});
    }
    // Without a customer the bill's customer_id is stored as NULL. The totals are written by hand
    // and agree with the one item: 1000 taxable plus 18% IGST of 180 makes 1180.
    int64_t bill(std::optional<int64_t> cust, const std::string& no, int64_t in_company = 0) {
        int64_t id = insert("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, "
                         "items_subtotal, grand_total) VALUES (?, ?, ?, '2026-05-06', 'INR', 'unpaid', 1000, 1180)",
                         {in_company ? in_company : company, cust ? Value(*cust) : Value(), no});
        insert("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, igst, gst_rate) VALUES "
            "(?, 'Towels', 1, 1000, 1000, 180, 18)",
            {id});
        return id;
    }
    std::string email_url(int64_t id) { return "/bills/sales/" + std::to_string(id) + "/email"; }
};

TEST_F(Extras, SalesBillIsEmailedWithItsPdfThroughTheRelay) {
    test::ScriptedPeer relay;
    cloud::set_current_link({relay.url(), "token"});
    int64_t meena = customer("Meena Stores", "accounts@meena.example");
    int64_t id = bill(meena, "SB/12/26-27");
    auto c = as(staff, company);
    auto r = c.post_form(email_url(id), {});
    EXPECT_EQ(location(r), "/bills/sales/" + std::to_string(id));
    EXPECT_TRUE(said(c, r, "Bill emailed to accounts@meena.example.")) << said_text(c, r);
    auto seen = relay.seen();
    // Stops the test here if nothing was sent, since seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    auto body = json::parse(seen[0].body);
    EXPECT_EQ(body["template"], "invoice");
    EXPECT_EQ(body["to"], "accounts@meena.example");
    // The whole context is compared, so an extra or missing key fails too. The JSON library sorts
    // object keys, which makes the two dumps independent of the order of writing.
    EXPECT_EQ(body["context"].dump(),
              json::parse(R"({"customer_name":"Meena Stores","company_name":"Asha Textiles","invoice_no":"SB/12/26-27",)"
                          R"("invoice_date":"2026-05-06","amount":"Rs.1,180.00"})")
                  .dump());
    // A slash cannot stand in a file name, so SB/12/26-27 is expected as SB-12-26-27.
    EXPECT_EQ(body["attachment"]["filename"], "SalesBill_SB-12-26-27.pdf");
    EXPECT_FALSE(body["attachment"]["content_base64"].get<std::string>().empty());

    // A relay refusal is a notice on the bill's page, never an error status.
    relay.set_reply({429, R"({"message": "slow"})"});
    // The relay's own text, "slow", is not what the user reads: status 429 has its own wording.
    r = c.post_form(email_url(id), {});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/bills/sales/" + std::to_string(id));
    EXPECT_TRUE(said(c, r, "Too many e-mails were requested. Please try again later.")) << said_text(c, r);
    cloud::set_current_link({});
}

TEST_F(Extras, NoAddressNoSendAndAnotherCompanysBillIsNotFound) {
    test::ScriptedPeer relay;
    cloud::set_current_link({relay.url(), "token"});
    const std::string ask = "Add the customer's e-mail address before sending this bill.";
    int64_t silent = customer("No Mail Traders", "  ");
    auto c = as(owner, company);
    // An address of blanks and a bill without a customer must end in the same notice.
    for (int64_t id : {bill(silent, "SB/1"), bill(std::nullopt, "SB/2")}) {
        auto r = c.post_form(email_url(id), {});
        EXPECT_TRUE(said(c, r, ask)) << said_text(c, r);
    }
    int64_t other = srv().add_company(user("owner2"), "Second Traders");
    // This customer has a usable address, so the 404 comes from the bill's company and not from a
    // missing e-mail.
    int64_t theirs = bill(customer("Theirs", "x@example.com", other), "SB/9", other);
    EXPECT_EQ(c.post_form(email_url(theirs), {})->status, 404);
    EXPECT_EQ(c.post_form(email_url(999999), {})->status, 404);
    EXPECT_TRUE(relay.seen().empty());
    cloud::set_current_link({});
}

TEST_F(Extras, BackupBeforeAnUpdateAnswersJson) {
    auto c = as(owner, company);
    auto r = c.post_form("/updates/backup", {});
    ASSERT_EQ(r->status, 200);
    auto j = json::parse(r->body);
    EXPECT_TRUE(j["ok"].get<bool>()) << r->body;
    EXPECT_FALSE(j["message"].get<std::string>().empty());
    size_t copies = 0;
    // The backup is counted by its name's beginning: rfind with position 0 matches at the start
    // alone, and each match adds 1.
    for (const auto& e : std::filesystem::directory_iterator(srv().config().BACKUP_DIR))
        copies += e.path().filename().string().rfind("PelvaroApp-Backup-", 0) == 0;
    EXPECT_EQ(copies, 1u);
}

TEST(ShareMessages, InvoiceAndSalesBillLinks) {
    Row inv = test::make_row({{"bill_to_name", Value(std::string("Meena Stores"))},
                              {"bill_to_phone", Value(std::string("9876543210"))},
                              {"invoice_no", Value(std::string("EXP/1"))},
                              {"invoice_date", Value(std::string("2026-05-04"))},
                              {"currency", Value(std::string("USD"))}});
    EXPECT_EQ(extras::invoice_share(inv, Money::from_paise(123450), "Asha Textiles"),
              extras::wa_url("9876543210", "Hello Meena Stores, your invoice EXP/1 dated 2026-05-04 from Asha Textiles "
                                           "is for $1,234.50. The PDF is attached."));
    records::SalesBill bill;
    bill.bill_no = "SB/1";
    bill.bill_date = "2026-05-06";
    bill.currency = "INR";
    // No customer gives the greeting "there" and a link without a number. The address is spelled
    // out to pin the encoding: a space is %20, a comma %2C, a slash %2F, and 8000 paise read
    // Rs.80.00.
    EXPECT_EQ(extras::sales_share(bill, std::nullopt, Money::from_paise(8000), "Asha Textiles"),
              "https://wa.me/?text=Hello%20there%2C%20your%20bill%20SB%2F1%20dated%202026-05-06%20from%20Asha%20"
              "Textiles%20is%20for%20Rs.80.00.%20The%20PDF%20is%20attached.");
}

}  // namespace
}  // namespace vl
