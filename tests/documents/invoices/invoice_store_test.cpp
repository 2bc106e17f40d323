// The invoice read store on a billing.db made by init_db: the loaded set is
// limited to the company, rows come in the order they were written, the
// total adds the stored amounts and never goes below zero, and the list
// agrees with the total of each invoice to the bit.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/money/money.h"
#include "documents/invoices/store/invoice_store.h"
#include "documents/stock/stock_movements.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

// Writes invoices with plain SQL and reads them back through invoice_store, so the tests can store
// amounts as they like, odd decimals and negative rows included. The invoice() helper inserts the
// header and its goods in one transaction and returns the new id, which the tests pass to find(),
// invoice_bundle(), list(), set_status() or remove(). Stock is not touched by the helper; a test
// that needs movements has to ask for them itself.
class InvoiceStore : public test::StockDb {
protected:
    struct Goods {
        double taxable = 0, cgst = 0, sgst = 0, igst = 0;
        // Left empty for goods that are not tied to a product in stock.
        std::optional<int64_t> product;
        double qty = 1;
    };
    // Leaving in_company at 0 means the fixture's own company. The token is made from the number,
    // so "EXP/1" is found under "tok-EXP/1", and the unit price is 1 on each row whatever the
    // taxable value.
    int64_t invoice(const std::string& no, const std::string& date, const std::string& type,
                    const std::vector<Goods>& goods, double freight = 0, double insurance = 0, double round_off = 0,
                    int64_t in_company = 0) {
        Transaction tx(*db);
        db->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, bill_to_name, freight, "
            "insurance, round_off, token) VALUES (?, ?, ?, ?, 'Meena Stores', ?, ?, ?, ?)",
            {in_company ? in_company : company, no, date, type, freight, insurance, round_off, "tok-" + no});
        // Read before the goods go in, because those inserts change the last id.
        int64_t id = db->last_insert_id();
        for (const auto& g : goods)
            db->execute(
                "INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, taxable_value, "
                "cgst_amount, sgst_amount, igst_amount) VALUES (?, ?, 'row', ?, 1, ?, ?, ?, ?)",
                {id, g.product, g.qty, g.taxable, g.cgst, g.sgst, g.igst});
        tx.commit();
        return id;
    }
};

TEST_F(InvoiceStore, TotalIsTheSumOfTheStoredAmountsAndNeverNegative) {
    struct Case {
        const char* name;
        std::vector<Goods> goods;
        double freight, insurance, round_off, total;
    };
    // In "round-off up with charges" the goods and tax give 1000 + 180 + 54.25 = 1234.25, the
    // charges add 15.50 and the round-off 0.25, which makes 1250. In the last case 10 - 25 would
    // be -15, and the total stops at 0.
    const Case cases[] = {
        {"no rows", {}, 0, 0, 0, 0},
        {"only freight", {}, 12.5, 0, 0, 12.5},
        {"goods and taxes", {{100, 9, 9, 0}, {0.1, 0, 0, 0.2}}, 0, 0, 0, 118.3},
        {"paise of two rows", {{0.1, 0, 0, 0}, {0.2, 0, 0, 0}}, 0, 0, 0, 0.3},
        {"round-off down", {{1234.49, 0, 0, 0}}, 0, 0, -0.49, 1234},
        {"round-off up with charges", {{1000, 0, 0, 180}, {54.25, 0, 0, 0}}, 10, 5.5, 0.25, 1250},
        {"never below zero", {{10, 0, 0, 0}}, 0, 0, -25, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        int64_t id = invoice("T" + std::to_string(++n), "2026-04-01", "export", c.goods, c.freight, c.insurance,
                             c.round_off);
        auto inv = invoice_store::find(*db, id, company);
        ASSERT_TRUE(inv) << c.name;
        double total = invoice_store::invoice_total(*db, *inv);
        // 0.1 + 0.2 is not exactly 0.3 in doubles, so the raw total is compared within a few units
        // of the last place. The money() results on the next line must be equal outright.
        EXPECT_DOUBLE_EQ(total, c.total) << c.name;
        EXPECT_EQ(money(total), money(c.total)) << c.name;
    }
}

TEST_F(InvoiceStore, BundleIsTheCompanysInvoiceWithRowsInOrder) {
    int64_t other = add_company("Second Traders");
    Transaction tx(*db);
    db->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Meena Stores')", {company});
    int64_t cust = db->last_insert_id();
    // Committed here because invoice() opens a transaction of its own on the same connection.
    tx.commit();
    int64_t id = invoice("EXP/1", "2026-04-02", "export", {{10}, {20}, {30}});
    {
        Transaction t2(*db);
        // The helper fills in the bill-to name but no customer_id, so the link is made here;
        // without it the bundle would have no customer to check.
        db->execute("UPDATE invoices SET customer_id = ? WHERE id = ?", {cust, id});
        for (const char* d : {"first", "second"})
            db->execute("INSERT INTO packing_lines (invoice_id, description, bundles) VALUES (?, ?, 1)", {id, d});
        t2.commit();
    }
    auto b = invoice_store::invoice_bundle(*db, id, company);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->invoice.s("invoice_no"), "EXP/1");
    EXPECT_TRUE(b->invoice.has("gst_details"));  // every column by name
    ASSERT_EQ(b->items.size(), 3u);
    EXPECT_EQ(b->items[0].d("taxable_value"), 10);
    EXPECT_EQ(b->items[2].d("taxable_value"), 30);
    ASSERT_EQ(b->packing.size(), 2u);
    EXPECT_EQ(b->packing[0].s("description"), "first");
    ASSERT_TRUE(b->customer);
    EXPECT_EQ(b->customer->s("name"), "Meena Stores");

    // The id exists, but asking for it as another company finds nothing.
    EXPECT_FALSE(invoice_store::invoice_bundle(*db, id, other));
    EXPECT_FALSE(invoice_store::find(*db, id + 100, company));
    auto by_token = invoice_store::find_by_token(*db, "tok-EXP/1");
    ASSERT_TRUE(by_token);
    EXPECT_EQ(by_token->i("id"), id);
    EXPECT_FALSE(invoice_store::find_by_token(*db, ""));
    // A token has to match in full; the beginning of a real one finds nothing.
    EXPECT_FALSE(invoice_store::find_by_token(*db, "tok-EXP/"));
}

TEST_F(InvoiceStore, ListFiltersByKindAndOrdersNewestFirst) {
    int64_t other = add_company("Second Traders");
    int64_t a = invoice("A", "2026-04-01", "export", {{100, 0, 0, 0}}, 5);
    int64_t b = invoice("B", "2026-04-03", "domestic", {{200, 18, 18, 0}}, 0, 0, 0.5);
    int64_t c = invoice("C", "2026-04-01", "export", {});
    // This has the latest date of the four, so it would come first if the list let in another
    // company's invoices.
    invoice("X", "2026-04-05", "export", {{1}}, 0, 0, 0, other);

    auto ids = [](const std::vector<invoice_store::Listed>& rows) {
        std::vector<int64_t> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    };
    auto all = invoice_store::list(*db, company);
    // B has the later date. A and C share theirs, so the higher id decides and C comes before A.
    EXPECT_EQ(ids(all), (std::vector<int64_t>{b, c, a}));
    EXPECT_EQ(ids(invoice_store::list(*db, company, invoice_store::Kind::Export)), (std::vector<int64_t>{c, a}));
    EXPECT_EQ(ids(invoice_store::list(*db, company, invoice_store::Kind::Domestic)), (std::vector<int64_t>{b}));
    for (const auto& r : all) {
        auto inv = invoice_store::find(*db, r.id, company);
        // Compared exactly, with no tolerance, so the list has to reach the very same double as
        // invoice_total.
        EXPECT_EQ(r.total, invoice_store::invoice_total(*db, *inv)) << r.invoice_no;
    }
    // 200 goods + 18 + 18 tax + 0.5 round-off.
    EXPECT_EQ(all[0].total, 236.5);
    EXPECT_FALSE(all[0].customer);
}

// Whatever the stored amounts, the list's totals are invoice_total's.
TEST_F(InvoiceStore, ListAgreesWithTheTotalForAnyStoredAmount) {
    // Adding doubles in another order, or rounding at another step, can change the last bit. These
    // amounts are chosen to bring out such differences between the two ways of reaching a total.
    const std::vector<std::vector<Goods>> cases = {
        {{0.29, 0.01, 0.01, 0}, {0.1, 0, 0, 0}, {0.2, 0, 0, 0}},   // paise whose doubles are inexact
        {{1.005, 0, 0, 0}},                                          // more than two decimals
        {{33.333333, 0, 0, 6.0000006}, {0.0049, 0, 0, 0}},
        {{1000000000.01, 90000000, 90000000, 0}},
        {{-12.34, 0, 0, 0}, {20, 0, 0, 0}},                          // a negative row
        {},
    };
    int n = 0;
    // The charges are the same for each invoice and come to 0.5 + 0.25 - 0.04 = 0.71.
    for (const auto& goods : cases) invoice("L" + std::to_string(++n), "2026-04-01", "export", goods, 0.5, 0.25, -0.04);
    for (const auto& l : invoice_store::list(*db, company)) {
        auto inv = invoice_store::find(*db, l.id, company);
        EXPECT_EQ(l.total, invoice_store::invoice_total(*db, *inv)) << l.invoice_no;
    }
    auto rows = invoice_store::list(*db, company);
    // The invoice with no goods must be listed too; it would drop out if the list kept just the
    // invoices that have item rows.
    ASSERT_EQ(rows.size(), cases.size());
    EXPECT_DOUBLE_EQ(rows.back().total, 1.32);            // L1: 0.61 + 0.5 + 0.25 - 0.04, listed last (lowest id)
    // The third decimal survives, so the stored amounts are added as they are and not rounded to
    // paise first.
    EXPECT_DOUBLE_EQ(rows[rows.size() - 2].total, 1.715);  // L2: 1.005 + 0.71
}

TEST_F(InvoiceStore, StatusAndDeleteStayInTheCompany) {
    int64_t other = add_company("Second Traders");
    int64_t cloth = add_product({.name = "Cotton", .opening = 10});
    int64_t id = invoice("S1", "2026-04-01", "export", {{100, 0, 0, 0, cloth, 4}});
    {
        Transaction tx(*db);
        // Takes the 4 sold out of the opening 10, which leaves the 6 checked below.
        stock::replace_invoice_stock(*db, company, id);
        tx.commit();
    }
    EXPECT_EQ(on_hand(cloth), 6);
    {
        Transaction tx(*db);
        EXPECT_FALSE(invoice_store::set_status(*db, id, other, "cancelled"));
        EXPECT_TRUE(invoice_store::set_status(*db, id, company, "cancelled"));
        // The return value tells whether something changed: the invoice is already cancelled, so
        // the second call gives false.
        EXPECT_FALSE(invoice_store::set_status(*db, id, company, "cancelled"));
        EXPECT_FALSE(invoice_store::remove(*db, id, other));
        tx.commit();
    }
    // Cancelling leaves the stock movement in place, and so does the refused delete from the other
    // company.
    EXPECT_EQ(movements(), 1);
    {
        Transaction tx(*db);
        // Removing the invoice takes its movement and its item rows with it, so the stock goes
        // back from 6 to 10.
        EXPECT_TRUE(invoice_store::remove(*db, id, company));
        tx.commit();
    }
    EXPECT_EQ(movements(), 0);
    EXPECT_EQ(on_hand(cloth), 10);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM invoice_items").as_int(), 0);
}

TEST_F(InvoiceStore, RecordsCarryTheStoredValues) {
    int64_t id = invoice("R1", "2026-04-01", "export", {{123.45, 0, 0, 0}}, 7);
    {
        Transaction tx(*db);
        // The values are spread over plain columns and the GST details on purpose: the transport
        // lines draw on both.
        db->execute("UPDATE invoices SET ship_to_name = 'Port Agent', include_signature = 0, lr_no = 'LR9', "
                    "gst_details = '{\"transport\": {\"transporter_name\": \"Blue Dart\"}, "
                    "\"export\": {\"port_code\": \"INMAA1\"}}' WHERE id = ?",
                    {id});
        db->execute("INSERT INTO packing_lines (invoice_id, marks_nos, kind_of_pkgs, bundles, net_wt, gross_wt) "
                    "VALUES (?, 'M1', 'Bales', 3, 10.5, 11)",
                    {id});
        tx.commit();
    }
    auto b = invoice_store::invoice_bundle(*db, id, company);
    auto inv = invoice_store::pdf_invoice(b->invoice);
    EXPECT_EQ(inv.invoice_no, "R1");
    EXPECT_EQ(inv.bill_to.name, "Meena Stores");
    EXPECT_EQ(inv.ship_to.name, "Port Agent");
    EXPECT_EQ(inv.freight, 7);
    EXPECT_FALSE(inv.include_signature);
    // The transport and export lines come worked out from the GST details.
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The document number comes from the lr_no column and the transporter's name from the GST
    // details. Values that were not given stay in the list as empty text, so the number and order
    // of the lines do not depend on what was filled in.
    EXPECT_EQ(inv.transport_lines, (Pairs{{"Transporter", "Blue Dart"}, {"Transporter ID", ""}, {"Mode", ""},
                                          {"Distance (km)", ""}, {"Transport Doc No.", "LR9"}, {"Doc Date", ""}}));
    EXPECT_EQ(inv.export_lines,
              (Pairs{{"Shipping Bill No. & Date", ""}, {"Port Code", "INMAA1"}, {"Supply", ""}}));
    auto items = invoice_store::pdf_items(b->items);
    ASSERT_EQ(items.size(), 1u);
    // Quantity 1 at a price of 1 would give 1, so 123.45 shows that the stored taxable value is
    // used and not worked out again.
    EXPECT_EQ(items[0].taxable, 123.45);
    EXPECT_EQ(items[0].rate, 1);
    auto packing = invoice_store::pdf_packing(b->packing);
    ASSERT_EQ(packing.size(), 1u);
    EXPECT_EQ(packing[0].kind_of_pkgs, "Bales");
    EXPECT_EQ(packing[0].net_wt, 10.5);
}

}  // namespace
}  // namespace vl
