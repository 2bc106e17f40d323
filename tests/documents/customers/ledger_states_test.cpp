// The ledger rule's figures kept with each bill's payment state stay what a
// fresh working-out of that one bill gives, through bills made, paid in part
// and in full, settled by "Agst Ref" receipts and journals, edited, cancelled
// and deleted; and the pages that read them (the customer list's badges,
// the customer ledger, the business report) show what the walk of every
// payment and voucher shows.
#include <gtest/gtest.h>

#include "core/base/config.h"
#include "core/money/money.h"
#include "documents/customers/bill_states.h"
#include "documents/pay_states/pay_states.h"
#include "documents/reports/business_report.h"
#include "records/sales_bills/sales_bill_store.h"
#include "exports/risk/risk.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using test::days_ago;

// Fixture whose tests change bills one step at a time and call check() after each step. Kept rows
// are judged twice: bill by bill against the rule worked out afresh, and as whole reports against
// a walk made with the kept rows removed.
class LedgerStates : public test::InvoiceTest {
protected:
    void SetUp() override {
        test::InvoiceTest::SetUp();
        meena = insert("INSERT INTO customers (company_id, name, phone) VALUES (?, 'Meena Stores', '9876543210')",
                       {company});
        ravi = insert("INSERT INTO customers (company_id, name) VALUES (?, 'Ravi Traders')", {company});
        // Only Meena Stores gets a party ledger, so the vouchers made by settle() all stand
        // against her account; Ravi's bills can change only through recorded payments.
        const int64_t group =
            insert("INSERT INTO acc_groups (company_id, name, nature) VALUES (?, 'Kept Debtors', 'asset')", {company});
        // The code ends in the customer's id, so customer 7 gives "party:c:7". That ties this
        // ledger to the customer row made above.
        ledger = insert("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (?, ?, 'Meena Stores', ?)",
                        {company, group, "party:c:" + std::to_string(meena)});
    }

    // Makes a one-line invoice at 18%: goods of 1000 carry 180 of IGST. The customer is put on
    // afterwards by a plain UPDATE, so the kept row also has to stand up to a bill changing hands
    // after it was made.
    int64_t rupee_invoice(const std::string& no, double goods, int age, int64_t customer) {
        NewInvoice n = domestic_invoice();
        n.no = no;
        n.date = days_ago(age);
        n.goods = {{.description = "Shirts", .quantity = 1, .unit_price = goods, .taxable = goods, .igst = goods * 0.18,
                    .gst_rate = 18}};
        const int64_t id = add_invoice(n);
        exec("UPDATE invoices SET customer_id = ? WHERE id = ?", {customer, id});
        return id;
    }
    // Writes the bill straight into the tables. Subtotal and grand total are both `total`, so no
    // tax enters the figure.
    int64_t sales_bill(const std::string& no, double total, int age) {
        const int64_t id = insert(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, items_subtotal, "
            "grand_total) VALUES (?, ?, ?, ?, 'INR', 'unpaid', ?, ?)",
            {company, meena, no, days_ago(age), total, total});
        // One piece at a rate of `total` keeps the item line in agreement with the header,
        // whichever of the two a reader adds up.
        exec("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable) VALUES (?, 'Towels', 1, ?, ?)",
             {id, total, total});
        return id;
    }
    // Records a payment through the customer's form, as a user would. The amount stays text, so
    // "400.10" reaches the server as typed. A failed ASSERT here leaves only this helper; the
    // calling test carries on.
    void pay(int64_t customer, const std::string& kind, int64_t bill, const std::string& amount) {
        auto r = as(owner, company).post_form("/customers/" + std::to_string(customer) + "/payments",
                                              {{"source_type", kind},
                                               {"source_id", std::to_string(bill)},
                                               {"amount", amount},
                                               {"payment_date", days_ago(0)},
                                               {"method", "UPI"}});
        ASSERT_TRUE(r);
        ASSERT_LT(r->status, 400);
    }
    // A voucher of the books naming `ref` against the party's ledger.
    int64_t settle(const std::string& vtype, const std::string& ref, double amount) {
        auto d = srv().db();
        // Voucher and allocation are committed together, so no reader sees a voucher whose
        // allocation has not been written yet.
        Transaction tx(*d);
        // The number is the type's first letter and the reference: a Receipt for "INV/2" becomes
        // "R-INV/2".
        d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate) VALUES (?, ?, ?, ?)",
                   {company, vtype, vtype.substr(0, 1) + "-" + ref, days_ago(0)});
        // Read before the next INSERT, which would move the last id on to the allocation's own.
        const int64_t voucher = d->last_insert_id();
        d->execute("INSERT INTO acc_bill_allocs (voucher_id, ledger_id, bill_ref, bill_type, amount, side) "
                   "VALUES (?, ?, ?, 'Agst Ref', ?, -1)",
                   {voucher, ledger, ref, amount});
        tx.commit();
        return voucher;
    }

    // Each kept row against the ledger rule worked out for that bill alone
    // (its own payments, its own vouchers and realisations).
    void compare_kept_with_fresh() {
        auto d = srv().db();
        struct Kind {
            const char* kind;
            const char* table;
            const char* link;
        };
        // Counts the bills looked at, for the comparison with the table's row count at the end.
        int64_t compared = 0;
        for (const Kind& k : {Kind{"invoice", "invoices", "invoice_id"}, Kind{"sales_bill", "sales_bills",
                                                                                "sales_bill_id"}}) {
            // Whole rows are read because settled_for() and sales_bill_total() are handed the row
            // itself, not an id.
            for (const auto& bill : d->query(std::string("SELECT * FROM ") + k.table + " WHERE company_id = ?",
                                             {company})) {
                const int64_t id = bill.i("id");
                SCOPED_TRACE(std::string(k.kind) + " " + std::to_string(id));
                double total = 0;
                if (std::string(k.kind) == "invoice")
                    total = invoice_store::find(*d, id, company)->total.to_double();
                else
                    total = sales_bill_store::sales_bill_total(bill);
                // SQLite's TOTAL gives 0.0 where SUM would give NULL, so a bill without payments
                // needs no special case.
                const double recorded =
                    d->scalar(std::string("SELECT TOTAL(amount) FROM customer_payments WHERE company_id = ? AND ") +
                                  k.link + " = ?",
                              {company, id})
                        .as_double();
                const Decimal settled = customer_ledger::settled_for(*d, company, k.kind, bill);
                // The rule takes the bill's own status besides the three amounts, so a bill marked
                // cancelled or paid by hand is judged with that mark.
                const auto st = customer_ledger::bill_payment_state(bill.s("status"), Decimal::from_double(total),
                                                                    Decimal::from_double(recorded), settled);
                auto kept = d->query_one(
                    "SELECT bill_total, recorded, settled, ledger_paid, ledger_balance, ledger_state "
                    "FROM bill_pay_states WHERE kind = ? AND bill_id = ?",
                    {k.kind, id});
                // A bill with no kept row stops the comparison here, before the row is
                // dereferenced.
                ASSERT_TRUE(kept);
                EXPECT_EQ(kept->d("bill_total"), total);
                // Compared exactly, not nearly. Binary sums of amounts such as 0.3, 0.1 and 0.2
                // can differ in the last bit with the order of adding, and such a drift would show
                // here.
                EXPECT_EQ(kept->d("recorded"), recorded);
                // The settled amount is stored as text and read back as a Decimal, so a figure
                // like 200.125 is compared without passing through a double.
                EXPECT_EQ(Decimal::from_text(kept->s("settled")), settled) << kept->s("settled");
                EXPECT_EQ(kept->d("ledger_paid"), st.paid.to_double());
                EXPECT_EQ(kept->d("ledger_balance"), st.balance.to_double());
                EXPECT_EQ(kept->s("ledger_state"), st.state);
                ++compared;
                // Only Meena's ledger page was fetched, so bills of others, or of nobody, end
                // here. They have already been counted, which the total below relies on.
                if (bill["customer_id"].is_null() || bill.i("customer_id") != meena) continue;
                // The customer ledger's row of the bill shows the same.
                const std::string sym = currency_symbol(bill.s("currency"));
                // The paid cell must be followed directly by the balance cell, so the two figures
                // have to stand side by side in one row.
                EXPECT_NE(ledger_page.find(">" + sym + money(st.paid.to_double()) + "</td><td class=\"num nowrap\">" + sym +
                                           money(st.balance.to_double()) + "</td>"),
                          std::string::npos)
                    << st.paid.to_string() << " / " << st.balance.to_string();
            }
        }
        // The loop finds bills that lack a kept row; this finds the reverse, a kept row left
        // behind after its bill was deleted.
        EXPECT_EQ(compared, count("SELECT COUNT(*) FROM bill_pay_states"));
    }

    // Fetches the pages, compares each bill, then sets the kept figures against the walk. The
    // order matters: compare_kept_with_fresh() reads ledger_page, which must come from this step
    // and not the one before.
    void check(const std::string& step) {
        SCOPED_TRACE(step);
        auto c = as(owner, company);
        // 360 days back takes in the oldest bill of the tests, dated 120 days ago. The direct
        // report_data() calls below use the same range, so page and figures can be compared.
        const std::string year = "/reports?start=" + days_ago(360) + "&end=" + days_ago(0);
        auto report = c.get(year);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->status, 200);
        auto list = c.get("/customers");
        ASSERT_TRUE(list);
        ASSERT_EQ(list->status, 200);
        auto page = c.get("/customers/" + std::to_string(meena) + "/ledger");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200);
        ledger_page = page->body;
        compare_kept_with_fresh();

        // The figures read from the kept rows against the walk of every
        // bill, which a reader inside a transaction still does.
        auto d = srv().db();
        const Row co = *company_row(company);
        const auto kept_report = business_reports::report_data(*d, company, days_ago(360), days_ago(0), "INR");
        const auto kept_risk = exports::risk_by_customer_id(*d, co);
        // The same figures asked for by a list of customers, a separate call that has to agree
        // with its own walk.
        const auto kept_shown = exports::risk_by_customer_id(*d, co, {meena, ravi});
        business_reports::Report walked_report;
        std::map<int64_t, exports::RiskRecord> walked_risk, walked_shown;
        {
            // Without kept rows, inside a transaction, the readers walk;
            // the rows come back when it rolls back.
            Transaction snapshot(*d);
            // Empties the table for every company, but only inside this transaction. Nothing
            // commits it, so leaving the block, even through a failed ASSERT, brings the rows
            // back.
            d->execute("DELETE FROM bill_pay_states");
            // refresh() must decline here. If it filled the table again, the "walked" figures
            // below would be read from kept rows and the comparison would prove nothing.
            ASSERT_FALSE(pay_states::refresh(*d, company));
            walked_report = business_reports::report_data(*d, company, days_ago(360), days_ago(0), "INR");
            walked_risk = exports::risk_by_customer_id(*d, co);
            walked_shown = exports::risk_by_customer_id(*d, co, {meena, ravi});
        }
        // Confirms that the rollback restored the rows, so the next step starts from kept figures
        // and not from an empty table.
        ASSERT_TRUE(pay_states::complete(*d, company));
        EXPECT_EQ(kept_report.pending, walked_report.pending);
        EXPECT_EQ(kept_report.today_sales, walked_report.today_sales);
        EXPECT_EQ(kept_report.month_sales, walked_report.month_sales);
        // Equal sizes are asserted first: together with the at() lookups below they show that both
        // maps hold the same currencies, with none extra on the kept side.
        ASSERT_EQ(kept_report.summary.size(), walked_report.summary.size());
        for (const auto& [code, s] : walked_report.summary) {
            EXPECT_EQ(kept_report.summary.at(code).pending, s.pending) << code;
            EXPECT_EQ(kept_report.summary.at(code).month_sales, s.month_sales) << code;
        }
        for (const auto* pair : {&kept_risk, &kept_shown}) {
            // The address tells which of the two kept maps is in hand, and so which walk it
            // belongs to.
            const auto& walked = pair == &kept_risk ? walked_risk : walked_shown;
            ASSERT_EQ(pair->size(), walked.size());
            for (const auto& [id, w] : walked) {
                const auto& k = pair->at(id);
                EXPECT_EQ(k.outstanding, w.outstanding) << id;
                EXPECT_EQ(k.billed, w.billed) << id;
                EXPECT_EQ(k.overdue, w.overdue) << id;
                EXPECT_EQ(k.oldest, w.oldest) << id;
                EXPECT_EQ(k.late, w.late) << id;
                EXPECT_EQ(k.foreign_open, w.foreign_open) << id;
                EXPECT_EQ(k.score, w.score) << id;
                EXPECT_EQ(k.level, w.level) << id;
                EXPECT_EQ(k.tips, w.tips) << id;
            }
        }
        // The customer list's badge shows the score worked out by the walk.
        const auto& m = walked_shown.at(meena);
        // The "<" straight after the score closes the match, so a score of 7 is not found inside a
        // badge showing 70.
        EXPECT_TRUE(test::has(list, "risk-" + m.level + "\">" + m.label + " " + std::to_string(m.score) + "<"))
            << m.level << " " << m.score;
        // The report's balance due is the walk's.
        if (walked_report.summary.count("INR"))
            EXPECT_TRUE(test::has(report, money(walked_report.summary.at("INR").pending)))
                << walked_report.summary.at("INR").pending;
    }

    int64_t meena = 0, ravi = 0, ledger = 0;
    // HTML of Meena's ledger page as fetched by the latest check().
    std::string ledger_page;
};

// One long story in which each step builds on the books the last one left, so steps cannot be
// moved freely. Some go through the pages and others through plain SQL, and the kept rows must
// follow both.
TEST_F(LedgerStates, KeptLedgerFiguresFollowEveryWriterOfABill) {
    const int64_t a = rupee_invoice("INV/1", 1000, 40, meena);
    // Lower-case number and an amount finer than a paisa: the receipt below names it "INV/2", and
    // 500.255 tests that kept and fresh figures are rounded alike.
    const int64_t b = rupee_invoice("inv/2", 500.255, 35, meena);
    const int64_t r1 = rupee_invoice("INV/3", 700, 120, ravi);
    NewInvoice e = export_invoice();
    e.no = "EXP/9";
    e.date = days_ago(45);
    const int64_t usd = add_invoice(e);
    exec("UPDATE invoices SET customer_id = ? WHERE id = ?", {meena, usd});
    const int64_t s1 = sales_bill("S/1", 300.1, 60);
    const int64_t s2 = sales_bill("S/2", 400, 0);
    check("made");

    pay(meena, "invoice", a, "400.10");
    check("paid in part");
    pay(meena, "sales_bill", s1, "300.10");
    check("paid in full");
    pay(ravi, "invoice", r1, "0.3");
    pay(ravi, "invoice", r1, "0.1");
    pay(ravi, "invoice", r1, "0.2");
    check("paid in small amounts");

    // Three decimals again, so the settled figure is not a whole number of paise.
    settle("Receipt", "INV/2", 200.125);
    check("receipt against the bill in other letter case");
    // 150 of the 400 billed on S/2, leaving 250 open; the reference again differs in letter case.
    const int64_t journal = settle("Journal", "s/2", 150);
    check("settled by a journal");
    // Now the journal covers all 400. Only the allocation changes, not the bill or the voucher,
    // and the bill's kept row must still follow.
    exec("UPDATE acc_bill_allocs SET amount = 400 WHERE voucher_id = ?", {journal});
    check("journal amount changed");
    exec("INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate) "
         "VALUES (?, ?, ?, 500, 83)",
         {company, usd, days_ago(1)});
    check("export invoice realised in part");

    // 360 on 2000 keeps the 18% rate. The total rises under a payment of 400.10 already recorded,
    // so paid stays and the balance must move.
    exec("UPDATE invoice_items SET taxable_value = 2000, igst_amount = 360 WHERE invoice_id = ?", {a});
    check("goods edited");
    // The receipt still names "INV/2", which no longer matches this bill, so its 200.125 has to
    // drop out of the settled amount.
    exec("UPDATE invoices SET invoice_no = 'INV/2-B' WHERE id = ?", {b});
    check("renumbered away from its receipt");
    exec("UPDATE sales_bills SET status = 'paid' WHERE id = ?", {s2});
    check("marked paid by hand");

    auto c = as(owner, company);
    // The invoice still carries its recorded payment when it is cancelled, and gets it back into
    // play when the next request restores it.
    ASSERT_LT(c.post_form("/invoices/" + std::to_string(a) + "/status", {{"status", "cancelled"}})->status, 400);
    check("cancelled");
    ASSERT_LT(c.post_form("/invoices/" + std::to_string(a) + "/status", {{"status", "unpaid"}})->status, 400);
    check("restored");
    // The voucher behind the 400 goes while S/2 keeps the status 'paid' set by hand, so status and
    // settlement now tell different stories.
    exec("DELETE FROM acc_vouchers WHERE id = ?", {journal});
    check("journal deleted");
    // From here on bills disappear, and the row count at the end of compare_kept_with_fresh() is
    // what notices a kept row that stayed.
    ASSERT_LT(c.post_form("/invoices/" + std::to_string(b) + "/delete", {})->status, 400);
    check("invoice deleted");
    exec("DELETE FROM sales_bills WHERE id = ?", {s1});
    check("sales bill deleted");
}

TEST_F(LedgerStates, TheCustomerLedgerListIsPaged) {
    {
        auto d = srv().db();
        Transaction tx(*d);
        // Numbers are padded to three digits, 7 as "007" and 42 as "042", so sorting by name as
        // text follows the count.
        for (int i = 0; i < 199; ++i)
            d->execute("INSERT INTO customers (company_id, name) VALUES (?, ?)",
                       {company, "Buyer " + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i)});
        tx.commit();
    }
    // A single bill for the last customer by name gives the "1" looked for in his row on page two.
    rupee_invoice("INV/1", 1000, 4, ravi);
    auto c = as(owner, company);
    // 201 customers by name: the buyers, then Meena Stores, then Ravi Traders.
    auto first = c.get("/customer-ledgers");
    ASSERT_EQ(first->status, 200);
    EXPECT_TRUE(test::has(first, "Showing 1-200 of 201."));
    EXPECT_TRUE(test::has(first, "Meena Stores"));
    // 199 buyers and Meena Stores fill the 200 places of the first page exactly, which pushes Ravi
    // Traders over the edge.
    EXPECT_FALSE(test::has(first, "Ravi Traders"));
    EXPECT_TRUE(test::has(first, "href=\"/customer-ledgers?page=2\""));
    auto second = c.get("/customer-ledgers?page=2");
    ASSERT_EQ(second->status, 200);
    EXPECT_TRUE(test::has(second, "Showing 201-201 of 201."));
    EXPECT_TRUE(test::has(second, "<a href=\"/customers/" + std::to_string(ravi) +
                                      "/ledger\">Ravi Traders</a></td><td class=\"num\">1</td>"));
    EXPECT_FALSE(test::has(second, "Meena Stores"));
    // The way back to the first page is the bare address, without "page=1".
    EXPECT_TRUE(test::has(second, "href=\"/customer-ledgers\""));
}

}  // namespace
}  // namespace vl
