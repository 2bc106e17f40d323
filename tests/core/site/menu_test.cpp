// The company menu shows the links modules add, by section, to those who may
// open them.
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

TEST_F(MenuLinks, EachRoleSeesItsLinksBySection) {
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
        auto r = as(c.who, cid).get("/menu");
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->body.find("href=\"/cloud-bills\">Cloud bills</a></li>") != std::string::npos, c.cloud);
        EXPECT_EQ(r->body.find(">Audit trail</a></li>") != std::string::npos, c.audit);  // the admin's link
        EXPECT_NE(r->body.find("href=\"/settings/profile\">Your profile</a></li>"), std::string::npos);
        EXPECT_EQ(r->body.find("Not built yet"), std::string::npos);
        // Sections keep their fixed order.
        size_t sales = r->body.find("<h2>Sales</h2>"), masters = r->body.find("<h2>Masters</h2>");
        EXPECT_LT(masters, r->body.size());
        if (c.cloud) EXPECT_LT(sales, masters);
    }
    EXPECT_THROW(site::menu(srv().app()).add({"Nowhere", "x", "companies", ""}), std::logic_error);
}

}  // namespace
