// The whole-book reports on small books made through the real save paths:
// the trial balance and its period, the two-sided profit and loss account
// with gross carried forward, the balance sheet, the group summary, the
// chart of accounts and the condensed view.
#include <gtest/gtest.h>

#include "tests/accounting/reports/reports_fixture.h"

namespace vl::accounting {
namespace {

// Each test types ledgers and vouchers, or posts a purchase entry through the rebuild, then opens
// a Books over the finished data and hands it to the report functions. The reports are read back
// by row label and cell position, so both the wording and the column order are part of what is
// checked. One-sided reports carry signed figures, debit positive and credit negative, while the
// two-sided ones show a figure as positive on the side where it naturally belongs. Data is saved
// before the Books is made, and one Books then serves several reports.
class WholeBooks : public test::ReportBooks {};

TEST_F(WholeBooks, DisplayDates) {
    EXPECT_EQ(display_date("2025-04-01"), "01-Apr-2025");
    EXPECT_EQ(display_date("2026-12-31"), "31-Dec-2026");
    // Text that is not a date comes back unchanged.
    EXPECT_EQ(display_date("soon"), "soon");
}

// The year turns on 1 April, so the vouchers of February and March fall in the earlier year and
// only the one of 20 April falls in the year reported.
TEST_F(WholeBooks, TrialBalanceNeverReachesBackAcrossTheYearStart) {
    voucher("journal", "2026-02-01", {{cash, 5000}, {capital, -5000}});
    voucher("sales", "2026-03-15", {{cash, 1000}, {sales, -1000}});
    voucher("sales", "2026-04-20", {{cash, 700}, {sales, -700}});
    Books b = books();

    // The end date, 31 May 2026, lies in the year that began on 1 April 2026, so the asked start
    // of 1 January is moved forward to that day and a note says so.
    Report tb = trial_balance(b, "2026-01-01", "2026-05-31");
    EXPECT_EQ(tb.start, "2026-04-01");
    EXPECT_EQ(tb.subtitle, "01-Apr-2026 to 31-May-2026");
    ASSERT_FALSE(tb.notes.empty());
    EXPECT_EQ(tb.notes[0],
              "The period starts on 01-Apr-2026 (the start of the financial year that contains the end date).");
    const auto* s = find(tb.rows, "Sales");
    ASSERT_TRUE(s);  // an income ledger opens at zero on 1 April
    // num() gives -999999999 for a cell that holds no amount, so this also proves that the opening
    // is a real zero and not a blank.
    EXPECT_EQ(num(s->cells[1]), 0);
    EXPECT_EQ(num(s->cells[2]), 0);
    EXPECT_EQ(num(s->cells[3]), 700);
    EXPECT_EQ(num(s->cells[4]), -700);
    EXPECT_EQ(s->level, 1);
    EXPECT_EQ(s->link, (ReportLink{"ledger", sales, ""}));
    const auto* c = find(tb.rows, "Cash");
    ASSERT_TRUE(c);
    // Cash is a balance sheet ledger and keeps its past: 5000 + 1000 before April opens it at
    // 6000, and the April sale of 700 closes it at 6700.
    EXPECT_EQ(num(c->cells[1]), 6000);
    EXPECT_EQ(num(c->cells[4]), 6700);
    // Last year's profit shows as a credit of earlier years.
    const auto* e = find(tb.rows, "Profit & Loss A/c (earlier years)");
    ASSERT_TRUE(e);
    // The March sale of 1000 is missing from the opening of Sales and stands here instead, which
    // keeps the openings in balance.
    EXPECT_EQ(num(e->cells[1]), -1000);
    EXPECT_EQ(num(e->cells[4]), -1000);
    EXPECT_TRUE(e->bold);
    EXPECT_EQ(e->link, (ReportLink{"report", 0, "profit_loss"}));
    // The openings add up to zero, 6000 - 5000 - 1000, so no difference row is made.
    EXPECT_FALSE(find(tb.rows, "Difference in opening balances"));
    // The first footer row totals the movements of the period, here the one April sale. The second
    // splits the closing balances by sign: 6700 of cash against 5000 + 1000 + 700 of credits.
    EXPECT_EQ(tb.footer[0], (std::vector<ReportCell>{std::string("Grand Total"), ReportCell{}, 700.0, 700.0,
                                                     ReportCell{}}));
    EXPECT_EQ(tb.footer[1], (std::vector<ReportCell>{std::string("Closing balances: Debit / Credit"), ReportCell{},
                                                     6700.0, 6700.0, ReportCell{}}));
    EXPECT_TRUE(*tb.check.matches);
    EXPECT_EQ(tb.check.get("closing_dr"), 6700);

    // From 1 May the sales ledger opens with its April lines, and the period is not moved.
    Report may = trial_balance(b, "2026-05-01", "2026-05-31");
    EXPECT_EQ(may.start, "2026-05-01");
    EXPECT_TRUE(may.notes.empty());
    ASSERT_TRUE(find(may.rows, "Sales"));
    // 1 May is inside the same financial year, so an income ledger does carry a balance forward
    // here: the April sale of 700, as a credit.
    EXPECT_EQ(num(find(may.rows, "Sales")->cells[1]), -700);
    EXPECT_TRUE(*may.check.matches);

    // The balance sheet: earlier profit under "Opening balance", this year's under "Current period".
    Report bs = balance_sheet(b, "2026-05-31");
    ASSERT_EQ(bs.sides.size(), 2u);
    const auto& liab = bs.sides[0].rows;
    const auto* pl = find(liab, "Profit & Loss A/c");
    ASSERT_TRUE(pl);
    // A credit of 1700 is shown as positive on the liabilities side, where the trial balance would
    // give it a minus sign. It is the sum of the two inner rows, 1000 + 700.
    EXPECT_EQ(num(pl->cells[2]), 1700);
    EXPECT_EQ(num(find(liab, "Opening balance")->cells[1]), 1000);
    EXPECT_EQ(num(find(liab, "Current period")->cells[1]), 700);
    // Capital 5000 + profit 1700 on one side, cash 6700 on the other.
    EXPECT_EQ(bs.sides[0].total, 6700);
    EXPECT_EQ(bs.sides[1].total, 6700);
    EXPECT_EQ(bs.subtitle, "as at 31-May-2026");
    // The balance sheet is given only an end date; its start is the first day of the financial
    // year holding that date.
    EXPECT_EQ(bs.start, "2026-04-01");
    EXPECT_TRUE(*bs.check.matches);
    EXPECT_EQ(bs.check.get("profit"), 1700);
}

TEST_F(WholeBooks, OpeningsThatDoNotAddUpShowADifferenceAndStillMatch) {
    // A single debit opening with nothing against it leaves the books 1000 out, so the difference
    // row must supply a credit of 1000.
    led("Old Debtor", "debtors", 1000);
    Books b = books();
    Report tb = trial_balance(b, "2026-04-01", "2026-06-30");
    const auto* d = find(tb.rows, "Difference in opening balances");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->note);
    EXPECT_EQ(num(d->cells[1]), -1000);  // 1000 Cr
    EXPECT_EQ(num(d->cells[4]), -1000);
    EXPECT_TRUE(*tb.check.matches);
    EXPECT_EQ(tb.notes.back(),
              "Difference in opening balances: the opening balances typed in the ledgers (and the items' opening "
              "stock) do not add up to zero. Correct the opening balances to remove it.");

    Report bs = balance_sheet(b, "2026-06-30");
    const auto* bd = find(bs.sides[0].rows, "Difference in opening balances");
    ASSERT_TRUE(bd);
    EXPECT_TRUE(bd->note);
    // The same credit of 1000 is positive here because it stands on the liabilities side.
    EXPECT_EQ(num(bd->cells[2]), 1000);
    EXPECT_TRUE(*bs.check.matches);
    EXPECT_EQ(bs.check.get("opening_difference"), 1000);
    EXPECT_EQ(bs.notes.size(), 1u);
}

TEST_F(WholeBooks, GroupWhoseFiguresCancelIsLeftOutWithItsLedgers) {
    // The two openings net to zero in their group. The group row is dropped, and its ledgers go
    // with it although each has a balance of its own; the openings still add up, so there is no
    // difference row either.
    led("Deposit A", "deposits", 500);
    led("Deposit B", "deposits", -500);
    Books b = books();
    Report tb = trial_balance(b, "2026-04-01", "2026-04-30");
    EXPECT_FALSE(find(tb.rows, "Deposits (Asset)"));
    EXPECT_FALSE(find(tb.rows, "Deposit A"));
    EXPECT_FALSE(find(tb.rows, "Deposit B"));
    EXPECT_FALSE(find(tb.rows, "Difference in opening balances"));
}

// Opening stock 100, purchases 500, sales 300, closing stock 200.
TEST_F(WholeBooks, GrossLossIsCarriedToTheProfitAndLossSide) {
    // One bale at 100 gives the opening stock of 100. The movement below adds a second bale, and 2
    // x 100 makes the closing stock of 200, whatever the purchase entry itself cost.
    const int64_t item = product("Cotton bale", 1, 100);
    const int64_t sup = supplier("Ravi Mills");
    const int64_t entry = purchase_entry(sup, "P-1", {{500}}, 0, "2026-04-12");
    stock_in(item, "purchase_entry", entry, 1);
    // The rebuild posts the purchase entry to the ledgers. The sale below is a typed voucher and
    // needs no rebuild.
    rebuild();
    voucher("sales", "2026-04-20", {{cash, 300}, {sales, -300}});
    Books b = books();
    Report pl = profit_loss(b, "2026-04-01", "2026-04-30");

    ASSERT_TRUE(pl.two_sided);
    ASSERT_EQ(pl.sides.size(), 4u);
    EXPECT_EQ(pl.sides[0].label, "Trading account");
    EXPECT_EQ(pl.sides[2].label, "Profit & Loss account");
    EXPECT_EQ(pl.sides[0].title, "Particulars (Debit)");
    EXPECT_EQ(pl.sides[1].title, "Particulars (Credit)");
    EXPECT_EQ(labels(pl.sides[0].rows), (std::vector<std::string>{"Opening Stock", "Purchase Accounts", "Purchase"}));
    EXPECT_EQ(labels(pl.sides[1].rows),
              (std::vector<std::string>{"Sales Accounts", "Sales", "Closing Stock", "Gross Loss c/o"}));
    EXPECT_EQ(num(pl.sides[0].rows[0].cells[2]), 100);
    EXPECT_EQ(num(pl.sides[0].rows[2].cells[1]), 500);  // a ledger's amount is the inner one
    EXPECT_EQ(num(pl.sides[1].rows[2].cells[2]), 200);
    // The debit side has 100 + 500 = 600 and the credit side 300 + 200 = 500, so a loss of 100 is
    // added to the credit side to bring both to 600.
    EXPECT_EQ(num(pl.sides[1].rows[3].cells[2]), 100);
    EXPECT_EQ(pl.sides[0].total, 600);
    EXPECT_EQ(pl.sides[1].total, 600);
    EXPECT_EQ(labels(pl.sides[2].rows), (std::vector<std::string>{"Gross Loss b/f", "Indirect Expenses"}));
    EXPECT_EQ(num(pl.sides[2].rows[0].cells[2]), 100);
    // With no indirect figures the gross loss brought forward passes straight through, and the net
    // loss of 100 closes the credit side.
    EXPECT_EQ(labels(pl.sides[3].rows), (std::vector<std::string>{"Indirect Incomes", "Net Loss"}));
    EXPECT_TRUE(pl.sides[3].rows[1].net);
    EXPECT_EQ(num(pl.sides[3].rows[1].cells[2]), 100);
    EXPECT_EQ(pl.sides[2].total, 100);
    EXPECT_EQ(pl.sides[3].total, 100);
    // The check values are signed, so a loss is negative here while its row shows a positive 100.
    EXPECT_EQ(pl.check.get("gross_profit"), -100);
    EXPECT_EQ(pl.check.get("net_profit"), -100);
    EXPECT_EQ(pl.check.get("opening_stock"), 100);
    EXPECT_EQ(pl.check.get("closing_stock"), 200);
    EXPECT_TRUE(*pl.check.matches);
    EXPECT_EQ(pl.notes, (std::vector<std::string>{
                            "Stock is valued at each item's purchase price x the quantity on hand on that date."}));

    // The condensed account drops every ledger row, the stock rows too; its totals stay.
    Report short_pl = condense(pl);
    // The rows left no longer add up to the side's total of 600, since the opening stock of 100
    // went with the ledger rows.
    EXPECT_EQ(labels(short_pl.sides[0].rows), (std::vector<std::string>{"Purchase Accounts"}));
    EXPECT_EQ(labels(short_pl.sides[1].rows), (std::vector<std::string>{"Sales Accounts", "Gross Loss c/o"}));
    EXPECT_EQ(short_pl.sides[0].total, 600);

    // The stock ledger's own report ends with the change of stock.
    Report st = ledger_report(b, *b.stock_ledger, "2026-04-01", "2026-04-30");
    ASSERT_EQ(st.rows.size(), 2u);
    // The last cell is the running balance: 100 at the opening, then 200 after a debit of 100 for
    // the change of stock.
    EXPECT_EQ(num(st.rows[0].cells[6]), 100);
    EXPECT_EQ(str(st.rows[1].cells[1]), "Stock change (items bought and sold)");
    EXPECT_EQ(num(st.rows[1].cells[4]), 100);
    EXPECT_EQ(num(st.rows[1].cells[6]), 200);
    EXPECT_EQ(st.check.get("closing"), 200);

    // The balance sheet shows the stock as Closing Stock and still matches.
    Report bs = balance_sheet(b, "2026-04-30");
    EXPECT_TRUE(find(bs.sides[1].rows, "Closing Stock (Stock-in-Hand)"));
    EXPECT_TRUE(*bs.check.matches);
}

TEST_F(WholeBooks, TradingSectionsShowOnlyWithFiguresIndirectOnesAlways) {
    voucher("sales", "2026-04-20", {{cash, 300}, {sales, -300}});
    Books b = books();
    Report pl = profit_loss(b, "2026-04-01", "2026-04-30");
    // Opening Stock is listed even at zero, but Purchase Accounts is absent because nothing was
    // bought.
    EXPECT_EQ(labels(pl.sides[0].rows), (std::vector<std::string>{"Opening Stock", "Gross Profit c/o"}));
    EXPECT_EQ(labels(pl.sides[2].rows), (std::vector<std::string>{"Indirect Expenses", "Net Profit"}));
    // An indirect section is kept with a zero amount where a trading section would be left out.
    EXPECT_EQ(num(pl.sides[2].rows[0].cells[2]), 0);
    EXPECT_EQ(labels(pl.sides[3].rows), (std::vector<std::string>{"Gross Profit b/f", "Indirect Incomes"}));
    EXPECT_EQ(num(pl.sides[2].rows[1].cells[2]), 300);
    EXPECT_TRUE(pl.sides[2].rows[1].net);
    EXPECT_EQ(pl.sides[0].total, 300);
    EXPECT_EQ(pl.sides[2].total, 300);
    EXPECT_TRUE(*pl.check.matches);
}

TEST_F(WholeBooks, BalanceSheetNetsDebtorsAndLeavesEmptyInvestmentsOut) {
    const int64_t a = led("Anand Traders", "debtors");
    const int64_t z = led("Zeba Exports", "debtors");
    voucher("sales", "2026-04-05", {{a, 1000}, {sales, -1000}});
    voucher("receipt", "2026-04-06", {{cash, 300}, {z, -300}});  // an advance: a credit balance
    Books b = books();
    Report bs = balance_sheet(b, "2026-04-30");
    const auto& assets = bs.sides[1].rows;
    const auto* debtors = find(assets, "Sundry Debtors");
    ASSERT_TRUE(debtors);
    // The advance of 300 is set against the 1000 owed, giving 700. It stays among the assets as a
    // negative ledger row and is not moved to the liabilities.
    EXPECT_EQ(num(debtors->cells[1]), 700);
    EXPECT_EQ(debtors->level, 1);
    EXPECT_EQ(num(find(assets, "Zeba Exports")->cells[1]), -300);
    EXPECT_EQ(find(assets, "Zeba Exports")->level, 2);
    EXPECT_FALSE(find(assets, "Investments"));
    EXPECT_FALSE(find(bs.sides[0].rows, "Suspense A/c"));
    EXPECT_TRUE(*bs.check.matches);

    Report short_bs = condense(bs);
    EXPECT_TRUE(find(short_bs.sides[1].rows, "Sundry Debtors"));
    EXPECT_TRUE(find(short_bs.sides[1].rows, "Current Assets"));
    EXPECT_TRUE(find(short_bs.sides[0].rows, "Profit & Loss A/c"));
    // Condensing removes ledger rows only, so the two profit rows stay although they are not
    // groups of the chart.
    EXPECT_TRUE(find(short_bs.sides[0].rows, "Current period"));
    EXPECT_FALSE(find(short_bs.sides[1].rows, "Zeba Exports"));
    EXPECT_FALSE(find(short_bs.sides[1].rows, "Cash"));
    EXPECT_EQ(short_bs.sides[1].total, bs.sides[1].total);
}

TEST_F(WholeBooks, GroupSummaryListsTheGroupsPartsAtLevelZero) {
    const int64_t a = led("Anand Traders", "debtors");
    int64_t export_group;
    {
        // The inner block ends this transaction object before the next one is opened on the same
        // database handle.
        Transaction tx(*db);
        export_group = save_group(*db, company, "Export Debtors", group("debtors"));
        tx.commit();
    }
    Transaction tx(*db);
    // led() looks its group up by code, but the new group is known here by its id, so the ledger
    // is saved directly.
    const int64_t c = save_ledger(*db, company, "Carlos Import", export_group, 0);
    // The commit has to come before voucher(), which opens a transaction of its own.
    tx.commit();
    voucher("sales", "2026-04-05", {{a, 1000}, {sales, -1000}});
    voucher("sales", "2026-04-07", {{c, 250}, {sales, -250}});
    Books b = books();
    Report g = group_summary(b, group("debtors"), "2026-04-01", "2026-04-30");
    EXPECT_EQ(g.title, "Group Summary: Sundry Debtors");
    EXPECT_EQ(g.key, "group");
    // A subgroup and its ledgers come before the ledgers held directly by the group, so Anand
    // Traders is last despite its name. Levels are counted from the summarised group, which has no
    // row itself.
    EXPECT_EQ(labels(g.rows), (std::vector<std::string>{"Export Debtors", "Carlos Import", "Anand Traders"}));
    EXPECT_EQ(g.rows[0].level, 0);
    EXPECT_EQ(g.rows[1].level, 1);
    EXPECT_EQ(g.rows[2].level, 0);
    EXPECT_EQ(g.footer, (std::vector<std::vector<ReportCell>>{{std::string("Grand Total"), 0.0, 1250.0, 0.0, 1250.0}}));
    // One group's figures have no reason to balance, so there is nothing to check: here 1000 + 250
    // of debits stand alone.
    EXPECT_TRUE(g.check.empty());
    EXPECT_TRUE(g.notes.empty());
}

TEST_F(WholeBooks, ChartOfAccountsListsEveryGroupAndLedger) {
    product("Cotton bale", 3, 100);
    led("Anand Traders", "debtors", 450);
    Books b = books();
    auto rows = chart_of_accounts(b);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(str(rows[0].cells[0]), "Capital Account");
    EXPECT_EQ(str(rows[0].cells[1]), "Liability");
    EXPECT_TRUE(rows[0].group.has_value());
    const auto* stock = find(rows, "Stock-in-Hand");  // the group comes before its ledger of the same name
    ASSERT_TRUE(stock);
    EXPECT_TRUE(stock->group.has_value());
    bool saw_stock_ledger = false, saw_investments = false;
    // The stock ledger is picked out by its code because find() returns the first row with a
    // label, which is the group.
    for (const auto& r : rows) {
        if (r.ledger && r.ledger->code == "stock") {
            saw_stock_ledger = true;
            // 3 bales x 100.
            EXPECT_EQ(num(r.cells[2]), 300);  // the opening stock
        }
        if (r.group && r.group->code == "investments") saw_investments = true;
    }
    EXPECT_TRUE(saw_stock_ledger);
    EXPECT_TRUE(saw_investments);  // empty groups too
    EXPECT_EQ(num(find(rows, "Anand Traders")->cells[2]), 450);
    EXPECT_EQ(str(find(rows, "Sales Accounts")->cells[1]), "Income");
}

}  // namespace
}  // namespace vl::accounting
