/*
 * Checks the GSP connection settings from storage to use: sealing and reopening the record,
 * choosing sandbox or live keys, keeping secrets off the page, and turning a record into a
 * connection or a refusal. Most tests start from full(), which fills both key sets, and then
 * change a field or two. load_text reports a record it cannot open through the unreadable flag,
 * while provider and provider_for throw GspError. The registry test registers the test portal
 * first, because a connection is looked up by its provider name.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gst/portal/mock_gsp.h"
#include "gst/provider/provider.h"
#include "gst/provider/sealing.h"

namespace vl::gst {
namespace {

// Provider and mode are not set, so they keep their defaults, mock and sandbox. Each sandbox value
// differs from its live partner, so a mix-up between the two sets shows.
GspSettings full() {
    GspSettings s;
    s.on = true;
    s.username = "user1";
    s.password = "sandbox-pass";
    s.client_id = "cid";
    s.client_secret = "sandbox-secret";
    s.gstin = "33ABCDE1234F1Z5";
    s.gst_username = "gstuser";
    s.live_username = "liveuser";
    s.live_password = "live-pass";
    s.live_client_id = "live-cid";
    s.live_client_secret = "live-secret";
    return s;
}

TEST(GspError, TextCarriesTheCodeWhenThereIsOne) {
    // The code may be given as text or as a number, and both produce the same message.
    EXPECT_STREQ(GspError("Duplicate IRN", "2150").what(), "Portal error 2150: Duplicate IRN");
    EXPECT_STREQ(GspError("Duplicate IRN", 2150).what(), "Portal error 2150: Duplicate IRN");
    GspError bare("Only the message");
    EXPECT_STREQ(bare.what(), "Only the message");
    EXPECT_EQ(bare.code(), "");
    EXPECT_EQ(bare.portal_message(), "Only the message");
}

TEST(GspSettings, SealedRecordOpensWithTheSameSecretKeyOnly) {
    GspSettings s = full();
    std::string sealed = dump(s, "key-A");
    EXPECT_EQ(sealed.find("sandbox-pass"), std::string::npos);
    EXPECT_NE(dump(s, "key-A"), sealed);  // a fresh token each call

    GspSettings back = load_text(sealed, "key-A");
    EXPECT_FALSE(back.unreadable);
    EXPECT_EQ(fields_json(back), fields_json(s));
    EXPECT_TRUE(connected(back));

    // With the wrong key nothing of the record comes through: the flag is set and the fields hold
    // their defaults.
    GspSettings elsewhere = load_text(sealed, "key-B");
    EXPECT_TRUE(elsewhere.unreadable);
    EXPECT_FALSE(elsewhere.on);
    EXPECT_EQ(elsewhere.password, "");
    EXPECT_FALSE(connected(elsewhere));  // though `on` was stored true

    // Empty text means that nothing is stored yet, which is not an error; text that cannot be
    // opened is.
    EXPECT_FALSE(load_text("", "key-A").unreadable);
    EXPECT_TRUE(load_text("garbage", "key-A").unreadable);
    // Sealed text that is not a JSON object reads as unreadable too.
    EXPECT_TRUE(load_text(sealing::seal(sealing::key_from_secret("key-A"), "[1,2]"), "key-A").unreadable);
}

// Compares the whole text, so a renamed, added or moved field fails here. Stored records depend on
// these names.
TEST(GspSettings, StoredJsonHasTheThirteenFieldsInOrder) {
    EXPECT_EQ(fields_json(empty_settings()),
              R"({"on":false,"provider":"mock","username":"","password":"","client_id":"","client_secret":"",)"
              R"("gstin":"","mode":"sandbox","gst_username":"","live_username":"","live_password":"",)"
              R"("live_client_id":"","live_client_secret":""})");
    // A stored record missing fields takes the defaults for them.
    auto key = sealing::key_from_secret("k");
    GspSettings partial = load_text(sealing::seal(key, R"({"on":true,"gstin":"33ABCDE1234F1Z5"})"), "k");
    EXPECT_TRUE(partial.on);
    EXPECT_EQ(partial.provider, "mock");
    EXPECT_EQ(partial.mode, "sandbox");
}

TEST(GspSettings, LiveModeTakesTheLiveKeysEvenWhenEmpty) {
    GspSettings s = full();
    s.mode = "live";
    s.live_password.clear();
    // In live mode effective puts the live values into the plain fields, so a caller reads
    // username or client_id without asking for the mode.
    GspSettings e = effective(s);
    EXPECT_EQ(e.username, "liveuser");
    EXPECT_EQ(e.password, "");  // the sandbox password never stands in
    EXPECT_EQ(e.client_id, "live-cid");
    EXPECT_EQ(e.client_secret, "live-secret");
    s.mode = "sandbox";
    EXPECT_EQ(effective(s).password, "sandbox-pass");
}

TEST(GspSettings, PageRecordHoldsNoSecret) {
    std::string page = public_json(full()).dump();
    for (const char* secret : {"sandbox-pass", "sandbox-secret", "live-pass", "live-secret"})
        EXPECT_EQ(page.find(secret), std::string::npos) << secret;
    // The opening quote is part of the search, so the permitted "has_password" does not match.
    EXPECT_EQ(page.find("\"password\""), std::string::npos);
    EXPECT_NE(page.find("\"has_password\":true"), std::string::npos);
}

TEST(GspRegistry, UnknownAndPlannedConnectionsAreRefusedByName) {
    portal::register_test_portal();
    ProviderContext ctx{std::filesystem::temp_directory_path()};
    struct Case {
        std::string provider, message;
    } cases[] = {
        {"sovos", "The Sovos (formerly Taxilla) connection is not added to the app yet. Choose another GSP in Settings."},
        {"mastersindia", "The Masters India connection is not added to the app yet. Choose another GSP in Settings."},
        {"other", "The other connection is not added to the app yet. Choose another GSP in Settings."},
        {"", "The this GSP connection is not added to the app yet. Choose another GSP in Settings."},
    };
    for (const auto& c : cases) {
        GspSettings s = full();
        s.provider = c.provider;
        try {
            // Coming back from this call without an exception is the failure, hence the
            // ADD_FAILURE right after it.
            provider(s, ctx);
            ADD_FAILURE() << c.provider;
        } catch (const GspError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.code(), "");
        }
    }
    GspSettings off = full();
    off.on = false;
    try {
        // The rest of the record is complete, so the refusal comes from the on switch alone.
        provider_for(off, ctx);
        ADD_FAILURE();
    } catch (const GspError& e) {
        EXPECT_STREQ(e.what(), "Connect your GSP in Settings > GST portal connection first.");
    }
    auto p = provider_for(full(), ctx);
    EXPECT_EQ(p->key(), "mock");
    EXPECT_EQ(p->label(), "Test portal (mock GSP, no real filing)");
    EXPECT_TRUE(p->sandbox_only());
    // The test portal has its returns side; a connection without one refuses
    // filing with its code.
    EXPECT_TRUE(p->supports_returns());
    // Derives from MockGsp and adds nothing, which leaves only what the base offers: no returns
    // side, and an OTP request that is refused with a code.
    struct NoReturns : portal::MockGsp {
        using MockGsp::MockGsp;
    } plain_portal(full(), ctx.data_dir);
    EXPECT_FALSE(plain_portal.supports_returns());
    try {
        plain_portal.request_otp("someone");
        ADD_FAILURE();
    } catch (const GspError& e) {
        EXPECT_EQ(e.code(), "NOTSUPPORTED");
        EXPECT_STREQ(e.what(), "Portal error NOTSUPPORTED: This GSP connection cannot file returns yet.");
    }
}

}  // namespace
}  // namespace vl::gst
