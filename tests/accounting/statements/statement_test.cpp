// Customer statements through the real server: the currency chosen, the
// order within a day, the running balance, cancelled bills, a foreign buyer's
// realisations, the periods, the PDF and the e-mail.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/posting/sync.h"
#include "accounting/statements/statement_routes.h"
#include "accounting/statements/statements.h"
#include "core/cloud/client.h"
#include "tests/documents/invoices/invoice_fixture.h"
#include "tests/documents/stock/xlsx_reader.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/cloud_standin.h"

namespace vl::accounting::statements {
namespace {

using nlohmann::json;

using test::has;

// Prepares customers, bills and payments in the database, then checks the statements made from
// them. The helpers insert rows directly; data_of() calls statement_data for the figures, and
// url() addresses the page, the PDF, the workbook and the e-mail route that present the same
// figures. A statement covers one currency and one period: earlier movements form the opening
// balance, and rows inside the period carry a running balance. The period rules, file names and
// address checks are tested apart, without a server.
class Statements : public test::InvoiceTest {
protected:
    // A cid of 0 means the fixture's own company. City, country and phone are the same for every
    // customer, and the workbook test expects them in its address cells.
    int64_t add_customer(const std::string& name, const std::string& email = "", int64_t cid = 0) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO customers (company_id, name, email, city, country, phone) VALUES (?, ?, ?, "
                   "'Chennai', 'India', '98400 12345')",
                   {cid ? cid : company, name, email});
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
    // An invoice of the customer: goods of `amount`, in `currency`.
    int64_t bill(int64_t customer, const std::string& no, const std::string& date, double amount,
                 const std::string& currency = "USD", const std::string& status = "unpaid") {
        NewInvoice n;
        n.no = no;
        n.date = date;
        n.currency = currency;
        n.status = status;
        // A single line with quantity 1 makes the taxable value equal to the amount, so expected
        // totals can be added up straight from the calls.
        n.goods = {{.description = "Cotton shirts", .quantity = 1, .unit_price = amount, .taxable = amount}};
        int64_t id = add_invoice(n);
        // The new invoice is tied to its customer afterwards by id. Statements are drawn up by
        // customer, so without this step the bill would be missing from them.
        exec("UPDATE invoices SET customer_id = ? WHERE id = ?", {customer, id});
        return id;
    }
    // Sales bills are always in INR, while bill() defaults to USD. Using both gives one customer
    // two currencies.
    int64_t sales_bill(int64_t customer, const std::string& no, const std::string& date, double total,
                       const std::string& status = "unpaid") {
        return insert("INSERT INTO sales_bills (company_id, bill_no, bill_date, customer_id, currency, status, "
                    "grand_total, description) VALUES (?, ?, ?, ?, 'INR', ?, ?, 'Yarn')",
                    {company, no, date, customer, status, total});
    }
    // The invoice is a Value and not an integer, so that Value() can stand for a payment that
    // names no bill.
    int64_t payment(int64_t customer, Value invoice, double amount, const std::string& date,
                    const std::string& reference = "") {
        return insert("INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, method, "
                    "reference) VALUES (?, ?, ?, ?, ?, 'NEFT', ?)",
                    {company, customer, invoice, amount, date, reference});
    }
    // An empty currency leaves the choice to statement_data. The customer must exist, because the
    // row is used without a check.
    Statement data_of(int64_t customer, const std::string& start, const std::string& end,
                      const std::string& currency = "") {
        auto d = srv().db();
        Row c = *d->query_one("SELECT * FROM customers WHERE id = ?", {customer});
        return statement_data(*d, company, c, start, end, currency);
    }
    std::string url(int64_t customer, const std::string& rest = "") {
        return "/customers/" + std::to_string(customer) + "/statement" + rest;
    }
};

// These functions work on their arguments alone, with today's date passed in, so a plain TEST is
// enough and the results do not depend on the clock.
TEST(StatementPeriods, ChoicesAndRefusals) {
    struct Case {
        const char *period, *start, *end, *today;
        const char *key, *from, *to, *error;
    };
    // 15 March 2026 still belongs to the year that began on 1 April 2025, and February 2024 ends
    // on the 29th. An unknown key such as "weekly" becomes the current month and its start date is
    // ignored. From 2016-01-01 to 2026-01-08 is 3,653 days for ten years plus 7, which is 3,660
    // and the last length accepted; one day more is refused. A refused range returns empty dates,
    // so only the error can be used.
    const Case cases[] = {
        {"fy", "", "", "2026-03-15", "fy", "2025-04-01", "2026-03-31", ""},
        {"month", "", "", "2024-02-10", "month", "2024-02-01", "2024-02-29", ""},
        {"weekly", "2020-01-01", "", "2026-12-14", "month", "2026-12-01", "2026-12-31", ""},
        {"custom", "2016-01-01", "2026-01-08", "2026-12-14", "custom", "2016-01-01", "2026-01-08", ""},  // 3660 days
        {"custom", "2016-01-01", "2026-01-09", "2026-12-14", "custom", "", "", "Choose a date range of at most 10 years."},
        {"custom", "2026-05-02", "2026-05-01", "2026-12-14", "custom", "", "",
         "The start date must be on or before the end date."},
        {"custom", "2026-02-30", "2026-03-01", "2026-12-14", "custom", "", "", "Choose a valid start and end date."},
        {"custom", "", "2026-03-01", "2026-12-14", "custom", "", "", "Choose a valid start and end date."},
    };
    for (const auto& c : cases) {
        StatementPeriod p = statement_period(c.period, c.start, c.end, c.today);
        EXPECT_EQ(p.key, c.key) << c.period << c.start;
        EXPECT_EQ(p.start, c.from) << c.period << c.start;
        EXPECT_EQ(p.end, c.to) << c.period << c.start;
        EXPECT_EQ(p.error, c.error) << c.period << c.start;
    }
    EXPECT_EQ(period_label("2025-04-01", "2026-03-31"), "01 Apr 2025 to 31 Mar 2026");
    // Each run of other characters becomes one hyphen, and none is left at either end: "/", ". "
    // and " & " each give a single hyphen.
    EXPECT_EQ(safe_name("  M/s. Meena & Sons (Chennai) "), "M-s-Meena-Sons-Chennai");
    // With no ASCII letter or digit in the name nothing would remain, so a fixed word takes its
    // place.
    EXPECT_EQ(safe_name("\xe0\xae\x95\xe0\xae\xb2\xe0\xaf\x88"), "Customer");
    // Long names are cut at 40 characters.
    EXPECT_EQ(safe_name(std::string(50, 'a')).size(), 40u);
    for (const char* good : {"a@b.in", "buyer.one+x@meena.example.com"}) EXPECT_TRUE(valid_statement_address(good));
    // Among the refused forms are a domain without a dot, a last part of one letter, angle
    // brackets, and two addresses joined by a comma, since a statement goes to one address.
    for (const char* bad : {"", "a@b", "a b@c.in", "a@b.c", "<a@b.in>", "a@b.in,c@d.in", "a@@b.in"})
        EXPECT_FALSE(valid_statement_address(bad)) << bad;
}

TEST_F(Statements, CurrencyChoiceOrderWithinADayAndCancelledBills) {
    const int64_t meena = add_customer("Meena Stores");
    bill(meena, "USD-1", "2026-04-02", 100);
    bill(meena, "USD-2", "2026-04-03", 200);
    const int64_t paid = bill(meena, "USD-3", "2026-04-05", 50, "USD", "paid");  // marked paid, nothing entered
    const int64_t gone = bill(meena, "USD-4", "2026-04-05", 999, "USD", "cancelled");
    sales_bill(meena, "SB-1", "2026-04-04", 500);
    // The id is looked up by invoice number because the first bill's return value was not kept.
    const int64_t usd1 = count("SELECT id FROM invoices WHERE invoice_no = 'USD-1'");
    payment(meena, usd1, 30, "2026-04-05", "UTR9");
    payment(meena, gone, 999, "2026-04-05");   // against a cancelled bill: nowhere
    // With bills in both USD and INR there is no telling which balance the 7 belongs to, so it
    // must appear in neither statement.
    payment(meena, Value(), 7, "2026-04-05");  // names no bill, bills in two currencies: nowhere
    (void)paid;

    Statement usd = data_of(meena, "2026-04-01", "2026-04-30");
    EXPECT_EQ(usd.currency, "USD");
    // The customer's currencies are listed with the chosen one first.
    EXPECT_EQ(usd.currencies, (std::vector<std::string>{"USD", "INR"}));
    EXPECT_EQ(usd.symbol, "$");
    std::vector<std::string> seen;
    for (const auto& e : usd.rows) seen.push_back(e.date + " " + e.bill_no + " " + e.description);
    // On 5 April the bill comes first, then its "Marked as paid" row, then the payment for another
    // bill. Bills before receipts keeps the running balance from dipping within a day.
    EXPECT_EQ(seen, (std::vector<std::string>{"2026-04-02 USD-1 Export invoice: Cotton shirts",
                                              "2026-04-03 USD-2 Export invoice: Cotton shirts",
                                              "2026-04-05 USD-3 Export invoice: Cotton shirts",
                                              "2026-04-05 USD-3 Marked as paid",
                                              "2026-04-05 USD-1 Payment received (NEFT UTR9)"}));
    // Billed is 100 + 200 + 50 = 350. Received is the payment of 30 plus the 50 of the bill marked
    // paid, together 80, which leaves 270. Counting the cancelled bill or its payment would add
    // 999 to one side.
    EXPECT_DOUBLE_EQ(usd.billed.to_double(), 350);
    EXPECT_DOUBLE_EQ(usd.received.to_double(), 80);
    EXPECT_DOUBLE_EQ(usd.closing.to_double(), 270);
    EXPECT_DOUBLE_EQ(usd.rows.back().balance.to_double(), 270);

    Statement inr = data_of(meena, "2026-04-01", "2026-04-30", "INR");
    EXPECT_EQ(inr.currency, "INR");
    ASSERT_EQ(inr.rows.size(), 1u);
    EXPECT_EQ(inr.rows[0].description, "Sales bill: Yarn");
    // Had the payment of 7 been counted here, the closing balance would be 493.
    EXPECT_DOUBLE_EQ(inr.closing.to_double(), 500);

    // Through the page: the owner and an accountant see it, staff are refused,
    // and another company's customer is not found.
    auto cl = as(owner, company);
    auto r = cl.get(url(meena, "?period=custom&start=2026-04-01&end=2026-04-30"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "$270.00"));
    EXPECT_TRUE(has(r, "Marked as paid"));
    // The cancelled bill is not merely left out of the totals; its number does not appear on the
    // page at all.
    EXPECT_FALSE(has(r, "USD-4"));
    r = cl.get(url(meena, "?period=custom&start=2026-04-01&end=2026-04-30&currency=INR"));
    EXPECT_TRUE(has(r, "Sales bill: Yarn"));
    EXPECT_FALSE(has(r, "USD-1"));
    EXPECT_EQ(as(accountant, company).get(url(meena))->status, 200);
    EXPECT_EQ(as(staff, company).get(url(meena))->status, 403);
    // The second company has a different owner, so this client has no claim to its customers. The
    // page and the PDF are tried separately because each has its own address.
    const int64_t other_company = srv().add_company(user("owner2"), "Second Traders");
    const int64_t theirs = add_customer("Globe Imports", "", other_company);
    EXPECT_EQ(cl.get(url(theirs))->status, 404);
    EXPECT_EQ(cl.get(url(theirs, ".pdf"))->status, 404);

    // A bad custom period is refused with its sentence.
    r = cl.get(url(meena, "?period=custom&start=2016-01-01&end=2026-01-09"));
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(has(r, "Choose a date range of at most 10 years."));
    // One day less than the refused range and the page opens, so the limit is the same through the
    // route as in statement_period.
    EXPECT_EQ(cl.get(url(meena, "?period=custom&start=2016-01-01&end=2026-01-08"))->status, 200);
}

TEST_F(Statements, RupeeCustomerPaymentsOpeningAndRunningBalance) {
    const int64_t ravi = add_customer("Ravi Traders");
    sales_bill(ravi, "SB-0", "2026-03-20", 1000);  // before the period: opening
    sales_bill(ravi, "SB-1", "2026-04-02", 0.125);
    sales_bill(ravi, "SB-2", "2026-04-03", 0.125);
    payment(ravi, Value(), 400, "2026-03-25");  // names no bill: the customer's one currency
    payment(ravi, Value(), 100, "2026-04-04");
    Statement s = data_of(ravi, "2026-04-01", "2026-04-30");
    EXPECT_EQ(s.currency, "INR");
    // Before 1 April there is a bill of 1000 and a payment of 400, so the period opens at 600.
    EXPECT_DOUBLE_EQ(s.opening.to_double(), 600);
    ASSERT_EQ(s.rows.size(), 3u);
    // Rounded after each step: 600.125 -> 600.12, 600.245 -> 600.24.
    EXPECT_DOUBLE_EQ(s.rows[0].balance.to_double(), 600.12);
    EXPECT_DOUBLE_EQ(s.rows[1].balance.to_double(), 600.24);
    EXPECT_DOUBLE_EQ(s.rows[2].balance.to_double(), 500.24);
    // A payment that names no bill shows a hyphen in the bill column.
    EXPECT_EQ(s.rows[2].bill_no, "-");
    EXPECT_DOUBLE_EQ(s.billed.to_double(), 0.25);
    // The totals are not rounded step by step: 600 + 0.25 - 100 = 500.25. The last row says 500.24
    // because its balance was rounded twice on the way, so the two figures differ by 0.01 and are
    // expected to.
    EXPECT_DOUBLE_EQ(s.closing.to_double(), 500.25);

    // The workbook: the summary, the heading on its fill, one row per entry,
    // amounts as numbers and 0 left empty.
    {
        auto cl = as(owner, company);
        auto r = cl.get(url(ravi, ".xlsx?period=custom&start=2026-04-01&end=2026-04-30"));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        EXPECT_NE(r->get_header_value("Content-Disposition").find("Statement-Ravi-Traders-2026-04-01-to-2026-04-30.xlsx"),
                  std::string::npos);
        // Rows 3 to 7 hold the customer, address, phone, period and currency, rows 9 to 12 the
        // summary, and row 14 the headings. The opening balance is row 15, the three entries are
        // rows 16 to 18, and the totals follow in row 19. One more entry would push the totals
        // down.
        test::XlsxSheet x = test::read_xlsx(r->body);
        EXPECT_EQ(x.name, "Statement");
        EXPECT_EQ(x.text("A1"), "Asha Textiles");
        EXPECT_TRUE(x.cells.at("A1").bold);
        EXPECT_EQ(x.text("A2"), "Statement of account");
        EXPECT_EQ(x.text("B3"), "Ravi Traders");
        EXPECT_EQ(x.text("B4"), "Chennai, India");
        EXPECT_EQ(x.text("B5"), "Tel: 98400 12345");
        EXPECT_EQ(x.text("A6"), "Period");
        EXPECT_EQ(x.text("B6"), "01 Apr 2026 to 30 Apr 2026");
        EXPECT_EQ(x.text("B7"), "INR");
        EXPECT_EQ(x.text("A9"), "Opening balance");
        EXPECT_EQ(x.text("B9"), "600");
        EXPECT_EQ(x.text("B12"), "500.25");
        EXPECT_EQ(x.text("F14"), "Balance (INR)");
        EXPECT_TRUE(x.cells.at("F14").bold);
        EXPECT_EQ(x.text("C15"), "Opening balance");
        EXPECT_EQ(x.text("F16"), "600.12");
        // Column E holds receipts. Row 16 is a bill, so its cell must be absent and not contain 0,
        // while the payment in row 18 shows 100.
        EXPECT_FALSE(x.has("E16"));
        EXPECT_EQ(x.text("E18"), "100");
        EXPECT_EQ(x.text("C19"), "Totals and closing balance due");
        EXPECT_EQ(x.text("F19"), "500.25");
        EXPECT_NEAR(x.widths.at(2), 46.71, 0.01);  // 46 characters as the file stores them
    }

    // No bills and no payments: a rupee statement with nothing in it.
    const int64_t empty = add_customer("New Buyer");
    // USD is asked for, but the customer has nothing in that currency, so the request is set aside
    // and INR is used.
    Statement none = data_of(empty, "2026-04-01", "2026-04-30", "USD");
    EXPECT_EQ(none.currency, "INR");
    EXPECT_EQ(none.currencies, std::vector<std::string>{"INR"});
    EXPECT_DOUBLE_EQ(none.opening.to_double(), 0);
    EXPECT_TRUE(none.rows.empty());
    auto cl = as(owner, company);
    auto r = cl.get(url(empty, ".pdf?period=custom&start=2026-04-01&end=2026-04-30"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
    // The PDF's file name ends with the currency here, unlike the workbook's name above.
    EXPECT_NE(r->get_header_value("Content-Disposition").find("Statement-New-Buyer-2026-04-01-to-2026-04-30-INR.pdf"),
              std::string::npos);
    test::PdfFile pdf(r->body);
    EXPECT_TRUE(pdf.qpdf_ok());
    const std::string text = pdf.text();
    for (const char* line : {"STATEMENT OF ACCOUNT", "No bills or payments in this period.", "Statement for",
                             "New Buyer", "01 Apr 2026 to 30 Apr 2026 (INR)", "Page 1",
                             "Closing balance due as on 2026-04-30: INR 0.00"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(Statements, AForeignBuyersRealisationsSettleInItsCurrency) {
    const int64_t globe = add_customer("Globe Imports", "accounts@globe.example");
    const int64_t inv = bill(globe, "EXP-1", "2026-04-02", 1000);
    exec("INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate, brc_no) "
         "VALUES (?, ?, '2026-04-20', 400, 83, 'BRC7')",
         {company, inv});
    // The books post the realisation as a rupee receipt naming the invoice.
    {
        auto d = srv().db();
        // The sync has to run before the statement is drawn up: only then does the rupee receipt
        // exist that could be counted by mistake as a second payment.
        accounting::sync(*d, company, true, srv().data_dir());
        ASSERT_EQ(d->scalar("SELECT COUNT(*) FROM acc_bill_allocs a JOIN acc_vouchers v ON v.id = a.voucher_id "
                            "WHERE v.company_id = ? AND v.source_type = 'export_realization'",
                            {company})
                      .as_int(),
                  1);
    }
    Statement s = data_of(globe, "2026-04-01", "2026-04-30");
    EXPECT_EQ(s.currency, "USD");
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[1].description, "Export realisation (BRC BRC7)");
    // The realisation counts at its foreign amount, 400 USD, and not at 400 x 83 = 33,200 rupees.
    // 1000 - 400 leaves 600, and received would be higher if the rupee receipt were added.
    EXPECT_DOUBLE_EQ(s.received.to_double(), 400);
    EXPECT_DOUBLE_EQ(s.closing.to_double(), 600);
    // Its rupee receipt is not a second payment in a rupee statement either.
    EXPECT_TRUE(data_of(globe, "2026-04-01", "2026-04-30", "INR").currency == "USD");

    // E-mailed: the PDF goes to the relay with the statement's values.
    test::ScriptedPeer relay;
    // The link is set by a free function and not through the fixture, so it outlasts this object.
    // It is cleared at the end of the test so that later tests do not send to a relay that is
    // gone.
    cloud::set_current_link({relay.url(), "token"});
    auto cl = as(owner, company);
    auto r = cl.post_form(url(globe, "/email"),
                          {{"period", "custom"}, {"start", "2026-04-01"}, {"end", "2026-04-30"}, {"to", "bad"}});
    EXPECT_TRUE(said(cl, r, "Enter a valid e-mail address to send the statement to.")) << said_text(cl, r);
    // A wrong address must be refused before anything is sent, so the relay has seen no request
    // yet.
    EXPECT_TRUE(relay.seen().empty());
    // With no "to" field the customer's stored e-mail address is used.
    r = cl.post_form(url(globe, "/email"), {{"period", "custom"}, {"start", "2026-04-01"}, {"end", "2026-04-30"}});
    EXPECT_TRUE(said(cl, r, "Statement e-mailed to accounts@globe.example.")) << said_text(cl, r);
    // The redirect returns to the same period and names the currency, although the form did not
    // send one.
    EXPECT_EQ(location(r), url(globe, "?period=custom&start=2026-04-01&end=2026-04-30&currency=USD"));
    auto seen = relay.seen();
    ASSERT_EQ(seen.size(), 1u);
    auto body = json::parse(seen[0].body);
    EXPECT_EQ(body["template"], "statement");
    EXPECT_EQ(body["to"], "accounts@globe.example");
    // The whole object is compared, so a missing or an additional value in the e-mail's context
    // fails the test. The closing balance is sent as finished text with its currency.
    EXPECT_EQ(body["context"], json({{"company_name", "Asha Textiles"},
                                     {"customer_name", "Globe Imports"},
                                     {"period", "01 Apr 2026 to 30 Apr 2026"},
                                     {"closing_balance", "USD 600.00"}}));
    EXPECT_EQ(body["attachment"]["filename"], "Statement-Globe-Imports-2026-04-01-to-2026-04-30.pdf");
    cloud::set_current_link({});
}

}  // namespace
}  // namespace vl::accounting::statements
