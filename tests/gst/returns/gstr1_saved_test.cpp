// Invoices saved through the invoice form show in the GSTR-1 download as the
// form stored them: the rupee value, the tax head the form chose by state,
// the dollar invoice converted at its saved rate, and the HSN summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/documents/invoices/form_fixture.h"
#include "tests/documents/sales_bills/bill_fixture.h"

namespace vl {
namespace {

using json = nlohmann::ordered_json;

// Posts invoices and a sales bill through the web forms, then downloads the May 2026 GSTR-1 and
// checks which table each document reached. Saving must answer 302 first, because the download
// reads what the forms stored. Invoices end up in the registered-buyer and export tables, the bill
// in the small-sales table. The dump comparisons run on ordered JSON, so they pin key order and
// number form as well as values.
class Gstr1FromForms : public test::InvoiceForm {};

TEST_F(Gstr1FromForms, SavedInvoicesReachTheGstr1Download) {
    test::TestClient c = as(owner, company);
    auto dom = base_form("domestic");
    add_goods(dom, {{"Cotton Towel", "2", "500.00", "6302", "pcs", "0", "18"}});
    auto saved = c.post_form("/invoices/new", dom);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 302) << said_text(c, saved);
    auto exp = base_form("export");
    // The line carries 0% tax, so the invoice total is the plain 100.00 dollars; the 8350.0
    // checked below is that amount at a rate of 83.5.
    add_goods(exp, {{"Cotton Towel", "1", "100.00", "6302", "pcs", "0", "0"}});
    saved = c.post_form("/invoices/new", exp);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 302) << said_text(c, saved);

    auto r = c.get("/gst/gstr1.json?period=2026-05");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    json j = json::parse(r->body);
    EXPECT_EQ(j["fp"], "052026");
    ASSERT_EQ(j["b2b"].size(), 1u);
    EXPECT_EQ(j["b2b"][0]["ctin"], "29ABCDE1234F1Z5");
    const json& inv = j["b2b"][0]["inv"][0];
    EXPECT_EQ(inv["inum"], "DOM/1/26-27");
    EXPECT_EQ(inv["idt"], "04-05-2026");
    EXPECT_EQ(inv["val"], 1180.0);
    EXPECT_EQ(inv["pos"], "29");
    EXPECT_EQ(inv["itms"][0]["itm_det"].dump(),
              R"({"rt":18.0,"txval":1000.0,"iamt":180.0,"camt":0.0,"samt":0.0,"csamt":0})");
    ASSERT_EQ(j["exp"].size(), 1u);
    EXPECT_EQ(j["exp"][0]["exp_typ"], "WOPAY");
    EXPECT_EQ(j["exp"][0]["inv"][0]["val"], 8350.0);
    // Both invoices sell HSN 6302, but 0% and 18% stay separate rows with the lower rate first:
    // the export is row 0, the 2 domestic towels are row 1.
    ASSERT_EQ(j["hsn"]["data"].size(), 2u);
    EXPECT_EQ(j["hsn"]["data"][0]["hsn_sc"], "6302");
    EXPECT_EQ(j["hsn"]["data"][0]["uqc"], "PCS");
    EXPECT_EQ(j["hsn"]["data"][0]["rt"], 0.0);
    EXPECT_EQ(j["hsn"]["data"][1]["qty"], 2.0);
}

class Gstr1FromBills : public test::BillTest {};

TEST_F(Gstr1FromBills, SavedSalesBillsReachTheGstr1Download) {
    test::TestClient c = as(owner, company);
    auto form = sales_form("SB-1");
    set(form, "party_id", std::to_string(customer));
    set(form, "bill_to_state", "Tamil Nadu");
    set(form, "bill_to_city", "");
    // 2 x 100 at 5% gives 200 taxable and 10 tax, split 5 and 5 between CGST and SGST because the
    // bill stays within Tamil Nadu.
    add_items(form, {{"Cotton Towel", "2", "100", "5", "", "", "6302", "pcs"}});
    auto saved = c.post_form("/bills/sales/new", form);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 302) << said_text(c, saved);

    auto r = c.get("/gst/gstr1.json?period=2026-05");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    json j = json::parse(r->body);
    ASSERT_EQ(j["b2cs"].size(), 1u) << r->body;
    EXPECT_EQ(j["b2cs"][0].dump(),
              R"({"sply_ty":"INTRA","rt":5.0,"typ":"OE","pos":"33","txval":200.0,"camt":5.0,"samt":5.0,"csamt":0})");
    EXPECT_EQ(j["hsn"]["data"][0]["uqc"], "PCS");
    EXPECT_EQ(j["doc_issue"]["doc_det"][0]["docs"][0]["from"], "SB-1");
}

}  // namespace
}  // namespace vl
