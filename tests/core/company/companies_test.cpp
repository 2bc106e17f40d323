// The company list, creating, opening with a company password, altering,
// closing and deleting companies, against the real server.
#include "core/company/companies.h"

#include <regex>

#include "tests/core/company/company_test_support.h"

using namespace vl;
using namespace vl::test;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

namespace {

// Drives the company pages over HTTP and checks where each answer leads, what the person is told,
// and what the database and session hold afterwards. Users, companies and memberships are put in
// place first; then a signed-in client posts forms, and its session carries the open company and
// the list of unlocked ones. A company with a password must be unlocked before its pages open, and
// people without the right to a company get 404. The text helpers for dates, badges and GST
// numbers are tested first and need no server.
class Companies : public CompanyTest {};

// Builds a calendar date from plain numbers. It does not check that the day exists, so callers
// pass real dates.
bill_numbers::Day D(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

TEST(CompanyTexts, LastOpened) {
    struct Case {
        std::string stamp;
        std::string want;
    };
    // A fixed day keeps the expected texts independent of the clock.
    auto today = D(2026, 3, 10);
    // A stamp without a time of day counts as never opened, just like unreadable text. Days are
    // counted up to 59: from 10 January to 10 March is 21 + 28 + 10 = 59. One day earlier makes
    // 60, and the date is written out instead.
    const Case cases[] = {
        {"", "Not opened yet"},
        {"2026-03-10", "Not opened yet"},
        {"garbage", "Not opened yet"},
        {"2026-03-10T09:05:59", "Last opened today, 09:05"},
        {"2026-03-11T08:00:00", "Last opened today, 08:00"},  // a clock set back
        {"2026-03-09T23:59:00", "Last opened yesterday"},
        {"2026-01-10T10:00:00", "Last opened 59 days ago"},
        {"2026-01-09T10:00:00", "Last opened 09 Jan 2026"},
        {"2025-03-05T10:00:00", "Last opened 05 Mar 2025"},
    };
    for (const auto& c : cases) EXPECT_EQ(companies::last_opened_text(c.stamp, today), c.want) << c.stamp;
}

TEST(CompanyTexts, FinancialYearAndBadge) {
    // The financial year turns on 1 April, so 31 March 2026 still belongs to 2025-26.
    EXPECT_EQ(companies::financial_year_text(D(2026, 4, 1)), "2026-27");
    EXPECT_EQ(companies::financial_year_text(D(2026, 3, 31)), "2025-26");
    // The second year keeps two digits, so 2100 is written as 00.
    EXPECT_EQ(companies::financial_year_text(D(2099, 12, 1)), "2099-00");
    // January to March belong to the year that began the April before, so 5 January 2027 gives
    // 2026-04-01.
    EXPECT_EQ(companies::financial_year_start(D(2027, 1, 5)), "2026-04-01");
    // An empty name is treated as a question mark: its code is 63, and 63 % 6 = 3.
    EXPECT_EQ(companies::badge(""), '?' % 6);
    // The character codes are added up and reduced to 0 to 5: 65 + 66 = 131, and 131 % 6 = 5.
    EXPECT_EQ(companies::badge("AB"), (65 + 66) % 6);
    EXPECT_EQ(companies::badge("\xE0\xAE\x85"), 0x0B85 % 6);  // Tamil letter A: its code point, not its bytes
}

TEST(CompanyTexts, GstCheck) {
    // Outer spaces are dropped and letters raised before the check, so the returned text is the
    // one to store.
    EXPECT_EQ(companies::validated_gst("  27aapfu0939f1zv ", "GST number"), "27AAPFU0939F1ZV");
    EXPECT_EQ(companies::validated_gst("", "GST number"), "");
    try {
        // One character short. The second argument opens the error sentence, so one check can
        // serve several fields.
        companies::validated_gst("27AAPFU0939F1Z", "GST number");
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "GST number must be a valid 15-character GST number, or left blank.");
    }
    EXPECT_THROW(companies::validated_gst("27AAPFU0939F0ZV", "GST number"), UserError);  // 13th may not be 0
}

TEST_F(Companies, ListSortsNamesIgnoringCaseOlderFirstAndShowsOnlyOpenable) {
    int64_t me = user("asha"), other = user("ravi");
    // beta is added before both Alphas, so the expected order cannot come from the order of
    // creation. "Alpha" and "alpha" are equal without case, which leaves age to decide between
    // them.
    int64_t beta = srv().add_company(me, "beta");
    int64_t a1 = srv().add_company(me, "Alpha");
    int64_t a2 = srv().add_company(me, "alpha");
    int64_t theirs = srv().add_company(other, "Zed Trading");
    int64_t hidden = srv().add_company(other, "Hidden Co");
    // This membership is what puts Zed Trading on the first user's list; Hidden Co has the same
    // owner but no such row.
    srv().add_member(theirs, me, "staff");
    auto c = as(me);
    auto r = c.get("/companies");
    ASSERT_EQ(r->status, 200);
    // Gives the place of a company's card in the page, so a smaller number means higher up the
    // list. The closing quote keeps id 1 from matching id 12.
    auto pos = [&](int64_t id) { return r->body.find("data-company-id=\"" + std::to_string(id) + "\""); };
    ASSERT_NE(pos(a1), std::string::npos);
    EXPECT_LT(pos(a1), pos(a2));
    EXPECT_LT(pos(a2), pos(beta));
    EXPECT_LT(pos(beta), pos(theirs));
    EXPECT_EQ(pos(hidden), std::string::npos);
    EXPECT_NE(r->body.find("Not opened yet"), std::string::npos);
    // A member's card has no alter link.
    EXPECT_EQ(r->body.find("/companies/" + std::to_string(theirs) + "/alter"), std::string::npos);
    EXPECT_NE(r->body.find("/companies/" + std::to_string(beta) + "/alter"), std::string::npos);
}

TEST_F(Companies, CreateChecksTheNameAndOpensTheNewCompany) {
    int64_t me = user("asha");
    auto c = as(me);
    auto s = c.session();
    // The new company's owner_name is taken from this session value, as the row check below shows.
    s["user_name"] = "Asha Rao";
    c.set_session(s);
    // The first name is empty once trimmed and the second, at 121 characters, is too long. Both
    // answers are the page itself with status 200, not a redirect.
    for (const std::string bad : {std::string("   "), std::string(121, 'x')}) {
        auto r = c.post_form("/companies", {{"company_name", bad}});
        ASSERT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, companies::kNameRule)) << said_text(c, r);
    }
    // Neither refused name left a row behind, so the query after the good post can only find the
    // new company.
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies"), 0);

    auto r = c.post_form("/companies", {{"company_name", "  Asha Exports "}, {"email", "a@x.in"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/setup");
    auto row = srv().db()->query_one("SELECT * FROM companies");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->s("company_name"), "Asha Exports");
    EXPECT_EQ(row->s("owner_name"), "Asha Rao");
    EXPECT_EQ(row->i("user_id"), me);
    EXPECT_EQ(row->s("setup_wizard"), "pending");
    // Creating a company does not count as opening it: the stamp stays empty although the session
    // already holds the company.
    EXPECT_EQ(row->s("last_opened_at"), "");
    EXPECT_EQ(c.session()["company_id"], row->i("id"));
    EXPECT_TRUE(said(c, r, "Company created. Let's set it up step by step (you can skip any step)."));
    // Its set-up is pending, so the Main Menu opens the set-up steps first.
    EXPECT_EQ(location(c.get("/menu")), "/setup");
}

TEST_F(Companies, OpeningWritesLastOpenedAndClosingForgetsTheCompany) {
    int64_t me = user("asha");
    int64_t cid = srv().add_company(me, "Asha Exports");
    auto c = as(me);
    // The company has no password, so an empty form is enough to open it.
    auto r = c.post_form("/companies/switch/" + std::to_string(cid), {});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/menu");
    EXPECT_EQ(c.session()["company_id"], cid);
    EXPECT_EQ(c.session()["brand_splash"], 1);
    // The stamp carries a time after the letter T; without one, last_opened_text would say "Not
    // opened yet".
    EXPECT_TRUE(
        std::regex_match(company_row(cid)->s("last_opened_at"), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")));
    EXPECT_NE(c.get("/companies")->body.find("Last opened today, "), std::string::npos);

    r = c.post_form("/companies/close", {});
    EXPECT_EQ(location(r), "/companies");
    EXPECT_FALSE(c.session().contains("company_id"));
    // With no company in the session the menu leads back to the list.
    EXPECT_EQ(location(c.get("/menu")), "/companies");
    // Someone else's company answers as if it did not exist.
    int64_t other = user("ravi");
    int64_t theirs = srv().add_company(other, "Ravi Traders");
    // The answer is 404 whatever password is typed, so it does not reveal that the company exists.
    EXPECT_EQ(c.post_form("/companies/switch/" + std::to_string(theirs), {{"company_password", "x"}})->status, 404);
}

TEST_F(Companies, CompanyPasswordRules) {
    int64_t me = user("asha"), member = user("ravi");
    int64_t cid = srv().add_company(me, "Asha Exports");
    // This one gets a password but no login ID, for the case where the typed login does not
    // matter.
    int64_t open = srv().add_company(me, "No Login");
    srv().add_member(cid, member, "accountant");
    srv().add_member(open, member, "staff");
    {
        // The hashes are written straight to the database, so opening is tested apart from the
        // pages that set a password. The commit comes before the first request, which has to see
        // them.
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET access_login = 'Desk', access_password_hash = ? WHERE id = ?",
                   {security::hash_password("secret-1"), cid});
        d->execute("UPDATE companies SET access_password_hash = ? WHERE id = ?",
                   {security::hash_password("only-pw"), open});
        tx.commit();
    }
    std::string url = "/companies/switch/" + std::to_string(cid);

    auto c = as(member);
    auto r = c.post_form(url, {});
    // With nothing typed the answer asks for the password instead of calling it wrong, and ?open=
    // tells the list which company was meant.
    EXPECT_EQ(location(r), "/companies?open=" + std::to_string(cid));
    EXPECT_TRUE(said(c, r, "Enter the password of Asha Exports to open it."));
    // A member's own account password does not open the company.
    r = c.post_form(url, {{"company_login", "Desk"}, {"company_password", kPass}});
    EXPECT_TRUE(said(c, r, "Wrong company login ID or password."));
    // The login ID compares under case folding.
    r = c.post_form(url, {{"company_login", " dESK "}, {"company_password", "secret-1"}});
    // The spaces around the typed login ID are ignored too.
    EXPECT_EQ(location(r), "/menu");
    EXPECT_EQ(c.session()["unlocked"], nlohmann::json::array({cid}));
    EXPECT_EQ(c.get("/menu")->status, 200);

    // Without a login ID any typed login is fine.
    r = c.post_form("/companies/switch/" + std::to_string(open),
                    {{"company_login", "whatever"}, {"company_password", "only-pw"}});
    EXPECT_EQ(location(r), "/menu");
    // Opening a second company adds its id to the list and keeps the first one unlocked.
    EXPECT_EQ(c.session()["unlocked"], nlohmann::json::array({cid, open}));

    // The owner may use their own account password.
    auto o = as(me);
    // No login ID is sent although the company has one; the owner's account password is enough by
    // itself.
    r = o.post_form(url, {{"company_password", kPass}});
    EXPECT_EQ(location(r), "/menu");

    // A new run of the program asks again: the session without the unlock sees no open company.
    auto fresh = srv().client();
    // Signing in this way puts the company in the session without unlocking it, so the menu sends
    // the person to the list.
    fresh.sign_in(member, cid);
    EXPECT_EQ(location(fresh.get("/menu")), "/companies");
}

TEST_F(Companies, FiveWrongPasswordsLockEvenTheRightOne) {
    int64_t me = user("asha"), member = user("ravi");
    int64_t cid = srv().add_company(me, "Asha Exports");
    srv().add_member(cid, member, "staff");
    {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET access_password_hash = ? WHERE id = ?",
                   {security::hash_password("secret-1"), cid});
        tx.commit();
    }
    std::string url = "/companies/switch/" + std::to_string(cid);
    auto c = as(member);
    // All five wrong attempts, the fifth included, get the ordinary sentence. The lock shows on
    // the sixth, although its password is right.
    for (int i = 0; i < 5; ++i) {
        auto r = c.post_form(url, {{"company_password", "wrong-" + std::to_string(i)}});
        EXPECT_TRUE(said(c, r, "Wrong company login ID or password.")) << i;
        c.get("/companies");  // the page takes the message
    }
    auto r = c.post_form(url, {{"company_password", "secret-1"}});
    EXPECT_EQ(location(r), "/companies?open=" + std::to_string(cid));
    auto msgs = messages(c, r);
    // The loop loaded the list after each attempt and so used up the older messages; exactly one
    // may be waiting now.
    ASSERT_EQ(msgs.size(), 1u);
    // The number of minutes depends on the time passed, so any number is accepted.
    EXPECT_TRUE(std::regex_match(msgs[0], std::regex(R"(Too many wrong passwords\. Try again in \d+ minutes\.)")))
        << msgs[0];
    EXPECT_FALSE(c.session().contains("company_id"));
    // The lock is per company and person: the owner still gets in.
    EXPECT_EQ(location(as(me).post_form(url, {{"company_password", "secret-1"}})), "/menu");
}

TEST_F(Companies, AlterKeepsTypedValuesOnErrorsAndSetsThePassword) {
    int64_t me = user("asha"), member = user("ravi");
    int64_t cid = srv().add_company(me, "Asha Exports");
    srv().add_member(cid, member, "accountant");
    std::string url = "/companies/" + std::to_string(cid) + "/alter";
    // Being a member, even an accountant, is not enough to alter a company. The post is checked as
    // well as the page, since a form can be sent without opening it.
    EXPECT_EQ(as(member).get(url)->status, 404);
    EXPECT_EQ(as(member).post_form(url, {{"company_name", "Mine"}})->status, 404);

    auto c = as(me, cid);
    ASSERT_EQ(c.get(url)->status, 200);
    struct Bad {
        httplib::Params fields;
        std::string sentence;
    };
    // Each row breaks one rule and keeps its other fields valid, so the sentence shows which check
    // spoke. 2026-02-30 has the right shape but is no calendar day. "abc" is typed the same twice,
    // so its length is refused and not a difference; the last pair is long enough but differs.
    const Bad bad[] = {
        {{{"company_name", ""}}, companies::kNameRule},
        {{{"company_name", "Typed Name"}, {"gst", "27ABC"}},
         "GST number must be a valid 15-character GST number, or left blank."},
        {{{"company_name", "Typed Name"}, {"fy_start", "2026-02-30"}},
         "Financial year start must be a date written as YYYY-MM-DD."},
        {{{"company_name", "Typed Name"}, {"access_password", "abc"}, {"access_password_again", "abc"}},
         companies::kPasswordRule},
        {{{"company_name", "Typed Name"}, {"access_password", "abcd1"}, {"access_password_again", "abcd2"}},
         companies::kPasswordsDiffer},
    };
    for (const auto& b : bad) {
        auto r = c.post_form(url, b.fields);
        ASSERT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, b.sentence)) << said_text(c, r);
        // The first row sends an empty name, so there is no typed value to look for in the page.
        if (b.fields.count("company_name") && !b.fields.find("company_name")->second.empty())
            EXPECT_NE(r->body.find("value=\"Typed Name\""), std::string::npos);
    }
    // No refused form may have written anything, not even the valid name sent along with a bad
    // field.
    EXPECT_EQ(company_row(cid)->s("company_name"), "Asha Exports");

    auto r = c.post_form(url, {{"company_name", "Asha Global"},
                               {"pan", "abcde1234f"},
                               {"mailing_name", std::string(250, 'm')},
                               {"access_login", "Desk"},
                               {"access_password", "open-sesame"},
                               {"access_password_again", "open-sesame"}});
    EXPECT_EQ(location(r), "/companies");
    auto row = company_row(cid);
    EXPECT_EQ(row->s("company_name"), "Asha Global");
    EXPECT_EQ(row->s("pan"), "ABCDE1234F");
    // A mailing name that is too long is cut from 250 to 200 characters, not refused.
    EXPECT_EQ(row->s("mailing_name").size(), 200u);
    EXPECT_EQ(row->s("access_login"), "Desk");
    // The column holds a hash, so the password is checked against it and not compared as text.
    EXPECT_TRUE(security::check_password("open-sesame", row->s("access_password_hash")));
    // Set on the alter page, the password is asked before the next company page.
    auto s = c.session();
    // Dropping the unlock list while the company stays open in the session imitates a later run of
    // the program.
    s.erase("unlocked");
    c.set_session(s);
    EXPECT_EQ(location(c.get("/menu")), "/companies");

    // "Open without a password" empties both.
    r = c.post_form(url, {{"company_name", "Asha Global"}, {"no_password", "1"}, {"access_login", "Desk"}});
    // Read again, because the row fetched earlier holds the values from before this post.
    row = company_row(cid);
    // The form sent "Desk" together with no_password, and no_password wins.
    EXPECT_EQ(row->s("access_login"), "");
    EXPECT_EQ(row->s("access_password_hash"), "");
    // A login ID for a company without a password is not stored.
    c.post_form(url, {{"company_name", "Asha Global"}, {"access_login", "Front"}});
    EXPECT_EQ(company_row(cid)->s("access_login"), "");
}

TEST_F(Companies, PasswordOnTheSettingsPageUnlocksForThePersonWhoSetIt) {
    int64_t me = user("asha");
    int64_t cid = srv().add_company(me, "Asha Exports");
    auto c = as(me, cid);
    auto r = c.post_form(
        "/settings/company-login",
        {{"access_login", std::string(61, 'l')}, {"access_password", "abcd"}, {"access_password_again", "abcd"}});
    EXPECT_EQ(location(r), "/settings#company-login");
    EXPECT_TRUE(said(c, r, "Use a login ID of up to 60 characters."));
    r = c.post_form("/settings/company-login", {{"access_password", "abc"}, {"access_password_again", "abc"}});
    EXPECT_TRUE(said(c, r, companies::kPasswordRule));
    r = c.post_form("/settings/company-login",
                    {{"access_login", "Desk"}, {"access_password", "abcd"}, {"access_password_again", "abcX"}});
    EXPECT_TRUE(said(c, r, companies::kPasswordsDiffer));
    // After three refused posts no password may be stored, not even from the form whose two
    // entries differed.
    EXPECT_EQ(company_row(cid)->s("access_password_hash"), "");

    auto s = c.session();
    // Without this, an unlock already in the session could explain the 200 from the menu below.
    // Now it can only come from saving the password.
    s.erase("unlocked");
    c.set_session(s);
    r = c.post_form("/settings/company-login",
                    {{"access_login", "Desk"}, {"access_password", "abcd"}, {"access_password_again", "abcd"}});
    EXPECT_TRUE(said(c, r, "Company password saved. It is asked every time this company is opened."));
    EXPECT_EQ(c.get("/menu")->status, 200);
    r = c.post_form("/settings/company-login", {{"no_password", "1"}});
    EXPECT_TRUE(said(c, r, "This company now opens without a password."));
    EXPECT_EQ(company_row(cid)->s("access_password_hash"), "");
}

TEST_F(Companies, DeleteNeedsTheExactNameAndTakesChildRowsAlong) {
    int64_t me = user("asha"), member = user("ravi");
    int64_t cid = srv().add_company(me, "Asha Exports");
    // A second company of the same owner, to show that deleting touches only the one named in the
    // address.
    int64_t keep = srv().add_company(me, "Keep Me");
    srv().add_member(cid, member, "staff");
    {
        auto d = srv().db();
        Transaction tx(*d);
        // Gives the company a child row; without it the customers count of 0 at the end would
        // prove nothing.
        d->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Buyer')", {cid});
        tx.commit();
    }
    std::string url = "/companies/delete/" + std::to_string(cid);
    // Not the owner: 404 from the list (the company is not open).
    EXPECT_EQ(as(member).post_form(url, {{"confirm_name", "Asha Exports"}})->status, 404);

    auto c = as(me, cid);
    // The name must match exactly: neither case nor outer spaces are forgiven, although creating a
    // company trims its name.
    for (const std::string typed : {"asha exports", "Asha Exports ", " Asha Exports", ""}) {
        auto r = c.post_form(url, {{"confirm_name", typed}});
        EXPECT_EQ(location(r), "/companies");
        EXPECT_TRUE(said(c, r, "Type the exact company name to delete it.")) << typed;
        // Loading the list uses up the message, so the next round sees only its own.
        c.get("/companies");
    }
    // The company must still be there after the four refusals, or the real deletion below would
    // prove nothing.
    ASSERT_TRUE(company_row(cid));
    auto r = c.post_form(url, {{"confirm_name", "Asha Exports"}});
    EXPECT_TRUE(said(c, r, "Company deleted."));
    EXPECT_FALSE(company_row(cid));
    EXPECT_TRUE(company_row(keep));
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE company_id = ?", {cid}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM company_members WHERE company_id = ?", {cid}), 0);
    // Only the membership goes with the company; the member's own account stays.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id = ?", {member}), 1);
    // The deleted company was the open one, so the session must let go of it too.
    EXPECT_FALSE(c.session().contains("company_id"));
}

TEST_F(Companies, ImportStartClosesTheCompany) {
    int64_t me = user("asha");
    int64_t cid = srv().add_company(me, "Asha Exports");
    auto c = as(me, cid);
    auto r = c.get("/companies/import-tally");
    EXPECT_EQ(r->status, 302);
    // The unlock goes together with the open company, so a company with a password has to be
    // unlocked again afterwards.
    EXPECT_FALSE(c.session().contains("company_id"));
    EXPECT_FALSE(c.session().contains("unlocked"));
    c.get("/companies");
    // Once the list has been loaded, no import_standalone mark may remain in the session.
    EXPECT_FALSE(c.session().contains("import_standalone"));
}

}  // namespace
