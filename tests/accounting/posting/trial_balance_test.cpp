// The trial balance of the automatic books of a generated company equals the
// totals of its documents. The amounts are whole rupees (and rates that keep
// every conversion in whole paise), so each expected ledger total is plain
// arithmetic on the documents, independent of how the rebuild rounds.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "accounting/books/books.h"
#include "accounting/chart/numbers.h"
#include "core/base/text_norm.h"
#include "tests/accounting/posting/posting_fixture.h"

namespace vl::accounting {
namespace {

// Draws random documents through the fixture's helpers and, beside each one, adds the lines it
// should post to `want`, in whole paise by ledger code, debits positive and credits negative. One
// rebuild() then posts everything, the books' non-zero ledger sums go into `got`, and the two maps
// must be the same. Each helper call and the sums next to it belong together: a change to one
// needs the matching change in the other.
class TrialBalance : public test::PostingDb {};

TEST_F(TrialBalance, AutomaticBooksEqualTheDocumentsTotals) {
    std::mt19937 rng(20260414);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::map<std::string, int64_t> want;  // ledger code -> paise
    std::vector<int64_t> customers, suppliers;
    for (int i = 0; i < 6; ++i) customers.push_back(customer("Customer " + std::to_string(i)));
    for (int i = 0; i < 4; ++i) suppliers.push_back(supplier("Supplier " + std::to_string(i)));
    auto cust = [&](int64_t id) { return "party:c:" + std::to_string(id); };
    auto supp = [&](int64_t id) { return "party:s:" + std::to_string(id); };

    for (int i = 0; i < 60; ++i) {
        const int64_t c = customers[size_t(pick(0, 5))];
        if (i % 3 == 0) {  // export invoice in USD
            const int64_t usd = pick(1, 500), freight = pick(0, 20);
            // Both rates come to whole paise per dollar, 8250 and 8000, and a double holds 82.5
            // exactly, so the casts to int64_t cut nothing off: 3 dollars at 82.5 are 24750 paise.
            const double rate = i % 2 ? 82.5 : 80.0;
            const int64_t inv = invoice({.no = "E" + std::to_string(i), .customer_id = c, .currency = "USD",
                                         .rate = rate, .freight = double(freight), .items = {{double(usd)}}});
            want["export_sales"] -= int64_t(usd * rate * 100);
            want["freight"] -= int64_t(freight * rate * 100);
            want[cust(c)] += int64_t((usd + freight) * rate * 100);
            // Here i is a multiple of 12, so the rate is 80. Half of usd is rounded down but kept
            // at 1 or more: 101 dollars give a payment of 50, or 400000 paise, and 1 dollar gives
            // 1, not 0.
            if (i % 4 == 0) {  // part paid in cash at the invoice's rate
                customer_payment(inv, {}, c, double(std::max<int64_t>(1, usd / 2)));
                want["cash"] += int64_t(std::max<int64_t>(1, usd / 2) * rate * 100);
                want[cust(c)] -= int64_t(std::max<int64_t>(1, usd / 2) * rate * 100);
            }
        } else {  // domestic tax invoice in rupees, 9% + 9%
            // A multiple of 100 makes 9% whole rupees. Each rupee posts 100 paise of sale and 9 of
            // either tax, hence the factors 100, 9 and 118: 1300 rupees give 130000, 11700 and
            // 11700, and 153400 to the customer.
            const int64_t taxable = pick(1, 90) * 100;
            const int64_t inv = invoice({.no = "T" + std::to_string(i), .customer_id = c, .type = "tax",
                                         .items = {{double(taxable), taxable * 0.09, taxable * 0.09}}});
            want["sales"] -= taxable * 100;
            want["out_cgst"] -= taxable * 9;
            want["out_sgst"] -= taxable * 9;
            want[cust(c)] += taxable * 118;
            if (i % 5 == 1) {
                customer_payment(inv, {}, c, double(taxable), "NEFT");
                want["bank"] += taxable * 100;
                want[cust(c)] -= taxable * 100;
            }
        }
    }
    for (int i = 0; i < 30; ++i) {  // sales bills with items, 18% IGST
        const int64_t c = customers[size_t(pick(0, 5))];
        // Steps of 50 keep 18% in whole rupees (9 on 50). The bill's total equals its items plus
        // tax, so `want` has no round_off ledger.
        const int64_t taxable = pick(1, 50) * 50;
        sales_bill({.no = "S" + std::to_string(i), .customer_id = c, .grand_total = taxable * 1.18,
                    .items = {{double(taxable), 0, 0, taxable * 0.18}}});
        want["sales"] -= taxable * 100;
        want["out_igst"] -= taxable * 18;
        want[cust(c)] += taxable * 118;
    }
    for (int i = 0; i < 30; ++i) {  // purchases, 18% IGST
        const int64_t s = suppliers[size_t(pick(0, 3))];
        const int64_t taxable = pick(1, 80) * 50;
        purchase_entry(s, "P" + std::to_string(i), {{double(taxable), 0, 0, taxable * 0.18}});
        want["purchase"] += taxable * 100;
        want["in_igst"] += taxable * 18;
        want[supp(s)] -= taxable * 118;
    }
    for (int i = 0; i < 10; ++i) {  // credit notes on the sales side
        const int64_t c = customers[size_t(pick(0, 5))];
        const int64_t taxable = pick(1, 10) * 100;
        // The signs are those of a sale turned round. Every note names invoice T1, whichever
        // customer was drawn, and the credit is expected on the ledger of the customer passed
        // here.
        note({.no = "CN" + std::to_string(i), .original = "T1", .customer_id = c,
              .items = {{double(taxable), taxable * 0.09, taxable * 0.09}}});
        want["sales"] += taxable * 100;
        want["out_cgst"] += taxable * 9;
        want["out_sgst"] += taxable * 9;
        want[cust(c)] -= taxable * 118;
    }
    for (int i = 0; i < 20; ++i) {  // supplier payments
        const int64_t s = suppliers[size_t(pick(0, 3))];
        const int64_t amount = pick(1, 300);
        const bool cash = i % 2;
        supplier_payment(s, double(amount), cash ? "Cash" : "NEFT");
        want[supp(s)] += amount * 100;
        want[cash ? "cash" : "bank"] -= amount * 100;
    }
    const char* categories[] = {"Rent", "travel", "Office Supplies"};
    for (int i = 0; i < 20; ++i) {  // expenses
        const std::string category = categories[i % 3];
        const int64_t amount = pick(1, 200);
        expense(category, double(amount), i % 2 ? "Cash" : "UPI");
        // The ledger code holds the casefolded category: "Office Supplies" is expected under
        // "expense:office supplies".
        want["expense:" + text::casefold(category)] += amount * 100;
        want[i % 2 ? "cash" : "bank"] -= amount * 100;
    }

    ASSERT_TRUE(rebuild());
    // Every voucher sums to zero in paise.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM (SELECT voucher_id FROM acc_entries GROUP BY voucher_id "
                         "HAVING SUM(CAST(ROUND(amount * 100) AS INTEGER)) <> 0)")
                  .as_int(),
              0);
    Books books(*db, company);
    std::map<std::string, int64_t> got;
    for (const auto& [id, sum] : books.sums())
        if (!sum.is_zero()) got[books.ledger(id)->code] = sum.paise();
    // `got` leaves out ledgers that come to zero, so `want` must too: a party may end up settled,
    // and adding a freight of 0 still creates a key.
    for (auto it = want.begin(); it != want.end();) it = it->second == 0 ? want.erase(it) : std::next(it);
    EXPECT_EQ(got, want);
    int64_t total = 0;
    for (const auto& [code, p] : got) total += p;
    EXPECT_EQ(total, 0);
}

}  // namespace
}  // namespace vl::accounting
