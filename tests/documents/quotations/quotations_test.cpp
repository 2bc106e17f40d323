// Quotations through the real server: the numbers per financial year, the
// form's checks in order, status, the PDF and e-mail, and conversion into an
// export invoice (its arithmetic, its stock, and two conversions at once).
#include <gtest/gtest.h>

#include <thread>

#include "core/cloud/client.h"
#include "documents/quotations/quotations.h"
#include "tests/core/company/company_test_support.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/cloud_standin.h"

namespace vl {
namespace {

using test::TestClient;

// Each test starts from the same small world: one company with an owner and a staff member, one
// product and one saved customer. The helpers go through the web pages to act and through SQL to
// set up or check what was stored.
class Quotations : public test::CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
        // The company's state decides the tax split on a domestic invoice: a customer in the same
        // state gets CGST and SGST, one elsewhere gets IGST.
        sql("UPDATE companies SET gst = '33AAACA1234A1Z5', gst_state = 'Tamil Nadu' WHERE id = ?", {company});
        // Later tests depend on these numbers: the stock of 10 is what a quantity of 11 exceeds,
        // and the purchase price of 80 comes back as the invoice item's cost price.
        sql("INSERT INTO products (company_id, name, hsn_code, unit, purchase_price, selling_price, opening_stock, "
            "is_active, barcode_code) VALUES (?, 'Cotton shirt', '6205', 'pcs', 80, 120, 10, 1, 'T1')",
            {company});
        // The highest id is the row just inserted, so this must run before anything else adds a
        // product.
        product = count("SELECT MAX(id) FROM products");
        // The lower-case state must still match the company's 'Tamil Nadu', and the punctuated
        // phone must shrink to its digits in the WhatsApp link. Changing either value breaks those
        // tests.
        sql("INSERT INTO customers (company_id, name, address, state, country, city, phone, email, gst) VALUES "
            "(?, 'Meena Stores', '4 Market Street', 'tamil nadu', 'India', 'Chennai', '+91 (98) 400-12345', "
            "'meena@example.com', '')",
            {company});
        customer = count("SELECT MAX(id) FROM customers");
    }

    // Commits before returning, so that the requests that follow work on the changed data.
    void sql(const std::string& text, const Params& p = {}) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(text, p);
        tx.commit();
    }

    // Builds a complete, valid form for a typed customer in Kerala. A test names just the fields
    // it wants different, and each row holds product id, quantity, rate and GST rate in that
    // order.
    httplib::Params form(const std::map<std::string, std::string>& changes = {},
                         std::vector<std::array<std::string, 4>> rows = {}) {
        // No rows means this default item, 3 x 33.335 at 5 %, and not a form without items. A test
        // that wants no usable item passes rows with a blank product id instead.
        if (rows.empty()) rows.push_back({std::to_string(product), "3", "33.335", "5"});
        std::map<std::string, std::string> f = {
            {"quote_date", "2026-06-10"}, {"valid_until", "2026-07-10"}, {"currency", "INR"},
            {"customer_id", ""},          {"customer_name", "Walk-in Buyer"}, {"customer_address", "1 Main Road"},
            {"customer_phone", ""},       {"customer_email", ""},         {"customer_gst", ""},
            {"customer_country", "India"}, {"customer_state", "Kerala"},  {"customer_city", "Kochi"},
            {"notes", ""}};
        // Replaces a default or adds a new field. To leave a field blank a test must set it to "",
        // since leaving it out keeps the default.
        for (const auto& [k, v] : changes) f[k] = v;
        httplib::Params p(f.begin(), f.end());
        for (const auto& r : rows) {
            // The parameters are a multimap, which keeps equal keys in the order they were added.
            // The second product_id therefore belongs with the second quantity, rate and gst_rate.
            p.emplace("product_id", r[0]);
            p.emplace("quantity", r[1]);
            p.emplace("rate", r[2]);
            p.emplace("gst_rate", r[3]);
        }
        return p;
    }
    // Saves a quotation as the owner and takes its id from the redirect: "/quotations/7" gives 7.
    // Anything but a 302 gives 0, which is why callers check for an id above 0 before using it.
    int64_t add(const httplib::Params& p) {
        auto c = as(owner, company);
        auto r = c.post_form("/quotations/new", p);
        if (!r || r->status != 302) return 0;
        std::string loc = location(r);
        return std::stoll(loc.substr(loc.rfind('/') + 1));
    }
    // Reads the row afresh on each call, so a Row fetched before a request does not show what that
    // request changed.
    std::optional<Row> quote(int64_t id) {
        return srv().db()->query_one("SELECT * FROM quotations WHERE id = ?", {id});
    }
    // The messages waiting for the next page, which then shows (and clears) them.
    std::vector<std::string> said_now(TestClient& c) {
        // Copied before the page is fetched, because the fetch empties the list. Without the
        // fetch, the next call would return these messages again along with the new ones.
        auto out = messages(c);
        c.get("/quotations");
        return out;
    }
    // Counts across all companies, so a test expecting 0 also notices a row written under the
    // wrong one.
    int64_t quotes() { return count("SELECT COUNT(*) FROM quotations"); }
    int64_t invoices() { return count("SELECT COUNT(*) FROM invoices"); }

    int64_t owner = 0, staff = 0, company = 0, product = 0, customer = 0;
};

TEST_F(Quotations, NumbersCountPerFinancialYearWithFourDigitsAtLeast) {
    struct Case {
        std::string date, number;
    };
    // The financial year runs from April to March. 31 March 2027 still belongs to 2026-27 and
    // takes its second number, while 1 April opens 2027-28 and starts again at 0001.
    for (const Case& k : std::vector<Case>{{"2026-06-10", "QT/2026-27/0001"},
                                           {"2027-03-31", "QT/2026-27/0002"},
                                           {"2027-04-01", "QT/2027-28/0001"}}) {
        // The validity date moves with the quote date, because the default of 2026-07-10 would lie
        // before the 2027 dates and the form would be refused.
        int64_t id = add(form({{"quote_date", k.date}, {"valid_until", k.date}}));
        ASSERT_GT(id, 0) << k.date;
        EXPECT_EQ(quote(id)->s("quote_no"), k.number);
        EXPECT_EQ(quote(id)->s("status"), "Pending");
    }
    // Other shapes (another case, letters) are not counted; 9999 is followed by 10000.
    sql("INSERT INTO quotations (company_id, quote_no, quote_date, valid_until) VALUES (?, 'qt/2026-27/5000', "
        "'2026-06-10', '2026-06-10'), (?, 'QT/2026-27/9999', '2026-06-10', '2026-06-10'), "
        "(?, 'QT/2026-27/99999x', '2026-06-10', '2026-06-10')",
        {company, company, company});
    // The default date falls in 2026-27, where the highest counted number is now 9999 and no
    // longer the 0002 from the loop. Four digits are a minimum width, so the next number simply
    // grows to five.
    int64_t id = add(form());
    EXPECT_EQ(quote(id)->s("quote_no"), "QT/2026-27/10000");
}

TEST_F(Quotations, TheFormsChecksRunInOrderAndNothingIsWritten) {
    // An empty sentence marks the two cases that the loop checks in its own way, told apart by
    // their number of rows: two rows for the incomplete item, none for the GSTIN.
    struct Case {
        std::map<std::string, std::string> changes;
        std::vector<std::array<std::string, 4>> rows;
        std::string sentence;
    };
    const std::string p = std::to_string(product);
    // The product belongs to the right company and is merely inactive, so inactivity alone must be
    // enough to refuse it.
    sql("INSERT INTO products (company_id, name, unit, is_active, barcode_code) VALUES (?, 'Old stock', 'pcs', 0, 'T2')",
        {company});
    const std::string archived = std::to_string(count("SELECT MAX(id) FROM products"));
    // Cases with two faults pin the order of the checks: notes of 4,001 characters and a bad GSTIN
    // are both reported ahead of the blank name. The two size limits are separate. 100000 x
    // 999999999999 is too large for a single line, whereas 21 lines of 1000000 x 5000 each pass at
    // 5,000,000,000 and only their sum, 105,000,000,000, is refused. Amounts in the sentences use
    // Indian digit grouping.
    const std::vector<Case> cases = {
        {{{"valid_until", "2026-06-09"}}, {}, "Validity date must be on or after the quote date and currency must be valid."},
        {{{"currency", "XYZ"}}, {}, "Validity date must be on or after the quote date and currency must be valid."},
        {{{"notes", std::string(4001, 'n')}, {"customer_name", ""}}, {}, "Quotation notes must be 4,000 characters or fewer."},
        {{{"customer_gst", "33abc"}, {"customer_name", ""}}, {}, ""},
        {{{"customer_name", "  "}}, {}, "Enter valid customer details within the allowed lengths."},
        {{{"customer_phone", std::string(101, '9')}}, {}, "Enter valid customer details within the allowed lengths."},
        {{{"customer_email", "buyer@example"}}, {}, "Enter a valid customer e-mail address."},
        {{}, {{p, "1", "10", "5"}, {p, "1", "10", "5"}}, ""},
        {{}, {{archived, "1", "10", "5"}}, "Choose an active product belonging to this company."},
        {{}, {{p, "0", "10", "5"}}, "Quotation quantities must be positive and rates must be valid."},
        {{}, {{p, "1", "-1", "5"}}, "Quotation quantities must be positive and rates must be valid."},
        {{}, {{p, "1", "10", "101"}}, "Quotation quantities must be positive and rates must be valid."},
        {{}, {{p, "ten", "10", "5"}}, "Quantity must be a number."},
        {{}, {{p, "0.0001", "10", "5"}}, "Quotation quantities must be positive and rates must be valid."},
        {{}, {{p, "100000", "999999999999", "0"}},
         "Item Cotton shirt: Quantity x Rate = 99,99,99,99,99,99,00,000.00, which is too large. Please check Quantity "
         "and Rate."},
        {{}, std::vector<std::array<std::string, 4>>(21, {p, "1000000", "5000", "0"}),
         "The quotation total 1,05,00,00,00,000.00 is too large. Please check the quantities and rates."},
        {{}, {{"", "1", "10", "5"}, {"", "", "", ""}}, "Add at least one product to the quotation."},
    };
    auto c = as(owner, company);
    for (const auto& k : cases) {
        auto params = form(k.changes, k.rows);
        // Removes one of the two GST rates, leaving two products, quantities and rates but a
        // single gst_rate, so the lists no longer pair up. The last case also has two rows, but it
        // has a sentence and is left whole.
        if (k.sentence.empty() && k.rows.size() == 2) params.erase(params.find("gst_rate"));
        auto r = c.post_form("/quotations/new", params);
        ASSERT_TRUE(r);
        // A refused form is shown again with status 200; a saved one redirects with 302.
        EXPECT_EQ(r->status, 200);
        std::string said = said_text(c, r);
        if (k.rows.size() == 2 && k.sentence.empty())
            EXPECT_EQ(said, "[Add at least one complete quotation item.]");
        else if (k.sentence.empty())
            EXPECT_NE(said.find("Customer GSTIN"), std::string::npos) << said;
        else
            EXPECT_EQ(said, "[" + k.sentence + "]");
        // Checked inside the loop, so that a case that wrote something fails here and not at the
        // end.
        EXPECT_EQ(quotes(), 0);
    }
    // A customer of another company is not found.
    int64_t other_owner = user("owner2");
    int64_t other = srv().add_company(other_owner, "Second Traders");
    // This is now the newest customer, so MAX(id) below picks it, while the client is still signed
    // in to the first company.
    sql("INSERT INTO customers (company_id, name) VALUES (?, 'Not yours')", {other});
    auto r = c.post_form("/quotations/new",
                         form({{"customer_id", std::to_string(count("SELECT MAX(id) FROM customers"))}}));
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(quotes(), 0);
}

TEST_F(Quotations, TheCustomerBlockIsCopiedOrTypedAndCleaned) {
    // A typed e-mail address is trimmed and put in lower case, and a typed GSTIN is put in
    // capitals, before they are stored.
    int64_t typed = add(form({{"customer_email", " Buyer@Example.COM "}, {"customer_gst", "33aaaca1234a1z5"}}));
    ASSERT_GT(typed, 0);
    EXPECT_EQ(quote(typed)->s("customer_email"), "buyer@example.com");
    EXPECT_EQ(quote(typed)->s("customer_gst"), "33AAACA1234A1Z5");
    // A chosen customer wins over the typed block: the stored name is the saved customer's, not
    // "ignored".
    int64_t chosen = add(form({{"customer_id", std::to_string(customer)}, {"customer_name", "ignored"}}));
    EXPECT_EQ(quote(chosen)->s("customer_name"), "Meena Stores");
    EXPECT_EQ(quote(chosen)->i("customer_id"), customer);
    // The form sends neither a description nor an HSN code; both are copied from the product.
    auto item = srv().db()->query_one("SELECT * FROM quotation_items WHERE quotation_id = ?", {chosen});
    EXPECT_EQ(item->s("description"), "Cotton shirt");
    EXPECT_EQ(item->s("hsn_code"), "6205");

    // The page's WhatsApp link keeps only the phone's digits.
    auto c = as(owner, company);
    // '+91 (98) 400-12345' becomes 919840012345. In the text, spaces turn into %20 while the
    // slashes of the quotation number stay as they are.
    auto page = c.get("/quotations/" + std::to_string(chosen));
    EXPECT_NE(page->body.find("https://wa.me/919840012345?text=" + quote(chosen)->s("quote_no") +
                              "%20quotation%20from%20Asha%20Textiles"),
              std::string::npos);
    // The typed customer has no phone, so the page shows no link. A phone without a single digit,
    // as on the next line, gives an empty address as well.
    EXPECT_EQ(c.get("/quotations/" + std::to_string(typed))->body.find("wa.me"), std::string::npos);
    EXPECT_EQ(quotations::whatsapp_url("(+)", "x"), "");
}

TEST_F(Quotations, ConversionMakesAnInvoiceOfTheCustomersKindAndMovesItsStock) {
    // The two short names differ, so the start of the invoice number shows which series was used.
    sql("UPDATE companies SET export_short_name = 'EXP', domestic_short_name = 'TN' WHERE id = ?", {company});
    int64_t id = add(form({{"customer_id", std::to_string(customer)}, {"notes", "Net 30"}}));
    auto c = as(owner, company);
    auto r = c.post_form("/quotations/" + std::to_string(id) + "/convert", {});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(said_now(c), std::vector<std::string>{quotations::kConverted});
    auto q = quote(id);
    EXPECT_EQ(q->s("status"), "Converted");
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(q->i("invoice_id")));
    auto inv = srv().db()->query_one("SELECT * FROM invoices WHERE id = ?", {q->i("invoice_id")});
    // A customer in India: a domestic tax invoice of the domestic series,
    // without the export terms.
    EXPECT_EQ(inv->s("invoice_type"), "domestic");
    EXPECT_EQ(inv->s("invoice_no").substr(0, 5), "TN/1/");
    EXPECT_EQ(inv->s("currency"), "INR");
    EXPECT_EQ(inv->s("terms"), "");
    EXPECT_EQ(inv->s("pre_carriage"), "");
    EXPECT_EQ(inv->s("notes"), "Net 30");
    EXPECT_EQ(inv->s("bill_to_name"), "Meena Stores");
    EXPECT_EQ(inv->s("bill_to_country"), "India");
    EXPECT_EQ(inv->s("ship_to_city"), "Chennai");
    EXPECT_EQ(inv->s("status"), "unpaid");
    auto row = srv().db()->query_one("SELECT * FROM invoice_items WHERE invoice_id = ?", {inv->i("id")});
    // 3 x 33.335 as doubles is just below 100.005: the taxable value is 100.0.
    EXPECT_DOUBLE_EQ(row->d("taxable_value"), 100.0);
    // The unit price keeps its three decimals; only the taxable value is rounded to two. The 5 %
    // tax is then 5.00 on 100.00, split into 2.5 and 2.5.
    EXPECT_DOUBLE_EQ(row->d("unit_price"), 33.335);
    EXPECT_DOUBLE_EQ(row->d("cost_price"), 80);
    // The customer's state differs from the company's only in case: CGST and SGST.
    EXPECT_DOUBLE_EQ(row->d("cgst_amount"), 2.5);
    EXPECT_DOUBLE_EQ(row->d("sgst_amount"), 2.5);
    EXPECT_DOUBLE_EQ(row->d("igst_amount"), 0);
    // The invoice took its stock at once.
    EXPECT_DOUBLE_EQ(srv().db()->scalar("SELECT SUM(quantity_delta) FROM stock_movements WHERE source_type = "
                                        "'invoice' AND source_id = ?",
                                        {inv->i("id")})
                         .as_double(),
                     -3);

    // Converted is final; deleting the invoice leaves it so.
    EXPECT_EQ(c.post_form("/quotations/" + std::to_string(id) + "/status", {{"status", "Pending"}})->status, 400);
    // Deletes the invoice directly in the database. The second conversion must still be refused
    // because of the quotation's status, though no invoice is left to find.
    sql("DELETE FROM invoices WHERE id = ?", {inv->i("id")});
    EXPECT_EQ(quote(id)->s("status"), "Converted");
    c.post_form("/quotations/" + std::to_string(id) + "/convert", {});
    EXPECT_EQ(said_now(c), std::vector<std::string>{quotations::kAlreadyConverted});
    EXPECT_EQ(invoices(), 0);
}

// The kind of invoice follows the customer: abroad an export invoice in the
// quotation's currency and the export series; in India (by country, by GSTIN
// or Indian state when no country is given, or a quotation in rupees naming
// no place) a domestic one; in India but quoted in another currency, no
// invoice at all, since a tax invoice is in rupees.
TEST_F(Quotations, TheInvoiceKindFollowsTheCustomer) {
    sql("UPDATE companies SET export_short_name = 'EXP', domestic_short_name = 'TN' WHERE id = ?", {company});
    // Seven of the eight cases convert, each taking the default 3 pieces. That is 21 in all, more
    // than the 10 the fixture starts with.
    sql("UPDATE products SET opening_stock = 100 WHERE id = ?", {product});
    struct Case {
        std::map<std::string, std::string> changes;
        const char* type;  // "" : refused
        const char* series;
        const char* currency;
    } cases[] = {
        {{{"customer_country", "United States"}, {"customer_state", ""}, {"customer_city", ""}, {"currency", "USD"}},
         "export", "EXP/", "USD"},
        {{{"customer_country", "Singapore"}, {"customer_state", ""}, {"customer_city", ""}}, "export", "EXP/", "INR"},
        {{{"customer_country", "Bharat"}}, "domestic", "TN/", "INR"},
        {{{"customer_country", ""}, {"customer_state", "Kerala"}, {"customer_city", ""}}, "domestic", "TN/", "INR"},
        {{{"customer_country", ""}, {"customer_state", ""}, {"customer_city", ""}, {"customer_gst", "32AAACM1234A1Z5"}},
         "domestic", "TN/", "INR"},
        {{{"customer_country", ""}, {"customer_state", ""}, {"customer_city", ""}}, "domestic", "TN/", "INR"},
        {{{"customer_country", ""}, {"customer_state", ""}, {"customer_city", ""}, {"currency", "EUR"}},
         "export", "EXP/", "EUR"},
        {{{"customer_id", std::to_string(customer)}, {"currency", "USD"}}, "", "", ""},
    };
    auto c = as(owner, company);
    for (const auto& k : cases) {
        int64_t id = add(form(k.changes));
        ASSERT_GT(id, 0) << k.type;
        // Invoices from earlier cases stay in the table, so a refusal is checked against this
        // count and not against 0.
        const int64_t before = invoices();
        c.post_form("/quotations/" + std::to_string(id) + "/convert", {});
        const auto said = said_now(c);
        auto q = quote(id);
        // A refused conversion leaves the quotation Pending, so it can still be changed or
        // converted later.
        if (!*k.type) {
            EXPECT_EQ(said, std::vector<std::string>{quotations::kIndianCustomerCurrency});
            EXPECT_EQ(q->s("status"), "Pending");
            EXPECT_EQ(invoices(), before);
            continue;
        }
        auto inv = srv().db()->query_one("SELECT * FROM invoices WHERE id = ?", {q->i("invoice_id")});
        ASSERT_TRUE(inv) << k.type << " " << k.series;
        EXPECT_EQ(inv->s("invoice_type"), k.type) << k.series << " " << k.currency;
        EXPECT_EQ(inv->s("invoice_no").substr(0, std::string(k.series).size()), k.series);
        EXPECT_EQ(inv->s("currency"), k.currency);
        // An export invoice keeps the shipment terms it starts with.
        EXPECT_EQ(inv->s("terms"), std::string(k.type) == "export" ? "CIF" : "");
    }
}

TEST_F(Quotations, AStoredStateWithALeadingSpaceIsAnotherState) {
    // A saved customer's state is copied with its leading space, and the comparison with the
    // company's state ignores case but not spaces. The sale counts as one to another state, so the
    // whole 5.0 is IGST.
    sql("INSERT INTO customers (company_id, name, state) VALUES (?, 'Spaced Stores', ' Tamil Nadu')", {company});
    int64_t id = add(form({{"customer_id", std::to_string(count("SELECT MAX(id) FROM customers"))}}));
    ASSERT_GT(id, 0);
    EXPECT_EQ(quote(id)->s("customer_state"), " Tamil Nadu");
    auto c = as(owner, company);
    c.post_form("/quotations/" + std::to_string(id) + "/convert", {});
    auto row = srv().db()->query_one("SELECT * FROM invoice_items");
    ASSERT_TRUE(row);
    EXPECT_DOUBLE_EQ(row->d("igst_amount"), 5.0);
    EXPECT_DOUBLE_EQ(row->d("cgst_amount"), 0);
}

TEST_F(Quotations, NotEnoughStockRefusesTheConversionAndWritesNothing) {
    // One piece more than the opening stock of 10.
    int64_t id = add(form({}, {{std::to_string(product), "11", "120", "5"}}));
    auto c = as(owner, company);
    auto r = c.post_form("/quotations/" + std::to_string(id) + "/convert", {});
    EXPECT_EQ(location(r), "/quotations/" + std::to_string(id));
    EXPECT_EQ(said_now(c), std::vector<std::string>{"Not enough stock for Cotton shirt. Available: 10 pcs."});
    EXPECT_EQ(invoices(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_items"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 0);
    EXPECT_EQ(quote(id)->s("status"), "Pending");
    // Even the invoice number is not used up: the sequence row is absent too, so a failed
    // conversion leaves no gap in the series.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_sequences"), 0);
}

TEST_F(Quotations, AQuotationWithoutItemsIsNotConverted) {
    // Inserted directly, because the form refuses a quotation without items.
    sql("INSERT INTO quotations (company_id, quote_no, quote_date, valid_until, customer_name) VALUES (?, "
        "'QT/2026-27/0001', '2026-06-10', '2026-06-10', 'Empty')",
        {company});
    const std::string id = std::to_string(count("SELECT MAX(id) FROM quotations"));
    auto c = as(owner, company);
    auto r = c.post_form("/quotations/" + id + "/convert", {});
    // This refusal is an error page with its sentence in the body, unlike the stock shortage,
    // which redirects back to the quotation with a message.
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find(quotations::kNoItems), std::string::npos);
    EXPECT_EQ(invoices(), 0);
    EXPECT_EQ(srv().db()->query_one("SELECT status FROM quotations")->s("status"), "Pending");
}

TEST_F(Quotations, SavesAtOnceGetDistinctNumbers) {
    std::vector<TestClient> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(as(owner, company));
        // Done before the threads start, so that they compete on the save itself.
        clients.back().csrf();
    }
    const auto params = form();
    std::vector<std::thread> threads;
    // The threads hold references into the vector, so it must not grow once they start, and all
    // must be joined before it goes away. The form is shared and only read.
    for (auto& cl : clients) threads.emplace_back([&cl, &params] { cl.post_form("/quotations/new", params); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(quotes(), 6);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT quote_no) FROM quotations"), 6);
    // Six distinct numbers with 0006 as the highest mean that none was skipped. The numbers have
    // equal width, so the largest text is also the largest number.
    EXPECT_EQ(srv().db()->scalar("SELECT MAX(quote_no) FROM quotations").as_text(), "QT/2026-27/0006");
}

TEST_F(Quotations, TwoConversionsAtOnceMakeOneInvoice) {
    for (int round = 0; round < 3; ++round) {
        // One piece per round, so three rounds stay well within the stock of 10 and a shortage
        // cannot be what stops the extra conversions.
        int64_t id = add(form({}, {{std::to_string(product), "1", "120", "5"}}));
        std::vector<TestClient> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(as(owner, company));
            clients.back().csrf();
        }
        std::vector<std::thread> threads;
        for (auto& cl : clients)
            threads.emplace_back([&cl, id] { cl.post_form("/quotations/" + std::to_string(id) + "/convert", {}); });
        for (auto& t : threads) t.join();
        // Rounds add up in the same database: after each one there is exactly one more invoice and
        // one more stock movement, however many of the four requests came first.
        EXPECT_EQ(invoices(), round + 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), round + 1);
        EXPECT_EQ(quote(id)->s("status"), "Converted");
    }
}

TEST_F(Quotations, StatusPdfAndEmail) {
    int64_t id = add(form());
    auto c = as(owner, company);
    const std::string base = "/quotations/" + std::to_string(id);
    EXPECT_EQ(c.post_form(base + "/status", {{"status", "Accepted"}})->status, 302);
    EXPECT_EQ(quote(id)->s("status"), "Accepted");
    // Converted cannot be set by hand, even from Accepted; the conversion sets it together with
    // the invoice.
    EXPECT_EQ(c.post_form(base + "/status", {{"status", "Converted"}})->status, 400);
    EXPECT_EQ(quote(id)->s("status"), "Accepted");

    auto r = c.get(base + "/pdf");
    ASSERT_EQ(r->status, 200);
    // The slashes of the quotation number become hyphens in the file name.
    EXPECT_NE(r->get_header_value("Content-Disposition").find("QT-2026-27-0001.pdf"), std::string::npos);
    test::PdfFile pdf(r->body);
    EXPECT_TRUE(pdf.qpdf_ok());
    std::string text = pdf.text();
    for (const char* s : {"Quotation", "QT/2026-27/0001", "Valid until", "Walk-in Buyer", "India, Kerala, Kochi",
                          "Cotton shirt"})
        EXPECT_NE(text.find(s), std::string::npos) << s;

    c.post_form(base + "/email", {});
    EXPECT_EQ(said_now(c), std::vector<std::string>{"Add the customer's e-mail address before sharing this quotation."});
    sql("UPDATE quotations SET customer_email = 'buyer@example.com' WHERE id = ?", {id});
    // With an empty link the sending itself must fail. Only the start of the message is checked,
    // since the reason follows it.
    cloud::set_current_link({});
    c.post_form(base + "/email", {});
    auto said = said_now(c);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("Could not send the quotation e-mail: ", 0), 0u) << said[0];

    // Staff are refused; another company's quotation is not found.
    EXPECT_EQ(as(staff, company).get(base)->status, 403);
    int64_t other_owner = user("owner2");
    int64_t other = srv().add_company(other_owner, "Second Traders");
    auto o = as(other_owner, other);
    // For another company the quotation does not exist, so the answer is 404 and not the 403 that
    // staff get inside the right company.
    EXPECT_EQ(o.get(base)->status, 404);
    EXPECT_EQ(o.post_form(base + "/convert", {})->status, 404);
    EXPECT_EQ(invoices(), 0);
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

TEST_F(Quotations, EmailGoesToTheCustomerThroughTheRelay) {
    test::ScriptedPeer relay;
    // The link is set for the whole process, not for this client, so it is emptied again at the
    // end to keep later tests from using a relay that is gone.
    cloud::set_current_link({relay.url(), "token"});
    int64_t id = add(form({{"customer_email", "buyer@meena.example"}, {"customer_name", "Meena Stores"}}));
    auto c = as(owner, company);
    auto r = c.post_form("/quotations/" + std::to_string(id) + "/email", {});
    EXPECT_EQ(location(r), "/quotations/" + std::to_string(id));
    EXPECT_EQ(said_now(c), std::vector<std::string>{"Quotation e-mail sent."});
    auto seen = relay.seen();
    ASSERT_EQ(seen.size(), 1u);
    auto body = nlohmann::json::parse(seen[0].body);
    // The quotation goes out under the invoice template, with its own number and date in the
    // invoice fields.
    EXPECT_EQ(body["template"], "invoice");
    EXPECT_EQ(body["to"], "buyer@meena.example");
    // 3 x 33.335 x 1.05 = 105.00525: the total with two decimals.
    EXPECT_EQ(body["context"], nlohmann::json({{"company_name", "Asha Textiles"},
                                               {"invoice_no", "QT/2026-27/0001"},
                                               {"invoice_date", "2026-06-10"},
                                               {"customer_name", "Meena Stores"},
                                               {"amount", "INR 105.01"}}));
    EXPECT_EQ(body["attachment"]["filename"], "QT-2026-27-0001.pdf");
    EXPECT_EQ(body["attachment"]["content_base64"].get<std::string>().rfind("JVBERi0", 0), 0u);

    // From here the relay answers 429. The user sees a fixed sentence for that status, not the
    // relay's own "slow".
    relay.set_reply({429, R"({"message": "slow"})"});
    c.post_form("/quotations/" + std::to_string(id) + "/email", {});
    EXPECT_EQ(said_now(c), std::vector<std::string>{
                               "Could not send the quotation e-mail: Too many e-mails were requested. Please try again later."});
    cloud::set_current_link({});
}

}  // namespace
}  // namespace vl
