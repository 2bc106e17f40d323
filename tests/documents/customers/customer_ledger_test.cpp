// The customer ledger through the real server: bills with what was received
// and what is due, the sums per currency, recording payments within the
// balance (and two at once), the single reminder and the due reminders
// through a relay stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "core/cloud/client.h"
#include "core/numbering/numbering.h"
#include "tests/documents/invoices/invoice_fixture.h"
#include "tests/support/cloud_standin.h"

namespace vl {
namespace {

using nlohmann::json;

using test::has;

using test::days_ago;

// Puts customers and bills straight into the database, then drives the ledger pages as a signed-in
// client and checks both the replies and the stored rows. A bill reaches a customer's ledger
// through its customer_id, so each test creates the customer first. Payments and reminders are
// posted as forms; where the reply redirects, the tests check the target and read the message
// through said(). Tests that send e-mail point the process-wide cloud link at a scripted peer and
// clear it when they finish.
class CustomerLedger : public test::InvoiceTest {
protected:
    // Leaving in_company at 0 puts the customer in the fixture's own company; another id is passed
    // only to build a customer that must stay out of reach.
    int64_t add_customer(const std::string& name, const std::string& email, int64_t in_company = 0) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO customers (company_id, name, email) VALUES (?, ?, ?)",
                   {in_company ? in_company : company, name, email});
        // Read before anything else is inserted on this connection, because a further insert would
        // replace the id.
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
    // A rupee invoice of `amount` (one row, no tax) for the customer.
    int64_t rupee_invoice(int64_t customer, const std::string& no, double amount, const std::string& status = "unpaid",
                          const std::string& date = "2026-05-04") {
        NewInvoice n;
        n.no = no;
        n.date = date;
        n.type = "domestic";
        n.status = status;
        // Quantity 1 at a unit price equal to the taxable value keeps the bill total equal to
        // `amount`, so tests can reason about balances directly: 500 in, 500 due.
        n.goods = {{.description = "Cotton shirts", .quantity = 1, .unit_price = amount, .taxable = amount}};
        int64_t id = add_invoice(n);
        // Linking is a separate step because the invoice built here carries no customer; without
        // it the bill would belong to nobody's ledger.
        link(id, customer);
        return id;
    }
    void link(int64_t invoice, int64_t customer) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE invoices SET customer_id = ? WHERE id = ?", {customer, invoice});
        tx.commit();
    }
    // Writes a sales bill with a single item, its tax all under igst. The total is taxable plus
    // tax, so 1000 and 180 give a grand total of 1180.
    int64_t sales_bill(int64_t customer, const std::string& no, double taxable, double tax,
                       const std::string& status = "unpaid", const std::string& date = "2026-05-06") {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, items_subtotal, "
            "grand_total) VALUES (?, ?, ?, ?, 'INR', ?, ?, ?)",
            {company, customer, no, date, status, taxable, taxable + tax});
        // Taken before the item row goes in, since that second insert would change the last id and
        // the function would return the item's id instead.
        int64_t id = d->last_insert_id();
        d->execute(
            "INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, igst) VALUES (?, 'Towels', "
            "1, ?, ?, ?)",
            {id, taxable, taxable, tax});
        tx.commit();
        return id;
    }
    // The amount travels as text so tests can also post values such as "five", an empty string or
    // "1e13". `kind` and `bill` together name the bill, as invoices and sales bills live in
    // separate tables. The defaults are a valid date and method, leaving a test to vary only what
    // it is about.
    httplib::Result pay(test::TestClient& c, int64_t customer, const std::string& kind, int64_t bill,
                        const std::string& amount, const std::string& date = "2026-06-01",
                        const std::string& method = "UPI", const std::string& reference = "",
                        const std::string& notes = "") {
        return c.post_form("/customers/" + std::to_string(customer) + "/payments",
                           {{"source_type", kind},
                            {"source_id", std::to_string(bill)},
                            {"amount", amount},
                            {"payment_date", date},
                            {"method", method},
                            {"reference", reference},
                            {"notes", notes}});
    }
    // Counts the whole table, whatever the company or customer, so the expected figures hold only
    // when a test starts with no payments stored.
    int64_t payments() { return count("SELECT COUNT(*) FROM customer_payments"); }
    std::string ledger(int64_t customer) { return "/customers/" + std::to_string(customer) + "/ledger"; }
};

TEST_F(CustomerLedger, ShowsBillsWithSumsPerCurrencyLeavingCancelledOut) {
    int64_t meena = add_customer("Meena Stores", "");
    auto usd = export_invoice();  // $1,235.00
    int64_t dollar = add_invoice(usd);
    link(dollar, meena);
    sales_bill(meena, "SB/1", 1000, 180);                  // Rs. 1,180.00
    sales_bill(meena, "SB/2", 5000, 0, "cancelled");       // listed, counted nowhere
    // A second customer of the same company, so the check below proves filtering by customer and
    // not merely by company.
    int64_t other = add_customer("Somebody Else", "");
    rupee_invoice(other, "TN/99/26-27", 777);

    auto cl = as(staff, company);
    auto r = cl.get(ledger(meena));
    ASSERT_EQ(r->status, 200);
    for (const char* text : {">EXP/1/26-27<", "SB/1", "SB/2", "$1,235.00", "Rs.1,180.00", "state-cancelled"})
        EXPECT_TRUE(has(r, text)) << text;
    EXPECT_FALSE(has(r, "TN/99/26-27"));
    // 6,180 is what the rupee sum would be if the cancelled 5,000 were added to 1,180.
    EXPECT_FALSE(has(r, "Rs.6,180.00"));
    // Two sums, in the order the currencies first appear (newest bill first: the sales bills).
    auto sums = r->body.substr(r->body.find("ledger-sums"));
    // Cut down to the sums table, because the same amounts also appear in the bill rows and would
    // satisfy a search of the whole page.
    sums = sums.substr(0, sums.find("</table>"));
    // A missing >USD< gives npos, the largest value, and this comparison would still hold; the
    // amount checks that follow cover that case.
    EXPECT_LT(sums.find(">INR<"), sums.find(">USD<")) << sums;
    EXPECT_TRUE(sums.find("Rs.1,180.00") != std::string::npos) << sums;
    EXPECT_TRUE(sums.find("$1,235.00") != std::string::npos) << sums;

    // Another company's customer, and a missing one, are not found.
    int64_t theirs = add_customer("Theirs", "", srv().add_company(user("owner2"), "Second Traders"));
    EXPECT_EQ(cl.get(ledger(theirs))->status, 404);
    EXPECT_EQ(cl.get(ledger(987654))->status, 404);
    // Posted as the owner because staff are refused payments with a 403, which would hide the 404.
    // Date and method are left out, so the unknown customer has to be noticed before those fields
    // are judged.
    EXPECT_EQ(as(owner, company).post_form("/customers/" + std::to_string(theirs) + "/payments",
                                           {{"source_type", "invoice"}, {"source_id", "1"}, {"amount", "1"}})
                  ->status,
              404);
}

TEST_F(CustomerLedger, PaymentStaysWithinTheBalanceAndEveryRefusalWritesNothing) {
    int64_t meena = add_customer("Meena Stores", "");
    int64_t iid = rupee_invoice(meena, "TN/1/26-27", 500);
    int64_t cancelled = rupee_invoice(meena, "TN/2/26-27", 300, "cancelled");
    auto cl = as(owner, company);

    struct Case {
        std::string amount, date, method, reference, notes;
        int64_t bill;
        std::string said;
    };
    const std::string long_ref(121, 'r'), long_notes(1001, 'n');
    // Each row breaks one rule and keeps the other fields valid, so the message can only come from
    // that rule. 500.006 is 0.006 above the balance of 500, just past the half paisa allowed. 1e13
    // parses as a number, so it must get the range message and not the "must be a number" one. The
    // last row asks for 100 of a 300 bill, leaving the cancelled status as the only reason to
    // refuse.
    const Case refused[] = {
        {"500.006", "2026-06-01", "UPI", "", "", iid, "Enter a payment greater than zero and no more than the balance due."},
        {"0", "2026-06-01", "UPI", "", "", iid, "Enter a payment greater than zero and no more than the balance due."},
        // Less than a paisa would be saved as a payment of nothing.
        {"0.000000001", "2026-06-01", "UPI", "", "", iid,
         "Enter a payment greater than zero and no more than the balance due."},
        {"", "2026-06-01", "UPI", "", "", iid, "Enter a payment greater than zero and no more than the balance due."},
        {"-5", "2026-06-01", "UPI", "", "", iid, "Enter a payment greater than zero and no more than the balance due."},
        {"five", "2026-06-01", "UPI", "", "", iid, "Payment amount must be a number."},
        {"1e13", "2026-06-01", "UPI", "", "", iid, "Payment amount is outside the allowed range."},
        {"100", "01/06/2026", "UPI", "", "", iid, "Enter the payment date as YYYY-MM-DD."},
        {"100", "2026-06-01", "Card", "", "", iid, "Choose Cash, UPI, or Bank as the payment method."},
        {"100", "2026-06-01", "Cash", long_ref, "", iid, "The payment reference or notes are too long."},
        {"100", "2026-06-01", "Cash", "", long_notes, iid, "The payment reference or notes are too long."},
        {"100", "2026-06-01", "Cash", "", "", cancelled, "Payments cannot be added to a cancelled bill."},
    };
    for (const auto& k : refused) {
        auto r = pay(cl, meena, "invoice", k.bill, k.amount, k.date, k.method, k.reference, k.notes);
        // A refusal is a redirect back to the ledger with a message, not an error status.
        EXPECT_EQ(location(r), ledger(meena)) << k.amount;
        EXPECT_TRUE(said(cl, r, k.said)) << k.amount << " " << k.method << ": " << said_text(cl, r);
        // Counted after every row, so a stray write is reported against the case that caused it.
        EXPECT_EQ(payments(), 0) << k.said;
        EXPECT_EQ(status_of(iid), "unpaid");
    }

    // Within half a paisa of the balance is accepted; the bill is then paid.
    auto r = pay(cl, meena, "invoice", iid, "500.004", "2026-06-01", "Bank", "UTR 123", "first");
    // 500.004 is only 0.004 over the balance, inside the half paisa that 500.006 exceeded.
    EXPECT_TRUE(said(cl, r, "Payment recorded.")) << said_text(cl, r);
    EXPECT_EQ(payments(), 1);
    EXPECT_EQ(status_of(iid), "paid");
    auto page = cl.get(ledger(meena));
    EXPECT_TRUE(has(page, "UTR 123"));
    EXPECT_TRUE(has(page, "Rs.500.00"));
}

TEST_F(CustomerLedger, PartPaymentsMoveTheStoredStatus) {
    int64_t meena = add_customer("Meena Stores", "");
    int64_t sb = sales_bill(meena, "SB/7", 1000, 180);
    auto cl = as(accountant, company);
    // The bill is 1,180 in total, so paying 180 leaves a round 1,000 for the checks that follow.
    // The accountant posts it, which shows that recording is not limited to the owner.
    EXPECT_TRUE(said(cl, pay(cl, meena, "sales_bill", sb, "180"), "Payment recorded."));
    EXPECT_EQ(srv().db()->scalar("SELECT status FROM sales_bills WHERE id = ?", {sb}).as_text(), "partial");
    // The bill parameter, written as kind:id, picks which bill the payment form is filled in for.
    auto page = cl.get(ledger(meena) + "?bill=sales_bill:" + std::to_string(sb));
    EXPECT_TRUE(has(page, "Rs.1,000.00"));  // balance due
    // The page has its own word for the state: the stored status is "partial" while the page shows
    // "partly-paid".
    EXPECT_TRUE(has(page, "state-partly-paid"));
    EXPECT_TRUE(has(page, "value=\"1000\""));  // the form offers the balance
    EXPECT_TRUE(said(cl, pay(cl, meena, "sales_bill", sb, "1000"), "Payment recorded."));
    EXPECT_EQ(srv().db()->scalar("SELECT status FROM sales_bills WHERE id = ?", {sb}).as_text(), "paid");
    // One paisa is above the half-paisa tolerance, so a settled bill refuses even this.
    EXPECT_TRUE(said(cl, pay(cl, meena, "sales_bill", sb, "0.01"),
                     "Enter a payment greater than zero and no more than the balance due."));
    EXPECT_EQ(payments(), 2);
}

// What a receipt voucher settled by naming the bill counts on the ledger;
// the stored status follows the payments recorded here only.
TEST_F(CustomerLedger, VoucherSettlementCountsOnTheLedger) {
    int64_t meena = add_customer("Meena Stores", "");
    int64_t iid = rupee_invoice(meena, "TN/20/26-27", 1000);
    {
        // The rows depend on each other: group, then ledger, then voucher, then allocation. Each
        // id must be read before the next insert replaces it.
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO acc_groups (company_id, name, nature) VALUES (?, 'Sundry Debtors', 'asset')", {company});
        int64_t group = d->last_insert_id();
        // The code "party:c:" followed by the customer id is what ties this accounting ledger to
        // the customer.
        d->execute("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (?, ?, 'Meena Stores', ?)",
                   {company, group, "party:c:" + std::to_string(meena)});
        // This local hides the ledger() helper, but only inside the block; the calls after it
        // reach the helper again.
        int64_t ledger = d->last_insert_id();
        d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate) VALUES (?, 'receipt', 'R/1', "
                   "'2026-05-20')",
                   {company});
        // The bill number is in lower case on purpose: it must still match TN/20/26-27.
        // last_insert_id() is evaluated while the arguments are built, so it is still the
        // voucher's id.
        d->execute("INSERT INTO acc_bill_allocs (voucher_id, ledger_id, bill_ref, bill_type, amount, side) VALUES (?, "
                   "?, 'tn/20/26-27', 'Agst Ref', 400, -1)",
                   {d->last_insert_id(), ledger});
        tx.commit();
    }
    auto cl = as(owner, company);
    auto page = cl.get(ledger(meena) + "?bill=invoice:" + std::to_string(iid));
    EXPECT_TRUE(has(page, "Rs.400.00"));
    // 1,000 billed less 400 settled by the voucher leaves 600 due.
    EXPECT_TRUE(has(page, "Rs.600.00"));
    EXPECT_TRUE(has(page, "state-partly-paid"));
    // The limit is the balance after the voucher: 600.01 is refused although the invoice is for
    // 1,000 and has no recorded payment yet.
    EXPECT_TRUE(said(cl, pay(cl, meena, "invoice", iid, "600.01"),
                     "Enter a payment greater than zero and no more than the balance due."));
    auto r = pay(cl, meena, "invoice", iid, "600");
    EXPECT_TRUE(said(cl, r, "Payment recorded.")) << said_text(cl, r);
    // Only 600 of the 1,000 is in customer_payments, so the stored status stops at partial, while
    // the page adds the voucher's 400 and shows the bill as paid.
    EXPECT_EQ(status_of(iid), "partial");
    EXPECT_TRUE(has(cl.get(ledger(meena)), "state-paid"));
}

TEST_F(CustomerLedger, StoredPaidWithNothingReceivedHasNoBalance) {
    test::ScriptedPeer relay;
    // The link is shared by the whole process, so it is cleared at the end; otherwise later tests
    // would still point at a peer that no longer exists.
    cloud::set_current_link({relay.url(), "token"});
    int64_t meena = add_customer("Meena Stores", "accounts@meena.example");
    // Stored as paid without any payment row. The ledger must trust that status and not work out a
    // balance of 1,000 from the empty payment list.
    int64_t iid = rupee_invoice(meena, "TN/3/26-27", 1000, "paid");
    auto cl = as(owner, company);
    auto page = cl.get(ledger(meena));
    EXPECT_TRUE(has(page, "state-paid"));
    EXPECT_TRUE(has(page, "Rs.0.00"));
    EXPECT_TRUE(said(cl, pay(cl, meena, "invoice", iid, "1"),
                     "Enter a payment greater than zero and no more than the balance due."));
    auto r = cl.post_form("/customers/" + std::to_string(meena) + "/reminders",
                          {{"source_type", "invoice"}, {"source_id", std::to_string(iid)}});
    EXPECT_TRUE(said(cl, r, "This bill has no pending balance.")) << said_text(cl, r);
    // The customer does have an address, so the zero balance alone stops the reminder, and it does
    // so before the relay is contacted.
    EXPECT_TRUE(relay.seen().empty());
    EXPECT_EQ(payments(), 0);
    cloud::set_current_link({});
}

TEST_F(CustomerLedger, BadBillNamesAreRefusedAndStaffCannotRecordPayments) {
    int64_t meena = add_customer("Meena Stores", "");
    int64_t other = add_customer("Other Buyer", "");
    int64_t theirs = rupee_invoice(other, "TN/4/26-27", 100);
    int64_t mine = rupee_invoice(meena, "TN/5/26-27", 100);
    auto cl = as(owner, company);
    struct Case {
        std::string type, id;
        int status;
    };
    // A name that cannot be understood (an id that is not a number, an empty id, an unknown kind)
    // gives 400. A well-formed name that finds no bill of this customer gives 404. The last row
    // uses an invoice id as a sales bill id, and this test creates no sales bills.
    const Case cases[] = {{"invoice", "x1", 400},
                          {"invoice", "", 400},
                          {"purchase", std::to_string(mine), 400},
                          {"invoice", std::to_string(theirs), 404},  // another customer's bill
                          {"invoice", "987654", 404},
                          {"sales_bill", std::to_string(mine), 404}};
    for (const auto& k : cases) {
        // Both actions get the same form and must give the same status.
        for (const std::string path : {"/payments", "/reminders"}) {
            auto r = cl.post_form("/customers/" + std::to_string(meena) + path,
                                  {{"source_type", k.type}, {"source_id", k.id}, {"amount", "1"},
                                   {"payment_date", "2026-06-01"}, {"method", "Cash"}});
            EXPECT_EQ(r->status, k.status) << path << " " << k.type << " " << k.id;
        }
    }
    auto staff_client = as(staff, company);
    auto r = pay(staff_client, meena, "invoice", mine, "10");
    // Missing rights are answered directly with 403 and the page text, not with a redirect and
    // message. The bill and amount are valid, so the role is the only cause.
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(has(r, "Only the company owner can access this page."));
    EXPECT_EQ(payments(), 0);
}

// Two payments of the whole balance posted at the same moment from two
// clients: the balance check and the insert share one write lock, so one
// goes through and the other is refused.
TEST_F(CustomerLedger, TwoPaymentsAtOnceNeverExceedTheBalance) {
    int64_t meena = add_customer("Meena Stores", "");
    // Repeated with a fresh invoice each time, because a single run may not make the two requests
    // overlap.
    for (int round = 0; round < 4; ++round) {
        int64_t iid = rupee_invoice(meena, "TN/C" + std::to_string(round), 750);
        auto a = as(owner, company), b = as(accountant, company);
        // Done before the threads start, to keep this work out of the timed part.
        a.csrf();
        b.csrf();
        std::atomic<int> ready{0};
        std::optional<httplib::Result> ra, rb;
        // Each thread counts itself in and spins until both have arrived, so the two posts leave
        // as close together as possible. Each writes its own result, which needs no lock because
        // the results are read only after both joins.
        auto go = [&](test::TestClient& c, std::optional<httplib::Result>& out) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            out.emplace(pay(c, meena, "invoice", iid, "750"));
        };
        // std::thread copies its arguments, so std::ref is needed for the threads to use these
        // clients and fill these results.
        std::thread ta(go, std::ref(a), std::ref(ra)), tb(go, std::ref(b), std::ref(rb));
        ta.join();
        tb.join();
        // Stops here if either request got no response, since the checks below read both replies.
        ASSERT_TRUE(*ra && *rb);
        // Filtered by invoice because payments from earlier rounds are still in the table.
        EXPECT_EQ(count("SELECT COUNT(*) FROM customer_payments WHERE invoice_id = ?", {iid}), 1) << round;
        // TOTAL gives 0.0 when no row matches, where SUM would give NULL, so a round without a
        // payment fails as a plain mismatch.
        EXPECT_EQ(srv().db()->scalar("SELECT TOTAL(amount) FROM customer_payments WHERE invoice_id = ?", {iid}).as_double(),
                  750.0);
        int recorded = int(said(a, *ra, "Payment recorded.")) + int(said(b, *rb, "Payment recorded."));
        EXPECT_EQ(recorded, 1) << said_text(a, *ra) << said_text(b, *rb);
    }
}

TEST_F(CustomerLedger, OneReminderGoesThroughTheRelayWithTheBalance) {
    test::ScriptedPeer relay;
    cloud::set_current_link({relay.url(), "token"});
    int64_t meena = add_customer("Meena Stores", "accounts@meena.example");
    int64_t silent = add_customer("No Mail Traders", "");
    int64_t iid = rupee_invoice(meena, "TN/6/26-27", 2500);
    int64_t quiet = rupee_invoice(silent, "TN/7/26-27", 100);
    auto owner_client = as(owner, company);
    // Must succeed for the rest to make sense: 2,500 less 1,000 is the Rs.1,500.00 expected in the
    // e-mail.
    ASSERT_TRUE(said(owner_client, pay(owner_client, meena, "invoice", iid, "1000"), "Payment recorded."));

    auto cl = as(staff, company);  // any member may remind
    auto r = cl.post_form("/customers/" + std::to_string(meena) + "/reminders",
                          {{"source_type", "invoice"}, {"source_id", std::to_string(iid)}});
    EXPECT_EQ(location(r), ledger(meena));
    EXPECT_TRUE(said(cl, r, "Payment reminder sent.")) << said_text(cl, r);
    auto seen = relay.seen();
    // An assertion rather than an expectation, because seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    auto body = json::parse(seen[0].body);
    EXPECT_EQ(body["template"], "payment_reminder");
    EXPECT_EQ(body["to"], "accounts@meena.example");
    // Both sides are dumped from parsed JSON, whose object keys are kept sorted, so the order of
    // fields does not matter but an extra or missing one fails.
    EXPECT_EQ(body["context"].dump(),
              json::parse(R"({"company_name":"Asha Textiles","customer_name":"Meena Stores","invoice_no":"TN/6/26-27",)"
                          R"("invoice_date":"2026-05-04","amount":"Rs.1,500.00"})")
                  .dump());
    // A single reminder does not hold back the due reminders.
    EXPECT_EQ(srv().db()->scalar("SELECT last_reminder FROM invoices WHERE id = ?", {iid}).as_text(), "");

    // This bill has 100 due, so the missing address is the only thing in the way.
    r = cl.post_form("/customers/" + std::to_string(silent) + "/reminders",
                     {{"source_type", "invoice"}, {"source_id", std::to_string(quiet)}});
    EXPECT_TRUE(said(cl, r, "Add an e-mail address to this customer before sending a reminder.")) << said_text(cl, r);

    // The user must see the program's own wording for a 429, not the relay's "slow".
    relay.set_reply({429, R"({"message": "slow"})"});
    r = cl.post_form("/customers/" + std::to_string(meena) + "/reminders",
                     {{"source_type", "invoice"}, {"source_id", std::to_string(iid)}});
    EXPECT_TRUE(said(cl, r, "Could not send the reminder: Too many e-mails were requested. Please try again later."))
        << said_text(cl, r);
    cloud::set_current_link({});
}

TEST_F(CustomerLedger, DueRemindersKeepThirtyDaysApartUnlessForced) {
    test::ScriptedPeer relay;
    cloud::set_current_link({relay.url(), "token"});
    int64_t meena = add_customer("Meena Stores", "accounts@meena.example");
    int64_t part = rupee_invoice(meena, "TN/10/26-27", 2000);
    int64_t recent = rupee_invoice(meena, "TN/11/26-27", 300);
    int64_t old = rupee_invoice(meena, "TN/12/26-27", 400);
    rupee_invoice(meena, "TN/13/26-27", 500, "paid");
    rupee_invoice(meena, "TN/14/26-27", 500, "cancelled");
    auto loose = domestic_invoice();  // no customer linked: never reminded
    loose.no = "TN/15/26-27";
    add_invoice(loose);
    {
        auto d = srv().db();
        Transaction tx(*d);
        // The two dates sit on either side of the limit: 29 days ago is still held back, 30 days
        // ago is due again.
        d->execute("UPDATE invoices SET last_reminder = ? WHERE id = ?", {days_ago(29), recent});
        d->execute("UPDATE invoices SET last_reminder = ? WHERE id = ?", {days_ago(30), old});
        // Inserted directly, so the invoice keeps its stored status "unpaid". The reminder amount
        // must therefore come from the payments: 2,000 less 750 is 1,250.
        d->execute("INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, method) "
                   "VALUES (?, ?, ?, 750, '2026-06-01', 'Cash')",
                   {company, meena, part});
        tx.commit();
    }
    auto cl = as(owner, company);
    auto r = cl.post_form("/reminders/send", {{"_back", "/customer-ledgers"}});
    EXPECT_EQ(location(r), "/customer-ledgers");
    EXPECT_TRUE(said(cl, r, "2 reminder e-mail(s) sent.")) << said_text(cl, r);
    // Keyed by invoice number so the check does not depend on the order in which the e-mails went
    // out.
    std::map<std::string, std::string> amounts;
    for (const auto& s : relay.seen()) {
        auto b = json::parse(s.body);
        amounts[b["context"]["invoice_no"]] = b["context"]["amount"];
    }
    EXPECT_EQ(amounts, (std::map<std::string, std::string>{{"TN/10/26-27", "Rs.1,250.00"}, {"TN/12/26-27", "Rs.400.00"}}));
    // A sent reminder stamps the invoice with today's date, which is what holds it back in the
    // next call.
    EXPECT_EQ(srv().db()->scalar("SELECT last_reminder FROM invoices WHERE id = ?", {part}).as_text(), days_ago(0));

    r = cl.post_form("/reminders/send", {});
    // Without a _back field the redirect falls back to the dashboard.
    EXPECT_EQ(location(r), "/dashboard");
    EXPECT_TRUE(said(cl, r, "No reminders are due right now.")) << said_text(cl, r);
    EXPECT_EQ(relay.seen().size(), 2u);

    // Forcing lifts only the thirty-day wait. The three are TN/10, TN/11 and TN/12; the paid,
    // cancelled and unlinked invoices stay out.
    r = cl.post_form("/reminders/send", {{"force", "1"}});
    EXPECT_TRUE(said(cl, r, "3 reminder e-mail(s) sent.")) << said_text(cl, r);

    // Switched off in the settings: nothing is due.
    {
        auto d = srv().db();
        Transaction tx(*d);
        // The company switch outranks force: the next call sends nothing, so the relay's total
        // stays at 2 + 3 = 5.
        d->execute("UPDATE companies SET reminders_on = 0 WHERE id = ?", {company});
        tx.commit();
    }
    r = cl.post_form("/reminders/send", {{"force", "1"}});
    EXPECT_TRUE(said(cl, r, "No reminders are due right now.")) << said_text(cl, r);
    EXPECT_EQ(relay.seen().size(), 5u);
    cloud::set_current_link({});
}

TEST_F(CustomerLedger, FailedRemindersShowAtMostFiveProblems) {
    test::ScriptedPeer relay;
    cloud::set_current_link({relay.url(), "token"});
    int64_t silent = add_customer("No Mail Traders", "");
    // Seven failures against a display limit of five, so two must be left out of the messages.
    for (int i = 1; i <= 7; ++i) rupee_invoice(silent, "NM/" + std::to_string(i), 100);
    auto cl = as(owner, company);
    auto r = cl.post_form("/reminders/send", {});
    auto shown = messages(cl, r);
    // Asserted because shown[0] is read next and would not exist if no message came back.
    ASSERT_EQ(shown.size(), 5u) << said_text(cl, r);
    EXPECT_EQ(shown[0], "NM/1: This customer has no e-mail address.");
    EXPECT_TRUE(relay.seen().empty());
    // A failed reminder leaves no date behind, so these invoices stay due once the customer has an
    // address.
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE last_reminder <> ''"), 0);
    cloud::set_current_link({});
}

}  // namespace
}  // namespace vl
