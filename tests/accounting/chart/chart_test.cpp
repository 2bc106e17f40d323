// The chart of accounts: numbers and dates of the books, standard groups and
// ledgers, unique ledger names and the refusals of the ledger and group forms.
#include "accounting/chart/chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "accounting/chart/vocabulary.h"
#include "tests/accounting/books_fixture.h"

namespace vl::accounting {
namespace {

using test::BooksDb;

// Checks the rounding, grouping and date helpers as plain functions, then the chart of accounts
// against a real database. In the database tests defaults() commits the standard groups and
// ledgers first, and its map from group code to row id tells the later calls where a ledger or
// group belongs. refusal() runs one action in a transaction and turns an AccountingError into its
// text, so the wording shown to the user is compared as well as the outcome. Expected values are
// read back with SQL or through the chart's own readers.
TEST(BookNumbers, PaiseRoundsTheProductHalfToEvenAndR2RoundsTheExactValue) {
    struct Case {
        double amount;
        int64_t paise;
        double r2;
    };
    // The two roundings differ on purpose. paise() rounds the product: 2.675 * 100 comes out as
    // 267.5, a tie, and goes to the even 268. r2() rounds the stored binary value, which for 2.675
    // lies slightly below it, so it gives 2.67. Only an exactly stored tie such as 0.125 goes to
    // the even digit in r2(), giving 0.12.
    const Case cases[] = {
        {100.004, 10000, 100.0}, {0.004, 0, 0.0},      {0.005, 0, 0.01},  // 0.005*100 is 0.5: ties to 0
        {0.015, 2, 0.01},        {2.675, 268, 2.67},   {-1234.565, -123456, -1234.57},
        {0.125, 12, 0.12},       {1179.6, 117960, 1179.6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paise(c.amount), c.paise) << c.amount;
        EXPECT_DOUBLE_EQ(r2(c.amount), c.r2) << c.amount;
    }
    // An absent amount counts as zero, but NaN and infinity are refused. 1e300 is finite, yet its
    // paise would not fit in an int64_t, so it is refused too.
    EXPECT_EQ(paise(std::optional<double>{}), 0);
    EXPECT_THROW(paise(std::nan("")), std::invalid_argument);
    EXPECT_THROW(paise(std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(paise(1e300), std::invalid_argument);
}

TEST(BookNumbers, IndianGroupingAndThousands) {
    struct Case {
        double value;
        int places;
        const char* text;
    };
    // The last three digits form one group and the digits before them go in pairs, so 1234567.5
    // becomes 12,34,567.50. The row with -0.004 pins that a value rounded to zero loses its minus
    // sign.
    const Case cases[] = {
        {1234567.5, 2, "12,34,567.50"}, {12345, 2, "12,345.00"},  {100000000, 2, "10,00,00,000.00"},
        {-0.004, 2, "0.00"},            {-1234.5, 2, "-1,234.50"}, {999, 2, "999.00"},
        {1234567, 0, "12,34,567"},      {0, 2, "0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(indian(c.value, c.places), c.text) << c.value;
    EXPECT_EQ(indian(std::optional<double>{}), "0.00");
    // thousands() groups by three throughout: 12345678 gives 12,345,678.00, where Indian grouping
    // would give 1,23,45,678.00.
    EXPECT_EQ(thousands(1500), "1,500.00");
    EXPECT_EQ(thousands(12345678), "12,345,678.00");
}

TEST(BookDates, FinancialYearOfADay) {
    // The year runs from 1 April to 31 March, so the last day of March 2026 still belongs to the
    // year that began in April 2025.
    EXPECT_EQ(fy_start("2026-03-31"), "2025-04-01");
    EXPECT_EQ(fy_label("2026-04-01"), "2026-27");
    EXPECT_EQ(fy_end("2026-01-15"), "2026-03-31");
    // The second half of the label is the end year's last two digits: 2099 ends in 2100, hence 00.
    EXPECT_EQ(fy_label("2099-12-01"), "2099-00");
    EXPECT_EQ(iso(to_date("2026-05-10T10:00:00")), "2026-05-10");
    // Both the shape and the calendar are checked: 2026-02-30 is well formed but names no real
    // day.
    for (const char* bad : {"", "2026-02-30", "10-05-2026", "2026/05/10", "abcdefghijk"})
        EXPECT_THROW(to_date(bad), std::invalid_argument) << bad;
    EXPECT_EQ(day_before("2026-03-01"), "2026-02-28");
}

class Chart : public BooksDb {
protected:
    template <class F>
    std::string refusal(F&& f) {
        // The early return in the catch leaves this transaction uncommitted, so a refused action
        // is rolled back. An accepted one is committed and stays visible to the calls after it.
        // Exceptions of other types pass through and fail the test.
        Transaction tx(*db);
        try {
            f();
        } catch (const AccountingError& e) {
            return e.what();
        }
        tx.commit();
        return "";
    }
    std::map<std::string, int64_t> defaults() {
        // Committed before returning, so the ids can be used by put() and refusal(), which open
        // transactions of their own.
        Transaction tx(*db);
        auto m = ensure_defaults(*db, company);
        tx.commit();
        return m;
    }
};

TEST_F(Chart, StandardGroupsAndLedgersAreMadeOnceAndAClashingGroupNameStepsAside) {
    // This group has no code and differs from the standard name only in case. The standard group
    // must neither adopt it nor fail on it, but take another name.
    put("INSERT INTO acc_groups (company_id, name, nature) VALUES (?, 'sundry debtors', 'asset')", {company});
    auto groups = defaults();
    EXPECT_EQ(groups.size(), 26u);
    EXPECT_EQ(db->scalar("SELECT name FROM acc_groups WHERE id = ?", {groups["debtors"]}).as_text(),
              "Sundry Debtors (standard)");
    EXPECT_EQ(db->scalar("SELECT sort FROM acc_groups WHERE id = ?", {groups["indirect_exp"]}).as_int(), 25);
    EXPECT_EQ(db->scalar("SELECT parent_id FROM acc_groups WHERE id = ?", {groups["duties"]}).as_int(),
              groups["current_liab"]);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_ledgers WHERE company_id = ? AND code <> ''", {company}).as_int(), 18);
    // A second call must add nothing: 26 standard groups and the one inserted above make 27, and
    // the ledgers stay at 18.
    defaults();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_groups WHERE company_id = ?", {company}).as_int(), 27);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_ledgers WHERE company_id = ?", {company}).as_int(), 18);
}

TEST_F(Chart, UniqueNamesFollowTheSuffixSequence) {
    auto groups = defaults();
    Transaction tx(*db);
    save_ledger(*db, company, "Acme", groups["debtors"], 0);
    // The name is trimmed and compared without regard to case, so it clashes with Acme and gets
    // the suffix. The next insert finds both the plain and the suffixed name taken, and the
    // counter goes inside the brackets.
    auto a = insert_ledger(*db, company, groups["debtors"], "  acme ", "party:c:1", 0, "Customer");
    auto b = insert_ledger(*db, company, groups["debtors"], "Acme", "party:c:2", 0, "Customer");
    EXPECT_EQ(db->scalar("SELECT name FROM acc_ledgers WHERE id = ?", {a}).as_text(), "acme (Customer)");
    EXPECT_EQ(db->scalar("SELECT name FROM acc_ledgers WHERE id = ?", {b}).as_text(), "Acme (Customer 2)");
    EXPECT_EQ(unique_ledger_name(*db, company, "CASH", "2"), "CASH (2)");
    // unique_ledger_name() only proposes a name and reserves nothing. It takes this insert to
    // occupy "Cash (2)", after which the next proposal moves on to "Cash (2 2)".
    insert_ledger(*db, company, groups["cash"], "Cash", "x1");
    EXPECT_EQ(unique_ledger_name(*db, company, "Cash", "2"), "Cash (2 2)");
    EXPECT_EQ(unique_ledger_name(*db, company, " \t ", "2"), "Unnamed");
    EXPECT_EQ(unique_ledger_name(*db, company, std::string(130, 'x'), "2"), std::string(120, 'x'));
    tx.commit();
}

TEST_F(Chart, LedgerAndGroupRefusalsChangeNothing) {
    auto groups = defaults();
    int64_t other = add_company("Other Co");
    // A group of another company: its id exists, but must be refused as if it did not.
    int64_t other_group = put("INSERT INTO acc_groups (company_id, name, nature) VALUES (?, 'X', 'asset')", {other});
    int64_t party = put("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (?, ?, 'Meena', 'party:c:9')",
                        {company, groups["debtors"]});
    // This ledger has a code but is neither a standard nor a party ledger, so its own company may
    // delete it, as the last check does.
    int64_t rent = put("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (?, ?, 'Rent', 'expense:rent')",
                       {company, groups["indirect_exp"]});
    const int64_t cash = ledger("cash");
    struct Case {
        std::function<void()> run;
        std::string said;
    };
    // Each action runs alone through refusal(). NaN has a row of its own because it compares false
    // with every limit, so a plain greater-than check would let it through. Deleting the rent
    // ledger through the other company gets the same answer as a ledger that does not exist.
    std::vector<Case> cases = {
        {[&] { save_ledger(*db, company, "  ", groups["cash"], 0); }, "Type a ledger name of 1 to 120 characters."},
        {[&] { save_ledger(*db, company, std::string(121, 'a'), groups["cash"], 0); },
         "Type a ledger name of 1 to 120 characters."},
        {[&] { save_ledger(*db, company, "Petty", other_group, 0); }, "Choose the group the ledger belongs to."},
        {[&] { save_ledger(*db, company, "Petty", groups["cash"], 1e13 + 1); }, "The opening balance is too large."},
        {[&] { save_ledger(*db, company, "Petty", groups["cash"], std::nan("")); }, "The opening balance is too large."},
        {[&] { save_ledger(*db, company, "CASH", groups["cash"], 0); }, "There is already a ledger called \"CASH\"."},
        {[&] { save_ledger(*db, company, "Petty", groups["cash"], 0, 999999); }, "That ledger no longer exists."},
        {[&] { save_ledger(*db, company, "meena", groups["debtors"], 0, party); },
         "This ledger's name follows the customer or supplier. Rename the customer or supplier instead."},
        {[&] { delete_ledger(*db, company, cash); }, "Standard and customer/supplier ledgers cannot be deleted."},
        {[&] { delete_ledger(*db, company, party); }, "Standard and customer/supplier ledgers cannot be deleted."},
        {[&] { delete_ledger(*db, other, rent); }, "That ledger no longer exists."},
        {[&] { save_group(*db, company, "", groups["cash"]); }, "Type a group name of 1 to 80 characters."},
        {[&] { save_group(*db, company, "Petty", other_group); }, "Choose the group this group belongs under."},
        {[&] { save_group(*db, company, "bank accounts", groups["cash"]); },
         "There is already a group called \"bank accounts\"."},
    };
    // The index is printed on failure, since the same message is expected from more than one row.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(refusal(cases[i].run), cases[i].said) << i;
    // Changing a party ledger's group is allowed; the stock ledger's opening stays 0.
    EXPECT_EQ(refusal([&] { save_ledger(*db, company, "Meena", groups["advances"], 50, party); }), "");
    EXPECT_EQ(refusal([&] { save_ledger(*db, company, "Stock-in-Hand", groups["stock"], 500, ledger("stock")); }), "");
    EXPECT_EQ(db->scalar("SELECT opening FROM acc_ledgers WHERE id = ?", {ledger("stock")}).as_double(), 0.0);
    EXPECT_EQ(refusal([&] { delete_ledger(*db, company, rent); }), "");
}

TEST_F(Chart, AGroupTakesItsParentsNatureAndMoneyLedgersIncludeSubGroups) {
    auto groups = defaults();
    Transaction tx(*db);
    int64_t sub = save_group(*db, company, "Current Accounts", groups["bank"]);
    // HDFC sits two levels down, under Current Accounts, which is under the bank group, so
    // cash_bank_ids() has to follow the group tree to find it. The opening is stored rounded,
    // 100.456 as 100.46.
    int64_t hdfc = save_ledger(*db, company, "HDFC", sub, 100.456);
    tx.commit();
    auto row = db->query_one("SELECT nature, direct, sort FROM acc_groups WHERE id = ?", {sub});
    EXPECT_EQ(row->s("nature"), "asset");
    EXPECT_EQ(row->i("sort"), 1000);
    EXPECT_DOUBLE_EQ(db->scalar("SELECT opening FROM acc_ledgers WHERE id = ?", {hdfc}).as_double(), 100.46);
    auto money = cash_bank_ids(*db, company);
    EXPECT_TRUE(money.count(hdfc));
    EXPECT_TRUE(money.count(ledger("cash")));
    EXPECT_TRUE(money.count(ledger("bank")));
    EXPECT_FALSE(money.count(ledger("sales")));
}

TEST_F(Chart, FinancialYearsRunFromTheOldestVoucher) {
    auto years = financial_years(*db, company, to_date("2026-05-10"));
    ASSERT_EQ(years.size(), 1u);
    EXPECT_EQ(years[0].label, "2026-27");
    // 15 March 2024 falls in the year that began in April 2023. From there to May 2026 makes four
    // years, listed newest first, including those without a voucher.
    put("INSERT INTO acc_vouchers (company_id, vtype, vdate) VALUES (?, 'journal', '2024-03-15')", {company});
    years = financial_years(*db, company, to_date("2026-05-10"));
    ASSERT_EQ(years.size(), 4u);
    EXPECT_EQ(years[0].label, "2026-27");
    EXPECT_EQ(years[3].label, "2023-24");
    EXPECT_EQ(years[3].start, "2023-04-01");
    EXPECT_EQ(years[3].end, "2024-03-31");
}

}  // namespace
}  // namespace vl::accounting
