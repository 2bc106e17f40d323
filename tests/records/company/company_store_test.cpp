// The company record on a billing.db made by init_db: what the settings keep
// comes back in its fields (a number in a text column as its text), a fresh
// company prints with the watermark on and signing off, and an unknown id
// reads as none.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "records/company/company_store.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

class CompanyStore : public test::StockDb {};

TEST_F(CompanyStore, TheStoredSettingsComeBackInTheirFields) {
    Transaction tx(*db);
    db->execute(
        "UPDATE companies SET address = ?, location = ?, phone = ?, gst = ?, gst_state = ?, theme = ?, "
        "watermark_on = 0, watermark_text = ?, bank_name = ?, bank_account_no = ?, challan_terms = ?, "
        "seal_filename = ?, dsc_on = 1, dsc_auto = 0, dsc_source = 'pfx', dsc_pfx_file = ? WHERE id = ?",
        {"12 Anna Salai\nTeynampet", "Chennai 600018", 4424341200LL, "33ABCDE1234F1Z5", "Tamil Nadu",
         "custom-#1f5c4d", "Copy", "Indian Bank", "6012345678", "Goods on approval.", "seal.png",
         "company-1.pfx", company});
    tx.commit();
    auto c = company::find(*db, company);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, company);
    EXPECT_EQ(c->company_name, "Asha Textiles");
    EXPECT_EQ(c->address, "12 Anna Salai\nTeynampet");
    EXPECT_EQ(c->location, "Chennai 600018");
    EXPECT_EQ(c->phone, "4424341200");
    EXPECT_EQ(c->gst, "33ABCDE1234F1Z5");
    EXPECT_EQ(c->gst_state, "Tamil Nadu");
    EXPECT_EQ(c->theme, "custom-#1f5c4d");
    EXPECT_FALSE(c->watermark_on);
    EXPECT_EQ(c->watermark_text, "Copy");
    EXPECT_EQ(c->bank_name, "Indian Bank");
    EXPECT_EQ(c->bank_account_no, "6012345678");
    EXPECT_EQ(c->challan_terms, "Goods on approval.");
    EXPECT_EQ(c->seal_filename, "seal.png");
    EXPECT_EQ(c->signature_filename, "");
    EXPECT_TRUE(c->dsc_on);
    EXPECT_FALSE(c->dsc_auto);
    EXPECT_EQ(c->dsc_source, "pfx");
    EXPECT_EQ(c->dsc_pfx_file, "company-1.pfx");

    auto fresh = company::find(*db, add_company("Ravi Dyeing"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->company_name, "Ravi Dyeing");
    EXPECT_TRUE(fresh->watermark_on);
    EXPECT_FALSE(fresh->dsc_on);
    EXPECT_EQ(fresh->address + fresh->pan + fresh->bank_name + fresh->dsc_source, "");

    EXPECT_FALSE(company::find(*db, company + 1000));
}

}  // namespace
}  // namespace vl
