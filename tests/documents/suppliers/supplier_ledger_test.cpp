// The supplier ledger through the real server: balances per currency from
// purchase entries, older bills and payments; payment checks in their order;
// two payments at once from two clients never exceed what is owed; receipts.
#include <gtest/gtest.h>

#include <thread>

#include "documents/suppliers/ledger_store.h"
#include "documents/suppliers/supplier_ledger.h"
#include "pdf/answer/bills_store.h"
#include "tests/documents/purchases/purchase_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl {
namespace {

using nlohmann::json;
using test::PdfFile;

// Drives the supplier ledger page and its payment form over HTTP as different signed-in users,
// then checks the outcome in the answer and in the database. Purchase entries come from the base
// fixture's save_entry, while older bills and ready-made payments are inserted straight into their
// tables. The usual path is to create a debt, send pay, then compare payments() and balance() with
// the expected figures. A refused payment answers 200 with a sentence, an accepted one answers
// 302, and the tests tell the two apart by that status.
class SupplierLedger : public test::PurchaseTest {
protected:
    std::string ledger(int64_t sid) { return "/suppliers/" + std::to_string(sid) + "/ledger"; }
    httplib::Result pay(test::TestClient& c, int64_t sid, const std::string& amount, const std::string& currency = "INR",
                        const std::string& mode = "Bank", const std::string& notes = "",
                        const std::string& date = "2026-06-01") {
        return c.post_form(ledger(sid), {{"payment_date", date}, {"amount", amount}, {"currency", currency},
                                         {"payment_mode", mode}, {"notes", notes}});
    }
    int64_t payments() { return count("SELECT COUNT(*) FROM supplier_payments"); }
    // Calls the ledger's own calculation instead of reading the page, so amounts are compared as
    // Decimals and not as formatted text.
    Decimal balance(int64_t sid, const std::string& currency) {
        auto d = srv().db();
        return supplier_ledger::balance(*d, company, sid, currency);
    }
    // Puts a bill into the older table directly, with a fixed date. Quantity, price, charges and
    // the taxes text are stored as given, so the total has to be worked out by the ledger code
    // when it reads the row.
    int64_t older_bill(int64_t sid, double qty, double price, double other, const std::string& taxes,
                       const std::string& status = "unpaid", const std::string& currency = "INR") {
        return insert("INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_name, supplier_id, quantity, "
                      "unit_price, other_charges, taxes_json, status, currency, description) "
                      "VALUES (?, ?, '2026-05-20', 'Typed Name', ?, ?, ?, ?, ?, ?, ?, 'Yarn')",
                      {company, "OB-" + std::to_string(++bills_), sid, qty, price, other, taxes, status, currency});
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Returns the path named in the JSON answer. The checks here are EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value; a missing answer or one without
    // "path" therefore gives an empty path. Parsing is told not to throw, so a broken body also
    // ends there.
    std::filesystem::path open_pdf(test::TestClient& c, const std::string& url) {
        auto r = c.get(url);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << url << ": " << r->body;
        auto j = json::parse(r->body, nullptr, false);
        if (!j.is_object() || !j.contains("path")) return {};
        return j["path"].get<std::string>();
    }
    // Numbers the older bills OB-1, OB-2 and so on within one test; gtest builds a new fixture
    // object for each test, so the count starts again.
    int bills_ = 0;
};

TEST_F(SupplierLedger, AnEntryRoundedUpToTenThousandCanBePaidInFullAndNotAPaisaMore) {
    // 9,999.60 with round-off 0.40 counts 10,000.00.
    save_entry("E-1", local, {{"", "Thread", "1", "9999.6", "0", "", ""}});
    EXPECT_DOUBLE_EQ(entry("E-1")->d("round_off"), 0.4);
    EXPECT_EQ(balance(local, "INR"), Decimal(10000));
    auto c = as(owner, company);
    auto page = c.get(ledger(local));
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("10,000.00"), std::string::npos);

    auto r = pay(c, local, "10000.01");
    ASSERT_TRUE(r);
    // A refusal is not an error status: the answer is 200 and carries the sentence, and no payment
    // row may exist afterwards.
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, suppliers::kOverBalance)) << said_text(c, r);
    EXPECT_EQ(payments(), 0);
    r = pay(c, local, "10000.00");
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), ledger(local));
    EXPECT_EQ(messages(c), std::vector<std::string>{suppliers::kPaymentRecorded});
    EXPECT_EQ(balance(local, "INR"), Decimal(0));
}

TEST_F(SupplierLedger, PaymentChecksRefuseInTheirOrderAndWriteNothing) {
    // These two entries set the limits used below: 500 owed in INR and 100 owed in USD.
    save_entry("E-1", local, {{"", "Thread", "1", "500", "0", "", ""}});
    save_entry("U-1", local, {{"", "Thread", "1", "100", "0", "", ""}}, {{"currency", "USD"}});
    struct Case {
        std::string amount, currency, mode, notes, date, sentence;
    };
    // Several rows would fail more than one check, and the sentence shows which comes first. 1e13
    // is also more than is owed, yet the range sentence is expected; 10 XYZ has no debt behind it,
    // yet the payment rule answers before the balance does. The lower-case "cash" is refused
    // because modes must match exactly.
    const Case cases[] = {
        {"10", "INR", "Bank", "", "01-06-2026", suppliers::kPaymentDate},
        {"ten", "INR", "Bank", "", "2026-06-01", "Payment amount must be a number."},
        {"1e13", "INR", "Bank", "", "2026-06-01", "Payment amount is outside the allowed range."},
        {"0", "INR", "Bank", "", "2026-06-01", suppliers::kPaymentRule},
        {"0.000000001", "INR", "Bank", "", "2026-06-01", suppliers::kPaymentRule},
        {"-5", "INR", "Bank", "", "2026-06-01", suppliers::kPaymentRule},
        {"10", "XYZ", "Bank", "", "2026-06-01", suppliers::kPaymentRule},
        {"10", "INR", "cash", "", "2026-06-01", suppliers::kPaymentRule},
        {"10", "INR", "Cheque", "", "2026-06-01", suppliers::kPaymentRule},
        {"10", "INR", "UPI", std::string(1001, 'n'), "2026-06-01", suppliers::kPaymentNotes},
        // Balances are kept apart: USD owed does not allow EUR or more INR than owed.
        {"10", "EUR", "Bank", "", "2026-06-01", suppliers::kOverBalance},
        {"500.01", "INR", "Bank", "", "2026-06-01", suppliers::kOverBalance},
        {"100.01", "USD", "Bank", "", "2026-06-01", suppliers::kOverBalance},
    };
    auto c = as(accountant, company);
    for (const auto& k : cases) {
        auto r = pay(c, local, k.amount, k.currency, k.mode, k.notes, k.date);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << k.sentence;
        EXPECT_TRUE(said(c, r, k.sentence)) << k.amount << " " << k.currency << " " << k.mode << ": " << said_text(c, r);
        // Counted after each case, so a refusal that still wrote a row is caught at the case that
        // caused it.
        EXPECT_EQ(payments(), 0);
    }
    // Notes of exactly 1000 characters and each exact mode pass.
    EXPECT_EQ(pay(c, local, "100", "USD", "UPI", std::string(1000, 'n'))->status, 302);
    // Together with the 300 by bank this uses up the 500 INR exactly, so the second payment must
    // be measured against the 300 left and not the first total.
    EXPECT_EQ(pay(c, local, "200", "INR", "Cash")->status, 302);
    EXPECT_EQ(pay(c, local, "300", "INR", "Bank")->status, 302);
    EXPECT_EQ(balance(local, "INR"), Decimal(0));
    EXPECT_EQ(balance(local, "USD"), Decimal(0));
}

TEST_F(SupplierLedger, OlderBillsCountWithTheirTypedTaxesButACancelledOneIsNotOwed) {
    // Taxes apply to goods and charges together: 10 x 100 + 50 = 1050, and 9 + 9 = 18% of that is
    // 189, giving 1239. One rate is text and the other a number; both must count.
    EXPECT_EQ(supplier_ledger::older_bill_total(10, 100, 50, R"([{"name":"CGST","rate":"9"},{"name":"SGST","rate":9}])"),
              Decimal::from_text("1239.00"));
    // Empty text, a tax without a rate and a tax with a blank rate each add nothing instead of
    // failing.
    EXPECT_EQ(supplier_ledger::tax_rate_sum(""), Decimal(0));
    EXPECT_EQ(supplier_ledger::tax_rate_sum(R"([{"name":"X"},{"name":"Y","rate":""}])"), Decimal(0));
    older_bill(outside, 10, 100, 50, R"([{"name":"CGST","rate":"9"},{"name":"SGST","rate":"9"}])");
    // If the cancelled bill counted, the balance would be 6239 and the payment of 1239.01 below
    // would be accepted.
    older_bill(outside, 1, 5000, 0, "[]", "cancelled");
    EXPECT_EQ(balance(outside, "INR"), Decimal::from_text("1239"));
    auto c = as(owner, company);
    auto r = pay(c, outside, "1239.01");
    EXPECT_TRUE(said(c, r, suppliers::kOverBalance));
    EXPECT_EQ(pay(c, outside, "1239")->status, 302);
    auto page = c.get(ledger(outside));
    EXPECT_NE(page->body.find("1,239.00"), std::string::npos);
    EXPECT_NE(page->body.find("5,000.00"), std::string::npos);  // listed, marked cancelled
}

TEST_F(SupplierLedger, TwoPaymentsAtOnceNeverExceedWhatIsOwed) {
    save_entry("E-1", local, {{"", "Thread", "1", "1000", "0", "", ""}});
    // Each of two clients tries to pay 600 of the 1000 owed, many times over.
    for (int round = 0; round < 5; ++round) {
        // Clears the earlier round's payment, so each round starts with the full 1000 owed.
        exec("DELETE FROM supplier_payments");
        // Sized before the threads start. Each thread writes only its own element and the values
        // are read after both joins, so no lock is needed.
        std::vector<int> status(2);
        std::vector<std::thread> threads;
        // The thread takes t by value because the loop changes it; the rest is held by reference,
        // which works because both threads are joined inside the same round.
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                auto c = as(t == 0 ? owner : accountant, company);
                c.csrf();
                auto r = pay(c, local, "600");
                // No answer is stored as 0, which can never be counted as an accepted payment.
                status[t] = r ? r->status : 0;
            });
        for (auto& th : threads) th.join();
        // Two payments of 600 make 1200, more than the 1000 owed, so exactly one may be stored and
        // 400 stays open, whichever client comes first.
        EXPECT_EQ(payments(), 1) << "round " << round;
        EXPECT_EQ(balance(local, "INR"), Decimal(400));
        EXPECT_EQ((status[0] == 302) + (status[1] == 302), 1);
    }
}

TEST_F(SupplierLedger, AnEmptySupplierShowsNoBalanceAndOtherCompaniesGet404) {
    auto c = as(owner, company);
    auto r = c.get(ledger(outside));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Nothing bought from this supplier yet"), std::string::npos);
    // A supplier of another company answers 404 for reading and for paying, while a user of the
    // right company without the needed role gets 403.
    EXPECT_EQ(c.get(ledger(foreign))->status, 404);
    EXPECT_EQ(pay(c, foreign, "1")->status, 404);
    EXPECT_EQ(as(staff, company).get(ledger(local))->status, 403);
}

TEST_F(SupplierLedger, ReceiptsAreNumberedByIdAndStoredTogether) {
    // Numbers are padded with zeros to six digits; a longer id is kept whole and not cut.
    EXPECT_EQ(suppliers::receipt_number("SP-", 42), "SP-000042");
    EXPECT_EQ(suppliers::receipt_number("CR-", 7), "CR-000007");
    EXPECT_EQ(suppliers::receipt_number("SP-", 1234567), "SP-1234567");

    save_entry("E-1", local, {{"", "Thread", "1", "1000", "0", "", ""}});
    // Both payments get id 42 on purpose: only the prefixes SP- and CR- keep the two receipts from
    // sharing a name.
    exec("INSERT INTO supplier_payments (id, company_id, supplier_id, payment_date, currency, amount, payment_mode, notes) "
         "VALUES (42, ?, ?, '2026-06-03', 'INR', 250.5, 'UPI', 'first part')",
         {company, local});
    exec("INSERT INTO customer_payments (id, company_id, amount, payment_date, method, reference) "
         "VALUES (42, ?, 99.5, '2026-06-04', 'Cash', 'R-1')",
         {company});
    auto c = as(owner, company);
    auto sp = open_pdf(c, "/supplier-payments/42/open-pdf");
    auto staff_client = as(staff, company);
    // Staff may open a customer's receipt, though the supplier's receipt with the same id is
    // refused to them at the end of this test.
    auto cr = open_pdf(staff_client, "/customer-payments/42/open-pdf");
    pdf::BillsStore store(srv().config().BILLS_DIR);
    // The year passed here agrees with the payment dates of both rows.
    EXPECT_EQ(sp, store.target_for("payment-receipt", "2026", "SP-000042"));
    EXPECT_EQ(cr, store.target_for("payment-receipt", "2026", "CR-000042"));
    PdfFile s(read(sp)), k(read(cr));
    EXPECT_TRUE(s.qpdf_ok());
    EXPECT_TRUE(k.qpdf_ok());
    EXPECT_NE(s.text().find("Supplier Payment Receipt"), std::string::npos);
    EXPECT_NE(s.text().find("INR 250.50"), std::string::npos);
    EXPECT_NE(s.text().find("Kaveri Yarns"), std::string::npos);
    // Without invoice or sales bill: bill "Bill", currency INR.
    std::string t = k.text();
    EXPECT_NE(t.find("Bill"), std::string::npos);
    EXPECT_NE(t.find("INR 99.50"), std::string::npos);

    // Receipts are looked up within the signed-in company, so another company's owner gets 404 for
    // an id that does exist.
    EXPECT_EQ(as(other_owner, other_company).get("/supplier-payments/42/open-pdf")->status, 404);
    EXPECT_EQ(as(other_owner, other_company).get("/customer-payments/42/open-pdf")->status, 404);
    EXPECT_EQ(as(staff, company).get("/supplier-payments/42/open-pdf")->status, 403);
}

}  // namespace
}  // namespace vl
