// The rebuild of the automatic vouchers: document rows go in as their saves
// write them, the rebuild runs, and the voucher lines are read back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sqlite3.h>

#include "accounting/chart/chart.h"
#include "accounting/posting/fingerprint.h"
#include "accounting/vouchers/vouchers.h"
#include "tests/accounting/posting/posting_fixture.h"

namespace vl::accounting {
namespace {

using test::show;
using Key = std::pair<std::string, int64_t>;

// Adds one helper to the shared fixture: a rate typed on a voucher. Otherwise the tests write
// source rows through the inherited helpers, call rebuild, and look a voucher up by its source
// type and source id.
class Posting : public test::PostingDb {
protected:
    // Takes the id of the voucher, not of the document behind it, so a rebuild must have made the
    // voucher first. The change is committed here, before the next rebuild runs.
    void set_rate(int64_t voucher_id, double rate, int64_t cid) {
        Transaction tx(*db);
        set_exchange_rate(*db, cid, voucher_id, rate);
        tx.commit();
    }
};

// Rounding on the party line, the order in which a rate is found, and
// receipts borrowing the rate their bill was posted at.
TEST_F(Posting, RatesConversionAndBalancingEdgeCases) {
    struct Case {
        std::string name;
        // Writes the documents and returns the source type and id of the voucher to check. It may
        // itself rebuild or change the live rates, to give the final rebuild an earlier state to
        // start from.
        std::function<Key(int64_t cid)> setup;
        std::string rates;  // saved live rates at the rebuild ("" none)
        // The expected text of show: ledger, then rupees, with debits positive and credits
        // negative, in line order.
        std::string lines;
        double rate;
        // Compared as 0 or 1 with fx_manual (the rate was typed) and fx_missing (no rate was
        // found, so 1.0 was used).
        int manual, missing;
    };
    const std::vector<Case> cases = {
        {"USD invoice at 83.25",
         [&](int64_t cid) {
             return Key{"invoice", invoice({.bill_to = "Zen", .currency = "USD", .rate = 83.25, .items = {{1000}}, .cid = cid})};
         },
         "", "debtor:zen 83250.00; export_sales -83250.00; ", 83.25, 0, 0},
        {"paise difference falls on the party line",
         [&](int64_t cid) {
             // Item and freight are each 0.05 * 83.337 = 4.16685, rounded to 4.17. The total
             // converted on its own would be 0.10 * 83.337 = 8.33, one paisa short of the two
             // credits, so the party line must carry their sum, 8.34.
             return Key{"invoice", invoice({.bill_to = "Zen", .currency = "USD", .rate = 83.337, .freight = 0.05,
                                            .items = {{0.05}}, .cid = cid})};
         },
         "", "debtor:zen 8.34; export_sales -4.17; freight -4.17; ", 83.337, 0, 0},
        {"domestic tax invoice with a round-off",
         [&](int64_t cid) {
             // 1000 + 90 + 90 - 0.40 = 1179.60 is owed. The negative round-off lowers the debt, so
             // it shows as a debit of 0.40.
             return Key{"invoice", invoice({.bill_to = "Zen", .type = "tax", .round_off = -0.40,
                                            .items = {{1000, 90, 90}}, .cid = cid})};
         },
         "", "debtor:zen 1179.60; sales -1000.00; out_cgst -90.00; out_sgst -90.00; round_off 0.40; ", 1.0, 0, 0},
        {"USD sales bill without any rate posts at 1.0 marked missing",
         [&](int64_t cid) {
             return Key{"sales_bill", sales_bill({.currency = "USD", .grand_total = 100.0, .items = {{100}}, .cid = cid})};
         },
         "", "debtor:cash customers 100.00; sales -100.00; ", 1.0, 0, 1},
        {"the saved live rate fills a missing one",
         [&](int64_t cid) {
             return Key{"sales_bill", sales_bill({.currency = "USD", .grand_total = 100.0, .items = {{100}}, .cid = cid})};
         },
         R"({"rates": {"USD": {"inr": 80, "updated_at": 1}}})", "debtor:cash customers 8000.00; sales -8000.00; ", 80,
         0, 0},
        {"a stored rate taken from the live rates stays when they move",
         [&](int64_t cid) {
             // The first rebuild posts the bill at the live rate of 80. The case then moves the
             // live rate to 90, and the final rebuild must still give 100 * 80 = 8000.
             auto id = sales_bill({.currency = "USD", .grand_total = 100.0, .items = {{100}}, .cid = cid});
             save_rates(R"({"rates": {"USD": {"inr": 80}}})");
             rebuild(cid);
             return Key{"sales_bill", id};
         },
         R"({"rates": {"USD": {"inr": 90}}})", "debtor:cash customers 8000.00; sales -8000.00; ", 80, 0, 0},
        {"a typed rate wins over the document's",
         [&](int64_t cid) {
             auto id = invoice({.bill_to = "Zen", .currency = "USD", .rate = 83.0, .items = {{10}}, .cid = cid});
             rebuild(cid);
             // The voucher has to exist before a rate can be typed on it, hence the rebuild just
             // above. The next rebuild must keep 85 over the invoice's own 83: 10 * 85 = 850.
             set_rate(voucher("invoice", id, cid)->i("id"), 85, cid);
             return Key{"invoice", id};
         },
         "", "debtor:zen 850.00; export_sales -850.00; ", 85, 1, 0},
        {"a typed rate goes when the currency changes",
         [&](int64_t cid) {
             auto id = invoice({.bill_to = "Zen", .currency = "USD", .rate = 83.0, .items = {{10}}, .cid = cid});
             rebuild(cid);
             set_rate(voucher("invoice", id, cid)->i("id"), 85, cid);
             // The rate of 85 was typed for dollars. Once the invoice is in euros it no longer
             // applies, so the document's 90 is used (10 * 90 = 900) and the manual flag falls
             // back to 0.
             put("UPDATE invoices SET currency = 'EUR', exchange_rate = 90 WHERE id = ?", {id});
             return Key{"invoice", id};
         },
         "", "debtor:zen 900.00; export_sales -900.00; ", 90, 0, 0},
        {"a payment borrows the rate its invoice was posted at, not today's live rate",
         [&](int64_t cid) {
             // The invoice carries no rate and is posted at the live 80. The payment is added
             // after that rebuild, when the live rate is about to become 90, so 10 * 80 = 800
             // shows that the rate came from the invoice's voucher.
             auto inv = invoice({.bill_to = "Zen", .currency = "USD", .items = {{100}}, .cid = cid});
             save_rates(R"({"rates": {"USD": {"inr": 80}}})");
             rebuild(cid);
             return Key{"customer_payment", customer_payment(inv, {}, {}, 10, "NEFT", "", "", cid)};
         },
         R"({"rates": {"USD": {"inr": 90}}})", "bank 800.00; debtor:zen -800.00; ", 80, 0, 0},
        {"a payment of a bill whose rate is missing is missing too",
         [&](int64_t cid) {
             // Neither the invoice nor the live rates give a dollar rate, so the payment has
             // nothing to borrow: it posts 10.00 at 1.0 and carries the missing mark itself.
             auto inv = invoice({.bill_to = "Zen", .currency = "USD", .items = {{100}}, .cid = cid});
             return Key{"customer_payment", customer_payment(inv, {}, {}, 10, "cash", "", "", cid)};
         },
         "", "cash 10.00; debtor:zen -10.00; ", 1.0, 0, 1},
        {"a payment of a rupee bill posts at 1",
         [&](int64_t cid) {
             // A double holds 10.125 exactly, so this is a true tie at 1012.5 paise and not a
             // value slightly off the half. It rounds to the even 1012.
             auto inv = invoice({.bill_to = "Zen", .type = "tax", .items = {{100}}, .cid = cid});
             return Key{"customer_payment", customer_payment(inv, {}, {}, 10.125, "UPI", "", "", cid)};
         },
         "", "bank 10.12; debtor:zen -10.12; ", 1.0, 0, 0},  // an exact half goes to the even paisa
        {"a realisation posts its gain at the booked rate",
         [&](int64_t cid) {
             // The bank gets 1000 * 84 = 84000, while the customer is cleared at the booked 1000 *
             // 83 = 83000. The 1000 between them is a gain, so it is a credit. The voucher's own
             // fx_rate stays 1.0.
             auto inv = invoice({.bill_to = "Zen", .currency = "USD", .rate = 83.0, .items = {{1000}}, .cid = cid});
             return Key{"export_realization", realization(inv, 1000, 84.0, {}, "", cid)};
         },
         "", "bank 84000.00; debtor:zen -83000.00; fx_gain_loss -1000.00; ", 1.0, 0, 0},
    };
    // The cases share one database but each has its own company, so documents of one case do not
    // enter the books of another. The live rates file is common to all and has to be reset each
    // time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before setup as well, because some setups rebuild and would otherwise pick up
        // the rate left by the case before. Removing a file that does not exist is not an error.
        std::filesystem::remove(tmp / "live_rates.json");
        const int64_t cid = add_company(c.name.substr(0, 30));
        const Key key = c.setup(cid);
        // Applied after setup, so a rate that setup saved for its own rebuild, such as 80, is
        // replaced by the case's rate, such as 90, before the rebuild under test.
        if (c.rates.empty())
            std::filesystem::remove(tmp / "live_rates.json");
        else
            save_rates(c.rates);
        rebuild(cid);
        EXPECT_EQ(show(lines(key.first, key.second, cid)), c.lines);
        auto v = voucher(key.first, key.second, cid);
        // The checks below read through v, so a missing voucher must stop here. This ends the
        // whole test, and the cases after it do not run.
        ASSERT_TRUE(v);
        EXPECT_DOUBLE_EQ(v->d("fx_rate"), c.rate);
        EXPECT_EQ(v->i("fx_manual"), c.manual);
        EXPECT_EQ(v->i("fx_missing"), c.missing);
        // Debits and credits must cancel to the paisa. Rounding each amount to whole paise first
        // keeps binary fractions out of the sum, so it can be compared with exactly 0. TOTAL gives
        // 0.0 rather than NULL when there are no rows, so the line check above is what proves that
        // lines exist.
        EXPECT_EQ(db->scalar("SELECT TOTAL(ROUND(amount * 100)) FROM acc_entries WHERE voucher_id = ?", {v->i("id")})
                      .as_double(),
                  0.0);
    }
}

// Follows one invoice through customer renames and the customer's deletion, and a second one
// through cancellation. The ledger and the narration must follow although the invoice row itself
// stays as it was.
TEST_F(Posting, InvoicesFollowTheirCustomerAndGoWhenCancelled) {
    const int64_t acme = customer("Acme (India)");
    // Freight and insurance share one ledger: (10 + 2.5) * 80 = 1000. With 100 * 80 = 8000 of
    // sales and 18 * 80 = 1440 of IGST the customer owes 10440.
    const int64_t inv = invoice({.no = "EXP/1", .customer_id = acme, .currency = "USD", .rate = 80.0,
                                 .freight = 10, .insurance = 2.5, .items = {{100, 0, 0, 18}}});
    // The stray spaces are deliberate. The ledger name and narration collapse them to "Walk In",
    // and the ledger code is also put in lower case, so differently typed forms of one name can
    // meet in one ledger.
    const int64_t tax = invoice({.no = "T/1", .bill_to = "  Walk   In ", .type = "tax", .items = {{50, 4.5, 4.5}}});
    rebuild();
    // The code is built from the customer's id and not from the name, which is why the same ledger
    // can be found again after each rename below.
    const std::string party = "party:c:" + std::to_string(acme);
    EXPECT_EQ(show(lines("invoice", inv)),
              party + " 10440.00; export_sales -8000.00; out_igst -1440.00; freight -1000.00; ");
    auto v = voucher("invoice", inv);
    EXPECT_EQ(v->s("vtype"), "sales");
    EXPECT_EQ(v->s("number"), "EXP/1");
    EXPECT_EQ(v->s("vdate"), "2026-04-10");
    EXPECT_EQ(v->s("narration"), "Export invoice EXP/1 to Acme (India)");
    EXPECT_EQ(voucher("invoice", tax)->s("narration"), "Tax invoice T/1 to Walk In");
    EXPECT_EQ(show(lines("invoice", tax)), "debtor:walk in 59.00; sales -50.00; out_cgst -4.50; out_sgst -4.50; ");
    EXPECT_EQ(ledger_name("debtor:walk in"), "Walk In");

    // A new name whose ledger already reads "<name> (...)" keeps the ledger's name.
    put("UPDATE customers SET name = 'Acme' WHERE id = ?", {acme});
    rebuild();
    EXPECT_EQ(ledger_name(party), "Acme (India)");
    // "Acme (India)" does not read "Acme Global (...)", so this time the ledger is renamed, and
    // the narration of the unchanged invoice is written anew.
    put("UPDATE customers SET name = 'Acme Global' WHERE id = ?", {acme});
    rebuild();
    EXPECT_EQ(ledger_name(party), "Acme Global");
    EXPECT_EQ(voucher("invoice", inv)->s("narration"), "Export invoice EXP/1 to Acme Global");

    // Cancelled: the voucher goes. Deleted customer: its invoice moves to the bill-to name.
    put("UPDATE invoices SET status = 'cancelled' WHERE id = ?", {tax});
    put("DELETE FROM customers WHERE id = ?", {acme});
    rebuild();
    EXPECT_FALSE(voucher("invoice", tax));
    // The amounts stay the same and only the party line moves. With the customer gone the ledger
    // is keyed by the bill-to name, in lower case.
    EXPECT_EQ(show(lines("invoice", inv)),
              "debtor:meena stores 10440.00; export_sales -8000.00; out_igst -1440.00; freight -1000.00; ");
    EXPECT_EQ(ledger(party), 0) << "an unused party ledger of a deleted customer goes";
}

TEST_F(Posting, APartyLedgerTakesTheSuffixWhenItsNameIsTaken) {
    Transaction tx(*db);
    auto groups = ensure_defaults(*db, company);
    // Takes the plain name before there are any customers, so the party ledgers made by the
    // rebuild must find another one. ensure_defaults comes first because it supplies the debtors
    // group the ledger is filed under.
    save_ledger(*db, company, "Acme", groups["debtors"], 0);
    tx.commit();
    // The two names differ only in case and still count as the same, so the second customer cannot
    // have "ACME (Customer)" either and gets the number 2.
    const int64_t a = customer("Acme"), b = customer("ACME");
    const int64_t s = supplier("Acme");
    rebuild();
    EXPECT_EQ(ledger_name("party:c:" + std::to_string(a)), "Acme (Customer)");
    EXPECT_EQ(ledger_name("party:c:" + std::to_string(b)), "ACME (Customer 2)");
    EXPECT_EQ(ledger_name("party:s:" + std::to_string(s)), "Acme (Supplier)");
    // A party ledger a typed voucher still uses stays after its customer goes.
    Transaction tx2(*db);
    // A hand-made journal that balances at 5 and uses the ledger of customer a. Customer b has no
    // such entry, and that is the whole difference between the two after both are deleted.
    VoucherInput v{"journal", "2026-04-05", {{ledger("party:c:" + std::to_string(a)), 5, {}}, {ledger("cash"), {}, 5}}};
    save_voucher(*db, company, v);
    tx2.commit();
    put("DELETE FROM customers WHERE id IN (?, ?)", {a, b});
    rebuild();
    EXPECT_NE(ledger("party:c:" + std::to_string(a)), 0);
    EXPECT_EQ(ledger("party:c:" + std::to_string(b)), 0);
}

TEST_F(Posting, SalesBillsNewAndOlderAndFromATallyFile) {
    const int64_t meena = customer("Meena");
    // Items and tax come to 1000 + 90 + 90 = 1180 against a grand total of 1181. The difference of
    // 1 is posted as a round-off credit, so that the customer owes exactly the bill's total.
    const int64_t modern = sales_bill({.no = "SB/1", .customer_id = meena, .grand_total = 1181.0, .other_charges = 0,
                                       .items = {{1000, 90, 90}}});
    // This bill has no item rows, so its value is 10 * 90 = 900. Tax is taken on 900 + 100 of
    // charges: 90 CGST, 90 SGST (a rate given as text counts) and 10 for Cess, which goes to
    // other_tax. The entry with rate "x" and the bare 5 are skipped. The total is 1190.
    const int64_t older = sales_bill({.no = "SB/2", .other_charges = 100, .quantity = 10, .unit_price = 90,
                                      .taxes_json = R"([{"name": "CGST", "rate": 9}, {"name": "SGST", "rate": "9"},
                                                        {"name": "Cess", "rate": 1}, {"name": "bad", "rate": "x"}, 5])"});
    // Bills from this import source get neither a sales voucher nor a cash receipt, even when
    // marked paid. The Excel import below differs: it is posted, and just its receipt is left out.
    const int64_t tally = sales_bill({.no = "T/1", .status = "paid", .import_source = "tally-books",
                                      .grand_total = 10.0, .items = {{10}}});
    const int64_t paid = sales_bill({.no = "SB/3", .status = "paid", .grand_total = 50.0, .items = {{50}}});
    const int64_t imported = sales_bill({.no = "X/1", .status = "paid", .import_source = "excel",
                                         .grand_total = 20.0, .items = {{20}}});
    rebuild();
    EXPECT_TRUE(voucher("sales_bill", imported)) << "an imported bill is posted";
    // Receipts of bills marked paid share one source type for invoices and sales bills. Sales bill
    // ids are shifted by 20000000000 and invoice ids by 10000000000, so a bill and an invoice with
    // the same id do not clash.
    EXPECT_FALSE(voucher("bill_paid", 20000000000LL + imported)) << "but its paid state is not taken as cash";
    const std::string party = "party:c:" + std::to_string(meena);
    EXPECT_EQ(show(lines("sales_bill", modern)),
              party + " 1181.00; sales -1000.00; out_cgst -90.00; out_sgst -90.00; round_off -1.00; ");
    EXPECT_EQ(voucher("sales_bill", modern)->s("narration"), "Sales bill SB/1 to Meena");
    EXPECT_EQ(show(lines("sales_bill", older)),
              "debtor:cash customers 1190.00; sales -900.00; out_cgst -90.00; out_sgst -90.00; other_tax -10.00; "
              "sale_charges -100.00; ");
    EXPECT_FALSE(voucher("sales_bill", tally));
    EXPECT_FALSE(voucher("bill_paid", 20000000000LL + tally));
    EXPECT_EQ(show(lines("bill_paid", 20000000000LL + paid)), "cash 50.00; debtor:cash customers -50.00; ");
    EXPECT_EQ(voucher("bill_paid", 20000000000LL + paid)->s("narration"),
              "SB/3 marked paid (no payment entry; taken as cash)");
}

TEST_F(Posting, PurchaseEntriesPostTheirRoundOff) {
    const int64_t s = supplier("Kiran Mills");
    // The supplier is owed 1200 + 18 + 18 + 180 + 0.50 = 1416.50. On the purchase side the signs
    // turn round: goods and taxes are debits, the supplier is the credit.
    const int64_t entry = purchase_entry(s, "P/1", {{1000, 0, 0, 180}, {200, 18, 18}}, 0.5);
    const int64_t tally = purchase_entry(s, "P/2", {{10}}, 0, "2026-04-12", "tally-books");
    rebuild();
    EXPECT_EQ(show(lines("purchase_entry", entry)),
              "party:s:" + std::to_string(s) +
                  " -1416.50; purchase 1200.00; in_cgst 18.00; in_sgst 18.00; in_igst 180.00; round_off 0.50; ");
    auto v = voucher("purchase_entry", entry);
    EXPECT_EQ(v->s("vtype"), "purchase");
    EXPECT_EQ(v->s("narration"), "Purchase P/1 from Kiran Mills");
    EXPECT_FALSE(voucher("purchase_entry", tally));
}

TEST_F(Posting, OlderPurchaseBillsAndTheirPaidPayment) {
    const int64_t s = supplier("Kiran Mills");
    // Goods are 10 * 100 = 1000 and charges 50. IGST is taken on both, 18% of 1050 = 189, so the
    // bill comes to 1239. There is no supplier id, so the creditor ledger is keyed by the name.
    const int64_t paid_no_payment = purchase_bill({}, "Ravi Traders", "PB/1", 10, 100, 50,
                                                  R"([{"name": "IGST", "rate": 18}])", "paid");
    const int64_t paid_with_payment = purchase_bill(s, "", "PB/2", 1, 100, 0, "[]", "paid");
    const int64_t cancelled = purchase_bill({}, "Ravi Traders", "PB/3", 1, 100, 0, "[]", "cancelled");
    // The payment is given a supplier and an amount but no bill. It is still enough to keep the
    // paid bill PB/2 from also being posted as paid in cash, which would count the money twice.
    supplier_payment(s, 100);
    rebuild();
    EXPECT_EQ(show(lines("purchase_bill", paid_no_payment)),
              "creditor:ravi traders -1239.00; purchase 1000.00; purchase_charges 50.00; in_igst 189.00; ");
    EXPECT_EQ(voucher("purchase_bill", paid_no_payment)->s("narration"), "Purchase bill PB/1 from Ravi Traders");
    // Unlike bill_paid, purchase_paid has a single kind of bill behind it here, so the bill's id
    // is used without an offset.
    EXPECT_EQ(show(lines("purchase_paid", paid_no_payment)), "creditor:ravi traders 1239.00; cash -1239.00; ");
    EXPECT_EQ(voucher("purchase_paid", paid_no_payment)->s("narration"),
              "Purchase bill PB/1 marked paid (no payment entry; taken as cash)");
    EXPECT_TRUE(voucher("purchase_bill", paid_with_payment));
    EXPECT_FALSE(voucher("purchase_paid", paid_with_payment));
    EXPECT_FALSE(voucher("purchase_bill", cancelled));
}

TEST_F(Posting, CustomerPaymentsAndBillsMarkedPaid) {
    const int64_t acme = customer("Acme");
    // Marked paid with no payment entered, so the first rebuild has to assume a cash receipt for
    // the full 500.
    const int64_t inv = invoice({.no = "INV-9", .customer_id = acme, .status = "paid", .type = "tax", .items = {{500}}});
    rebuild();
    EXPECT_EQ(show(lines("bill_paid", 10000000000LL + inv)), "cash 500.00; party:c:" + std::to_string(acme) + " -500.00; ");
    // A real payment by cheque. If the assumed receipt stayed beside it, the customer would be
    // credited 1000 for a bill of 500.
    const int64_t pay = customer_payment(inv, {}, acme, 500, "Cheque", "", "first half");
    rebuild();
    EXPECT_FALSE(voucher("bill_paid", 10000000000LL + inv)) << "the first payment replaces the cash receipt";
    EXPECT_EQ(show(lines("customer_payment", pay)), "bank 500.00; party:c:" + std::to_string(acme) + " -500.00; ");
    auto v = voucher("customer_payment", pay);
    EXPECT_EQ(v->s("vtype"), "receipt");
    EXPECT_EQ(v->s("number"), "INV-9");
    EXPECT_EQ(v->s("narration"), "Payment received from Acme for INV-9 (Cheque) - first half");
    // With no bill and no customer the receipt falls to Cash Customers, and its number is the
    // payment's own reference. The payment above had an empty reference and took the bill's
    // number.
    const int64_t loose = customer_payment({}, {}, {}, 20, "Cash", "R-1");
    rebuild();
    v = voucher("customer_payment", loose);
    EXPECT_EQ(v->s("number"), "R-1");
    EXPECT_EQ(v->s("narration"), "Payment received from Cash Customers (Cash)");
    EXPECT_EQ(v->s("currency"), "INR");
    // Cancelling the invoice removes its voucher; its payments keep their receipts.
    put("UPDATE invoices SET status = 'cancelled' WHERE id = ?", {inv});
    rebuild();
    EXPECT_FALSE(voucher("invoice", inv));
    EXPECT_TRUE(voucher("customer_payment", pay));
    // The money was received whatever became of the bill, so the receipt stays, but its text no
    // longer names the cancelled invoice.
    EXPECT_EQ(voucher("customer_payment", pay)->s("narration"), "Payment received from Acme (Cheque) - first half");
}

TEST_F(Posting, SupplierPaymentsGoToTheMoneyLedgerOfTheirMode) {
    const int64_t s = supplier("Kiran Mills");
    // Spaces and capitals in the mode do not matter when the money ledger is chosen, while the
    // narration keeps the mode just as it was typed.
    const int64_t cash = supplier_payment(s, 250, " CASH ", "advance");
    const int64_t bank = supplier_payment(s, 100, "RTGS");
    rebuild();
    const std::string party = "party:s:" + std::to_string(s);
    EXPECT_EQ(show(lines("supplier_payment", cash)), party + " 250.00; cash -250.00; ");
    EXPECT_EQ(show(lines("supplier_payment", bank)), party + " 100.00; bank -100.00; ");
    auto v = voucher("supplier_payment", cash);
    EXPECT_EQ(v->s("vtype"), "payment");
    EXPECT_EQ(v->s("number"), "");
    EXPECT_EQ(v->s("narration"), "Payment to Kiran Mills ( CASH ) - advance");
}

TEST_F(Posting, ExpensesMakeOneLedgerPerCategory) {
    // The double space and the small letters must not make a second ledger: this row and the next
    // both post to the code "expense:office rent".
    const int64_t a = expense("office  rent", 1000, "Cash", "May");
    const int64_t b = expense("Office Rent", 500, "UPI");
    // 0.003 is 0.3 paise and rounds to 0, so there would be nothing to write on either line. No
    // voucher is made.
    const int64_t c = expense("", 0.003);
    // A dollar expense with no rate to be found posts with the missing mark. The category also
    // shows that capitals as in "GST" survive in the ledger name, though the code is in lower
    // case.
    const int64_t d = expense("GST filing fee", 10.10, "NEFT", "", "USD");
    rebuild();
    EXPECT_EQ(show(lines("expense", a)), "expense:office rent 1000.00; cash -1000.00; ");
    EXPECT_EQ(show(lines("expense", b)), "expense:office rent 500.00; bank -500.00; ");
    EXPECT_EQ(ledger_name("expense:office rent"), "Office Rent");
    EXPECT_EQ(db->scalar("SELECT g.code FROM acc_ledgers l JOIN acc_groups g ON g.id = l.group_id WHERE l.code = ?",
                         {"expense:office rent"})
                  .as_text(),
              "indirect_exp");
    EXPECT_EQ(voucher("expense", a)->s("narration"), "office rent expense (Cash) - May");
    EXPECT_FALSE(voucher("expense", c)) << "an amount under half a paisa posts nothing";
    EXPECT_EQ(ledger_name("expense:gst filing fee"), "GST filing fee");
    EXPECT_EQ(voucher("expense", d)->i("fx_missing"), 1);
}

TEST_F(Posting, ExportRealisationsAllocateToTheInvoice) {
    const int64_t acme = customer("Acme");
    const int64_t inv = invoice({.no = "EXP-7", .customer_id = acme, .currency = "USD", .rate = 83.0, .items = {{1000}}});
    rebuild();
    Transaction tx(*db);
    auto groups = ensure_defaults(*db, company);
    const int64_t hdfc = save_ledger(*db, company, "HDFC", groups["bank"], 0);
    tx.commit();
    // The second company needs its default ledgers, since the test below takes the id of its bank
    // ledger.
    const int64_t other = add_company("Other Co");
    Transaction otx(*db);
    ensure_defaults(*db, other);
    otx.commit();
    const int64_t gain = realization(inv, 1000, 84.0, hdfc, "BRC-1");
    // Received 500.5 * 82.5 = 41291.25 against a booked 500.5 * 83 = 41541.50. The loss of 250.25
    // is a debit, the opposite sign of the gain above.
    const int64_t loss = realization(inv, 500.5, 82.5);
    // A ledger id is just a number in the row, so the rebuild must check whose it is. This one
    // belongs to the other company, and the money goes to this company's default bank. At 83
    // against 83 there is no exchange line.
    const int64_t forged = realization(inv, 10, 83.0, ledger("bank", other));
    rebuild();
    const std::string party = "party:c:" + std::to_string(acme);
    EXPECT_EQ(show(lines("export_realization", gain)), "HDFC 84000.00; " + party + " -83000.00; fx_gain_loss -1000.00; ");
    EXPECT_EQ(show(lines("export_realization", loss)), "bank 41291.25; " + party + " -41541.50; fx_gain_loss 250.25; ");
    EXPECT_EQ(show(lines("export_realization", forged)), "bank 830.00; " + party + " -830.00; ")
        << "another company's bank ledger is never posted to";
    auto v = voucher("export_realization", gain);
    EXPECT_EQ(v->s("number"), "BRC-1");
    EXPECT_EQ(v->s("narration"), "Export realization 1,000.00 USD for EXP-7 at 84 (booked at 83)");
    EXPECT_EQ(voucher("export_realization", loss)->s("number"), "EXP-7");
    // The "booked at" part appears when the two rates differ. Here both are 83, so it is left out.
    EXPECT_EQ(voucher("export_realization", forged)->s("narration"), "Export realization 10.00 USD for EXP-7 at 83");
    EXPECT_EQ(ledger_name("fx_gain_loss"), "Foreign Exchange Gain / Loss");
    auto alloc = db->query("SELECT * FROM acc_bill_allocs WHERE voucher_id = ?", {v->i("id")});
    ASSERT_EQ(alloc.size(), 1u);
    EXPECT_EQ(alloc[0].s("bill_ref"), "EXP-7");
    EXPECT_EQ(alloc[0].s("bill_type"), "Agst Ref");
    // Lines are counted from 0, so 1 is the party line, after the bank. The amount is stored
    // positive, with its sign in side, and is the booked 83000 that clears the bill, not the 84000
    // received.
    EXPECT_EQ(alloc[0].i("line"), 1);
    EXPECT_EQ(alloc[0].i("side"), -1);
    EXPECT_DOUBLE_EQ(alloc[0].d("amount"), 83000.0);
}

TEST_F(Posting, NotesPostBothSidesWithAnAllocation) {
    const int64_t acme = customer("Acme");
    const int64_t s = supplier("Kiran Mills");
    // A credit note turns a sale round: sales and tax are debited and the customer is credited 100
    // + 9 + 9 = 118. It names an original invoice, which gives the allocation checked below.
    const int64_t credit = note({.no = "CN-1", .original = "INV-1", .customer_id = acme, .items = {{100, 9, 9}}});
    // A debit note on the purchase side reduces what is owed to the supplier, 200 + 36 = 236, so
    // here the party is the debit.
    const int64_t debit = note({.type = "debit", .side = "purchase", .no = "DN-1", .reason = "Short supply",
                                .supplier_id = s, .items = {{200, 0, 0, 36}}});
    const int64_t export_note = note({.no = "CN-2", .party_name = "Zen Corp", .export_note = 1, .currency = "USD",
                                      .rate = 80.0, .items = {{10}}});
    rebuild();
    EXPECT_EQ(show(lines("gst_note", credit)),
              "party:c:" + std::to_string(acme) + " -118.00; sales 100.00; out_cgst 9.00; out_sgst 9.00; ");
    auto v = voucher("gst_note", credit);
    EXPECT_EQ(v->s("vtype"), "credit_note");
    EXPECT_EQ(v->s("narration"), "Credit note CN-1 to Acme (Sales return) against INV-1");
    auto alloc = db->query_one("SELECT * FROM acc_bill_allocs WHERE voucher_id = ?", {v->i("id")});
    ASSERT_TRUE(alloc);
    EXPECT_EQ(alloc->s("bill_ref"), "INV-1");
    EXPECT_EQ(alloc->i("side"), -1);
    EXPECT_EQ(show(lines("gst_note", debit)), "party:s:" + std::to_string(s) + " 236.00; purchase -200.00; in_igst -36.00; ");
    EXPECT_EQ(voucher("gst_note", debit)->s("narration"), "Debit note DN-1 from Kiran Mills (Short supply)");
    EXPECT_EQ(show(lines("gst_note", export_note)), "debtor:zen corp -800.00; export_sales 800.00; ");
    // CN-2 names no original invoice, so there is no bill to set it against and no allocation row
    // may appear.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_bill_allocs a JOIN acc_vouchers v ON v.id = a.voucher_id "
                         "WHERE v.source_id = ? AND v.source_type = 'gst_note'",
                         {export_note})
                  .as_int(),
              0);
}

TEST_F(Posting, TheFingerprintTextIsExact) {
    // The narration holds the characters that need escaping: an accented letter, quotes, a line
    // break, a control character and one beyond 16 bits, which must come out as a surrogate pair.
    // Amounts are whole paise, so 8325000 is 83250.00.
    VoucherPrint p{"sales", "INV/1", "2026-04-10", "Caf\xc3\xa9 \"A\"\n\x01 \xf0\x9f\x98\x80", "USD", 83.25, false,
                   true, {{12, 8325000}, {13, -8325000}}, ""};
    // The text is compared byte for byte, spaces after commas and 0/1 for the flags included,
    // because it is hashed: one changed byte gives a different fingerprint for the same voucher.
    EXPECT_EQ(fingerprint_text(p),
              "[\"sales\", \"INV/1\", \"2026-04-10\", \"Caf\\u00e9 \\\"A\\\"\\n\\u0001 \\ud83d\\ude00\", \"USD\", 83.25, "
              "0, 1, [[12, 8325000], [13, -8325000]], \"\"]");
    EXPECT_EQ(fingerprint(p), sha1_hex(fingerprint_text(p)));
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    struct F {
        double v;
        const char* text;
    };
    // Numbers use the shortest digits that read back to the same double. Whole values keep ".0",
    // and the exponent form starts at 1e16 and below 0.0001, with at least two exponent digits.
    // The pairs around those limits, 1e15 and 1e16, 0.0001 and 0.00001, fix where the form
    // changes.
    for (const F& f : {F{1.0, "1.0"}, F{83.25, "83.25"}, F{0.1, "0.1"}, F{1e16, "1e+16"}, F{1e15, "1000000000000000.0"},
                       F{0.0001, "0.0001"}, F{0.00001, "1e-05"}, F{-2.5, "-2.5"}, F{83.123457, "83.123457"},
                       F{1.5e-7, "1.5e-07"}, F{123456789012345678.0, "1.2345678901234568e+17"}})
        EXPECT_EQ(json_float(f.v), f.text) << f.v;
}

TEST_F(Posting, ARebuildWithNothingChangedWritesNothing) {
    const int64_t acme = customer("Acme");
    // Rupee and dollar invoices alternate. The rupee ones have no rate at all, so both kinds of
    // stored rate must compare as unchanged in the second run.
    for (int i = 0; i < 20; ++i) {
        invoice({.no = "INV-" + std::to_string(i), .customer_id = acme, .currency = i % 2 ? "USD" : "INR",
                 .rate = i % 2 ? Value(83.5) : Value(), .items = {{100.0 + i, 9, 9}}});
        expense("Travel", 10 + i);
    }
    // With false a rebuild runs when the books are marked dirty and reports whether it ran. With
    // true, as used further down, it runs on clean books too.
    ASSERT_TRUE(rebuild(0, false));
    EXPECT_FALSE(rebuild(0, false)) << "clean books are not rebuilt";
    auto before = db->query("SELECT id, updated_at, fingerprint FROM acc_vouchers ORDER BY id");
    // SQLite counts rows written on this connection, even when the new value equals the old one,
    // so needless rewrites show up here. The count is read before the next update, which is
    // therefore the 1 in the expected 1 + 2.
    const int changes = sqlite3_total_changes(db->handle());
    put("UPDATE acc_state SET synced_at = '' WHERE company_id = ?", {company});
    ASSERT_TRUE(rebuild(0, true));
    // The state row's flag and its time stamp, nothing else.
    EXPECT_EQ(sqlite3_total_changes(db->handle()) - changes, 1 + 2);
    EXPECT_NE(db->scalar("SELECT synced_at FROM acc_state WHERE company_id = ?", {company}).as_text(), "");
    auto after = db->query("SELECT id, updated_at, fingerprint FROM acc_vouchers ORDER BY id");
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].values(), after[i].values());
    // One changed bill writes one voucher.
    put("UPDATE invoices SET freight = 5 WHERE invoice_no = 'INV-3'", {});
    // Read after the invoice was changed, so that the edit itself is not counted. INV-3 had four
    // lines (party, sales and two taxes), and the freight adds a fifth.
    const int before_one = sqlite3_total_changes(db->handle());
    Transaction tx(*db);
    // Needed because the rebuild below is called with false and would return at once on clean
    // books.
    mark_dirty(*db, company);
    tx.commit();
    ASSERT_TRUE(rebuild(0, false));
    // the flag (mark, clear, time stamp), the voucher row, its 4 old lines out and 5 new lines in
    EXPECT_EQ(sqlite3_total_changes(db->handle()) - before_one, 3 + 1 + 4 + 5);
}

TEST_F(Posting, ARebuildThatFailsHalfWayLeavesTheBooksDirty) {
    {
        Transaction tx(*db);
        for (int i = 0; i < 6000; ++i)
            db->execute(
                "INSERT INTO expenses (company_id, expense_date, category, amount, payment_mode) "
                "VALUES (?, '2026-04-22', 'Travel', ?, 'Cash')",
                {company, 10.0 + i});
        tx.commit();
    }
    const int64_t last = db->scalar("SELECT MAX(id) FROM expenses").as_int();
    // The voucher that fails is about the 5990th of 6000, well past the first committed batch of
    // 5000. RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the
    // rebuild must roll back by itself, and the in_transaction check below proves that it did.
    db->exec_script("CREATE TRIGGER boom BEFORE INSERT ON acc_vouchers WHEN NEW.source_id = " +
                    std::to_string(last - 10) + " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
    EXPECT_THROW(rebuild(0, false), DbError);
    // The flag must outlive the failure. If it were cleared with the first batch, the next plain
    // rebuild would take the half-written books as finished.
    EXPECT_EQ(db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(), 1);
    EXPECT_EQ(db->scalar("SELECT synced_at FROM acc_state WHERE company_id = ?", {company}).as_text(), "");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_vouchers").as_int(), 5000) << "the first 5000 were committed";
    EXPECT_FALSE(db->in_transaction());
    db->exec_script("DROP TRIGGER boom;");
    // Runs without being forced, so it is the flag left behind that starts it. The count of 6000
    // then shows that the 5000 vouchers already committed were matched and not added a second
    // time.
    EXPECT_TRUE(rebuild(0, false));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_vouchers").as_int(), 6000);
    EXPECT_EQ(db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(), 0);
}

}  // namespace
}  // namespace vl::accounting
