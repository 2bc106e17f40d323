// The place typed in the set-up steps becomes the company's seller city and
// PIN code for e-invoices, where the company has none: through the real
// server, from the steps to a saved invoice.
#include <gtest/gtest.h>

#include <string>

#include "tests/documents/invoices/form_fixture.h"

namespace vl {
namespace seller_place_test {

// A company whose GST number is known but whose seller city and PIN code
// are not: the place the set-up steps are told fills them.
class SellerPlace : public test::InvoiceForm {
protected:
    void SetUp() override {
        InvoiceForm::SetUp();
        exec("UPDATE companies SET gst_city = '', gst_pin = '' WHERE id = ?", {company});
    }
    httplib::Result step(test::TestClient& c, int n, httplib::Params fields) {
        fields.emplace("step", std::to_string(n));
        fields.emplace("action", "next");
        return c.post_form("/setup", fields);
    }
    std::string column(const std::string& name) {
        return srv().db()->scalar("SELECT " + name + " FROM companies WHERE id = ?", {company}).as_text();
    }
};

TEST_F(SellerPlace, TheTaxStepFillsTheSellerCityAndPinOnlyWhereEmpty) {
    struct Case {
        const char* label;
        std::string address, town, city_before, pin_before;
        std::string city, pin;  // stored afterwards
    };
    const Case cases[] = {
        {"PIN at the address's end", "14 Mill Road, Kumaran Nagar\nTiruppur 641604", "Tiruppur", "", "", "Tiruppur",
         "641604"},
        {"PIN with the town", "14 Mill Road", "Tiruppur - 641 604", "", "", "Tiruppur", "641604"},
        {"the town's PIN before the address's", "Door 2, 600001", "Erode, 638001", "", "", "Erode", "638001"},
        {"no PIN anywhere", "Plot 12, SIDCO Estate", "Karur", "", "", "Karur", ""},
        {"digits that are no PIN", "Door 012345, 7th Street 1234567", "Salem", "", "", "Salem", ""},
        {"what was set stays", "14 Mill Road, Tiruppur 641604", "Tiruppur", "Avinashi", "641654", "Avinashi", "641654"},
        {"each filled on its own", "14 Mill Road, Tiruppur 641604", "Tiruppur", "Avinashi", "", "Avinashi", "641604"},
    };
    auto c = as(owner, company);
    for (const auto& k : cases) {
        exec("UPDATE companies SET gst_city = ?, gst_pin = ? WHERE id = ?", {k.city_before, k.pin_before, company});
        auto r = step(c, 2, {{"gst", "33ABCDE1234F1Z5"}, {"address", k.address}, {"location", k.town}});
        ASSERT_TRUE(r);
        EXPECT_EQ(location(r), "/setup?step=3") << k.label;
        EXPECT_EQ(column("gst_city"), k.city) << k.label;
        EXPECT_EQ(column("gst_pin"), k.pin) << k.label;
        EXPECT_EQ(column("location"), k.town) << k.label << ": the town is stored as typed";
    }
    // A refused step writes nothing, the seller's place neither.
    exec("UPDATE companies SET gst_city = '', gst_pin = '' WHERE id = ?", {company});
    step(c, 2, {{"gst", "33ABCDE1234F1Y5"}, {"address", "Tiruppur 641604"}, {"location", "Tiruppur"}});
    EXPECT_EQ(column("gst_city") + column("gst_pin"), "");
}

TEST_F(SellerPlace, AnInvoiceAfterTheSetUpStepsLacksNoSellerDetail) {
    exec("UPDATE companies SET setup_wizard = 'pending' WHERE id = ?", {company});
    auto c = as(owner, company);
    EXPECT_EQ(location(step(c, 1, {{"company_name", "Kaveri Knits"}, {"owner_name", "Asha"}})), "/setup?step=2");
    EXPECT_EQ(location(step(c, 2,
                            {{"gst", "33ABCDE1234F1Z5"},
                             {"address", "14 Mill Road, Kumaran Nagar, Tiruppur 641604"},
                             {"location", "Tiruppur"}})),
              "/setup?step=3");

    httplib::Params invoice = base_form("domestic");
    add_goods(invoice,
              {{.desc = "Cotton Towel", .qty = "1", .price = "500", .hsn = "6302", .gst_rate = "5", .uqc = "PCS"}});
    auto r = c.post_form("/invoices/new", invoice);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    std::string notice;
    for (const auto& m : messages(c))
        if (m.rfind("Still missing ", 0) == 0) notice = m;
    // The buyer's PIN code is still unknown, so the notice is there; the seller is whole.
    EXPECT_NE(notice.find("for e-invoice: "), std::string::npos) << notice;
    EXPECT_EQ(notice.find("Seller"), std::string::npos) << notice;
}

}  // namespace seller_place_test
}  // namespace vl
