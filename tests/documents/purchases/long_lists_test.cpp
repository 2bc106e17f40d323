// Long lists are drawn a page at a time: the purchase entries, a supplier's
// ledger and a customer's ledger of a company with more rows than one page,
// through the real server. Each list keeps its page in the address, a link
// to one list keeps the other's page, and an odd page number shows the
// nearest page.
#include <gtest/gtest.h>

#include <regex>

#include "tests/documents/purchases/purchase_fixture.h"

namespace vl {
namespace {

size_t count_of(const std::string& html, const std::string& needle) {
    size_t n = 0;
    for (size_t at = html.find(needle); at != std::string::npos; at = html.find(needle, at + needle.size())) ++n;
    return n;
}

// The addresses of the page links, in page order ("&amp;" as the page writes it).
std::vector<std::string> page_links(const std::string& html) {
    std::vector<std::string> out;
    const std::regex link(R"re(<a class="button secondary" href="([^"]*)">(Newer|Older) [a-z]+</a>)re");
    for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it)
        out.push_back(std::string((*it)[2]) + " " + std::string((*it)[1]));
    return out;
}

class LongLists : public test::PurchaseTest {
protected:
    // `n` purchase entries of one supplier, entry i dated so that entry 1 is the newest.
    void entries(int64_t supplier_id, int n) {
        auto d = srv().db();
        Transaction tx(*d);
        for (int i = 1; i <= n; ++i) {
            d->execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, currency) "
                       "VALUES (?, ?, ?, date('2026-06-30', ?), 'INR')",
                       {company, supplier_id, "KY/" + std::to_string(i), "-" + std::to_string(i) + " days"});
            d->execute("INSERT INTO purchase_entry_items (purchase_id, quantity, rate, taxable) VALUES (?, 1, 10, 10)",
                       {d->last_insert_id()});
        }
        tx.commit();
    }
    void supplier_payments(int64_t supplier_id, int n) {
        auto d = srv().db();
        Transaction tx(*d);
        for (int i = 1; i <= n; ++i)
            d->execute("INSERT INTO supplier_payments (company_id, supplier_id, amount, payment_date, currency, "
                       "payment_mode, notes) VALUES (?, ?, 1, date('2026-06-30', ?), 'INR', 'Cash', ?)",
                       {company, supplier_id, "-" + std::to_string(i) + " days", "payment " + std::to_string(i)});
        tx.commit();
    }
    std::string page(const std::string& path) {
        auto r = as(owner, company).get(path);
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? r->body : "";
    }
};

TEST_F(LongLists, PurchaseEntriesComeTwoHundredToAPage) {
    entries(local, 205);
    struct Case {
        std::string query, shown;
        bool first_row, last_row;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {"", "Showing 1-200 of 205.", true, false, {"Older /purchases?page=2"}},
        {"?page=1", "Showing 1-200 of 205.", true, false, {"Older /purchases?page=2"}},
        {"?page=2", "Showing 201-205 of 205.", false, true, {"Newer /purchases"}},
        {"?page=99", "Showing 201-205 of 205.", false, true, {"Newer /purchases"}},
        {"?page=0", "Showing 1-200 of 205.", true, false, {"Older /purchases?page=2"}},
        {"?page=-3", "Showing 1-200 of 205.", true, false, {"Older /purchases?page=2"}},
        {"?page=two", "Showing 1-200 of 205.", true, false, {"Older /purchases?page=2"}},
        {"?page=99999999999999999999", "Showing 201-205 of 205.", false, true, {"Newer /purchases"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.query);
        const std::string html = page("/purchases" + k.query);
        EXPECT_NE(html.find(k.shown), std::string::npos);
        EXPECT_EQ(html.find(">KY/1<") != std::string::npos, k.first_row);
        EXPECT_EQ(html.find(">KY/205<") != std::string::npos, k.last_row);
        EXPECT_EQ(count_of(html, "<a href=\"/purchases/") - count_of(html, "<a href=\"/purchases/new"),
                  k.first_row ? 200u : 5u);
        EXPECT_EQ(page_links(html), k.links);
    }
    // One page's worth shows no pages at all.
    exec("DELETE FROM purchase_entries WHERE purchase_no IN ('KY/1', 'KY/2', 'KY/3', 'KY/4', 'KY/5')");
    const std::string html = page("/purchases");
    EXPECT_EQ(html.find("Showing"), std::string::npos);
    EXPECT_TRUE(page_links(html).empty());
}

TEST_F(LongLists, ASuppliersLedgerPagesItsPurchasesAndPaymentsApart) {
    entries(local, 203);
    supplier_payments(local, 201);
    const std::string base = "/suppliers/" + std::to_string(local) + "/ledger";
    std::string html = page(base);
    EXPECT_NE(html.find("Showing 1-200 of 203."), std::string::npos);
    EXPECT_NE(html.find("Showing 1-200 of 201."), std::string::npos);
    EXPECT_EQ(page_links(html),
              (std::vector<std::string>{"Older " + base + "?page=2", "Older " + base + "?payments_page=2"}));
    // The balance is the whole ledger's, whatever page is shown: 203 x 10 bought, 201 x 1 paid.
    EXPECT_NE(html.find("1,829.00"), std::string::npos);

    html = page(base + "?page=2&payments_page=2");
    EXPECT_NE(html.find("Showing 201-203 of 203."), std::string::npos);
    EXPECT_NE(html.find("Showing 201-201 of 201."), std::string::npos);
    EXPECT_NE(html.find(">KY/203<"), std::string::npos);
    EXPECT_EQ(html.find(">KY/1<"), std::string::npos);
    EXPECT_NE(html.find("payment 201"), std::string::npos);
    EXPECT_EQ(html.find("payment 1<"), std::string::npos);
    EXPECT_NE(html.find("1,829.00"), std::string::npos);
    // Each list's link keeps the other list's page.
    EXPECT_EQ(page_links(html), (std::vector<std::string>{"Newer " + base + "?payments_page=2",
                                                          "Newer " + base + "?page=2"}));
    // Another company's supplier stays out of reach on any page.
    EXPECT_EQ(as(owner, company).get("/suppliers/" + std::to_string(foreign) + "/ledger?page=2")->status, 404);
}

TEST_F(LongLists, ACustomersLedgerPagesItsBillsAndKeepsThePageWhenABillIsPicked) {
    const int64_t customer = insert("INSERT INTO customers (company_id, name) VALUES (?, 'Meena Stores')", {company});
    {
        auto d = srv().db();
        Transaction tx(*d);
        for (int i = 1; i <= 150; ++i) {
            d->execute("INSERT INTO invoices (company_id, customer_id, invoice_no, invoice_date, currency, invoice_type, "
                       "status, bill_to_name, token) VALUES (?, ?, ?, date('2026-06-30', ?), 'INR', 'tax', 'unpaid', "
                       "'Meena Stores', ?)",
                       {company, customer, "INV-" + std::to_string(i), "-" + std::to_string(2 * i) + " days",
                        "tok" + std::to_string(i)});
            d->execute("INSERT INTO invoice_items (invoice_id, description, quantity, taxable_value) "
                       "VALUES (?, 'goods', 1, 100)",
                       {d->last_insert_id()});
        }
        for (int i = 1; i <= 60; ++i)
            d->execute("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, "
                       "grand_total) VALUES (?, ?, ?, date('2026-06-29', ?), 'INR', 'unpaid', 50)",
                       {company, customer, "SB-" + std::to_string(i), "-" + std::to_string(2 * i) + " days"});
        tx.commit();
    }
    const std::string base = "/customers/" + std::to_string(customer) + "/ledger";
    std::string html = page(base);
    EXPECT_NE(html.find("Showing 1-200 of 210."), std::string::npos);
    EXPECT_EQ(page_links(html), (std::vector<std::string>{"Older " + base + "?page=2"}));
    // The totals count every bill: 150 x 100 + 60 x 50.
    EXPECT_NE(html.find("18,000.00"), std::string::npos);

    html = page(base + "?page=2");
    EXPECT_NE(html.find("Showing 201-210 of 210."), std::string::npos);
    EXPECT_NE(html.find(">INV-150<"), std::string::npos);
    EXPECT_EQ(html.find(">INV-1<"), std::string::npos);
    EXPECT_NE(html.find("18,000.00"), std::string::npos);
    // Picking a bill for a payment stays on the page it was picked from.
    EXPECT_NE(html.find("?bill=invoice:"), std::string::npos);
    EXPECT_NE(html.find("&amp;page=2#receive"), std::string::npos);
    // A bill on another page can still be picked.
    const int64_t newest = srv().db()->scalar("SELECT id FROM invoices WHERE invoice_no = 'INV-1'").as_int();
    html = page(base + "?page=2&bill=invoice:" + std::to_string(newest));
    EXPECT_NE(html.find("INV-1"), std::string::npos);
}

}  // namespace
}  // namespace vl
