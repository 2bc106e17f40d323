// The read model of the books: natures inherited from the top group, period
// sums and balances, stock values dated by their documents, and profit.
#include "accounting/books/books.h"

#include <gtest/gtest.h>

#include "accounting/chart/chart.h"
#include "accounting/vouchers/vouchers.h"
#include "core/base/text_norm.h"
#include "tests/accounting/books_fixture.h"

namespace vl::accounting {
namespace {

// Vouchers go through the real save, while products and stock movements are written as plain rows,
// so a test can choose their dates and sources freely.
class BooksModel : public test::BooksDb {
protected:
    void SetUp() override {
        BooksDb::SetUp();
        Transaction tx(*db);
        groups = ensure_defaults(*db, company);
        tx.commit();
    }
    // Debits the first ledger and credits the second, in a transaction of its own.
    void journal(const std::string& date, int64_t dr, int64_t cr, double amount) {
        Transaction tx(*db);
        save_voucher(*db, company, {"journal", date, {{dr, amount, {}}, {cr, {}, amount}}});
        tx.commit();
    }
    // The random barcode keeps the products of one test apart; opening stock and price are what
    // the stock value is worked out from.
    int64_t product(double opening, double price) {
        return put("INSERT INTO products (company_id, name, opening_stock, purchase_price, barcode_code) "
                   "VALUES (?, 'Cotton', ?, ?, lower(hex(randomblob(8))))",
                   {company, opening, price});
    }
    // A negative quantity takes stock out. The type and source name the document that dates the
    // movement; the creation time counts when that document is not found.
    void movement(int64_t product_id, const std::string& type, int64_t source, double qty, const std::string& created) {
        put("INSERT INTO stock_movements (company_id, product_id, source_type, source_id, quantity_delta, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {company, product_id, type, source, qty, created});
    }
    // Group ids by code. Looking up an unknown code with [] adds it with id 0 instead of failing.
    std::map<std::string, int64_t> groups;
};

TEST_F(BooksModel, GroupsTakeTheNatureOfTheirTopGroup) {
    // Stored as a direct asset on purpose: under indirect_exp it must read as an expense that is
    // not direct, whatever its own row says.
    const int64_t odd = put("INSERT INTO acc_groups (company_id, name, parent_id, nature, direct, sort) "
                            "VALUES (?, 'Office', ?, 'asset', 1, 1000)",
                            {company, groups["indirect_exp"]});
    Transaction tx(*db);
    const int64_t rent = save_ledger(*db, company, "rent", odd, 0);
    tx.commit();
    // A loop in the parent links ends the walk instead of hanging.
    const int64_t a = put("INSERT INTO acc_groups (company_id, name, nature) VALUES (?, 'Loop A', 'income')", {company});
    // The loop takes two steps, since each group needs the id of the other: B is put under A, then
    // A under B.
    const int64_t b = put("INSERT INTO acc_groups (company_id, name, parent_id, nature) VALUES (?, 'Loop B', ?, 'asset')",
                          {company, a});
    put("UPDATE acc_groups SET parent_id = ? WHERE id = ?", {b, a});
    Books books(*db, company);
    EXPECT_EQ(books.group(odd)->nature, "expense");
    EXPECT_FALSE(books.group(odd)->direct);
    EXPECT_EQ(books.group(odd)->top_id, groups["indirect_exp"]);
    EXPECT_TRUE(books.ledger(rent)->pl);
    EXPECT_FALSE(books.ledger(books.code_ids.at("cash"))->pl);
    EXPECT_TRUE(books.ledgers_under("no_such_group").empty());
    // These counts come from the default chart, so adding a ledger under duties or a group under
    // current_liab or loans changes them.
    EXPECT_EQ(books.ledgers_under("duties").size(), 7u);
    EXPECT_EQ(books.subtree(groups["current_liab"]).size(), 4u);
    EXPECT_EQ(books.group_by_code("bank")->id, groups["bank"]);
    EXPECT_EQ(books.children(groups["loans"]).size(), 3u);
    EXPECT_EQ(books.ledgers_in(odd).size(), 1u);
    ASSERT_TRUE(books.stock_ledger);
    // Ledgers in name order with letter case ignored.
    for (size_t i = 1; i < books.ledgers.size(); ++i)
        EXPECT_LE(text::casefold(books.ledgers[i - 1].name), text::casefold(books.ledgers[i].name));
    EXPECT_NE(books.group(a), nullptr);
}

TEST_F(BooksModel, BalancesSumsAndProfit) {
    // Needed just for the ledger ids; the figures are read from a second Books made after the
    // opening and the vouchers are written.
    Books before(*db, company);
    const int64_t cash_id = before.code_ids.at("cash"), sales = before.code_ids.at("sales");
    put("UPDATE acc_ledgers SET opening = 100 WHERE id = ?", {cash_id});
    journal("2026-03-20", cash_id, sales, 50);
    journal("2026-04-02", cash_id, sales, 70);
    journal("2026-05-11", cash_id, sales, 5);
    journal("2026-04-03", sales, cash_id, 20.004);
    Books books(*db, company);
    // Sales is a profit and loss ledger and starts again on 1 April: -70 + 20 = -50, without the
    // 50 of March. Cash carries everything on: 100 + 50 + 70 - 20 = 200.
    EXPECT_DOUBLE_EQ(books.balance(sales, "2026-05-10").to_double(), -50.0);
    EXPECT_DOUBLE_EQ(books.balance(cash_id, "2026-05-10").to_double(), 200.0);
    // A start date given by the caller replaces the start of the year, so March counts: -50 - 70 +
    // 20 = -100.
    EXPECT_DOUBLE_EQ(books.balance(sales, "2026-05-10", "2026-01-01").to_double(), -100.0);
    EXPECT_DOUBLE_EQ(books.sums_for(sales, "2026-04-01", "").to_double(), -55.0);
    auto two = books.sums_two_sided("2026-04-01", "2026-04-30");
    EXPECT_DOUBLE_EQ(two.at(sales).first.to_double(), 20.0);
    EXPECT_DOUBLE_EQ(two.at(sales).second.to_double(), 70.0);
    // Period sums leave the opening out: cash shows 50 here, not 150, and the bank, without
    // entries, has no key.
    auto sums = books.sums("", "2026-03-31");
    EXPECT_DOUBLE_EQ(sums.at(cash_id).to_double(), 50.0);
    EXPECT_FALSE(sums.count(books.code_ids.at("bank")));
    // 70 - 20 + 5 = 55 within the year; the 50 of March belongs to the profit before it.
    EXPECT_DOUBLE_EQ(books.profit("2026-04-01", "2027-03-31").to_double(), 55.0);
    EXPECT_DOUBLE_EQ(books.profit_before("2026-04-01").to_double(), 50.0);
    EXPECT_DOUBLE_EQ(books.opening_total().to_double(), 100.0);
}

TEST_F(BooksModel, StockIsValuedFromTheItemsByTheDatesOfTheirDocuments) {
    const int64_t cotton = product(10, 20);
    const int64_t silk = product(2, 100.005);
    const int64_t inv = put("INSERT INTO invoices (company_id, invoice_no, invoice_date, token) "
                            "VALUES (?, 'I-1', '2026-04-10', 'tok1')",
                            {company});
    movement(cotton, "invoice", inv, -15, "2026-01-01 10:00:00");  // dated by the invoice
    movement(silk, "purchase_entry", 999, 3, "2026-04-05 09:00:00");  // its document is gone
    // An empty date gives the opening stock alone: 10 x 20 = 200 and 2 x 100.005 = 200.01.
    EXPECT_DOUBLE_EQ(stock_value(*db, company, "").to_double(), 200 + 200.01);
    // The cotton movement was created in January but is not counted yet, as its invoice is dated
    // 10 April.
    EXPECT_DOUBLE_EQ(stock_value(*db, company, "2026-04-04").to_double(), 200 + 200.01);
    // Silk is now 5 x 100.005 = 500.025, expected as 500.02. Rounding the price first would give
    // 500.05.
    EXPECT_DOUBLE_EQ(stock_value(*db, company, "2026-04-05").to_double(), 200 + 500.02);
    // Cotton stands at 10 - 15 = -5 and counts as 0, so it takes nothing off the value of the
    // silk.
    EXPECT_DOUBLE_EQ(stock_value(*db, company, "2026-04-10").to_double(), 0 + 500.02) << "never below zero";
    Books books(*db, company);
    EXPECT_DOUBLE_EQ(books.initial_stock.to_double(), 400.01);
    // The opening of the stock ledger comes from the products, 200 + 200.01, and enters the
    // opening total as well.
    EXPECT_DOUBLE_EQ(books.opening_master(*books.stock_ledger).to_double(), 400.01);
    EXPECT_DOUBLE_EQ(books.opening_total().to_double(), 400.01);
    // With no vouchers the profit of a year is the change of stock.
    EXPECT_DOUBLE_EQ(books.profit("2026-04-01", "2027-03-31").to_double(), 500.02 - 400.01);
    EXPECT_DOUBLE_EQ(books.stock_at("2026-04-10").to_double(), 500.02);
}

}  // namespace
}  // namespace vl::accounting
