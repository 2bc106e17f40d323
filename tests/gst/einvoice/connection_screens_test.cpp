// The company's GST portal connection: saved sealed, never shown, tested
// against the portal, for the company's admin only; and the GSTIN check that
// the bill forms' scripts ask.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/gst/einvoice/screens_fixture.h"

namespace vl::test {
namespace {

using gst::ClockScope;

// Requests go through a signed-in client, and each test compares what the person is told with what
// the company row holds afterwards. connect() posts the settings form with usable defaults, and a
// test passes the fields it wants to differ. The saved column is then read in two ways: opened
// with the server's key through stored(), or as raw text where the sealing itself is the point.
// The strings below are looked for in the column, the page and the log, so they must match what is
// posted.
const char* const kSecrets[] = {"Sandbox-Pass-91", "Sandbox-Secret-92", "Live-Pass-93", "Live-Secret-94"};

class ConnectionScreens : public GstScreensTest {
protected:
    // Reads the row afresh on each call and opens it with the server's own key. The result is a
    // copy that does not follow later saves, so a test must call this again after each post.
    gst::GspSettings stored() {
        return gst::load(*company_row(company), srv().config().SECRET_KEY);
    }
};

TEST_F(ConnectionScreens, SavedSealedNeverShownAndAdminOnly) {
    auto c = as(owner, company);
    // The sandbox password is not posted here, yet it is expected below, because connect()
    // supplies it. The GSTIN is in lower case with a blank at each end, and must still be stored
    // equal to kGstin.
    auto r = connect(c, {{"gsp_live_password", "Live-Pass-93"}, {"gsp_live_client_secret", "Live-Secret-94"},
                         {"gsp_live_client_id", "live-cid"}, {"gsp_gstin", " 33aaaca1234f1zh "}});
    EXPECT_EQ(location(r), "/settings/gst-portal#gst-portal");
    EXPECT_EQ(said_by(c, r), "GST portal connection saved (stored encrypted on this PC).");
    gst::GspSettings s = stored();
    EXPECT_TRUE(gst::connected(s));
    EXPECT_EQ(s.gstin, kGstin);
    EXPECT_EQ(s.password, "Sandbox-Pass-91");
    EXPECT_EQ(s.live_client_secret, "Live-Secret-94");
    // The column is read without opening it, since the opened settings do hold the secrets. A
    // secret found here would mean it was stored in plain text.
    const std::string column = company_row(company)->s("gsp_settings");
    for (const char* secret : kSecrets) EXPECT_EQ(column.find(secret), std::string::npos);

    // Blank secrets keep what is stored; the page never carries them.
    connect(c, {{"gsp_password", ""}, {"gsp_client_secret", ""}, {"gsp_username", "acme2"}});
    s = stored();
    // The new username proves that this save went through, so the unchanged passwords come from
    // the rule for blank fields and not from a refused save.
    EXPECT_EQ(s.username, "acme2");
    EXPECT_EQ(s.password, "Sandbox-Pass-91");
    EXPECT_EQ(s.live_password, "Live-Pass-93");
    auto page = c.get("/settings/gst-portal");
    ASSERT_EQ(page->status, 200);
    for (const char* secret : kSecrets) EXPECT_EQ(page->body.find(secret), std::string::npos) << secret;
    EXPECT_NE(page->body.find("Saved; leave blank to keep"), std::string::npos);
    // The menu's GST section leads there.
    EXPECT_NE(c.get("/section/gst")->body.find("/settings/gst-portal"), std::string::npos);

    // The name in the answer carries characters 3 to 7 of the GSTIN: 33AAACA1234F1ZH gives AAACA.
    EXPECT_EQ(said_by(c, c.post_form("/settings/gst-portal/test", {})),
              "Connected. The portal knows your GSTIN as SAMPLE LEGAL NAME AAACA PRIVATE LIMITED.");

    // Accountants and staff reach none of the three.
    for (int64_t who : {accountant, staff}) {
        auto other = as(who, company);
        EXPECT_EQ(other.get("/settings/gst-portal")->status, 403);
        // The username is one that could be saved, so the check after the loop can tell a refusal
        // made before writing from a 403 sent after it.
        EXPECT_EQ(connect(other, {{"gsp_username", "intruder"}})->status, 403);
        EXPECT_EQ(other.post_form("/settings/gst-portal/test", {})->status, 403);
    }
    EXPECT_EQ(stored().username, "acme2");

    // Saving ends the company's stored portal sessions.
    {
        // The row is committed before the save below. Without the commit the count would be 0 even
        // if saving deleted nothing.
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO gst_portal_sessions (company_id, provider, gstin, username, mode, token, started_at, "
                   "last_active, expires_at, last_refresh) VALUES (?, 'mock', ?, 'u', 'sandbox', 't', '', '', '', '')",
                   {company, kGstin});
        tx.commit();
    }
    connect(c);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_portal_sessions WHERE company_id = ?", {company}), 0);

    // Nothing of the four secrets reached the log of this whole run.
    std::string log = srv().log_text();
    for (const char* secret : kSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ConnectionScreens, RefusedSavesChangeNothingAndPlannedProvidersStayOff) {
    auto c = as(owner, company);
    said_by(c, connect(c));
    // A working connection is saved first, so each refusal has something to damage. The sealed
    // text is compared as it stands, which catches changes to fields that no sentence mentions.
    const std::string before = company_row(company)->s("gsp_settings");
    // Each row gets one check further than the row before. The first GSTIN has 11 characters. The
    // second row asks for live mode with a client ID but no secret. The third adds the secret,
    // passes the key check and is then stopped because the test portal has no live mode.
    struct Case {
        httplib::Params fields;
        std::string said;
    } refusals[] = {
        {{{"gsp_gstin", "33AAACA1234"}}, "Enter the company's 15-character GSTIN."},
        {{{"gsp_mode", "live"}, {"gsp_live_client_id", "x"}},
         "Live mode needs the GSP's production Client ID and Client secret. Enter them under \"Live (production) "
         "keys\"."},
        {{{"gsp_mode", "live"}, {"gsp_live_client_id", "x"}, {"gsp_live_client_secret", "y"}},
         "The test portal works only in Sandbox mode."},
    };
    for (auto& r : refusals) {
        EXPECT_EQ(said_by(c, connect(c, r.fields)), r.said);
        EXPECT_EQ(company_row(company)->s("gsp_settings"), before);
    }
    // Two messages come back, joined by a bar: the save succeeds and keeps the chosen provider,
    // but the connection is switched off.
    EXPECT_EQ(said_by(c, connect(c, {{"gsp_provider", "sovos"}})),
              "Sovos (formerly Taxilla) is not added to the app yet, so the connection stays off. | GST portal "
              "connection saved (stored encrypted on this PC).");
    gst::GspSettings s = stored();
    EXPECT_EQ(s.provider, "sovos");
    EXPECT_FALSE(s.on);
    // An unknown provider key is taken as the test portal.
    connect(c, {{"gsp_provider", "nobody"}});
    EXPECT_EQ(stored().provider, "mock");
}

TEST_F(ConnectionScreens, SettingsSealedWithAnotherKeyCountAsNotConnected) {
    auto d = srv().db();
    gst::GspSettings s;
    // Switched on and given a good GSTIN, so that the key is what stands between these settings
    // and a connection.
    s.on = true;
    s.gstin = kGstin;
    {
        Transaction tx(*d);
        // Written straight to the table, because the form would seal with the server's key and the
        // settings would open normally.
        d->execute("UPDATE companies SET gsp_settings = ? WHERE id = ?", {gst::dump(s, "another computer"), company});
        tx.commit();
    }
    auto c = as(owner, company);
    auto page = c.get("/settings/gst-portal");
    EXPECT_NE(page->body.find("The saved connection cannot be opened on this computer."), std::string::npos);
    // Generating gives the same sentence as a company that never connected; the settings page is
    // where the person learns the real reason.
    EXPECT_EQ(said_by(c, c.post_form(url("invoice", invoice_id, "/einvoice/generate"), {})),
              "The e-invoice was not generated. Connect your GSP in Settings > GST portal connection first.");
}

TEST_F(ConnectionScreens, GstinCheckOfflineAndThroughThePortal) {
    // A staff member asks, because the check is open to people who may not see the connection
    // page.
    auto c = as(staff, company);
    // Right length and form, but the last character is wrong: the check character for these first
    // 14 is A, not 5.
    auto bad = c.post_form("/gst/verify-gstin", {{"gstin", "29AABCT1332L1Z5"}});
    EXPECT_EQ(bad->status, 400);
    auto j = nlohmann::json::parse(bad->body);
    EXPECT_EQ(j["ok"], false);
    // A result of 0 from rfind with position 0 means "starts with". The wording after the GSTIN is
    // left free.
    EXPECT_EQ(j["error"].get<std::string>().rfind("29AABCT1332L1Z5: ", 0), 0u);
    // With nothing typed there is no value to quote, so the message starts with the field's name.
    EXPECT_EQ(nlohmann::json::parse(c.post_form("/gst/verify-gstin", {{"gstin", ""}})->body)["error"]
                  .get<std::string>()
                  .rfind("GSTIN: ", 0),
              0u);

    j = nlohmann::json::parse(c.post_form("/gst/verify-gstin", {{"gstin", "29aabct 1332l1za"}})->body);
    // Whole objects are compared after parsing, so key order does not matter but an extra or
    // missing key fails. The state comes from the first two digits: 29 is Karnataka.
    EXPECT_EQ(j, nlohmann::json::parse(R"({"ok":true,"offline":true,"gstin":"29AABCT1332L1ZA","state":"Karnataka",
        "state_code":"29","message":"The GSTIN format and check digit are correct. Connect your GSP in Settings to fetch the legal name and address."})"));

    auto o = as(owner, company);
    // The connection belongs to the company, so the staff session opened earlier gets portal
    // answers from its next request on.
    connect(o);
    j = nlohmann::json::parse(c.post_form("/gst/verify-gstin", {{"gstin", "29AABCM5678B9Z5"}})->body);
    EXPECT_EQ(j["legal_name"], "SAMPLE LEGAL NAME AABCM PRIVATE LIMITED");
    EXPECT_EQ(j["address"], "12, Sample Towers, Main Road, Sample Nagar");
    EXPECT_EQ(j["pin"], "560001");
    EXPECT_EQ(j["state_code"], "29");
    // A cancelled GSTIN still returns its name and address; the status and the message carry the
    // warning.
    EXPECT_EQ(j["status"], "CNL");
    EXPECT_EQ(j["message"], "This GSTIN is CANCELLED. Do not bill it as a registered buyer.");
    j = nlohmann::json::parse(c.post_form("/gst/verify-gstin", {{"gstin", "29AABCT1332L1ZA"}})->body);
    EXPECT_EQ(j["message"], "GSTIN is active. Details filled in from the GST portal.");
    // The key must be present and empty. A missing key would read as null and fail here.
    EXPECT_EQ(j["warning"], "");
}

}  // namespace
}  // namespace vl::test
