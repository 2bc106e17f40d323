// Filing through the real server against the test portal, the way the owner
// clicks: connect with the OTP, save, review, submit, pay the cash, file with
// the EVC OTP; the stale-figures refusal; the refusals of each step; the
// portal's ledgers and the log; two filings at once; and a live connection
// (a fake one of this test) that marks the return filed for the reminders.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "gst/documents/portal_time.h"
#include "gst/provider/connection.h"
#include "gst/provider/provider.h"
#include "gst/portal/mock_returns.h"
#include "tests/core/company/company_test_support.h"
#include "tests/gst/summary/summary_fixture.h"

namespace vl {
namespace {

using nlohmann::json;

// Drives the filing screens with form posts and checks each step from several sides: the flash
// message, the redirect, the status table and the portal log. A return goes through save, submit,
// review and file in that order; review hands out the token that file must send back, and filing
// by EVC also needs an OTP asked for beforehand. Flash messages wait in the client's session until
// they are read, so the helpers and tests empty them between steps. The fixture leaves the
// connection switched on but not connected, and its clock stands still.
constexpr const char* kGstin = "33ABCDE1234F1Z5";

// A connection that is not the test portal and so may run in live mode: the
// test portal's returns side behind it, told it is in sandbox.
class FakeLiveGsp : public gst::mock_returns::MockReturns {
public:
    // s is a copy, so changing its mode to sandbox affects the portal behind this class and not
    // the company's saved settings, which stay live.
    FakeLiveGsp(gst::GspSettings s, const std::filesystem::path& dir) : MockReturns(sandboxed(std::move(s)), dir) {}
    // The same text is used to register this provider and to choose it in the company's settings.
    std::string key() const override { return "fakegsp"; }
    std::string label() const override { return "Fake live GSP"; }
    // This is what tells the app that the provider may run in live mode.
    bool sandbox_only() const override { return false; }

private:
    static gst::GspSettings sandboxed(gst::GspSettings s) {
        s.mode = "sandbox";
        return s;
    }
};

// The clock is fixed at 14 December 2026, which makes November 2026 a finished month and January
// 2027 a future one. The dates in the expected messages follow from it, and neither the review
// token nor the OTPs grow old during a test.
class FilingFlow : public test::CompanyTest {
protected:
    // Ends with hsn_and_rates because that updates item rows already in the table; run earlier, it
    // would miss SB/1.
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        staff = user("staff1");
        srv().add_member(company, staff, "staff");
        settings("mock", "sandbox");
        auto d = srv().db();
        test::SummaryBills bills{*d, company};
        buyer = bills.customer("Meena Stores", "33AAACM1234A1Z2");
        int64_t yarn = bills.supplier("Kumar Yarns", "33AAFCK2222N1Z1");
        // November 2026: CGST and SGST 90 each on sales, 40 each of credit: 50 + 50 to pay in cash.
        bills.sales_bill("SB/1", "2026-11-05", buyer, 1000, 90, 90, 0);
        bills.purchase_entry("KY/7", "PUR/1", "2026-11-08", yarn, 800, 40, 40, 0);
        hsn_and_rates();
    }
    // The goods rows as the bill form saves them: cotton yarn at 18%.
    void hsn_and_rates() {
        auto d = srv().db();
        Transaction tx(*d);
        // There is no WHERE, so the item rows of all sales bills get the same code, rate and unit.
        // A test that adds a bill later has to call this again, or the new row stays without them.
        d->execute("UPDATE sales_bill_items SET hsn_code = '5205', gst_rate = 18, unit = 'KGS', uqc = 'KGS'");
        d->execute("UPDATE companies SET gst_state = 'Tamil Nadu' WHERE id = ?", {company});
        tx.commit();
    }
    void settings(const std::string& provider, const std::string& mode) {
        gst::GspSettings s = gst::empty_settings();
        s.on = true;
        s.provider = provider;
        s.mode = mode;
        s.gstin = kGstin;
        s.gst_username = "asha.tex";
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET gst = ?, gsp_settings = ? WHERE id = ?",
                   {kGstin, gst::dump(s, srv().config().SECRET_KEY), company});
        tx.commit();
    }
    // The last flash message waiting in the session.
    static std::string said_last(test::TestClient& c) {
        // Reading the messages also takes them out of the session. A second call without a new
        // action in between therefore finds nothing and gives an empty string.
        auto m = messages(c);
        return m.empty() ? "" : m.back();
    }
    // Empties the messages after each post, so the first said_last in a test sees the test's own
    // action. The two posts share the client's session, which carries the OTP request from one to
    // the other.
    void connect(test::TestClient& c) {
        c.post_form("/gst/filing/connect", {{"username", "asha.tex"}});
        messages(c);
        auto r = c.post_form("/gst/filing/verify", {{"otp", "318264"}});
        ASSERT_EQ(r->status, 302);
        messages(c);
    }
    // Loads the review page afresh, so each call makes the page ask the portal again and adds to
    // the log. It returns an empty string when the page offers no token, as for a return that is
    // saved but not submitted.
    std::string review_token(test::TestClient& c, const std::string& kind, const std::string& period) {
        auto r = c.get("/gst/filing/review?return_type=" + kind + "&period=" + period);
        EXPECT_EQ(r->status, 200) << said_text(c, r);
        std::smatch m;
        if (std::regex_search(r->body, m, std::regex("name=\"review_token\" value=\"([0-9a-f.]+)\""))) return m[1];
        return "";
    }
    // Sends the OTP whatever the method and whether or not one was asked for, so the refusals come
    // from the server's own checks and not from a missing field.
    httplib::Result file(test::TestClient& c, const std::string& kind, const std::string& period,
                         const std::string& token, const std::string& method = "EVC",
                         const std::string& confirm = "yes") {
        return c.post_form("/gst/filing/file", {{"return_type", kind},
                                                {"period", period},
                                                {"confirm", confirm},
                                                {"method", method},
                                                {"evc_otp", "318264"},
                                                {"review_token", token}});
    }
    std::string status_of(const std::string& kind, const std::string& period) {
        // This is the status the app keeps in its own table, not an answer fetched from the
        // portal.
        return srv().db()->scalar("SELECT status FROM gst_return_status WHERE company_id = ? AND return_type = ? AND "
                                  "period = ?",
                                  {company, kind, period}).as_text();
    }
    // A plain search in the raw HTML, so an expected text has to be written escaped, for example
    // &gt; for a greater-than sign.
    static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

    int64_t owner = 0, company = 0, staff = 0, buyer = 0;
    gst::ClockScope clock{"2026-12-14 10:00:00"};
};

TEST_F(FilingFlow, Gstr3bFromConnectToFiledWithTheCashPaidByChallan) {
    auto c = as(owner, company);
    // The spaces are there on purpose: the session must hold the trimmed name, which is what the
    // saved settings are compared with.
    auto r = c.post_form("/gst/filing/connect", {{"username", "  asha.tex  "}});
    EXPECT_EQ(location(r), "/gst/filing");
    EXPECT_EQ(said_last(c),
              "An OTP was sent to the mobile number registered on the GST portal (sandbox OTP: 318264).");
    EXPECT_EQ(c.session()["gst_otp"]["username"], "asha.tex");
    c.post_form("/gst/filing/verify", {{"otp", "318264"}});
    EXPECT_EQ(said_last(c), "Connected to the test portal (Sandbox). Nothing here is really filed.");
    auto page = c.get("/gst/filing");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page->body, "SANDBOX"));
    EXPECT_TRUE(has(page->body, "November 2026"));

    r = c.post_form("/gst/filing/save", {{"return_type", "GSTR3B"}, {"period", "2026-11"}});
    EXPECT_EQ(location(r), "/gst/filing/review?return_type=GSTR3B&period=2026-11");
    EXPECT_EQ(said_last(c), "GSTR-3B saved on the portal. Check the portal's summary, then submit.");
    EXPECT_EQ(status_of("GSTR3B", "2026-11"), "SAVED");
    EXPECT_EQ(review_token(c, "GSTR3B", "2026-11"), "") << "no token before the return is submitted";

    c.post_form("/gst/filing/submit", {{"return_type", "GSTR3B"}, {"period", "2026-11"}});
    EXPECT_EQ(said_last(c), "GSTR-3B submitted. Review the final summary and file it.");
    auto rev = c.get("/gst/filing/review?return_type=GSTR3B&period=2026-11");
    ASSERT_EQ(rev->status, 200);
    // The tax still to pay is 50 CGST and 50 SGST, and the ledger is empty until the challan below
    // is created. The page warns about this but still gives out a token.
    EXPECT_TRUE(has(rev->body, "The cash ledger has 0.00 but 100.00 must be paid in cash. Create a payment challan "
                               "before filing."));
    EXPECT_TRUE(has(rev->body, "To pay in cash"));
    // Taken before the cash is paid and before the EVC OTP is asked for, then used after both.
    // That works because the token is tied to the figures of the return, which neither step
    // changes.
    std::string token = review_token(c, "GSTR3B", "2026-11");
    ASSERT_FALSE(token.empty());

    // The challan form suggests the cash to pay.
    auto form = c.get("/gst/filing/challan?return_type=GSTR3B&period=2026-11");
    EXPECT_TRUE(has(form->body, "name=\"cgst_tax\" value=\"50.00\""));
    EXPECT_TRUE(has(form->body, "Amounts to pay in cash for GSTR-3B November 2026 are filled in."));
    // The amounts are typed in two ways and both count as fifty, which gives 100.00. The validity
    // date is fifteen days after the fixed clock's date.
    r = c.post_form("/gst/filing/challan", {{"cgst_tax", "50"}, {"sgst_tax", "50.00"}, {"mode", "neft"}});
    EXPECT_EQ(location(r), "/gst/filing/ledger?which=cash");
    EXPECT_TRUE(std::regex_match(said_last(c), std::regex("Challan created: CPIN [0-9]{14} for 100\\.00 \\(Paid "
                                                          "\\(sandbox\\)\\), valid until 29/12/2026\\.")));

    // Filing with EVC refused until asked for, then filed.
    file(c, "GSTR3B", "2026-11", token);
    // The token has already passed here, or the answer would be STALE. What stops the filing is
    // the portal, which has sent no EVC OTP yet.
    EXPECT_EQ(said_last(c), "Portal error T020: Ask for an EVC OTP first (it is valid for 10 minutes).");
    c.post_form("/gst/filing/evc", {{"return_type", "GSTR3B"}, {"period", "2026-11"}});
    EXPECT_EQ(said_last(c), "An EVC OTP was sent to the mobile number of the authorised signatory (sandbox OTP: "
                            "318264).");
    // The same token works again: a refused filing does not use it up.
    r = file(c, "GSTR3B", "2026-11", token);
    EXPECT_EQ(location(r), "/gst/filing/review?return_type=GSTR3B&period=2026-11");
    std::string done = said_last(c);
    // The ARN is checked by its shape here, and its exact value is then compared with the status
    // table and with the downloaded return.
    EXPECT_TRUE(std::regex_match(done, std::regex("GSTR-3B FILED\\. ARN AA331226[0-9]{7}[A-HJ-NP-Z] dated 14/12/2026\\. "
                                                  "\\(Sandbox: nothing was really filed\\.\\)")))
        << done;
    EXPECT_EQ(status_of("GSTR3B", "2026-11"), "FILED");
    auto arn = srv().db()->scalar("SELECT arn FROM gst_return_status WHERE return_type = 'GSTR3B'").as_text();
    EXPECT_TRUE(has(done, arn));
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_filed"), 0) << "a sandbox filing never ends a reminder";

    // The portal's cash ledger after filing.
    auto led = c.get("/gst/filing/ledger?which=cash");
    ASSERT_EQ(led->status, 200);
    EXPECT_TRUE(has(led->body, "Tax paid in cash"));
    // The debit for one tax head, half of the 100.00 paid by challan.
    EXPECT_TRUE(has(led->body, "-50.00"));
    EXPECT_TRUE(has(led->body, "Challan deposited (neft)"));

    // The downloaded filed return.
    auto dl = c.post_form("/gst/filing/download", {{"return_type", "GSTR3B"}, {"period", "2026-11"}});
    ASSERT_EQ(dl->status, 200);
    EXPECT_TRUE(has(dl->get_header_value("Content-Disposition"), "GSTR3B_2026-11_filed.json"));
    EXPECT_EQ(json::parse(dl->body)["arn"], arn);

    // The log: every action in order, and no OTP or token in it.
    std::vector<std::string> actions;
    std::string all;
    for (auto& row : srv().db()->query("SELECT * FROM gst_portal_log ORDER BY id")) {
        // A failed action carries its code in brackets, so the list below fixes both the order and
        // the outcome. The second loop gathers all columns of all rows into one text for the
        // secrecy checks.
        actions.push_back(row.s("action") + (row.i("ok") ? "" : " [" + row.s("code") + "]"));
        for (auto& v : row.values()) all += v.as_text() + "|";
    }
    // The list also shows what each request does behind the screen. Save and submit each read the
    // status afterwards; a review reads status, summary and cash ledger; filing reads those three
    // again before it files, since the books or the portal may have changed since the review.
    // Opening the challan form adds no row.
    std::vector<std::string> want{"Ask for OTP", "Connect (OTP)", "Save to portal", "Check status",
                                  // review after save: status, summary, cash ledger
                                  "Check status", "Portal summary", "Cash ledger", "Submit", "Check status",
                                  // the review page, then the token read
                                  "Check status", "Portal summary", "Cash ledger", "Check status", "Portal summary",
                                  "Cash ledger", "Create payment challan",
                                  // the refused filing
                                  "Check status", "Portal summary", "Cash ledger", "File return [T020]",
                                  "Ask for EVC OTP", "Check status", "Portal summary", "Cash ledger", "File return",
                                  "Check status", "Cash ledger", "Download filed return"};
    EXPECT_EQ(actions, want);
    EXPECT_FALSE(has(all, "318264"));
    EXPECT_TRUE(has(all, "total 100.00"));
    // The log keeps twelve characters of the fingerprint; the bar after them is the separator
    // added above, so the pattern also proves that nothing follows.
    EXPECT_TRUE(std::regex_search(all, std::regex("by EVC; fingerprint [0-9a-f]{12}\\|")));
    auto log_page = c.get("/gst/filing/log?show=errors");
    EXPECT_TRUE(has(log_page->body, "T020"));
    // The challan succeeded, so the errors view must leave it out while still showing the refused
    // filing.
    EXPECT_FALSE(has(log_page->body, "Create payment challan"));
}

TEST_F(FilingFlow, Gstr1ChangedBooksBetweenReviewAndFileAreStale) {
    auto c = as(owner, company);
    connect(c);
    c.post_form("/gst/filing/save", {{"return_type", "GSTR1"}, {"period", "2026-11"}});
    EXPECT_EQ(said_last(c), "GSTR-1 saved on the portal. Check the portal's summary, then submit.");
    c.post_form("/gst/filing/submit", {{"return_type", "GSTR1"}, {"period", "2026-11"}});
    messages(c);
    std::string token = review_token(c, "GSTR1", "2026-11");
    ASSERT_FALSE(token.empty());
    // The OTP is asked for before the books change, so the refusal below can come only from the
    // figures and not from a missing OTP.
    c.post_form("/gst/filing/evc", {{"return_type", "GSTR1"}, {"period", "2026-11"}});
    messages(c);
    {  // A sale is added to the period after the review.
        auto d = srv().db();
        test::SummaryBills{*d, company}.sales_bill("SB/2", "2026-11-20", buyer, 500, 45, 45, 0);
    }
    // Gives the new bill's item row its code, rate and unit. It has to come after the bill is
    // added.
    hsn_and_rates();
    // The token was made for a taxable value of 1,000 and the books now give 1,500, so the
    // fingerprint worked out at filing no longer matches.
    auto r = file(c, "GSTR1", "2026-11", token);
    EXPECT_EQ(location(r), "/gst/filing/review?return_type=GSTR1&period=2026-11");
    EXPECT_EQ(said_last(c), "Portal error STALE: The figures changed, or the summary is more than 20 minutes old. "
                            "Look at the final summary again before filing.");
    EXPECT_EQ(status_of("GSTR1", "2026-11"), "SUBMITTED");
    // The review page tells the portal's taxable value from the books'.
    auto rev = c.get("/gst/filing/review?return_type=GSTR1&period=2026-11");
    EXPECT_TRUE(has(rev->body, "Taxable value: the books say 1,500.00, the portal has 1,000.00 saved. Save the return "
                               "again if the books changed."));
    // A token of another user is stale too.
    int64_t acct = user("acct1");
    srv().add_member(company, acct, "accountant");
    auto other = as(acct, company);
    // The token is fresh and made for the current figures, so the only thing wrong with it is that
    // the owner, and not the accountant, looked at the review.
    file(other, "GSTR1", "2026-11", review_token(c, "GSTR1", "2026-11"));
    EXPECT_EQ(said_last(other).substr(0, 18), "Portal error STALE");
    // Looked at again, it files (the portal keeps the figures that were submitted).
    file(c, "GSTR1", "2026-11", review_token(c, "GSTR1", "2026-11"));
    EXPECT_EQ(said_last(c).substr(0, 22), "GSTR-1 FILED. ARN AA33");
}

TEST_F(FilingFlow, EachStepRefusesInItsOrderAndChangesNothing) {
    auto c = as(owner, company);
    struct Case {
        const char* what;
        std::string path;
        httplib::Params fields;
        std::string said, goes;
    };
    const std::string review = "/gst/filing/review?return_type=GSTR3B&period=2026-11";
    // Takes the fields by value and adds the return and period, so the rows below show only what
    // is special to each case.
    auto k = [](httplib::Params p) {
        p.emplace("return_type", "GSTR3B");
        p.emplace("period", "2026-11");
        return p;
    };
    // The first row has to run first, while the session holds no OTP request. The rows share one
    // client, and none of them succeeds.
    std::vector<Case> before_connect{
        {"verify without asking", "/gst/filing/verify", {{"otp", "318264"}}, "Portal error SETUP: Ask for an OTP first.",
         "/gst/filing"},
        {"empty username", "/gst/filing/connect", {{"username", "   "}},
         "Portal error SETUP: Type the company's GST portal username.", "/gst/filing"},
        {"wrong username", "/gst/filing/connect", {{"username", "someone"}},
         "Portal error T003: The username does not match the GST username saved in Settings.", "/gst/filing"},
        {"save before connecting", "/gst/filing/save", k({}),
         "Portal error SESSION: You are not connected to the portal. Connect with your GST username and OTP first.",
         "/gst/filing"},
    };
    for (auto& cs : before_connect) {
        auto r = c.post_form(cs.path, cs.fields);
        EXPECT_EQ(location(r), cs.goes) << cs.what;
        EXPECT_EQ(said_last(c), cs.said) << cs.what;
    }
    c.post_form("/gst/filing/connect", {{"username", "asha.tex"}});
    c.post_form("/gst/filing/verify", {{"otp", "999999"}});
    EXPECT_EQ(said_last(c), "Portal error AUTH4033: The OTP is wrong.");
    EXPECT_TRUE(c.session().contains("gst_otp")) << "a wrong OTP keeps the request";
    // Works without asking for a new OTP, because the wrong attempt left the request in the
    // session.
    c.post_form("/gst/filing/verify", {{"otp", "318264"}});
    messages(c);

    // The order of the rows is part of the test. Two of them succeed, save and submit, and move
    // the return to the state the following rows need. The refusals also show the order of the
    // checks: a missing confirmation or method is reported while nothing is saved yet, so both
    // come before the portal status, and an empty token is reported only once the return is
    // submitted. In the last row "1,000" passes as an amount, so the comma is accepted and the
    // missing mode is what stops it.
    std::vector<Case> steps{
        {"submit before saving", "/gst/filing/submit", k({}),
         "Portal error RET13509: Nothing is saved on the portal for this return yet. Save it first.", review},
        {"EVC before saving", "/gst/filing/evc", k({}),
         "Portal error RET13509: Nothing is saved on the portal for this return yet. Save it first.", review},
        {"not confirmed", "/gst/filing/file", k({{"confirm", "no"}, {"method", "EVC"}}),
         "Portal error NOCONFIRM: Filing was not confirmed. Nothing was filed.", review},
        {"no method", "/gst/filing/file", k({{"confirm", "yes"}, {"method", ""}}),
         "Portal error SETUP: Choose how to file: EVC or DSC.", review},
        {"file before saving", "/gst/filing/file", k({{"confirm", "yes"}, {"method", "EVC"}}),
         "Portal error STATE: The return is Not started on the portal; only a submitted return can be filed.", review},
        {"save", "/gst/filing/save", k({}), "GSTR-3B saved on the portal. Check the portal's summary, then submit.",
         review},
        {"file when only saved", "/gst/filing/file", k({{"confirm", "yes"}, {"method", "EVC"}}),
         "Portal error STATE: The return is Saved on the portal; only a submitted return can be filed.", review},
        {"EVC when only saved", "/gst/filing/evc", k({}),
         "Portal error RET13510: Submit the return before filing it.", review},
        {"submit", "/gst/filing/submit", k({}), "GSTR-3B submitted. Review the final summary and file it.", review},
        {"save when submitted", "/gst/filing/save", k({}),
         "Portal error RET13500: This return is already submitted. It can only be filed now.", review},
        {"submit twice", "/gst/filing/submit", k({}), "Portal error RET13500: This return is already submitted.",
         review},
        {"no token", "/gst/filing/file", k({{"confirm", "yes"}, {"method", "EVC"}, {"review_token", ""}}),
         "Portal error STALE: The figures changed, or the summary is more than 20 minutes old. Look at the final "
         "summary again before filing.",
         review},
        {"bad challan amount", "/gst/filing/challan", {{"igst_tax", "12a"}, {"mode", "neft"}},
         "Portal error T031: Type the amounts as numbers.", "/gst/filing/challan"},
        {"challan of zeros", "/gst/filing/challan", {{"igst_tax", "0"}, {"mode", "neft"}},
         "Portal error T032: Enter at least one amount to pay.", "/gst/filing/challan"},
        {"challan without mode", "/gst/filing/challan", {{"igst_tax", "1,000"}, {"mode", ""}},
         "Portal error T030: Choose how the challan will be paid.", "/gst/filing/challan"},
    };
    for (auto& cs : steps) {
        auto r = c.post_form(cs.path, cs.fields);
        EXPECT_EQ(location(r), cs.goes) << cs.what;
        EXPECT_EQ(said_last(c), cs.said) << cs.what;
    }
    // None of the refusals after the submit moved the return on or back.
    EXPECT_EQ(status_of("GSTR3B", "2026-11"), "SUBMITTED");
    // A filing without confirmation is logged although the app itself refuses it, and in other
    // words than the user sees.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_portal_log WHERE code = 'NOCONFIRM' AND message = 'Filing was not "
                    "confirmed (File return? Yes / No)'"),
              1);
    // Each of these codes was shown to the user in one of the rows above, so a count of zero means
    // they were left out of the log, not that they did not occur.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_portal_log WHERE code IN ('STATE', 'STALE', 'SETUP', 'T031')"), 0)
        << "the program's own refusals are not logged";

    // Bad kinds and periods end the request with 400; a ledger that does not exist too.
    EXPECT_EQ(c.post_form("/gst/filing/save", {{"return_type", "GSTR2"}, {"period", "2026-11"}})->status, 400);
    // There is no thirteenth month, and below, 2025-27 is not a financial year because the second
    // part must be the year after the first.
    EXPECT_EQ(c.post_form("/gst/filing/save", {{"return_type", "GSTR1"}, {"period", "2026-13"}})->status, 400);
    EXPECT_EQ(c.get("/gst/filing/review?return_type=GSTR9&period=2025-27")->status, 400);
    EXPECT_EQ(c.get("/gst/filing/ledger?which=bank")->status, 400);
}

TEST_F(FilingFlow, StaffAreRefusedAndAnotherCompanySeesNothingOfThis) {
    auto c = as(owner, company);
    connect(c);
    // Staff are refused even while the company has a working session, so the role decides and not
    // the connection.
    EXPECT_EQ(as(staff, company).get("/gst/filing")->status, 403);
    int64_t other_owner = user("owner2");
    int64_t other = srv().add_company(other_owner, "Other Mills");
    auto o = as(other_owner, other);
    auto page = o.get("/gst/filing");
    ASSERT_EQ(page->status, 200);
    EXPECT_FALSE(has(page->body, "SANDBOX")) << "the session belongs to the first company";
    // The second company has no connection settings at all, so its page asks for them instead of
    // showing the first company's session.
    EXPECT_TRUE(has(page->body, "Turn the GST portal connection on in Settings &gt; GST portal connection first."));
    auto log = o.get("/gst/filing/log");
    EXPECT_FALSE(has(log->body, "Connect (OTP)"));
    // The keep-alive of the other company finds no session.
    auto ka = o.post_form("/gst/filing/keepalive", {}, {{"Accept", "application/json"}});
    EXPECT_EQ(json::parse(ka->body)["active"], false);
    auto mine = c.post_form("/gst/filing/keepalive", {}, {{"Accept", "application/json"}});
    EXPECT_EQ(json::parse(mine->body)["active"], true);
    // Disconnecting ends it.
    c.post_form("/gst/filing/disconnect", {});
    EXPECT_EQ(said_last(c), "Disconnected from the GST portal.");
    // Counts the sessions of all companies, which also shows that the other company's visit did
    // not create one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_portal_sessions"), 0);
}

TEST_F(FilingFlow, TwoFilingsAtOnceFileOnce) {
    auto c = as(owner, company);
    connect(c);
    // The three posts have to run in this order, because submit needs a saved return and the EVC
    // OTP needs a submitted one.
    for (auto p : {"save", "submit", "evc"}) c.post_form(std::string("/gst/filing/") + p, {{"return_type", "GSTR3B"}, {"period", "2026-11"}});
    c.post_form("/gst/filing/challan", {{"cgst_tax", "50"}, {"sgst_tax", "50"}, {"mode", "neft"}});
    messages(c);
    // Both filings get this one token, so neither can be refused for having looked at different
    // figures.
    std::string token = review_token(c, "GSTR3B", "2026-11");
    // Two clients of the same owner, each with its own session, so that each thread reads the
    // message meant for it.
    auto a = as(owner, company), b = as(owner, company);
    std::string said_a, said_b;
    // Each thread writes only its own client and string, and the strings are read after both
    // joins, so they need no lock.
    std::thread ta([&] {
        file(a, "GSTR3B", "2026-11", token);
        said_a = said_last(a);
    });
    std::thread tb([&] {
        file(b, "GSTR3B", "2026-11", token);
        said_b = said_last(b);
    });
    ta.join();
    tb.join();
    // Counts successes without saying which thread wins or how the other is refused, since both
    // depend on timing.
    int filed = (said_a.find(" FILED. ARN ") != std::string::npos) + (said_b.find(" FILED. ARN ") != std::string::npos);
    EXPECT_EQ(filed, 1) << said_a << " / " << said_b;
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_portal_log WHERE action = 'File return' AND ok = 1"), 1);
    // The cash was taken once.
    auto led = c.get("/gst/filing/ledger?which=cash");
    std::string body = led->body;
    size_t n = 0;
    // Counts how often the entry appears in the ledger page. The search moves on by one character
    // after each hit, so it ends when no further match is found.
    for (size_t at = body.find("Tax paid in cash"); at != std::string::npos; at = body.find("Tax paid in cash", at + 1)) ++n;
    EXPECT_EQ(n, 1u);
}

TEST_F(FilingFlow, LiveConnectionFilesFinallyAndEndsTheReminder) {
    // The provider has to be registered under this name before a request uses settings that point
    // to it. The function is called with the company's settings and the data folder, where the
    // portal behind the fake keeps its files.
    gst::register_provider("fakegsp", "Fake live GSP",
                           [](const gst::GspSettings& s, const gst::ProviderContext& ctx) {
                               return std::unique_ptr<gst::GspProvider>(std::make_unique<FakeLiveGsp>(s, ctx.data_dir));
                           });
    settings("fakegsp", "live");
    auto c = as(owner, company);
    c.post_form("/gst/filing/connect", {{"username", "asha.tex"}});
    messages(c);
    c.post_form("/gst/filing/verify", {{"otp", "318264"}});
    // Live or sandbox in this sentence comes from the company's settings, although the portal
    // behind the fake was told it is in sandbox.
    EXPECT_EQ(said_last(c), "You are connected to the REAL GST portal (LIVE). Filing is final.");
    auto page = c.get("/gst/filing");
    EXPECT_TRUE(has(page->body, "gst-badge gst-badge-live"));
    EXPECT_TRUE(has(page->body, "Fake live GSP")) << page->body.substr(page->body.find("<main"), 1500);
    for (auto kind : {"GSTR1", "GSTR9"}) {
        // GSTR-9 is a yearly return, so its period is the last finished financial year, while
        // GSTR-1 takes the month.
        std::string period = std::string(kind) == "GSTR9" ? "2025-26" : "2026-11";
        for (auto p : {"save", "submit", "evc"}) c.post_form(std::string("/gst/filing/") + p, {{"return_type", kind}, {"period", period}});
        messages(c);
        // review_token runs first as an argument of file, so the token belongs to the return that
        // has just been submitted. No challan is needed here, as neither return waits for cash.
        file(c, kind, period, review_token(c, kind, period));
        std::string done = said_last(c);
        EXPECT_NE(done.find(" FILED. ARN "), std::string::npos) << done;
        EXPECT_EQ(done.find("Sandbox"), std::string::npos);
    }
    // A live filing of GSTR-1 is what ends its reminder, so the row must also carry the date.
    // GSTR-9 is filed just as finally but leaves no row in this table; only its status shows it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_filed WHERE return_type = 'GSTR1' AND period = '2026-11' AND filed_on != ''"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_filed WHERE return_type = 'GSTR9'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_return_status WHERE mode = 'live' AND status = 'FILED'"), 2);
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// Skips the EVC step on purpose. The helper still sends an OTP with the form, but none was asked
// for, so the filing can succeed only through the signature.
TEST_F(FilingFlow, DscSignsTheSummaryAndFilesWithoutAnEvcOtp) {
    auto c = as(owner, company);
    connect(c);
    for (auto p : {"save", "submit"}) c.post_form(std::string("/gst/filing/") + p, {{"return_type", "GSTR1"}, {"period", "2026-11"}});
    messages(c);
    // Without a certificate the signing module's sentence comes back under DSC.
    file(c, "GSTR1", "2026-11", review_token(c, "GSTR1", "2026-11"), "DSC");
    std::string refused = said_last(c);
    EXPECT_EQ(refused.rfind("Portal error DSC: ", 0), 0u) << refused;
    EXPECT_EQ(status_of("GSTR1", "2026-11"), "SUBMITTED");

    // Creates the test certificate for the company that is open in this session, through the same
    // settings page the owner uses.
    c.post_form("/settings/digital-signature/test-certificate", {});
    messages(c);
    auto rev = c.get("/gst/filing/review?return_type=GSTR1&period=2026-11");
    EXPECT_TRUE(has(rev->body, "<option value=\"DSC\">DSC</option>"));
    // A new token is read for the second attempt, and the filing now signs the summary in place of
    // an OTP.
    file(c, "GSTR1", "2026-11", review_token(c, "GSTR1", "2026-11"), "DSC");
    EXPECT_EQ(said_last(c).substr(0, 22), "GSTR-1 FILED. ARN AA33");
    // The log names the method together with the start of the fingerprint, as it does for EVC.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_portal_log WHERE action = 'File return' AND ok = 1 AND detail LIKE "
                    "'by DSC; fingerprint %'"),
              1);
}

TEST_F(FilingFlow, Gstr2bDownloadOpensTheMatchingScreen) {
    auto c = as(owner, company);
    connect(c);
    auto r = c.post_form("/gst/filing/gstr2b", {{"period", "2026-11"}});
    std::string to = location(r);
    // The address ends in the id of the import, so only its beginning is fixed. On failure the
    // page's own messages are printed with it.
    EXPECT_EQ(to.rfind("/gst/gstr2b?import=", 0), 0u) << to << said_text(c, r);
    EXPECT_EQ(said_last(c), "GSTR-2B for November 2026 downloaded: 1 supplier document(s). Matching with your "
                            "purchases below.");
    // The import is stored under a made-up file name built from the month, as if a file had been
    // uploaded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gstr2b_imports WHERE company_id = ? AND filename = 'portal 2026-11' AND "
                    "period = '2026-11'",
                    {company}),
              1);
    // Downloading the month again replaces the import.
    c.post_form("/gst/filing/gstr2b", {{"period", "2026-11"}});
    // Counts the company's imports for all periods, so a second copy under another name would show
    // up as well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gstr2b_imports WHERE company_id = ?", {company}), 1);
    // The address from the first download is used after the second one, so an open screen or a
    // saved link keeps working when the month is replaced.
    EXPECT_EQ(c.get(to)->status, 200);
    // A month to come is the portal's refusal; a quarter is not a month.
    c.post_form("/gst/filing/gstr2b", {{"period", "2027-01"}});
    // The clock stands in December 2026, so January 2027 is still to come. The code shows that the
    // portal gave this answer.
    EXPECT_EQ(said_last(c), "Portal error RETGSTR2B_01: GSTR-2B for a future month is not available.");
    c.post_form("/gst/filing/gstr2b", {{"period", "2026-Q1"}});
    // This message has no "Portal error" in front: the app refuses a quarter by itself.
    EXPECT_EQ(said_last(c), "Choose a month for the GSTR-2B download.");
}

}  // namespace
}  // namespace vl
