// Lists longer than one page, read a page at a time from the database: the
// invoice list, the sales bills and the pending payments of a company with
// 650 rupee invoices (a third paid, a third partly paid, one settled by a
// voucher's bill allocation) and 30 export invoices, through the real server.
// Each page shows its own rows with the payment state worked out as for the
// whole list, the count of the whole (filtered) list, and the pending page
// the whole list's totals on every page.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/numbering/numbering.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using test::days_ago;

size_t count_of(const std::string& html, const std::string& needle) {
    size_t n = 0;
    for (size_t at = html.find(needle); at != std::string::npos; at = html.find(needle, at + needle.size())) ++n;
    return n;
}

class PagedLists : public test::InvoiceTest {
protected:
    static constexpr int kRupee = 650;

    // D/i dated i days ago with goods of 100: i % 3 == 0 paid in full, == 1
    // paid 40 (D/301 settled instead by a voucher naming it "d/301"), == 2
    // unpaid. E/i: export invoices of $10. Sales bills S/i of 50, every
    // second one paid.
    void SetUp() override {
        test::InvoiceTest::SetUp();
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Meena Stores')", {company});
        const int64_t meena = d->last_insert_id();
        for (int i = 1; i <= kRupee; ++i) {
            d->execute("INSERT INTO invoices (company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
                       "bill_to_name, status, token) VALUES (?, ?, 'domestic', ?, ?, 'INR', 'Meena Stores', 'unpaid', ?)",
                       {company, meena, "D/" + std::to_string(i), days_ago(i), "d-tok-" + std::to_string(i)});
            const int64_t id = d->last_insert_id();
            d->execute("INSERT INTO invoice_items (invoice_id, description, quantity, taxable_value) "
                       "VALUES (?, 'goods', 1, 100)",
                       {id});
            const double paid = i % 3 == 0 ? 100 : i % 3 == 1 && i != 301 ? 40 : 0;
            if (paid > 0)
                d->execute("INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, "
                           "method) VALUES (?, ?, ?, ?, ?, 'Cash')",
                           {company, meena, id, paid, days_ago(0)});
        }
        for (int i = 1; i <= 30; ++i) {
            d->execute("INSERT INTO invoices (company_id, invoice_type, invoice_no, invoice_date, currency, "
                       "exchange_rate, bill_to_name, status, token) VALUES (?, 'export', ?, ?, 'USD', 83, 'Globe Inc', "
                       "'paid', ?)",
                       {company, "E/" + std::to_string(i), days_ago(i), "e-tok-" + std::to_string(i)});
            d->execute("INSERT INTO invoice_items (invoice_id, description, quantity, taxable_value) "
                       "VALUES (?, 'goods', 1, 10)",
                       {d->last_insert_id()});
        }
        for (int i = 1; i <= 450; ++i) {
            d->execute("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, "
                       "items_subtotal, grand_total) VALUES (?, ?, ?, ?, 'INR', 'unpaid', 50, 50)",
                       {company, meena, "S/" + std::to_string(i), days_ago(i)});
            if (i % 2 == 0)
                d->execute("INSERT INTO customer_payments (company_id, customer_id, sales_bill_id, amount, "
                           "payment_date, method) VALUES (?, ?, ?, 50, ?, 'Cash')",
                           {company, meena, d->last_insert_id(), days_ago(0)});
        }
        // D/301 is settled by a receipt's allocation that names it in other letter case.
        d->execute("INSERT INTO acc_groups (company_id, name, nature) VALUES (?, 'Paging Debtors', 'asset')", {company});
        const int64_t group = d->last_insert_id();
        d->execute("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (?, ?, 'Meena Stores Ledger', ?)",
                   {company, group, "party:c:" + std::to_string(meena)});
        const int64_t ledger = d->last_insert_id();
        d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate) VALUES (?, 'Receipt', 'R1', ?)",
                   {company, days_ago(0)});
        d->execute("INSERT INTO acc_bill_allocs (voucher_id, ledger_id, bill_ref, bill_type, amount, side) "
                   "VALUES (?, ?, 'd/301', 'Agst Ref', 100, -1)",
                   {d->last_insert_id(), ledger});
        tx.commit();
    }

    std::string page(const std::string& path) {
        auto r = as(owner, company).get(path);
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? r->body : "";
    }

    // The state label shown in the row of document `no` (a link text `>no<`).
    static std::string state_in_row(const std::string& html, const std::string& no) {
        const size_t at = html.find(">" + no + "<");
        if (at == std::string::npos) return "(no row)";
        const size_t end = html.find("</tr>", at);
        const std::string row = html.substr(at, end - at);
        std::smatch m;
        if (!std::regex_search(row, m, std::regex(R"re(<span class="state [^"]*">([^<]*)</span>)re")))
            return "(no state)";
        return m[1];
    }
};

TEST_F(PagedLists, EachPageShowsItsRowsStatesAndTheWholeListsCount) {
    struct Case {
        std::string path, shown;
        std::vector<std::string> present, absent;
        size_t rows;
        std::vector<std::pair<std::string, std::string>> states;  // number -> label
    };
    // Rupee invoices newest first: page 1 holds D/1..D/200, page 2 D/201..D/400, page 3 D/401..D/650.
    const Case cases[] = {
        {"/invoices?type=domestic", "Showing 1-200 of 650.", {"D/1", "D/200"}, {"D/201", "E/1"}, 200,
         {{"D/3", "Paid"}, {"D/4", "Partly Paid"}, {"D/5", "Unpaid"}}},
        {"/invoices?type=domestic&page=2", "Showing 201-400 of 650.", {"D/201", "D/400"}, {"D/200", "D/401"}, 200,
         {{"D/300", "Paid"}, {"D/301", "Paid"}, {"D/304", "Partly Paid"}, {"D/302", "Unpaid"}}},
        {"/invoices?type=domestic&page=3", "Showing 401-600 of 650.", {"D/401", "D/600"}, {"D/400", "D/601"}, 200,
         {}},
        {"/invoices?type=domestic&page=4", "Showing 601-650 of 650.", {"D/601", "D/650"}, {"D/600"}, 50,
         {{"D/650", "Unpaid"}}},
        // Both kinds: the export invoices of the same days come in date order among them.
        {"/invoices", "Showing 1-200 of 680.", {"E/1", "D/1"}, {}, 200, {{"E/1", "Paid"}}},
        {"/invoices?type=export", "Showing 1-30 of 30.", {"E/1", "E/30"}, {"D/1"}, 30, {}},
        // The state filter: 216 paid by payments and D/301 by its allocation.
        {"/invoices?type=domestic&status=paid", "Showing 1-200 of 217.", {"D/3", "D/301"}, {"D/4"}, 200, {}},
        {"/invoices?type=domestic&status=paid&page=2", "Showing 201-217 of 217.", {"D/648"}, {"D/3"}, 17, {}},
        {"/invoices?type=domestic&status=partial", "Showing 1-200 of 216.", {"D/1"}, {"D/301", "D/3"}, 200, {}},
        // Sales bills: page 2 of 3 in the middle.
        {"/bills/sales?page=2", "Showing 201-400 of 450.", {"S/201", "S/400"}, {"S/200", "S/401"}, 200,
         {{"S/202", "Paid"}, {"S/203", "Unpaid"}}},
        {"/bills/sales?page=3", "Showing 401-450 of 450.", {"S/401", "S/450"}, {"S/400"}, 50, {}},
        {"/bills/sales?status=unpaid&page=2", "Showing 201-225 of 225.", {"S/449"}, {"S/1"}, 25, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const std::string html = page(k.path);
        EXPECT_NE(html.find(k.shown), std::string::npos);
        for (const auto& no : k.present) EXPECT_NE(html.find(">" + no + "<"), std::string::npos) << no;
        for (const auto& no : k.absent) EXPECT_EQ(html.find(">" + no + "<"), std::string::npos) << no;
        EXPECT_EQ(count_of(html, "<tr data-id="), k.rows);
        for (const auto& [no, label] : k.states) EXPECT_EQ(state_in_row(html, no), label) << no;
    }
}

TEST_F(PagedLists, PendingPaymentsPagesItsBillsAndKeepsTheWholeListsTotals) {
    // Pending: D/i with i % 3 != 0 except D/301 (433 invoices: 217 unpaid of
    // 100, 216 partly paid with 60 due) and the 225 unpaid sales bills of 50.
    // Whole list: 21,700 + 12,960 + 11,250 = 45,910.00 due.
    struct Case {
        std::string query, shown;
        std::vector<std::string> present, absent;
        std::string overdue;
    };
    // Most overdue first: with 0 credit days the invoices D/650, D/649,
    // D/647, ... and the bills S/449, S/447, ... interleave by age.
    const Case cases[] = {
        {"?credit=0", "Showing 1-200 of 658.", {"D/650", "S/449"}, {"D/3", "D/1"}, "Overdue bills: 658"},
        {"?credit=0&page=2", "Showing 201-400 of 658.", {}, {"D/650", "D/1"}, "Overdue bills: 658"},
        {"?credit=0&page=4", "Showing 601-658 of 658.", {"D/1", "S/1"}, {"D/650"}, "Overdue bills: 658"},
        // 365 credit days: only the bills of 366 days and older are late (190
        // invoices, 42 sales bills); the rows are the same bills.
        {"?credit=365&page=1", "Showing 1-200 of 658.", {"D/650"}, {"D/1"}, "Overdue bills: 232"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.query);
        const std::string html = page("/reports/pending-payments" + k.query);
        EXPECT_NE(html.find(k.shown), std::string::npos);
        EXPECT_NE(html.find(k.overdue), std::string::npos);
        EXPECT_NE(html.find("45,910.00"), std::string::npos);
        // A bill's link (the reminders name their oldest bill too, unlinked).
        for (const auto& no : k.present) EXPECT_NE(html.find(">" + no + "</a>"), std::string::npos) << no;
        for (const auto& no : k.absent) EXPECT_EQ(html.find(">" + no + "</a>"), std::string::npos) << no;
    }
    // The middle page holds exactly the 201st to 400th rows of the whole list.
    const std::string first = page("/reports/pending-payments?credit=0");
    const std::string middle = page("/reports/pending-payments?credit=0&page=2");
    const std::string last = page("/reports/pending-payments?credit=0&page=4");
    std::vector<std::string> all;
    for (const std::string* html : {&first, &middle}) {
        const std::regex number(R"re(<td class="nowrap"><a href="/(?:invoices|bills/sales)/\d+">([^<]*)</a>)re");
        for (std::sregex_iterator it(html->begin(), html->end(), number), end; it != end; ++it) all.push_back((*it)[1]);
    }
    ASSERT_EQ(all.size(), 400u);
    EXPECT_EQ(all[0], "D/650");
    // No bill shows on two pages.
    std::set<std::string> seen(all.begin(), all.end());
    EXPECT_EQ(seen.size(), 400u);
    // The links keep the credit days.
    EXPECT_NE(middle.find("href=\"/reports/pending-payments?credit=0&amp;page=3\""), std::string::npos) << middle;
    EXPECT_NE(middle.find("href=\"/reports/pending-payments?credit=0\""), std::string::npos);
    EXPECT_EQ(last.find("page=5"), std::string::npos);
}

TEST_F(PagedLists, CustomersComeAPageAtATimeWithTheirRiskFromTheirOwnBills) {
    {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                   "INSERT INTO customers (company_id, name) SELECT ?, printf('Buyer %03d', i) FROM n",
                   {company});
        tx.commit();
    }
    auto badge = [](const std::string& html, const std::string& name) {
        const size_t at = html.find(">" + name + "</a>");
        if (at == std::string::npos) return std::string("(no row)");
        std::smatch m;
        const std::string rest = html.substr(at, 200);
        return std::regex_search(rest, m, std::regex(R"re(<span class="risk risk-([a-z]*)">([^<]*)</span>)re"))
                   ? std::string(m[1]) + " " + std::string(m[2])
                   : std::string("(no badge)");
    };
    const std::string first = page("/customers");
    EXPECT_NE(first.find("Showing 1-200 of 251."), std::string::npos);
    EXPECT_NE(first.find(">Buyer 001</a>"), std::string::npos);
    EXPECT_EQ(first.find(">Buyer 201</a>"), std::string::npos);
    EXPECT_NE(first.find("href=\"/customers?page=2\""), std::string::npos);
    // A buyer without bills has a badge of no risk worked out from nothing.
    const std::string quiet = badge(first, "Buyer 001");
    const std::string second = page("/customers?page=2");
    EXPECT_NE(second.find("Showing 201-251 of 251."), std::string::npos);
    EXPECT_NE(second.find(">Buyer 201</a>"), std::string::npos);
    EXPECT_EQ(second.find(">Buyer 200</a>"), std::string::npos);
    // Meena Stores, last by name, keeps the badge its 650 invoices and 450
    // bills give it, whatever other customers the page shows.
    // the same as the whole company's risk report gives it.
    const std::string meena = badge(second, "Meena Stores");
    EXPECT_NE(meena, quiet);
    auto report = as(owner, company).get("/customers/risk");
    ASSERT_EQ(report->status, 200);
    const std::string& body = report->body;
    const size_t row = body.find(">Meena Stores</a>");
    ASSERT_NE(row, std::string::npos);
    std::smatch m;
    const std::string rest = body.substr(row, 400);
    ASSERT_TRUE(std::regex_search(
        rest, m, std::regex(R"re(<td class="num">(\d+)</td>\s*<td><span class="risk risk-([a-z]+)">([^<]*)</span>)re")));
    EXPECT_EQ(meena, std::string(m[2]) + " " + std::string(m[3]) + " " + std::string(m[1]));
}

}  // namespace
}  // namespace vl
