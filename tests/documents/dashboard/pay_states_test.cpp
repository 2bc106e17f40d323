// The kept payment state of every bill stays what a fresh walk of the
// payments, realisations and "Agst Ref" allocations gives, through bills
// made, paid (partly, fully, over), allocated by reference in any letter
// case or script, realised, edited, cancelled and deleted, through the pages
// where they exist and the tables where a writer of another part writes; and
// an older file without the kept table gets it filled.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/schema/init_db_steps.h"
#include "documents/pay_states/pay_states.h"
#include "documents/dashboard/pending.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using test::days_ago;

// Adds one customer and its party ledger to the invoice fixture, and gives the tests small writers
// for bills, payments and allocations. A test makes one write, then calls check(), which lets the
// pages bring the kept table up to date and compares it with a table rebuilt from nothing. Some
// writers post through the pages and others write the tables directly, so states have to follow
// both.
class PayStates : public test::InvoiceTest {
protected:
    void SetUp() override {
        test::InvoiceTest::SetUp();
        meena = insert("INSERT INTO customers (company_id, name, phone) VALUES (?, 'Meena Stores', '9876543210')",
                       {company});
        const int64_t group =
            insert("INSERT INTO acc_groups (company_id, name, nature) VALUES (?, 'Kept Debtors', 'asset')", {company});
        // The code is built from the customer's id, so id 7 gives "party:c:7". allocate() books
        // its receipts on this ledger, and a later step clears the code.
        ledger = insert("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (?, ?, 'Meena Stores', ?)",
                        {company, group, "party:c:" + std::to_string(meena)});
    }

    int64_t rupee_invoice(const std::string& no, double goods, int age) {
        NewInvoice n = domestic_invoice();
        n.no = no;
        n.date = days_ago(age);
        // Tax is 18% on top of the goods, so goods of 1000 make a bill of 1180. The amounts in the
        // tests are chosen against that total, not against the goods.
        n.goods = {{.description = "Shirts", .quantity = 1, .unit_price = goods, .taxable = goods, .igst = goods * 0.18,
                    .gst_rate = 18}};
        const int64_t id = add_invoice(n);
        exec("UPDATE invoices SET customer_id = ? WHERE id = ?", {meena, id});
        return id;
    }
    int64_t sales_bill(const std::string& no, double total, int age) {
        // No tax is added here: the subtotal, the grand total and the single item below all carry
        // the same amount, so a bill of 300 is settled by exactly 300.
        const int64_t id = insert(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, items_subtotal, "
            "grand_total) VALUES (?, ?, ?, ?, 'INR', 'unpaid', ?, ?)",
            {company, meena, no, days_ago(age), total, total});
        exec("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable) VALUES (?, 'Towels', 1, ?, ?)",
             {id, total, total});
        return id;
    }
    // `kind` is "invoice" or "sales_bill", the same words the kept table uses. A failed ASSERT
    // leaves only this helper and the test goes on, so the check after it may report further
    // failures.
    void pay(const std::string& kind, int64_t bill, const std::string& amount) {
        auto r = as(owner, company).post_form("/customers/" + std::to_string(meena) + "/payments",
                                              {{"source_type", kind},
                                               {"source_id", std::to_string(bill)},
                                               {"amount", amount},
                                               {"payment_date", days_ago(0)},
                                               {"method", "UPI"}});
        ASSERT_TRUE(r);
        ASSERT_LT(r->status, 400);
    }
    // A receipt naming `ref` on the party's ledger.
    int64_t allocate(const std::string& ref, double amount) {
        // The voucher and its allocation are committed together, so no reader sees a receipt
        // without its reference. The bill is named only by the text of `ref`; no bill id is
        // stored.
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate) VALUES (?, 'Receipt', ?, ?)",
                   {company, "R-" + ref, days_ago(0)});
        // Read before the next insert, which would replace the last inserted id.
        const int64_t voucher = d->last_insert_id();
        d->execute("INSERT INTO acc_bill_allocs (voucher_id, ledger_id, bill_ref, bill_type, amount, side) "
                   "VALUES (?, ?, ?, 'Agst Ref', ?, -1)",
                   {voucher, ledger, ref, amount});
        tx.commit();
        return voucher;
    }

    // The fixed order by kind and bill id lets two readings be compared row by row. Rows of all
    // companies are included.
    std::vector<std::vector<Value>> kept_rows() {
        std::vector<std::vector<Value>> out;
        for (const auto& r : srv().db()->query(
                 "SELECT kind, bill_id, company_id, ref_key, total, received, balance, state, currency, due_day, "
                 "party, party_key, number, phone, balance_paise FROM bill_pay_states ORDER BY kind, bill_id"))
            out.push_back(r.values());
        return out;
    }

    // The pages read the kept states; each must equal what the walk of
    // every payment gives now, and the pending list from them must equal
    // the list worked out afresh.
    void check(const std::string& step) {
        SCOPED_TRACE(step);
        // The pages must be asked before the kept rows are read: a write may have left bills
        // without a row, and it is a page's read that fills them in.
        auto r = as(owner, company).get("/reports/pending-payments");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        ASSERT_EQ(as(owner, company).get("/dashboard")->status, 200);
        const auto kept = kept_rows();
        // This count spans all companies, while the pages and the refresh below are given only
        // `company`, so check() is meant for tests whose bills all belong to that one.
        EXPECT_EQ(int64_t(kept.size()),
                  count("SELECT (SELECT COUNT(*) FROM invoices) + (SELECT COUNT(*) FROM sales_bills)"));
        auto d = srv().db();
        // Called outside a transaction, so these two take the kept states; the same calls are
        // repeated below inside one to get the reference.
        const auto listed = extras::pending_rows(*d, company, 30);
        const int overdue = extras::overdue_count(*d, company);
        std::vector<extras::PendingRow> walked;
        int walked_overdue = 0;
        {
            // Inside a transaction the list is worked out afresh, not read.
            Transaction snapshot(*d, Transaction::Deferred);
            walked = extras::pending_rows(*d, company, 30);
            walked_overdue = extras::overdue_count(*d, company);
            snapshot.commit();
        }
        EXPECT_EQ(overdue, walked_overdue);
        // Sizes are asserted first because the loop indexes both lists by the same position.
        // Amounts are then compared exactly, with no tolerance, so both ways of working must round
        // alike.
        ASSERT_EQ(listed.size(), walked.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].number, walked[i].number);
            EXPECT_EQ(listed[i].kind, walked[i].kind);
            EXPECT_EQ(listed[i].total, walked[i].total);
            EXPECT_EQ(listed[i].balance, walked[i].balance);
            EXPECT_EQ(listed[i].currency, walked[i].currency);
            EXPECT_EQ(listed[i].days, walked[i].days);
        }
        {
            Transaction tx(*d);
            // Emptying the table makes the refresh rebuild each row, so a stale one cannot survive
            // into the reference. The rebuilt rows stay, and the next step therefore starts from a
            // full table that its own write has to make out of date.
            d->execute("DELETE FROM bill_pay_states");
            tx.commit();
        }
        ASSERT_TRUE(pay_states::refresh(*d, company));
        const auto fresh = kept_rows();
        ASSERT_EQ(kept.size(), fresh.size());
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], fresh[i]) << "row " << i;
    }
    std::string state_of(const char* kind, int64_t id) {
        // Reads the stored state as it stands and refreshes nothing, so call it after check() has
        // brought the rows up to date.
        return srv().db()->scalar("SELECT state FROM bill_pay_states WHERE kind = ? AND bill_id = ?", {kind, id})
            .as_text();
    }

    int64_t meena = 0, ledger = 0;
};

// One continuous history of the same bills, not separate cases: each step starts from what the
// step before left, so moving or removing one changes the states expected later.
TEST_F(PayStates, KeptStatesFollowEveryWriterOfABill) {
    const int64_t a = rupee_invoice("INV/1", 1000, 40);
    const int64_t b = rupee_invoice("inv/2", 500, 35);
    const int64_t tamil = rupee_invoice("பில்/3", 200, 50);
    NewInvoice e = export_invoice();
    e.no = "EXP/9";
    e.date = days_ago(45);
    const int64_t usd = add_invoice(e);
    const int64_t s1 = sales_bill("S/1", 300, 60);
    const int64_t s2 = sales_bill("S/2", 400, 5);
    check("made");
    EXPECT_EQ(state_of("invoice", a), "unpaid");

    // 400 of 1180 leaves 780 open, hence "partial".
    pay("invoice", a, "400");
    check("part paid");
    EXPECT_EQ(state_of("invoice", a), "partial");
    pay("sales_bill", s1, "300");
    check("paid in full");
    EXPECT_EQ(state_of("sales_bill", s1), "paid");

    // Receipts naming bills by reference, in other letter case and in Tamil.
    allocate("INV/2", 200);
    check("allocated in other case");
    EXPECT_EQ(state_of("invoice", b), "partial");
    // The bill is 200 plus 36 tax, so 250 is 14 too much. An overpaid bill has no state of its own
    // and reads "paid".
    const int64_t over = allocate("பில்/3", 250);
    check("over-allocated in Tamil");
    EXPECT_EQ(state_of("invoice", tamil), "paid");
    allocate("s/2", 400);
    check("sales bill allocated");
    EXPECT_EQ(state_of("sales_bill", s2), "paid");
    // Only the voucher is deleted here, yet the bill must fall back to "unpaid", so the allocation
    // has to stop counting along with its voucher.
    exec("DELETE FROM acc_vouchers WHERE id = ?", {over});
    check("voucher deleted");
    EXPECT_EQ(state_of("invoice", tamil), "unpaid");

    // The export invoice is settled in dollars by its realisation.
    exec("INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate) "
         "VALUES (?, ?, ?, 500, 83)",
         {company, usd, days_ago(1)});
    check("realised in part");
    EXPECT_EQ(state_of("invoice", usd), "partial");
    // Changes the existing realisation and adds no second one, so the amount received goes from
    // 500 to 1235, not to 1735.
    exec("UPDATE export_realizations SET amount_fc = 1235 WHERE invoice_id = ?", {usd});
    check("realised in full");
    EXPECT_EQ(state_of("invoice", usd), "paid");

    // Edits: more goods, a changed number, a renamed party ledger.
    exec("UPDATE invoice_items SET taxable_value = 2000, igst_amount = 360 WHERE invoice_id = ?", {a});
    // The bill is now 2000 plus 360, so the 400 paid earlier leaves 1960 open.
    check("goods edited");
    // The receipt of 200 still names INV/2, which no bill carries any more, so this bill loses it
    // and returns to "unpaid".
    exec("UPDATE invoices SET invoice_no = 'INV/2-B' WHERE id = ?", {b});
    check("renumbered");
    EXPECT_EQ(state_of("invoice", b), "unpaid");
    exec("UPDATE acc_ledgers SET code = '' WHERE id = ?", {ledger});
    check("ledger code cleared");
    exec("UPDATE sales_bills SET grand_total = 500, items_subtotal = 500 WHERE id = ?", {s2});
    check("sales bill edited");
    // The list shows a bill's party by its customer's name and phone.
    exec("UPDATE customers SET name = 'Meena Traders', phone = '9000011111' WHERE id = ?", {meena});
    check("customer renamed");

    // Cancel and restore through the invoice page, then delete.
    auto c = as(owner, company);
    ASSERT_LT(c.post_form("/invoices/" + std::to_string(a) + "/status", {{"status", "cancelled"}})->status, 400);
    check("cancelled");
    // A cancelled invoice keeps its row under a state of its own; check() has just required one
    // row for each invoice, cancelled ones included.
    EXPECT_EQ(state_of("invoice", a), "cancelled");
    ASSERT_LT(c.post_form("/invoices/" + std::to_string(a) + "/status", {{"status", "unpaid"}})->status, 400);
    check("restored");
    ASSERT_LT(c.post_form("/invoices/" + std::to_string(b) + "/delete", {})->status, 400);
    check("deleted");
    // Asks for this bill by id, as a direct proof that its row went with it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_pay_states WHERE kind = 'invoice' AND bill_id = ?", {b}), 0);
    exec("DELETE FROM customer_payments WHERE invoice_id = ?", {a});
    check("payment deleted");
    exec("DELETE FROM sales_bills WHERE id = ?", {s1});
    check("sales bill deleted");
}

// The pages' one read of the kept states: a snapshot in which every bill has
// its row, the missing ones kept first; inside the caller's own transaction
// nothing is written and no snapshot is opened.
TEST_F(PayStates, TheSharedReadKeepsOnlyWhatIsMissing) {
    rupee_invoice("INV/1", 1000, 40);
    const int64_t bill = sales_bill("S/1", 300, 60);
    auto d = srv().db();
    auto kept = [&] { return d->scalar("SELECT COUNT(*) FROM bill_pay_states").as_int(); };
    // `where` is appended straight to the statement, so it needs its leading space, and an empty
    // string clears the whole table. The delete is committed so that the read under test starts
    // outside any transaction.
    auto dropped_rows = [&](const char* where) {
        Transaction tx(*d);
        d->execute(std::string("DELETE FROM bill_pay_states") + where);
        tx.commit();
    };
    ASSERT_TRUE(pay_states::refresh(*d, company));
    struct Case {
        const char* step;
        const char* dropped;  // what a write dropped before the read
    };
    // Each pass ends with both rows kept again, so the next one drops from a full table. A null
    // `dropped` means no write at all, unlike the empty string, which deletes everything.
    for (const Case& c : {Case{"all kept", nullptr}, Case{"one dropped", " WHERE kind = 'sales_bill'"},
                          Case{"none kept", ""}}) {
        SCOPED_TRACE(c.step);
        if (c.dropped) dropped_rows(c.dropped);
        // The caller owns the snapshot: the read opens it in this optional, and it stays open
        // until the commit at the end of the pass.
        std::optional<Transaction> snapshot;
        ASSERT_TRUE(pay_states::read_with_all_kept(*d, company, snapshot));
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_TRUE(d->in_transaction());
        EXPECT_EQ(kept(), 2);
        EXPECT_EQ(d->scalar("SELECT state FROM bill_pay_states WHERE kind = 'sales_bill' AND bill_id = ?", {bill})
                      .as_text(),
                  "unpaid");
        snapshot->commit();
    }
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "inside a transaction, rows missing" : "inside a transaction, all kept");
        Transaction tx(*d, Transaction::Deferred);
        if (missing) d->execute("DELETE FROM bill_pay_states WHERE kind = 'invoice'");
        std::optional<Transaction> snapshot;
        // With a row missing the read answers false, because it may not fill the gap inside a
        // transaction it did not open; the count below stays at 1 to show that it wrote nothing.
        EXPECT_EQ(pay_states::read_with_all_kept(*d, company, snapshot), !missing);
        EXPECT_FALSE(snapshot.has_value());
        EXPECT_EQ(kept(), missing ? 1 : 2);
    }
    // The loop never commits its transaction, so the delete is rolled back at the end of the pass
    // and both rows are there again.
    EXPECT_EQ(kept(), 2);
}

// The quick check that every bill has its kept row says what looking up
// each bill's row says, for both companies, through every write that leaves
// a bill without one: a new bill, a dropped row, a bill moved to another
// company, a bill deleted.
TEST_F(PayStates, TheQuickCheckAgreesWithEveryBillLookedUp) {
    rupee_invoice("INV/1", 1000, 40);
    const int64_t bill = sales_bill("S/1", 300, 60);
    const int64_t other = srv().add_company(owner, "Other Traders");
    auto d = srv().db();
    // The slow reference answer. It matches rows by kind and bill id without looking at the row's
    // company, so a moved bill counts as missing only if its old row is really gone. A company
    // without bills gives true.
    auto each_has_its_row = [&](int64_t cid) {
        return d->scalar("SELECT NOT EXISTS (SELECT 1 FROM invoices i WHERE i.company_id = ?1 AND NOT EXISTS "
                         "(SELECT 1 FROM bill_pay_states s WHERE s.kind = 'invoice' AND s.bill_id = i.id)) "
                         "AND NOT EXISTS (SELECT 1 FROM sales_bills b WHERE b.company_id = ?1 AND NOT EXISTS "
                         "(SELECT 1 FROM bill_pay_states s WHERE s.kind = 'sales_bill' AND s.bill_id = b.id))",
                         {cid})
                   .as_int() != 0;
    };
    struct Case {
        const char* step;
        std::function<void()> write;
        bool company_kept, other_kept;
    };
    // The order matters: the last case deletes the bill that the one before it moved, and the
    // dropped rows include the invoice added by the second case.
    const Case cases[] = {
        {"all kept", [] {}, true, true},
        {"a new invoice", [&] { rupee_invoice("INV/2", 500, 5); }, false, true},
        {"a row dropped", [&] { exec("DELETE FROM bill_pay_states WHERE kind = 'invoice'"); }, false, true},
        {"a sales bill moved to the other company",
         [&] { exec("UPDATE sales_bills SET company_id = ? WHERE id = ?", {other, bill}); }, true, false},
        {"the moved bill deleted", [&] { exec("DELETE FROM sales_bills WHERE id = ?", {bill}); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        for (const int64_t cid : {company, other}) {
            // Both companies are made complete before each write, so a false answer afterwards can
            // come only from that write.
            ASSERT_TRUE(pay_states::refresh(*d, cid));
            ASSERT_TRUE(each_has_its_row(cid));
        }
        c.write();
        EXPECT_EQ(pay_states::complete(*d, company), c.company_kept);
        EXPECT_EQ(pay_states::complete(*d, other), c.other_kept);
        // The fixed expectations above guard against both answers being wrong in the same way;
        // this line ties the quick check to the slow one.
        for (const int64_t cid : {company, other}) EXPECT_EQ(pay_states::complete(*d, cid), each_has_its_row(cid));
    }
}

TEST_F(PayStates, AnOlderFileGetsTheKeptTableFilled) {
    const int64_t a = rupee_invoice("INV/1", 1000, 40);
    sales_bill("S/1", 300, 60);
    pay("invoice", a, "1180");
    {
        auto d = srv().db();
        Transaction tx(*d);
        // An underscore matches any character in LIKE, hence the escapes. The triggers must go as
        // well as the table: one left on another table that still wrote to bill_pay_states would
        // make the payment insert below fail.
        for (const auto& r : d->query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                      "'bill\\_pay\\_states\\_%' ESCAPE '\\'"))
            d->exec_script("DROP TRIGGER " + r.s("name"));
        d->exec_script("DROP TABLE bill_pay_states");
        // Written by a program that kept no states.
        d->execute("INSERT INTO customer_payments (company_id, customer_id, sales_bill_id, amount, payment_date, "
                   "method) VALUES (?, ?, (SELECT id FROM sales_bills), 100, ?, 'Cash')",
                   {company, meena, days_ago(0)});
        tx.commit();
        init_steps::full_run(*d);
    }
    // The schema run creates the table but leaves it empty; the rows appear only when check()
    // first opens the pages.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_pay_states"), 0);
    check("opened");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_pay_states"), 2);
    EXPECT_EQ(state_of("invoice", a), "paid");
    // 100 of 300 was paid while no table existed, so "partial" shows that the fill counts payments
    // made before it. There is just one sales bill, so its id needs no filter.
    EXPECT_EQ(state_of("sales_bill", srv().db()->scalar("SELECT id FROM sales_bills").as_int()), "partial");
}

TEST_F(PayStates, AKeptTableOfAnOlderLayoutGetsTheListsColumns) {
    rupee_invoice("INV/1", 1000, 40);
    sales_bill("S/1", 300, 60);
    {
        auto d = srv().db();
        Transaction tx(*d);
        d->exec_script(
            "DROP TABLE bill_pay_states;"
            "CREATE TABLE bill_pay_states (kind TEXT NOT NULL, bill_id INTEGER NOT NULL, company_id INTEGER NOT NULL "
            "REFERENCES companies(id) ON DELETE CASCADE, ref_key TEXT NOT NULL, total REAL NOT NULL, received REAL "
            "NOT NULL, balance REAL NOT NULL, state TEXT NOT NULL, currency TEXT NOT NULL, PRIMARY KEY (kind, "
            "bill_id));");
        // The row is right for its bill, 1000 plus 180 and nothing paid, but its layout has no
        // place for the party, the due day and the other later columns.
        d->execute(
            "INSERT INTO bill_pay_states VALUES ('invoice', (SELECT id FROM invoices), ?, 'inv/1', 1180, 0, "
            "1180, 'unpaid', 'INR')",
            {company});
        tx.commit();
        init_steps::full_run(*d);
    }
    // The old row is discarded, not carried over with gaps, so both bills are worked out anew at
    // the next read.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_pay_states"), 0);
    check("opened");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_pay_states WHERE party = 'Meena Stores' AND due_day IS NOT NULL"), 2);
}

}  // namespace
}  // namespace vl
