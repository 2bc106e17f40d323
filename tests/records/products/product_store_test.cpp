// The product store on a billing.db made by init_db: a product made without a
// code of its own gets the code from its id, an imported one keeps its
// opening stock per godown, and an import's undo deletes the listed products
// with their godown rows and nothing else.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "records/products/product_store.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

class ProductStore : public test::StockDb {};

TEST_F(ProductStore, TheCodeFromTheIdFollowsCompanyAndProduct) {
    struct Case {
        int64_t company, product;
        const char* code;
    };
    // The company is padded with zeros to four digits and the product to eight: 7 and 42 give T,
    // 0007, 00000042. The widths are minimums, so company 12345 and product 123456789 lengthen the
    // code and lose no digit.
    for (const auto& c : {Case{7, 42, "T000700000042"}, Case{3, 15, "T000300000015"},
                          Case{12345, 15, "T1234500000015"}, Case{1, 123456789, "T0001123456789"}})
        EXPECT_EQ(product_store::barcode_from_id(c.company, c.product), c.code);

    product_store::Fields f;
    f.name = "Raw Silk";
    f.unit = "meters";
    // A code set by the caller must give way to the one built from the new id, for both inserts of
    // the same fields.
    f.barcode_code = "IGNORED";
    Transaction tx(*db, Transaction::Immediate);
    const int64_t id = product_store::insert_with_code_from_id(*db, company, f);
    const int64_t next = product_store::insert_with_code_from_id(*db, company, f);
    tx.commit();
    EXPECT_EQ(product_store::find(*db, company, id)->barcode_code, product_store::barcode_from_id(company, id));
    EXPECT_EQ(product_store::find(*db, company, next)->barcode_code, product_store::barcode_from_id(company, next));
}

TEST_F(ProductStore, AnImportedProductKeepsItsGodownsAndItsUndoTakesThem) {
    // Made outside the import and left off the undo's list, so that a removal reaching too far
    // shows at the end.
    const int64_t kept = add_product({"Cotton fabric", 5});
    product_store::Imported p;
    p.name = "Silk yarn";
    p.category = "yarn";
    p.hsn_code = "5004";
    p.unit = "kg";
    p.purchase_price = 400;
    p.selling_price = 520.5;
    p.opening_stock = 30;
    p.opening_value = 12000;
    p.gst_rate = 5;
    p.alias = "SY";
    p.godown = "Main";
    // The godown rows add up to the opening figures above: 20 + 10 = 30 kg and 8000 + 4000 =
    // 12000.
    p.godowns = {{"Main", 20, 8000}, {"Erode", 10, 4000}};
    product_store::Imported bare;
    bare.name = "Buttons";
    bare.unit = "Nos";
    Transaction tx(*db, Transaction::Immediate);
    const int64_t id = product_store::insert_imported(*db, company, p);
    const int64_t plain = product_store::insert_imported(*db, company, bare);
    tx.commit();

    auto got = product_store::find(*db, company, id);
    // Stops here if nothing was found, since the lines below dereference got.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->barcode_code, product_store::barcode_from_id(company, id));
    EXPECT_EQ(got->hsn_code, "5004");
    EXPECT_EQ(got->gst_rate, 5.0);
    EXPECT_EQ(got->alias, "SY");
    EXPECT_EQ(got->opening_value, 12000);
    EXPECT_EQ(got->min_stock, 0);
    EXPECT_TRUE(got->active);
    EXPECT_FALSE(product_store::find(*db, company, plain)->gst_rate);
    // Id order is the order of p.godowns, so row 0 is Main and row 1 is Erode.
    auto godowns = db->query("SELECT godown, quantity, value FROM stock_godowns WHERE product_id = ? ORDER BY id", {id});
    ASSERT_EQ(godowns.size(), 2u);
    EXPECT_EQ(godowns[0].s("godown"), "Main");
    EXPECT_EQ(godowns[1].d("quantity"), 10);
    EXPECT_EQ(godowns[1].d("value"), 4000);

    Transaction undo(*db, Transaction::Immediate);
    EXPECT_EQ(product_store::remove_imported(*db, {id, plain}), 2);
    undo.commit();
    // The count takes in the whole table, so it also relies on the kept product having no godown
    // rows of its own.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM stock_godowns").as_int(), 0);
    EXPECT_FALSE(product_store::find(*db, company, id));
    EXPECT_TRUE(product_store::find(*db, company, kept));
}

}  // namespace
}  // namespace vl
