// Pending payments and their reminders: WhatsApp numbers and links, the
// pending rows of a company with their days overdue, the reminders grouped by
// customer, the credit days of the page, and the page itself through the
// real server.
#include <gtest/gtest.h>

#include <chrono>

#include "core/numbering/numbering.h"
#include "documents/dashboard/extras.h"
#include "documents/dashboard/pending.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using test::days_ago;

// An empty result means the number can't be used, and wa_url then leaves it out of the link. Ten
// digits gain the prefix 91, while a leading 00 is dropped because the country code already
// follows it.
TEST(WhatsApp, NumbersTakeTheInternationalForm) {
    struct Case {
        const char* phone;
        const char* number;
    } cases[] = {
        {"098765 43210", "919876543210"},   // 0 + ten digits with a blank
        {"9876543210", "919876543210"},     // the same ten digits alone
        {"+91 98765-43210", "919876543210"},
        {"0044 20 7946 0958", "442079460958"},
        {"12345678901", "12345678901"},     // eleven digits not beginning with 0 stay
        {"12345", ""},                      // too short
        {"", ""},
        {"1234567890123456", ""},           // sixteen digits: too long
    };
    for (const auto& c : cases) EXPECT_EQ(extras::wa_number(c.phone), c.number) << c.phone;
}

// The text travels as one query value, so a raw & would end it early. A blank must come out as
// %20, and the marks . _ - ~ pass through unchanged.
TEST(WhatsApp, LinksEncodeTheMessageAsUtf8) {
    EXPECT_EQ(extras::wa_url("9876543210", "Pay 1/2 now & rest later"),
              "https://wa.me/919876543210?text=Pay%201%2F2%20now%20%26%20rest%20later");
    // No number: the user picks the chat.
    EXPECT_EQ(extras::wa_url("12345", "a_b.c-d~e"), "https://wa.me/?text=a_b.c-d~e");
    // The rupee sign is three bytes in UTF-8, E2 82 B9, and each byte gets its own percent code.
    EXPECT_EQ(extras::wa_url("", "₹"), "https://wa.me/?text=%E2%82%B9");
}

// Text that is not a whole number falls back to 30, as does a missing field, while a readable
// number outside the range is moved to the nearer end. Twenty nines count as too large and give
// 365, not 30.
TEST(PendingPage, CreditDaysAreHeldBetweenZeroAnd365) {
    struct Case {
        const char* raw;
        bool present;
        int days;
    } cases[] = {{"", false, 30}, {"45", true, 45}, {"400", true, 365}, {"-5", true, 0},
                 {"abc", true, 30}, {"", true, 30}, {"7.5", true, 30}, {"99999999999999999999", true, 365}};
    for (const auto& c : cases) EXPECT_EQ(extras::credit_days(c.raw, c.present), c.days) << c.raw;
}

class Pending : public test::InvoiceTest {
protected:
    // An in_company of 0 stands for the fixture's own company. The new id is read on the
    // connection that did the insert, before the commit.
    int64_t customer(const std::string& name, const std::string& phone = "", int64_t in_company = 0) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO customers (company_id, name, phone) VALUES (?, ?, ?)",
                   {in_company ? in_company : company, name, phone});
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
    // The currency picks the type: INR makes a domestic invoice, any other an export one. The
    // single goods line has a quantity of 1 and a taxable value equal to the amount, so the
    // pending sum expected later is the amount itself.
    int64_t invoice(const std::string& no, const std::string& date, double amount, const std::string& buyer,
                    const std::string& currency = "INR", const std::string& status = "unpaid",
                    const std::string& phone = "") {
        NewInvoice n;
        n.no = no;
        n.date = date;
        n.type = currency == "INR" ? "domestic" : "export";
        n.currency = currency;
        n.buyer = buyer;
        n.phone = phone;
        n.status = status;
        n.goods = {{.description = "Cotton shirts", .quantity = 1, .unit_price = amount, .taxable = amount}};
        return add_invoice(n);
    }
    // The bill is inserted straight into the table with its subtotal equal to its total. It holds
    // only the customer's id, so the name and phone of its pending row must come from the
    // customers table.
    int64_t sales_bill(int64_t cust, const std::string& no, const std::string& date, double total,
                       const std::string& status = "unpaid") {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, "
                   "items_subtotal, grand_total) VALUES (?, ?, ?, ?, 'INR', ?, ?, ?)",
                   {company, cust, no, date, status, total, total});
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
};

// Days overdue are the bill's age less the credit days, so 75 days old at 30 credit days gives 45.
// Dates are set relative to today to keep these figures the same on any day of the run.
TEST_F(Pending, RowsCountDaysFromTheDueDateMostOverdueFirst) {
    invoice("TN/1", days_ago(75), 1000, "Meena Stores");       // 45 days late at 30 credit days
    invoice("TN/2", days_ago(40), 500, "meena stores");        // 10 days late
    invoice("TN/3", days_ago(0), 100, "Arun");
    invoice("TN/4", days_ago(90), 700, "Paid Co", "INR", "paid");         // paid with nothing received
    // At 90 days old this bill and the paid one would be 60 days late and head the list, so their
    // absence shows that the status decides.
    invoice("TN/5", days_ago(90), 700, "Gone Co", "INR", "cancelled");
    int64_t ravi = customer("Ravi Traders", "98765 43210");
    sales_bill(ravi, "SB/12/26-27", days_ago(31), 250);
    invoice("EXP/1", "not a date", 80, "", "USD");

    auto d = srv().db();
    auto rows = extras::pending_rows(*d, company, 30);
    // Seven bills go in and the paid and cancelled ones drop out. The assertion stops the test
    // here on a wrong size, since the indexing below would run past the end.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].number, "TN/1");
    EXPECT_EQ(rows[0].days, 45);
    EXPECT_EQ(rows[0].kind, "Tax invoice");
    EXPECT_EQ(rows[0].symbol, "Rs.");
    EXPECT_EQ(rows[1].number, "TN/2");
    EXPECT_EQ(rows[1].days, 10);
    EXPECT_EQ(rows[2].number, "SB/12/26-27");
    EXPECT_EQ(rows[2].kind, "Sales bill");
    EXPECT_EQ(rows[2].party, "Ravi Traders");
    EXPECT_EQ(rows[2].phone, "98765 43210");
    EXPECT_EQ(rows[2].days, 1);
    // An unreadable date gives 0 days; a missing name "(no name)".
    EXPECT_EQ(rows[3].number, "EXP/1");
    // With 0 days the undated bill sorts after the sales bill at 1 and before the bill not yet due
    // at -30.
    EXPECT_EQ(rows[3].days, 0);
    EXPECT_EQ(rows[3].party, "(no name)");
    EXPECT_EQ(rows[3].kind, "Export invoice");
    EXPECT_EQ(rows[3].symbol, "$");
    // Dated today: -30 at 30 credit days, 0 (not overdue) at none.
    EXPECT_EQ(rows[4].number, "TN/3");
    EXPECT_EQ(rows[4].days, -30);
    auto none = extras::pending_rows(*d, company, 0);
    for (const auto& r : none)
        if (r.number == "TN/3") EXPECT_EQ(r.days, 0);
}

// Names that differ only in case form one group, but a second currency forms its own, since rupees
// and dollars can't be added. Four bills therefore give three groups.
TEST_F(Pending, RemindersGroupACustomersBillsPerCurrency) {
    invoice("TN/1", days_ago(75), 1000, "Meena Stores", "INR", "unpaid", "98765 43210");
    // This bill carries no phone, yet the group must still show the one given on TN/1.
    invoice("TN/2", days_ago(40), 234.5, "MEENA STORES");
    invoice("EXP/9", days_ago(40), 80, "Meena Stores", "USD");
    invoice("TN/7", days_ago(5), 10, "Arun");  // not yet due
    auto d = srv().db();
    auto groups = extras::customer_reminders(extras::pending_rows(*d, company, 30), "Asha Textiles");
    ASSERT_EQ(groups.size(), 3u);
    const auto& inr = groups[0];
    EXPECT_EQ(inr.party, "Meena Stores");
    EXPECT_EQ(inr.count, 2);
    // The group takes the days of its most overdue bill, 75 - 30 = 45, not the 10 of TN/2.
    EXPECT_EQ(inr.days, 45);
    EXPECT_EQ(inr.oldest, "TN/1");
    EXPECT_EQ(inr.phone, "98765 43210");
    // The total is 1000 + 234.50, written with a thousands comma and two decimals.
    EXPECT_EQ(inr.message,
              "Hello Meena Stores, this is a friendly reminder from Asha Textiles. 2 bill(s) totalling Rs.1,234.50 "
              "are pending, the oldest (TN/1) is 45 day(s) overdue. Please arrange the payment at the earliest. "
              "Thank you.");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(inr.wa.rfind("https://wa.me/919876543210?text=Hello%20Meena%20Stores", 0), 0u) << inr.wa;
    EXPECT_EQ(groups[1].currency, "USD");
    EXPECT_NE(groups[1].message.find("1 bill(s) totalling $80.00 are pending, the oldest (EXP/9) is 10 day(s)"),
              std::string::npos);
    // All rows not yet due: no "oldest" clause.
    EXPECT_EQ(groups[2].message,
              "Hello Arun, this is a friendly reminder from Asha Textiles. 1 bill(s) totalling Rs.10.00 are pending. "
              "Please arrange the payment at the earliest. Thank you.");
}

TEST_F(Pending, PageShowsRowsAndRemindersToEveryMember) {
    invoice("TN/1", days_ago(75), 1000, "Meena Stores");
    auto c = as(staff, company);
    // The 400 is cut to 365, which leaves the 75-day-old bill 290 days short of due. It must still
    // be listed, because pending covers every unpaid bill and not just the late ones.
    auto r = c.get("/reports/pending-payments?credit=400");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("TN/1"), std::string::npos);
    EXPECT_NE(r->body.find("value=\"365\""), std::string::npos);
    EXPECT_NE(r->body.find("https://wa.me/?text=Hello%20Meena%20Stores"), std::string::npos);
    // Another company's bills never show.
    int64_t other = srv().add_company(user("owner2"), "Second Traders");
    // This invoice is filed under the second company, while the client c stays signed in to the
    // first.
    NewInvoice n;
    n.no = "THEIRS/1";
    n.company = other;
    n.goods = {{.description = "x", .quantity = 1, .unit_price = 5, .taxable = 5}};
    add_invoice(n);
    r = c.get("/reports/pending-payments");
    EXPECT_EQ(r->body.find("THEIRS/1"), std::string::npos);
}

}  // namespace
}  // namespace vl
