// The invoice form's save through the real server and a real billing.db:
// worked values, every refusal leaving the database untouched, numbers,
// rows kept in their places, the exchange rate rules, copy and edit.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "core/base/text_norm.h"
#include "core/schema/init_db.h"
#include "documents/invoices/form/invoice_form.h"
#include "tests/documents/invoices/form_fixture.h"

namespace vl::test {
namespace {

// ---------------------------------------------------------------- worked values

struct Worked {
    const char* name;
    std::string type, buyer_state;
    std::vector<Goods> goods;
    std::string freight;
    double taxable, cgst, sgst, igst, round_off;
};

TEST_F(InvoiceForm, SavesTheWorkedValuesOfEachRow) {
    const std::vector<Worked> cases = {
        {"18% within one state", "domestic", "Tamil Nadu", {{"Towel", "1", "100.00", "", "pcs", "0", "18"}}, "0",
         100.00, 9.00, 9.00, 0, 0},
        {"18% between states", "domestic", "Karnataka", {{"Towel", "1", "100.00", "", "pcs", "0", "18"}}, "0", 100.00,
         0, 0, 18.00, 0},
        {"1234.50 rounds up", "domestic", "Karnataka", {{"Towel", "1", "1234.50"}}, "0", 1234.50, 0, 0, 0, 0.50},
        {"1234.49 rounds down", "domestic", "Karnataka", {{"Towel", "1", "1234.49"}}, "0", 1234.49, 0, 0, 0, -0.49},
        {"dollars round to whole dollars", "export", "Karnataka", {{"Towel", "1", "1234.50"}}, "0", 1234.50, 0, 0, 0,
         0.50},
        {"discount and freight", "export", "Karnataka", {{"Towel", "3", "10.005", "", "pcs", "10"}}, "0.3", 27.01, 0,
         0, 0, -0.31},
    };
    TestClient c = as(owner, company);
    for (const auto& w : cases) {
        SCOPED_TRACE(w.name);
        auto form = base_form(w.type);
        set(form, "bill_to_state", w.buyer_state);
        set(form, "bill_to_city", "");
        set(form, "freight", w.freight);
        add_goods(form, w.goods);
        auto r = c.post_form("/invoices/new", form);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 302) << said_text(c, r);
        int64_t id = last_invoice();
        auto rows = items(id);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_DOUBLE_EQ(rows[0].d("taxable_value"), w.taxable);
        EXPECT_DOUBLE_EQ(rows[0].d("cgst_amount"), w.cgst);
        EXPECT_DOUBLE_EQ(rows[0].d("sgst_amount"), w.sgst);
        EXPECT_DOUBLE_EQ(rows[0].d("igst_amount"), w.igst);
        EXPECT_DOUBLE_EQ(invoice(id)->d("round_off"), w.round_off);
        EXPECT_EQ(drain(c).front(), "Invoice saved.");
    }
}

TEST_F(InvoiceForm, RoundOffIsDecimalHalfUpToWholeUnits) {
    EXPECT_DOUBLE_EQ(invoices::invoice_round_off({1234.50}, 0, 0), 0.50);
    EXPECT_DOUBLE_EQ(invoices::invoice_round_off({1234.49}, 0, 0), -0.49);
    EXPECT_DOUBLE_EQ(invoices::invoice_round_off({0.1, 0.2, 0.2}, 0, 0), 0.5);  // 0.5 exactly, not 0.49999
    EXPECT_DOUBLE_EQ(invoices::invoice_round_off({}, 2.675, 0), 0.33);
    EXPECT_DOUBLE_EQ(invoices::invoice_round_off({}, 0, 0), 0);
}

TEST_F(InvoiceForm, TokenIsThirtyTwoUrlSafeCharacters) {
    std::string a = invoices::new_invoice_token(), b = invoices::new_invoice_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    for (char ch : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') << a;
}

// ---------------------------------------------------------------- refusals

struct Refusal {
    const char* name;
    std::function<void(httplib::Params&)> change;
    std::string sentence;
};

TEST_F(InvoiceForm, EveryRefusalLeavesTheWholeDatabaseAsItWasAndKeepsWhatWasTyped) {
    auto one = [](httplib::Params& p, Goods g) { add_goods(p, {g}); };
    const std::string long121(121, 'a');
    const std::vector<Refusal> cases = {
        {"bad date", [](auto& p) { set(p, "invoice_date", "2026-02-30"); }, "Enter the invoice date as DD/MM/YYYY."},
        {"currency", [](auto& p) { set(p, "currency", "XYZ"); }, "Choose a currency from the list."},
        {"rate 0", [](auto& p) { set(p, "exchange_rate", "0"); }, "Enter an exchange rate greater than 0."},
        {"rate too big", [](auto& p) { set(p, "exchange_rate", "1000001"); }, "Enter an exchange rate greater than 0."},
        {"rate not a number", [](auto& p) { set(p, "exchange_rate", "abc"); }, "Exchange rate must be a number."},
        {"no live rate", [](auto& p) { set(p, "exchange_rate", ""); },
         "No live rate for USD is available right now. Type the exchange rate (for example the customs or bank rate)."},
        {"too long", [&](auto& p) { set(p, "terms", long121); }, "One of the invoice details is too long."},
        {"destination", [](auto& p) { set(p, "country_destination", "Atlantis"); }, ""},
        {"customer not a number", [](auto& p) { set(p, "customer_id", "abc"); }, "Choose a valid customer."},
        {"buyer GSTIN", [](auto& p) { set(p, "bill_to_gst", "12345"); },
         "Bill To GST number must be a valid 15-character GST number, or left blank."},
        {"buyer too long", [&](auto& p) { set(p, "bill_to_name", long121); }, "Bill To details are too long."},
        {"buyer e-mail", [](auto& p) { set(p, "bill_to_email", "a@b"); }, "Enter a valid Bill To e-mail or leave it blank."},
        {"consignee not a number",
         [](auto& p) {
             set(p, "consignee_different", "on");
             set(p, "consignee_id", "x1");
         },
         "Choose a valid consignee."},
        {"ship-to GSTIN",
         [](auto& p) {
             set(p, "consignee_different", "on");
             set(p, "ship_to_gst", "nope");
         },
         "Ship To GST number must be a valid 15-character GST number, or left blank."},
        {"vehicle", [](auto& p) { set(p, "vehicle_no", "12"); }, ""},
        {"freight negative", [](auto& p) { set(p, "freight", "-1"); }, "Freight and insurance cannot be negative."},
        {"freight not a number", [](auto& p) { set(p, "freight", "ten"); }, "Freight must be a number."},
        {"insurance huge", [](auto& p) { set(p, "insurance", "1e13"); }, "Insurance is outside the allowed range."},
        {"number malformed", [](auto& p) { set(p, "invoice_no", "A B"); },
         "A bill number may use only letters, numbers and / - _ . (up to 80 characters)."},
        {"101 rows",
         [](auto& p) {
             for (int i = 0; i < 101; ++i) add_goods(p, {Goods{}});
         },
         "Check that each invoice row has all its values and use no more than 100 rows."},
        {"lists of other lengths", [](auto& p) { p.emplace("item_desc", "x"); },
         "Check that each invoice row has all its values and use no more than 100 rows."},
        {"negative quantity", [&](auto& p) { one(p, {"Towel", "-1", "5"}); },
         "Quantities, package counts, weights, and prices cannot be negative."},
        {"long description", [&](auto& p) { one(p, {std::string(501, 'd'), "1", "5"}); },
         "Description must be 500 characters or less."},
        {"goods list missing a value",
         [](auto& p) {
             add_goods(p, {{"Towel", "1", "5"}});
             p.erase("item_gst_rate");
         },
         "Check that every goods row has all its values."},
        {"long detail",
         [&](auto& p) {
             Goods g{"Towel", "1", "5"};
             g.detail = std::string(301, 'x');
             one(p, g);
         },
         "The item detail line must be 300 characters or less."},
        {"product not a number",
         [&](auto& p) {
             Goods g{"Towel", "1", "5"};
             g.product = "1.5";
             one(p, g);
         },
         "Choose a valid product for the invoice row."},
        {"another company's product",
         [&](auto& p) {
             Goods g{"Towel", "1", "5"};
             g.product = std::to_string(other_product);
             one(p, g);
         },
         "Choose an active product belonging to this company."},
        {"HSN", [&](auto& p) { one(p, {"Towel", "1", "5", "12"}); }, "HSN code must contain 4 to 8 digits."},
        {"unit", [&](auto& p) { one(p, {"Towel", "1", "5", "", ""}); }, "Choose a valid unit for every goods row."},
        {"discount", [&](auto& p) { one(p, {"Towel", "1", "5", "", "pcs", "101"}); },
         "Discount must be from 0 to 100 percent."},
        {"GST rate", [&](auto& p) { one(p, {"Towel", "1", "5", "", "pcs", "0", "101"}); },
         "GST rate must be from 0 to 100 percent."},
        {"GST without buyer state",
         [&](auto& p) {
             set(p, "bill_to_state", "");
             set(p, "bill_to_city", "");
             one(p, {"Towel", "1", "5", "", "pcs", "0", "18"});
         },
         "Enter both the business state and buyer state to calculate GST."},
        {"gross weight negative",
         [](auto& p) {
             Packing k{"M1", "Carton", "Towels"};
             k.gross = "-2";
             add_packing(p, {k});
         },
         "Packing weights cannot be negative."},
        {"packing list short",
         [](auto& p) {
             add_packing(p, {Packing{"M1", "Carton", "Towels"}});
             p.erase("pk_gross");
         },
         "Check that every packing row has all its values."},
        {"marks too long", [&](auto& p) { add_packing(p, {Packing{long121, "Carton", "Towels"}}); },
         "Packing marks and package type must be 120 characters or less."},
        {"not enough stock",
         [&](auto& p) {
             Goods g{"Towel", "51", "5"};
             g.product = std::to_string(cotton);
             one(p, g);
         },
         "Not enough stock for Cotton Towel. Available: 50 pcs."},
        // Quantity and rate each within their own limits, their product not:
        // saved, it once stopped every accounting page.
        {"line amount beyond the limit", [&](auto& p) { one(p, {"Towel", "100000", "999999999999"}); },
         "Item Towel: Quantity x Rate = 99,99,99,99,99,99,00,000.00, which is too large. Please check Quantity and "
         "Rate."},
        {"total beyond the limit",
         [&](auto& p) {
             for (int i = 0; i < 21; ++i) one(p, {"Towel", "1000000", "5000"});
         },
         "The invoice total 1,05,00,00,00,000.00 is too large. Please check the quantities and rates."},
        {"total in rupees beyond the limit",
         [&](auto& p) {
             set(p, "exchange_rate", "1000");
             one(p, {"Towel", "1000000", "1000"});
         },
         "The invoice total 1,00,00,00,000.00 is too large. Please check the quantities and rates."},
        {"charges beyond the limit", [&](auto& p) { set(p, "freight", "999999999999"); },
         "The invoice total 9,99,99,99,99,999.00 is too large. Please check the quantities and rates."},
        {"number naming no file", [](auto& p) { set(p, "invoice_no", "."); },
         "A number needs at least one letter or digit (A-Z, 0-9), so that its PDF can be named."},
        {"number of dots", [](auto& p) { set(p, "invoice_no", ".."); },
         "A number needs at least one letter or digit (A-Z, 0-9), so that its PDF can be named."},
        {"number of a dash", [](auto& p) { set(p, "invoice_no", "-"); },
         "A number needs at least one letter or digit (A-Z, 0-9), so that its PDF can be named."},
    };
    // One saved invoice first, so that numbers and counters exist to be kept.
    TestClient c = as(owner, company);
    auto first = base_form();
    add_goods(first, {{"Towel", "1", "5"}});
    ASSERT_EQ(c.post_form("/invoices/new", first)->status, 302);
    drain(c);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto form = base_form();
        set(form, "notes", "typed notes stay");
        k.change(form);
        std::string before = dump();
        auto r = c.post_form("/invoices/new", form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        auto said_now = messages(c, r);
        ASSERT_EQ(said_now.size(), 1u) << said_text(c, r);
        if (!k.sentence.empty()) EXPECT_EQ(said_now.front(), k.sentence);
        EXPECT_NE(r->body.find("typed notes stay"), std::string::npos);
        EXPECT_EQ(dump(), before);
    }
}

// A refused place says whose it is (buyer, consignee or destination) and the
// page marks the field it is about; a date typed day first is read, and a
// date that cannot be read is refused with the form it takes.
TEST_F(InvoiceForm, RefusalsNameTheirFieldAndDatesAreReadDayFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string sentence, field;
    } cases[] = {
        {"buyer's city", {{"bill_to_city", "Chennai"}},
         "Buyer: Choose a city from the selected state or region.", "bill_to_city"},
        {"consignee's city",
         {{"consignee_different", "on"}, {"ship_to_name", "Harbor"}, {"ship_to_country", "India"},
          {"ship_to_state", "Tamil Nadu"}, {"ship_to_city", "Bengaluru"}},
         "Consignee: Choose a city from the selected state or region.", "ship_to_city"},
        {"consignee's state",
         {{"consignee_different", "on"}, {"ship_to_name", "Harbor"}, {"ship_to_country", "India"},
          {"ship_to_city", "Chennai"}},
         "Consignee: Choose a state or region before choosing a city.", "ship_to_state"},
        {"destination city",
         {{"country_destination", "India"}, {"destination_state", "Kerala"}, {"destination_city", "Chennai"}},
         "Destination: Choose a city from the selected state or region.", "destination_city"},
        {"destination country", {{"country_destination", "Atlantis"}}, "Destination: Choose a country from the list.",
         "country_destination"},
        {"buyer's e-mail", {{"bill_to_email", "a@b"}}, "Enter a valid Bill To e-mail or leave it blank.",
         "bill_to_email"},
        {"date", {{"invoice_date", "31/02/2026"}}, "Enter the invoice date as DD/MM/YYYY.", "invoice_date"},
        {"transport document date", {{"g_trans_doc_date", "2026-13-01"}},
         "Enter the transport document date as DD/MM/YYYY.", "g_trans_doc_date"},
    };
    TestClient c = as(owner, company);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto form = base_form();
        add_goods(form, {{"Towel", "1", "5"}});
        for (const auto& [name, value] : k.fields) set(form, name, value);
        auto r = c.post_form("/invoices/new", form);
        ASSERT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, k.sentence)) << said_text(c, r);
        EXPECT_NE(r->body.find("data-error-field=\"" + k.field + "\""), std::string::npos);
    }
    // Day first, as typed in India.
    auto form = base_form();
    add_goods(form, {{"Towel", "1", "5"}});
    set(form, "invoice_date", "05/12/2026");
    set(form, "g_trans_doc_date", "6-12-2026");
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    auto inv = srv().db()->query_one("SELECT invoice_date, gst_details FROM invoices WHERE id = ?", {last_invoice()});
    EXPECT_EQ(inv->s("invoice_date"), "2026-12-05");
    EXPECT_NE(inv->s("gst_details").find("\"doc_date\":\"2026-12-06\""), std::string::npos) << inv->s("gst_details");
}

// A city's usual other name is the listed city, stored as the list writes
// it: an imported customer in "Kochi" can be billed, and so can a consignee
// in Bangalore and a destination in New York.
TEST_F(InvoiceForm, UsualOtherNamesOfCitiesAreTheListedCities) {
    const int64_t kerala = insert(
        "INSERT INTO customers (company_id, name, country, state, city) VALUES (?, 'Kerala Cotton House', 'India', "
        "'Kerala', 'Kochi')",
        {company});
    TestClient c = as(owner, company);
    auto form = base_form();
    set(form, "customer_id", std::to_string(kerala));
    set(form, "bill_to_name", "Kerala Cotton House");
    set(form, "bill_to_state", "Kerala");
    set(form, "bill_to_city", "Kochi");
    set(form, "bill_to_gst", "");
    set(form, "consignee_different", "on");
    set(form, "ship_to_name", "Harbor");
    set(form, "ship_to_country", "India");
    set(form, "ship_to_state", "Karnataka");
    set(form, "ship_to_city", "bangalore");
    set(form, "country_destination", "United States");
    set(form, "destination_state", "New York");
    set(form, "destination_city", "New York");
    add_goods(form, {{"Towel", "1", "5"}});
    auto r = c.post_form("/invoices/new", form);
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    auto saved = invoice(last_invoice());
    EXPECT_EQ(saved->s("bill_to_city"), "Cochin");
    EXPECT_EQ(saved->s("ship_to_city"), "Bengaluru");
    EXPECT_EQ(saved->s("destination_city"), "New York City");
    // And on the customer form.
    auto made = c.post_form("/customers/new", {{"name", "Gurugram Looms"},
                                                 {"country", "India"},
                                                 {"state", "Haryana"},
                                                 {"city", "Gurugram"}});
    ASSERT_EQ(made->status, 302) << said_text(c, made);
    EXPECT_EQ(srv().db()->query_one("SELECT city FROM customers WHERE name = 'Gurugram Looms'")->s("city"), "Gurgaon");
}

TEST_F(InvoiceForm, EditRefusesAnEmptyOrOverlongNumber) {
    TestClient c = as(owner, company);
    auto form = base_form();
    add_goods(form, {{"Towel", "1", "5"}});
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    int64_t id = last_invoice();
    for (const std::string& number : {std::string(), std::string(81, '1')}) {
        set(form, "invoice_no", number);
        std::string before = dump();
        auto r = c.post_form("/invoices/" + std::to_string(id) + "/edit", form);
        ASSERT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, "Enter an invoice number of 1 to 80 characters."));
        EXPECT_EQ(dump(), before);
    }
}

// ---------------------------------------------------------------- numbers

TEST_F(InvoiceForm, NumbersComeFromTheSeriesAndATakenNumberMovesNothing) {
    TestClient c = as(owner, company);
    auto form = base_form();
    add_goods(form, {{"Towel", "1", "5"}});
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    EXPECT_EQ(invoice(last_invoice())->s("invoice_no"), "EXP/1/26-27");
    set(form, "invoice_no", "EXP/2/26-27");  // exactly the suggested one
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    EXPECT_EQ(invoice(last_invoice())->s("invoice_no"), "EXP/2/26-27");
    set(form, "invoice_no", "EXP/7/26-27");  // a free number of the series moves the counter past it
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    set(form, "invoice_no", "");
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    EXPECT_EQ(invoice(last_invoice())->s("invoice_no"), "EXP/8/26-27");

    // Domestic and export invoices share their numbers.
    auto dom = base_form("domestic");
    set(dom, "bill_to_state", "Tamil Nadu");
    set(dom, "bill_to_city", "");
    add_goods(dom, {{"Towel", "1", "5"}});
    set(dom, "invoice_no", "exp/0007/26-27");
    std::string before = dump();
    auto r = c.post_form("/invoices/new", dom);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, "Bill number exp/0007/26-27 already exists. The next free number is DOM/1/26-27."))
        << said_text(c, r);
    EXPECT_EQ(dump(), before);

    // Bill number check.
    auto j = nlohmann::json::parse(
        c.get("/bill-numbers/check?series=domestic&date=2026-05-04&number=EXP/0002/26-27")->body);
    EXPECT_EQ(j["exists"], true);
    EXPECT_EQ(j["suggested"], "DOM/1/26-27");
    int64_t second = count("SELECT id FROM invoices WHERE invoice_no = 'EXP/2/26-27'");
    j = nlohmann::json::parse(c.get("/bill-numbers/check?series=export&date=2026-05-04&number=EXP/2/26-27&exclude=" +
                                    std::to_string(second))
                                  ->body);
    EXPECT_EQ(j["exists"], false);
    EXPECT_EQ(j["suggested"], "EXP/9/26-27");
    j = nlohmann::json::parse(c.get("/bill-numbers/check?series=export&number=")->body);
    EXPECT_EQ(j["exists"], false);
    auto bad = c.get("/bill-numbers/check?series=sales&number=1", {{"Accept", "application/json"}});
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(nlohmann::json::parse(bad->body)["error"], "Choose a valid series.");
}

TEST_F(InvoiceForm, EditTypedInOtherCaseTakesNoNewNumberAndStoresTheNewForm) {
    TestClient c = as(owner, company);
    auto form = base_form();
    add_goods(form, {{"Towel", "1", "5"}});
    for (int i = 0; i < 128; ++i) exec("INSERT INTO invoices (company_id, invoice_no, invoice_date, token) VALUES (?, ?, "
                                       "'2026-05-01', ?)",
                                       {company, "OLD-" + std::to_string(i), "tok" + std::to_string(i)});
    set(form, "invoice_no", "EXP/128/26-27");
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    int64_t id = last_invoice();
    std::string counter = srv().db()->scalar("SELECT group_concat(next_value) FROM bill_sequences").as_text();
    set(form, "invoice_no", "exp/0128/26-27");
    ASSERT_EQ(c.post_form("/invoices/" + std::to_string(id) + "/edit", form)->status, 302);
    EXPECT_EQ(invoice(id)->s("invoice_no"), "exp/0128/26-27");
    EXPECT_EQ(srv().db()->scalar("SELECT group_concat(next_value) FROM bill_sequences").as_text(), counter);
}

// A file an older program wrote: invoices without a number key (typed with
// other zeros and case) and stock moved with no running figure beside it.
// Numbers and stock stay right before the file is opened again, and after.
TEST_F(InvoiceForm, AnOlderFilesNumbersAndStockAreCheckedRightBeforeAndAfterItIsOpened) {
    srv().db()->exec_script(
        "DROP TRIGGER stock_totals_i; DROP TRIGGER stock_totals_u; DROP TRIGGER stock_totals_d; "
        "DROP TABLE stock_totals;");
    int64_t supplier = insert("INSERT INTO suppliers (company_id, name) VALUES (?, 'Loom Works')", {company});
    int64_t old = insert("INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, token) VALUES "
                         "(?, 'EXP/0003/26-27', '2026-05-01', 'export', 'older1')",
                         {company});
    exec("INSERT INTO stock_movements (company_id, product_id, source_type, source_id, source_line_id, "
         "quantity_delta) VALUES (?, ?, 'invoice', ?, 1, -20)",
         {company, cotton, old});
    insert("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, entry_no) VALUES "
           "(?, ?, 'S1', '2026-05-01', 'P/07')",
           {company, supplier});
    ASSERT_TRUE(srv().db()->scalar("SELECT number_key FROM invoices WHERE id = ?", {old}).is_null());

    TestClient c = as(owner, company);
    auto taken = [&](const std::string& series, const std::string& number) {
        auto r = c.get("/bill-numbers/check?series=" + series + "&date=2026-05-04&number=" + number);
        return nlohmann::json::parse(r->body)["exists"] == true;
    };
    // Still the older file: the keyless rows are read directly.
    EXPECT_TRUE(taken("domestic", "exp/3/26-27"));
    EXPECT_TRUE(taken("purchase", "p/7"));
    EXPECT_FALSE(taken("export", "EXP/30/26-27"));

    init_db(srv().config().DATABASE);  // the next start on this file
    EXPECT_EQ(srv().db()->scalar("SELECT number_key FROM invoices WHERE id = ?", {old}).as_text(), "exp/3/26-27");
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_entries WHERE number_key IS NULL"), 0);
    EXPECT_TRUE(taken("purchase", "P/0007"));

    auto form = base_form();
    Goods g{"Towel", "31", "5"};
    g.product = std::to_string(cotton);
    add_goods(form, {g});
    for (const std::string typed : {"exp/3/26-27", "Exp/003/26-27 "}) {
        set(form, "invoice_no", typed);
        std::string before = dump();
        auto r = c.post_form("/invoices/new", form);
        ASSERT_EQ(r->status, 200);
        std::string shown(text::trim(typed));
        EXPECT_TRUE(said(c, r, "Bill number " + shown + " already exists. The next free number is EXP/4/26-27."))
            << said_text(c, r);
        EXPECT_EQ(dump(), before);
    }
    set(form, "invoice_no", "");
    auto r = c.post_form("/invoices/new", form);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, "Not enough stock for Cotton Towel. Available: 30 pcs.")) << said_text(c, r);

    form = base_form();
    g.qty = "30";
    add_goods(form, {g});
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302) << said_text(c, r);
    EXPECT_EQ(invoice(last_invoice())->s("invoice_no"), "EXP/4/26-27");
    EXPECT_DOUBLE_EQ(srv().db()->scalar("SELECT moved FROM stock_totals WHERE product_id = ?", {cotton}).as_double(),
                     -50);
    g.qty = "1";
    form = base_form();
    add_goods(form, {g});
    r = c.post_form("/invoices/new", form);
    EXPECT_TRUE(said(c, r, "Not enough stock for Cotton Towel. Available: 0 pcs.")) << said_text(c, r);
}

TEST_F(InvoiceForm, TwoSavesAtOnceTakeDistinctConsecutiveNumbers) {
    constexpr int kEach = 6;
    std::vector<std::string> failures;
    std::mutex m;
    auto run = [&](int) {
        TestClient c = as(owner, company);
        auto form = base_form();
        add_goods(form, {{"Towel", "1", "5"}});
        for (int i = 0; i < kEach; ++i) {
            auto r = c.post_form("/invoices/new", form);
            if (!r || r->status != 302) {
                std::lock_guard<std::mutex> lock(m);
                failures.push_back(r ? std::to_string(r->status) : "no answer");
            }
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_TRUE(failures.empty()) << failures.size();
    auto rows = srv().db()->query("SELECT invoice_no FROM invoices WHERE company_id = ? ORDER BY id", {company});
    ASSERT_EQ(rows.size(), size_t(2 * kEach));
    std::set<std::string> numbers;
    for (const auto& r : rows) numbers.insert(r.s("invoice_no"));
    for (int i = 1; i <= 2 * kEach; ++i) EXPECT_TRUE(numbers.count("EXP/" + std::to_string(i) + "/26-27")) << i;
    EXPECT_EQ(count("SELECT next_value FROM bill_sequences WHERE company_id = ? AND series = 'export'", {company}),
              2 * kEach + 1);
}

// ---------------------------------------------------------------- rows

TEST_F(InvoiceForm, BlankMiddleRowsKeepTheirPlacesWhenRefusedAndAreDroppedWhenSaved) {
    TestClient c = as(owner, company);
    auto form = base_form();
    add_goods(form, {{"First", "1", "5"}, Goods{"", "", "", "", ""}, {"Third", "2", "7"}});
    add_packing(form, {Packing{"M1", "Carton", "Towels", "2", "10", "11"}, Packing{"", "", ""},
                       Packing{"M3", "Bale", "Sheets", "1", "5", "6"}});
    set(form, "freight", "-1");
    auto r = c.post_form("/invoices/new", form);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(values_of(r->body, "item_desc"), (std::vector<std::string>{"First", "", "Third"}));
    EXPECT_EQ(values_of(r->body, "item_qty"), (std::vector<std::string>{"1", "", "2"}));
    EXPECT_EQ(values_of(r->body, "pk_marks"), (std::vector<std::string>{"M1", "", "M3"}));
    EXPECT_EQ(values_of(r->body, "pk_gross"), (std::vector<std::string>{"11", "0", "6"}));

    // The blank middle goods row has no unit: a blank row with a unit is dropped.
    form.clear();
    form = base_form();
    add_goods(form, {{"First", "1", "5"}, Goods{"", "0", "0"}, {"Third", "2", "7"}});
    add_packing(form, {Packing{"M1", "Carton", "Towels", "2", "10", "11"}, Packing{},
                       Packing{"M3", "Bale", "Sheets", "1", "5", "6"}});
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    auto saved = items(last_invoice());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].s("description"), "First");
    EXPECT_EQ(saved[1].s("description"), "Third");
    auto packed = packing(last_invoice());
    ASSERT_EQ(packed.size(), 2u);
    EXPECT_EQ(packed[1].s("marks_nos"), "M3");
}

TEST_F(InvoiceForm, AMultipartPostWithAnAttachmentKeepsEveryValueInItsRow) {
    TestClient c = as(owner, company);
    httplib::MultipartFormDataItems parts;
    auto base = base_form();
    set(base, "freight", "-5");  // a refusal shows the rows again
    for (const auto& [k, v] : base) parts.push_back({k, v, "", ""});
    parts.push_back({"attachment", "%PDF-1.4 a small file", "order.pdf", "application/pdf"});
    const std::vector<Goods> goods = {{"First", "1", "5"}, Goods{"", "", "", "", "pcs"}, {"Third", "2", "7", "6302"}};
    for (size_t i = 0; i < goods.size(); ++i) {
        parts.push_back({"item_desc", goods[i].desc, "", ""});
        parts.push_back({"item_qty", goods[i].qty, "", ""});
        parts.push_back({"item_price", goods[i].price, "", ""});
        parts.push_back({"item_hsn", goods[i].hsn, "", ""});
        parts.push_back({"item_unit", goods[i].unit, "", ""});
        parts.push_back({"item_discount", "0", "", ""});
        parts.push_back({"item_gst_rate", "0", "", ""});
        parts.push_back({"item_product", "", "", ""});
        parts.push_back({"item_detail", "detail " + std::to_string(i), "", ""});
        parts.push_back({"item_uqc", "", "", ""});
        if (i == 1) parts.push_back({"extra_file", "more bytes", "note.txt", "text/plain"});
    }
    auto r = c.post_multipart("/invoices/new", parts);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, "Freight and insurance cannot be negative.")) << said_text(c, r);
    EXPECT_EQ(values_of(r->body, "item_desc"), (std::vector<std::string>{"First", "", "Third"}));
    EXPECT_EQ(values_of(r->body, "item_hsn"), (std::vector<std::string>{"", "", "6302"}));
    EXPECT_EQ(values_of(r->body, "item_detail"), (std::vector<std::string>{"detail 0", "detail 1", "detail 2"}));
}

TEST_F(InvoiceForm, AProductRowTakesTheProductsValuesAndArchivedProductsStayOnlyWhereTheyWere) {
    TestClient c = as(owner, company);
    auto form = base_form();
    Goods g{"", "0", "0", "", "ignored"};
    g.product = std::to_string(cotton);
    add_goods(form, {g, Goods{"", "0", "0", "", "pcs"}});
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    int64_t id = last_invoice();
    auto rows = items(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s("description"), "Cotton Towel");
    EXPECT_EQ(rows[0].s("unit"), "pcs");
    EXPECT_EQ(rows[0].s("hsn_code"), "6302");
    EXPECT_EQ(rows[0].d("cost_price"), 40);
    EXPECT_EQ(rows[0].s("uqc"), "PCS");
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 0);

    exec("UPDATE products SET is_active = 0 WHERE id = ?", {cotton});
    set(form, "invoice_no", invoice(id)->s("invoice_no"));
    ASSERT_EQ(c.post_form("/invoices/" + std::to_string(id) + "/edit", form)->status, 302);
    set(form, "invoice_no", "");
    auto r = c.post_form("/invoices/new", form);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, "Choose an active product belonging to this company."));
}

// ---------------------------------------------------------------- type, currency, rate

TEST_F(InvoiceForm, EditKeepsTheTypeAndDomesticIsAlwaysRupeesAtAFixedRate) {
    TestClient c = as(owner, company);
    auto form = base_form("domestic");
    set(form, "currency", "USD");
    set(form, "exchange_rate", "90");
    set(form, "country_destination", "Japan");
    add_goods(form, {{"Towel", "1", "5"}});
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    int64_t id = last_invoice();
    auto row = invoice(id);
    EXPECT_EQ(row->s("invoice_type"), "domestic");
    EXPECT_EQ(row->s("currency"), "INR");
    EXPECT_EQ(row->d("exchange_rate"), 1);
    EXPECT_EQ(row->s("exchange_rate_source"), "fixed");
    EXPECT_EQ(row->s("country_destination"), "");
    EXPECT_EQ(row->s("invoice_no"), "DOM/1/26-27");

    set(form, "invoice_type", "export");
    set(form, "invoice_no", "DOM/1/26-27");
    ASSERT_EQ(c.post_form("/invoices/" + std::to_string(id) + "/edit", form)->status, 302);
    EXPECT_EQ(invoice(id)->s("invoice_type"), "domestic");
    EXPECT_EQ(invoice(id)->s("currency"), "INR");

    auto exp = base_form();
    set(exp, "currency", "INR");
    set(exp, "exchange_rate", "");
    add_goods(exp, {{"Towel", "1", "5"}});
    ASSERT_EQ(c.post_form("/invoices/new", exp)->status, 302);
    EXPECT_EQ(invoice(last_invoice())->s("exchange_rate_source"), "fixed");
    EXPECT_EQ(invoice(last_invoice())->d("exchange_rate"), 1);
}

TEST_F(InvoiceForm, TheExchangeRateKeepsItsSourceUntilAnotherRateIsTyped) {
    TestClient c = as(owner, company);
    auto form = base_form();
    set(form, "exchange_rate", "83.12345649");  // kept to six places
    set(form, "exchange_rate_source", "live");
    set(form, "exchange_rate_updated", std::string(45, 'T'));
    add_goods(form, {{"Towel", "1", "5"}});
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    int64_t id = last_invoice();
    auto row = invoice(id);
    EXPECT_DOUBLE_EQ(row->d("exchange_rate"), 83.123456);
    EXPECT_EQ(row->s("exchange_rate_source"), "live");
    EXPECT_EQ(row->s("exchange_rate_updated"), std::string(40, 'T'));

    std::string edit = "/invoices/" + std::to_string(id) + "/edit";
    set(form, "invoice_no", row->s("invoice_no"));
    set(form, "exchange_rate", "83.123456");
    set(form, "exchange_rate_source", "");
    ASSERT_EQ(c.post_form(edit, form)->status, 302);
    EXPECT_EQ(invoice(id)->s("exchange_rate_source"), "live");
    EXPECT_EQ(invoice(id)->s("exchange_rate_updated"), std::string(40, 'T'));

    set(form, "exchange_rate", "84");
    ASSERT_EQ(c.post_form(edit, form)->status, 302);
    EXPECT_EQ(invoice(id)->s("exchange_rate_source"), "manual");
    EXPECT_NE(invoice(id)->s("exchange_rate_updated").find(", "), std::string::npos);

    // A blank rate takes the saved live rate with its own time.
    std::time_t now = std::time(nullptr);
    std::ofstream(srv().data_dir() / "live_rates.json")
        << R"({"rates": {"USD": {"inr": 83.2547123, "updated_at": 1772701500}}, "fetched_at": )" << now << "}";
    set(form, "exchange_rate", "");
    ASSERT_EQ(c.post_form(edit, form)->status, 302);
    EXPECT_DOUBLE_EQ(invoice(id)->d("exchange_rate"), 83.254712);
    EXPECT_EQ(invoice(id)->s("exchange_rate_source"), "live");
    std::tm tm{};
    std::time_t at = 1772701500;
    localtime_r(&at, &tm);
    EXPECT_NE(invoice(id)->s("exchange_rate_updated").find("Mar 2026, "), std::string::npos);
}

// ---------------------------------------------------------------- copy, access

TEST_F(InvoiceForm, ACopyCarriesTheGoodsAndPartiesButNotTheNumbersDatesOrRate) {
    TestClient c = as(owner, company);
    auto form = base_form();
    set(form, "other_reference", "REF-OTHER");
    set(form, "buyer_order_no", "PO-77");
    set(form, "vehicle_no", "TN01AB1234");
    set(form, "lr_no", "LR-5");
    set(form, "port_of_loading", "Chennai Port");
    set(form, "freight", "12.5");
    set(form, "g_transporter_name", "Swift Movers");
    add_goods(form, {{"Bath towel", "3", "9.5"}});
    add_packing(form, {Packing{"AE-1", "Carton", "Towels", "3", "9", "10"}});
    ASSERT_EQ(c.post_form("/invoices/new", form)->status, 302);
    int64_t id = last_invoice();
    drain(c);

    auto r = c.get("/invoices/new?copy=" + std::to_string(id));
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, "Copied from invoice EXP/1/26-27. Check the date, the rates and the shipment details, then save."))
        << said_text(c, r);
    for (const char* kept : {"Chennai Port", "Bath towel", "AE-1", "Meena Stores", "12.5", "Swift Movers"})
        EXPECT_NE(r->body.find(kept), std::string::npos) << kept;
    for (const char* skipped : {"REF-OTHER", "PO-77", "TN01AB1234", "LR-5", "83.5"})
        EXPECT_EQ(r->body.find(skipped), std::string::npos) << skipped;

    int64_t foreign = insert("INSERT INTO invoices (company_id, invoice_no, invoice_date, token) VALUES (?, 'F1', "
                             "'2026-05-01', 'foreign')",
                             {other_company});
    EXPECT_EQ(c.get("/invoices/new?copy=" + std::to_string(foreign))->status, 404);
    EXPECT_EQ(c.get("/invoices/" + std::to_string(foreign) + "/edit")->status, 404);
    auto cust = base_form();
    set(cust, "customer_id", std::to_string(other_customer));
    EXPECT_EQ(c.post_form("/invoices/new", cust)->status, 404);
}

TEST_F(InvoiceForm, StaffChangeOnlyTheirOwnInvoices) {
    TestClient boss = as(owner, company);
    auto form = base_form();
    add_goods(form, {{"Towel", "1", "5"}});
    ASSERT_EQ(boss.post_form("/invoices/new", form)->status, 302);
    int64_t owners = last_invoice();
    TestClient s = as(staff, company);
    auto r = s.get("/invoices/" + std::to_string(owners) + "/edit");
    EXPECT_EQ(r->status, 403);
    ASSERT_EQ(s.post_form("/invoices/new", form)->status, 302);
    int64_t mine = last_invoice();
    EXPECT_EQ(invoice(mine)->i("created_by"), staff);
    EXPECT_EQ(s.get("/invoices/" + std::to_string(mine) + "/edit")->status, 200);
}

TEST_F(InvoiceForm, TheFormShowsItsStartingValuesAndTheDefaultPaymentTerms) {
    exec("UPDATE companies SET default_payment_terms = '  30 days  ' WHERE id = ?", {company});
    TestClient c = as(owner, company);
    auto r = c.get("/invoices/new?type=domestic");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("name=\"invoice_type\" value=\"domestic\""), std::string::npos);
    EXPECT_NE(r->body.find("value=\"30 days\""), std::string::npos);
    EXPECT_NE(r->body.find("placeholder=\"DOM/"), std::string::npos);
    EXPECT_EQ(invoices::default_payment_terms(*company_row(company)), "30 days");
    auto without = srv().db()->query_one("SELECT id, company_name FROM companies WHERE id = ?", {company});
    EXPECT_EQ(invoices::default_payment_terms(*without), "D.A");
}

// A company's address takes several lines; the e-invoice seller address is a
// one-line box. It shows the lines joined with ", ", and the form sent back
// as a browser sends a one-line box (line breaks taken out) saves them so.
TEST_F(InvoiceForm, TheSellerAddressForTheEInvoiceKeepsTheCompanysAddressLinesApart) {
    exec("UPDATE companies SET address = ? WHERE id = ?",
         {std::string("Kornstrasse 41\n28201 Bremen\nGermany"), company});
    TestClient c = as(owner, company);
    auto r = c.get("/invoices/new?type=domestic");
    ASSERT_EQ(r->status, 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r->body, m, std::regex("name=\"g_seller_address\" value=\"([^\"]*)\"")));
    std::string shown = m[1].str();
    EXPECT_EQ(shown, "Kornstrasse 41, 28201 Bremen, Germany");
    std::erase(shown, '\n');
    std::erase(shown, '\r');
    auto form = base_form("domestic");
    add_goods(form, {{"Towel", "1", "100.00"}});
    set(form, "g_seller_address", shown);
    post(c, "/invoices/new", form);
    EXPECT_NE(invoice(last_invoice())->s("gst_details").find("\"address\":\"Kornstrasse 41, 28201 Bremen, Germany\""),
              std::string::npos)
        << invoice(last_invoice())->s("gst_details");
}

}  // namespace
}  // namespace vl::test
