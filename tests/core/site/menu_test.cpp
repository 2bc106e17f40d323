// Links a module adds reach the workspace shell's section of their name (an
// older section name stands for the section that took it over), shown to
// those who may open them; a link to a page not built is never shown.
#include <gtest/gtest.h>

#include "core/site/menu.h"
#include "tests/core/company/company_test_support.h"

using namespace vl;
using namespace vl::test;

namespace {

class MenuLinks : public CompanyTest {
protected:
    TestServer::Options options() override {
        TestServer::Options o;
        o.before_start = [](web::App& app) {
            site::menu(app).add({"Sales", "Cloud bills", "cloud_bills", "owner"});
            site::menu(app).add({"Reports", "Audit trail", "audit_trail", "admin"});
            site::menu(app).add({"Masters", "Your profile", "settings_profile", ""});
            site::menu(app).add({"Masters", "Not built yet", "no_such_endpoint", ""});
        };
        return o;
    }
};

TEST_F(MenuLinks, EachRoleSeesItsLinksInTheirSection) {
    int64_t owner = user("owner");
    int64_t acct = user("acct");
    int64_t staff = user("staff");
    int64_t cid = srv().add_company(owner, "Menu Traders");
    srv().add_member(cid, acct, "accountant");
    srv().add_member(cid, staff, "staff");
    struct Case {
        int64_t who;
        bool cloud, audit;
    } cases[] = {{owner, true, true}, {acct, true, false}, {staff, false, false}};
    for (const auto& c : cases) {
        auto client = as(c.who, cid);
        auto sales = client.get("/section/sales");
        auto reports = client.get("/section/reports");
        auto parties = client.get("/section/parties");
        ASSERT_EQ(sales->status, 200);
        EXPECT_EQ(sales->body.find("href=\"/cloud-bills\"") != std::string::npos, c.cloud);
        EXPECT_EQ(reports->body.find("href=\"/audit\"") != std::string::npos, c.audit);  // the admin's link
        EXPECT_NE(parties->body.find("href=\"/settings/profile\""), std::string::npos);
        EXPECT_EQ(parties->body.find("Not built yet"), std::string::npos);
    }
    EXPECT_EQ(site::menu_section_key("Exports"), "export");
    EXPECT_EQ(site::menu_section_key("Company"), "settings");
    EXPECT_EQ(site::menu_section_key("bank"), "bank");
    EXPECT_THROW(site::menu(srv().app()).add({"Nowhere", "x", "companies", ""}), std::logic_error);
    EXPECT_THROW(site::menu(srv().app()).add({"sales", "x", "companies", "everyone"}), std::logic_error);
}

}  // namespace
