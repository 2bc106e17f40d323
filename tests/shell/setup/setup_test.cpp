// The setting-up room through the real server: the practice company made and
// removed whole, the set-up steps with their refusals, the first-launch
// redirect, and the second backup folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "core/base/dates.h"
#include "core/web/row_json.h"
#include "tests/core/company/company_test_support.h"

namespace vl {
namespace setup_test {

using nlohmann::json;

// A request that got no answer at all gives an empty string instead of a null dereference, and so
// does an answer without the header. A comparison with an expected path then fails with a readable
// message rather than a crash.
std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : std::string(); }

// The subtraction is done on day counts, so it borrows across months and years: 10 days before 5
// March in a common year is 23 February. The date is worked out at the moment of the call and is
// not fixed in the test.
std::string days_ago(int n) {
    return dates::iso(std::chrono::year_month_day{std::chrono::sys_days{dates::today()} - std::chrono::days{n}});
}

// The starting point of the tests here: Asha owns one company and Chitra is its accountant. The
// fixture does not set the company's setup_wizard state itself, so a test that depends on it calls
// mark_pending() or writes the column first.
class Setup : public test::CompanyTest {
protected:
    // The people are made before the rows that refer to them, because add_company and add_member
    // take their ids.
    void SetUp() override {
        CompanyTest::SetUp();
        owner_ = user("asha");
        company_ = srv().add_company(owner_, "Asha Exports");
        accountant_ = user("chitra");
        srv().add_member(company_, accountant_, "accountant");
    }
    // Every table's row count, but for SQLite's own tables and the two that
    // record requests rather than a company's data: the audit trail, which
    // nothing may delete from (it keeps the deletion itself), and the
    // one-time keys of posted forms.
    std::map<std::string, int64_t> row_counts() {
        // Keyed by table name, so two snapshots compare with == and a difference can be reported
        // per table.
        std::map<std::string, int64_t> out;
        // The table names come from the database's own catalogue, so a table added later is
        // counted without a change here. A name cannot be a bound parameter, which is why it is
        // spliced into the count query inside double quotes.
        for (const auto& t : srv().db()->query(
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                 "AND name NOT IN ('audit_log', 'idempotency_keys') ORDER BY name"))
            out[t.s("name")] = count("SELECT COUNT(*) FROM \"" + t.s("name") + "\"");
        return out;
    }
    // Puts the company back into the state in which the steps are still to be done. Finishing or
    // quitting the steps overwrites this column, so a test that goes through them more than once
    // calls it again.
    void mark_pending() { exec("UPDATE companies SET setup_wizard = 'pending' WHERE id = ?", {company_}); }
    // Posts one step as the form would. The fields are taken by value and the container is a
    // multimap: emplace adds a second entry instead of replacing one, so callers must leave out
    // "step" and "action". An empty action sends no such field at all, which is how the table
    // below tests a post without a button.
    httplib::Result step(test::TestClient& c, int n, httplib::Params fields, const std::string& action = "next") {
        fields.emplace("step", std::to_string(n));
        if (!action.empty()) fields.emplace("action", action);
        return c.post_form("/setup", fields);
    }
    // Takes the newest notice, since a session that has posted more than once may still hold
    // earlier ones. No notice gives an empty string, because back() on an empty vector is
    // undefined.
    std::string last_flash(test::TestClient& c) {
        auto all = test::flash_messages(c);
        return all.empty() ? std::string() : all.back();
    }
    int64_t owner_ = 0, company_ = 0, accountant_ = 0;
};

// ---------------------------------------------------------------- practice company

TEST_F(Setup, DemoCompanyIsMadeOnceWithItsSampleDataAndOpened) {
    auto c = as(owner_, company_);
    auto r = c.post_form("/demo/create", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/dashboard");
    // The company the session points to shows which one was opened. A session without one reads as
    // 0, which passes the next check but is caught by the row lookup after it.
    const int64_t demo = c.session().value("company_id", int64_t(0));
    ASSERT_NE(demo, company_);
    auto row = company_row(demo);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->s("company_name"), "Demo Company (practice)");
    EXPECT_EQ(row->i("is_demo"), 1);
    EXPECT_EQ(row->i("user_id"), owner_);
    EXPECT_EQ(row->s("gst_state"), "Tamil Nadu");
    EXPECT_EQ(row->s("address"), "12 Practice Street, Tiruppur, Tamil Nadu");
    EXPECT_EQ(row->s("setup_wizard"), "done");
    EXPECT_EQ(last_flash(c),
              "The demo company is ready. Practise freely: nothing here touches your real books. Remove it any time "
              "from the yellow bar on the dashboard.");

    // The table name is spliced in because it cannot be bound. Ordering by id makes the
    // comparisons below check the order of insertion as well as the names.
    auto names = [&](const std::string& table) {
        std::vector<std::string> out;
        for (const auto& x :
             srv().db()->query("SELECT name FROM " + table + " WHERE company_id = ? ORDER BY id", {demo}))
            out.push_back(x.s("name"));
        return out;
    };
    EXPECT_EQ(names("customers"),
              (std::vector<std::string>{"Myanmar Rice Traders", "Dubai Garments LLC", "Chennai Retail Mart"}));
    EXPECT_EQ(names("suppliers"), (std::vector<std::string>{"Kaveri Yarn Mills", "Salem Packing Works"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE company_id = ? AND name = 'Chennai Retail Mart' "
                    "AND country = 'India' AND city = 'Chennai' AND state = 'Tamil Nadu'",
                    {demo}),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers WHERE company_id = ? AND state = 'Tamil Nadu'", {demo}), 2);

    // What a practice product must hold, compared column by column with the stored rows.
    struct Product {
        std::string name, hsn, unit, barcode;
        double price;
    };
    // The order matters: entry i is compared with the i-th product by id.
    const Product products[] = {{"Cotton T-shirts", "6109", "Pcs", "DEMO001", 4.5},
                                {"Cotton fabric", "5208", "Mtr", "DEMO002", 2.2},
                                {"Cotton yarn 30s", "5205", "Kg", "DEMO003", 3.1}};
    auto prows = srv().db()->query("SELECT * FROM products WHERE company_id = ? ORDER BY id", {demo});
    // Stops the test on a wrong count, since the loop below indexes three rows and would otherwise
    // read past the end.
    ASSERT_EQ(prows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(prows[i].s("name"), products[i].name);
        EXPECT_EQ(prows[i].s("hsn_code"), products[i].hsn);
        EXPECT_EQ(prows[i].s("unit"), products[i].unit);
        EXPECT_EQ(prows[i].s("barcode_code"), products[i].barcode);
        EXPECT_DOUBLE_EQ(prows[i].d("selling_price"), products[i].price);
    }

    // What a practice invoice and its single line must hold. The taxable value is quantity times
    // price in the invoice's own currency.
    struct Sale {
        std::string number, customer, date, description;
        double quantity, price, taxable;
    };
    // 1200 x 4.5 gives 5400 and 800 x 2.2 gives 1760, both in USD: the exchange rate of 83 checked
    // below is not multiplied in. The dates count back from today, as the sample data is dated
    // relative to the day it is made.
    const Sale sales[] = {{"DEMO/001", "Myanmar Rice Traders", days_ago(10), "Cotton T-shirts", 1200, 4.5, 5400.0},
                          {"DEMO/002", "Dubai Garments LLC", days_ago(20), "Cotton fabric", 800, 2.2, 1760.0}};
    // An inner join, so an invoice whose customer_id matches no customer drops out and the count
    // below fails. The customer's columns get aliases to keep them apart from those of i.*.
    auto irows = srv().db()->query(
        "SELECT i.*, c.name AS cname, c.country AS ccountry FROM invoices i JOIN customers c ON c.id = i.customer_id "
        "WHERE i.company_id = ? ORDER BY i.id",
        {demo});
    ASSERT_EQ(irows.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& inv = irows[i];
        EXPECT_EQ(inv.s("invoice_no"), sales[i].number);
        EXPECT_EQ(inv.s("cname"), sales[i].customer);
        EXPECT_EQ(inv.s("bill_to_name"), sales[i].customer);
        // Compared with the joined customer's country instead of a literal, so this checks that
        // the invoice and its customer agree.
        EXPECT_EQ(inv.s("bill_to_country"), inv.s("ccountry"));
        EXPECT_EQ(inv.s("invoice_date"), sales[i].date);
        EXPECT_EQ(inv.s("invoice_type"), "export");
        EXPECT_EQ(inv.s("status"), "unpaid");
        EXPECT_EQ(inv.s("currency"), "USD");
        EXPECT_DOUBLE_EQ(inv.d("exchange_rate"), 83.0);
        // The token must be 32 lower-case hexadecimal digits. Both checks are needed: the search
        // for a foreign character alone would also accept an empty token.
        const std::string token = inv.s("token");
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        auto lines = srv().db()->query("SELECT * FROM invoice_items WHERE invoice_id = ?", {inv.i("id")});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].s("description"), sales[i].description);
        EXPECT_DOUBLE_EQ(lines[0].d("quantity"), sales[i].quantity);
        EXPECT_DOUBLE_EQ(lines[0].d("unit_price"), sales[i].price);
        EXPECT_DOUBLE_EQ(lines[0].d("taxable_value"), sales[i].taxable);
        // The line carries the product's name as text and no link to the product. Together with
        // the absence of stock movements below, this shows that the sample invoices leave the
        // stock alone.
        EXPECT_TRUE(lines[0]["product_id"].is_null());
    }
    // Counted through the invoices, since the company is known here by way of invoice_id.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM packing_lines p JOIN invoices i ON i.id = p.invoice_id WHERE i.company_id = ?",
              {demo}),
        0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE company_id = ?", {demo}), 0);
    // One receipt of 2000 against the first invoice of 5400. It covers a part of the amount, and
    // that invoice is still expected to read "unpaid" above.
    auto pay = srv().db()->query("SELECT * FROM customer_payments WHERE company_id = ?", {demo});
    ASSERT_EQ(pay.size(), 1u);
    EXPECT_DOUBLE_EQ(pay[0].d("amount"), 2000.0);
    EXPECT_EQ(pay[0].s("payment_date"), days_ago(3));
    EXPECT_EQ(pay[0].s("method"), "Bank transfer");
    EXPECT_EQ(pay[0].s("reference"), "DEMO receipt");
    EXPECT_EQ(pay[0].i("invoice_id"), irows[0].i("id"));
    // count() hands back the single integer the query selects, so here it serves to look up the
    // customer's id and not to count rows.
    EXPECT_EQ(pay[0].i("customer_id"),
              count("SELECT id FROM customers WHERE company_id = ? AND name = ?", {demo, "Myanmar Rice Traders"}));

    // The dashboard of the practice company shows the yellow bar.
    auto dash = c.get("/dashboard");
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->status, 200);
    EXPECT_NE(dash->body.find("id=\"demo-bar\""), std::string::npos);

    // Again: nothing new, the same company opened.
    const auto before = row_counts();
    // The session is pointed back at Asha's own company first. Without this it would still hold
    // the practice company, and the check that the second request opens it would pass even if the
    // request did nothing.
    c.set_session([&] {
        auto s = c.session();
        s["company_id"] = company_;
        return s;
    }());
    r = c.post_form("/demo/create", {});
    EXPECT_EQ(location(r), "/dashboard");
    EXPECT_EQ(c.session().value("company_id", int64_t(0)), demo);
    // Equal counts in all the tables compared show that the second request added no second set of
    // customers, products or invoices.
    EXPECT_EQ(row_counts(), before);
}

// Compares row counts taken before the practice company exists with those after its deletion, so a
// table that the deletion forgets shows up by name even if this test knows nothing about it.
TEST_F(Setup, DeletedDemoCompanyLeavesNoRowInAnyTable) {
    auto c = as(owner_, company_);
    // The first request of a session may write its own records; count after it.
    ASSERT_TRUE(c.get("/companies"));
    // Taken before the practice company is made and after the session's first request, so that the
    // difference at the end belongs to the practice company alone.
    const auto before = row_counts();
    ASSERT_EQ(c.post_form("/demo/create", {})->status, 302);
    // Open its pages so the books are built and kept for it, as a person would.
    for (const char* page : {"/dashboard", "/invoices", "/customers", "/accounting", "/menu"}) {
        auto p = c.get(page);
        ASSERT_TRUE(p) << page;
    }
    // Guards the final comparison: had the creation written nothing, the counts would match at the
    // end without proving that anything was deleted.
    EXPECT_NE(row_counts(), before);
    auto r = c.post_form("/demo/delete", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/companies");
    // The session must let go of the company as well, or the next request would ask for one that
    // no longer has a row.
    EXPECT_FALSE(c.session().contains("company_id"));
    EXPECT_EQ(last_flash(c), "The demo company was deleted.");
    const auto after = row_counts();
    // Goes through the tables table by table instead of comparing the maps, so each failure names
    // its table. A table first created while the pages were open is missing from the earlier
    // snapshot and must be empty now.
    for (const auto& [table, n] : after) EXPECT_EQ(n, before.count(table) ? before.at(table) : 0) << table;
    // The counts could also match if the wrong company had gone, so the person's own one is looked
    // up directly.
    EXPECT_TRUE(company_row(company_));
}

TEST_F(Setup, DemoDeleteAnswersByWhatIsOpenAndWhoAsks) {
    // No practice company: 404.
    auto owner = as(owner_, company_);
    EXPECT_EQ(owner.post_form("/demo/delete", {})->status, 404);
    // An accountant with another's company open is refused; with none open it proceeds.
    auto acct = as(accountant_, company_);
    // The accountant makes a practice company of her own, which she owns although she is an
    // accountant in Asha's. The checks that follow turn on that difference.
    ASSERT_EQ(acct.post_form("/demo/create", {})->status, 302);
    auto acct_demo = acct.session().value("company_id", int64_t(0));
    // A new session with Asha's company open. The answer is 403 there although a practice company
    // of her own exists, so the role in the open company counts first.
    auto again = as(accountant_, company_);
    auto refused = again.post_form("/demo/delete", {});
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(company_row(acct_demo));
    // With no company open there is no role to hold against her, and the request goes through to
    // her own practice company.
    auto none_open = as(accountant_);
    EXPECT_EQ(location(none_open.post_form("/demo/delete", {})), "/companies");
    EXPECT_FALSE(company_row(acct_demo));
    // Another person's practice company is never touched.
    ASSERT_EQ(owner.post_form("/demo/create", {})->status, 302);
    const int64_t mine = owner.session().value("company_id", int64_t(0));
    // Chitra's practice company must already be gone at this point, or this request would delete
    // hers and answer with a redirect. With hers gone, 404 shows that Asha's is not taken in its
    // place.
    EXPECT_EQ(as(accountant_).post_form("/demo/delete", {})->status, 404);
    EXPECT_TRUE(company_row(mine));
}

// ---------------------------------------------------------------- set-up steps

TEST_F(Setup, StepNumbersOutsideOneToFiveShowStepOne) {
    auto c = as(owner_, company_);
    // The values go into the address as they stand, so the percent signs are already URL encoding:
    // %D9%A3 is the Arabic-Indic digit three, which must not be read as 3. "05" shows that a
    // leading zero is refused, and the plain "3" proves that a valid number is honoured at all.
    for (const std::string raw : {"0", "6", "abc", "", "05", "1.5", "%D9%A3", "%201", "3"}) {
        auto r = c.get("/setup?step=" + raw);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << raw;
        const std::string want = raw == "3" ? "3" : "1";
        EXPECT_NE(r->body.find("data-step=\"" + want + "\""), std::string::npos) << raw;
    }
}

// One company goes through all the rows in order, so a row's expected columns may come from an
// earlier row. After "empty name", for example, the name is still the "Kaveri Knits" saved by the
// first row. Inserting or moving a row can therefore change what later rows must expect.
TEST_F(Setup, EachStepWritesItsColumnsOrIsRefusedWithItsSentence) {
    // One post and its outcome. Just the columns listed in stored are compared, so a row names
    // those that its own rule is about.
    struct Case {
        const char* label;
        int step;
        httplib::Params fields;
        std::string action;
        std::string to;     // where the answer goes
        std::string flash;  // the notice, empty when none
        std::map<std::string, std::string> stored;
    };
    const std::string gstin_refusal =
        "That GSTIN does not look right. It has 15 letters and digits, for example 33ABCDE1234F1Z5. Leave it empty if "
        "you have none, or use Skip.";
    const std::string prefix_refusal = "The prefix may use only letters, numbers, - and _ (up to 20 characters).";
    // One character over the limit of 120, so the refusal is tested right at the edge.
    const std::string long_name(121, 'x');
    // Fields left out of a saved step are stored empty: the phone row clears owner_name and the
    // Kerala row clears address. Digits 33 of the GSTIN give Tamil Nadu when no state is sent, but
    // a chosen state wins. The wrong GSTIN differs in its 14th character, Y for Z. Overlong text
    // is cut (phone 40 to 30, branch 90 to 80), while a name of 121 or a prefix of 21 characters
    // is refused. Skip and back neither save nor validate, so "bad" raises no notice.
    const Case cases[] = {
        {"company",
         1,
         {{"company_name", "  Kaveri Knits  "},
          {"owner_name", "Asha"},
          {"phone", "98400 12345"},
          {"email", "asha@example.com"}},
         "next",
         "/setup?step=2",
         "",
         {{"company_name", "Kaveri Knits"},
          {"owner_name", "Asha"},
          {"phone", "98400 12345"},
          {"email", "asha@example.com"}}},
        {"empty name",
         1,
         {{"company_name", "   "}, {"owner_name", "Someone"}},
         "next",
         "/setup?step=1",
         "Enter your company name (up to 120 characters).",
         {{"company_name", "Kaveri Knits"}, {"owner_name", "Asha"}}},
        {"name too long",
         1,
         {{"company_name", long_name}},
         "next",
         "/setup?step=1",
         "Enter your company name (up to 120 characters).",
         {{"company_name", "Kaveri Knits"}}},
        {"phone cut to 30",
         1,
         {{"company_name", "Kaveri Knits"}, {"phone", std::string(40, '9')}},
         "next",
         "/setup?step=2",
         "",
         {{"phone", std::string(30, '9')}, {"owner_name", ""}}},
        {"GSTIN in small letters, no state",
         2,
         {{"gst", " 33abcde1234f1z5 "}, {"address", "1 Mill Road"}, {"location", "Tiruppur"}},
         "next",
         "/setup?step=3",
         "",
         {{"gst", "33ABCDE1234F1Z5"},
          {"gst_state", "Tamil Nadu"},
          {"address", "1 Mill Road"},
          {"location", "Tiruppur"}}},
        {"state chosen wins",
         2,
         {{"gst", "33ABCDE1234F1Z5"}, {"gst_state", "Kerala"}},
         "next",
         "/setup?step=3",
         "",
         {{"gst_state", "Kerala"}, {"address", ""}}},
        {"GSTIN wrong",
         2,
         {{"gst", "33ABCDE1234F1Y5"}, {"address", "elsewhere"}},
         "next",
         "/setup?step=2",
         gstin_refusal,
         {{"gst", "33ABCDE1234F1Z5"}, {"gst_state", "Kerala"}, {"address", ""}}},
        {"no GSTIN",
         2,
         {{"gst", ""}, {"gst_state", ""}},
         "next",
         "/setup?step=3",
         "",
         {{"gst", ""}, {"gst_state", ""}}},
        {"bank",
         3,
         {{"bank_name", "State Bank"},
          {"bank_account_name", "Kaveri Knits"},
          {"bank_account_no", "0012"},
          {"bank_ifsc_swift", "SBIN0000001"},
          {"bank_branch", std::string(90, 'b')}},
         "next",
         "/setup?step=4",
         "",
         {{"bank_name", "State Bank"},
          {"bank_account_no", "0012"},
          {"bank_ifsc_swift", "SBIN0000001"},
          {"bank_branch", std::string(80, 'b')}}},
        {"prefix",
         4,
         {{"prefix", " KK-EXP "}},
         "next",
         "/setup?step=5",
         "",
         {{"export_short_name", "KK-EXP"}, {"domestic_short_name", "KK-EXP"}, {"invoice_prefix", "KK-EXP"}}},
        {"prefix with a slash",
         4,
         {{"prefix", "INV/A"}},
         "next",
         "/setup?step=4",
         prefix_refusal,
         {{"export_short_name", "KK-EXP"}}},
        {"prefix too long",
         4,
         {{"prefix", std::string(21, 'A')}},
         "next",
         "/setup?step=4",
         prefix_refusal,
         {{"invoice_prefix", "KK-EXP"}}},
        {"empty prefix",
         4,
         {{"prefix", ""}},
         "next",
         "/setup?step=5",
         "",
         {{"export_short_name", ""}, {"domestic_short_name", ""}, {"invoice_prefix", ""}}},
        {"skip saves nothing",
         3,
         {{"bank_name", "Other Bank"}},
         "skip",
         "/setup?step=4",
         "",
         {{"bank_name", "State Bank"}}},
        {"back saves nothing", 2, {{"gst", "bad"}}, "back", "/setup?step=1", "", {{"gst", ""}}},
        {"back on step 1 stays",
         1,
         {{"company_name", ""}},
         "back",
         "/setup?step=1",
         "",
         {{"company_name", "Kaveri Knits"}}},
        {"no action is next",
         3,
         {{"bank_name", "Canara Bank"}},
         "",
         "/setup?step=4",
         "",
         {{"bank_name", "Canara Bank"}}},
        {"skip on step 5 stays", 5, {}, "skip", "/setup?step=5", "", {{"setup_wizard", "pending"}}},
        {"next on step 5 finishes",
         5,
         {{"create", ""}},
         "next",
         "/dashboard",
         "Setup finished. You are ready to create invoices.",
         {{"setup_wizard", "done"}}},
    };
    // Needed for the row that skips on step 5, which expects the state to be "pending" still. The
    // row that finishes comes last because it turns the state to "done".
    mark_pending();
    auto c = as(owner_, company_);
    for (const auto& k : cases) {
        auto r = step(c, k.step, k.fields, k.action);
        ASSERT_TRUE(r) << k.label;
        EXPECT_EQ(r->status, 302) << k.label;
        EXPECT_EQ(location(r), k.to) << k.label;
        // A row without a sentence expects no notice at all, which is stricter than comparing the
        // last one: an unexpected notice fails the row and is printed.
        auto flashes = test::flash_messages(c);
        if (k.flash.empty())
            EXPECT_TRUE(flashes.empty()) << k.label << ": " << (flashes.empty() ? "" : flashes.back());
        else
            EXPECT_EQ(flashes.empty() ? "" : flashes.back(), k.flash) << k.label;
        // Clears the notices from the session, so the next row sees its own alone. Otherwise a
        // refusal would still be there when the following row expects none.
        auto s = c.session();
        s.erase("_flashes");
        c.set_session(s);
        // Read again for each row, after the post, so the comparison uses what the database holds
        // now.
        auto row = company_row(company_);
        for (const auto& [col, want] : k.stored) EXPECT_EQ(row->s(col), want) << k.label << ": " << col;
    }
}

TEST_F(Setup, LastStepOpensTheChosenInvoiceAndQuitSkips) {
    mark_pending();
    auto c = as(owner_, company_);
    // Both kinds of invoice run in the same session. The state is set back to pending at the end
    // of each round, so "done" in the second round must come from that round's own post.
    for (const std::string kind : {"export", "domestic"}) {
        auto r = step(c, 5, {{"create", kind}});
        EXPECT_EQ(location(r), "/invoices/new?type=" + kind);
        EXPECT_EQ(company_row(company_)->s("setup_wizard"), "done");
        mark_pending();
    }
    // Quit is sent with a field filled in. The bank name is checked further down to be still
    // empty, which shows that quitting does not save what was typed.
    auto r = step(c, 3, {{"bank_name", "Typed but not kept"}}, "quit");
    EXPECT_EQ(location(r), "/dashboard");
    EXPECT_EQ(last_flash(c), "Setup skipped. You can open it again from Settings: the Setup guide tile.");
    EXPECT_EQ(company_row(company_)->s("setup_wizard"), "skipped");
    // That tile is there, and opens the steps again.
    auto settings = c.get("/section/settings");
    ASSERT_EQ(settings->status, 200);
    std::smatch tile;
    // Finds the tile by its link and captures the rest of the label's line up to the last closing
    // span, so the label may hold further tags. They are stripped before the text is compared.
    ASSERT_TRUE(std::regex_search(
        settings->body, tile,
        std::regex("href=\"/setup\" data-key=\"[^\"]*\">\\s*<span class=\"lv-tile-label\">([^\\n]*)</span>")));
    EXPECT_EQ(std::regex_replace(tile[1].str(), std::regex("<[^>]*>"), ""), "Setup guide");
    EXPECT_EQ(c.get("/setup")->status, 200);
    EXPECT_EQ(company_row(company_)->s("bank_name"), "");
    // The page shows the number the short name gives.
    exec("UPDATE companies SET export_short_name = 'KK' WHERE id = ?", {company_});
    auto page = c.get("/setup?step=4");
    ASSERT_EQ(page->status, 200);
    // The financial year starts in April, so January to March belong to the year before: March
    // 2025 gives "24-25" and April 2025 gives "25-26". Taking both years modulo 100 keeps two
    // digits at the turn of a century, with 2099 giving "99-00".
    const std::string fy = [] {
        auto d = dates::today();
        int y = int(d.year());
        if (unsigned(d.month()) < 4) --y;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d-%02d", y % 100, (y + 1) % 100);
        return std::string(buf);
    }();
    // The angle brackets pin the whole text of the element: the short name, number 1 and the
    // financial year, with nothing before or after them.
    EXPECT_NE(page->body.find(">KK/1/" + fy + "<"), std::string::npos);
}

// The steps, the backup folder panel and the demo bar in the person's language.
TEST_F(Setup, PagesReadInTamilAndHindi) {
    // The texts that must appear in one language: two on the steps page, one in the backup
    // settings and one on the practice company's bar.
    struct Case {
        std::string lang, guide, step_name, folder, bar;
    };
    const Case cases[] = {
        {"en", "Setup guide", "Your company", "Second backup folder", "Delete the demo company"},
        {"ta", "அமைப்பு வழிகாட்டி", "உங்கள் நிறுவனம்", "இரண்டாவது காப்புப்பிரதி கோப்புறை", "பயிற்சி நிறுவனத்தை நீக்கு"},
        {"hi", "सेटअप गाइड", "आपकी कंपनी", "दूसरा बैकअप फ़ोल्डर", "डेमो कंपनी हटाएँ"},
    };
    for (const auto& k : cases) {
        auto c = as(owner_, company_);
        // The language is chosen before the first page is read, in a new session for each row. The
        // English row makes the same demands as the other two.
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", k.lang}});
        auto page = c.get("/setup");
        ASSERT_EQ(page->status, 200) << k.lang;
        EXPECT_NE(page->body.find(k.guide), std::string::npos) << k.lang;
        EXPECT_NE(page->body.find(k.step_name), std::string::npos) << k.lang;
        auto settings = c.get("/settings?section=backup");
        ASSERT_EQ(settings->status, 200) << k.lang;
        EXPECT_NE(settings->body.find(k.folder), std::string::npos) << k.lang;
        // The bar belongs to the practice company, so one is made and thereby opened before the
        // dashboard is read. It is deleted at the end of the round, so the next language starts
        // from Asha's own company again.
        c.post_form("/demo/create", {});
        auto dash = c.get("/dashboard");
        ASSERT_EQ(dash->status, 200) << k.lang;
        EXPECT_NE(dash->body.find(k.bar), std::string::npos) << k.lang;
        c.post_form("/demo/delete", {});
    }
}

TEST_F(Setup, StaffCannotOpenTheSteps) {
    int64_t staff = user("bala");
    srv().add_member(company_, staff, "staff");
    auto c = as(staff, company_);
    EXPECT_EQ(c.get("/setup")->status, 403);
    // The post is tried apart from the page, since hiding the form does not stop a request sent
    // directly. The company name checked afterwards shows that the refusal came before anything
    // was written.
    EXPECT_EQ(c.post_form("/setup", {{"step", "1"}, {"company_name", "Mine now"}})->status, 403);
    EXPECT_EQ(company_row(company_)->s("company_name"), "Asha Exports");
}

// Once the set-up is done or skipped, its steps change what the settings page
// changes, and that is the admin's alone; while it is pending the company's
// accountants help with it.
TEST_F(Setup, AfterSetUpOnlyTheAdminTakesTheSteps) {
    int64_t staff = user("bala");
    srv().add_member(company_, staff, "staff");
    // These carry their own "step" field because they are posted directly and not through step(),
    // which would add a second one. The values differ from the company's own, so a step that got
    // through would show in the stored row.
    const httplib::Params steps[] = {
        {{"step", "1"}, {"company_name", "Chitra Trading"}, {"owner_name", "Chitra"}},
        {{"step", "2"}, {"gst", "29ABCDE1234F1Z5"}, {"gst_state", ""}, {"address", "2 Other Road"}},
        {{"step", "3"}, {"bank_name", "Other Bank"}, {"bank_account_no", "999"}, {"bank_ifsc_swift", "OTHR0000009"}},
        {{"step", "4"}, {"prefix", "CHI"}},
        {{"step", "5"}, {"create", "export"}},
    };
    // The whole row as text, so a change in any column is noticed without listing the columns.
    auto stored = [&] { return web::row_json(*company_row(company_)).dump(); };
    for (const std::string state : {"done", "skipped"}) {
        exec("UPDATE companies SET setup_wizard = ? WHERE id = ?", {state, company_});
        // Taken anew for each state, because the owner's save at the end of a round changes the
        // row.
        const std::string before = stored();
        for (int64_t who : {accountant_, staff}) {
            auto c = as(who, company_);
            EXPECT_EQ(c.get("/setup")->status, 403) << state << " " << who;
            for (const auto& fields : steps)
                for (const std::string action : {"next", "quit"}) {
                    // A copy for each action: adding to the shared fields would pile up several
                    // "action" entries in the multimap.
                    httplib::Params f = fields;
                    f.emplace("action", action);
                    auto r = c.post_form("/setup", f);
                    ASSERT_TRUE(r);
                    EXPECT_EQ(r->status, 403) << state << " " << who << " step " << f.find("step")->second << " "
                                              << action << " " << location(r);
                }
        }
        // Compared once after 20 refused posts: two people, five steps and two actions. Quit is
        // among them because it would change the state without saving any field.
        EXPECT_EQ(stored(), before) << state;
        // The owner still can.
        auto owner = as(owner_, company_);
        auto r = step(owner, 3, {{"bank_name", "Owner Bank"}});
        EXPECT_EQ(location(r), "/setup?step=4") << state;
        EXPECT_EQ(company_row(company_)->s("bank_name"), "Owner Bank") << state;
        // Saving a single step leaves the state as it was. Neither "done" nor "skipped" falls back
        // to "pending", which would open the steps to the accountant again.
        EXPECT_EQ(company_row(company_)->s("setup_wizard"), state);
    }
    mark_pending();
    auto c = as(accountant_, company_);
    EXPECT_EQ(location(step(c, 3, {{"bank_name", "Chitra's Bank"}})), "/setup?step=4");
    EXPECT_EQ(company_row(company_)->s("bank_name"), "Chitra's Bank");
    // steps[2] is the bank step that the accountant has just been allowed to save. Staff are
    // refused it even while the set-up is pending.
    EXPECT_EQ(as(staff, company_).post_form("/setup", steps[2])->status, 403);
}

// ---------------------------------------------------------------- first launch

TEST_F(Setup, OnlyTheOwnerOfAPendingCompanyIsSentToTheSteps) {
    // One visit: the company's state, who asks, for which page, and whether the answer leads to
    // the steps.
    struct Case {
        const char* label;
        std::string state;
        bool owner;
        std::string path;
        bool redirected;
    };
    // The rows vary one condition at a time around the first: the page, the person, then the
    // state. A redirect needs all three to fit, a pending company, its owner, and the dashboard or
    // main menu.
    const Case cases[] = {
        {"owner, pending, dashboard", "pending", true, "/dashboard", true},
        {"owner, pending, main menu", "pending", true, "/menu", true},
        {"owner, pending, other page", "pending", true, "/customers", false},
        {"accountant, pending, dashboard", "pending", false, "/dashboard", false},
        {"accountant, pending, main menu", "pending", false, "/menu", false},
        {"owner, skipped", "skipped", true, "/dashboard", false},
        {"owner, done", "done", true, "/menu", false},
    };
    for (const auto& k : cases) {
        exec("UPDATE companies SET setup_wizard = ? WHERE id = ?", {k.state, company_});
        auto c = as(k.owner ? owner_ : accountant_, company_);
        auto r = c.get(k.path);
        ASSERT_TRUE(r) << k.label;
        if (k.redirected) {
            EXPECT_EQ(r->status, 302) << k.label;
            EXPECT_EQ(location(r), "/setup") << k.label;
        } else {
            // Asserts no more than that the visit does not lead to the steps. Any other answer is
            // accepted here, as this test is about the redirect.
            EXPECT_NE(location(r), "/setup") << k.label;
        }
    }
    // A company made on the company list leads there, and Quit ends it.
    auto c = as(owner_);
    // No state is written by hand here: the redirect that follows shows that a company made this
    // way starts out pending and is opened in the session.
    auto made = c.post_form("/companies", {{"company_name", "Fresh Traders"}});
    ASSERT_TRUE(made);
    EXPECT_EQ(c.get("/dashboard")->get_header_value("Location"), "/setup");
    // No company name is sent, although step 1 requires one: quitting is accepted without it. The
    // dashboard then answers 200 instead of redirecting.
    step(c, 1, {}, "quit");
    EXPECT_EQ(c.get("/dashboard")->status, 200);
}

// ---------------------------------------------------------------- backup folder

class BackupFolder : public Setup {
protected:
    BackupPlaces places() { return backup_places(srv().app()); }
    // Loaded anew at each call instead of kept in the fixture, so a check after a request sees
    // what that request stored.
    json settings() { return load_backup_settings(places()); }
};

TEST_F(BackupFolder, ChosenFolderIsStoredResolvedAndBackedUpAtOnce) {
    auto c = as(owner_, company_);
    // The folder is deliberately not made here. Saving the choice has to create it, parent
    // included, and canonical() below throws if it does not exist.
    const std::filesystem::path dir = srv().root() / "pen drive" / "copies";
    // Quotation marks around a pasted path and a ".." inside it.
    auto r = c.post_form("/settings/backup/folder",
                         {{"folder", "  \"" + (srv().root() / "pen drive" / "x" / ".." / "copies").string() + "\"  "}});
    ASSERT_TRUE(r);
    EXPECT_EQ(location(r), "/settings?section=backup");
    EXPECT_EQ(settings().value("folder", ""), std::filesystem::canonical(dir).string());
    // The fallback "x" tells a missing key from an empty one: last_error must be present and empty
    // after a copy that worked.
    EXPECT_EQ(settings().value("last_error", "x"), "");
    auto msg = last_flash(c);
    // Checks the beginning alone, since more text follows the sentence in the notice.
    EXPECT_EQ(msg.rfind("Backup folder saved. ", 0), 0u) << msg;
    size_t copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(BACKUP_PREFIX, 0) == 0) ++copies;
    // Exactly one copy, although no backup was asked for separately: saving the folder makes it.
    EXPECT_EQ(copies, 1u);
    // The settings page shows it.
    auto page = c.get("/settings?section=backup");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("class=\"backup-folder-now\">" + std::filesystem::canonical(dir).string() + "<"),
              std::string::npos);
}

TEST_F(BackupFolder, RefusedAndClearedFoldersKeepWhatTheyShould) {
    auto c = as(owner_, company_);
    // Written straight into the settings, past the route and its checks, so there is an earlier
    // choice and an earlier error that the requests below could wrongly overwrite.
    update_backup_settings(places(), [](json& s) {
        s["folder"] = "/somewhere/kept";
        s["last_error"] = "The pen drive was removed.";
    });
    // A bare name is a relative path, which would depend on where the server was started, so it is
    // refused and the earlier folder stays.
    auto r = c.post_form("/settings/backup/folder", {{"folder", "Backups"}});
    EXPECT_EQ(location(r), "/settings?section=backup");
    EXPECT_EQ(last_flash(c), "Type the full path of a folder, for example D:\\ZUV Backups.");
    EXPECT_EQ(settings().value("folder", ""), "/somewhere/kept");
    // A file where the folder should be cannot be used.
    const auto blocker = srv().root() / "not-a-folder";
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the request. A directory cannot be made below a regular file, which makes "sub" fail for a
    // real reason of the file system.
    std::ofstream(blocker) << "x";
    c.post_form("/settings/backup/folder", {{"folder", (blocker / "sub").string()}});
    auto msg = last_flash(c);
    // The beginning and the end of the sentence are checked apart, because the reason between the
    // brackets is not fixed by the test.
    EXPECT_EQ(msg.rfind("The folder cannot be used (", 0), 0u) << msg;
    EXPECT_NE(msg.find("). Is the pen drive or drive connected?"), std::string::npos) << msg;
    EXPECT_EQ(settings().value("folder", ""), "/somewhere/kept");
    // Clearing leaves the stored error as it was.
    c.post_form("/settings/backup/folder", {{"folder", "  \"\"  "}});
    // Once the spaces and the pair of quotation marks are taken off, nothing is left of the typed
    // path, and an empty path means clearing the choice.
    EXPECT_EQ(last_flash(c), "The backup folder was cleared. Backups stay in the app's own Backups folder.");
    // The key itself must be gone, not merely hold an empty string.
    EXPECT_FALSE(settings().contains("folder"));
    EXPECT_EQ(settings().value("last_error", ""), "The pen drive was removed.");
}

// The operating system's folders are refused, also when a link or ".." leads
// there: nothing is stored, nothing is made there, and the folder chosen
// before stays. A system folder kept from before gets no copy.
TEST_F(BackupFolder, SystemFoldersAreRefusedWhereverTheyLead) {
    auto c = as(owner_, company_);
    const std::filesystem::path kept = srv().root() / "pen";
    // Set directly so that no backup runs into it. Each refusal below must leave exactly this
    // value in place.
    update_backup_settings(places(), [&](json& s) { s["folder"] = kept.string(); });
    const auto link = srv().root() / "looks-harmless";
    std::filesystem::create_directory_symlink("/etc", link);
    std::string up = srv().root().string();
    // Adds one ".." for each part of the root path, which leads back to "/". For a root of /tmp/a
    // the parts are "/", "tmp" and "a", so three are added; the extra one does no harm because the
    // parent of "/" is "/" itself.
    for (auto it = srv().root().begin(); it != srv().root().end(); ++it) up += "/..";
    // The path as typed, and the path that the refusal must name once links and ".." are resolved.
    struct Case {
        std::string typed, judged;
    };
    // The refusal has to follow the path to its real place: "cron.d" below the link is judged as
    // /etc/cron.d. It must also work where the last part does not exist yet, as with
    // "veldora-backups" below the link, since a missing folder would otherwise be created.
    const Case cases[] = {
        {"/proc/veldora-backups", "/proc/veldora-backups"},
        {"/", "/"},
        {"/etc/cron.d", "/etc/cron.d"},
        {"/usr/local/veldora-backups", "/usr/local/veldora-backups"},
        {(link / "cron.d").string(), "/etc/cron.d"},
        {"\"" + (link / "veldora-backups").string() + "\"", "/etc/veldora-backups"},
        {up + "/var/spool/veldora-backups", "/var/spool/veldora-backups"},
    };
    for (const auto& k : cases) {
        auto r = c.post_form("/settings/backup/folder", {{"folder", k.typed}});
        EXPECT_EQ(location(r), "/settings?section=backup") << k.typed;
        ASSERT_EQ(last_flash(c), "Backups cannot be kept in " + k.judged +
                                     ": it is a folder of the operating system. Choose a folder in your home folder or "
                                     "on a pen drive.")
            << k.typed;
        EXPECT_EQ(settings().value("folder", ""), kept.string()) << k.typed;
    }
    // Looks at the disk as well as the answer: a process with enough rights could have made a
    // folder or a trial file before refusing. The first entry is such a trial file in a folder
    // that may already exist.
    for (const char* made : {"/etc/cron.d/.zuv-write-test", "/usr/local/veldora-backups", "/etc/veldora-backups",
                             "/var/spool/veldora-backups"})
        EXPECT_FALSE(std::filesystem::exists(made)) << made;

    // The sentence in the person's language.
    const std::pair<std::string, std::string> languages[] = {
        {"ta", "/etc இல் காப்புப்பிரதிகளை வைக்க முடியாது: அது இயக்க முறைமையின் கோப்புறை."},
        {"hi", "/etc में बैकअप नहीं रखे जा सकते: यह ऑपरेटिंग सिस्टम का फ़ोल्डर है।"}};
    // The language is chosen in a session of its own, while c goes on in English as the last
    // checks expect. The text is looked for on the settings page, where the person would read the
    // notice.
    for (const auto& [lang, text] : languages) {
        auto t = as(owner_, company_);
        t.post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
        t.post_form("/settings/backup/folder", {{"folder", "/etc"}});
        EXPECT_TRUE(test::has(t.get("/settings?section=backup"), text)) << lang;
    }

    // Written past the route, which would refuse it, to stand for a folder stored earlier. The
    // check must therefore also be made when a backup runs, not just when a folder is chosen.
    update_backup_settings(places(), [](json& s) { s["folder"] = "/proc/veldora-backups"; });
    c.post_form("/settings/backup/now", {});
    const std::string sentence =
        "Backups cannot be kept in /proc/veldora-backups: it is a folder of the operating system. Choose a folder in "
        "your home folder or on a pen drive.";
    EXPECT_EQ(last_flash(c), sentence);
    // The same sentence goes to the person and into the stored last error, so it can still be
    // shown after the notice is gone.
    EXPECT_EQ(settings().value("last_error", ""), sentence);
}

TEST_F(BackupFolder, BackUpNowReturnsOnlyToPagesOfThisProgram) {
    auto c = as(owner_, company_);
    struct Case {
        std::string next, to;
    };
    // Just a path within this program is followed. Browsers read "//host" as another site and
    // treat a backslash after the first slash the same way, so a test for a leading slash alone
    // would not be enough. A name without a slash and an empty value fall back to the backup
    // settings too.
    const Case cases[] = {{"/invoices", "/invoices"},
                          {"", "/settings?section=backup"},
                          {"https://example.com/", "/settings?section=backup"},
                          {"//example.com/x", "/settings?section=backup"},
                          {"/\\example.com", "/settings?section=backup"},
                          {"invoices", "/settings?section=backup"}};
    for (const auto& k : cases) {
        auto r = c.post_form("/settings/backup/now", {{"next", k.next}});
        ASSERT_TRUE(r) << k.next;
        EXPECT_EQ(location(r), k.to) << k.next;
        // Wherever the answer leads, the outcome of the backup must be told.
        EXPECT_FALSE(last_flash(c).empty()) << k.next;
    }
    // An accountant is refused.
    EXPECT_EQ(as(accountant_, company_).post_form("/settings/backup/now", {})->status, 403);
    // Choosing the folder is closed to the accountant as well as starting a backup; each route is
    // tried, since each has to refuse on its own.
    EXPECT_EQ(as(accountant_, company_).post_form("/settings/backup/folder", {{"folder", "/tmp"}})->status, 403);
}

}  // namespace setup_test
}  // namespace vl
