// The dashboards through the real server and their figures read from the
// books: the owner's and the staff view, low stock, the alerts in their
// order, the week's dues, the six-month chart, top customers, and every
// figure failing on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "accounting/chart/chart.h"
#include "core/base/dates.h"
#include "core/money/rounding.h"
#include "core/numbering/numbering.h"
#include "documents/dashboard/dash_figures.h"
#include "documents/dashboard/dashboard.h"
#include "documents/dashboard/pending.h"
#include "gst/periods/periods.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using std::chrono::year_month_day;
using namespace std::chrono_literals;

// Gives a test its own "today" to hand to the figure builders, so results do not move with the
// clock. The parts are taken as they are: an impossible date is neither refused nor corrected.
year_month_day day(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// Fixture on top of the default chart of accounts. Its helpers each commit their own transaction,
// so what they write is stored before a builder or a page reads it.
class Dashboard : public test::InvoiceTest {
protected:
    // Ids of the default groups by key, such as "debtors". ledger() looks keys up with at(), so a
    // misspelt one throws instead of filing the ledger nowhere.
    std::map<std::string, int64_t> groups;
    void SetUp() override {
        InvoiceTest::SetUp();
        auto d = srv().db();
        Transaction tx(*d);
        // Also brings the default ledgers that the tests find by code: cash, bank, sales, purchase
        // and capital.
        groups = accounting::ensure_defaults(*d, company);
        tx.commit();
    }
    int64_t ledger(const std::string& group, const std::string& name, double opening = 0, const std::string& code = "") {
        auto d = srv().db();
        Transaction tx(*d);
        int64_t id = accounting::insert_ledger(*d, company, groups.at(group), name, code, opening);
        tx.commit();
        return id;
    }
    // Searches by code within the company, since each company has its own ledger for a code like
    // "bank".
    int64_t ledger_id(const std::string& code) {
        return srv().db()->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?", {company, code}).as_int();
    }
    // Writes a voucher with its lines as given: debits positive, credits negative. Nothing here
    // checks that they add up to zero, so the caller has to balance them.
    int64_t voucher(const std::string& date, const std::string& vtype, const std::string& number,
                    const std::vector<std::pair<int64_t, double>>& lines, const std::string& narration = "") {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate, narration) VALUES (?, ?, ?, ?, ?)",
                   {company, vtype, number, date, narration});
        // Taken before the entries are inserted, because each of those moves the last id on.
        int64_t v = d->last_insert_id();
        int n = 0;
        // Lines are numbered from 0 in the order given. That order counts: a transfer is named
        // after its first line in the latest entries.
        for (const auto& [l, amount] : lines)
            d->execute("INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) VALUES (?, ?, ?, ?)",
                       {v, l, amount, n++});
        tx.commit();
        return v;
    }
    Row company_row_() { return *srv().db()->query_one("SELECT * FROM companies WHERE id = ?", {company}); }
};

// Follows one small set of vouchers through both builders. The figures come from the signs of the
// entries, not from the voucher types.
TEST_F(Dashboard, CardsComeFromTheBooksAsStored) {
    auto today = day(2026, 12, 15);
    int64_t big = ledger("debtors", "Anand Exports"), mid = ledger("debtors", "bala traders"),
            small = ledger("debtors", "Chitra"), advance = ledger("debtors", "Devi", 0);
    int64_t supplier = ledger("creditors", "Cotton Mills");
    int64_t sales = ledger_id("sales"), bank = ledger_id("bank"), cash = ledger_id("cash");
    voucher("2026-12-15", "sales", "S/1", {{big, 1000}, {sales, -1000}});
    voucher("2026-06-01", "sales", "S/2", {{mid, 500}, {sales, -500}});
    voucher("2026-06-02", "sales", "S/3", {{small, 20}, {sales, -20}});
    voucher("2026-12-15", "receipt", "R/1", {{bank, 300}, {big, -300}});
    // Devi pays 1700 without ever being billed. The empty number is allowed.
    voucher("2026-12-01", "receipt", "", {{bank, 1700}, {advance, -1700}});  // an advance
    voucher("2026-12-02", "purchase", "P/1", {{ledger_id("purchase"), 4000}, {supplier, -4000}});
    voucher("2026-12-03", "payment", "", {{supplier, 1000}, {bank, -1000}});
    // Typed as a payment, yet it brings 2500 into the bank; the bank figure must follow the entry
    // and go up.
    voucher("2026-12-04", "payment", "", {{ledger_id("capital"), -2500}, {bank, 2500}});
    voucher("2026-12-05", "payment", "", {{cash, 50}, {bank, -50}});
    voucher("2027-01-05", "sales", "LATER", {{big, 999}, {sales, -999}});  // after today: not counted

    auto d = srv().db();
    auto c = dash_kpis::build(*d, company_row_(), today);
    EXPECT_EQ(c.today_sales, 1000.0);
    // 1000 - 300 + 500 + 20 - 1700 = -480: the advance pulls the receivable to 0.
    EXPECT_EQ(c.receivable, 0.0);
    // 4000 bought from the mill less 1000 paid to it.
    EXPECT_EQ(c.payable, 3000.0);
    EXPECT_EQ(c.cash, 50.0);
    // Comes to 3450. The 50 leaves the bank here and turns up as the cash figure above.
    EXPECT_EQ(c.bank, 300.0 + 1700 - 1000 + 2500 - 50);
    // Devi is not among them: she has paid an advance but bought nothing.
    ASSERT_EQ(c.top_customers.size(), 3u);
    EXPECT_EQ(c.top_customers[0].name, "Anand Exports");
    // Bars are measured against the largest customer's sales, not balances. Anand's 1000 is 100
    // and 500 makes 50; by balance he would stand at 700 after his receipt and the second bar
    // would be 71.
    EXPECT_EQ(c.top_customers[0].pct, 100);
    EXPECT_EQ(c.top_customers[1].pct, 50);
    EXPECT_EQ(c.top_customers[2].pct, 4);  // 2 raised to the minimum

    // The pending bills, GST dues and export dues are handed in, empty here, as is the low-stock
    // count of 3, which comes back unchanged.
    auto o = dash_simple::build(*d, company_row_(), {}, 3, {}, {}, today);
    EXPECT_EQ(o.sales_today, 1000.0);
    // Only R/1 is dated today; the 1700 advance came in on the first of the month.
    EXPECT_EQ(o.received_today, 300.0);
    EXPECT_EQ(o.bank, c.bank);
    EXPECT_EQ(o.low_stock, 3);
    EXPECT_EQ(o.today, "2026-12-15");
    // The latest entries stop at five and, unlike the day's sales, are not cut off at today, so
    // the voucher of January 2027 leads.
    ASSERT_EQ(o.recent.size(), 5u);
    EXPECT_EQ(o.recent[0].number, "LATER");  // newest date first, then highest id
    // R/1 and S/1 share a date; R/1 was entered later, so its higher id puts it first.
    EXPECT_EQ(o.recent[1].type, "Receipt");
    EXPECT_EQ(o.recent[1].amount.to_double(), 300.0);
    EXPECT_EQ(o.recent[2].number, "S/1");
    // The transfer of 5 December has no number and shows a dash. Its party is Cash, the ledger on
    // its first line.
    EXPECT_EQ(o.recent[3].number, "-");
    EXPECT_EQ(o.recent[3].party, "Cash");
}

// A customer's receipt debits the bank on its first line, yet the latest
// entries name the customer it came from; a receipt with no party names
// the ledger it is with, and a transfer between bank and cash its first line.
TEST_F(Dashboard, TheLatestEntriesNameWhomAnEntryIsWith) {
    const int64_t meena = ledger("debtors", "Meena Stores"), interest = ledger("indirect_inc", "Interest received");
    // The page is asked for from the running server, with no date handed in, so the entries carry
    // the real current date.
    const std::string today = dates::iso(dates::today());
    auto c = as(owner, company);
    // Saves a receipt through the accounting form, so the order of its lines is the program's own
    // and not one chosen by the test.
    auto receipt = [&](int64_t from, const std::string& amount) {
        auto r = c.post_form("/accounting/payment/new", {{"type", "receipt"},
                                                         {"vdate", today},
                                                         {"account_id", std::to_string(ledger_id("bank"))},
                                                         {"mode", "NEFT"},
                                                         {"reference", ""},
                                                         {"narration", ""},
                                                         {"number", ""},
                                                         {"line_ledger", std::to_string(from)},
                                                         {"line_kind", "On Account"},
                                                         {"line_ref", ""},
                                                         {"line_amount", amount}});
        // A saved entry answers with a redirect. Any other answer prints the page, which helps to
        // see why it was refused. The ASSERT leaves only the lambda.
        ASSERT_EQ(r->status, 302) << r->body;
    };
    receipt(meena, "1500");
    receipt(interest, "200");
    // Entered with cash on the first line and bank on the second, which is why "Cash" is expected
    // below.
    voucher(today, "contra", "C-1", {{ledger_id("cash"), 50}, {ledger_id("bank"), -50}});

    auto page = c.get("/dashboard");
    ASSERT_EQ(page->status, 200);
    std::vector<std::string> parties;
    // Captures two cells of each row, the type and the party, and steps over the date and the
    // linked number between them.
    std::regex row("<tr><td class=\"nowrap\">[^<]*</td><td>([^<]*)</td><td class=\"nowrap\"><a [^>]*>[^<]*</a></td>"
                   "<td>([^<]*)</td>");
    for (std::sregex_iterator it(page->body.begin(), page->body.end(), row), end; it != end; ++it)
        parties.push_back((*it)[1].str() + ": " + (*it)[2].str());
    // All three share today's date, so the highest id comes first and the list is the reverse of
    // the order of entry.
    EXPECT_EQ(parties,
              (std::vector<std::string>{"Contra: Cash", "Receipt: Interest received", "Receipt: Meena Stores"}));
}

TEST_F(Dashboard, OverdrawnBankIsNegativeAndNoCashLedgerGivesZero) {
    auto d = srv().db();
    {
        Transaction tx(*d);
        // The ledger itself stays; only its code changes, so there is no longer one coded 'cash'.
        d->execute("UPDATE acc_ledgers SET code = 'petty' WHERE company_id = ? AND code = 'cash'", {company});
        tx.commit();
    }
    voucher("2026-12-01", "payment", "", {{ledger_id("capital"), 800}, {ledger_id("bank"), -800}});
    auto c = dash_kpis::build(*d, company_row_(), day(2026, 12, 15));
    // A missing cash ledger still gives a figure, 0. That differs from books that cannot be read,
    // where the figure is left empty.
    EXPECT_EQ(c.cash, 0.0);
    // The bank may go below zero, whereas receivable is held at 0 when advances outweigh the
    // bills.
    EXPECT_EQ(c.bank, -800.0);
    // -0.0 equals 0.0, so a plain comparison would let it through; only the sign bit tells. Sales
    // are stored as credits, and turning the sign of an empty sum is how such a zero can arise.
    EXPECT_FALSE(std::signbit(*c.today_sales)) << "a zero is never a negative zero";
}

TEST_F(Dashboard, UnreadableBooksLeaveFiguresEmptyAndTheRestStands) {
    // One readable entry, to show later that the recent list still works.
    voucher("2026-12-14", "journal", "J/1", {{ledger_id("cash"), 10}, {ledger_id("capital"), -10}});
    auto d = srv().db();
    {
        Transaction tx(*d);
        // Takes away the groups table but leaves ledgers, vouchers and entries, so only what reads
        // the groups fails.
        d->execute("ALTER TABLE acc_groups RENAME TO acc_groups_gone");
        tx.commit();
    }
    auto c = dash_kpis::build(*d, company_row_(), day(2026, 12, 15));
    // Tests whether each figure is present, not its value: a 0.0 put in place of a failure would
    // count as present and fail here.
    EXPECT_FALSE(c.today_sales || c.receivable || c.payable || c.cash || c.bank);
    EXPECT_TRUE(c.top_customers.empty());

    extras::PendingRow due;
    due.number = "TN/1";
    due.currency = "INR";
    // 10000 paise, that is 100 rupees; two days are left until it falls due.
    due.balance = Money::from_paise(10000);
    due.days = -2;
    auto o = dash_simple::build(*d, company_row_(), {due}, 0, {}, {}, day(2026, 12, 15));
    EXPECT_FALSE(o.sales_today || o.received_today || o.receivable || o.payable || o.bank);
    // A failed chart has no labels at all, so it cannot be taken for six months without trade.
    EXPECT_TRUE(o.chart.labels.empty() && o.chart.sales.empty() && o.chart.purchases.empty());
    // The week's dues are added up from the row handed in, so they survive the unreadable books.
    EXPECT_EQ(o.due_week.to_double(), 100.0);
    EXPECT_EQ(o.due_week_count, 1);
    EXPECT_EQ(o.recent.size(), 1u);
}

TEST_F(Dashboard, AlertsAreWorstFirstAndTheWeeksDuesCountByCurrency) {
    // Days count lateness here: 40 is forty days late, 0 is due today and -3 is due in three days.
    auto row = [](const std::string& no, int days, const std::string& cur, double balance, const std::string& party) {
        extras::PendingRow r;
        r.number = no;
        r.days = days;
        r.currency = cur;
        r.balance = rounding::binary(balance);
        r.party = party;
        return r;
    };
    std::vector<extras::PendingRow> pending = {row("A/1", 40, "INR", 1, "Meena"),  row("A/2", 40, "INR", 1, "Arun"),
                                               row("A/3", 5, "INR", 1, "Bala"),    row("D/1", -3, "USD", 80, "Ted"),
                                               row("D/2", 0, "INR", 250.5, "Ravi"), row("D/3", -8, "INR", 999, "Far"),
                                               row("D/4", -7, "INR", 10, "Edge")};
    // Days run the other way from the pending rows: -5 is five days past and 10 is still to come.
    // The last field is the invoice to open, which the LUT has none of.
    std::vector<dash_simple::ExportDue> exports = {{"realization", -5, "EXP/1 due", 7},
                                                   {"lut", 10, "LUT renews", std::nullopt},
                                                   {"realization", 20, "third", 9}};
    // Counted like the exports: -1 is a day overdue, 4 is four days left. The second entry has no
    // period name, to see what stands in for it.
    std::vector<dash_simple::GstDue> gst = {{"GSTR-1", "Nov 2026", "2026-11", "2026-12-11", -1},
                                            {"GSTR-3B", "", "2026-11", "2026-12-20", 4},
                                            {"GSTR-1", "Dec 2026", "2026-12", "2027-01-11", 9}};
    auto d = srv().db();
    auto o = dash_simple::build(*d, company_row_(), pending, 0, gst, exports, day(2026, 12, 15));
    EXPECT_EQ(o.due_week_count, 3);   // -3 (dollars), 0 and -7; -8 is too far
    // 250.5 and 10 make 260.5. The 80 dollars add to the count of three but not to the sum.
    EXPECT_EQ(o.due_week.to_double(), 260.5);    // rupees only
    // Seven alerts were possible: one for overdue customers, three exports and three returns. The
    // third export and the third return, the ones furthest off, are left out.
    ASSERT_EQ(o.alerts.size(), 5u);
    // Level comes first, then kind: every "bad" before any "warn", and within a level customers,
    // exports, GST. Days do not reorder the kinds, so the LUT with 10 days left precedes GSTR-3B
    // with 4. Where the period name is empty, "2026-11" is used.
    const char* expected[][3] = {{"overdue", "bad", "3 customer payment(s) overdue"},
                                 {"export", "bad", "Export payment to realize"},
                                 {"gst", "bad", "GSTR-1 for Nov 2026"},
                                 {"export", "warn", "LUT"},
                                 {"gst", "warn", "GSTR-3B for 2026-11"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(o.alerts[i].kind, expected[i][0]) << i;
        EXPECT_EQ(o.alerts[i].level, expected[i][1]) << i;
        EXPECT_EQ(o.alerts[i].title, expected[i][2]) << i;
    }
    // A/1 and A/2 are both 40 days late; the one listed first is named. The three counted as
    // overdue are the A rows, as D/2, due today, is not late yet.
    EXPECT_EQ(o.alerts[0].text, "Oldest: Meena, A/1, 40 day(s) late");
    EXPECT_EQ(o.alerts[0].url, "pending");
    EXPECT_EQ(o.alerts[1].invoice_id, 7);
    EXPECT_FALSE(o.alerts[3].invoice_id);
    EXPECT_EQ(o.alerts[2].text, "Due 2026-12-11, overdue by 1 day(s)");
    EXPECT_EQ(o.alerts[4].text, "Due 2026-12-20, due in 4 day(s)");
}

// The window crosses a year end, so months must be told apart by year and month together.
TEST_F(Dashboard, ChartCoversSixMonthsEndingThisMonth) {
    voucher("2026-09-30", "sales", "S/1", {{ledger_id("cash"), 100}, {ledger_id("sales"), -100}});
    voucher("2027-02-10", "purchase", "P/1", {{ledger_id("purchase"), 40}, {ledger_id("cash"), -40}});
    // It falls in the current month but after the 14th, so February's sales stay 0 rather than 70.
    voucher("2027-02-20", "sales", "S/2", {{ledger_id("cash"), 70}, {ledger_id("sales"), -70}});  // after today
    auto d = srv().db();
    auto o = dash_simple::build(*d, company_row_(), {}, 0, {}, {}, day(2027, 2, 14));
    std::vector<std::string> labels = {"Sep", "Oct", "Nov", "Dec", "Jan", "Feb"};
    EXPECT_EQ(o.chart.labels, labels);
    // The voucher of 30 September lands in the first column: that month counts up to its last day.
    EXPECT_EQ(o.chart.sales, (std::vector<double>{100, 0, 0, 0, 0, 0}));
    EXPECT_EQ(o.chart.purchases, (std::vector<double>{0, 0, 0, 0, 0, 40}));
}

// Underscores become spaces and only the first letter is a capital, whatever the case of the
// stored type.
TEST_F(Dashboard, VoucherTypeNames) {
    EXPECT_EQ(dash_simple::voucher_type_name("credit_note"), "Credit note");
    EXPECT_EQ(dash_simple::voucher_type_name("STOCK_JOURNAL"), "Stock journal");
    EXPECT_EQ(dash_simple::voucher_type_name("journal"), "Journal");
}

TEST_F(Dashboard, LowStockCountsActiveProductsAtOrBelowTheirMinimum) {
    auto d = srv().db();
    Transaction tx(*d);
    // Adds a product with no stock movements, so its opening stock is what it has. The barcode is
    // built from the name to differ from product to product.
    auto add = [&](const std::string& name, double opening, double min, int active) {
        d->execute("INSERT INTO products (company_id, name, unit, opening_stock, min_stock, is_active, barcode_code) "
                   "VALUES (?, ?, 'pcs', ?, ?, ?, ?)",
                   {company, name, opening, min, active, "BC" + name});
    };
    add("No minimum", 0, 0, 1);    // minimum 0: never low
    add("Exactly five", 5, 5, 1);  // counts
    add("Plenty", 9, 5, 1);
    add("Asleep", 0, 5, 0);        // inactive: never
    tx.commit();
    // Only "Exactly five" counts: stock equal to the minimum is already low.
    EXPECT_EQ(dashboard::low_stock_count(*d, company), 1);
}

TEST_F(Dashboard, StaffSeeTheTenNewestInvoicesAccountantsTheOwnersView) {
    for (int i = 1; i <= 12; ++i) {
        NewInvoice n;
        n.no = "EXP/" + std::to_string(i) + "/26-27";
        // The newest invoice is the cancelled one, to show that cancelled bills keep their place
        // among the ten.
        n.status = i == 12 ? "cancelled" : "unpaid";
        // Owner and accountant take turns as makers and staff make none, so whatever the staff
        // page lists was made by others.
        n.created_by = i % 2 ? owner : accountant;
        n.goods = {{.description = "Shirts", .quantity = 1, .unit_price = 10, .taxable = 10}};
        add_invoice(n);
    }
    auto s = as(staff, company);
    auto r = s.get("/dashboard");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("EXP/12/26-27"), std::string::npos);
    EXPECT_NE(r->body.find("state-cancelled"), std::string::npos);
    EXPECT_NE(r->body.find("EXP/3/26-27"), std::string::npos);
    // Numbers 12 down to 3 are the ten newest, so 2 is the first to fall off. The search text
    // cannot match inside "EXP/12/26-27", because there a 1 follows the slash.
    EXPECT_EQ(r->body.find("EXP/2/26-27"), std::string::npos);
    EXPECT_EQ(r->body.find("Sales today"), std::string::npos);

    auto a = as(accountant, company);
    r = a.get("/dashboard");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Sales today"), std::string::npos);
    EXPECT_NE(r->body.find("dash-chart-svg"), std::string::npos);
}

TEST_F(Dashboard, AFailingPendingListIsLoggedAndThePageStillShows) {
    // Finds the hook held by the running app, so replacing its functions changes what the next
    // request calls.
    auto* hook = srv().app().settings().services.find<extras::PendingRowsHook>();
    ASSERT_NE(hook, nullptr);
    hook->fn = [](Db&, int64_t, int) -> std::vector<extras::PendingRow> { throw std::runtime_error("tax rows broken"); };
    // Both ways of asking for pending payments are made to fail, so the page cannot get its alert
    // from the other one.
    hook->alerts = [](Db&, int64_t, int) -> extras::PendingAlerts { throw std::runtime_error("tax rows broken"); };
    auto c = as(owner, company);
    auto r = c.get("/dashboard");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Sales today"), std::string::npos);
    // The overdue alert is simply absent, while the cards checked above still stand.
    EXPECT_EQ(r->body.find("customer payment(s) overdue"), std::string::npos);
    std::string log = srv().log_text();
    size_t at = log.find("Dashboard: pending payments failed");
    ASSERT_NE(at, std::string::npos) << log;
    // Searches on from just past the first hit: one page view must log the failure once, not once
    // for each figure that needed the list.
    EXPECT_EQ(log.find("Dashboard: pending payments failed", at + 1), std::string::npos);
    EXPECT_NE(log.find("tax rows broken"), std::string::npos);
}

TEST_F(Dashboard, GstRemindersDueInTenDaysOrFewerArePassedOn) {
    auto d = srv().db();
    Row c = company_row_();
    // The reminders depend on the current date, so the expected number is worked out from the full
    // list instead of being written down.
    auto all = gst::reminders(*d, c);
    auto kept = dashboard::gst_due_soon(*d, c);
    size_t expected = 0;
    // The comparison adds 1 or 0. There is no lower limit, so returns already overdue, with
    // negative days, are counted too.
    for (const auto& r : all) expected += r.days <= 10;
    EXPECT_EQ(kept.size(), expected);
    for (const auto& k : kept) {
        EXPECT_LE(*k.days, 10);
        EXPECT_TRUE(k.type == "GSTR-1" || k.type == "GSTR-3B") << k.type;
    }
}

}  // namespace
}  // namespace vl
