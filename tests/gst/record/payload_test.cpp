// The e-invoice and e-way-bill payloads of ready bills, compared key by key and
// in order with tests/expected/gst/*.json. VELDORA_REWRITE_EXPECTED=1 rewrites
// the files from the current output (read the diff before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gst/record/gst_bill.h"
#include "tests/gst/record/bill_fixture.h"
#include "tests/support/gst_schema.h"

namespace vl {
namespace {

using ojson = nlohmann::ordered_json;

std::filesystem::path expected_path(const std::string& name) {
    return std::filesystem::path(VELDORA_SOURCE_DIR) / "tests" / "expected" / "gst" / name;
}

// Every payload made here also passes the portal's own published schema.
void expect_schema_passes(const std::string& name, const std::string& payload) {
    if (name.rfind("einvoice", 0) == 0) EXPECT_EQ(test::einvoice_schema_problems(payload), std::vector<std::string>{}) << name;
    if (name.rfind("ewaybill", 0) == 0) EXPECT_EQ(test::ewaybill_schema_problems(payload), std::vector<std::string>{}) << name;
}

void expect_json_file(const std::string& name, const std::string& actual_text) {
    ASSERT_FALSE(actual_text.empty()) << name;
    expect_schema_passes(name, actual_text);
    const std::string actual = ojson::parse(actual_text).dump(2) + "\n";
    const auto path = expected_path(name);
    if (const char* rw = std::getenv("VELDORA_REWRITE_EXPECTED"); rw && std::string(rw) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsed in order, so a key out of place or a number written as text differs.
    EXPECT_EQ(ojson::parse(ss.str()).dump(2) + "\n", actual) << name;
}

class Payloads : public test::BillFixture {
protected:
    gst::GstBill bill(std::string_view kind, int64_t id) {
        std::optional<gst::GstBill> b = gst::load(*db, company(), kind, id);
        if (!b) throw std::runtime_error("bill not found");
        return *b;
    }
};

TEST_F(Payloads, ExportInvoiceInDollars) {
    gst::GstBill b = bill("invoice", usd_invoice);
    gst::Payload ei = gst::einvoice(b);
    EXPECT_EQ(ei.problems, std::vector<std::string>{});
    expect_json_file("einvoice_export.json", ei.json);
    gst::Payload ewb = gst::ewaybill(b);
    EXPECT_EQ(ewb.problems, std::vector<std::string>{});
    expect_json_file("ewaybill_export.json", ewb.json);
    expect_json_file("ewb_by_irn_export.json", gst::ewb_by_irn_payload(b, "a1b2c3"));
}

TEST_F(Payloads, DomesticInvoice) {
    gst::GstBill b = bill("invoice", domestic_invoice);
    expect_json_file("einvoice_domestic.json", gst::einvoice(b).json);
    expect_json_file("ewaybill_domestic.json", gst::ewaybill(b).json);
    expect_json_file("ewb_by_irn_domestic.json", gst::ewb_by_irn_payload(b, "f00d"));
}

TEST_F(Payloads, SalesBillShippedElsewhere) {
    gst::GstBill b = bill("sales_bill", sales_bill);
    expect_json_file("einvoice_sales_bill.json", gst::einvoice(b).json);
    expect_json_file("ewaybill_sales_bill.json", gst::ewaybill(b).json);
}

TEST_F(Payloads, EdgeCasesOfTheConversion) {
    // One line of 10 at 3.333 at a rate of 2.5: the binary products lie just
    // below the halves, so 8.332 and 83.32.
    Transaction tx(*db);
    db->execute("UPDATE invoices SET exchange_rate = 2.5, freight = 0, insurance = 0, round_off = 0 WHERE id = ?",
                {usd_invoice});
    db->execute("DELETE FROM invoice_items WHERE invoice_id = ?", {usd_invoice});
    item(usd_invoice, "Sample", "0901", 10, "kg", "", 3.333, 0, 0, 33.33, 0, 0, 0);
    gst::GstBill b = bill("invoice", usd_invoice);
    expect_schema_passes("einvoice edge", gst::einvoice(b).json);
    expect_schema_passes("ewaybill edge", gst::ewaybill(b).json);
    ojson ei = ojson::parse(gst::einvoice(b).json);
    const ojson& line = ei["ItemList"][0];
    EXPECT_EQ(line["UnitPrice"].get<double>(), 8.332);
    EXPECT_EQ(line["TotAmt"].get<double>(), 83.32);
    EXPECT_EQ(line["HsnCd"], "0901");  // text keeps the leading zero
    EXPECT_EQ(line["Unit"], "KGS");
    ojson ewb = ojson::parse(gst::ewaybill(b).json);
    EXPECT_EQ(ewb["itemList"][0]["hsnCode"], 901);  // a number loses it

    // By rail with an over-dimensional cargo: the codes of the mode and the vehicle type.
    db->execute(
        "UPDATE invoices SET lr_no = 'RR/88', gst_details = json_set(gst_details, '$.transport.mode', 'rail', "
        "'$.transport.vehicle_type', 'odc', '$.transport.doc_date', '2026-05-11') WHERE id = ?",
        {domestic_invoice});
    gst::GstBill rail = bill("invoice", domestic_invoice);
    expect_schema_passes("ewaybill by rail", gst::ewaybill(rail).json);
    ojson by_rail = ojson::parse(gst::ewaybill(rail).json);
    EXPECT_EQ(by_rail["transMode"], "2");
    EXPECT_EQ(by_rail["vehicleType"], "O");
    EXPECT_EQ(by_rail["transDocNo"], "RR/88");
    EXPECT_EQ(by_rail["transDocDate"], "11/05/2026");
    ojson irn = ojson::parse(gst::ewb_by_irn_payload(rail, "f00d"));
    EXPECT_EQ(irn["TransMode"], "2");
    EXPECT_EQ(irn["VehType"], "O");
    EXPECT_EQ(irn["TransDocDt"], "11/05/2026");

    // A domestic bill without buyer GSTIN: no e-invoice, but an e-way bill to "URP".
    db->execute("UPDATE invoices SET bill_to_gst = '' WHERE id = ?", {domestic_invoice});
    gst::GstBill d = bill("invoice", domestic_invoice);
    EXPECT_TRUE(gst::einvoice(d).json.empty());
    EXPECT_EQ(ojson::parse(gst::ewaybill(d).json)["toGstin"], "URP");
    expect_schema_passes("ewaybill to URP", gst::ewaybill(d).json);
}

// What the portal's schema refuses in a text is cleaned where it can be (a
// quote, a backslash, an optional field too short) and named before the bill
// is sent where it cannot (a description under three characters, an HSN code
// of five or seven digits).
TEST_F(Payloads, TextsThePortalRefusesAreCleanedOrNamedBeforeSending) {
    Transaction tx(*db);
    db->execute("DELETE FROM invoice_items WHERE invoice_id = ?", {domestic_invoice});
    item(domestic_invoice, "Pipe 6\" \\ steel \"A\" grade", "7306", 10, "pcs", "", 100, 0, 0, 1000, 0, 0, 0);
    db->execute("UPDATE companies SET phone = '12345' WHERE id = ?", {company_id});
    gst::GstBill b = bill("invoice", domestic_invoice);
    gst::Payload ei = gst::einvoice(b);
    ASSERT_EQ(ei.problems, std::vector<std::string>{});
    EXPECT_EQ(test::einvoice_schema_problems(ei.json), std::vector<std::string>{});
    ojson j = ojson::parse(ei.json);
    EXPECT_EQ(j["ItemList"][0]["PrdDesc"], "Pipe 6' / steel 'A' grade");
    EXPECT_TRUE(j["SellerDtls"]["Ph"].is_null()) << "five digits are no phone number the schema takes";

    db->execute("DELETE FROM invoice_items WHERE invoice_id = ?", {domestic_invoice});
    item(domestic_invoice, "AB", "52051", 10, "pcs", "", 100, 0, 0, 1000, 0, 0, 0);
    item(domestic_invoice, "Yarn", "5205123", 10, "pcs", "", 100, 0, 0, 1000, 0, 0, 0);
    b = bill("invoice", domestic_invoice);
    ei = gst::einvoice(b);
    EXPECT_TRUE(ei.json.empty());
    EXPECT_EQ(ei.problems, (std::vector<std::string>{
                               "AB: description of at least 3 characters",
                               "AB: HSN code of 4, 6 or 8 digits (the e-invoice takes no other length)",
                               "Yarn: HSN code of 4, 6 or 8 digits (the e-invoice takes no other length)"}));
    EXPECT_EQ(gst::readiness(b).einvoice, ei.problems);
    // The e-way bill takes any HSN code of 4 to 8 digits.
    gst::Payload ewb = gst::ewaybill(b);
    EXPECT_EQ(ewb.problems, std::vector<std::string>{});
    EXPECT_EQ(test::ewaybill_schema_problems(ewb.json), std::vector<std::string>{});
}

}  // namespace
}  // namespace vl
