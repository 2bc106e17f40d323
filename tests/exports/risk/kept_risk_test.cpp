// The customers' kept risk figures stay what a fresh working-out of their
// bills gives, through bills made, paid, paid late, realised, allocated by
// reference, edited, moved to another customer, cancelled and deleted; a
// missing trigger shows; a read inside a transaction or while an import runs
// keeps nothing; and an older file without the kept table opens and gets it
// filled.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/db/long_write.h"
#include "core/schema/init_db_steps.h"
#include "exports/risk/risk.h"
#include "tests/exports/export_fixture.h"

using namespace vl;
using namespace vl::test;
using namespace vl::exports;

namespace {

std::string days_ago(int n) { return iso(std::chrono::sys_days(local_today()) - std::chrono::days(n)); }

class KeptRisk : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        meena = customer("Meena Stores");
        ravi = customer("Ravi Traders");
        quiet = customer("Quiet Buyer");
        const int64_t group =
            insert("INSERT INTO acc_groups (company_id, name, nature) VALUES (?, 'Kept Debtors', 'asset')", {company});
        ledger = insert("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (?, ?, 'Meena Stores', ?)",
                        {company, group, "party:c:" + std::to_string(meena)});
    }

    int64_t rupee_invoice(int64_t buyer, const std::string& no, int age, double amount) {
        return invoice({.no = no, .date = days_ago(age), .currency = "INR", .rate = 1.0, .type = "domestic",
                        .amount = amount, .customer = "Buyer", .customer_id = buyer, .terms = "30 days"});
    }
    int64_t sales_bill(int64_t buyer, const std::string& no, int age, double total) {
        const int64_t id = insert(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, items_subtotal, "
            "grand_total) VALUES (?, ?, ?, ?, 'INR', 'unpaid', ?, ?)",
            {company, buyer, no, days_ago(age), total, total});
        exec("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable) VALUES (?, 'Towels', 1, ?, ?)",
             {id, total, total});
        return id;
    }
    // A receipt through the customer's ledger page.
    void pay(int64_t buyer, const std::string& kind, int64_t bill, const std::string& amount, int age) {
        auto r = as(owner, company).post_form("/customers/" + std::to_string(buyer) + "/payments",
                                              {{"source_type", kind},
                                               {"source_id", std::to_string(bill)},
                                               {"amount", amount},
                                               {"payment_date", days_ago(age)},
                                               {"method", "UPI"}});
        ASSERT_TRUE(r);
        ASSERT_LT(r->status, 400);
    }
    // A receipt voucher naming `ref` on Meena's party ledger.
    int64_t allocate(const std::string& ref, double amount) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate) VALUES (?, 'Receipt', ?, ?)",
                   {company, "R-" + ref, days_ago(0)});
        const int64_t voucher = d->last_insert_id();
        d->execute("INSERT INTO acc_bill_allocs (voucher_id, ledger_id, bill_ref, bill_type, amount, side) "
                   "VALUES (?, ?, ?, 'Agst Ref', ?, -1)",
                   {voucher, ledger, ref, amount});
        tx.commit();
        return voucher;
    }

    std::vector<std::vector<Value>> kept_rows() {
        std::vector<std::vector<Value>> out;
        for (const auto& r : srv().db()->query("SELECT * FROM customer_risk_sums ORDER BY customer_id"))
            out.push_back(r.values());
        return out;
    }
    std::vector<int64_t> customers() {
        std::vector<int64_t> ids;
        for (const auto& r : srv().db()->query("SELECT id FROM customers WHERE company_id = ? ORDER BY id", {company}))
            ids.push_back(r.i("id"));
        return ids;
    }

    // The list page keeps its customers' figures; the records read from them
    // must be the ones worked out afresh from the bills, and the kept rows
    // the ones a fresh keeping writes. Answers whether they all agreed.
    bool agrees(const std::string& step) {
        SCOPED_TRACE(step);
        auto page = as(owner, company).get("/customers");
        EXPECT_TRUE(page);
        if (!page) return false;
        EXPECT_EQ(page->status, 200);
        auto d = srv().db();
        const auto kept = kept_rows();
        EXPECT_EQ(kept.size(), customers().size());
        const auto read = risk_by_customer_id(*d, company_row(), customers());
        std::map<int64_t, RiskRecord> fresh;
        for (auto& [key, r] : customer_risk(*d, company_row()))
            if (r.customer_id) fresh.emplace(*r.customer_id, r);
        bool same = read.size() == fresh.size();
        EXPECT_EQ(read.size(), fresh.size());
        for (const auto& [id, r] : read) {
            const RiskRecord& f = fresh[id];
            const bool equal = r.name == f.name && r.bills == f.bills && r.late == f.late && r.overdue == f.overdue &&
                               r.oldest == f.oldest && r.outstanding == f.outstanding && r.billed == f.billed &&
                               r.foreign_open == f.foreign_open && r.score == f.score && r.level == f.level &&
                               r.label == f.label && r.tips == f.tips && r.tip == f.tip;
            if (!equal) same = false;
            // The badge the list shows.
            const std::string badge = "<span class=\"risk risk-" + f.level + "\">" + f.label + " " +
                                      std::to_string(f.score) + "</span>";
            if (!has(page, badge)) same = false;
        }
        {
            Transaction tx(*d);
            d->execute("DELETE FROM customer_risk_sums");
            tx.commit();
        }
        EXPECT_TRUE(keep_risk(*d, company_row(), customers()));
        if (kept_rows() != kept) same = false;
        return same;
    }
    void check(const std::string& step) { EXPECT_TRUE(agrees(step)) << step; }

    int64_t meena = 0, ravi = 0, quiet = 0, ledger = 0;
};

TEST_F(KeptRisk, KeptFiguresFollowEveryWriterOfACustomersBills) {
    const int64_t a = rupee_invoice(meena, "INV/1", 80, 1000);
    const int64_t b = rupee_invoice(meena, "INV/2", 45, 500);
    const int64_t r1 = rupee_invoice(ravi, "INV/3", 10, 700);
    const int64_t usd = invoice({.no = "EXP/9", .date = days_ago(100), .rate = 80.0, .amount = 300,
                                 .customer = "Meena Stores", .customer_id = meena});
    const int64_t s1 = sales_bill(ravi, "S/1", 60, 300);
    check("made");

    // Paid on time, then the rest paid late: the last payment date counts.
    pay(meena, "invoice", a, "400", 70);
    check("part paid");
    pay(meena, "invoice", a, "780", 1);
    check("paid late");
    pay(ravi, "sales_bill", s1, "300", 50);
    check("sales bill paid on time");
    exec("UPDATE customer_payments SET payment_date = ? WHERE sales_bill_id = ?", {days_ago(2), s1});
    check("payment moved after the due date");
    exec("DELETE FROM customer_payments WHERE invoice_id = ? AND amount = 780", {a});
    check("payment deleted");

    // "Agst Ref" receipts on the party ledger, and their voucher removed.
    const int64_t voucher = allocate("inv/2", 590);
    check("allocated by reference");
    exec("DELETE FROM acc_vouchers WHERE id = ?", {voucher});
    check("receipt voucher deleted");

    // The dollar invoice is realised through its page, late, then removed.
    auto c = as(owner, company);
    ASSERT_EQ(c.post_form("/exports/" + std::to_string(usd) + "/realize",
                          {{"realized_on", days_ago(3)}, {"amount_fc", "300"}, {"exchange_rate", "82"}})
                  ->status,
              302);
    check("realised");
    exec("UPDATE export_realizations SET realized_on = ? WHERE invoice_id = ?", {days_ago(90), usd});
    check("realised on time");
    const int64_t rid =
        srv().db()->scalar("SELECT id FROM export_realizations WHERE invoice_id = ?", {usd}).as_int();
    ASSERT_LT(c.post_form("/exports/" + std::to_string(usd) + "/realization/" + std::to_string(rid) + "/delete", {})
                  ->status,
              400);
    check("realisation removed");

    // Edits: terms, goods, another customer, a cancelled bill, a deleted one.
    exec("UPDATE invoices SET payment_terms = '5 days' WHERE id = ?", {r1});
    check("terms shortened");
    exec("UPDATE invoice_items SET taxable_value = 2000 WHERE invoice_id = ?", {b});
    check("goods edited");
    exec("UPDATE invoices SET customer_id = ? WHERE id = ?", {quiet, b});
    check("moved to another customer");
    exec("UPDATE sales_bills SET status = 'cancelled' WHERE id = ?", {s1});
    check("sales bill cancelled");
    ASSERT_LT(c.post_form("/invoices/" + std::to_string(r1) + "/delete", {})->status, 400);
    check("invoice deleted");
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = ?", {r1}), 0);
    exec("DELETE FROM customers WHERE id = ?", {quiet});
    check("customer deleted");
}

TEST_F(KeptRisk, AMissingTriggerLeavesAFigureBehind) {
    struct Case {
        const char* trigger;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"customer_risk_sums_invoices_i", [&] { rupee_invoice(ravi, "NEW/1", 90, 100); }},
        {"customer_risk_sums_pay_states_d", [&] { allocate("inv/1", 1180); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.trigger);
        exec("DELETE FROM invoices");
        rupee_invoice(meena, "INV/1", 80, 1000);
        rupee_invoice(ravi, "INV/2", 80, 1000);
        ASSERT_TRUE(agrees("before"));
        exec(std::string("DROP TRIGGER ") + k.trigger);
        k.write();
        EXPECT_FALSE(agrees("without the trigger"));
        {
            auto d = srv().db();
            Transaction tx(*d);
            init_steps::add_customer_risk_sums(*d);
            tx.commit();
        }
        EXPECT_TRUE(agrees("with the trigger again"));
    }
}

TEST_F(KeptRisk, AReadInsideATransactionKeepsNothing) {
    const int64_t a = rupee_invoice(meena, "INV/1", 80, 1000);
    pay(meena, "invoice", a, "100", 1);
    auto d = srv().db();
    std::map<int64_t, RiskRecord> read;
    {
        Transaction snapshot(*d, Transaction::Deferred);
        EXPECT_FALSE(keep_risk(*d, company_row(), customers()));
        read = risk_by_customer_id(*d, company_row(), customers());
        snapshot.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM customer_risk_sums"), 0);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[meena].bills, 1);
    EXPECT_EQ(read[meena].overdue, 1);
    EXPECT_EQ(read[meena].oldest, 50);
    check("kept afterwards");
    EXPECT_EQ(count("SELECT COUNT(*) FROM customer_risk_sums"), 3);
}

// The list opened while a background import writes shows the badges a fresh
// working-out gives, and keeps neither figures nor payment states until the
// import is done.
// While a background import runs, the list works its badges out from the
// kept payment states and keeps nothing itself (the import keeps the states
// of the bills it writes); once it is done the list keeps them again.
TEST_F(KeptRisk, TheListOpenedDuringABackgroundImportKeepsNothing) {
    const int64_t a = rupee_invoice(meena, "INV/1", 80, 1000);
    pay(meena, "invoice", a, "100", 1);
    sales_bill(ravi, "SB/1", 45, 500);
    auto rows = [&](const std::string& table) {
        return srv().db()->query_one("SELECT COUNT(*) AS n FROM " + table)->i("n");
    };
    {
        const LongWriteRunning importing;
        auto page = as(owner, company).get("/customers");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        for (auto& [key, f] : customer_risk(*srv().db(), company_row()))
            EXPECT_TRUE(has(page, "<span class=\"risk risk-" + f.level + "\">" + f.label + " " +
                                      std::to_string(f.score) + "</span>"))
                << f.name;
        EXPECT_FALSE(keep_risk(*srv().db(), company_row(), customers()));
        EXPECT_EQ(rows("customer_risk_sums"), 0);
        EXPECT_EQ(rows("bill_pay_states"), 0);
    }
    check("kept once the import is done");
    EXPECT_EQ(rows("customer_risk_sums"), 3);
}

TEST_F(KeptRisk, AnOlderFileWithoutTheKeptTableOpensAndFillsIt) {
    const int64_t a = rupee_invoice(meena, "INV/1", 80, 1000);
    sales_bill(ravi, "S/1", 60, 300);
    check("kept");
    {
        auto d = srv().db();
        Transaction tx(*d);
        for (const auto& r : d->query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                      "'customer\\_risk\\_sums\\_%' ESCAPE '\\'"))
            d->exec_script("DROP TRIGGER " + r.s("name"));
        d->exec_script("DROP TABLE customer_risk_sums");
        // Written by a program that kept no figures.
        d->execute("INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, method) "
                   "VALUES (?, ?, ?, 1180, ?, 'Cash')",
                   {company, meena, a, days_ago(1)});
        tx.commit();
    }
    init_steps::full_run(*srv().db());
    EXPECT_EQ(count("SELECT COUNT(*) FROM customer_risk_sums"), 0);
    check("opened");
    EXPECT_EQ(risk_by_customer_id(*srv().db(), company_row(), customers())[meena].late, 1);
}

}  // namespace
