// The sales bill read store on a billing.db made by init_db: the typed tax
// rows read and written in their one text form, the tax of a base, the row
// an older single-item bill is made of, and a bill's total.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "records/base/stored.h"
#include "records/sales_bills/sales_bill_store.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

using sales_bill_store::TaxRow;

// Each case is checked both ways: the rows must give exactly this text, and the text must give
// back equal rows.
TEST(TaxRowsText, WrittenByteForByte) {
    struct Case {
        std::vector<TaxRow> rows;
        const char* text;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{{"CGST", 9}, {"SGST", 9}}, R"([{"name": "CGST", "rate": 9.0}, {"name": "SGST", "rate": 9.0}])"},
        {{{"IGST", 2.5}}, R"([{"name": "IGST", "rate": 2.5}])"},
        {{{"Cess", 0}}, R"([{"name": "Cess", "rate": 0.0}])"},
        {{{"Big", 1000}}, R"([{"name": "Big", "rate": 1000.0}])"},
        {{{"Tiny", 0.00001}}, R"([{"name": "Tiny", "rate": 1e-05}])"},
        {{{"Small", 0.0001}}, R"([{"name": "Small", "rate": 0.0001}])"},
        {{{"Third", 1.0 / 3}}, R"([{"name": "Third", "rate": 0.3333333333333333}])"},
        {{{"கரி \"x\"\\", 5}}, R"([{"name": "\u0b95\u0bb0\u0bbf \"x\"\\", "rate": 5.0}])"},
        {{{"₹ cess 😀", 1}}, R"([{"name": "\u20b9 cess \ud83d\ude00", "rate": 1.0}])"},
        {{{"tab\there", 1}}, R"([{"name": "tab\there", "rate": 1.0}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sales_bill_store::tax_rows_json(c.rows), c.text);
        // The rates are compared as exact doubles. A third must therefore be printed with enough
        // digits to read back as the same value.
        EXPECT_EQ(sales_bill_store::stored_tax_rows(std::string_view(c.text)), c.rows) << c.text;
    }
}

TEST(TaxRowsText, ReadingRefusesWhatIsNotTheForm) {
    // Empty text and a NULL column both mean a bill without typed taxes, not an error.
    EXPECT_TRUE(sales_bill_store::stored_tax_rows(std::string_view("")).empty());
    EXPECT_TRUE(sales_bill_store::stored_tax_rows(Value()).empty());
    // Other keys are ignored; integers are numbers.
    EXPECT_EQ(sales_bill_store::stored_tax_rows(std::string_view(R"([{"rate": 5, "name": "GST", "note": 1}])")),
              (std::vector<TaxRow>{{"GST", 5}}));
    // All of these are valid JSON of the wrong shape: no list at the top, an entry that is no
    // object, a missing key, or a name or rate of the wrong type. The text null is refused too,
    // although a NULL column is read as no rows.
    const char* invalid[] = {
        R"({"name": "CGST", "rate": 9})", R"([1])", R"([{"name": "CGST"}])", R"([{"rate": 9}])",
        R"([{"name": 5, "rate": 9}])", R"([{"name": "CGST", "rate": "9"}])", R"([{"name": "CGST", "rate": true}])",
        R"([{"name": "CGST", "rate": null}])", R"("x")", R"(null)",
    };
    for (const char* raw : invalid) {
        // The message is checked as well as the type, which is why this is a try block and not
        // EXPECT_THROW. ADD_FAILURE is reached only when the reader accepted the text.
        try {
            sales_bill_store::stored_tax_rows(std::string_view(raw));
            ADD_FAILURE() << raw;
        } catch (const sales_bill_store::BadStoredTaxRows& e) {
            EXPECT_STREQ(e.what(), "A saved tax row is invalid. Edit the bill to correct it.") << raw;
        }
    }
    // Not JSON at all: the JSON reader's own words, not the sentence above.
    for (const char* raw : {"[{", "NaN", "[{\"name\": \"x\", \"rate\": Infinity}]", "abc"}) {
        // NaN and Infinity are not JSON numbers, so they land here with the cut-off text. The
        // exception type is the same as above, so a caller can catch both kinds in one place.
        try {
            sales_bill_store::stored_tax_rows(std::string_view(raw));
            ADD_FAILURE() << raw;
        } catch (const sales_bill_store::BadStoredTaxRows& e) {
            EXPECT_STRNE(e.what(), sales_bill_store::kBadTaxRow) << raw;
        }
    }
}

TEST(TaxRowsText, TaxOfABaseIsNotRounded) {
    // The rates add up to 18.5, and 18.5% of 110 is 20.35.
    std::vector<TaxRow> rows{{"CGST", 9}, {"SGST", 9}, {"Cess", 0.5}};
    EXPECT_EQ(sales_bill_store::tax_total(Decimal::from_text("110"), rows), Decimal::from_text("20.35"));
    // 9% of 0.01 is 0.0009, which rounding to two places would turn into 0. Rounding is left to
    // whoever uses the result.
    EXPECT_EQ(sales_bill_store::tax_total(Decimal::from_text("0.01"), {{"X", 9}}), Decimal::from_text("0.0009"));
    EXPECT_EQ(sales_bill_store::tax_total(Decimal::from_text("100"), {}), Decimal());
}

TEST(TaxRowsText, HeadsByName) {
    using H = sales_bill_store::TaxHead;
    // The head is found inside the name in either case. CGST wins when both names appear, and a
    // name with neither counts as integrated tax, which is why UTGST and Cess fall under igst.
    EXPECT_EQ(sales_bill_store::tax_head("CGST 9%"), H::cgst);
    EXPECT_EQ(sales_bill_store::tax_head("state sgst"), H::sgst);
    EXPECT_EQ(sales_bill_store::tax_head("UTGST"), H::igst);
    EXPECT_EQ(sales_bill_store::tax_head("Cess"), H::igst);
    EXPECT_EQ(sales_bill_store::tax_head("cgst+sgst"), H::cgst);
}

// Tests of reading sales bills from the tables. They cover two kinds: a bill with its own rows in
// sales_bill_items, and an older one whose single item sits in the header's columns. StockDb
// supplies the database and the company, and the helpers here make and read the older kind.
class SalesBillStore : public test::StockDb {
protected:
    // Writes a header with neither item rows nor grand_total, so the reader has to make up the
    // line and work out the total. The cost price is fixed at 40, and a product or description
    // left out tests the line's other sources.
    int64_t older_bill(double qty, double price, double other, const std::string& taxes,
                       std::optional<int64_t> product = std::nullopt, const std::string& description = "") {
        Transaction tx(*db);
        db->execute(
            "INSERT INTO sales_bills (company_id, bill_no, bill_date, quantity, unit_price, other_charges, "
            "taxes_json, product_id, description, cost_price) VALUES (?, ?, '2026-04-01', ?, ?, ?, ?, ?, ?, 40)",
            {company, "OLD-" + std::to_string(++n), qty, price, other, taxes, product, description});
        // The id is taken right after the insert, before another insert can replace it.
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }
    // The plain row, as sales_bill_total takes it. The id must be a bill of this company, since
    // the result is used without asking whether one was found.
    Row bill(int64_t id) {
        return *db->query_one("SELECT * FROM sales_bills WHERE id = ? AND company_id = ?", {id, company});
    }
    // Goes through find, so the lines come back as a caller gets them, made-up ones included. The
    // bill must exist in this company.
    std::vector<records::SalesBillLine> lines(int64_t id) { return sales_bill_store::find(*db, id, company)->lines; }
    // Counts the bills made in one test, to give each its own number: OLD-1, OLD-2 and so on.
    int n = 0;
};

TEST_F(SalesBillStore, OlderSingleItemBillGivesOneRowFromItsOwnFields) {
    int64_t shirt = add_product({.name = "Cotton shirt", .unit = "pcs"});
    {
        Transaction tx(*db);
        db->execute("UPDATE products SET hsn_code = '6205' WHERE id = ?", {shirt});
        tx.commit();
    }
    // No description is given, so the line has to take its name, HSN code and unit from the
    // product.
    int64_t id = older_bill(2, 50, 10, R"([{"name": "SGST", "rate": 9.0}])", shirt);
    auto items = lines(id);
    ASSERT_EQ(items.size(), 1u);
    const records::SalesBillLine& it = items[0];
    // Id 0 marks a line that has no row of its own in sales_bill_items.
    EXPECT_EQ(it.id, 0);
    EXPECT_EQ(it.product_id.value_or(0), shirt);
    EXPECT_EQ(it.description, "Cotton shirt");
    EXPECT_EQ(it.hsn_code, "6205");
    EXPECT_EQ(it.unit, "pcs");
    // The line leaves the other charges out: 2 x 50 = 100, with 9% of that as SGST. The bill's
    // total does tax the charges, so line and charges (100 + 9 + 10 = 119) do not add up to the
    // 119.9 below.
    EXPECT_DOUBLE_EQ(it.taxable.to_double(), 100.0);
    EXPECT_DOUBLE_EQ(it.sgst.to_double(), 9.0);
    EXPECT_DOUBLE_EQ(it.cgst.to_double(), 0.0);
    EXPECT_DOUBLE_EQ(it.igst.to_double(), 0.0);
    EXPECT_DOUBLE_EQ(it.gst_rate, 9.0);
    EXPECT_DOUBLE_EQ(it.cost_price, 40.0);
    EXPECT_EQ(it.uqc, "");  // a made-up line has no unit code
    // Tax is taken on the base with the other charges: 110 + 9.9.
    EXPECT_DOUBLE_EQ(sales_bill_store::sales_bill_total(bill(id)), 119.9);
}

TEST_F(SalesBillStore, OlderBillHeadsAndEmptyBills) {
    // The goods come to 3 x 33.335, just about 100.005, to try the rounding. The tax names are in
    // mixed case, with one that is no GST head.
    int64_t id = older_bill(3, 33.335, 0, R"([{"name": "cgst", "rate": 9}, {"name": "Sgst", "rate": 9}, )"
                                          R"({"name": "IGST", "rate": 1}, {"name": "Cess", "rate": 1}])",
                            std::nullopt, "Typed goods");
    auto items = lines(id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].product_id);
    EXPECT_EQ(items[0].description, "Typed goods");
    EXPECT_DOUBLE_EQ(items[0].taxable.to_double(), 100.0);  // 100.005 as a double is below the half
    EXPECT_DOUBLE_EQ(items[0].cgst.to_double(), 9.0);
    EXPECT_DOUBLE_EQ(items[0].sgst.to_double(), 9.0);
    EXPECT_DOUBLE_EQ(items[0].igst.to_double(), 2.0);  // IGST and the other name both count as integrated
    // The line's rate is the sum of all the typed rates: 9 + 9 + 1 + 1.
    EXPECT_DOUBLE_EQ(items[0].gst_rate, 20.0);

    // Without quantity, price, product or description there is no line, even with other charges of
    // 5. The next check shows that a description alone is enough to make one.
    EXPECT_TRUE(lines(older_bill(0, 0, 5, "[]")).empty());
    EXPECT_EQ(lines(older_bill(0, 0, 0, "[]", std::nullopt, "Note")).size(), 1u);
    // A total never goes below zero.
    EXPECT_DOUBLE_EQ(sales_bill_store::sales_bill_total(bill(older_bill(1, 10, -50, "[]"))), 0.0);
    // Malformed rows stop the reader.
    EXPECT_THROW(sales_bill_store::sales_bill_total(bill(older_bill(1, 10, 0, R"([{"name": "x"}])"))),
                 sales_bill_store::BadStoredTaxRows);
}

TEST_F(SalesBillStore, ItemRowBillUsesItsStoredRowsAndGrandTotal) {
    Transaction tx(*db);
    // The grand total is set to 1235 on purpose, far from the two items of 10 each. Only a total
    // read from the column, and not added up from the rows, can pass.
    db->execute(
        "INSERT INTO sales_bills (company_id, bill_no, bill_date, grand_total, quantity, unit_price, taxes_json) "
        "VALUES (?, 'S-1', '2026-04-02', 1235.0, 0, 0, '[]')",
        {company});
    int64_t id = db->last_insert_id();
    for (const char* d : {"first", "second"})
        db->execute("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, uqc) "
                    "VALUES (?, ?, 1, 10, 10, 'NOS')",
                    {id, d});
    tx.commit();
    auto items = lines(id);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].description, "first");
    EXPECT_EQ(items[1].description, "second");
    EXPECT_EQ(items[0].uqc, "NOS");
    // A stored line carries the id of its own row, unlike the 0 of a made-up line. Looking the row
    // up by that id shows it belongs to this bill.
    EXPECT_EQ(db->scalar("SELECT bill_id FROM sales_bill_items WHERE id = ?", {items[0].id}).as_int(), id);
    EXPECT_DOUBLE_EQ(sales_bill_store::sales_bill_total(bill(id)), 1235.0);
    // Another company does not see it.
    int64_t other = add_company("Other Traders");
    // The id is right but the company is not, so find must give none and not the bill.
    EXPECT_FALSE(sales_bill_store::find(*db, id, other));
}

TEST_F(SalesBillStore, RecordHoldsTheHeaderLinesAndTotalsAsStored) {
    int64_t buyer = 0, id = 0;
    {
        Transaction tx(*db);
        db->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Meena Stores')", {company});
        buyer = db->last_insert_id();
        // The amounts have uneven places and the flags are the less usual 0, so a reader that
        // rounds or falls back to a default is noticed. The notes are NULL and must come back as
        // empty text.
        db->execute(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, bill_to_state, "
            "bill_to_gst, ship_to_city, ship_to_same, salesperson, terms, other_charges, round_off, items_subtotal, "
            "grand_total, include_signature, notes) VALUES (?, ?, 'S-7', '2026-05-04', 'USD', 'partial', "
            "'Karnataka', '29ABCDE1234F1Z5', 'Mysuru', 0, 'Kumar', 'Cash', 10.005, -0.3, 9.35, 21.3, 0, NULL)",
            {company, buyer});
        id = db->last_insert_id();
        // Imported figures keep their own places; the totals add them as stored.
        db->execute("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, discount_percent, gst_rate, "
                    "taxable, cgst, sgst, igst, uqc) VALUES (?, 'Shawl', 2, 2.675, 12.5, 5, 4.681, 0, 0, 0.235, 'NOS')",
                    {id});
        db->execute("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, igst) "
                    "VALUES (?, 'Scarf', 7, 0.125, 4.67, 0.23)",
                    {id});
        tx.commit();
    }
    auto b = sales_bill_store::find(*db, id, company);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->id, id);
    EXPECT_EQ(b->company_id, company);
    EXPECT_EQ(b->customer_id, buyer);
    EXPECT_EQ(b->bill_no, "S-7");
    EXPECT_EQ(b->currency_or_inr(), "USD");
    EXPECT_EQ(b->status, "partial");
    EXPECT_EQ(b->bill_to.state, "Karnataka");
    EXPECT_EQ(b->bill_to.gst, "29ABCDE1234F1Z5");
    EXPECT_EQ(b->ship_to.city, "Mysuru");
    EXPECT_FALSE(b->ship_to_same);
    EXPECT_EQ(b->salesperson, "Kumar");
    EXPECT_EQ(b->terms, "Cash");
    EXPECT_EQ(b->notes, "");
    EXPECT_FALSE(b->include_signature);
    // The amount must equal the short decimal 10.005 exactly, neither rounded to two places nor
    // carrying the tail of the binary double.
    EXPECT_EQ(b->other_charges, Decimal::from_text("10.005"));
    EXPECT_EQ(b->round_off, Decimal::from_text("-0.3"));
    EXPECT_EQ(b->items_subtotal, Decimal::from_text("9.35"));
    // True for this bill, which has item rows and a stored items_subtotal, and false for the older
    // bill further down, which has neither.
    EXPECT_TRUE(b->keeps_lines());
    // The total is the stored grand_total. Adding the figures would give 4.681 + 4.67 + 0.465 tax
    // + 10.005 - 0.3 = 19.521, so a total worked out anew would fail here.
    EXPECT_DOUBLE_EQ(b->total.to_double(), 21.3);
    ASSERT_EQ(b->lines.size(), 2u);
    EXPECT_EQ(b->lines[0].description, "Shawl");
    EXPECT_EQ(b->lines[0].uqc, "NOS");
    EXPECT_DOUBLE_EQ(b->lines[0].rate, 2.675);
    EXPECT_DOUBLE_EQ(b->lines[0].discount_percent, 12.5);
    // The third decimal stays. The line is not worked out again either, as 2 x 2.675 less 12.5%
    // would be 4.68125.
    EXPECT_EQ(b->lines[0].taxable, Decimal::from_text("4.681"));
    EXPECT_EQ(b->lines[1].description, "Scarf");

    // The older single-item bill: its one made-up line, its own columns kept.
    int64_t old = older_bill(3, 2.675, 1.125, R"([{"name": "CGST", "rate": 2.5}, {"name": "SGST", "rate": 2.5}])",
                             std::nullopt, "Old towel");
    auto o = sales_bill_store::find(*db, old, company);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->keeps_lines());
    // The insert gives no items_subtotal, and the record keeps that as no value and not as 0.
    EXPECT_FALSE(o->items_subtotal);
    EXPECT_EQ(o->currency_or_inr(), "INR");
    EXPECT_DOUBLE_EQ(o->quantity, 3);
    EXPECT_DOUBLE_EQ(o->unit_price, 2.675);
    ASSERT_EQ(o->lines.size(), 1u);
    EXPECT_EQ(o->lines[0].id, 0);
    EXPECT_EQ(o->lines[0].description, "Old towel");
    EXPECT_EQ(o->lines[0].taxable, Decimal::from_text("8.03"));  // 8.025 as a double is above the half
    // 2.5% of the goods is about 0.2007, and the line's tax is rounded to two places.
    EXPECT_EQ(o->lines[0].cgst, Decimal::from_text("0.2"));
    // The record and sales_bill_total reach the total from different inputs, the one as part of
    // find and the other from a plain row, so they are held to the same figure.
    EXPECT_DOUBLE_EQ(o->total.to_double(), sales_bill_store::sales_bill_total(bill(old)));

    // Another company's bill is none; the live list reads the headers alone.
    EXPECT_FALSE(sales_bill_store::find(*db, id, add_company("Other Traders")));
    auto live = sales_bill_store::live_bills(*db, company);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].id, id);
    // The lines are left empty to spare the reading, yet the total is filled in. A caller who
    // needs the lines has to use another read.
    EXPECT_TRUE(live[0].lines.empty());
    EXPECT_DOUBLE_EQ(live[1].total.to_double(), o->total.to_double());
}

TEST_F(SalesBillStore, ListsAndTheCustomersBillsAreRecordsWithTheirTotalsNewestFirst) {
    int64_t buyer = 0, may = 0, later = 0;
    {
        Transaction tx(*db);
        db->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Meena Stores')", {company});
        buyer = db->last_insert_id();
        // The pointers let one loop fill both ids. The two bills share a date, so only their ids
        // can decide which comes first.
        for (int64_t* id : {&may, &later}) {
            db->execute("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, status, "
                        "other_charges, items_subtotal, grand_total) VALUES (?, ?, ?, '2026-05-04', 'INR', "
                        "'unpaid', 2.675, 100.125, 118.155)",
                        {company, buyer, id == &may ? "S-1" : "S-2"});
            *id = db->last_insert_id();
        }
        tx.commit();
    }
    // This bill is entered last and so has the highest id, but its date is a month earlier. It
    // must still come last, which shows that the date counts before the id.
    int64_t old = older_bill(3, 2.675, 1.125, R"([{"name": "IGST", "rate": 5}])");

    auto all = sales_bill_store::sales_list(*db, company);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].bill.id, later);  // same day: the higher id first
    EXPECT_EQ(all[1].bill.id, may);
    EXPECT_EQ(all[2].bill.id, old);
    EXPECT_EQ(all[0].customer, "Meena Stores");
    // A bill without a customer stays in the list, with an empty name.
    EXPECT_EQ(all[2].customer, "");
    EXPECT_EQ(all[0].bill.other_charges, Decimal::from_text("2.675"));
    EXPECT_DOUBLE_EQ(all[0].bill.total.to_double(), 118.155);
    EXPECT_DOUBLE_EQ(all[2].bill.total.to_double(), sales_bill_store::sales_bill_total(bill(old)));
    EXPECT_TRUE(all[0].bill.lines.empty());
    // The first number is how many bills to skip and the second how many to give. Skipping the
    // newest, S-2, leaves S-1.
    auto part = sales_bill_store::sales_list_part(*db, company, 1, 1);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0].bill.id, may);
    EXPECT_TRUE(sales_bill_store::sales_list_part(*db, company, 0, 0).empty());
    // The purchase list gives no sales bill.
    EXPECT_TRUE(sales_bill_store::list(*db, "sales", company).empty());

    // The older bill names no customer, so two of the three remain.
    auto mine = sales_bill_store::of_customer(*db, company, buyer);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].id, later);
    EXPECT_EQ(mine[1].bill_no, "S-1");
    EXPECT_DOUBLE_EQ(mine[1].total.to_double(), 118.155);

    // An amount no bill can hold stops the list instead of counting as 0.
    {
        Transaction tx(*db);
        // SQLite keeps text it cannot turn into a number even in a number column, so such a value
        // can really be stored. It goes on S-1, and S-2 stays readable for the last check.
        db->execute("UPDATE sales_bills SET other_charges = 'abc' WHERE id = ?", {may});
        tx.commit();
    }
    // One unreadable amount stops the whole read for the company as well as the one for the
    // customer.
    EXPECT_THROW(sales_bill_store::sales_list(*db, company), stored::BadStoredValue);
    EXPECT_THROW(sales_bill_store::of_customer(*db, company, buyer), stored::BadStoredValue);
    EXPECT_EQ(sales_bill_store::sales_list_part(*db, company, 0, 1).size(), 1u);  // only the page's bills are read
}

TEST_F(SalesBillStore, ReadsWithTheCustomerGiveRecords) {
    // Two bills serve all the reads below: a full one, and a loose one that has no customer, is
    // cancelled and has "abc" for its other charges. The loose one shows what each read leaves out
    // or puts up with.
    int64_t buyer = 0, id = 0, loose = 0;
    {
        Transaction tx(*db);
        db->execute("INSERT INTO customers (company_id, name, phone) VALUES (?, 'Meena Stores', '98450 12345')",
                    {company});
        buyer = db->last_insert_id();
        db->execute(
            "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, status, bill_to_gst, "
            "bill_to_state, grand_total, created_by, updated_by, updated_at) VALUES (?, ?, 'S-9', '2026-06-01', "
            "'unpaid', '29ABCDE1234F1Z5', 'Karnataka', 59.5, 3, 4, '2026-06-02 10:15')",
            {company, buyer});
        id = db->last_insert_id();
        db->execute("INSERT INTO sales_bill_items (bill_id, description, hsn_code, unit, quantity, rate, gst_rate, "
                    "taxable, cgst, sgst, uqc) VALUES (?, 'Towel', '6302', 'pcs', 5, 10, 18, 50.005, 4.5, 4.5, 'PCS')",
                    {id});
        // No customer, and an amount no bill can hold.
        db->execute("INSERT INTO sales_bills (company_id, bill_no, bill_date, grand_total, other_charges, status) "
                    "VALUES (?, 'S-10', '2026-05-01', 12, 'abc', 'cancelled')",
                    {company});
        loose = db->last_insert_id();
        tx.commit();
    }

    auto found = sales_bill_store::find_with_customer(*db, id, company);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bill.bill_no, "S-9");
    EXPECT_EQ(found->bill.customer_id, buyer);
    EXPECT_EQ(found->bill.bill_to.gst, "29ABCDE1234F1Z5");
    EXPECT_EQ(found->customer, "Meena Stores");
    // Only the header is read here, although the bill has an item row. The lines come from
    // stored_items.
    EXPECT_TRUE(found->bill.lines.empty());
    auto other = sales_bill_store::find_with_customer(*db, loose, company);
    // The missing customer must not hide the bill: it is found with an empty name.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->customer, "");
    // This read takes the "abc" as zero, where sales_list and of_customer throw BadStoredValue.
    // Keep the difference in mind before swapping one read for another.
    EXPECT_EQ(other->bill.other_charges, Decimal());
    EXPECT_FALSE(sales_bill_store::find_with_customer(*db, id, add_company("Other Traders")));

    // The items are asked for by bill id alone. Unlike the reads around it, this one takes no
    // company, so that check belongs to the caller.
    auto lines = sales_bill_store::stored_items(*db, id);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].description, "Towel");
    EXPECT_EQ(lines[0].hsn_code, "6302");
    EXPECT_EQ(lines[0].uqc, "PCS");
    EXPECT_DOUBLE_EQ(lines[0].quantity, 5.0);
    EXPECT_EQ(lines[0].taxable, Decimal::from_text("50.005"));
    // EXPECT_EQ is meant here and not EXPECT_DOUBLE_EQ: going through Decimal must give back the
    // very same double, to the last bit.
    EXPECT_EQ(lines[0].taxable.to_double(), 50.005);
    EXPECT_TRUE(sales_bill_store::stored_items(*db, loose).empty());

    auto made = sales_bill_store::stamps_of(*db, id, company);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->created_by, 3);
    EXPECT_EQ(made->updated_by, 4);
    EXPECT_EQ(made->updated_at, "2026-06-02 10:15");
    // The loose bill was stored without a creator, and the stamp shows that as no value and not as
    // user 0.
    EXPECT_FALSE(sales_bill_store::stamps_of(*db, loose, company)->created_by);
    EXPECT_FALSE(sales_bill_store::stamps_of(*db, id + 100, company));

    auto all = sales_bill_store::with_customer(*db, company);
    // The cancelled bill is included in this read, and its unreadable charges do not stop it. Its
    // total is the stored 12.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bill.id, id);
    EXPECT_EQ(all[0].customer_name, "Meena Stores");
    EXPECT_EQ(all[0].customer_phone, "98450 12345");
    EXPECT_DOUBLE_EQ(all[0].bill.total.to_double(), 59.5);
    EXPECT_EQ(all[1].customer_name, "");
    EXPECT_DOUBLE_EQ(all[1].bill.total.to_double(), 12.0);
    // Given the first bill's id, the answer holds the bill entered after it and not that bill
    // itself, even though the later entry has the earlier date.
    auto later = sales_bill_store::without_pay_state(*db, company, id);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].bill.id, loose);

    // The cancelled bill is left out of the open reads.
    auto open = sales_bill_store::not_cancelled(*db, company);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].customer, "Meena Stores");
    ASSERT_EQ(sales_bill_store::open_by_date(*db, company).size(), 1u);
    // Both bills are dated within the year, so the loose one is left out for being cancelled and
    // not for its date. Here the lines are loaded with the bill, tax amounts included.
    auto period = sales_bill_store::in_period(*db, company, "2026-01-01", "2026-12-31");
    ASSERT_EQ(period.size(), 1u);
    EXPECT_EQ(period[0].customer, "Meena Stores");
    ASSERT_EQ(period[0].bill.lines.size(), 1u);
    EXPECT_EQ(period[0].bill.lines[0].cgst, Decimal::from_text("4.5"));
}

TEST_F(SalesBillStore, OpenBillsWorkOutOnlyRupeeTotals) {
    // 2 x 50 with 18% tax gives the 118 expected below.
    int64_t rupee = older_bill(2, 50, 0, R"([{"name": "IGST", "rate": 18.0}])");
    // The tax row has no rate, so working out this bill's total would throw BadStoredTaxRows.
    int64_t dollar = older_bill(1, 10, 0, R"([{"name": "x"}])");
    {
        Transaction tx(*db);
        // Both codes are stored with stray spaces and in small letters. The reader has to trim
        // them and ignore case, or the rupee bill would lose its total.
        db->execute("UPDATE sales_bills SET currency = ' usd ' WHERE id = ?", {dollar});
        db->execute("UPDATE sales_bills SET currency = ' inr' WHERE id = ?", {rupee});
        tx.commit();
    }
    // The dollar bill's malformed tax rows are never read.
    auto open = sales_bill_store::not_cancelled(*db, company);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].bill.id, rupee);
    EXPECT_DOUBLE_EQ(open[0].bill.total.to_double(), 118.0);
    EXPECT_EQ(open[1].bill.id, dollar);
    // The 0 means that no total was worked out, not that nothing is owed. Code that uses this read
    // must look at the currency before it trusts the total.
    EXPECT_DOUBLE_EQ(open[1].bill.total.to_double(), 0.0);
}

// Older purchase bills read as records: every column of the bill, lists
// with their totals, and the inward return's read, which reads the amounts
// of a rupee bill strictly and leaves another currency's unread.
class OlderPurchaseBills : public test::StockDb {
protected:
    // Writes a purchase bill with a typed supplier name and GST number that are the same each
    // time. The quantity is a Value so that a test can store text in it, and the supplier link is
    // NULL unless one is given.
    int64_t purchase(const std::string& no, const std::string& date, const Value& qty, double price, double other,
                     const std::string& taxes, const std::string& currency = "INR",
                     const std::string& status = "unpaid", std::optional<int64_t> supplier = std::nullopt) {
        Transaction tx(*db);
        db->execute(
            "INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_name, supplier_id, supplier_gst, "
            "supplier_address, bill_to_city, ship_to_same, taxes_json, currency, description, quantity, unit_price, "
            "other_charges, notes, status, created_by) VALUES (?, ?, ?, 'Ravi Traders', ?, '33ABCDE1234F1Z5', "
            "'2 Mill Road', 'Salem', 1, ?, ?, 'Yarn', ?, ?, ?, 'kept', ?, 7)",
            {company, no, date, supplier, taxes, currency, qty, price, other, status});
        const int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }
};

TEST_F(OlderPurchaseBills, ReadAsRecordsWithTheirTotals) {
    int64_t supplier = 0;
    {
        Transaction tx(*db);
        // The supplier's record has another name and GST number than the ones typed on the bills,
        // so the checks can tell which of the two a read used.
        db->execute("INSERT INTO suppliers (company_id, name, gst) VALUES (?, 'Ravi Traders Pvt', '33ZZZZZ9999Z1Z9')",
                    {company});
        supplier = db->last_insert_id();
        tx.commit();
    }
    const char* gst18 = R"([{"name": "CGST", "rate": 9.0}, {"name": "SGST", "rate": 9.0}])";
    // The bills are entered out of date order: the 2nd, the 5th and the 3rd of April. The second
    // has text for its quantity and a dollar currency, and the third is cancelled.
    const int64_t a = purchase("PB-1", "2026-04-02", 2.0, 50, 10, gst18, "INR", "unpaid", supplier);
    const int64_t b = purchase("PB-2", "2026-04-05", Value("abc"), 10, 0, "[]", " usd ");
    const int64_t c = purchase("PB-3", "2026-04-03", 1.0, 100, 0, "[]", "INR", "cancelled");

    auto found = sales_bill_store::find_purchase_bill(*db, a, company);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bill_no, "PB-1");
    EXPECT_EQ(found->supplier_id.value_or(0), supplier);
    // The name is the one typed on the bill, not "Ravi Traders Pvt" from the linked supplier.
    EXPECT_EQ(found->supplier_name, "Ravi Traders");
    EXPECT_EQ(found->supplier_address, "2 Mill Road");
    EXPECT_EQ(found->bill_to.city, "Salem");
    EXPECT_TRUE(found->ship_to_same);
    EXPECT_EQ(found->description, "Yarn");
    EXPECT_EQ(found->notes, "kept");
    EXPECT_EQ(found->created_by.value_or(0), 7);
    EXPECT_DOUBLE_EQ(found->quantity, 2.0);
    EXPECT_DOUBLE_EQ(found->other_charges, 10.0);
    EXPECT_EQ(sales_bill_store::purchase_bill_total(*found), Decimal::from_text("129.8"));  // (100 + 10) x 1.18
    // A bill id from one company gives nothing when asked for with another.
    EXPECT_FALSE(sales_bill_store::find_purchase_bill(*db, a, add_company("Other")));
    // Text where a number belongs reads as 0, as it always has.
    EXPECT_DOUBLE_EQ(sales_bill_store::find_purchase_bill(*db, b, company)->quantity, 0.0);

    // The list is newest first by date and keeps the cancelled bill. The dollar bill's text
    // quantity does not stop it.
    auto listed = sales_bill_store::list(*db, "purchase", company);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].bill.id, b);
    EXPECT_EQ(listed[1].bill.id, c);
    EXPECT_EQ(listed[2].bill.id, a);
    EXPECT_EQ(listed[2].party, "Ravi Traders");
    EXPECT_EQ(listed[2].total, Decimal::from_text("129.8"));

    // Here the order is oldest first and the cancelled bill is left out.
    auto dated = sales_bill_store::live_purchase_bills_dated(*db, company, "2026-04-01", "2026-04-30");
    ASSERT_EQ(dated.size(), 2u);
    EXPECT_EQ(dated[0].id, a);
    EXPECT_EQ(dated[1].id, b);
    // The currency comes back just as stored, spaces included, so the caller has to tidy it before
    // comparing.
    EXPECT_EQ(dated[1].currency, " usd ");

    // The cancelled bill of 3 April lies inside the range and is still left out. The dollar bill
    // falls outside it by one day.
    auto in_range = sales_bill_store::purchase_bills_in_range(*db, company, "2026-04-01", "2026-04-04");
    ASSERT_EQ(in_range.size(), 1u);
    EXPECT_EQ(in_range[0].day, "2026-04-02");
    EXPECT_EQ(in_range[0].bill.bill_no, "PB-1");

    // The match is on the supplier link. All three bills carry the same typed name, but only the
    // first is linked.
    auto of_supplier = sales_bill_store::purchase_bills_of_supplier(*db, company, supplier);
    ASSERT_EQ(of_supplier.size(), 1u);
    EXPECT_EQ(of_supplier[0].status, "unpaid");

    // The return's read: the linked supplier, and a base only for rupee bills.
    auto inward = sales_bill_store::live_purchase_bills_with_supplier(*db, company, "2026-04-01", "2026-04-30");
    ASSERT_EQ(inward.size(), 2u);
    EXPECT_EQ(inward[0].linked_id.value_or(0), supplier);
    EXPECT_EQ(inward[0].linked_name, "Ravi Traders Pvt");
    EXPECT_EQ(inward[0].linked_gst, "33ZZZZZ9999Z1Z9");
    // The base is the goods and other charges before tax: 2 x 50 + 10 = 110.
    EXPECT_EQ(inward[0].base, Decimal::from_text("110"));
    // Without a link the bill is still returned, with no supplier id. Its base is zero because a
    // dollar bill's amounts are not read, which is also why its "abc" quantity does no harm here.
    EXPECT_FALSE(inward[1].linked_id);
    EXPECT_TRUE(inward[1].base.is_zero());
    // A rupee bill's amount no bill can hold is refused.
    purchase("PB-4", "2026-04-06", Value("abc"), 10, 0, "[]");
    // The same text that find_purchase_bill reads as 0 stops this read for a rupee bill, so a
    // wrong base cannot slip into the return. The bill lies in the same period as before, and this
    // one row makes the whole call throw.
    EXPECT_THROW(sales_bill_store::live_purchase_bills_with_supplier(*db, company, "2026-04-01", "2026-04-30"),
                 stored::BadStoredValue);
}

}  // namespace
}  // namespace vl
