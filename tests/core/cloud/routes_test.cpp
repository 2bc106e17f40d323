// The Cloud bills page and the cloud settings actions over real HTTP, with the
// cloud stand-in (or a scripted peer) as the server.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/build_info.h"
#include "core/cloud/client.h"
#include "core/cloud/settings_routes.h"
#include "core/cloud/bill_copies.h"
#include "core/auth/security.h"
#include "tests/support/cloud_standin.h"
#include "tests/support/test_server.h"

namespace vl {
namespace {

using nlohmann::json;
using test::CloudStandin;
using test::ScopedEnv;
using test::TestServer;

using test::quick_hash;

// Binary mode keeps line ends as they are on disk, which matters for exact comparisons. A file
// that cannot be opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The flashes waiting in the client's session: (category, message).
std::vector<std::pair<std::string, std::string>> flashes(test::TestClient& c) {
    // Stays empty when the session has no flashes. Callers take back() as the newest message,
    // which is valid only if at least one exists.
    std::vector<std::pair<std::string, std::string>> out;
    json s = c.session();
    if (s.contains("_flashes"))
        for (const auto& f : s["_flashes"]) out.emplace_back(f[0].get<std::string>(), f[1].get<std::string>());
    return out;
}

const std::string COPY_PDF = "%PDF-1.4\n% cloud copy\n%%EOF\n";

// A server whose cloud link points at `url` through the environment, an
// installation administrator who owns a company, and a second owner.
struct Site {
    // Only the members are ready when the body starts, so the users and companies are created
    // here, through the running server. The administrator is added first.
    explicit Site(const std::string& url, const std::string& token)
        : env_url("CLOUD_SERVER_URL", url.c_str()), env_token("CLOUD_APP_TOKEN", token.c_str()) {
        admin = srv.add_user("admin");
        company = srv.add_company(admin, "Acme Exports");
        other = srv.add_user("other");
        other_company = srv.add_company(other, "Other Traders");
        auto db = srv.db();
        Transaction tx(*db);
        db->execute("UPDATE users SET email = ?, password_hash = ? WHERE id = ?", {"Admin@Example.com", hash, admin});
        tx.commit();
    }
    // Must stay above srv: members are built in the order of their declaration, so the variables
    // are set before the server starts, and they outlive it on the way down.
    ScopedEnv env_url, env_token;
    TestServer srv;
    std::string hash = quick_hash("admin-pass");
    int64_t admin = 0, company = 0, other = 0, other_company = 0;
};

class CloudBillsPage : public ::testing::Test {
protected:
    void SetUp() override {
        // The account has to exist before the upload, which names it by address and hash. The
        // uploaded copy then has the key sales-bill:2026:SB/26 #1, which the tests below use in
        // raw or encoded form.
        cloud::account_register(standin.link(), "Admin", "admin", "admin@example.com", site.hash);
        cloud::bills_upload(standin.link(), "admin@example.com", site.hash, "sales-bill", "2026", "SB/26 #1",
                            cloud::base64_encode(COPY_PDF));
        client.sign_in(site.admin, site.company);
    }
    // The order matters: site takes its address and token from standin, and client comes from
    // site's server, so each must be built after the one it depends on.
    CloudStandin standin;
    Site site{standin.url(), standin.token()};
    test::TestClient client = site.srv.client();
};

TEST_F(CloudBillsPage, ListsTheOwnersCopies) {
    auto r = client.get("/cloud-bills");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find("Sales bill"), std::string::npos);
    EXPECT_NE(r->body.find("SB/26 #1"), std::string::npos);
    // COPY_PDF has only 28 bytes, so the page must not round small sizes down to 0 KB.
    EXPECT_NE(r->body.find("1 KB"), std::string::npos);
    // Each special character of the key is encoded: the colon as %3A, the slash as %2F, the blank
    // as %20 and the # as %23. A bare # would start the fragment, and the browser would cut the
    // key off there.
    EXPECT_NE(r->body.find("key=sales-bill%3A2026%3ASB%2F26%20%231"), std::string::npos);  // encoded open link
    EXPECT_NE(r->body.find(standin.url()), std::string::npos);
}

TEST_F(CloudBillsPage, OpensACopyAsPdf) {
    auto r = client.get("/cloud-bills/open?key=sales-bill%3A2026%3ASB%2F26%20%231");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body, COPY_PDF);
    // rfind with start position 0 tests for a prefix, so parameters after the media type are
    // allowed.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/pdf", 0), 0u);
    // In the file name the slash, the blank and the # each become a dash, so SB/26 #1 turns into
    // SB-26--1 with two dashes in a row. The year is left out.
    EXPECT_NE(r->get_header_value("Content-Disposition").find("sales-bill_SB-26--1.pdf"), std::string::npos);
}

TEST_F(CloudBillsPage, BadKeysAreRefused) {
    // A key needs three parts: a known kind, a four-digit year and a number that is neither empty
    // nor broken by a line end. Each query fails one of these, and opening answers 404.
    for (const char* query : {"", "Sales:2026:x", "sales-bill:26:x", "sales-bill:2026:", "sales-bill:2026:a%0Ab"}) {
        auto r = client.get(std::string("/cloud-bills/open?key=") + query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << query;
    }
    // The same keys as form values, with a real line break instead of %0A. Deleting answers 400
    // where opening answers 404.
    for (const char* key : {"", "Sales:2026:x", "sales-bill:26:x", "sales-bill:2026:", "sales-bill:2026:a\nb"}) {
        auto d = client.post_form("/cloud-bills/delete", {{"key", key}});
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, 400) << key;
    }
    EXPECT_EQ(cloud::bills_list(standin.link(), "admin@example.com", site.hash).size(), 1u);
}

TEST_F(CloudBillsPage, MissingCopyFlashesOrAnswersJson) {
    // The key is well formed but no copy is stored under it, so it passes the key check and the
    // failure comes from the lookup. Without open=1 the answer is a redirect and the sentence
    // waits as a flash.
    auto r = client.get("/cloud-bills/open?key=sales-bill:2026:none");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(flashes(client).back(),
              (std::pair<std::string, std::string>{"error", "This server does not have cloud bills yet."}));
    // With open=1 the same failure comes back at once as status 502 with a JSON error, for a
    // caller that cannot show a flash.
    r = client.get("/cloud-bills/open?key=sales-bill:2026:none&open=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(json::parse(r->body)["error"], "This server does not have cloud bills yet.");
}

TEST_F(CloudBillsPage, DeleteRemovesTheCopy) {
    auto r = client.post_form("/cloud-bills/delete", {{"key", "sales-bill:2026:SB/26 #1"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(flashes(client).back(), (std::pair<std::string, std::string>{"ok", cloud_storage::REMOVED}));
    // Checks the cloud's own list and not just the flash, so a success message without a deletion
    // would fail.
    EXPECT_TRUE(cloud::bills_list(standin.link(), "admin@example.com", site.hash).empty());
}

TEST_F(CloudBillsPage, CompanyWithoutOwnerHashIsRefused) {
    auto other = site.srv.client();
    other.sign_in(site.other, site.other_company);
    {
        // Handle and transaction live in their own block, so the change is committed and both are
        // gone before the page is requested.
        auto db = site.srv.db();
        Transaction tx(*db);
        // Without the hash there is nothing to identify the owner with towards the cloud, so the
        // page answers 403 and names the reason.
        db->execute("UPDATE users SET password_hash = '' WHERE id = ?", {site.other});
        tx.commit();
    }
    auto r = other.get("/cloud-bills");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find(cloud_storage::NO_OWNER), std::string::npos);
}

TEST_F(CloudBillsPage, ListingFailuresShowTheirSentence) {
    // Replaces the shared link while the server is running, and the next request must already use
    // it. A rejected token still gives a page with status 200 that carries the advice, not an
    // error status.
    cloud::set_current_link({standin.url(), "wrong-token-123"});
    auto r = client.get("/cloud-bills");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Log out and log in again, then open Cloud bills again."), std::string::npos);
    // A missing token is a different case from a wrong one and has its own sentence.
    cloud::set_current_link({standin.url(), ""});
    r = client.get("/cloud-bills");
    EXPECT_NE(r->body.find(cloud_storage::NOT_SET_UP), std::string::npos);
}

TEST(CloudBillsDamaged, DamagedPdfIs502) {
    test::ScriptedPeer peer;
    Site site(peer.url(), "peer-token-123");
    auto client = site.srv.client();
    client.sign_in(site.admin, site.company);
    // Three ways to be damaged with one result: valid Base64 whose content is not a PDF, text that
    // is not Base64, and an answer without the field. The scripted peer gives the same reply to
    // any request, so no cloud account is needed here.
    for (const char* body : {R"({"pdf_base64": "aGVsbG8="})", R"({"pdf_base64": "!!!!"})", R"({})"}) {
        peer.set_reply({200, body});
        auto r = client.get("/cloud-bills/open?key=sales-bill:2026:X");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 502) << body;
        EXPECT_NE(r->body.find(cloud_storage::DAMAGED_PDF), std::string::npos) << body;
    }
}

// --- the cloud settings actions

class CloudSettings : public ::testing::Test {
protected:
    void SetUp() override { client.sign_in(site.admin, site.company); }
    std::filesystem::path override_file() const { return site.srv.config().CLOUD_OVERRIDE_FILE; }
    // Needs at least one flash in the session, so call it only after a request that leaves one.
    std::pair<std::string, std::string> last_flash() { return flashes(client).back(); }

    Site site{"", ""};
    test::TestClient client = site.srv.client();
};

TEST_F(CloudSettings, FormRefusesWhatIsNotAnHttpsHost) {
    struct Case {
        std::string url, token, sentence;
    } cases[] = {
        {"http://cloud.example.com", "", "Enter a valid https:// server address."},
        {"http://127.0.0.1:5000", "", "Enter a valid https:// server address."},
        {"https://cloud.example.com/api", "", "Enter a valid https:// server address."},
        {"https://cloud.example.com:8443/x", "", "Enter a valid https:// server address."},
        {"https://user@cloud.example.com", "", "Enter a valid https:// server address."},
        {"", "", "Enter a valid https:// server address."},
        {"https://cloud.example.com", "short", "The app token has invalid characters."},
        {"https://cloud.example.com", "has space in it", "The app token has invalid characters."},
        {"https://cloud.example.com", std::string(201, 'a'), "The app token has invalid characters."},
    };
    for (const auto& c : cases) {
        auto r = client.post_form("/settings/cloud", {{"cloud_url", c.url}, {"cloud_token", c.token}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(last_flash(), (std::pair<std::string, std::string>{"error", c.sentence})) << c.url << " " << c.token;
        // Checked inside the loop, so a refused row that still wrote the file is caught at that
        // row.
        EXPECT_FALSE(std::filesystem::exists(override_file()));
    }
}

TEST_F(CloudSettings, SaveKeepResetAndUseAtOnce) {
    // The blanks around the address and the slash at its end are removed before saving, as the
    // stored text below shows, while the port stays.
    auto r = client.post_form("/settings/cloud", {{"cloud_url", " https://cloud-2.example.com:8443/ "},
                                                  {"cloud_token", "tok_en.1-abc"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(last_flash(),
              (std::pair<std::string, std::string>{"ok", "Server link saved. Use \"Test connection\" to check it."}));
    EXPECT_EQ(read_text(override_file()), R"({"url": "https://cloud-2.example.com:8443", "token": "tok_en.1-abc"})");
    // The running program must take the new link over without a restart, both in the shared link
    // and in the server's own settings.
    EXPECT_EQ(cloud::current_link().url, "https://cloud-2.example.com:8443");
    EXPECT_EQ(cloud::current_link().token, "tok_en.1-abc");
    EXPECT_EQ(site.srv.app().settings().config.CLOUD_SERVER_URL, "https://cloud-2.example.com:8443");

    // An empty token keeps the stored one.
    client.post_form("/settings/cloud", {{"cloud_url", "https://cloud-3.example.com"}, {"cloud_token", ""}});
    EXPECT_EQ(read_text(override_file()), R"({"url": "https://cloud-3.example.com", "token": "tok_en.1-abc"})");
    EXPECT_EQ(cloud::current_link().token, "tok_en.1-abc");

    // No address is sent along, so a reset must be handled before the address check, which would
    // refuse the form.
    client.post_form("/settings/cloud", {{"reset", "1"}});
    EXPECT_EQ(last_flash(), (std::pair<std::string, std::string>{"ok", "Using the built-in server link again."}));
    EXPECT_FALSE(std::filesystem::exists(override_file()));
    // With the override file gone, the address falls back to the one compiled into the program.
    EXPECT_EQ(cloud::current_link().url, std::string(vl::build_info::cloud_url));

    // The log names the change but never the token.
    std::string log = site.srv.log_text();
    EXPECT_NE(log.find("Cloud server link set to https://cloud-2.example.com:8443"), std::string::npos);
    EXPECT_EQ(log.find("tok_en.1-abc"), std::string::npos);
}

TEST_F(CloudSettings, OnlyTheInstallationAdministratorMayChangeTheLink) {
    // This user owns a company as well, so the 403 shows that owning a company is not enough to
    // change the link for the whole installation.
    auto other = site.srv.client();
    other.sign_in(site.other, site.other_company);
    auto r = other.post_form("/settings/cloud", {{"cloud_url", "https://evil.example.com"}, {"cloud_token", "stolen-token"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    r = other.post_form("/settings/cloud", {{"reset", "1"}});
    EXPECT_EQ(r->status, 403);
    // Covers both requests: neither the save nor the reset may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(override_file()));
    EXPECT_NE(cloud::current_link().url, "https://evil.example.com");
}

TEST(CloudSettingsEnv, EnvironmentAddressStaysInUse) {
    CloudStandin standin;
    Site site(standin.url(), standin.token());
    auto client = site.srv.client();
    client.sign_in(site.admin, site.company);
    // The save itself succeeds and writes the file, but an address and token from the environment
    // rank above it, so the link in use does not change.
    client.post_form("/settings/cloud", {{"cloud_url", "https://elsewhere.example.com"}, {"cloud_token", "another-token"}});
    EXPECT_TRUE(std::filesystem::exists(site.srv.config().CLOUD_OVERRIDE_FILE));
    EXPECT_EQ(cloud::current_link().url, standin.url());
    EXPECT_EQ(cloud::current_link().token, standin.token());
}

TEST(CloudSettingsEnv, TestConnectionSentences) {
    CloudStandin standin;
    Site site(standin.url(), standin.token());
    auto client = site.srv.client();
    client.sign_in(site.admin, site.company);
    // Sets the link directly instead of through the form, which would refuse loopback addresses
    // and missing tokens. Each call returns the newest flash, so the cases can share one client
    // session.
    auto flash_after_test = [&](cloud::Link link) {
        cloud::set_current_link(link);
        auto r = client.post_form("/settings/cloud/test", {});
        EXPECT_EQ(r->status, 302);
        return flashes(client).back();
    };
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(flash_after_test(standin.link()),
              (P{"ok", "Connection OK: the server is reachable and the app token is accepted."}));
    // The address is right and only the token is wrong, so the server is reached and the token
    // alone is blamed.
    EXPECT_EQ(flash_after_test({standin.url(), "wrong-token-1"}), (P{"error", "The server rejected the app token."}));
    EXPECT_EQ(flash_after_test({"http://127.0.0.1:" + std::to_string(test::closed_port()), "tok-12345"}),
              (P{"error", "Cannot reach the cloud server (no internet, or the server is waking up - try again)."}));
    EXPECT_EQ(flash_after_test({standin.url(), ""}), (P{"error", "No app token is configured in this build."}));
    test::ScriptedPeer peer;
    // A success status with the wrong text makes cloud::health return false without an exception,
    // and the page must turn that into an error sentence as well.
    peer.set_reply({200, "maintenance", "text/plain"});
    EXPECT_EQ(flash_after_test({peer.url(), "tok-12345"}),
              (P{"error", "The server returned an error: the /health link did not answer OK"}));
}

}  // namespace
}  // namespace vl
