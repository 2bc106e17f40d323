// The filing core's own rules: the canonical text behind a fingerprint, the
// review token's window and bindings, the last financial year, the log's cuts,
// and the runner's refresh, session and logging rules on a real database.
#include <gtest/gtest.h>

#include "gst/documents/portal_time.h"
#include "gst/filing/filing_core.h"
#include "gst/provider/connection.h"
#include "tests/core/company/company_test_support.h"

namespace vl::gst::filing {
namespace {

using nlohmann::json;

// Checks the filing rules from the inside out: first the pure functions with fixed inputs and
// fixed expected text, then the runner with the test portal and a real database. In the second
// half, connect opens a session, status sends one harmless action through run, and the tests read
// the session and log tables to see what that left behind. Time moves only when a test adds to t,
// which the clock reads on each call. Without connect, status ends in a SESSION refusal.
TEST(FilingFingerprint, SameBytesOnEveryReadWithKeysSortedAndNonAsciiEscaped) {
    json payload = json::parse(R"({"z": {"y": "x\n\"q\""}, "b": 1, "a": [1.5, "é", null, true, 1000.0, "😀"]})");
    std::string text = canonical_json(json::array({payload, nullptr}));
    EXPECT_EQ(text,
              R"([{"a": [1.5, "\u00e9", null, true, 1000.0, "\ud83d\ude00"], "b": 1, "z": {"y": "x\n\"q\""}}, null])");
    // A fixed value, so a change in the canonical text shows up here even if both sides of the
    // later comparisons change together.
    EXPECT_EQ(fingerprint(payload, nullptr), "737d73acf5ae825557163ec6db024f64560f8ecd700a3ac25432eaceb0890b54");
    // Read back from its own text (keys in another order): the same fingerprint.
    json again = json::parse(payload.dump());
    EXPECT_EQ(fingerprint(again, nullptr), fingerprint(payload, nullptr));
    // Any change of the figures or of the portal's summary changes it.
    json changed = payload;
    changed["b"] = 2;
    EXPECT_NE(fingerprint(changed, nullptr), fingerprint(payload, nullptr));
    // An empty summary is not the same as no summary: one is written as {} and the other as null.
    EXPECT_NE(fingerprint(payload, json::object()), fingerprint(payload, nullptr));
}

// The stamp stays readable in front of the dot, and the part behind it depends on the secret and
// on the values passed in. Each refused case changes one thing from the good call, so a failure
// names the binding that was lost.
TEST(FilingToken, BoundToCompanyUserReturnAndFiguresForTwentyMinutes) {
    const std::string secret = "test-secret";
    const int64_t made = 1765700000;
    std::string tok = make_token(secret, 7, 3, "GSTR3B", "2026-11", "abc", made);
    EXPECT_EQ(tok, "1765700000.ab1376c22e55ab4621f11eeb182e5fd56f08e843edf6625ff5dcfc25ca3d19ca");
    struct Case {
        const char* what;
        std::string token;
        int64_t company, user;
        std::string kind, period, fp;
        int64_t now;
        bool good;
    };
    // The window includes both ends: an age of 0 and of 1200 seconds pass, while 1201 and -1 are
    // refused. In the broken-stamp case substr(11) skips the ten digits and the dot, which keeps
    // the original signature behind a stamp that is not a number.
    for (const auto& c : std::vector<Case>{
             {"fresh", tok, 7, 3, "GSTR3B", "2026-11", "abc", made, true},
             {"exactly 1200 s old", tok, 7, 3, "GSTR3B", "2026-11", "abc", made + 1200, true},
             {"1201 s old", tok, 7, 3, "GSTR3B", "2026-11", "abc", made + 1201, false},
             {"stamped in the future", tok, 7, 3, "GSTR3B", "2026-11", "abc", made - 1, false},
             {"another user", tok, 7, 4, "GSTR3B", "2026-11", "abc", made, false},
             {"another company", tok, 8, 3, "GSTR3B", "2026-11", "abc", made, false},
             {"another return", tok, 7, 3, "GSTR1", "2026-11", "abc", made, false},
             {"another period", tok, 7, 3, "GSTR3B", "2026-10", "abc", made, false},
             {"other figures", tok, 7, 3, "GSTR3B", "2026-11", "abd", made, false},
             {"empty", "", 7, 3, "GSTR3B", "2026-11", "abc", made, false},
             {"no dot", "1765700000", 7, 3, "GSTR3B", "2026-11", "abc", made, false},
             {"stamp not a number", "17657x0000." + tok.substr(11), 7, 3, "GSTR3B", "2026-11", "abc", made, false},
             {"another key", make_token("other", 7, 3, "GSTR3B", "2026-11", "abc", made), 7, 3, "GSTR3B", "2026-11",
              "abc", made, false},
         })
        EXPECT_EQ(check_token(secret, c.token, c.company, c.user, c.kind, c.period, c.fp, c.now), c.good) << c.what;
}

// The year runs from April to March. 31 March 2027 still lies inside 2026-27, so 2025-26 is the
// last finished one, and a day later it is 2026-27. January 2000 lies in 1999-00, which gives
// 1998-99 and checks the step back across the century.
TEST(FilingPeriods, LastFinishedFinancialYear) {
    EXPECT_EQ(last_financial_year("2026-12-13"), "2025-26");
    EXPECT_EQ(last_financial_year("2027-03-31"), "2025-26");
    EXPECT_EQ(last_financial_year("2027-04-01"), "2026-27");
    EXPECT_EQ(last_financial_year("2000-01-15"), "1998-99");
}

constexpr const char* kGstin = "33ABCDE1234F1Z5";

class FilingRunner : public test::CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        settings(true, "mock", kGstin, "asha.tex");
        db = srv().db();
    }
    // The company's own GSTIN stays kGstin while the gstin argument goes into the connection
    // settings only, so a test can make the two differ. The settings are written with the server's
    // SECRET_KEY, which the server needs to read them back.
    void settings(bool on, const std::string& provider, const std::string& gstin, const std::string& user = "") {
        GspSettings s = empty_settings();
        s.on = on;
        s.provider = provider;
        s.gstin = gstin;
        s.gst_username = user;
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET gst = ?, gsp_settings = ? WHERE id = ?",
                   {kGstin, dump(s, srv().config().SECRET_KEY), company});
        tx.commit();
    }
    // Reads the company again on each call, so a settings change made in the middle of a test is
    // seen by the next action.
    Row row() { return *company_row(company); }
    // Talks to the provider directly instead of through run, so it leaves no log row; the log test
    // counts on that. The txn from the OTP request has to be handed back when the OTP is verified.
    void connect() {
        auto c = provider_for(srv().app(), row());
        auto otp = c.provider->request_otp("asha.tex");
        auto s = c.provider->verify_otp("asha.tex", "318264", otp["txn"].get<std::string>());
        start_session(srv().app(), *db, row(), c.settings, "asha.tex", s["token"].get<std::string>(),
                      s["expires_at"].get<std::string>());
    }
    json status() {
        return run(srv().app(), *db, row(), owner, "Check status", "GSTR1", "2026-11",
                   [](GspProvider& f, const std::string& t) { return f.return_status(t, "GSTR1", "2026-11"); });
    }
    // Catches GspError alone, so another kind of exception still fails the test. An error without
    // a code comes out as ": " and its message.
    std::string code_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const GspError& e) {
            return e.code() + ": " + e.portal_message();
        }
        return "no refusal";
    }
    int64_t owner = 0, company = 0;
    std::unique_ptr<Db> db;
    LocalTime t = *read_stored("2026-12-14 10:00:00");
    // The lambda reads t at the time of each call, so adding to t moves the time for the code
    // under test. t is declared first because members are built in that order.
    ClockScope clock{[this] { return t; }};
};

TEST_F(FilingRunner, RefreshesOnlyAfterMoreThanFourMinutes) {
    connect();
    auto refreshed = [&] { return db->scalar("SELECT last_refresh FROM gst_portal_sessions").as_text(); };
    t += std::chrono::seconds(240);
    status();
    EXPECT_EQ(refreshed(), "2026-12-14T10:00:00") << "exactly four minutes: no refresh";
    // A successful action moves the expiry to 30 minutes from now, 10:04:00 + 30 min, even when no
    // refresh was due.
    EXPECT_EQ(db->scalar("SELECT expires_at FROM gst_portal_sessions").as_text(), "2026-12-14T10:34:00");
    // This is 10:08:01. The earlier status did not move last_refresh, so 481 seconds have passed
    // since it, well over the 240 allowed.
    t += std::chrono::seconds(241);
    status();
    EXPECT_EQ(refreshed(), "2026-12-14T10:08:01");
    EXPECT_EQ(db->scalar("SELECT last_active FROM gst_portal_sessions").as_text(), "2026-12-14T10:08:01");
}

TEST_F(FilingRunner, EveryActionLeavesOneLogRowAndFailuresKeepTheirCode) {
    // Refused before a session exists, yet it still leaves the first of the three log rows counted
    // below.
    EXPECT_EQ(code_of([&] { status(); }),
              "SESSION: You are not connected to the portal. Connect with your GST username and OTP first.");
    connect();
    status();
    auto before = db->scalar("SELECT expires_at FROM gst_portal_sessions").as_text();
    // A success one minute later would push the expiry on by a minute, so an unchanged value shows
    // that the failed action left it alone.
    t += std::chrono::seconds(60);
    EXPECT_EQ(code_of([&] {
                  run(srv().app(), *db, row(), owner, "Submit", "GSTR1", "2026-11",
                      [](GspProvider& f, const std::string& tok) { return f.submit_return(tok, "GSTR1", "2026-11"); });
              }),
              "RET13509: Nothing is saved on the portal for this return yet. Save it first.");
    EXPECT_EQ(db->scalar("SELECT expires_at FROM gst_portal_sessions").as_text(), before)
        << "a failed action does not move the session";
    auto rows = db->query("SELECT action, return_type, period, ok, code, message, mode FROM gst_portal_log ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].s("code"), "SESSION");
    EXPECT_EQ(rows[1].s("message"), "OK");
    EXPECT_EQ(rows[1].s("mode"), "sandbox");
    EXPECT_EQ(rows[2].s("action"), "Submit");
    EXPECT_EQ(rows[2].i("ok"), 0);
    EXPECT_EQ(rows[2].s("code"), "RET13509");
    EXPECT_EQ(rows[2].s("message"), "Nothing is saved on the portal for this return yet. Save it first.");

    // Calls log directly with texts over the limits: 50 characters of code are cut to 40 and 700
    // of message to 600.
    log(*db, company, owner, "sandbox", {"Submit", "", "", false, std::string(50, 'C'), std::string(700, 'm'), ""});
    auto last = db->query_one("SELECT code, message FROM gst_portal_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(last->s("code").size(), 40u);
    EXPECT_EQ(last->s("message").size(), 600u);
}

TEST_F(FilingRunner, SessionEndsWhenExpiredOrSettingsChangeOrTheConnectionIsOff) {
    connect();
    // One second past the 30 minutes a session lasts.
    t += std::chrono::seconds(30 * 60 + 1);
    EXPECT_EQ(code_of([&] { status(); }).substr(0, 8), "SESSION:");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM gst_portal_sessions").as_int(), 0) << "expired row deleted";

    connect();
    // Only the GSTIN in the connection settings changes. active_session notices the difference by
    // itself, gives nothing back and deletes the row, without run being involved.
    settings(true, "mock", "29AAACB1234C1Z5", "asha.tex");
    EXPECT_FALSE(active_session(srv().app(), *db, row(), load_settings(srv().app(), row())));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM gst_portal_sessions").as_int(), 0) << "another GSTIN drops it";

    // No session is left at this point, yet the answer is SETUP and not SESSION, so the connection
    // switch is checked before the session.
    settings(false, "mock", kGstin, "asha.tex");
    EXPECT_EQ(code_of([&] { status(); }),
              "SETUP: Turn the GST portal connection on in Settings > GST portal connection first.");
    settings(true, "sovos", kGstin);
    // The text starts with a colon because this refusal carries no code.
    EXPECT_EQ(code_of([&] { status(); }),
              ": The Sovos (formerly Taxilla) connection is not added to the app yet. Choose another GSP in Settings.");
}

TEST_F(FilingRunner, UndecryptableTokenEndsTheSessionSilently) {
    connect();
    {
        Transaction tx(*db);
        // The column normally holds a sealed token. Text that cannot be opened counts as no
        // session: active_session returns empty instead of throwing, and removes the row.
        db->execute("UPDATE gst_portal_sessions SET token = 'not-a-token'");
        tx.commit();
    }
    EXPECT_FALSE(active_session(srv().app(), *db, row(), load_settings(srv().app(), row())));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM gst_portal_sessions").as_int(), 0);
}

TEST_F(FilingRunner, StoredTokenIsSealed) {
    connect();
    std::string stored = db->scalar("SELECT token FROM gst_portal_sessions").as_text();
    auto s = active_session(srv().app(), *db, row(), load_settings(srv().app(), row()));
    ASSERT_TRUE(s);
    // The length shows that the token came back in its plain form, which makes the search for it
    // in the stored text meaningful.
    EXPECT_EQ(s->token.size(), 32u);
    EXPECT_EQ(stored.find(s->token), std::string::npos);
}

}  // namespace
}  // namespace vl::gst::filing
