// Customers, suppliers and consignees through the pages a person uses: the
// real server on 127.0.0.1, a real billing.db, the installation's location file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/web/util.h"
#include "documents/parties/routes.h"
#include "tests/core/company/company_test_support.h"

namespace vl::test {
namespace {

// Drives the customer, supplier and consignee pages as an owner, an accountant, a staff member and
// the owner of a second company, then compares the answers with the rows in the database. A form
// that is accepted answers 302 and leaves its message waiting in the session, where flashed()
// reads and clears it; a refused form answers 200 and carries the message in the page itself, so
// messages() is given that response. Rows that merely set the scene are inserted directly, past
// the routes and their checks. Many checks count whole tables, so they rely on a test starting
// with no parties of its kind. The location data tests need no company and use a signed-out
// client.
const std::string kOwnerOnly = "Only the company owner can access this page.";

// Binary mode keeps the bytes exactly as stored, which matters because the caller compares a
// compressed file. A file that can't be opened gives an empty string and no error, so the caller
// has to check the size itself.
std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The cast shared by most of the tests: one company with an owner, an accountant and a staff
// member, and a second company whose owner has no membership in the first. The second company is
// what the tests of separation between companies work against.
class Parties : public CompanyTest {
protected:
    void SetUp() override {
        // The base class goes first, since user() and srv() used below come from it.
        CompanyTest::SetUp();
        owner = user("owner");
        accountant = user("accountant");
        staff = user("staff");
        other_owner = user("other");
        company = srv().add_company(owner, "Asha Exports");
        other_company = srv().add_company(other_owner, "Other Traders");
        // The owner is tied to the company by add_company; these two get their roles here, and the
        // permission tests depend on the role strings.
        srv().add_member(company, accountant, "accountant");
        srv().add_member(company, staff, "staff");
    }

    // The table name is joined into the SQL because a placeholder can stand for a value but not
    // for a table; callers pass fixed names. The result is empty when the row is gone, which the
    // delete tests use as their proof.
    std::optional<Row> party(const std::string& table, int64_t id) {
        return srv().db()->query_one("SELECT * FROM " + table + " WHERE id = ?", {id});
    }
    // Names may repeat among customers, so the highest id wins, which is the row added last. The
    // search isn't limited to a company, so a name used in two companies gives the newer of the
    // two.
    int64_t id_of(const std::string& table, const std::string& name) {
        return count("SELECT id FROM " + table + " WHERE name = ? ORDER BY id DESC LIMIT 1", {name});
    }
    // The flashes waiting in the session, which a page then shows and drops,
    // so the next check sees only what comes after.
    std::vector<std::string> flashed(TestClient& c) {
        std::vector<std::string> waiting = messages(c);
        c.get("/customers");
        return waiting;
    }

    // Zero until SetUp fills them in.
    int64_t owner = 0, accountant = 0, staff = 0, other_owner = 0, company = 0, other_company = 0;
};

TEST_F(Parties, AddingAndChangingACustomerStoresTheCleanValuesAndTheGstExtras) {
    auto c = as(owner, company);
    // The values are untidy on purpose: outer and doubled spaces, mixed case, a space inside the
    // PIN and a blank state code. The checks below name the stored form of each, for example "600
    // 002" becomes 600002 and "Chennai   Silks  Pvt Ltd" loses its extra spaces.
    auto r = c.post_form("/customers/new", {{"name", "  Chennai Silks "},
                                            {"email", "Orders@ChennaiSilks.IN"},
                                            {"phone", "044 2345 6789"},
                                            {"gst", " 33aaacr5055k1zk "},
                                            {"country", "india"},
                                            {"state", "tamil nadu"},
                                            {"city", "chennai"},
                                            {"address", "12 Mount Road"},
                                            {"legal_name", "Chennai   Silks  Pvt Ltd"},
                                            {"pin", "600 002"},
                                            {"state_code", ""}});
    // The result is empty when no response came back, and reading through it would then crash the
    // test program, so this has to stop the test.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/customers");
    EXPECT_EQ(flashed(c), std::vector<std::string>{"Customer added."});
    int64_t id = id_of("customers", "Chennai Silks");
    auto row = party("customers", id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->i("company_id"), company);
    EXPECT_EQ(row->s("email"), "orders@chennaisilks.in");
    EXPECT_EQ(row->s("gst"), "33AAACR5055K1ZK");
    EXPECT_EQ(row->s("country"), "India");
    EXPECT_EQ(row->s("state"), "Tamil Nadu");
    EXPECT_EQ(row->s("city"), "Chennai");
    EXPECT_EQ(row->s("legal_name"), "Chennai Silks Pvt Ltd");
    EXPECT_EQ(row->s("pin"), "600002");
    // The GST number starts with 33 as well, so the edit further down completes the proof: it
    // sends no GST number and still gets a code, 32 for Kerala.
    EXPECT_EQ(row->s("state_code"), "33");  // from the state

    auto page = c.get("/customers");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Chennai Silks"), std::string::npos);
    EXPECT_NE(page->body.find("Chennai, Tamil Nadu, India"), std::string::npos);

    auto form = c.get("/customers/" + std::to_string(id) + "/edit");
    ASSERT_EQ(form->status, 200);
    // The edit form is filled from the stored row, so it shows the capitals and not what was
    // typed.
    EXPECT_NE(form->body.find("value=\"33AAACR5055K1ZK\""), std::string::npos);

    // An edit replaces the whole set of fields. The GST number is left out of this form, and the
    // checks below expect it to be blank afterwards rather than kept from before.
    r = c.post_form("/customers/" + std::to_string(id) + "/edit",
                    {{"name", "Chennai Silks"}, {"country", "India"}, {"state", "Kerala"}, {"city", "Cochin"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(flashed(c), std::vector<std::string>{"Customer updated."});
    row = party("customers", id);
    EXPECT_EQ(row->s("state"), "Kerala");
    EXPECT_EQ(row->s("gst"), "");
    EXPECT_EQ(row->s("state_code"), "32");
    // Still one row, so the edit changed the customer in place and didn't add a second one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 1);
}

TEST_F(Parties, ARefusedFormIsShownAgainWithWhatWasTypedAndNothingIsWritten) {
    auto c = as(owner, company);
    // Each case breaks one rule and expects exactly one sentence. Both GST numbers have the full
    // 15 characters, so length alone can't refuse them: the first has 0 as its 13th character, and
    // the second has Y where the 14th must be Z.
    struct Case {
        httplib::Params form;
        std::string sentence;
        std::string marked;  // the field shown with the error
    } cases[] = {
        {{{"name", "Acme"}, {"gst", "27ABCDE1234F0Z5"}},
         "GST number must be a valid 15-character GST number, or left blank.", "party-gst"},
        {{{"name", "Acme"}, {"gst", "27ABCDE1234F1Y5"}},
         "GST number must be a valid 15-character GST number, or left blank.", "party-gst"},
        {{{"name", ""}, {"email", "typed@example.com"}}, "Enter a name of 1 to 120 characters.", "party-name"},
        {{{"name", "Acme"}, {"email", "not-an-address"}}, "Enter a valid e-mail address or leave it blank.",
         "party-email"},
        {{{"name", "Acme"}, {"country", "India"}, {"city", "Chennai"}},
         "Choose a state or region before choosing a city.", "party-state"},
        {{{"name", "Acme"}, {"pin", "12345"}}, "The PIN code must be 6 digits.", "party-pin"},
        {{{"name", "Acme"}, {"state_code", "99"}}, "The state code \"99\" is not a GST state code.",
         "party-state-code"},
    };
    for (const auto& k : cases) {
        auto r = c.post_form("/customers/new", k.form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << k.sentence;
        // The response is passed in because a refused form shows its message at once, with no
        // redirect in between. Comparing the whole list also catches a message left over from the
        // case before.
        EXPECT_EQ(messages(c, r), std::vector<std::string>{k.sentence});
        // What was typed is on the form again, and the field named is marked and focused.
        for (const auto& [field, value] : k.form)
            if (!value.empty())
                EXPECT_NE(r->body.find("value=\"" + value + "\""), std::string::npos) << field << " " << k.sentence;
        // Finds the input by its id, then works outwards in the HTML text: back to the start of
        // the field's wrapper for the error class, and on to the end of the input's own tag for
        // the focus.
        size_t at = r->body.find("id=\"" + k.marked + "\"");
        // Without this stop, a missing id would make the substr calls below start past the end of
        // the page and throw.
        ASSERT_NE(at, std::string::npos);
        size_t field_start = r->body.rfind("<div class=\"field", at);
        // Sixty characters are enough to take in the wrapper's class list while staying close to
        // its opening tag, so the error class of a later field isn't picked up by a long search.
        EXPECT_NE(r->body.substr(field_start, 60).find("field-error"), std::string::npos) << k.sentence;
        // The text examined runs from the id to the next ">", so autofocus has to stand after the
        // id in the same tag to be found.
        EXPECT_NE(r->body.substr(at, r->body.find('>', at) - at).find("autofocus"), std::string::npos) << k.sentence;
    }
    // One count after the loop covers all the cases, since a single row written by any of them
    // would show here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 0);
}

// Invisible characters that change how text reads are cleaned from what is
// typed like the other control characters; in an e-mail address a NUL would
// join its halves into another address, so the address is refused instead.
TEST_F(Parties, DirectionMarksAreCleanedAndANulInsideAnAddressIsRefused) {
    auto c = as(owner, company);
    // U+202E (right-to-left override) would show "Meena Stores" as "serotS aneeM".
    auto r = c.post_form("/customers/new", {{"name", "Meena \u202EStores\u200F"},
                                            {"legal_name", "\u2066Meena\u2069 Stores Pvt Ltd"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302) << said_text(c, r);
    // The customer is found by company and not by name, so a name that was stored with its marks
    // still in it shows up as a clear mismatch below instead of as a missing row.
    auto row = srv().db()->query_one("SELECT name, legal_name FROM customers WHERE company_id = ?", {company});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->s("name"), "Meena Stores");
    EXPECT_EQ(row->s("legal_name"), "Meena Stores Pvt Ltd");
    c.get("/customers");  // shows (and clears) "Customer added."

    // Meena Stores is already in the table, so the check at the end compares with this number and
    // not with zero.
    const int64_t before = count("SELECT COUNT(*) FROM customers");
    for (const std::string& email : {std::string("orders@acme.in\0.evil.example", 28),
                                     std::string("orders\0@evil.example", 20)}) {
        r = c.post_form("/customers/new", {{"name", "Acme"}, {"email", email}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(messages(c, r), std::vector<std::string>{"Enter a valid e-mail address or leave it blank."});
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), before);
}

TEST_F(Parties, TwoCustomersMayShareANameButTwoSuppliersNeverDifferOnlyInCase) {
    auto c = as(owner, company);
    // The same name goes in twice and both are accepted, so customers have no rule of unique
    // names.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.post_form("/customers/new", {{"name", "Ravi Traders"}})->status, 302);
        EXPECT_EQ(flashed(c), std::vector<std::string>{"Customer added."});
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE name = 'Ravi Traders'"), 2);

    const std::string taken = "A supplier with that name already exists in this company.";
    EXPECT_EQ(c.post_form("/suppliers/new", {{"name", "Acme Mills"}})->status, 302);
    EXPECT_EQ(flashed(c), std::vector<std::string>{"Supplier added."});
    // Differs from the stored "Acme Mills" in case alone. The phone number is there to show that
    // the other fields also survive the refusal.
    auto r = c.post_form("/suppliers/new", {{"name", "ACME MILLS"}, {"phone", "98400 12345"}});
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(messages(c, r), std::vector<std::string>{taken});
    EXPECT_NE(r->body.find("value=\"ACME MILLS\""), std::string::npos);
    EXPECT_NE(r->body.find("value=\"98400 12345\""), std::string::npos);

    // A changed supplier may not take the name either; keeping its own name is fine.
    EXPECT_EQ(c.post_form("/suppliers/new", {{"name", "Bharat Yarns"}})->status, 302);
    EXPECT_EQ(flashed(c), std::vector<std::string>{"Supplier added."});
    int64_t bharat = id_of("suppliers", "Bharat Yarns");
    r = c.post_form("/suppliers/" + std::to_string(bharat) + "/edit", {{"name", "acme mills"}});
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(messages(c, r), std::vector<std::string>{taken});
    // The refused edit must leave the stored name untouched.
    EXPECT_EQ(party("suppliers", bharat)->s("name"), "Bharat Yarns");
    // The new name matches the supplier's own old name when case is ignored, so the search for a
    // clash has to leave out the row being edited, or nobody could correct the capitals of a name.
    r = c.post_form("/suppliers/" + std::to_string(bharat) + "/edit", {{"name", "BHARAT YARNS"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(flashed(c), std::vector<std::string>{"Supplier updated."});
    EXPECT_EQ(party("suppliers", bharat)->s("name"), "BHARAT YARNS");

    // Another company has its own names.
    auto other = as(other_owner, other_company);
    EXPECT_EQ(other.post_form("/suppliers/new", {{"name", "Acme Mills"}})->status, 302);
    // Acme Mills and BHARAT YARNS in the first company and Acme Mills in the second; the refused
    // forms added nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), 3);
}

TEST_F(Parties, StaffMayAddAndChangeCustomersButNotSuppliersOrConsignees) {
    auto s = as(staff, company);
    // Customers are open to staff from the empty form through to the saved change, while the other
    // two lists can be read but not altered.
    EXPECT_EQ(s.get("/customers/new")->status, 200);
    EXPECT_EQ(s.post_form("/customers/new", {{"name", "Walk-in Buyer"}})->status, 302);
    int64_t id = id_of("customers", "Walk-in Buyer");
    EXPECT_EQ(s.post_form("/customers/" + std::to_string(id) + "/edit", {{"name", "Walk-in Buyer 2"}})->status, 302);
    EXPECT_EQ(party("customers", id)->s("name"), "Walk-in Buyer 2");
    EXPECT_EQ(s.get("/suppliers")->status, 200);
    EXPECT_EQ(s.get("/consignees")->status, 200);

    // Staff can't create these through the pages, so they are put in directly. They have to be
    // real rows of this company: with an unknown id the answer could be 404 and would say nothing
    // about the role.
    int64_t supplier = insert("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {company, "Acme Mills"});
    int64_t consignee =
        insert("INSERT INTO consignees (company_id, name, country) VALUES (?, ?, ?)", {company, "Hamburg", "Germany"});
    EXPECT_EQ(s.get("/consignees/" + std::to_string(consignee))->status, 200);
    struct Refused {
        std::string method, path;
    } refused[] = {
        {"GET", "/suppliers/new"},
        {"POST", "/suppliers/new"},
        {"GET", "/suppliers/" + std::to_string(supplier) + "/edit"},
        {"POST", "/suppliers/" + std::to_string(supplier) + "/edit"},
        {"GET", "/consignees/new"},
        {"POST", "/consignees/new"},
        {"GET", "/consignees/" + std::to_string(consignee) + "/edit"},
        {"POST", "/consignees/inline"},
        {"POST", "/customers/" + std::to_string(id) + "/delete"},
        {"POST", "/suppliers/" + std::to_string(supplier) + "/delete"},
    };
    for (const auto& x : refused) {
        // One form serves all the POST routes. It has a name and a country, which is enough for
        // any of the three kinds, so a refusal can't be blamed on a missing field.
        auto r = x.method == "GET" ? s.get(x.path) : s.post_form(x.path, {{"name", "Staff Try"}, {"country", "India"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << x.method << " " << x.path;
        // Deleting is refused earlier, by the role guard, with its own sentence.
        if (x.path.find("/delete") == std::string::npos)
            EXPECT_NE(r->body.find(kOwnerOnly), std::string::npos) << x.path;
    }
    // One row of each kind is what the test itself created, so none of the refused requests added
    // or removed anything.
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM consignees"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 1);

    // An accountant may add suppliers and consignees, but deleting stays with the owner.
    auto a = as(accountant, company);
    EXPECT_EQ(a.post_form("/suppliers/new", {{"name", "Coimbatore Cotton"}})->status, 302);
    EXPECT_EQ(a.post_form("/consignees/new", {{"name", "Dubai Stores"}, {"country", "United Arab Emirates"}})->status,
              302);
    // No purchase or payment uses this supplier, so the 403 comes from the accountant's role and
    // not from the rule that protects suppliers in use.
    EXPECT_EQ(a.post_form("/suppliers/" + std::to_string(supplier) + "/delete", {})->status, 403);
}

TEST_F(Parties, AnotherCompanysPartyIsNotFoundOnEveryRoute) {
    // All three rows belong to the second company, while the requests below come from the owner of
    // the first. That role may do all of this in its own company, so the ids are the reason for
    // the refusal.
    int64_t cust = insert("INSERT INTO customers (company_id, name) VALUES (?, ?)", {other_company, "Their Buyer"});
    int64_t supp = insert("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {other_company, "Their Seller"});
    int64_t cons = insert("INSERT INTO consignees (company_id, name, country) VALUES (?, ?, ?)",
                          {other_company, "Their Consignee", "India"});
    auto c = as(owner, company);
    const std::string C = std::to_string(cust), S = std::to_string(supp), N = std::to_string(cons);
    // The last path uses an id that doesn't exist. It expects the same 404 as the others, so the
    // status doesn't tell a caller whether an id belongs to another company or to nobody.
    struct Route {
        std::string method, path;
    } routes[] = {
        {"GET", "/customers/" + C + "/edit"},  {"POST", "/customers/" + C + "/edit"},
        {"POST", "/customers/" + C + "/delete"}, {"GET", "/suppliers/" + S + "/edit"},
        {"POST", "/suppliers/" + S + "/edit"},  {"POST", "/suppliers/" + S + "/delete"},
        {"GET", "/consignees/" + N},            {"GET", "/consignees/" + N + "/edit"},
        {"POST", "/consignees/" + N + "/edit"}, {"GET", "/customers/987654/edit"},
    };
    for (const auto& x : routes) {
        auto r = x.method == "GET" ? c.get(x.path) : c.post_form(x.path, {{"name", "Mine Now"}, {"country", "India"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << x.method << " " << x.path;
    }
    // These also cover the delete requests, because a removed row would have no name to read.
    EXPECT_EQ(party("customers", cust)->s("name"), "Their Buyer");
    EXPECT_EQ(party("suppliers", supp)->s("name"), "Their Seller");
    EXPECT_EQ(party("consignees", cons)->s("name"), "Their Consignee");
    // And the lists show only the company's own.
    EXPECT_EQ(c.get("/customers")->body.find("Their Buyer"), std::string::npos);
    EXPECT_EQ(c.get("/suppliers")->body.find("Their Seller"), std::string::npos);
    EXPECT_EQ(c.get("/consignees")->body.find("Their Consignee"), std::string::npos);
}

TEST_F(Parties, ListsAreInPlainTextOrderOfName) {
    // The rows go in as beta, Zeta, Alpha, so neither the order of insertion nor an order that
    // ignores case (Alpha, beta, Zeta) would pass the checks below.
    for (const char* name : {"beta Impex", "Zeta Mills", "Alpha Traders"})
        insert("INSERT INTO customers (company_id, name) VALUES (?, ?)", {company, name});
    auto body = as(owner, company).get("/customers")->body;
    size_t a = body.find("Alpha Traders"), z = body.find("Zeta Mills"), b = body.find("beta Impex");
    // Checking the last name is enough. A name that isn't found has the largest possible position,
    // so a missing Alpha or Zeta would fail one of the two comparisons that follow.
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, z);
    EXPECT_LT(z, b);  // capitals before small letters
}

TEST_F(Parties, DeletingACustomerKeepsItsInvoicesWithTheSavedBuyerDetails) {
    auto c = as(owner, company);
    int64_t cust = insert("INSERT INTO customers (company_id, name, city) VALUES (?, ?, ?)",
                          {company, "Chennai Silks", "Chennai"});
    // The invoice holds its own copy of the buyer's name and city next to the link to the
    // customer. That copy is what has to outlive the customer.
    int64_t inv = insert(
        "INSERT INTO invoices (company_id, customer_id, invoice_no, invoice_date, bill_to_name, bill_to_city, token) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {company, cust, "EXP/1", "2026-04-02", "Chennai Silks", "Chennai", "t-exp-1"});
    auto r = c.post_form("/customers/" + std::to_string(cust) + "/delete", {});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/customers");
    EXPECT_EQ(flashed(c), std::vector<std::string>{"Customer deleted."});
    EXPECT_FALSE(party("customers", cust));
    auto invoice = srv().db()->query_one("SELECT * FROM invoices WHERE id = ?", {inv});
    ASSERT_TRUE(invoice);
    EXPECT_TRUE(invoice->at(0).is_int());
    // The link is emptied and the invoice row stays, so code that reads invoices must expect one
    // without a customer.
    EXPECT_TRUE((*invoice)["customer_id"].is_null());
    EXPECT_EQ(invoice->s("bill_to_name"), "Chennai Silks");
    EXPECT_EQ(invoice->s("bill_to_city"), "Chennai");
}

TEST_F(Parties, ASupplierThatPurchasesOrPaymentsUseIsNotDeleted) {
    auto c = as(owner, company);
    // Two suppliers are each held by a single kind of record, one by a purchase and one by a
    // payment. Either kind has to be enough to stop the deletion, and a check that looked at just
    // one of them would fail here.
    int64_t used_by_purchase = insert("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {company, "Acme Mills"});
    int64_t used_by_payment = insert("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {company, "Bharat Yarns"});
    int64_t unused = insert("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {company, "Coimbatore Cotton"});
    insert("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date) VALUES (?, ?, ?, ?)",
           {company, used_by_purchase, "P-1", "2026-04-02"});
    insert("INSERT INTO supplier_payments (company_id, supplier_id, payment_date, amount, payment_mode) "
           "VALUES (?, ?, ?, ?, ?)",
           {company, used_by_payment, "2026-04-03", 1500.0, "bank"});

    for (int64_t id : {used_by_purchase, used_by_payment}) {
        // A refusal is a redirect with a message, like a success, so the status can't tell the two
        // apart; the message and the surviving row do.
        auto r = c.post_form("/suppliers/" + std::to_string(id) + "/delete", {{"_back", "/suppliers"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(location(r), "/suppliers");
        EXPECT_EQ(flashed(c), std::vector<std::string>{parties::kSupplierInUse});
        EXPECT_TRUE(party("suppliers", id));
    }
    // The records that point to the suppliers must be left alone too, as a deletion that cascaded
    // to them would lose bills and payments.
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_entries"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_payments"), 1);

    // The counterpart of the loop above: with nothing pointing to it, the supplier really goes.
    auto r = c.post_form("/suppliers/" + std::to_string(unused) + "/delete", {});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(flashed(c),
              std::vector<std::string>{"Supplier deleted. Existing bills keep their saved supplier details."});
    EXPECT_FALSE(party("suppliers", unused));
}

TEST_F(Parties, ConsigneesNeedACountryAndKeepTheirPlaceAsTheFileSpellsIt) {
    auto c = as(owner, company);
    // A name alone is enough for a customer, but a consignee also needs a country.
    auto r = c.post_form("/consignees/new", {{"name", "Hamburg Imports"}, {"city", ""}});
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(messages(c, r), std::vector<std::string>{"Choose a country for the consignee."});
    r = c.post_form("/consignees/new", {{"name", "Chennai Port Agents"}, {"country", "India"}, {"city", "Chennai"}});
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(messages(c, r), std::vector<std::string>{"Choose a state or region before choosing a city."});
    EXPECT_EQ(count("SELECT COUNT(*) FROM consignees"), 0);

    // The country comes as its two-letter code and the other two in the wrong case. What is stored
    // is the full spelling from the location data: India, Tamil Nadu, Chennai.
    r = c.post_form("/consignees/new",
                    {{"name", "Chennai Port Agents"}, {"country", "IN"}, {"state", "TAMIL NADU"}, {"city", "chennai"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/consignees");
    EXPECT_EQ(flashed(c), std::vector<std::string>{"Consignee added."});
    int64_t id = id_of("consignees", "Chennai Port Agents");
    auto row = party("consignees", id);
    // Joined into one string so that a failure shows all three parts together.
    EXPECT_EQ(row->s("country") + "/" + row->s("state") + "/" + row->s("city"), "India/Tamil Nadu/Chennai");

    auto view = c.get("/consignees/" + std::to_string(id));
    ASSERT_EQ(view->status, 200);
    EXPECT_NE(view->body.find("Chennai Port Agents"), std::string::npos);
    EXPECT_NE(view->body.find("Tamil Nadu"), std::string::npos);

    // The city is left out of this form and is blank afterwards, so an edit of a consignee also
    // replaces what was stored instead of merging with it.
    r = c.post_form("/consignees/" + std::to_string(id) + "/edit", {{"name", "Chennai Port Agents"}, {"country", "India"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(flashed(c), std::vector<std::string>{"Consignee updated."});
    EXPECT_EQ(party("consignees", id)->s("city"), "");
}

TEST_F(Parties, TheConsigneeSearchMatchesAnyPartOfTheEightFields) {
    // All the consignees added this way share a country and a state, so a search for the state
    // finds all three, while the other columns tell them apart.
    auto add = [&](const char* name, const char* city, const char* email, const char* gst) {
        insert("INSERT INTO consignees (company_id, name, country, state, city, email, gst) VALUES (?, ?, ?, ?, ?, ?, ?)",
               {company, name, "India", "Tamil Nadu", city, email, gst});
    };
    add("Port Agents", "Chennai", "ship@agents.in", "");
    add("Madurai Stores", "Madurai", "buy@stores_1.in", "33AAACR5055K1ZK");
    add("Salem Steel", "Salem", "", "");
    // Matches "chen" twice over, in its name and its city, but belongs to the other company, so it
    // must not turn up in any result.
    insert("INSERT INTO consignees (company_id, name, country, city) VALUES (?, ?, ?, ?)",
           {other_company, "Other Chennai Agent", "India", "Chennai"});
    auto c = as(staff, company);
    // Runs one search and returns the names on the page in the order they appear there, so the
    // checks below cover both which rows match and how they are sorted.
    auto found = [&](const std::string& q) {
        // The encoding is needed because the searches contain spaces and "%", which have a meaning
        // of their own in a URL.
        auto r = c.get("/consignees?q=" + web::url_encode(q));
        EXPECT_EQ(r->status, 200);
        std::vector<std::pair<size_t, std::string>> at;
        for (const char* n : {"Port Agents", "Madurai Stores", "Salem Steel", "Other Chennai Agent"}) {
            // The brackets demand that the name be the whole text of an element, so the search
            // text repeated in the input's value isn't taken for a result.
            size_t p = r->body.find(std::string(">") + n + "<");
            if (p != std::string::npos) at.emplace_back(p, n);
        }
        std::sort(at.begin(), at.end());  // as the page lists them
        std::vector<std::string> names;
        for (auto& [p, n] : at) names.push_back(n);
        return names;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(found("chen"), V{"Port Agents"});
    EXPECT_EQ(found("CHEN"), V{"Port Agents"});
    // The outer spaces are trimmed before matching. The expected list has its own parentheses
    // because the macro would otherwise split it at the commas.
    EXPECT_EQ(found("  tamil "), (V{"Madurai Stores", "Port Agents", "Salem Steel"}));
    EXPECT_EQ(found("r5055"), V{"Madurai Stores"});  // GSTIN
    // The name "Port Agents" doesn't contain "agents.in", so this match can come from the e-mail
    // address alone.
    EXPECT_EQ(found("agents.in"), V{"Port Agents"});  // e-mail
    EXPECT_EQ(found("Sa_em"), V{"Salem Steel"});      // "_" stands for any one character
    // "%" stands for any run of characters, here "adurai ", so what is typed works as a pattern
    // and isn't taken literally.
    EXPECT_EQ(found("M%Stores"), V{"Madurai Stores"});
    EXPECT_EQ(found("nowhere"), V{});
    // An empty search filters nothing and gives the company's full list.
    EXPECT_EQ(found(""), (V{"Madurai Stores", "Port Agents", "Salem Steel"}));
    // The search text comes back trimmed and cut to 120 characters.
    auto r = c.get("/consignees?q=" + std::string(130, 'q'));
    // The closing quote right after the 120th letter fixes the length exactly; the next check
    // rules out a longer copy elsewhere on the page.
    EXPECT_NE(r->body.find("value=\"" + std::string(120, 'q') + "\""), std::string::npos);
    EXPECT_EQ(r->body.find("value=\"" + std::string(121, 'q')), std::string::npos);
}

TEST_F(Parties, TheInlineConsigneeAnswersJson) {
    auto c = as(accountant, company);
    // Sent without an Accept header, and the error is still JSON, so the route itself decides the
    // format and not the request.
    auto r = c.post_form("/consignees/inline", {{"name", "Hamburg Imports"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(nlohmann::json::parse(r->body), (nlohmann::json{{"error", "Choose a country for the consignee."}}));
    // This form also lacks a country, yet the GST sentence is the one returned: a single error is
    // reported at a time, and the GST number comes before the country.
    r = c.post_form("/consignees/inline", {{"name", "X"}, {"gst", "bad"}}, {{"Accept", "application/json"}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(nlohmann::json::parse(r->body)["error"],
              "GST number must be a valid 15-character GST number, or left blank.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM consignees"), 0);

    r = c.post_form("/consignees/inline", {{"name", " Chennai Port Agents "},
                                           {"email", "Ship@Agents.IN"},
                                           {"phone", "044 1234"},
                                           {"gst", "33aaacr5055k1zk"},
                                           {"country", "india"},
                                           {"state", "tamil nadu"},
                                           {"city", "chennai"},
                                           {"address", "Harbour Road"}},
                    {{"Accept", "application/json"}});
    ASSERT_EQ(r->status, 201);
    auto j = nlohmann::json::parse(r->body);
    int64_t id = id_of("consignees", "Chennai Port Agents");
    // The answer holds the cleaned values and the new id, not the text as typed, so the caller can
    // show the consignee without loading it again. The whole object is compared, so adding a field
    // to the answer also means changing this test.
    EXPECT_EQ(j, (nlohmann::json{{"id", id},
                                 {"name", "Chennai Port Agents"},
                                 {"email", "ship@agents.in"},
                                 {"phone", "044 1234"},
                                 {"gst", "33AAACR5055K1ZK"},
                                 {"country", "India"},
                                 {"state", "Tamil Nadu"},
                                 {"city", "Chennai"},
                                 {"address", "Harbour Road"}}));
    EXPECT_EQ(party("consignees", id)->i("company_id"), company);
}

TEST_F(Parties, LocationDataIsTheInstallationsFileSentAsItIsWithoutSignIn) {
    const auto& path = srv().config().LOCATION_DATA;
    const std::string bytes = file_bytes(path);
    // An unreadable file would give an empty string here, and an empty response would then match
    // it. The minimum size rules that out.
    ASSERT_GT(bytes.size(), 1000u);
    // The empty entry stands for a request to which no Accept-Encoding is added. All three must
    // get the same gzip bytes, so the server doesn't unpack the file for a client that didn't ask
    // for gzip.
    for (const char* accept : {"gzip", "gzip, deflate, br", ""}) {
        auto c = srv().client();  // signed out
        // The client would otherwise unpack the body on arrival, and it could no longer be
        // compared with the file.
        c.raw().set_decompress(false);
        httplib::Headers h;
        if (*accept) h.emplace("Accept-Encoding", accept);
        auto r = c.get("/locations/data", h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
        EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r->body.size(), bytes.size()) << accept;
        // Compared inside EXPECT_TRUE so that a failure doesn't print the compressed bytes; the
        // size check above gives the readable message.
        EXPECT_TRUE(r->body == bytes) << accept;
    }
    // A client that unpacks it reads the JSON list of countries.
    auto c = srv().client();
    // Here unpacking is left on in the client, so the body is already plain JSON when it is
    // parsed.
    auto r = c.get("/locations/data", {{"Accept-Encoding", "gzip"}});
    auto list = nlohmann::json::parse(r->body);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list[0]["name"], "Afghanistan");
}

// Gives the server a path to a data file that doesn't exist. It is set before the server starts,
// and the server still comes up, so the missing file shows only when a request asks for it.
class MissingLocationData : public CompanyTest {
    TestServer::Options options() override {
        TestServer::Options o;
        o.before_start = [](web::App& app) { app.settings().config.LOCATION_DATA = "/nonexistent/locations.json.gz"; };
        return o;
    }
};

TEST_F(MissingLocationData, IsAServerErrorWithALogLine) {
    auto r = srv().client().get("/locations/data");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    // The error body isn't compressed, so a gzip header left on it would make a client fail while
    // unpacking instead of showing the error.
    EXPECT_EQ(r->get_header_value("Content-Encoding"), "");
    EXPECT_NE(srv().log_text().find("The offline country/state/city data file is missing."), std::string::npos);
}

TEST_F(Parties, TheMenuOffersTheThreeListsUnderCustomers) {
    // Asked for as staff, the role with the fewest rights here, since all three lists are readable
    // by that role.
    auto body = as(staff, company).get("/section/parties")->body;
    for (const char* href : {"href=\"/customers\"", "href=\"/suppliers\"", "href=\"/consignees\""})
        EXPECT_NE(body.find(href), std::string::npos) << href;
}

TEST_F(Parties, ListButtonsFollowTheRole) {
    // The delete and edit buttons belong to rows, so an empty list would pass the checks for
    // missing buttons without proving anything.
    insert("INSERT INTO customers (company_id, name) VALUES (?, ?)", {company, "Chennai Silks"});
    insert("INSERT INTO suppliers (company_id, name) VALUES (?, ?)", {company, "Acme Mills"});
    auto owner_c = as(owner, company), staff_c = as(staff, company), acct_c = as(accountant, company);
    auto has = [](const httplib::Result& r, const std::string& text) { return r->body.find(text) != std::string::npos; };
    // The owner's page shows that the delete address is really written this way, which gives the
    // two negative checks below their meaning.
    EXPECT_TRUE(has(owner_c.get("/customers"), "/delete\""));
    EXPECT_FALSE(has(acct_c.get("/customers"), "/delete\""));
    EXPECT_FALSE(has(staff_c.get("/customers"), "/delete\""));
    EXPECT_TRUE(has(staff_c.get("/customers"), "href=\"/customers/new\""));
    EXPECT_FALSE(has(staff_c.get("/suppliers"), "href=\"/suppliers/new\""));
    EXPECT_FALSE(has(staff_c.get("/suppliers"), "/edit\""));
    // The accountant sees the link that staff don't, matching what the routes allow each of them
    // to do.
    EXPECT_TRUE(has(acct_c.get("/suppliers"), "href=\"/suppliers/new\""));
    EXPECT_FALSE(has(staff_c.get("/consignees"), "href=\"/consignees/new\""));
}

}  // namespace
}  // namespace vl::test
