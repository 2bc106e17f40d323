// The home hub through the real server: the home page of an owner and of a
// staff member, the section pages with their letters and who sees which
// tile, the look chosen on this computer, the trail of home and section on
// every page, the tabs under the top bar, and links that modules add.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "core/site/menu.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

// The data-key letters of the tiles on a page, in page order.
std::string letters(const std::string& html) {
    std::string out;
    std::regex key("class=\"lv-tile\" href=\"[^\"]*\"(?: data-menu-action=\"[^\"]*\")? data-key=\"([^\"]*)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), key), end; it != end; ++it)
        out += (out.empty() ? "" : ",") + (*it)[1].str();
    return out;
}

// The hrefs of the elements of one class, in page order.
std::vector<std::string> hrefs(const std::string& html, const std::string& cls) {
    std::vector<std::string> out;
    std::regex re("class=\"" + cls + "\" href=\"([^\"]*)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
}

class Living : public test::InvoiceTest {
protected:
    test::TestServer::Options options() override {
        test::TestServer::Options o;
        o.before_start = [](web::App& app) {
            auto& menu = site::menu(app);
            menu.add({"Exports", "Consignee list", "consignees", "owner"});       // an older section name
            menu.add({"export", "Every customer", "customers", "admin", {}, "Admin only"});
            menu.add({"export", "Not built yet", "no_such_endpoint", ""});
            menu.add({"sales", "Quotations again", "quotations", "owner"});       // the section has it already
        };
        return o;
    }
};

TEST_F(Living, HomePageOfOwnerAndStaff) {
    auto home = as(owner, company).get("/menu");
    ASSERT_EQ(home->status, 200);
    const std::string& b = home->body;
    EXPECT_EQ(hrefs(b, "lv-tile"),
              (std::vector<std::string>{"/section/sales", "/section/purchases", "/section/export", "/section/accounting",
                                        "/section/bank", "/section/gst", "/section/reports", "/section/settings"}));
    // The other boxes in menu order.
    EXPECT_EQ(hrefs(b, "lv-box"),
              (std::vector<std::string>{"/dashboard", "/challans", "/gst/filing", "/section/stock", "/exports",
                                        "/accounting/payment/new?type=payment", "/accounting/payment/new?type=receipt",
                                        "/notes", "/section/parties", "/products"}));
    EXPECT_TRUE(test::has(home, "data-menu-action=\"menu_reports\""));
    EXPECT_TRUE(test::has(home, "data-live-url=\"/home/live\""));
    EXPECT_TRUE(test::has(home, "id=\"lv-cards\""));
    EXPECT_TRUE(test::has(home, "Who owes me money"));  // an owner's command
    EXPECT_TRUE(test::has(home, "<u class=\"kl\">S</u>ales"));

    auto staff_home = as(staff, company).get("/menu");
    ASSERT_EQ(staff_home->status, 200);
    EXPECT_EQ(hrefs(staff_home->body, "lv-tile"), (std::vector<std::string>{"/section/sales", "/section/export"}));
    EXPECT_EQ(hrefs(staff_home->body, "lv-box"),
              (std::vector<std::string>{"/dashboard", "/challans", "/section/stock", "/section/parties", "/products"}));
    EXPECT_FALSE(test::has(staff_home, "id=\"lv-cards\""));
    EXPECT_FALSE(test::has(staff_home, "Who owes me money"));
    EXPECT_TRUE(test::has(staff_home, "New domestic tax invoice"));
}

// The data-key and the label of the home tile or box of a section action.
std::pair<std::string, std::string> tile_of(const std::string& html, const std::string& action) {
    std::smatch m;
    std::regex re("data-menu-action=\"" + action +
                  "\" data-key=\"([^\"]*)\"[^>]*>\\s*<svg[^>]*><path[^>]*></path></svg>\\s*<span "
                  "class=\"lv-tile-label\">(.*?)</span>");
    if (!std::regex_search(html, m, re)) return {"?", "?"};
    return {m[1].str(), m[2].str()};
}

TEST_F(Living, HomeTilesOpenWithThePersonsOwnKeys) {
    auto c = as(owner, company);
    auto save = [&](const std::string& action, const std::string& combo) {
        auto r = c.post_form("/shortcuts/save", {{"action", action}, {"combo", combo}});
        ASSERT_EQ(r->status, 200) << r->body;
    };
    auto home = c.get("/menu");
    ASSERT_EQ(home->status, 200);
    EXPECT_EQ(tile_of(home->body, "menu_sales"),
              (std::pair<std::string, std::string>{"S", "<u class=\"kl\">S</u>ales"}));
    EXPECT_EQ(tile_of(home->body, "menu_settings").first, "T");  // the key of the action, not of the label

    // Sales moved to Z, then S given to Settings: each tile shows and answers its own key, and S does one thing.
    save("menu_sales", "Z");
    save("menu_settings", "s");
    save("menu_dashboard", "F3");
    home = c.get("/menu");
    EXPECT_EQ(tile_of(home->body, "menu_sales"),
              (std::pair<std::string, std::string>{"Z", "Sales <u class=\"kl kl-extra\">Z</u>"}));
    EXPECT_EQ(tile_of(home->body, "menu_settings"),
              (std::pair<std::string, std::string>{"S", "<u class=\"kl\">S</u>ettings"}));
    // A function key is not pressed on the page: it is shown beside the label.
    EXPECT_EQ(tile_of(home->body, "menu_dashboard"),
              (std::pair<std::string, std::string>{"", "Dashboard <kbd class=\"lv-combo\">F3</kbd>"}));
    std::regex key("data-key=\"([^\"]+)\"");
    std::map<std::string, int> uses;
    for (std::sregex_iterator it(home->body.begin(), home->body.end(), key), end; it != end; ++it) ++uses[(*it)[1]];
    for (const auto& [k, n] : uses) EXPECT_EQ(n, 1) << k;
    EXPECT_EQ(uses.count("D"), 0u);

    // Another person keeps the defaults.
    auto staff_home = as(staff, company).get("/menu");
    EXPECT_EQ(tile_of(staff_home->body, "menu_sales").first, "S");
}

TEST_F(Living, SectionPagesAndTheirLetters) {
    auto c = as(owner, company);
    EXPECT_EQ(c.get("/section/dashboard")->status, 404);  // a hub key without tiles
    EXPECT_EQ(c.get("/section/nowhere")->status, 404);

    auto sales = c.get("/section/sales");
    ASSERT_EQ(sales->status, 200);
    EXPECT_EQ(letters(sales->body), "N,S,Q,D,C,U,P,B");  // the bill book after the section's own tiles
    EXPECT_TRUE(test::has(sales, "href=\"/invoices/new?type=domestic\""));
    EXPECT_TRUE(test::has(sales, "href=\"/bills/sales\""));
    EXPECT_EQ(sales->body.find("Quotations again"), std::string::npos);
    std::string cookie = sales->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("zuv_sec=sales"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Max-Age"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Expires"), std::string::npos) << cookie;

    // Staff: the export page's own tiles open to everyone (the tracking and
    // the export reports are the owner's) and the links added for everyone;
    // the accounting page is empty.
    auto s = as(staff, company);
    auto exp = s.get("/section/export");
    EXPECT_EQ(letters(exp->body), "N,E,P,C");
    EXPECT_EQ(exp->body.find("Consignee list"), std::string::npos);
    EXPECT_EQ(exp->body.find("Not built yet"), std::string::npos);
    auto acc = s.get("/section/accounting");
    EXPECT_EQ(acc->status, 200);
    EXPECT_EQ(letters(acc->body), "");
    EXPECT_TRUE(test::has(acc, "Nothing in this section is open to you."));
    EXPECT_EQ(letters(s.get("/section/purchases")->body), "S,T");

    // Links modules add reach their section: owner-level ones for owners and
    // accountants, the admin's for the admin alone.
    auto owner_exp = c.get("/section/export")->body;
    EXPECT_NE(owner_exp.find("href=\"/consignees\" data-key=\"I\""), std::string::npos);
    EXPECT_NE(owner_exp.find("href=\"/customers\" data-key=\"V\""), std::string::npos);
    auto acct_exp = as(accountant, company).get("/section/export")->body;
    EXPECT_NE(acct_exp.find("href=\"/consignees\""), std::string::npos);
    EXPECT_EQ(acct_exp.find("href=\"/customers\""), std::string::npos);

    // An accountant's settings page leaves out what only the admin may open.
    auto acct_settings = as(accountant, company).get("/section/settings")->body;
    EXPECT_EQ(acct_settings.find("href=\"/settings\""), std::string::npos);
    EXPECT_EQ(acct_settings.find("href=\"/settings/staff\""), std::string::npos);
    EXPECT_NE(acct_settings.find("href=\"/settings/profile\""), std::string::npos);
    auto owner_settings = c.get("/section/settings")->body;
    EXPECT_NE(owner_settings.find("href=\"/settings\""), std::string::npos);
    EXPECT_NE(owner_settings.find("href=\"/settings?section=backup\""), std::string::npos);
}

TEST_F(Living, LookOfThisComputer) {
    auto c = as(owner, company);
    c.set_cookie("zuv_look", "classic");
    auto classic = c.get("/menu");
    ASSERT_EQ(classic->status, 200);
    EXPECT_TRUE(test::has(classic, "class=\"menu-box\" href=\"/bills/sales\""));
    EXPECT_TRUE(test::has(classic, "data-tour-main"));
    EXPECT_FALSE(test::has(classic, "lv-home"));
    c.set_cookie("zuv_look", "sparkly");  // not a look: the default
    EXPECT_TRUE(test::has(c.get("/menu"), "lv-home"));
}

TEST_F(Living, TrailAndTabsOnEveryPage) {
    NewInvoice dom = domestic_invoice();
    int64_t dom_id = add_invoice(dom);
    int64_t exp_id = add_invoice(export_invoice());
    auto c = as(owner, company);
    auto crumb = [&](const std::string& path) {
        auto r = c.get(path);
        std::smatch m;
        std::regex re("<nav class=\"crumbs\"[^>]*>.*?(?:href=\"(/section/[a-z]+)\"|aria-current=\"page\">([^<]*))");
        if (!r || !std::regex_search(r->body, m, re)) return std::string();
        return m[1].matched ? m[1].str() : "here:" + m[2].str();
    };
    EXPECT_EQ(crumb("/invoices?type=domestic"), "/section/sales");
    EXPECT_EQ(crumb("/invoices/" + std::to_string(dom_id)), "/section/sales");
    EXPECT_EQ(crumb("/invoices/" + std::to_string(exp_id)), "/section/export");
    EXPECT_EQ(crumb("/challans"), "/section/sales");
    EXPECT_EQ(crumb("/products"), "/section/stock");
    EXPECT_EQ(crumb("/section/gst"), "here:GST");
    EXPECT_EQ(crumb("/dashboard"), "");
    EXPECT_EQ(crumb("/menu"), "");

    // The tabs of the sales section, the page shown marked; staff see no quotations tab.
    auto bills = c.get("/bills/sales");
    EXPECT_TRUE(test::has(bills, "<a href=\"/bills/sales\" aria-current=\"page\">Sales bills</a>"));
    EXPECT_TRUE(test::has(bills, "<a href=\"/quotations\">Quotations</a>"));
    EXPECT_TRUE(test::has(bills, "style=\"--section-accent: #2f6fd6\""));
    auto staff_bills = as(staff, company).get("/bills/sales");
    EXPECT_FALSE(test::has(staff_bills, "<a href=\"/quotations\">"));
    // In Tamil the section and its tabs are translated.
    {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO user_preferences (user_id, language) VALUES (?, 'ta')", {owner});
        tx.commit();
    }
    auto ta = c.get("/bills/sales");
    EXPECT_TRUE(test::has(ta, "<span class=\"section-title\" style=\"--section-accent: #2f6fd6\">விற்பனை</span>"));
    EXPECT_TRUE(test::has(ta, ">விலைப்புள்ளிகள்</a>"));
}

}  // namespace
}  // namespace vl
