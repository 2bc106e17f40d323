// The live cards and today's timeline through GET /home/live: what staff and
// owners get, the limits of the timeline, the alerts and the one-line
// summary, the months of the sparks from the books, export dues when export
// tracking offers them, and the answer when the books cannot be read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/books/books.h"
#include "accounting/chart/chart.h"
#include "accounting/chart/numbers.h"
#include "core/money/decimal.h"
#include "documents/dashboard/dash_figures.h"
#include "documents/dashboard/pending.h"
#include "core/site/services.h"
#include "core/web/app.h"
#include "gst/periods/periods.h"
#include "shell/live/live.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using nlohmann::json;
using std::chrono::year_month_day;

// Checks the /home/live answer in two ways. The plain tests call the wording and month functions
// directly with fixed values. The fixture tests write rows straight into the test server's
// database, commit them, then fetch the page as staff or owner and compare the JSON, sometimes
// against figures worked out by the dashboard, the books or the GST reminders. The fixture shares
// one fake export dues object with the running server, so a test can change its lists or make it
// fail between two requests. Rows must be committed before the request that is meant to show them.
year_month_day day(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// The unit is chosen from the unrounded value: 99999.6 is below one lakh, so it stays in whole
// rupees even though it then rounds to 100,000. Negative amounts stay in whole rupees at every
// size tested, and a missing value reads like zero.
TEST(LiveFigures, ShortRupees) {
    struct Case {
        std::optional<double> value;
        const char* text;
    } cases[] = {
        {45300, "₹45,300"},
        {120000, "₹1.2L"},
        {34000000, "₹3.4Cr"},
        {99999.6, "₹100,000"},  // whole rupees grouped by threes, never lakhs below one
        {100000, "₹1.0L"},
        {125000, "₹1.2L"},      // the exact half goes to the even digit
        {135000, "₹1.4L"},
        {10000000, "₹1.0Cr"},
        {0, "₹0"},
        {std::nullopt, "₹0"},
        {-45300, "₹-45,300"},
        {-2500000, "₹-2,500,000"},
        {999.5, "₹1,000"},
        {998.5, "₹998"},
    };
    // The value is printed on failure to tell which case broke; -1 stands for the missing value
    // there.
    for (const auto& c : cases) EXPECT_EQ(live::money_short(c.value), c.text) << c.value.value_or(-1);
}

// Each entry is a pair of first and last day, oldest month first, and the final month stops at the
// day passed in. From 9 January 2027 the list therefore runs from February 2026 to 1-9 January
// 2027.
TEST(LiveFigures, TwelveMonthsEndingToday) {
    auto jan = live::months(day(2027, 1, 9));
    ASSERT_EQ(jan.size(), 12u);
    EXPECT_EQ(jan.front(), std::make_pair(std::string("2026-02-01"), std::string("2026-02-28")));
    EXPECT_EQ(jan[10], std::make_pair(std::string("2026-12-01"), std::string("2026-12-31")));
    EXPECT_EQ(jan.back(), std::make_pair(std::string("2027-01-01"), std::string("2027-01-09")));
    // Entry 10 is the month before the current one, here February of a leap year. The day passed
    // is the 31st, so cutting March at today leaves the month whole.
    auto leap = live::months(day(2028, 3, 31));
    EXPECT_EQ(leap[10].second, "2028-02-29");
    EXPECT_EQ(leap.back().second, "2028-03-31");
    // The sign of the day count picks the wording: negative is late and is printed without its
    // minus, zero is today, positive is still to come.
    EXPECT_EQ(live::due_words(-2), "overdue by 2 day(s)");
    EXPECT_EQ(live::due_words(0), "due today");
    EXPECT_EQ(live::due_words(8), "due in 8 day(s)");
}

// Export dues as export tracking would offer them.
struct FakeDues : site::ExportDues {
    // Handed back unchanged on each call, so a test sets exactly the dues the next request will
    // see.
    Lists lists;
    // Makes dues() throw, to exercise the path where export tracking breaks while the rest of the
    // page must still answer.
    bool fail = false;
    std::optional<Lists> dues(web::Request&, const Row&) override {
        if (fail) throw std::runtime_error("export boxes broke");
        return lists;
    }
};

class Live : public test::InvoiceTest {
protected:
    // Shared with the server's service registry: changes made through this pointer after the
    // server has started show in the next request.
    std::shared_ptr<FakeDues> dues = std::make_shared<FakeDues>();
    test::TestServer::Options options() override {
        test::TestServer::Options o;
        // The hook captures this copy rather than the fixture, so it holds its own share of the
        // object.
        auto d = dues;
        // In place before export tracking's slot (8), which then keeps it.
        o.after_slot = [d](web::App& app, int slot) {
            if (slot == 7) app.settings().services.provide<site::ExportDues>(d, "the test");
        };
        return o;
    }
    // Fetches the page with the test company open and returns the parsed answer. It uses EXPECT
    // and an early return because gtest's ASSERT macros need a function returning void; with no
    // response the caller gets a null JSON value.
    json live_of(int64_t who) {
        auto r = as(who, company).get("/home/live", {{"Accept", "application/json"}});
        EXPECT_TRUE(r);
        if (!r) return json();
        EXPECT_EQ(r->status, 200) << r->body;
        return json::parse(r->body);
    }
    // Stored as paid with a zero total, so the bill can appear in the timeline without leaving
    // anything to collect.
    void sales_bill(const std::string& no, const std::string& date) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO sales_bills (company_id, bill_no, bill_date, currency, status, grand_total) VALUES "
                   "(?, ?, ?, 'INR', 'paid', 0)",
                   {company, no, date});
        tx.commit();
    }
    // Names neither a customer nor an invoice, which is why the timeline has only the method to
    // show beneath the title.
    void receipt(double amount, const std::string& date, const std::string& method) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO customer_payments (company_id, amount, payment_date, method) VALUES (?, ?, ?, ?)",
                   {company, amount, date, method});
        tx.commit();
    }
    // Keeps the timeline's order, so callers can check positions. The lookup is on a const value
    // and cannot create a missing key: the answer must hold a timeline and each entry a title.
    static std::vector<std::string> titles(const json& a) {
        std::vector<std::string> out;
        for (const auto& t : a["timeline"]) out.push_back(t["title"].get<std::string>());
        return out;
    }
    // The summary part of the next GST return, as the books of this day give it.
    std::string gst_part() {
        auto row = srv().db()->query_one("SELECT * FROM companies WHERE id = ?", {company});
        auto list = gst::reminders(*srv().db(), *row);
        // Only a return within five days, or already late, earns a place in the summary: 6 days
        // gives an empty part, 5 or 0 gives "due soon", -1 gives "overdue". The result depends on
        // the day the test runs.
        if (list.empty() || list.front().days > 5) return "";
        return list.front().name + (list.front().days < 0 ? " overdue" : " due soon");
    }
};

// Each kind gets more rows than its limit, so the exact title list proves the caps: 8 invoices
// give 6, 5 sales bills give 4, newest first. The same list proves that staff see no receipts.
TEST_F(Live, StaffGetTodaysDocumentsOnly) {
    const std::string today = test::days_ago(0);
    for (int i = 1; i <= 8; ++i) {
        NewInvoice n = export_invoice();
        n.no = "EXP/" + std::to_string(i);
        n.date = today;
        n.status = "paid";
        add_invoice(n);
    }
    // Added after the eight invoices of today, so it is the latest row and only its date can keep
    // it out.
    NewInvoice old = export_invoice();
    old.no = "EXP/OLD";
    old.date = test::days_ago(1);
    add_invoice(old);
    for (int i = 1; i <= 5; ++i) sales_bill("SB/" + std::to_string(i), today);
    // Amounts run from 100 to 600, so the title of a receipt tells which row it came from.
    for (int i = 1; i <= 6; ++i) receipt(100 * i, today, "UPI");

    json s = live_of(staff);
    // An exact count of keys, so any money card leaking into the staff answer fails here.
    EXPECT_EQ(s.size(), 4u) << s.dump();  // owner, time, timeline, summary
    EXPECT_EQ(s["owner"], false);
    EXPECT_EQ(s["summary"], "Welcome back.");
    EXPECT_EQ(s["time"].get<std::string>().size(), 5u);
    EXPECT_EQ(titles(s), (std::vector<std::string>{"Invoice EXP/8", "Invoice EXP/7", "Invoice EXP/6", "Invoice EXP/5",
                                                   "Invoice EXP/4", "Invoice EXP/3", "Sales bill SB/5", "Sales bill SB/4",
                                                   "Sales bill SB/3", "Sales bill SB/2"}));
    EXPECT_EQ(s["timeline"][0]["kind"], "invoice");
    EXPECT_EQ(s["timeline"][0]["sub"], "Meena Stores");
    EXPECT_EQ(s["timeline"][6]["kind"], "invoice");  // sales bills too
    // rfind with position 0 is a starts-with test; the id at the end of the link is left open.
    EXPECT_EQ(s["timeline"][6]["url"].get<std::string>().rfind("/bills/sales/", 0), 0u);

    json o = live_of(owner);
    EXPECT_EQ(o["owner"], true);
    int receipts = 0;
    for (const auto& t : o["timeline"])
        if (t["kind"] == "payment") {
            ++receipts;
            EXPECT_EQ(t["sub"], "UPI");  // no customer: the method
        }
    // Six receipts were stored, so one is dropped by the limit of five.
    EXPECT_EQ(receipts, 5);
    // Places 0 to 9 hold the six invoices and four sales bills, which makes 10 the first receipt.
    EXPECT_EQ(o["timeline"][10]["title"], "Received ₹600");  // the highest id first
}

TEST_F(Live, OwnerFiguresFromTheBooksAndTheSummary) {
    auto d = srv().db();
    std::map<std::string, int64_t> groups;
    {
        Transaction tx(*d);
        // Must come first: it returns the group ids by code, which groups.at() needs, and the
        // ledgers that id_of() looks up come with the default chart.
        groups = accounting::ensure_defaults(*d, company);
        tx.commit();
    }
    int64_t buyer;
    {
        Transaction tx(*d);
        buyer = accounting::insert_ledger(*d, company, groups.at("debtors"), "Anand Exports", "", 0);
        tx.commit();
    }
    auto id_of = [&](const std::string& code) {
        return d->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?", {company, code}).as_int();
    };
    // Posts one journal voucher. Debits are positive and credits negative, so the lines passed in
    // should add up to zero.
    auto voucher = [&](const std::string& date, const std::vector<std::pair<int64_t, double>>& lines) {
        Transaction tx(*d);
        d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate) VALUES (?, 'journal', '', ?)",
                   {company, date});
        // Read before the entries are inserted, since each insert moves the last id on.
        int64_t v = d->last_insert_id();
        for (const auto& [l, a] : lines)
            d->execute("INSERT INTO acc_entries (voucher_id, ledger_id, amount) VALUES (?, ?, ?)", {v, l, a});
        tx.commit();
    };
    const std::string today = test::days_ago(0);
    voucher(today, {{buyer, 120000}, {id_of("sales"), -120000}});
    voucher(today, {{id_of("bank"), 20000.5}, {buyer, -20000.5}});
    // Counts in the running balance of the buyer but must stay out of the sales figures and the
    // sparks.
    voucher(test::days_ago(400), {{buyer, 7}, {id_of("sales"), -7}});  // older than the twelve months

    json o = live_of(owner);
    EXPECT_EQ(o["sales"]["value"], 120000.0);
    EXPECT_EQ(o["sales"]["today"], 120000.0);
    ASSERT_EQ(o["sales"]["spark"].size(), 12u);
    // The last of the twelve spark points is the current month, where today's sale falls.
    EXPECT_EQ(o["sales"]["spark"][11], 120000.0);
    // Collections come from what is credited to buyers, here the single bank receipt.
    EXPECT_EQ(o["collections"]["value"], 20000.5);
    // The balance covers all dates: 120000 - 20000.5 + 7 = 100006.5.
    EXPECT_EQ(o["payables"]["receivable"], 100006.5);
    EXPECT_EQ(o["bank"]["bank"], 20000.5);
    // No cash was posted, so the card's total equals the bank balance alone.
    EXPECT_EQ(o["bank"]["value"], 20000.5);
    ASSERT_EQ(o["top_customers"].size(), 1u);
    // The fake offers empty lists here, which must read as zeros and not as a missing card.
    EXPECT_EQ(o["export"], json({{"overdue", 0}, {"soon", 0}}));
    // No bill is overdue: the receivable and perhaps the next return.
    std::string want = "₹1.0L to collect";
    // Worked out from the same reminders on the same day, because whether a return is near depends
    // on the calendar.
    if (!gst_part().empty()) want += ", " + gst_part();
    EXPECT_EQ(o["summary"], want);
    // No backup was ever made.
    bool backup = false;
    // Searched by title, since its place depends on which other entries the day brings.
    for (const auto& t : o["timeline"])
        if (t["title"] == "No recent backup") {
            backup = true;
            EXPECT_EQ(t["url"], "/settings?section=backup");
        }
    EXPECT_TRUE(backup);
}

// The next GST return's card names its period with the months of the
// reader's language ("November 2026" in English only).
TEST_F(Live, TheNextReturnNamesItsMonthInTheReadersLanguage) {
    sales_bill("SB/1", test::days_ago(40));
    auto row = srv().db()->query_one("SELECT * FROM companies WHERE id = ?", {company});
    const auto due = gst::reminders(*srv().db(), *row);
    // Guards the front() below, which may not be called on an empty list.
    ASSERT_FALSE(due.empty());
    const std::string english = due.front().label;
    // Makes sure the English label does contain Latin letters; otherwise their absence in the
    // other languages would prove nothing.
    ASSERT_NE(english.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << english;
    for (const char* lang : {"en", "ta", "hi"}) {
        // The language is stored as a preference of the user, so it must be posted before the page
        // is fetched.
        as(owner, company).post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
        const json o = live_of(owner);
        const std::string label = o["gst"]["label"];
        if (std::string(lang) == "en")
            EXPECT_EQ(label, english);
        else
            EXPECT_EQ(label.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos)
                << lang << ": " << label;
        // Compares the last four bytes, which are the digits of the year, as in "2026". A label
        // shorter than four bytes would throw.
        EXPECT_EQ(label.substr(label.size() - 4), english.substr(english.size() - 4)) << lang << ": the year stays";
    }
}

// The cards read their figures in one pass of their own: on a book with
// many lines of awkward amounts, a sub-group, names that differ only in
// letter case, an opening balance, lines after today and before the twelve
// months, they agree to the bit with the dashboard's cards and the books'
// period sums.
TEST_F(Live, FiguresAgreeWithTheDashboardAndThePeriodSums) {
    auto d = srv().db();
    std::map<std::string, int64_t> groups;
    {
        Transaction tx(*d);
        groups = accounting::ensure_defaults(*d, company);
        tx.commit();
    }
    auto id_of = [&](const std::string& code) {
        return d->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?", {company, code}).as_int();
    };
    std::vector<int64_t> buyers;
    int64_t export_sales = 0, supplier = 0;
    {
        Transaction tx(*d);
        // A group below debtors with an empty code: its ledger is reached only by following the
        // parent, not by matching a code.
        d->execute("INSERT INTO acc_groups (company_id, code, name, parent_id, nature) VALUES (?, '', 'Overseas "
                   "buyers', ?, 'asset')",
                   {company, groups.at("debtors")});
        const int64_t overseas = d->last_insert_id();
        for (const char* name : {"anand", "Anand", "Bala", "Chitra", "devi", "Esha", "Farook"})
            buyers.push_back(accounting::insert_ledger(*d, company, groups.at("debtors"), name, "", 0));
        // The only buyer with an opening balance, so leaving out either openings or sub-groups
        // changes the receivable.
        buyers.push_back(accounting::insert_ledger(*d, company, overseas, "Nile Traders", "", 1234.56));
        export_sales = accounting::insert_ledger(*d, company, groups.at("sales"), "Export sales", "", 0);
        supplier = accounting::insert_ledger(*d, company, groups.at("creditors"), "Cotton Mills", "", -99.99);
        tx.commit();
    }
    const int64_t sales = id_of("sales"), bank = id_of("bank"), cash = id_of("cash");
    {
        Transaction tx(*d);
        // Unlike a voucher helper that commits each time, this one relies on the transaction
        // around it, so all the vouchers are written in one go.
        auto voucher = [&](const std::string& date, const std::vector<std::pair<int64_t, double>>& lines) {
            d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate) VALUES (?, 'journal', '', ?)",
                       {company, date});
            const int64_t v = d->last_insert_id();
            for (const auto& [l, a] : lines)
                d->execute("INSERT INTO acc_entries (voucher_id, ledger_id, amount) VALUES (?, ?, ?)", {v, l, a});
        };
        for (int i = 0; i < 900; ++i) {
            // Runs from 3 days after today (i = 0) through today (i = 3) to 416 days ago (i =
            // 419), then starts again; 900 rounds cover the range twice and part of a third time.
            const std::string date = test::days_ago(i % 420 - 3);  // a few after today, some before the months
            const int64_t buyer = buyers[size_t(i) % buyers.size()];
            // Gives sums that binary fractions cannot hold exactly. For i = 8: 0.1 + 3703.71 +
            // 0.08 = 3703.89.
            const double amount = 0.1 * (i % 7) + 1234.57 * (i % 5) + 0.01 * i;
            // Every third round sells through the added ledger, so the sales figures must cover
            // the whole group and not just the default one.
            voucher(date, {{buyer, amount}, {i % 3 ? sales : export_sales, -amount}});
            // Paying a third of the amount leaves the buyer owing the rest, and the long fractions
            // make the order of adding matter to the last bit. Every fourth round goes to cash.
            voucher(date, {{i % 4 ? bank : cash, amount / 3}, {buyer, -(amount / 3)}});
            if (i % 10 == 0) voucher(date, {{id_of("purchase"), 70.7}, {supplier, -70.7}});
        }
        tx.commit();
    }

    const auto row = *d->query_one("SELECT * FROM companies WHERE id = ?", {company});
    const auto today = accounting::today();
    const auto cards = dash_kpis::build(*d, row, today);
    accounting::Books books(*d, row);
    std::vector<int64_t> sales_ids, debtor_ids, both;
    for (const auto* l : books.ledgers_under("sales")) sales_ids.push_back(l->id);
    for (const auto* l : books.ledgers_under("debtors")) debtor_ids.push_back(l->id);
    // Confirms that the books found the sub-group's ledger too; without it the reference sums
    // below would be short.
    ASSERT_EQ(debtor_ids.size(), buyers.size());
    both = sales_ids;
    both.insert(both.end(), debtor_ids.begin(), debtor_ids.end());
    // Uses the same twelve months as the sparks, so entry n of the sums belongs to point n.
    const auto sums = accounting::period_sums(*d, company, live::months(today), both);
    json sales_spark = json::array(), collection_spark = json::array();
    for (const auto& month : sums) {
        double s = 0, c = 0;
        // A ledger without movement in a month has no entry there and adds nothing.
        for (int64_t id : sales_ids)
            if (auto it = month.find(id); it != month.end()) s += it->second.net.to_double();
        for (int64_t id : debtor_ids)
            if (auto it = month.find(id); it != month.end()) c += it->second.credit.to_double();
        // Sales are credits and so negative; the sign is turned for display. A month without sales
        // would give -0, and adding 0.0 makes it a plain zero.
        sales_spark.push_back(round_double(-s, 2) + 0.0);
        // Takes the credit side alone, not the net, so new sales to a buyer do not reduce what was
        // collected.
        collection_spark.push_back(round_double(c, 2) + 0.0);
    }

    json o = live_of(owner);
    // Compared for equality, not nearness: a different order of adding or rounding in the live
    // cards shows up here.
    EXPECT_EQ(o["sales"]["spark"], sales_spark);
    EXPECT_EQ(o["collections"]["spark"], collection_spark);
    EXPECT_EQ(o["sales"]["today"], *cards.today_sales);
    EXPECT_EQ(o["payables"]["value"], *cards.payable);
    EXPECT_EQ(o["payables"]["receivable"], *cards.receivable);
    EXPECT_EQ(o["bank"]["cash"], *cards.cash);
    EXPECT_EQ(o["bank"]["bank"], *cards.bank);
    // Rules out an agreement between two zeros.
    EXPECT_GT(*cards.payable, 0.0);
    EXPECT_GT(*cards.receivable, 0.0);
    ASSERT_EQ(o["top_customers"].size(), cards.top_customers.size());
    // There are eight buyers, so five shows that the list is cut and that the loop below really
    // compares something.
    ASSERT_EQ(cards.top_customers.size(), 5u);
    for (size_t i = 0; i < cards.top_customers.size(); ++i) {
        const auto& t = cards.top_customers[i];
        // Compares whole objects, so an extra or missing key fails as well as a wrong figure.
        EXPECT_EQ(o["top_customers"][i],
                  json({{"name", t.name}, {"amount", t.amount.to_double()}, {"pct", t.pct}, {"id", t.id}}));
    }
}

TEST_F(Live, OverdueBillsAndExportDues) {
    NewInvoice late = domestic_invoice();
    // Domestic invoices fall due after 30 days, so this one is 15 days late.
    late.date = test::days_ago(45);
    add_invoice(late);
    // The last number is the days left and the one before it the amount. Four are given because
    // the timeline names only three.
    dues->lists.soon = {{11, "EXP/11", "Nile Traders", "USD", 1234.5, 4}, {12, "EXP/12", "B", "USD", 1, 5},
                        {13, "EXP/13", "C", "EUR", 2, 6}, {14, "EXP/14", "D", "USD", 3, 7}};
    // Negative days mean the payment is already late.
    dues->lists.overdue = {{10, "EXP/10", "A", "USD", 50, -3}};

    json o = live_of(owner);
    auto t = titles(o);
    ASSERT_GE(t.size(), 5u);
    // Alerts come in a fixed order: overdue bills, overdue export payments, then the export
    // payments due soon.
    EXPECT_EQ(t[0], "1 payment(s) overdue");
    EXPECT_EQ(o["timeline"][0]["url"], "/reports/pending-payments");
    EXPECT_EQ(t[1], "1 export payment(s) overdue");
    EXPECT_EQ(o["timeline"][1]["url"], "/exports");
    EXPECT_EQ(t[2], "EXP/11 due in 4 days");
    EXPECT_EQ(o["timeline"][2]["sub"], "Nile Traders · 1,234.50 USD");
    EXPECT_EQ(t[4], "EXP/13 due in 6 days");  // three at most
    // Counts the full lists, so all four due soon are here although the timeline stops at three.
    EXPECT_EQ(o["export"], json({{"overdue", 1}, {"soon", 4}}));
    // The books were not rebuilt from the invoice: nothing to collect in them yet.
    EXPECT_EQ(o["summary"].get<std::string>().rfind("1 payment overdue", 0), 0u) << o["summary"];
    EXPECT_EQ(o["summary"].get<std::string>().find("to collect"), std::string::npos) << o["summary"];

    NewInvoice second = domestic_invoice();
    // Needs a number of its own beside the first domestic invoice.
    second.no = "TN/8/26-27";
    second.date = test::days_ago(60);
    add_invoice(second);
    o = live_of(owner);
    EXPECT_EQ(titles(o)[0], "2 payment(s) overdue");
    // Checks the plural, and the comma shows that another part follows the overdue bills.
    EXPECT_EQ(o["summary"].get<std::string>().rfind("2 payments overdue, ", 0), 0u) << o["summary"];

    // Without overdue bills the export payments due soon are named instead;
    // when the export boxes fail they count as none, and the failure is logged.
    {
        auto d = srv().db();
        Transaction tx(*d);
        // Settles both late invoices, which lets the export payments move to the front of the
        // summary.
        d->execute("UPDATE invoices SET status = 'paid'");
        tx.commit();
    }
    o = live_of(owner);
    EXPECT_EQ(o["summary"].get<std::string>().rfind("4 export payments due soon", 0), 0u) << o["summary"];
    // Reaches the running server through the shared object, so no restart is needed. The request
    // must still answer 200, which live_of() checks.
    dues->fail = true;
    o = live_of(owner);
    EXPECT_EQ(o["export"], json({{"overdue", 0}, {"soon", 0}}));
    EXPECT_NE(srv().log_text().find("Home: export boxes failed"), std::string::npos);
}

// The poll counts the overdue bills without making the pending rows: the
// same count as the pending payments' overdue summary, whatever the bills'
// states, kinds and due dates.
TEST_F(Live, OverdueCountAgreesWithThePendingPayments) {
    // One row per case: age is the days since the invoice date, and paid is a part payment, where
    // 0 means that no payment row is written.
    struct Bill {
        const char* no;
        int age;
        const char* status;
        double paid;
    } bills[] = {
        {"TN/1", 45, "unpaid", 0},   {"TN/2", 60, "unpaid", 5},   // late, one partly paid
        {"TN/3", 90, "paid", 0},     {"TN/4", 50, "cancelled", 0},  // settled or void
        {"TN/5", 30, "unpaid", 0},   {"TN/6", 5, "unpaid", 0},    // due today, not yet due
    };
    auto d = srv().db();
    for (const auto& b : bills) {
        NewInvoice n = domestic_invoice();
        n.no = b.no;
        n.date = test::days_ago(b.age);
        n.status = b.status;
        const int64_t id = add_invoice(n);
        if (b.paid > 0) {
            Transaction tx(*d);
            // Linked to the invoice but far below its total, so TN/2 remains overdue with a
            // smaller balance.
            d->execute("INSERT INTO customer_payments (company_id, invoice_id, amount, payment_date, method) VALUES "
                       "(?, ?, ?, ?, 'UPI')",
                       {company, id, b.paid, test::days_ago(1)});
            tx.commit();
        }
    }
    {
        Transaction tx(*d);
        // With 30 days to pay, the bill of 40 days is 10 days late and the bill of 10 days has 20
        // left.
        for (int age : {40, 10})
            d->execute("INSERT INTO sales_bills (company_id, bill_no, bill_date, currency, status, items_subtotal, "
                       "grand_total) VALUES (?, ?, ?, 'INR', 'unpaid', 500, 590)",
                       {company, "SB/" + std::to_string(age), test::days_ago(age)});
        tx.commit();
    }
    const auto row = *d->query_one("SELECT * FROM companies WHERE id = ?", {company});
    const int summary = extras::overdue_summary(*d, row).count;
    // The fixed number keeps the comparison below from passing when both counts are wrong in the
    // same way.
    EXPECT_EQ(summary, 3);  // TN/1, TN/2 and SB/40
    EXPECT_EQ(extras::overdue_count(*d, company), summary);
    json o = live_of(owner);
    // The page must show the same count, in the alert and in the summary alike.
    EXPECT_EQ(titles(o).at(0), "3 payment(s) overdue");
    EXPECT_EQ(o["summary"].get<std::string>().rfind("3 payments overdue", 0), 0u) << o["summary"];
}

TEST_F(Live, UnreadableBooksAnswerTheErrorAndStaffNeedACompany) {
    {
        auto d = srv().db();
        Transaction tx(*d);
        // Sets up the chart first, so that the failure comes from the dropped voucher tables and
        // not from missing groups.
        accounting::ensure_defaults(*d, company);
        tx.commit();
        // Runs after the commit. The entries refer to vouchers by id, so their table goes before
        // acc_vouchers.
        d->exec_script("DROP TABLE acc_entries; DROP TABLE acc_bill_allocs; DROP TABLE acc_vouchers");
    }
    auto r = as(owner, company).get("/home/live", {{"Accept", "application/json"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    // The reader gets one fixed sentence; the failure itself is noted in the log, which the next
    // check looks for.
    EXPECT_EQ(json::parse(r->body), json({{"error", "The live numbers could not be read."}}));
    EXPECT_NE(srv().log_text().find("Home live failed"), std::string::npos);
    // Staff answers read no books.
    EXPECT_EQ(as(staff, company).get("/home/live")->status, 200);
    // No company open: the company list; signed out: the sign-in page.
    EXPECT_EQ(location(as(owner).get("/home/live")), "/companies");
    EXPECT_EQ(location(srv().client().get("/home/live")), "/login");
}

}  // namespace
}  // namespace vl
