// Who may delete and change settings, as each route declares it, the guard by
// role, the staff page and the role values of the templates, against the real
// server.
#include "core/company/roles.h"

#include <map>

#include "tests/core/company/company_test_support.h"
#include "tests/support/cloud_standin.h"
#include "core/site/services.h"

using namespace vl;
using namespace vl::test;

namespace {

// These tests send requests to the real server as people with different roles, then hold the
// answers and the database rows against what each role may do. The route list is checked first,
// without any request: endpoints are looked up by name and their declared level compared. The
// later tests need the people and companies that SetUp makes, and name the acting person and the
// open company with as(). Whether a person is admin, accountant or staff depends on that open
// company, so the same person can be refused in one and admitted in another.
class RoleNames : public CompanyTest {};

// The endpoints only the company's admin may use, and some every role may
// use, as their routes declare them. A name of a part not built yet is held
// to this when its part registers it.
TEST_F(RoleNames, TheAdminListAndTheOpenList) {
    // Keyed by endpoint, so where several routes share an endpoint the level of the last one in
    // the list is the one compared.
    std::map<std::string, web::Level> declared;
    for (const auto& r : srv().app().routes()) declared[r.endpoint] = r.access.level;
    // An endpoint that no route declares passes here. The count of registered names further down
    // keeps the loop from succeeding on absent names alone.
    auto admin_only = [&](const char* e) {
        auto it = declared.find(e);
        return it == declared.end() || it->second == web::Level::Admin || it->second == web::Level::InstallAdmin;
    };
    // This and the next check rely on web::Level being ordered from the most open to the most
    // restricted level. Below OwnerLevel means that staff are admitted too.
    auto every_role = [&](const char* e) {
        auto it = declared.find(e);
        return it == declared.end() || it->second < web::Level::OwnerLevel;
    };
    // Weaker than every_role: OwnerLevel also passes, so a page that refuses staff but admits
    // accountants may stand in this list.
    auto below_admin = [&](const char* e) {
        auto it = declared.find(e);
        return it == declared.end() || it->second < web::Level::Admin;
    };
    const char* admin_list[] = {"settings",
                                "settings_reset",
                                "company_login_settings",
                                "staff_users",
                                "staff_remove",
                                "staff_companies",
                                "backup_download",
                                "restore_backup",
                                "change_data_folder",
                                "delete_company",
                                "audit_trail",
                                "cloud_bill_delete",
                                "invoice_delete",
                                "bill_delete",
                                "customer_delete",
                                "supplier_delete",
                                "challan_delete",
                                "note_delete",
                                "acc_ledger_delete",
                                "acc_voucher_delete",
                                "bank_recon_delete",
                                "gst_gstr2b_delete",
                                "export_realization_delete",
                                "export_document_remove",
                                "settings_appearance_reset",
                                "backup_folder_save",
                                "backup_run_now",
                                "demo_delete",
                                "multipc_settings",
                                "multipc_server_on",
                                "multipc_server_off",
                                "multipc_new_code",
                                "multipc_firewall",
                                "multipc_disconnect_pc",
                                "multipc_allow_pc"};
    // Pins the length of the list, so a name cannot be added or dropped without changing this
    // number as well.
    ASSERT_EQ(std::size(admin_list), 35u);
    size_t registered = 0;
    for (const char* e : admin_list) {
        EXPECT_TRUE(admin_only(e)) << e;
        // A map holds a key at most once, so this adds 1 for a registered endpoint and 0 for an
        // absent one.
        registered += declared.count(e);
    }
    // At least 21 of the 35 names must belong to real routes. Renaming endpoints without changing
    // the list lowers this count and ends in a failure here.
    EXPECT_GE(registered, 21u);
    for (const char* e : {"profile_name", "save_preferences", "settings_profile", "security_settings",
                          "change_password_otp", "settings_appearance", "settings_ui", "audit_undo", "demo_create"})
        EXPECT_TRUE(every_role(e)) << e;
    // Lookups are case-sensitive, so "Settings" here is another key than the admin-only "settings"
    // above.
    for (const char* e : {"invoices", "main_menu", "companies", "switch_company", "change_password", "Settings",
                          "backups", "multipc_status", "reports", "staff"})
        EXPECT_TRUE(below_admin(e)) << e;
    EXPECT_EQ(roles::label("accountant"), "Accountant");
    // Only the roles given to members have a label to show. For "owner" the answer is an empty
    // string, not a fallback text.
    EXPECT_EQ(roles::label("owner"), "");
}

class Roles : public CompanyTest {
protected:
    // Row ids, zero until SetUp fills them. The company belongs to the owner, while acc_own
    // belongs to the accountant, who is therefore a member in one company and the admin in the
    // other.
    int64_t owner = 0, accountant = 0, staff = 0, outsider = 0, company = 0, acc_own = 0;
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("asha");
        accountant = user("ravi");
        staff = user("meena");
        outsider = user("kumar");
        // The owner is tied to the company by this call alone and gets no add_member call. The
        // outsider has an account but no company, which the tests of adding staff start from.
        company = srv().add_company(owner, "Asha Exports");
        acc_own = srv().add_company(accountant, "Ravi Own Books");
        srv().add_member(company, accountant, "accountant");
        srv().add_member(company, staff, "staff");
    }
};

TEST_F(Roles, GuardByEndpointAndRole) {
    struct Case {
        std::string method, path;
        int admin, accountant, staff;  // expected status for each role; 0 = not 403
    };
    // A 0 accepts a page, a redirect or a 404 alike: the table asks only whether the guard let the
    // request through, not what the view then made of it.
    const Case cases[] = {
        {"GET", "/settings", 0, 403, 403},
        {"GET", "/settings/staff", 0, 403, 403},
        {"POST", "/settings/reset/company", 0, 403, 403},
        {"POST", "/settings/company-login", 0, 403, 403},
        {"POST", "/settings/data-folder", 0, 403, 403},
        {"POST", "/companies/delete/" + std::to_string(company), 0, 403, 403},
        {"GET", "/audit", 0, 403, 403},
        {"POST", "/settings/staff/999/remove", 0, 403, 403},
        {"GET", "/settings/profile", 0, 0, 0},
        {"GET", "/settings/security", 0, 0, 0},
        {"GET", "/menu", 0, 0, 0},
        {"GET", "/companies", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The first element spells out std::pair, from which the element type of the list is
        // deduced. The braced pairs after it could not supply that type themselves.
        for (auto [uid, want] : {std::pair{owner, c.admin}, {accountant, c.accountant}, {staff, c.staff}}) {
            // A new client for each request, so no session state left by one role or path can
            // change the next answer.
            auto cl = as(uid, company);
            // The wrong confirm_name matters for the delete address: the owner passes the guard
            // there, and the right name would remove the company that the remaining cases still
            // need.
            auto r = c.method == "GET" ? cl.get(c.path) : cl.post_form(c.path, {{"confirm_name", "nope"}});
            ASSERT_TRUE(r) << c.path;
            if (want == 403) {
                EXPECT_EQ(r->status, 403) << c.path << " user " << uid;
                // The guard's own sentence must be in the body, so a 403 given for some other
                // reason does not count.
                EXPECT_NE(r->body.find(roles::kAdminOnly), std::string::npos) << c.path;
            } else {
                EXPECT_NE(r->status, 403) << c.path << " user " << uid;
            }
        }
    }
    // All three people have posted to the delete address by now, and the company must still be
    // there.
    EXPECT_TRUE(company_row(company));
}

TEST_F(Roles, TheGuardLooksOnlyAtTheOpenCompany) {
    // With the owner's company open the accountant may not delete their own company...
    auto c = as(accountant, company);
    // The confirm name is the right one, so the role in the open company is the only thing that
    // stops this deletion.
    auto r = c.post_form("/companies/delete/" + std::to_string(acc_own), {{"confirm_name", "Ravi Own Books"}});
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(company_row(acc_own));
    // ... but with their own company open they are its admin.
    c = as(accountant, acc_own);
    // The very same request as before. Only the open company has changed, and the answer goes from
    // 403 to a redirect with the row gone.
    r = c.post_form("/companies/delete/" + std::to_string(acc_own), {{"confirm_name", "Ravi Own Books"}});
    EXPECT_EQ(r->status, 302);
    EXPECT_FALSE(company_row(acc_own));
    // Without an open company the owner check of the view answers: 404 for a member.
    c = as(staff);
    // The right company name is sent, so the 404 comes from the ownership check and not from a
    // failed confirmation.
    EXPECT_EQ(c.post_form("/companies/delete/" + std::to_string(company), {{"confirm_name", "Asha Exports"}})->status,
              404);
}

TEST_F(Roles, TemplatesGetTheRole) {
    auto r = as(accountant, company).get("/menu");
    ASSERT_EQ(r->status, 200);
    // The page shows the label with its capital letter. The stored value "accountant" would not
    // match this case-sensitive search.
    EXPECT_NE(r->body.find("Accountant"), std::string::npos);
    // The settings section offers the company's settings to its admin only.
    r = as(accountant, company).get("/section/settings");
    // The closing quote is part of the search, so links to deeper addresses such as
    // /settings/profile do not match.
    EXPECT_EQ(r->body.find("href=\"/settings\""), std::string::npos);
    r = as(owner, company).get("/section/settings");
    EXPECT_NE(r->body.find("href=\"/settings\""), std::string::npos);
}

TEST_F(Roles, MemberRoleHookAndOwnerLevelAccess) {
    // Staff members fail the owner-level check of pages that are not admin-only.
    auto& app = srv().app();
    // Stops the test at once if no MemberRoles service is registered, as the answers below depend
    // on the role of a member.
    ASSERT_TRUE(app.settings().services.find<site::MemberRoles>());
    auto r = as(staff, company).get("/cloud-bills");
    EXPECT_EQ(r->status, 403);
    // A different sentence from the admin-only one, which shows that the owner-level check refused
    // and not the admin guard.
    EXPECT_NE(r->body.find("Only the company owner can access this page."), std::string::npos);
    r = as(accountant, company).get("/cloud-bills");
    EXPECT_NE(r->status, 403);
    // The settings page's own actions are the admin's, as the page is.
    for (const char* path : {"/settings/cloud/test-email", "/settings/cloud/test"})
        for (int64_t who : {staff, accountant}) {
            // The address "x" is not a valid one, so a 403 shows that the guard answers before the
            // view judges the form.
            r = as(who, company).post_form(path, {{"test_email", "x"}});
            EXPECT_EQ(r->status, 403) << path;
            // The sentence is written out here, so a change of its wording shows as a failure.
            // Comparing with the constant would not notice it.
            EXPECT_NE(r->body.find("Only the Admin of the company can delete entries or change settings."),
                      std::string::npos)
                << path;
        }
}

TEST_F(Roles, AddingExistingAccountsAndRemoving) {
    auto c = as(owner, company);
    auto r = c.post_form("/settings/staff", {{"email", "not-an-email"}});
    EXPECT_TRUE(said(c, r, "Enter a valid staff e-mail address."));
    // The address differs from the owner's only in case, so this also shows that e-mails are
    // compared without regard to case.
    r = c.post_form("/settings/staff", {{"email", "ASHA@example.com"}});
    EXPECT_TRUE(said(c, r, "The company owner already has full access."));
    // Blanks around the address and its capitals are ignored. No name, username or password is
    // sent: the account exists already, so only a membership has to be added.
    r = c.post_form("/settings/staff", {{"email", " Kumar@Example.com "}, {"role", "accountant"}});
    EXPECT_EQ(location(r), "/settings/staff");
    EXPECT_TRUE(said(c, r, "Staff access added. Share any initial password securely."));
    // Looked up by the outsider's own id, which proves that the existing account was attached and
    // no second one made.
    EXPECT_EQ(srv()
                  .db()
                  ->scalar("SELECT role FROM company_members WHERE company_id = ? AND user_id = ?", {company, outsider})
                  .as_text(),
              "accountant");
    // Loading the page shows the waiting message and so clears it. Otherwise the next check could
    // meet the old sentence.
    c.get("/settings/staff");
    // A second add with another role is refused and must not work as a change of role: the row
    // below still says accountant.
    r = c.post_form("/settings/staff", {{"email", "kumar@example.com"}, {"role", "staff"}});
    EXPECT_TRUE(said(c, r, "This account is already a staff member."));
    EXPECT_EQ(srv()
                  .db()
                  ->scalar("SELECT role FROM company_members WHERE company_id = ? AND user_id = ?", {company, outsider})
                  .as_text(),
              "accountant");
    auto page = c.get("/settings/staff");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("kumar@example.com"), std::string::npos);

    // The remove address takes the id of the membership row, not of the user. The outsider has
    // just one membership here, so the user id is enough to find it.
    int64_t member_id = srv().db()->scalar("SELECT id FROM company_members WHERE user_id = ?", {outsider}).as_int();
    r = c.post_form("/settings/staff/" + std::to_string(member_id) + "/remove", {});
    EXPECT_TRUE(said(c, r, "Staff access removed. The user's account and other company access were not deleted."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM company_members WHERE user_id = ?", {outsider}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id = ?", {outsider}), 1);
    // The row is gone, so repeating the removal answers 404 and does not report success a second
    // time.
    EXPECT_EQ(c.post_form("/settings/staff/" + std::to_string(member_id) + "/remove", {})->status, 404);
    // A member row of another company is not this page's to remove.
    int64_t foreign =
        srv()
            .db()
            ->scalar("SELECT id FROM company_members WHERE company_id = ? AND user_id = ?", {company, staff})
            .as_int();
    // The accountant is admin of acc_own and passes the guard. The 404 therefore comes from the
    // row belonging to another company than the open one.
    auto other = as(accountant, acc_own);
    EXPECT_EQ(other.post_form("/settings/staff/" + std::to_string(foreign) + "/remove", {})->status, 404);
}

TEST_F(Roles, CompanyAccessGrid) {
    int64_t second = srv().add_company(owner, "Asha Second");
    auto c = as(owner, company);
    std::string s = std::to_string(staff), a = std::to_string(accountant);
    // Staff gets the second company too; the accountant is unticked everywhere.
    auto r =
        c.post_form("/settings/staff/companies", {{"staff_user", s},
                                                  {"allow_" + s, std::to_string(company)},
                                                  {"allow_" + s, std::to_string(second)},
                                                  {"allow_" + s, std::to_string(acc_own)},  // not the owner's: ignored
                                                  {"staff_user", a},
                                                  {"staff_user", std::to_string(outsider)},
                                                  {"staff_user", "x1"}});
    EXPECT_TRUE(said(c, r, "Staff company access saved. Staff can open only the ticked companies."));
    // Two rows exactly: the membership in the first company existed before and must not be
    // doubled, the one in the second is new.
    EXPECT_EQ(count("SELECT COUNT(*) FROM company_members WHERE user_id = ? AND company_id IN (?, ?)",
                    {staff, company, second}),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM company_members WHERE user_id = ? AND company_id = ?", {staff, acc_own}), 0);
    // Zero is right although the accountant still owns acc_own, because ownership is not kept as a
    // row in this table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM company_members WHERE user_id = ?", {accountant}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM company_members WHERE user_id = ?", {outsider}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id = ?", {accountant}), 1);
    // The removed accountant no longer sees the company at once.
    EXPECT_EQ(location(as(accountant, company).get("/menu")), "/companies");
}

// Adds an account registry to the people and companies of Roles, as making a new account has to
// claim its e-mail and username there first.
class StaffAccounts : public Roles {
protected:
    static void SetUpTestSuite() { cloud_ = new CloudStandin(); }
    static void TearDownTestSuite() {
        delete cloud_;
        cloud_ = nullptr;
    }
    void SetUp() override {
        Roles::SetUp();
        // After the server: building the application puts the configured link in place.
        cloud::set_current_link(cloud_->link());
    }
    void TearDown() override {
        Roles::TearDown();
        cloud::set_current_link({});
    }
    static CloudStandin* cloud_;
};
CloudStandin* StaffAccounts::cloud_ = nullptr;

TEST_F(StaffAccounts, NewAccountIsClaimedInTheRegistryThenMadeHere) {
    auto c = as(owner, company);
    struct Bad {
        httplib::Params fields;
        std::string sentence;
    };
    // Each case gets one check further than the one before: an empty name, then a username of two
    // characters, then one that is the accountant's apart from case.
    const Bad bad[] = {
        {{{"email", "new@firm.in"}, {"name", ""}}, "Enter a staff name of 1 to 120 characters."},
        {{{"email", "new@firm.in"}, {"name", "New"}, {"username", "ab"}},
         "Username must be 3 to 30 letters, numbers, dots, dashes, or underscores."},
        {{{"email", "new@firm.in"}, {"name", "New"}, {"username", "Ravi"}, {"password", kPass}},
         "That username is already in use."},
    };
    for (const auto& b : bad) {
        auto r = c.post_form("/settings/staff", b.fields);
        EXPECT_TRUE(said(c, r, b.sentence)) << said_text(c, r);
        c.get("/settings/staff");
    }
    auto r = c.post_form("/settings/staff",
                         {{"email", "new@firm.in"}, {"name", "New"}, {"username", "newbie"}, {"password", "short"}});
    // Only the number of messages is checked, so the password rule can change its wording without
    // touching this test.
    EXPECT_EQ(messages(c, r).size(), 1u);  // the password rule's own sentence
    c.get("/settings/staff");
    // None of the four refused forms may leave an account behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email = 'new@firm.in'"), 0);

    // Mixed case in the e-mail and username must be stored in lower case, and the unknown role
    // "boss" must fall back to staff, the lesser role.
    r = c.post_form(
        "/settings/staff",
        {{"email", "New@Firm.in"}, {"name", "Newton"}, {"username", "Newbie"}, {"password", kPass}, {"role", "boss"}});
    EXPECT_TRUE(said(c, r, "Staff access added. Share any initial password securely.")) << said_text(c, r);
    auto u = srv().db()->query_one("SELECT * FROM users WHERE email = 'new@firm.in'");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->s("username"), "newbie");
    EXPECT_TRUE(security::check_password(kPass, u->s("password_hash")));
    EXPECT_EQ(srv().db()->scalar("SELECT role FROM company_members WHERE user_id = ?", {u->i("id")}).as_text(),
              "staff");
    // The registry now knows the account: the same e-mail cannot be claimed again.
    auto taken = cloud::account_check(cloud_->link(), "new@firm.in", "someone");
    EXPECT_TRUE(taken.email_taken);
}

TEST_F(StaffAccounts, TheNameIsStoredAsOneCleanLine) {
    auto c = as(owner, company);
    // The length is given because the name holds a zero byte, at which a plain C string would end.
    // The 15 bytes run up to and including \xff and leave out the last blank. The leading blank
    // and the control characters go, the blanks and line break between the words become one blank,
    // and \xff, which is not valid UTF-8, becomes the three-byte replacement character.
    auto r = c.post_form("/settings/staff", {{"email", "clean@firm.in"},
                                             {"name", std::string(" Meena\0\x02 \n Rao\xff ", 15)},
                                             {"username", "meena.rao"},
                                             {"password", kPass}});
    EXPECT_TRUE(said(c, r, "Staff access added. Share any initial password securely.")) << said_text(c, r);
    EXPECT_EQ(srv().db()->scalar("SELECT name FROM users WHERE email = 'clean@firm.in'").as_text(),
              "Meena Rao\xef\xbf\xbd");
}

}  // namespace
