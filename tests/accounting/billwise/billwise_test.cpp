// Payment states and open bills, read from a billing.db whose documents are
// stored as their saves store them, whose automatic vouchers come from the
// real rebuild and whose typed vouchers come from the real voucher save.
#include <gtest/gtest.h>

#include <stdexcept>

#include "accounting/billwise/billwise.h"
#include "accounting/vouchers/vouchers.h"
#include "core/money/rounding.h"
#include "tests/accounting/posting/posting_fixture.h"

namespace vl::accounting::billwise {
namespace {

struct RuleCase {
    const char* why;
    double total, received;
    const char* status;
    const char* state;
    double shown_received, balance;
};

TEST(BillState, TheRuleAtItsBordersAndForStoredStatuses) {
    const RuleCase cases[] = {
        {"a bill of 0 is paid", 0, 0, "unpaid", "paid", 0, 0},
        {"stored paid with nothing received counts as received", 500, 0, "paid", "paid", 500, 0},
        {"stored paid but money entered: the money decides", 500, 100, "paid", "partial", 100, 400},
        {"over-payment is cut to the total", 500, 600, "", "paid", 500, 0},
        {"cancelled keeps what was received, balance never below 0", 500, 600, "cancelled", "cancelled", 600, 0},
        {"cancelled with part received", 500, 100, "cancelled", "cancelled", 100, 400},
        {"0.004 received is nothing", 100, 0.004, "unpaid", "unpaid", 0, 100},
        {"0.006 received rounds to a paisa", 100, 0.006, "", "partial", 0.01, 99.99},
        {"a difference of 0.005 is paid", 100.005, 100, "", "paid", 100, 0},
        {"99.996 rounds to the total", 100, 99.996, "", "paid", 100, 0},
        {"one paisa short is partly paid", 100, 99.99, "", "partial", 99.99, 0.01},
        {"stored partial means nothing by itself", 100, 0, "partial", "unpaid", 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PayState p = state_of(rounding::binary(c.total), rounding::binary(c.received), c.status, "");
        EXPECT_EQ(p.state, c.state);
        EXPECT_DOUBLE_EQ(p.received.to_double(), c.shown_received);
        EXPECT_DOUBLE_EQ(p.balance.to_double(), c.balance);
        EXPECT_EQ(p.label, LABELS.at(c.state));
        EXPECT_EQ(p.currency, "INR");
    }
    EXPECT_EQ(label("partial"), "Partly Paid");
    EXPECT_EQ(label("on hold"), "On Hold");
    EXPECT_EQ(state_of(Money::from_paise(1000), Money(), "", "USD").currency, "USD");
}

class Billwise : public test::PostingDb {
protected:
    int64_t voucher(const std::string& vtype, const std::string& date, std::vector<VoucherLine> lines,
                    int64_t cid = 0, std::optional<int64_t> replace = std::nullopt) {
        Transaction tx(*db);
        VoucherInput v;
        v.vtype = vtype;
        v.vdate = date;
        v.lines = std::move(lines);
        v.voucher_id = replace;
        if (vtype == "receipt" || vtype == "payment") v.mode = "NEFT";
        int64_t id = save_voucher(*db, cid_or(cid), v);
        tx.commit();
        return id;
    }
    // A receipt into the bank from a party, with bill-wise lines (ref, type, amount).
    int64_t receipt(int64_t party_ledger, const std::string& date,
                    std::vector<std::tuple<std::string, std::string, double>> bills, int64_t cid = 0) {
        double sum = 0;
        std::vector<VoucherLine> lines;
        for (auto& [ref, type, amount] : bills) {
            lines.push_back({party_ledger, std::nullopt, amount, true, ref, type});
            sum += amount;
        }
        lines.insert(lines.begin(), VoucherLine{ledger("bank", cid_or(cid)), sum, std::nullopt});
        return voucher("receipt", date, lines, cid);
    }
    Row invoice_row(int64_t id) { return *db->query_one("SELECT * FROM invoices WHERE id = ?", {id}); }
    Row sales_bill_row(int64_t id) { return *db->query_one("SELECT * FROM sales_bills WHERE id = ?", {id}); }
    void set_opening(int64_t ledger_id, double opening) {
        Transaction tx(*db);
        db->execute("UPDATE acc_ledgers SET opening = ? WHERE id = ?", {opening, ledger_id});
        tx.commit();
    }
};

TEST_F(Billwise, InvoiceStatesFromPaymentsRealisationsAndNamedReceipts) {
    const int64_t meena = customer("Meena Stores"), globe = customer("Globe Imports");
    // A rupee invoice settled by a typed receipt whose reference differs only in letter case.
    const int64_t inr = invoice({.no = "EXP-7", .customer_id = meena, .items = {{1000}}});
    // A dollar invoice: a rupee receipt naming it does not settle it; its realisation counts in dollars.
    const int64_t usd = invoice({.no = "EXP-8", .customer_id = globe, .currency = "USD", .rate = 80.0,
                                 .items = {{100}}});
    // A rupee export invoice realised in part: the realisation's own receipt names
    // it in the books, and it must not be counted twice.
    const int64_t half = invoice({.no = "EXP-9", .customer_id = globe, .items = {{1000}}});
    // Stored as paid with nothing entered.
    const int64_t marked = invoice({.no = "EXP-10", .customer_id = meena, .status = "paid", .items = {{300}}});
    const int64_t gone = invoice({.no = "EXP-11", .customer_id = meena, .status = "cancelled", .items = {{50}}});
    realization(usd, 60, 82.5);
    realization(half, 500, 1);
    customer_payment(inr, Value(), meena, 200);
    rebuild();
    const int64_t meena_l = ledger("party:c:" + std::to_string(meena));
    const int64_t globe_l = ledger("party:c:" + std::to_string(globe));
    receipt(meena_l, "2026-05-01", {{"exp-7", "Agst Ref", 800}});
    receipt(globe_l, "2026-05-01", {{"EXP-8", "Agst Ref", 4000}});

    // Another company with the same numbers and a receipt of its own changes nothing here.
    const int64_t other = add_company("Other Co");
    const int64_t other_c = customer("Meena Stores", other);
    invoice({.no = "EXP-7", .customer_id = other_c, .items = {{1000}}, .cid = other});
    rebuild(other);
    receipt(ledger("party:c:" + std::to_string(other_c), other), "2026-05-01", {{"EXP-9", "Agst Ref", 999}}, other);

    Index index(*db, company);
    struct Want {
        int64_t id;
        double total;
        const char* state;
        double received, balance;
        const char* currency;
    };
    const Want wants[] = {
        {inr, 1000, "paid", 1000, 0, "INR"},
        {usd, 100, "partial", 60, 40, "USD"},
        {half, 1000, "partial", 500, 500, "INR"},
        {marked, 300, "paid", 300, 0, "INR"},
        {gone, 50, "cancelled", 0, 50, "INR"},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.id);
        const Row row = invoice_row(w.id);
        PayState p = invoice_state(index, row, Decimal::from_double(w.total));
        EXPECT_EQ(p.state, w.state);
        EXPECT_DOUBLE_EQ(p.received.to_double(), w.received);
        EXPECT_DOUBLE_EQ(p.balance.to_double(), w.balance);
        EXPECT_EQ(p.currency, w.currency);
        // A page that shows one bill asks without an index and sees the same.
        PayState single = invoice_state(*db, company, row, Decimal::from_double(w.total));
        EXPECT_EQ(single.state, w.state);
        EXPECT_DOUBLE_EQ(single.received.to_double(), w.received);
    }
    // The single-bill reader agrees with the index on the voucher side.
    EXPECT_DOUBLE_EQ(settled_for(*db, company, "invoice", invoice_row(inr)).to_double(), 800);
    EXPECT_DOUBLE_EQ(settled_for(*db, company, "invoice", invoice_row(usd)).to_double(), 60);
    EXPECT_DOUBLE_EQ(settled_for(*db, company, "invoice", invoice_row(half)).to_double(), 500);
    EXPECT_DOUBLE_EQ(index.settled(meena_l, "Exp-7", true).to_double(), 800);
    EXPECT_DOUBLE_EQ(index.settled(meena_l, "Exp-7", false).to_double(), 0);
}

TEST_F(Billwise, OtherBillsAndTheirParties) {
    const int64_t meena = customer("Meena Stores");
    const int64_t ravi = supplier("Ravi Yarns");
    const int64_t sb = sales_bill({.no = "SB-4", .customer_id = meena, .items = {{400}}});
    const int64_t pe = purchase_entry(ravi, "PE-2", {{250}});
    const int64_t pb = purchase_bill(Value(), "Kumar  Traders", "PB-3", 1, 120, 0, "[]");
    customer_payment(Value(), sb, meena, 100);
    rebuild();
    receipt(ledger("party:c:" + std::to_string(meena)), "2026-05-01", {{"sb-4", "Agst Ref", 50}});
    // A payment to the supplier naming the entry, and one to the older bill's
    // party, whose ledger is found by its name.
    const int64_t ravi_l = ledger("party:s:" + std::to_string(ravi));
    voucher("payment", "2026-05-02",
            {{ravi_l, 250.0, std::nullopt, true, "pe-2", "Agst Ref"}, {ledger("bank"), std::nullopt, 250.0}});
    const int64_t kumar_l =
        db->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND name = 'Kumar Traders'", {company}).as_int();
    ASSERT_NE(kumar_l, 0);
    voucher("payment", "2026-05-02",
            {{kumar_l, 20.0, std::nullopt, true, "PB-3", "Agst Ref"}, {ledger("bank"), std::nullopt, 20.0}});

    Index index(*db, company);
    PayState s = sales_bill_state(index, sales_bill_row(sb), 400);
    EXPECT_EQ(s.state, "partial");
    EXPECT_DOUBLE_EQ(s.received.to_double(), 150);
    PayState e = purchase_entry_state(index, *db->query_one("SELECT * FROM purchase_entries WHERE id = ?", {pe}), 250);
    EXPECT_EQ(e.state, "paid");
    PayState b = purchase_bill_state(index, *db->query_one("SELECT * FROM purchase_bills WHERE id = ?", {pb}), 120);
    EXPECT_EQ(b.state, "partial");
    EXPECT_DOUBLE_EQ(b.balance.to_double(), 100);
    EXPECT_DOUBLE_EQ(settled_for(*db, company, "purchase_bill", *db->query_one("SELECT * FROM purchase_bills WHERE id = ?", {pb})).to_double(), 20);
    EXPECT_DOUBLE_EQ(settled_for(*db, company, "sales_bill", sales_bill_row(sb)).to_double(), 50);
}

TEST_F(Billwise, PendingBillsNamedFirstThenOldestFirst) {
    const int64_t meena = customer("Meena Stores");
    invoice({.no = "A-1", .date = "2026-04-01", .customer_id = meena, .items = {{100}}});
    invoice({.no = "A-2", .date = "2026-04-02", .customer_id = meena, .items = {{200}}});
    invoice({.no = "A-3", .date = "2026-04-03", .customer_id = meena, .items = {{300}}});
    rebuild();
    const int64_t l = ledger("party:c:" + std::to_string(meena));
    // 150 named for A-2 (letter case differs), 30 named for a bill that does
    // not exist, 20 on account: A-2 gets 150, the other 50 pays A-1 first.
    const int64_t r = receipt(l, "2026-04-10", {{"a-2", "Agst Ref", 150}, {"NO-SUCH", "Agst Ref", 30},
                                                {"", "On Account", 20}});
    PendingBills p = pending_bills(*db, company, l, "receivable", "2026-04-30");
    ASSERT_EQ(p.bills.size(), 3u);
    EXPECT_EQ(p.bills[0].ref, "A-1");
    EXPECT_EQ(p.bills[0].date, "2026-04-01");
    EXPECT_DOUBLE_EQ(p.bills[0].pending.to_double(), 50);
    EXPECT_EQ(p.bills[1].ref, "A-2");
    EXPECT_DOUBLE_EQ(p.bills[1].pending.to_double(), 50);
    EXPECT_DOUBLE_EQ(p.bills[2].pending.to_double(), 300);
    EXPECT_TRUE(p.bills[2].voucher_id.has_value());
    EXPECT_DOUBLE_EQ(p.advance.to_double(), 0);
    EXPECT_DOUBLE_EQ(p.balance.to_double(), 400);

    // Editing that receipt: the bills as if it did not exist.
    PendingBills edit = pending_bills(*db, company, l, "receivable", "2026-04-30", r);
    EXPECT_DOUBLE_EQ(edit.balance.to_double(), 600);
    // A date before the receipt does not see it; an ISO time is read by its date.
    EXPECT_DOUBLE_EQ(pending_bills(*db, company, l, "receivable", "2026-04-09T23:59:00").balance.to_double(), 600);
    EXPECT_THROW(pending_bills(*db, company, l, "receivable", "soon"), std::invalid_argument);

    // Everything paid with money left: no bills, the money in advance.
    receipt(l, "2026-04-11", {{"", "On Account", 425}});
    PendingBills all = pending_bills(*db, company, l, "receivable", "2026-04-30");
    EXPECT_TRUE(all.bills.empty());
    EXPECT_DOUBLE_EQ(all.advance.to_double(), 25);
    EXPECT_DOUBLE_EQ(all.balance.to_double(), -25);

    // The ledger seen from another company: nothing.
    const int64_t other = add_company("Other Co");
    PendingBills none = pending_bills(*db, other, l, "receivable", "2026-04-30");
    EXPECT_TRUE(none.bills.empty());
    EXPECT_DOUBLE_EQ(none.advance.to_double(), 0);
    EXPECT_DOUBLE_EQ(none.balance.to_double(), 0);
}

TEST_F(Billwise, PendingBillsOpeningBalancesCustomerPaymentsAndSuppliers) {
    const int64_t meena = customer("Meena Stores"), globe = customer("Globe Imports");
    const int64_t b1 = invoice({.no = "B-1", .date = "2026-04-01", .customer_id = meena, .items = {{100}}});
    invoice({.no = "B-2", .date = "2026-04-02", .customer_id = meena, .items = {{100}}});
    invoice({.no = "G-1", .date = "2026-04-02", .customer_id = globe, .items = {{100}}});
    // A payment entered against the newer bill settles that one, not the oldest.
    customer_payment(Value(), Value(), meena, 0.01);  // names no bill: joins the pool
    customer_payment(invoice({.no = "B-3", .date = "2026-04-03", .customer_id = meena, .items = {{70}}}), Value(),
                     meena, 70);
    (void)b1;
    rebuild();
    const int64_t ml = ledger("party:c:" + std::to_string(meena)), gl = ledger("party:c:" + std::to_string(globe));
    set_opening(ml, 40);   // owed from before: the first bill
    set_opening(gl, -30);  // paid in advance before: in the pool
    PendingBills m = pending_bills(*db, company, ml, "receivable", "2026-04-30");
    ASSERT_EQ(m.bills.size(), 3u);
    EXPECT_EQ(m.bills[0].ref, "Opening balance");
    EXPECT_EQ(m.bills[0].date, "");
    EXPECT_FALSE(m.bills[0].voucher_id.has_value());
    EXPECT_DOUBLE_EQ(m.bills[0].pending.to_double(), 39.99);
    EXPECT_EQ(m.bills[1].ref, "B-1");
    EXPECT_EQ(m.bills[2].ref, "B-2");
    EXPECT_DOUBLE_EQ(m.balance.to_double(), 239.99);
    PendingBills g = pending_bills(*db, company, gl, "receivable", "2026-04-30");
    ASSERT_EQ(g.bills.size(), 1u);
    EXPECT_DOUBLE_EQ(g.bills[0].pending.to_double(), 70);

    // A supplier's bills are its credit entries.
    const int64_t ravi = supplier("Ravi Yarns");
    purchase_entry(ravi, "PE-1", {{500}}, 0, "2026-04-05");
    rebuild();
    const int64_t rl = ledger("party:s:" + std::to_string(ravi));
    voucher("payment", "2026-04-06",
            {{rl, 120.0, std::nullopt, true, "", "On Account"}, {ledger("bank"), std::nullopt, 120.0}});
    PendingBills s = pending_bills(*db, company, rl, "payable", "2026-04-30");
    ASSERT_EQ(s.bills.size(), 1u);
    EXPECT_EQ(s.bills[0].ref, "PE-1");
    EXPECT_DOUBLE_EQ(s.bills[0].total.to_double(), 500);
    EXPECT_DOUBLE_EQ(s.bills[0].pending.to_double(), 380);
}

TEST_F(Billwise, NewRefLinesRaiseBillsOfTheirOwn) {
    const int64_t meena = customer("Meena Stores");
    rebuild();
    const int64_t l = ledger("party:c:" + std::to_string(meena));
    // A journal raising a bill by its own reference, then a receipt naming it.
    voucher("journal", "2026-04-01", {{l, 500.0, std::nullopt, true, "OLD-1", "New Ref"},
                                      {ledger("sales"), std::nullopt, 500.0}});
    receipt(l, "2026-04-02", {{"old-1", "Agst Ref", 200}});
    PendingBills p = pending_bills(*db, company, l, "receivable", "2026-04-30");
    ASSERT_EQ(p.bills.size(), 1u);
    EXPECT_EQ(p.bills[0].ref, "OLD-1");
    EXPECT_DOUBLE_EQ(p.bills[0].total.to_double(), 500);
    EXPECT_DOUBLE_EQ(p.bills[0].pending.to_double(), 300);
}

}  // namespace
}  // namespace vl::accounting::billwise
