// The pending-payments list read a page at a time from the kept payment
// states, through the real server: 560 invoices and 60 sales bills of about
// 230 parties (names in other letter case, in Tamil, with a folded capital,
// without a name), in rupees and dollars, unpaid, part-paid, paid and paid
// over, a few with a date that is no date, and many bills of one day, so
// the order falls to the party, the number and the kind. Every row, reminder
// and total shown must be the one the whole list worked out from every bill
// (the reference: the same list inside a transaction, where nothing is kept)
// puts there.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>

#include "core/money/money.h"
#include "core/web/util.h"
#include "documents/dashboard/pending.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using test::days_ago;

constexpr int kInvoices = 560;
constexpr int kSalesBills = 60;

std::string ascii_case(std::string s, int how) {
    for (auto& c : s) {
        if (how == 0 && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (how == 2 && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

struct ShownRow {
    std::string url, number, date, kind, party, total, balance, days;
};
struct ShownReminder {
    std::string party, count, balance, days, oldest, wa;
};

std::vector<ShownRow> shown_rows(const std::string& html) {
    static const std::regex row(
        R"re(<tr><td class="nowrap"><a href="([^"]*)">([^<]*)</a></td><td class="nowrap">([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td><td class="num nowrap">([^<]*)</td><td class="num nowrap">([^<]*)</td><td class="num">(?:<span class="state state-unpaid">)?(-?\d+))re");
    std::vector<ShownRow> out;
    for (std::sregex_iterator it(html.begin(), html.end(), row), end; it != end; ++it) {
        const auto& m = *it;
        out.push_back({m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]});
    }
    return out;
}

std::vector<ShownReminder> shown_reminders(const std::string& html) {
    static const std::regex row(
        R"re(<tr><td>([^<]*)</td><td class="num">(\d+)</td><td class="num nowrap">([^<]*)</td><td class="num">(-?\d+)</td><td class="nowrap">([^<]*)</td>\s*<td><a class="button secondary wa-link" href="([^"]*)")re");
    std::vector<ShownReminder> out;
    for (std::sregex_iterator it(html.begin(), html.end(), row), end; it != end; ++it) {
        const auto& m = *it;
        out.push_back({m[1], m[2], m[3], m[4], m[5], m[6]});
    }
    return out;
}

class PendingPages : public test::InvoiceTest {
protected:
    // Party p of about 230: eight kinds of name, each in three letter cases
    // by the bill (the list folds them into one), the seventh kind nameless.
    static std::string party(int p, int variant) {
        static const char* bases[] = {
            "Meena Stores", "arun traders", "அருண் டிரேடர்ஸ்", "Ärzte Bedarf", "zeta exports", "Kavya and Co", "", "Bala"};
        const std::string base = bases[p % 8];
        if (base.empty()) return "";
        return ascii_case(base + " " + std::to_string(p / 8), variant % 3);
    }

    void SetUp() override {
        test::InvoiceTest::SetUp();
        auto d = srv().db();
        Transaction tx(*d);
        // Customers named like six of the invoice parties, one without a
        // phone, so their sales bills join those groups.
        for (int k = 0; k < 6; ++k) {
            d->execute("INSERT INTO customers (company_id, name, phone) VALUES (?, ?, ?)",
                       {company, party(k, k), k == 2 ? std::string() : "98765432" + std::to_string(10 + k)});
            customers.push_back(d->last_insert_id());
        }
        for (int i = 1; i <= kInvoices; ++i) {
            const int p = i % 230;
            const bool dollars = i % 7 == 3;
            // Ages from 20 days ahead to 69 days back, many bills to a day;
            // a few dates that are no date count as due today.
            const std::string date = i % 53 == 0 ? std::string("15/03/2026") : days_ago((i * 7) % 90 - 20);
            const int64_t customer = p < 6 ? customers[size_t(p)] : 0;
            d->execute(
                "INSERT INTO invoices (company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
                "exchange_rate, bill_to_name, bill_to_phone, status, token) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "'unpaid', ?)",
                {company, customer ? Value(customer) : Value(), dollars ? "export" : "domestic",
                 // Numbers that tie with a sales bill's on one day.
                 (i % 11 == 0 ? "S/" : "INV/") + std::to_string(i % 11 == 0 ? i / 11 : i), date,
                 dollars ? "USD" : "INR", dollars ? 83.0 : 1.0, party(p, i),
                 i % 4 == 0 ? "9000000" + std::to_string(i) : "", "pl-tok-" + std::to_string(i)});
            const int64_t id = d->last_insert_id();
            const double goods = 100 + (i % 13) * 12.35;
            d->execute(
                "INSERT INTO invoice_items (invoice_id, description, quantity, taxable_value, igst_amount) "
                "VALUES (?, 'goods', 1, ?, ?)",
                {id, goods, dollars ? 0.0 : goods * 0.18});
            const double total = dollars ? goods : goods * 1.18;
            // Paid in full, part-paid (twice), paid over, or not at all.
            std::vector<double> paid;
            if (i % 5 == 0) paid = {total};
            if (i % 5 == 1) paid = {total * 0.25, 10.05};
            if (i % 5 == 2 && i % 3 == 0) paid = {total + 50};
            for (double amount : paid)
                d->execute(
                    "INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, "
                    "method) VALUES (?, ?, ?, ?, ?, 'Cash')",
                    {company, customer ? Value(customer) : Value(), id, std::round(amount * 100) / 100, days_ago(0)});
        }
        for (int j = 1; j <= kSalesBills; ++j) {
            const int k = j % 6;
            // S/j dated as the invoice numbered S/j (i = 11 j) where one is.
            const int i = 11 * j;
            const std::string date = i <= kInvoices && i % 53 != 0 ? days_ago((i * 7) % 90 - 20) : days_ago(j - 10);
            d->execute(
                "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, "
                "items_subtotal, grand_total) VALUES (?, ?, ?, ?, 'INR', 'unpaid', ?, ?)",
                {company, customers[size_t(k)], "S/" + std::to_string(j), date, 50.0 + j, 50.0 + j});
            const int64_t id = d->last_insert_id();
            d->execute(
                "INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable) "
                "VALUES (?, 'Towels', 1, ?, ?)",
                {id, 50.0 + j, 50.0 + j});
            if (j % 4 == 1)
                d->execute(
                    "INSERT INTO customer_payments (company_id, customer_id, sales_bill_id, amount, "
                    "payment_date, method) VALUES (?, ?, ?, ?, ?, 'UPI')",
                    {company, customers[size_t(k)], id, j % 8 == 1 ? 20.5 : 50.0 + j, days_ago(0)});
        }
        tx.commit();
    }

    std::string page(const std::string& path) {
        auto r = as(owner, company).get(path);
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? r->body : "";
    }

    // The whole list worked out from every bill: inside a transaction
    // nothing is read from the kept states.
    std::vector<extras::PendingRow> reference(int credit) {
        auto d = srv().db();
        Transaction snapshot(*d, Transaction::Deferred);
        auto rows = extras::pending_rows(*d, company, credit);
        snapshot.commit();
        return rows;
    }

    std::vector<int64_t> customers;
};

TEST_F(PendingPages, EveryPageShowsTheSliceOfTheWholeListItsRemindersAndTotals) {
    for (int credit : {30, 0}) {
        SCOPED_TRACE("credit " + std::to_string(credit));
        const auto ref = reference(credit);
        const auto groups = extras::customer_reminders(ref, "Asha Textiles");
        const auto totals = extras::balance_totals(ref);
        int overdue = 0;
        for (const auto& r : ref) overdue += r.days > 0;
        // The fixture makes more than one page of each.
        ASSERT_GT(ref.size(), 400u);
        ASSERT_LT(ref.size(), 601u);
        ASSERT_GT(groups.size(), 200u);
        ASSERT_GT(overdue, 0);
        ASSERT_EQ(totals.size(), 2u);

        const std::string base = "/reports/pending-payments?credit=" + std::to_string(credit);
        const size_t pages = (ref.size() + 199) / 200;
        for (size_t pg : {size_t(1), size_t(2), pages}) {
            SCOPED_TRACE("page " + std::to_string(pg));
            const size_t reminders_pg = pg == 1 ? 1 : 2;
            const std::string html =
                page(base + "&page=" + std::to_string(pg) + "&reminders_page=" + std::to_string(reminders_pg));
            const size_t first = (pg - 1) * 200, last = std::min(ref.size(), first + 200);
            const auto rows = shown_rows(html);
            ASSERT_EQ(rows.size(), last - first);
            for (size_t i = first; i < last; ++i) {
                const auto& want = ref[i];
                const auto& got = rows[i - first];
                SCOPED_TRACE("row " + std::to_string(i) + " " + want.number);
                EXPECT_EQ(got.url, want.url);
                EXPECT_EQ(got.number, web::html_escape(want.number));
                EXPECT_EQ(got.date, want.date);
                EXPECT_EQ(got.kind, want.kind);
                EXPECT_EQ(got.party, web::html_escape(want.party));
                EXPECT_EQ(got.total, web::html_escape(want.symbol + money(want.total)));
                EXPECT_EQ(got.balance, web::html_escape(want.symbol + money(want.balance)));
                EXPECT_EQ(got.days, std::to_string(want.days));
            }
            EXPECT_NE(html.find("Showing " + std::to_string(first + 1) + "-" + std::to_string(last) + " of " +
                                std::to_string(ref.size()) + "."),
                      std::string::npos);
            EXPECT_NE(html.find("Overdue bills: " + std::to_string(overdue)), std::string::npos);
            for (const auto& [code, sum] : totals)
                EXPECT_NE(html.find(code + " " + web::html_escape(extras::currency_symbol(code) + money(sum))),
                          std::string::npos)
                    << code;

            const size_t gfirst = (reminders_pg - 1) * 200, glast = std::min(groups.size(), gfirst + 200);
            const auto reminders = shown_reminders(html);
            ASSERT_EQ(reminders.size(), glast - gfirst);
            for (size_t i = gfirst; i < glast; ++i) {
                const auto& want = groups[i];
                const auto& got = reminders[i - gfirst];
                SCOPED_TRACE("group " + std::to_string(i) + " " + want.party + " " + want.currency);
                EXPECT_EQ(got.party, web::html_escape(want.party));
                EXPECT_EQ(got.count, std::to_string(want.count));
                EXPECT_EQ(got.balance, web::html_escape(want.symbol + money(want.balance)));
                EXPECT_EQ(got.days, std::to_string(want.days));
                EXPECT_EQ(got.oldest, web::html_escape(want.oldest));
                EXPECT_EQ(got.wa, web::html_escape(want.wa));
            }

            // Previous and Next keep the credit days and the other list's page.
            const std::string rem = reminders_pg > 1 ? "reminders_page=" + std::to_string(reminders_pg) + "&amp;" : "";
            const std::string here = "/reports/pending-payments?credit=" + std::to_string(credit) + "&amp;";
            if (pg > 1) {
                const std::string prev = pg == 2 ? (rem.empty() ? "" : here + rem.substr(0, rem.size() - 5))
                                                 : here + rem + "page=" + std::to_string(pg - 1);
                if (!prev.empty()) EXPECT_NE(html.find("href=\"" + prev + "\""), std::string::npos) << prev;
            }
            if (pg < pages)
                EXPECT_NE(html.find("href=\"" + here + rem + "page=" + std::to_string(pg + 1) + "\""),
                          std::string::npos);
            else
                EXPECT_EQ(html.find("page=" + std::to_string(pg + 1) + "\""), std::string::npos);
        }
    }
}

TEST_F(PendingPages, SlicesCountsAndTheDashboardsFiguresEqualTheWholeList) {
    auto d = srv().db();
    // A customer renamed and another's phone changed after their bills were
    // kept: the list shows them as they are now.
    ASSERT_FALSE(extras::pending_rows(*d, company, 30).empty());
    {
        Transaction tx(*d);
        d->execute("UPDATE customers SET name = 'Zubair Agencies' WHERE id = ?", {customers[1]});
        d->execute("UPDATE customers SET phone = '9123456780' WHERE id = ?", {customers[2]});
        tx.commit();
    }
    for (int credit : {30, 7, 0, 365}) {
        SCOPED_TRACE("credit " + std::to_string(credit));
        const auto ref = reference(credit);
        const auto groups = extras::customer_reminders(ref, "Asha Textiles");
        extras::PendingList list(*d, company, credit);
        ASSERT_EQ(list.size(), ref.size());
        ASSERT_EQ(list.reminder_count(), groups.size());
        EXPECT_EQ(list.totals(), extras::balance_totals(ref));
        int overdue = 0;
        for (const auto& r : ref) overdue += r.days > 0;
        EXPECT_EQ(list.overdue(), overdue);
        // The whole list and uneven slices of it, past its end too.
        for (auto [first, last] :
             {std::pair<size_t, size_t>{0, ref.size()}, {0, 1}, {37, 250}, {ref.size() - 3, 9999}}) {
            const auto rows = list.rows(first, last);
            ASSERT_EQ(rows.size(), std::min(last, ref.size()) - first);
            for (size_t i = 0; i < rows.size(); ++i) {
                const auto& want = ref[first + i];
                SCOPED_TRACE(want.number);
                EXPECT_EQ(rows[i].number, want.number);
                EXPECT_EQ(rows[i].url, want.url);
                EXPECT_EQ(rows[i].party, want.party);
                EXPECT_EQ(rows[i].phone, want.phone);
                EXPECT_EQ(rows[i].kind, want.kind);
                EXPECT_EQ(rows[i].date, want.date);
                EXPECT_EQ(rows[i].currency, want.currency);
                EXPECT_EQ(rows[i].total, want.total);
                EXPECT_EQ(rows[i].balance, want.balance);
                EXPECT_EQ(rows[i].days, want.days);
            }
        }
        // Inside a transaction nothing is kept: the list is worked out
        // whole, with the same figures.
        std::optional<extras::PendingList> afresh;
        std::vector<extras::CustomerReminder> afresh_groups;
        {
            Transaction snapshot(*d, Transaction::Deferred);
            afresh.emplace(*d, company, credit);
            afresh_groups = afresh->reminders(0, groups.size(), "Asha Textiles");
            snapshot.commit();
        }
        EXPECT_EQ(afresh->size(), ref.size());
        EXPECT_EQ(afresh->overdue(), overdue);
        EXPECT_EQ(afresh->totals(), list.totals());
        EXPECT_EQ(afresh->reminder_count(), groups.size());
        ASSERT_EQ(afresh_groups.size(), groups.size());
        for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(afresh_groups[i].wa, groups[i].wa) << i;
        for (auto [first, last] : {std::pair<size_t, size_t>{0, groups.size()}, {5, 17}, {groups.size() - 1, 400}}) {
            const auto got = list.reminders(first, last, "Asha Textiles");
            ASSERT_EQ(got.size(), std::min(last, groups.size()) - first);
            for (size_t i = 0; i < got.size(); ++i) {
                const auto& want = groups[first + i];
                SCOPED_TRACE(want.party);
                EXPECT_EQ(got[i].party, want.party);
                EXPECT_EQ(got[i].currency, want.currency);
                EXPECT_EQ(got[i].phone, want.phone);
                EXPECT_EQ(got[i].count, want.count);
                EXPECT_EQ(got[i].balance, want.balance);
                EXPECT_EQ(got[i].days, want.days);
                EXPECT_EQ(got[i].oldest, want.oldest);
                EXPECT_EQ(got[i].message, want.message);
                EXPECT_EQ(got[i].wa, want.wa);
            }
        }
    }
    // The renamed customer's bills are in the list under the new name.
    const auto now = reference(0);
    EXPECT_TRUE(std::any_of(now.begin(), now.end(), [](const auto& r) { return r.party == "Zubair Agencies"; }));

    // The dashboard's figures and the live cards' count, read from the kept
    // states, equal those of the whole list.
    const auto ref = reference(30);
    const auto want = extras::pending_alerts(ref);
    const auto got = extras::pending_alerts(*d, company, 30);
    EXPECT_EQ(got.due_week_count, want.due_week_count);
    EXPECT_EQ(got.due_week, want.due_week);
    EXPECT_EQ(got.late, want.late);
    ASSERT_TRUE(got.worst && want.worst);
    EXPECT_EQ(got.worst->number, want.worst->number);
    EXPECT_EQ(got.worst->party, want.worst->party);
    EXPECT_EQ(got.worst->days, want.worst->days);
    EXPECT_GT(want.due_week_count, 0);
    EXPECT_EQ(extras::overdue_count(*d, company), want.late);

    // The owner's dashboard shows them.
    const std::string html = page("/dashboard");
    EXPECT_NE(html.find(std::to_string(want.late) + " customer payment(s) overdue"), std::string::npos);
    EXPECT_NE(html.find(web::html_escape("Oldest: " + want.worst->party + ", " + want.worst->number + ", " +
                                         std::to_string(want.worst->days) + " day(s) late")),
              std::string::npos);

    // Every bill dated: the list comes in the kept index's order as it stands.
    exec("UPDATE invoices SET invoice_date = ? WHERE invoice_date = '15/03/2026'", {days_ago(3)});
    for (int credit : {30, 0}) {
        SCOPED_TRACE("all dated, credit " + std::to_string(credit));
        const auto dated = reference(credit);
        extras::PendingList list(*d, company, credit);
        ASSERT_EQ(list.size(), dated.size());
        for (auto [first, last] : {std::pair<size_t, size_t>{0, dated.size()}, {150, 350}}) {
            const auto rows = list.rows(first, last);
            ASSERT_EQ(rows.size(), std::min(last, dated.size()) - first);
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].url, dated[first + i].url) << first + i;
                EXPECT_EQ(rows[i].days, dated[first + i].days) << first + i;
            }
        }
    }
}

}  // namespace
}  // namespace vl
