// The ledger and register reports on books made through the real save paths:
// running balances and the other side's name, the day book and the type
// registers, the journal register's order, the cash and bank books, the
// outstanding parties and the GST summary by month.
#include <gtest/gtest.h>

#include "tests/accounting/reports/reports_fixture.h"

namespace vl::accounting {
namespace {

// Amounts given to voucher() are signed, a debit positive and a credit negative, and the lines of
// each voucher here add up to zero. Reports show the two sides as positive amounts in their own
// columns, while balances keep the sign.
class Registers : public test::ReportBooks {
protected:
    // A tax invoice of 1000 + 90 + 90 to a customer, posted by the rebuild.
    int64_t posted_invoice(int64_t customer_id) {
        // The invoice is only a document until the rebuild posts it, so the party's ledger is
        // looked up afterwards, by a code made from the customer's id. The number is fixed, which
        // is enough as each test calls this once.
        invoice({.no = "T-1", .date = "2026-04-10", .customer_id = customer_id, .type = "tax",
                 .items = {{1000, 90, 90}}});
        rebuild();
        return db->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?",
                          {company, "party:c:" + std::to_string(customer_id)})
            .as_int();
    }
};

TEST_F(Registers, LedgerReportNamesTheOtherSideAndRunsTheBalance) {
    const int64_t cust = posted_invoice(customer("Meena Stores"));
    voucher("receipt", "2026-04-15", {{cash, 500}, {cust, -500}}, "Part payment");
    Books b = books();

    Report r = ledger_report(b, cust, "2026-04-01", "2026-04-30");
    EXPECT_EQ(r.title, "Ledger: Meena Stores");
    EXPECT_EQ(r.subtitle, "Sundry Debtors \u00b7 01-Apr-2026 to 30-Apr-2026");
    // Opening row, invoice and receipt. The balance in the last cell runs 0, then 0 + 1180 = 1180,
    // then 1180 - 500 = 680.
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(str(r.rows[0].cells[0]), "2026-04-01");
    EXPECT_EQ(str(r.rows[0].cells[1]), "Opening Balance");
    EXPECT_TRUE(r.rows[0].bold);
    EXPECT_EQ(num(r.rows[0].cells[6]), 0);
    // Sales, CGST and SGST stand on the other side.
    EXPECT_EQ(str(r.rows[1].cells[1]), "(as per details)");
    EXPECT_EQ(str(r.rows[1].cells[2]), "Sales");
    EXPECT_EQ(num(r.rows[1].cells[4]), 1180);
    // The side without an amount is an empty cell, not a zero, so it prints as blank.
    EXPECT_TRUE(is_none(r.rows[1].cells[5]));
    EXPECT_EQ(num(r.rows[1].cells[6]), 1180);
    EXPECT_EQ(r.rows[1].link->kind, "voucher");
    EXPECT_EQ(str(r.rows[2].cells[1]), "Cash");
    EXPECT_EQ(str(r.rows[2].cells[2]), "Receipt");
    EXPECT_EQ(num(r.rows[2].cells[5]), 500);
    EXPECT_EQ(num(r.rows[2].cells[6]), 680);
    EXPECT_EQ(r.rows[2].detail, "Part payment");
    // The total row leaves the balance cell empty, since adding up running balances means nothing.
    // The closing balance has a footer row of its own.
    EXPECT_EQ(r.footer[0], (std::vector<ReportCell>{std::string("Total"), std::string(""), std::string(""),
                                                    std::string(""), 1180.0, 500.0, ReportCell{}}));
    EXPECT_EQ(num(r.footer[1][6]), 680);
    EXPECT_EQ(r.check.get("opening"), 0);
    EXPECT_EQ(r.check.get("closing"), 680);
    ASSERT_TRUE(r.ledger);
    EXPECT_EQ(r.ledger->id, cust);

    // In the Sales ledger the customer is the only other side.
    Report s = ledger_report(b, ledger("sales"), "2026-04-01", "2026-04-30");
    // The receipt went between Cash and the customer, so just the opening row and the invoice show
    // here. The tax lines belong to other ledgers, which leaves 1000 on the credit side and a
    // balance of -1000.
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(str(s.rows[1].cells[1]), "Meena Stores");
    EXPECT_EQ(num(s.rows[1].cells[5]), 1000);
    EXPECT_EQ(num(s.rows[1].cells[6]), -1000);
}

TEST_F(Registers, ExpenseLedgerOpensWithItsYearsEarlierLines) {
    const int64_t rent = led("Shop Rent", "indirect_exp");
    // The financial year starts on 1 April, so this payment falls in the year before the one
    // reported.
    voucher("payment", "2026-03-10", {{rent, 900}, {cash, -900}});  // last financial year
    voucher("payment", "2026-04-10", {{rent, 400}, {cash, -400}});
    Books b = books();
    struct Case {
        std::string start;
        double opening;
    };
    // An expense starts each year from nothing: on 1 April the 900 of March no longer counts. From
    // 11 April or 1 May the opening holds the 400 paid on 10 April, because that is in the same
    // year but before the start date.
    for (const auto& c : std::vector<Case>{{"2026-04-01", 0}, {"2026-05-01", 400}, {"2026-04-11", 400}}) {
        Report r = ledger_report(b, rent, c.start, "2026-05-31");
        EXPECT_EQ(r.check.get("opening"), c.opening) << c.start;
        EXPECT_EQ(num(r.rows[0].cells[6]), c.opening) << c.start;
    }
    // The cash ledger keeps every earlier line.
    EXPECT_EQ(ledger_report(b, cash, "2026-05-01", "2026-05-31").check.get("opening"), -1300);
}

TEST_F(Registers, DayBookNamesThePartyElseTheFirstLine) {
    const int64_t cust = posted_invoice(customer("Meena Stores"));
    voucher("contra", "2026-04-12", {{bank, 100}, {cash, -100}});
    voucher("receipt", "2026-04-15", {{cash, 500}, {cust, -500}}, "Part payment");
    Books b = books();

    Report d = day_book(b, "2026-04-01", "2026-04-30");
    EXPECT_EQ(d.title, "Day Book");
    EXPECT_EQ(d.key, "day_book");
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(str(d.rows[0].cells[1]), "Meena Stores");
    // A voucher shows its full amount on both sides, here 1000 + 90 + 90 = 1180, so the two column
    // totals of the day book must agree.
    EXPECT_EQ(num(d.rows[0].cells[4]), 1180);
    EXPECT_EQ(num(d.rows[0].cells[5]), 1180);
    EXPECT_EQ(str(d.rows[1].cells[1]), "Bank Account");  // a contra has no party
    EXPECT_EQ(str(d.rows[1].cells[2]), "Contra");
    EXPECT_EQ(str(d.rows[2].cells[1]), "Meena Stores");
    EXPECT_EQ(d.rows[2].detail, "Part payment");
    // 1180 for the invoice, 100 for the contra and 500 for the receipt make 1780.
    EXPECT_EQ(d.footer[0], (std::vector<ReportCell>{std::string("Total"), std::string("3 voucher(s)"),
                                                    std::string(""), std::string(""), 1780.0, 1780.0}));
    EXPECT_EQ(d.check.get("count"), 3);
    EXPECT_EQ(d.check.get("total"), 1780);

    Report contra = day_book(b, "2026-04-01", "2026-04-30", "contra");
    EXPECT_EQ(contra.title, "Contra Register");
    EXPECT_EQ(contra.rows.size(), 1u);
    // An unknown type means every type.
    EXPECT_EQ(day_book(b, "2026-04-01", "2026-04-30", "memo").rows.size(), 3u);
}

TEST_F(Registers, JournalRegisterListsDebitsFirstLargestFirst) {
    const int64_t a = led("Alpha", "indirect_exp"), bb = led("Beta", "indirect_exp");
    const int64_t c = led("Gamma", "provisions"), d = led("Delta", "provisions");
    // The lines are typed in a mixed order so that the report has to sort them. By signed amount
    // from high to low they are 500, 200, -100, -600: the debits lead with the largest first,
    // while among the credits the smaller Gamma stands before Delta.
    voucher("journal", "2026-04-30", {{c, -100}, {bb, 200}, {d, -600}, {a, 500}}, "Year-end provisions");
    voucher("sales", "2026-04-30", {{cash, 10}, {sales, -10}});
    Books b = books();
    Report j = journal_register(b, "2026-04-01", "2026-04-30", "");
    EXPECT_EQ(j.title, "Journal Register");
    EXPECT_EQ(j.key, "journal");
    // Four ledger lines and one row for the narration. The sales voucher of the same day is left
    // out, as an empty type means journals here.
    ASSERT_EQ(j.rows.size(), 5u);
    std::vector<std::string> particulars;
    for (const auto& r : j.rows) particulars.push_back(str(r.cells[2]));
    EXPECT_EQ(particulars, (std::vector<std::string>{"Alpha Dr", "Beta Dr", "    To Gamma", "    To Delta",
                                                     "(Year-end provisions)"}));
    EXPECT_EQ(str(j.rows[0].cells[0]), "2026-04-30");
    EXPECT_NE(str(j.rows[0].cells[1]), "");
    // The date and number stand on a voucher's first row and are blank on the rest, so the rows
    // read as one entry.
    EXPECT_EQ(str(j.rows[1].cells[0]), "");
    EXPECT_EQ(str(j.rows[1].cells[1]), "");
    EXPECT_EQ(j.rows[0].level, 0);
    EXPECT_EQ(j.rows[2].level, 1);
    // The credit column holds the amount without its sign: -600 shows as 600.
    EXPECT_EQ(num(j.rows[3].cells[4]), 600);
    EXPECT_TRUE(j.rows[4].muted);
    EXPECT_EQ(j.footer[0], (std::vector<ReportCell>{std::string("Total"), std::string(""),
                                                    std::string("1 voucher(s)"), 700.0, 700.0}));
    EXPECT_EQ(journal_register(b, "2026-04-01", "2026-04-30", "sales").title, "Sales Register");
    // Unlike the day book, which answers an unknown type with every voucher, this register falls
    // back to journals.
    EXPECT_EQ(journal_register(b, "2026-04-01", "2026-04-30", "memo").rows.size(), 5u);  // an unknown type: journals
}

TEST_F(Registers, BankBookListsOverdraftLedgersAfterTheBankAccounts) {
    // The overdraft is created before the second bank account and opens with a credit of 2000, so
    // neither the order of creation nor the size of the balance can explain why it is listed last.
    const int64_t od = led("Canara OD", "bank_od", -2000);
    const int64_t second = led("Axis Current", "bank", 100);
    voucher("contra", "2026-04-03", {{bank, 300}, {cash, -300}});
    Books b = books();
    Report bb = cash_bank_book(b, "2026-04-01", "2026-04-30", "bank");
    EXPECT_EQ(bb.title, "Bank Book");
    EXPECT_EQ(bb.key, "bank_book");
    EXPECT_EQ(labels(bb.rows), (std::vector<std::string>{"Axis Current", "Bank Account", "Canara OD"}));
    // The ids must follow the order of the rows, as the two lists are matched by position.
    EXPECT_EQ(bb.ledger_ids, (std::vector<int64_t>{second, bank, od}));
    EXPECT_EQ(num(bb.rows[1].cells[2]), 300);
    EXPECT_EQ(num(bb.rows[2].cells[4]), -2000);
    // The openings are 100 + 0 - 2000 = -1900, and the 300 paid into the bank brings the closing
    // to -1600. An overdraft thus lowers the total instead of being left out.
    EXPECT_EQ(bb.footer[0], (std::vector<ReportCell>{std::string("Total"), -1900.0, 300.0, 0.0, -1600.0}));
    Report cb = cash_bank_book(b, "2026-04-01", "2026-04-30", "cash");
    EXPECT_EQ(cb.title, "Cash Book");
    EXPECT_EQ(labels(cb.rows), (std::vector<std::string>{"Cash"}));
    EXPECT_EQ(num(cb.rows[0].cells[3]), 300);
}

TEST_F(Registers, PayablesShowASupplierInAdvanceAsNegative) {
    const int64_t s = led("Ravi Mills", "creditors");
    const int64_t t = led("Tiny Balance", "creditors");
    // Paying a supplier who has sent no bill leaves a debit on a ledger that normally stands in
    // credit.
    voucher("payment", "2026-04-05", {{s, 250}, {cash, -250}});
    Books b = books();
    Report p = outstanding(b, "2026-04-30", "payables");
    EXPECT_EQ(p.title, "Outstanding Payables");
    EXPECT_EQ(p.key, "payables");
    EXPECT_EQ(p.subtitle, "as at 30-Apr-2026");
    // The caller passes just the closing date, and the report takes the first day of that date's
    // financial year as its start.
    EXPECT_EQ(p.start, "2026-04-01");
    const auto* row = find(p.rows, "Ravi Mills");
    ASSERT_TRUE(row);
    // Payables count what is owed as positive, so the debit of 250 is turned round and shows as
    // -250.
    EXPECT_EQ(num(row->cells[4]), -250);
    EXPECT_TRUE(row->bold);
    // A party whose balance is zero gets no row.
    EXPECT_FALSE(find(p.rows, "Tiny Balance"));
    EXPECT_EQ(p.check.get("total"), -250);
    (void)t;
}

TEST_F(Registers, ReceivablesListEachPartysOpenBills) {
    const int64_t a = led("Anand Traders", "debtors", 450);
    const int64_t z = led("Zeba Exports", "debtors");
    const int64_t first = voucher("sales", "2026-04-05", {{a, 1000}, {sales, -1000}});
    const int64_t second = voucher("sales", "2026-04-20", {{a, 500}, {sales, -500}});
    voucher("receipt", "2026-04-25", {{cash, 750}, {a, -750}});  // names no bill: the oldest go first
    voucher("receipt", "2026-04-26", {{cash, 300}, {z, -300}});  // money before any bill
    auto number = [&](int64_t vid) { return db->scalar("SELECT number FROM acc_vouchers WHERE id = ?", {vid}).as_text(); };
    Books b = books();
    Report r = outstanding(b, "2026-04-30", "receivables");
    EXPECT_EQ(r.title, "Outstanding Receivables");
    EXPECT_EQ(r.key, "receivables");
    EXPECT_EQ(r.columns.back().align, "n");
    ASSERT_EQ(r.rows.size(), 5u);
    // The party's own row carries the balance, 450 + 1000 + 500 - 750 = 1200, and its bills below
    // add up to the same: 700 + 500.
    EXPECT_EQ(r.rows[0].cells, (std::vector<ReportCell>{std::string("Anand Traders"), std::string(""), std::string(""),
                                                        ReportCell{}, 1200.0, ReportCell{}}));
    EXPECT_EQ(r.rows[0].link, (ReportLink{"ledger", a, ""}));
    // The opening balance (450) was paid first, then 300 of the first bill.
    EXPECT_EQ(r.rows[1].cells, (std::vector<ReportCell>{std::string(""), std::string("2026-04-05"), number(first),
                                                        700.0, ReportCell{}, 25.0}));
    // The first bill has 1000 - 300 = 700 left, and from 5 April to 30 April it is 25 days old.
    // Its link opens the voucher, while the party's row links to the ledger.
    EXPECT_EQ(r.rows[1].link, (ReportLink{"voucher", first, ""}));
    EXPECT_EQ(r.rows[1].level, 1);
    EXPECT_EQ(r.rows[2].cells, (std::vector<ReportCell>{std::string(""), std::string("2026-04-20"), number(second),
                                                        500.0, ReportCell{}, 10.0}));
    EXPECT_EQ(str(r.rows[3].cells[0]), "Zeba Exports");
    EXPECT_EQ(num(r.rows[3].cells[4]), -300);
    // Money beyond the bills shows as one negative row, so the party's rows still add up to its
    // balance. It has no age, and the cell is an empty text, which does not compare equal to a
    // cell without a value.
    EXPECT_EQ(r.rows[4].cells, (std::vector<ReportCell>{std::string("Advance / on account"), std::string(""),
                                                        std::string(""), -300.0, ReportCell{}, std::string("")}));
    // 1200 owed by one party less the 300 held for the other. Adding the bill rows as well would
    // count the same money twice.
    EXPECT_EQ(r.footer[0], (std::vector<ReportCell>{std::string("Total"), std::string(""), std::string(""), ReportCell{},
                                                    900.0, ReportCell{}}));
    EXPECT_EQ(r.check.get("total"), 900);

    // Before the receipt the opening balance is still a bill without a date.
    Report early = outstanding(b, "2026-04-10", "receivables");
    ASSERT_GE(early.rows.size(), 3u);
    EXPECT_EQ(early.rows[1].cells, (std::vector<ReportCell>{std::string(""), std::string(""),
                                                            std::string("Opening balance"), 450.0, ReportCell{},
                                                            std::string("")}));
    // No voucher stands behind an opening balance, so there is nothing to open.
    EXPECT_FALSE(early.rows[1].link);
}

TEST_F(Registers, GstSummaryNetsEachMonth) {
    const int64_t cust = led("Anand Traders", "debtors");
    const int64_t sup = led("Ravi Mills", "creditors");
    voucher("sales", "2026-04-05", {{cust, 10900}, {sales, -10000}, {out_cgst, -900}});
    voucher("purchase", "2026-04-08", {{purchase, 5000}, {in_cgst, 400}, {sup, -5400}});
    voucher("sales", "2026-05-05", {{cust, 1120}, {sales, -1000}, {ledger("out_igst"), -120}});
    const int64_t tds = led("TDS Payable", "duties");
    // Tax deducted shares the group of the GST ledgers, so it is listed with them but must stay
    // out of the monthly net.
    voucher("journal", "2026-05-10", {{ledger("sale_charges"), 50}, {tds, -50}});
    led("Cess Payable", "duties");  // nothing on it: left out
    Books b = books();
    Report g = gst_summary(b, "2026-04-01", "2026-05-31");
    EXPECT_EQ(g.title, "GST Ledgers Summary");
    EXPECT_EQ(g.key, "gst");
    // The six GST ledgers always show, in their own order.
    EXPECT_EQ(labels(g.rows),
              (std::vector<std::string>{"Output CGST", "Output SGST", "Output IGST", "Input CGST", "Input SGST",
                                        "Input IGST", "TDS Payable", "Net GST by month (output - input)",
                                        "Apr 2026: CGST 500.00 \u00b7 SGST 0.00 \u00b7 IGST 0.00",
                                        "May 2026: CGST 0.00 \u00b7 SGST 0.00 \u00b7 IGST 120.00"}));
    EXPECT_TRUE(g.rows[7].section);
    EXPECT_TRUE(g.rows[7].bold);
    // April's output CGST of 900 less the input CGST of 400 leaves 500 to pay. As a credit it is
    // -500 in the balance column, although the label shows it as positive.
    EXPECT_EQ(num(g.rows[8].cells[4]), -500);  // payable shows as Cr
    EXPECT_EQ(g.rows[8].level, 1);
    EXPECT_EQ(num(g.rows[9].cells[4]), -120);
    // -500 for April and -120 for May. The 50 on TDS Payable is not in it, and the check value
    // below gives the same sum with the sign turned, as an amount to pay.
    EXPECT_EQ(num(g.footer[0][4]), -620);
    EXPECT_EQ(g.check.get("net_payable"), 620);
    EXPECT_EQ(num(g.rows[0].cells[3]), 900);
    EXPECT_EQ(num(g.rows[0].cells[4]), -900);
}

TEST_F(Registers, VoucherLinesAreReadInChunks) {
    std::vector<int64_t> ids;
    // Every voucher has an amount of its own, from 1 to 620, so a line filed under the wrong
    // voucher would show. The last one, with i at 619, is 620.
    for (int i = 0; i < 620; ++i) ids.push_back(voucher("sales", "2026-04-05", {{cash, 1.0 + i}, {sales, -1.0 - i}}));
    auto lines = voucher_lines(*db, ids);
    ASSERT_EQ(lines.size(), 620u);
    const auto& last = lines.at(ids.back());
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].ledger_name, "Cash");
    EXPECT_EQ(last[0].amount.to_double(), 620);
    EXPECT_EQ(last[1].amount.to_double(), -620);
    // An empty list of ids has to give an empty result and not a failed query.
    EXPECT_TRUE(voucher_lines(*db, {}).empty());
}

TEST_F(Registers, AnotherCompanysLedgerGivesAnEmptyReport) {
    const int64_t other = add_company("Other Co");
    {
        Transaction tx(*db);
        // The other company needs its default chart first, since the test asks for its cash ledger
        // by code further down.
        ensure_defaults(*db, other);
        tx.commit();
    }
    Books b = books();
    // The ledger exists, but the books belong to the first company. The report must then come back
    // without a name, rows or ledger, so that nothing of the other company shows.
    Report r = ledger_report(b, ledger("cash", other), "2026-04-01", "2026-04-30");
    EXPECT_EQ(r.title, "Ledger");
    EXPECT_TRUE(r.rows.empty());
    EXPECT_FALSE(r.ledger);
}

}  // namespace
}  // namespace vl::accounting
