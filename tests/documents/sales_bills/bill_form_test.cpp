// The bill form's save through the real server and a real billing.db: the
// roundings of a sales bill, its number, its item rows and GST, an older
// purchase bill's typed tax rows, the conversion of an older single-item
// sales bill, and every refusal leaving the whole database as it was.
#include <gtest/gtest.h>

#include <thread>

#include "core/web/row_json.h"

#include "documents/sales_bills/form/bill_form.h"
#include "tests/documents/sales_bills/bill_fixture.h"

namespace vl::test {
namespace {

// ---------------------------------------------------------------- roundings

TEST_F(BillTest, GrandTotalIsRoundedToWholeRupeesOnlyOnRupeeBills) {
    // The subtotal is the items alone, while grand is the items plus charges after rounding, and
    // round_off is what the rounding added or took away.
    struct Case {
        const char* currency;
        std::string rate, charges;
        double grand, round_off, subtotal;
    };
    // On rupee bills 1234.50 goes up to 1235 with a round-off of 0.50, and 1234.49 goes down to
    // 1234 with -0.49. In the third case neither part decides it alone: 1200 plus charges of 34.5
    // makes 1234.50, which becomes 1235 while the subtotal stays 1200. The dollar bill keeps its
    // 1234.50.
    const Case cases[] = {
        {"INR", "1234.50", "0", 1235.00, 0.50, 1234.50},
        {"INR", "1234.49", "0", 1234.00, -0.49, 1234.49},
        {"INR", "1200", "34.5", 1235.00, 0.50, 1200.00},
        {"USD", "1234.50", "0", 1234.50, 0.0, 1234.50},
    };
    TestClient c = as(owner, company);
    int n = 0;
    for (const auto& k : cases) {
        // A new number each time, since the earlier cases were saved and a repeated number would
        // be refused.
        auto form = sales_form("R-" + std::to_string(++n));
        set(form, "currency", k.currency);
        set(form, "other_charges", k.charges);
        add_items(form, {{"Towel", "1", k.rate}});
        auto r = c.post_form("/bills/sales/new", form);
        ASSERT_EQ(r->status, 302) << k.rate << said_text(c, r);
        EXPECT_EQ(location(r), "/bills/sales");
        auto b = sales_bill(last("sales_bills"));
        EXPECT_DOUBLE_EQ(b->d("grand_total"), k.grand) << k.currency << " " << k.rate;
        EXPECT_DOUBLE_EQ(b->d("round_off"), k.round_off) << k.currency << " " << k.rate;
        EXPECT_DOUBLE_EQ(b->d("items_subtotal"), k.subtotal);
        // A sales bill keeps its GST on the item rows, so the list of typed tax rows stays empty.
        EXPECT_EQ(b->s("taxes_json"), "[]");
        EXPECT_EQ(b->s("description"), "Towel");
        EXPECT_EQ(b->i("created_by"), owner);
        auto said = messages(c);
        EXPECT_NE(std::find(said.begin(), said.end(), "Sales Bill saved."), said.end());
    }
}

// ---------------------------------------------------------------- number

TEST_F(BillTest, SalesBillNumberIsUniqueInTheCompanyWithoutRegardToCase) {
    TestClient c = as(owner, company);
    auto first = sales_form("INV-7");
    add_items(first, {{"Towel", "1", "10"}});
    ASSERT_EQ(c.post_form("/bills/sales/new", first)->status, 302);
    // Taken before the other company saves its own bill, after which last() would name that one.
    int64_t id = last("sales_bills");

    const std::string before = dump();
    // Differs from the saved number in both case and outer spaces. The sentence expected below
    // shows that the spaces are cut off while the typed case is kept.
    auto again = sales_form(" inv-7 ");
    add_items(again, {{"Towel", "1", "10"}});
    auto r = c.post_form("/bills/sales/new", again);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, "Sales bill number inv-7 already exists. Use a different number.")) << said_text(c, r);
    EXPECT_EQ(dump(), before);

    // The same number in another company is fine.
    TestClient o = as(other_owner, other_company);
    EXPECT_EQ(o.post_form("/bills/sales/new", again)->status, 302);
    // An edited bill keeps its own number.
    auto edit = sales_form("inv-7");
    // The new number differs from the stored INV-7 only in case, so the check for duplicates has
    // to leave out the bill being edited, and the new spelling has to be stored.
    add_items(edit, {{"Towel", "2", "10"}});
    EXPECT_EQ(c.post_form("/bills/sales/" + std::to_string(id) + "/edit", edit)->status, 302);
    EXPECT_EQ(sales_bill(id)->s("bill_no"), "inv-7");
    EXPECT_EQ(sales_bill(id)->i("updated_by"), owner);
}

TEST_F(BillTest, TwoSavesOfOneNumberAtOnceKeepOneBill) {
    // One round may let the two posts run one after the other, so the race is tried five times,
    // each with a number not used before.
    for (int round = 0; round < 5; ++round) {
        const std::string number = "SAME-" + std::to_string(round);
        // Two signed-in clients, so that neither post has to wait for the other on a shared
        // client.
        TestClient a = as(owner, company), b = as(owner, company);
        auto form = sales_form(number);
        add_items(form, {{"", "1", "10", "0", "", std::to_string(towel)}});
        // Each thread writes its own element, and both are read only after the joins, so no lock
        // is needed.
        int statuses[2] = {0, 0};
        std::thread t1([&] { statuses[0] = a.post_form("/bills/sales/new", form)->status; });
        std::thread t2([&] { statuses[1] = b.post_form("/bills/sales/new", form)->status; });
        t1.join();
        t2.join();
        EXPECT_EQ(count("SELECT COUNT(*) FROM sales_bills WHERE bill_no = ?", {number}), 1) << number;
        // One saved (redirect), the other shown again with the sentence.
        EXPECT_EQ(std::min(statuses[0], statuses[1]), 200) << number;
        EXPECT_EQ(std::max(statuses[0], statuses[1]), 302) << number;
    }
    // Each saved bill took its one towel, no more.
    EXPECT_DOUBLE_EQ(on_hand(towel), 45);
}

// ---------------------------------------------------------------- item rows

TEST_F(BillTest, RowsCountBlankOnesAndAtMostAHundred) {
    TestClient c = as(owner, company);
    // A hundred blank rows and one good one make 101, so the limit counts rows as posted, before
    // blank ones are dropped.
    auto over = sales_form();
    for (int i = 0; i < 100; ++i) add_items(over, {Item{}});
    add_items(over, {{"Towel", "1", "10"}});
    const std::string before = dump();
    auto r = c.post_form("/bills/sales/new", over);
    EXPECT_TRUE(said(c, r, "Check that every item row has all its values (up to 100 rows).")) << said_text(c, r);
    EXPECT_EQ(dump(), before);
    // The rows come back in their places, blank ones included.
    EXPECT_EQ(values_of(r->body, "si_desc").size(), 101u);

    // 50 blank, one good and 49 blank rows make exactly 100, the largest number accepted. Only the
    // good one is stored, and its place among the blank ones does not matter.
    auto full = sales_form();
    for (int i = 0; i < 50; ++i) add_items(full, {Item{}});
    add_items(full, {{"Towel", "1", "10"}});
    for (int i = 0; i < 49; ++i) add_items(full, {Item{}});
    ASSERT_EQ(c.post_form("/bills/sales/new", full)->status, 302);
    EXPECT_EQ(items(last("sales_bills")).size(), 1u);
}

TEST_F(BillTest, GstSplitFollowsTheStatesAndNeedsThemOnlyForTaxedRows) {
    // The amounts are read only when saved is true; in the refused cases they are just filled with
    // zeros.
    struct Case {
        const char* name;
        std::string business_state, buyer_state, gst;
        bool saved;
        double taxable, cgst, sgst, igst;
    };
    // Every row is 2 x 50 = 100 taxable. At 5 percent the same state splits the tax into 2.50 CGST
    // and 2.50 SGST, and another state puts the full 5 into IGST. States match without regard to
    // case or outer spaces, as "tamil nadu " shows. With zero GST there is nothing to split, so a
    // missing state on either side does not stop the save.
    const Case cases[] = {
        {"zero GST without a buyer state", "Tamil Nadu", "", "0", true, 100, 0, 0, 0},
        {"taxed row without a buyer state", "Tamil Nadu", "", "5", false, 0, 0, 0, 0},
        {"same state in other case", "Tamil Nadu", "tamil nadu ", "5", true, 100, 2.5, 2.5, 0},
        {"other state", "Tamil Nadu", "Karnataka", "5", true, 100, 0, 0, 5},
        {"no business state, zero GST", "", "Karnataka", "0", true, 100, 0, 0, 0},
        {"no business state, taxed", "", "Karnataka", "12", false, 0, 0, 0, 0},
    };
    TestClient c = as(owner, company);
    int n = 0;
    for (const auto& k : cases) {
        // Changed before the dump below is taken; otherwise the test's own update would look like
        // a write by the refused save.
        exec("UPDATE companies SET gst_state = ? WHERE id = ?", {k.business_state, company});
        auto form = sales_form("G-" + std::to_string(++n));
        set(form, "bill_to_state", k.buyer_state);
        set(form, "bill_to_city", "");
        add_items(form, {{"Towel", "2", "50", k.gst}});
        const std::string before = dump();
        auto r = c.post_form("/bills/sales/new", form);
        if (!k.saved) {
            // The page writes the apostrophe as an entity.
            EXPECT_EQ(r->status, 200) << k.name;
            EXPECT_TRUE(said(c, r, "Set your business state in Settings and choose the buyer&apos;s state to work out GST."))
                << k.name << said_text(c, r);
            EXPECT_EQ(dump(), before) << k.name;
            // Nothing was saved, so last() would name the bill of an earlier case and the checks
            // below would read the wrong rows.
            continue;
        }
        ASSERT_EQ(r->status, 302) << k.name << said_text(c, r);
        auto rows = items(last("sales_bills"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_DOUBLE_EQ(rows[0].d("taxable"), k.taxable) << k.name;
        EXPECT_DOUBLE_EQ(rows[0].d("cgst"), k.cgst) << k.name;
        EXPECT_DOUBLE_EQ(rows[0].d("sgst"), k.sgst) << k.name;
        EXPECT_DOUBLE_EQ(rows[0].d("igst"), k.igst) << k.name;
        // Neither unit nor UQC was posted, so both are filled in by the save.
        EXPECT_EQ(rows[0].s("unit"), "Nos");
        EXPECT_EQ(rows[0].s("uqc"), "NOS");
    }
}

TEST_F(BillTest, AProductRowTakesItsValuesAndArchivedProductsStayOnlyWhereTheyWere) {
    TestClient c = as(owner, company);
    auto form = sales_form();
    // Only the product, quantity, rate and a zero GST are posted. The description, HSN code and
    // unit expected below come from the product, and the cost price of 40 from its purchase price.
    add_items(form, {{"", "3", "60", "0", "", std::to_string(towel)}});
    ASSERT_EQ(c.post_form("/bills/sales/new", form)->status, 302);
    int64_t id = last("sales_bills");
    auto rows = items(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s("description"), "Cotton Towel");
    EXPECT_EQ(rows[0].s("hsn_code"), "6302");
    EXPECT_EQ(rows[0].s("unit"), "pcs");
    EXPECT_DOUBLE_EQ(rows[0].d("cost_price"), 40);
    // The sale of 3 leaves 50 - 3 = 47.
    EXPECT_DOUBLE_EQ(on_hand(towel), 47);

    // Archived only after the bill holds it, so the edit that follows keeps a product it already
    // had, while the new bills further down would be adding one.
    exec("UPDATE products SET is_active = 0 WHERE id = ?", {towel});
    auto edit = sales_form();
    add_items(edit, {{"", "4", "60", "0", "", std::to_string(towel)}});
    EXPECT_EQ(c.post_form("/bills/sales/" + std::to_string(id) + "/edit", edit)->status, 302);
    // The edit changes the quantity from 3 to 4 and the stock is 50 - 4 = 46. If the edit added to
    // the first movement without replacing it, this would be 43.
    EXPECT_DOUBLE_EQ(on_hand(towel), 46);

    // An archived product, one of another company and an id that is no number are all answered
    // with the same sentence. SB-2 can be used three times because none of the saves goes through.
    for (std::string pid : {std::to_string(towel), std::to_string(other_product), std::string("x1")}) {
        auto another = sales_form("SB-2");
        add_items(another, {{"", "1", "60", "0", "", pid}});
        auto r = c.post_form("/bills/sales/new", another);
        EXPECT_TRUE(said(c, r, "Choose an active product belonging to this company.")) << pid << said_text(c, r);
    }
}

TEST_F(BillTest, NotEnoughStockRefusesTheWholeSave) {
    TestClient c = as(owner, company);
    auto form = sales_form();
    // One more than the 50 in stock, the smallest whole quantity that has to be refused.
    add_items(form, {{"", "51", "10", "0", "", std::to_string(towel)}});
    const std::string before = dump();
    auto r = c.post_form("/bills/sales/new", form);
    EXPECT_TRUE(said(c, r, "Not enough stock for Cotton Towel. Available: 50 pcs.")) << said_text(c, r);
    EXPECT_EQ(dump(), before);
}

// ---------------------------------------------------------------- refusals

TEST_F(BillTest, EveryRefusalLeavesTheDatabaseAsItWasAndKeepsWhatWasTyped) {
    using Change = std::function<void(httplib::Params&)>;
    // The change is made to a fresh sales_form, which has no item rows. An empty sentence means
    // that the case requires some message without fixing its words.
    struct Refusal {
        const char* name;
        Change change;
        std::string sentence;
    };
    // Adds a row at each call and does not replace earlier ones, so a case can build several rows
    // by calling it again.
    auto one = [](httplib::Params& p, Item i) { add_items(p, {i}); };
    const std::vector<Refusal> cases = {
        {"empty number", [](auto& p) { set(p, "bill_no", "  "); }, "Enter a bill number of 1 to 80 characters."},
        {"long number", [](auto& p) { set(p, "bill_no", std::string(81, '7')); },
         "Enter a bill number of 1 to 80 characters."},
        {"bad date", [](auto& p) { set(p, "bill_date", "2026-02-30"); }, "Enter the bill date as DD/MM/YYYY."},
        {"currency", [](auto& p) { set(p, "currency", "XYZ"); }, "Choose a currency from the list."},
        {"notes", [](auto& p) { set(p, "notes", std::string(4001, 'n')); }, "The description or notes are too long."},
        {"charges text", [](auto& p) { set(p, "other_charges", "ten"); }, "Other charges must be a number."},
        {"charges negative", [](auto& p) { set(p, "other_charges", "-1"); },
         "Quantity, unit price, and other charges cannot be negative."},
        {"party text", [](auto& p) { set(p, "party_id", "abc"); }, "Choose a valid customer or supplier."},
        {"bill-to GSTIN", [](auto& p) { set(p, "bill_to_gst", "12345"); },
         "Bill To GST number must be a valid 15-character GST number, or left blank."},
        {"bill-to e-mail", [](auto& p) { set(p, "bill_to_email", "a@b"); },
         "Enter a valid Bill To e-mail or leave it blank."},
        {"bill-to e-mail long", [](auto& p) { set(p, "bill_to_email", std::string(250, 'a') + "@b.in"); },
         "The Bill To e-mail is too long."},
        {"bill-to address", [](auto& p) { set(p, "bill_to_address", std::string(4001, 'a')); },
         "Bill To address is too long."},
        {"ship-to address",
         [](auto& p) {
             // An unticked checkbox sends no field at all, so the name is removed to say that the
             // ship-to address is a separate one.
             p.erase("ship_to_same");
             set(p, "ship_to_address", std::string(4001, 'a'));
         },
         "Ship To address is too long."},
        {"no rows", [](auto&) {}, "Add at least one item with a description, quantity and rate."},
        {"lists of other lengths", [](auto& p) { p.emplace("si_desc", "x"); },
         "Check that every item row has all its values (up to 100 rows)."},
        {"no description", [&](auto& p) { one(p, {"", "1", "5"}); }, "Every item needs a description."},
        {"long description", [&](auto& p) { one(p, {std::string(501, 'd'), "1", "5"}); },
         "An item description, detail line or unit is too long."},
        {"zero quantity", [&](auto& p) { one(p, {"Towel", "0", "5"}); }, "Enter a quantity greater than 0 for Towel."},
        {"quantity that rounds to nothing", [&](auto& p) { one(p, {"Towel", "0.0001", "5"}); },
         "Enter a quantity greater than 0 for Towel."},
        {"total beyond the limit",
         [&](auto& p) {
             // Each row is 1,000,000 x 5,000 = 5,000,000,000, and 21 of them make 105,000,000,000,
             // which the sentence writes with Indian digit grouping as 1,05,00,00,00,000.00.
             for (int i = 0; i < 21; ++i) one(p, {"Big", "1000000", "5000"});
         },
         "The bill total 1,05,00,00,00,000.00 is too large. Please check the quantities and rates."},
        {"number naming no file", [](auto& p) { set(p, "bill_no", "-"); },
         "A number needs at least one letter or digit (A-Z, 0-9), so that its PDF can be named."},
        {"quantity text", [&](auto& p) { one(p, {"Towel", "two", "5"}); }, "Quantity must be a number."},
        {"rate text", [&](auto& p) { one(p, {"Towel", "1", "five"}); }, "Rate must be a number."},
        {"discount text", [&](auto& p) { one(p, {"Towel", "1", "5", "0", "half"}); }, "Discount must be a number."},
        {"GST over 100", [&](auto& p) { one(p, {"Towel", "1", "5", "101"}); },
         "Discount and GST must be from 0 to 100 percent."},
        {"HSN", [&](auto& p) { one(p, {"Towel", "1", "5", "0", "", "", "12"}); }, "HSN code must contain 4 to 8 digits."},
        {"vehicle", [&](auto& p) {
             // The row is a good one, so that the vehicle number is what gets refused and not a
             // missing item.
             one(p, {"Towel", "1", "5"});
             set(p, "vehicle_no", "12");
         },
         ""},
        {"good row then a bad one", [&](auto& p) {
             // The first row could be saved on its own. The dump shows that it leaves nothing
             // behind when the second is refused.
             one(p, {"Towel", "1", "5"});
             one(p, {"Sheet", "-1", "5"});
         },
         ""},
    };
    TestClient c = as(owner, company);
    for (const auto& k : cases) {
        // Built anew for every case, so one case's bad value cannot be the reason for the next
        // refusal. Most cases share the number SB-1, which stays free as long as nothing is saved.
        auto form = sales_form();
        k.change(form);
        const std::string before = dump();
        auto r = c.post_form("/bills/sales/new", form);
        // Stops here when the request got no response, since the lines below read through r.
        ASSERT_TRUE(r) << k.name;
        // A refusal shows the form again with 200; a redirect would mean that the bill was saved.
        EXPECT_EQ(r->status, 200) << k.name;
        auto said_now = messages(c, r);
        ASSERT_FALSE(said_now.empty()) << k.name;
        if (!k.sentence.empty()) EXPECT_TRUE(said(c, r, k.sentence)) << k.name << ": " << said_text(c, r);
        EXPECT_EQ(dump(), before) << k.name;
        // What was typed comes back.
        EXPECT_NE(r->body.find("value=\"" + std::string(form.find("bill_date")->second) + "\""), std::string::npos)
            << k.name;
    }
}

// ---------------------------------------------------------------- older purchase bills

TEST_F(BillTest, PurchaseTaxRowsAreStoredInTheirOneTextForm) {
    TestClient c = as(owner, company);
    auto form = purchase_form();
    // Five rows in, four stored: the name is trimmed, a named tax with an empty rate counts as 0,
    // and the wholly blank row is dropped. The rate of 1000 is the highest allowed, and the Tamil
    // name checks text outside ASCII.
    add_taxes(form, {{" CGST ", ""}, {"", ""}, {"SGST", "9"}, {"Cess", "1000"}, {"நீர்", "2.5"}});
    auto r = c.post_form("/bills/purchase/new", form);
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    EXPECT_EQ(location(r), "/bills/purchase");
    auto b = purchase_bill(last("purchase_bills"));
    EXPECT_EQ(b->s("taxes_json"),
              R"([{"name": "CGST", "rate": 0.0}, {"name": "SGST", "rate": 9.0}, {"name": "Cess", "rate": 1000.0}, )"
              R"({"name": "\u0ba8\u0bc0\u0bb0\u0bcd", "rate": 2.5}])");
    // Only the supplier's id was posted; the name on the bill comes from the supplier's record.
    EXPECT_EQ(b->s("supplier_name"), "Ravi Yarns");
    EXPECT_EQ(b->i("created_by"), owner);
    EXPECT_TRUE(said(c, r, "Purchase Bill saved.") || !messages(c).empty());

    struct Refusal {
        std::vector<std::pair<std::string, std::string>> taxes;
        std::string sentence;
    };
    // Twenty blank rows and one real one make 21. Blank rows count towards the limit of 20 here
    // although a saved bill drops them, just as blank item rows count on a sales bill.
    std::vector<std::pair<std::string, std::string>> twenty_one(20, {"", ""});
    twenty_one.push_back({"GST", "5"});
    // The values lie just outside the limits where there is one: 1000.01 over 1000, and a name of
    // 61 characters over 60. A rate without a name is refused, while a name without a rate was
    // accepted above.
    const Refusal cases[] = {
        {twenty_one, "Check the tax rows and use no more than 20."},
        {{{"Cess", "1000.01"}}, "Cess percentage must be from 0 to 1000."},
        {{{"Cess", "-1"}}, "Cess percentage must be from 0 to 1000."},
        {{{"Cess", "abc"}}, "Cess percentage must be a number."},
        {{{"", "5"}}, "Enter a tax name of 1 to 60 characters."},
        {{{std::string(61, 'x'), "5"}}, "Enter a tax name of 1 to 60 characters."},
    };
    for (const auto& k : cases) {
        auto f = purchase_form("PB-2");
        add_taxes(f, k.taxes);
        const std::string before = dump();
        auto res = c.post_form("/bills/purchase/new", f);
        EXPECT_TRUE(said(c, res, k.sentence)) << k.sentence << said_text(c, res);
        EXPECT_EQ(dump(), before);
    }
    // The lists must pair up.
    auto odd = purchase_form("PB-3");
    // One name and no rate at all. A row with an empty rate still sends both fields, so this
    // differs from the CGST row that was accepted above.
    odd.emplace("tax_name", "CGST");
    auto res = c.post_form("/bills/purchase/new", odd);
    EXPECT_TRUE(said(c, res, "Check the tax rows and use no more than 20.")) << said_text(c, res);
}

TEST_F(BillTest, PurchaseBillNeedsASupplierAndPutsItsQuantityIntoStock) {
    TestClient c = as(owner, company);
    auto form = purchase_form();
    // A missing supplier is a mistake in the form and is answered with a sentence. A supplier of
    // another company, tried next, is answered with 404 as if it did not exist.
    form.erase("party_id");
    auto r = c.post_form("/bills/purchase/new", form);
    EXPECT_TRUE(said(c, r, "Choose a supplier from the Suppliers list.")) << said_text(c, r);
    set(form, "party_id", std::to_string(other_supplier));
    EXPECT_EQ(c.post_form("/bills/purchase/new", form)->status, 404);

    auto good = purchase_form();
    set(good, "product_id", std::to_string(towel));
    ASSERT_EQ(c.post_form("/bills/purchase/new", good)->status, 302);
    auto b = purchase_bill(last("purchase_bills"));
    // purchase_form posts no description, so this one comes from the product.
    EXPECT_EQ(b->s("description"), "Cotton Towel");
    // The form buys 2, so the stock rises from 50 to 52.
    EXPECT_DOUBLE_EQ(on_hand(towel), 52);
    // Staff never reach purchase bills.
    TestClient s = as(staff, company);
    // Both the page and the post are tried, because closing the page alone would not stop a post
    // sent directly.
    EXPECT_EQ(s.get("/bills/purchase/new")->status, 403);
    EXPECT_EQ(s.post_form("/bills/purchase/new", good)->status, 403);
}

// ---------------------------------------------------------------- older single-item sales bills

TEST_F(BillTest, AnOlderSingleItemBillBecomesAnItemRowBillAtItsFirstSave) {
    // Written straight into the table in the older form: the product, quantity and price sit on
    // the bill itself, there are no item rows, and no stock movement goes with it, so the towel
    // still counts 50.
    int64_t id = insert(
        "INSERT INTO sales_bills (company_id, bill_no, bill_date, product_id, quantity, unit_price, other_charges, "
        "taxes_json, cost_price, customer_id, created_by) VALUES (?, 'OLD-1', '2026-04-01', ?, 2, 50, 10, "
        "'[{\"name\": \"SGST\", \"rate\": 9.0}]', 40, ?, ?)",
        {company, towel, customer, owner});
    TestClient c = as(owner, company);
    // The page shows the one row made from the bill and the older total.
    auto view = c.get("/bills/sales/" + std::to_string(id));
    ASSERT_EQ(view->status, 200);
    // The older total puts the tax on the goods and the charges together: (2 x 50 + 10) x 1.09 =
    // 119.90. Taxing the goods alone would give 119.00.
    EXPECT_NE(view->body.find("119.90"), std::string::npos);
    // The form shows that row to be saved.
    auto page = c.get("/bills/sales/" + std::to_string(id) + "/edit");
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(values_of(page->body, "si_desc"), std::vector<std::string>{"Cotton Towel"});
    EXPECT_EQ(values_of(page->body, "si_qty"), std::vector<std::string>{"2"});
    // The one typed tax row of 9 percent has become the GST rate of the item row.
    EXPECT_EQ(values_of(page->body, "si_gst"), std::vector<std::string>{"9"});

    // Posted with GST 0 instead of the 9 the page offered, so the total expected after the save is
    // 2 x 50 + 10 = 110 and no longer 119.90.
    auto form = sales_form("OLD-1");
    add_items(form, {{"Cotton Towel", "2", "50", "0", "", std::to_string(towel)}});
    set(form, "other_charges", "10");
    ASSERT_EQ(c.post_form("/bills/sales/" + std::to_string(id) + "/edit", form)->status, 302);
    auto b = sales_bill(id);
    // The single-item columns are emptied at the save, as the goods now stand in an item row; left
    // filled, the same towels would be on the bill twice.
    EXPECT_TRUE(b->operator[]("product_id").is_null());
    EXPECT_DOUBLE_EQ(b->d("quantity"), 0);
    EXPECT_DOUBLE_EQ(b->d("unit_price"), 0);
    EXPECT_DOUBLE_EQ(b->d("cost_price"), 0);
    EXPECT_EQ(b->s("taxes_json"), "[]");
    EXPECT_DOUBLE_EQ(b->d("grand_total"), 110);
    EXPECT_EQ(items(id).size(), 1u);
    // The save takes out the bill's 2 towels once: 50 - 2 = 48.
    EXPECT_DOUBLE_EQ(on_hand(towel), 48);
}

// ---------------------------------------------------------------- who

TEST_F(BillTest, StaffChangeOnlyTheirOwnSalesBillsAndOtherCompaniesSeeNothing) {
    TestClient boss = as(owner, company);
    auto form = sales_form();
    add_items(form, {{"Towel", "1", "5"}});
    ASSERT_EQ(boss.post_form("/bills/sales/new", form)->status, 302);
    int64_t owners = last("sales_bills");
    const std::string path = "/bills/sales/" + std::to_string(owners);

    TestClient s = as(staff, company);
    // Staff may look at a bill made by someone else; only changing it is refused.
    EXPECT_EQ(s.get(path)->status, 200);
    auto r = s.get(path + "/edit");
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find("Staff can only change bills they created themselves."), std::string::npos);
    // Changing the status counts as changing the bill, so it is closed to staff as well, and not
    // just the edit page.
    EXPECT_EQ(s.post_form(path + "/status", {{"status", "cancelled"}})->status, 403);
    auto mine = sales_form("SB-9");
    add_items(mine, {{"Towel", "1", "5"}});
    ASSERT_EQ(s.post_form("/bills/sales/new", mine)->status, 302);
    EXPECT_EQ(sales_bill(last("sales_bills"))->i("created_by"), staff);
    // The same user and the same kind of page as the 403 above; the difference is who created the
    // bill.
    EXPECT_EQ(s.get("/bills/sales/" + std::to_string(last("sales_bills")) + "/edit")->status, 200);

    TestClient o = as(other_owner, other_company);
    // Members of another company get 404 where staff of this one got 403: to them the bill does
    // not exist at all.
    for (const std::string& p : {path, path + "/edit", path + "/open-pdf"}) EXPECT_EQ(o.get(p)->status, 404) << p;
    EXPECT_EQ(o.post_form(path + "/status", {{"status", "cancelled"}})->status, 404);
    EXPECT_EQ(o.post_form(path + "/delete", {})->status, 404);
    // A kind of bill that the address does not know is also a 404.
    EXPECT_EQ(o.get("/bills/other")->status, 404);
    // A customer of another company is not a party of this bill.
    auto theirs = sales_form("SB-10");
    add_items(theirs, {{"Towel", "1", "5"}});
    set(theirs, "party_id", std::to_string(other_customer));
    // Posted by the owner, who may create bills, so the 404 comes from the customer and not from
    // the user's role.
    EXPECT_EQ(boss.post_form("/bills/sales/new", theirs)->status, 404);
}

// ---------------------------------------------------------------- the store

// A writer that is not the form (an import job on a connection of its own)
// hands the store a draft of the same bill: it is stored as the form stores
// it, takes its goods out of stock and leaves the books marked stale.
TEST_F(BillTest, ADraftHandedToTheStoreOnItsOwnConnectionIsStoredAsTheFormStoresIt) {
    TestClient c = as(owner, company);
    auto form = sales_form("F-1");
    set(form, "other_charges", "12.5");
    set(form, "party_id", std::to_string(customer));
    // The first row has a rate with three decimals, a discount and GST, so its amounts need
    // rounding; the second has no product. Together they let the comparison below cover both kinds
    // of row.
    add_items(form, {{"", "3", "33.335", "18", "10", std::to_string(towel)}, {"Napkin", "2", "10.5", "5"}});
    ASSERT_EQ(c.post_form("/bills/sales/new", form)->status, 302);
    const int64_t by_form = last("sales_bills");
    // Both the head and the rows are kept from before the draft is stored. They serve as the
    // source of the draft and later as what it is compared with.
    const Row head = *sales_bill(by_form);
    const std::vector<Row> rows = items(by_form);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(on_hand(towel), 47);

    auto d = srv().db();
    {
        Transaction tx(*d);
        // The form's save may already have marked the books, so the mark is cleared here. The 1
        // expected at the end can then come only from the draft.
        d->execute("INSERT OR REPLACE INTO acc_state (company_id, dirty) VALUES (?, 0)", {company});
        tx.commit();
    }
    // Written inside the thread and read after the join. It stays 0 if the job fails.
    int64_t by_draft = 0;
    ASSERT_EQ(head.i("customer_id"), customer);
    std::thread job([&] {
        // An exception that left the thread's function would end the whole test program, so it is
        // caught here and reported as a failure of this test.
        try {
            auto own = srv().db();
            sales_bill_store::SalesBillDraft draft;
            // Every other value is copied from the form's bill, but the number must be new because
            // it is unique in the company.
            draft.bill_no = "F-2";
            draft.bill_date = head.s("bill_date");
            draft.currency = head.s("currency");
            draft.notes = head.s("notes");
            draft.customer_id = head.i("customer_id");
            draft.other_charges = head.d("other_charges");
            draft.bill_to = {head.s("bill_to_address"), head.s("bill_to_country"), head.s("bill_to_state"),
                             head.s("bill_to_city")};
            draft.ship_to = {head.s("ship_to_address"), head.s("ship_to_country"), head.s("ship_to_state"),
                             head.s("ship_to_city")};
            draft.bill_to_gst = head.s("bill_to_gst");
            draft.bill_to_email = head.s("bill_to_email");
            draft.ship_to_same = head.i("ship_to_same") != 0;
            for (const Row& r : rows) {
                sales_bill_store::SalesLine l;
                // The napkin row has NULL here, and the draft must leave the product unset;
                // reading it as a number would name a product that the row does not have.
                if (!r["product_id"].is_null()) l.product_id = r.i("product_id");
                l.description = r.s("description");
                l.detail = r.s("detail");
                l.hsn_code = r.s("hsn_code");
                l.unit = r.s("unit");
                l.uqc = r.s("uqc");
                l.quantity = r.d("quantity");
                l.rate = r.d("rate");
                l.discount_percent = r.d("discount_percent");
                l.gst_rate = r.d("gst_rate");
                l.cost_price = r.d("cost_price");
                // The draft carries the amounts of each line, so the writer has to work them out
                // before handing it over. The state flag is false because the seller and buyer are
                // in different states, which puts the tax into IGST.
                l.totals = gst_line_totals(Number(l.quantity), Number(l.rate), Number(l.discount_percent),
                                           Number(l.gst_rate), /*same_state: Tamil Nadu to Karnataka*/ false);
                draft.lines.push_back(l);
            }
            // Runs only after all lines have their own totals, since it adds them up. It needs the
            // currency too, as only rupee bills are rounded to whole rupees.
            const auto t = sales_bills::sales_totals(draft.lines, draft.other_charges, draft.currency);
            draft.items_subtotal = t.items_subtotal;
            draft.round_off = t.round_off;
            draft.grand_total = t.grand_total;
            // The names in kTextFields are also column names of sales_bills, and texts follows the
            // same order, so one index serves both.
            for (size_t i = 0; i < sales_bill_store::kTextCount; ++i)
                draft.texts[i] = head.s(std::string(sales_bill_store::kTextFields[i]));
            draft.include_signature = head.i("include_signature") != 0;
            draft.gst_details = head.s("gst_details");
            // Outside a transaction the store refuses to write at all.
            EXPECT_THROW(sales_bill_store::create(*own, company, owner, draft), std::logic_error);
            // Immediate takes SQLite's write lock at the start, so no other writer can come
            // between what the store reads and what it writes.
            Transaction tx(*own, Transaction::Immediate);
            by_draft = sales_bill_store::create(*own, company, owner, draft);
            // Until this commit the test's own connection cannot see the bill; leaving the block
            // without it would undo the write.
            tx.commit();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    job.join();
    // Also stops the test when the job failed, because by_draft is then still 0 and the bill read
    // below would not be there.
    ASSERT_GT(by_draft, by_form);

    // Compares whole rows as JSON, so a column added to the table later is checked as well unless
    // it is named in skip. The result is also returned, so that the caller can say which row
    // differed.
    auto same = [](const Row& a, const Row& b, std::initializer_list<const char*> skip) {
        nlohmann::json x = web::row_json(a), y = web::row_json(b);
        for (const char* k : skip) {
            x.erase(k);
            y.erase(k);
        }
        EXPECT_EQ(x, y);
        return x == y;
    };
    // Only what must or may differ between two bills is left out: identity, number and the record
    // of when and by whom it was changed. The creator is compared, as both were made for the same
    // owner.
    EXPECT_TRUE(same(head, *sales_bill(by_draft), {"id", "bill_no", "created_at", "updated_at", "updated_by"}));
    const std::vector<Row> drafted = items(by_draft);
    ASSERT_EQ(drafted.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(same(rows[i], drafted[i], {"id", "bill_id"})) << i;
    // The form's bill took 3 and the draft another 3: 50 - 6 = 44.
    EXPECT_DOUBLE_EQ(on_hand(towel), 44);
    EXPECT_EQ(count("SELECT dirty FROM acc_state WHERE company_id = ?", {company}), 1);

    // A bill the store rewrites, cancels and deletes keeps the stock in step.
    {
        Transaction tx(*d, Transaction::Immediate);
        // Cancelling gives back the draft's 3 towels, so 44 becomes 47; the form's bill keeps its
        // own 3.
        EXPECT_TRUE(sales_bill_store::set_status(*d, "sales", by_draft, company, "cancelled"));
        tx.commit();
    }
    EXPECT_DOUBLE_EQ(on_hand(towel), 47);
    {
        Transaction tx(*d, Transaction::Immediate);
        // Taking the bill out of cancelled removes its 3 towels from stock again, and deleting it
        // returns them, so the count ends at 47. Were the stock returned at only one of these
        // steps, or twice for one bill, it would not be 47.
        EXPECT_TRUE(sales_bill_store::set_status(*d, "sales", by_draft, company, "unpaid"));
        EXPECT_TRUE(sales_bill_store::remove(*d, "sales", by_draft, company));
        tx.commit();
    }
    EXPECT_DOUBLE_EQ(on_hand(towel), 47);
}

}  // namespace
}  // namespace vl::test
