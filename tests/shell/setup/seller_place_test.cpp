// The place typed in the set-up steps becomes the company's seller city and
// PIN code for e-invoices, where the company has none: through the real
// server, from the steps to a saved invoice.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/company/company_test_support.h"

namespace vl {
namespace seller_place_test {

class SellerPlace : public test::CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner_ = user("asha");
        company_ = srv().add_company(owner_, "Asha Exports");
    }
    httplib::Result step(test::TestClient& c, int n, httplib::Params fields) {
        fields.emplace("step", std::to_string(n));
        fields.emplace("action", "next");
        return c.post_form("/setup", fields);
    }
    std::string column(const std::string& name) {
        return srv().db()->scalar("SELECT " + name + " FROM companies WHERE id = ?", {company_}).as_text();
    }
    int64_t owner_ = 0, company_ = 0;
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
    auto c = as(owner_, company_);
    for (const auto& k : cases) {
        exec("UPDATE companies SET gst_city = ?, gst_pin = ? WHERE id = ?", {k.city_before, k.pin_before, company_});
        auto r = step(c, 2, {{"gst", "33ABCDE1234F1Z5"}, {"address", k.address}, {"location", k.town}});
        ASSERT_TRUE(r);
        EXPECT_EQ(location(r), "/setup?step=3") << k.label;
        EXPECT_EQ(column("gst_city"), k.city) << k.label;
        EXPECT_EQ(column("gst_pin"), k.pin) << k.label;
        EXPECT_EQ(column("location"), k.town) << k.label << ": the town is stored as typed";
    }
    // A refused step writes nothing, the seller's place neither.
    exec("UPDATE companies SET gst_city = '', gst_pin = '' WHERE id = ?", {company_});
    step(c, 2, {{"gst", "33ABCDE1234F1Y5"}, {"address", "Tiruppur 641604"}, {"location", "Tiruppur"}});
    EXPECT_EQ(column("gst_city") + column("gst_pin"), "");
}

TEST_F(SellerPlace, AnInvoiceAfterTheSetUpStepsLacksNoSellerDetail) {
    exec("UPDATE companies SET setup_wizard = 'pending' WHERE id = ?", {company_});
    auto c = as(owner_, company_);
    EXPECT_EQ(location(step(c, 1, {{"company_name", "Kaveri Knits"}, {"owner_name", "Asha"}})), "/setup?step=2");
    EXPECT_EQ(location(step(c, 2,
                            {{"gst", "33ABCDE1234F1Z5"},
                             {"address", "14 Mill Road, Kumaran Nagar, Tiruppur 641604"},
                             {"location", "Tiruppur"}})),
              "/setup?step=3");

    const httplib::Params invoice = {{"invoice_type", "domestic"},
                                     {"invoice_no", ""},
                                     {"invoice_date", "2026-05-04"},
                                     {"currency", "INR"},
                                     {"bill_to_name", "Meena Stores"},
                                     {"bill_to_country", "India"},
                                     {"bill_to_state", "Karnataka"},
                                     {"bill_to_city", "Bengaluru"},
                                     {"bill_to_gst", "29ABCDE1234F1Z5"},
                                     {"freight", "0"},
                                     {"insurance", "0"},
                                     {"payment_terms", "D.A"},
                                     {"item_desc", "Cotton Towel"},
                                     {"item_qty", "1"},
                                     {"item_price", "500"},
                                     {"item_hsn", "6302"},
                                     {"item_unit", "pcs"},
                                     {"item_discount", "0"},
                                     {"item_gst_rate", "5"},
                                     {"item_product", ""},
                                     {"item_detail", ""},
                                     {"item_uqc", "PCS"}};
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
