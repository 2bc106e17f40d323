#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/cloud/client.h"
#include "core/cloud/bill_copies.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "core/auth/security.h"
#include "tests/support/cloud_standin.h"

namespace vl {
namespace {

namespace cs = cloud_storage;
using test::CloudStandin;

using test::quick_hash;

// Enough of a PDF for queue_upload to accept; the table below shows that a bare "%PDF" is not.
const std::string PDF = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n";

// A real billing.db with an owner (who made the company) and a staff account.
class CloudCopies : public ::testing::Test {
protected:
    void SetUp() override {
        init_db(dir.path() / "billing.db");
        db = Db::connect((dir.path() / "billing.db").string());
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?,?,?,?)",
                    {"Owner", "owner", "Owner@Example.in", hash});
        // Has to be read before the next insert, which replaces it.
        owner_id = db->last_insert_id();
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?,?,?,?)",
                    {"Staff", "staff", "staff@example.in", quick_hash("staff")});
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {owner_id, "Acme Exports"});
        company_id = db->last_insert_id();
        // This owner has an empty password hash, which gives the tests a company whose owner
        // account exists but cannot be used for the cloud.
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?,?,?,?)",
                    {"Nohash", "nohash", "nohash@example.in", ""});
        int64_t nohash_id = db->last_insert_id();
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {nohash_id, "No Hash Ltd"});
        nohash_company = db->last_insert_id();
        tx.commit();
        cloud::account_register(standin.link(), "Owner", "owner", "owner@example.in", hash);
        cloud::set_current_link(standin.link());
    }
    void TearDown() override {
        cs::stop_uploads();
        cloud::set_current_link({});
    }

    // Asks the server itself, so it shows what really arrived and not what was queued.
    nlohmann::json stored() { return cloud::bills_list(standin.link(), "owner@example.in", hash); }

    // Declared before db, so the database is closed before the folder goes: members are destroyed
    // in reverse order.
    test::TempDir dir;
    CloudStandin standin;
    std::unique_ptr<Db> db;
    std::string hash = quick_hash("owner-pass");
    int64_t owner_id = 0, company_id = 0, nohash_company = 0;
};

// A row is queued when the type is on the list in exactly this lower-case form, the year starts
// with four digits, the number is not blank after trimming and the content looks like a PDF.
// "2026-04-01" therefore counts as 2026, while "26" and "20a6" are refused.
TEST_F(CloudCopies, OnlyCopiedTypesAndValidPdfsAreQueued) {
    struct Case {
        std::string type, year, number, pdf;
        bool queued;
    } cases[] = {
        {"sales-bill", "2026", "SB/26/001", PDF, true},
        {"sales-invoice", "2026-04-01", " EXP/1 ", PDF, true},  // year cut to 4, number trimmed
        {"packing-list", "2026", "PL-1", PDF, true},
        {"purchase-bill", "2025", "PB-1", PDF, true},
        {"purchase", "2025", "P-1", PDF, true},
        {"quotation", "2025", "Q-1", PDF, true},
        {"payment-receipt", "2025", "R-1", PDF, true},
        {"credit-note", "2026", "CN-1", PDF, false},
        {"voucher", "2026", "V-1", PDF, false},
        {"statement", "2026", "S-1", PDF, false},
        {"cloud-copy", "2026", "sales-bill_X", PDF, false},
        {"Sales-Bill", "2026", "X", PDF, false},
        {"sales-bill", "26", "X", PDF, false},
        {"sales-bill", "20a6", "X", PDF, false},
        {"sales-bill", "2026", "   ", PDF, false},
        {"sales-bill", "2026", "X", "<html>not a pdf</html>", false},
        {"sales-bill", "2026", "X", "%PDF", false},
        {"sales-bill", "2026", "X", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cs::queue_upload(*db, company_id, c.type, c.year, c.number, c.pdf), c.queued)
            << c.type << " " << c.year << " " << c.number;
    ASSERT_TRUE(cs::wait_uploads_idle(std::chrono::seconds(10)));

    // A set, so the order in which the server lists the copies does not matter. Comparing it whole
    // also shows that no refused row got through.
    std::set<std::string> keys;
    for (const auto& b : stored()) keys.insert(b["key"].get<std::string>());
    EXPECT_EQ(keys, (std::set<std::string>{"sales-bill:2026:SB/26/001", "sales-invoice:2026:EXP/1",
                                           "packing-list:2026:PL-1", "purchase-bill:2025:PB-1", "purchase:2025:P-1",
                                           "quotation:2025:Q-1", "payment-receipt:2025:R-1"}));
}

// The refusal comes from queue_upload itself, before any upload. A link needs both its parts, so
// each is left empty in turn.
TEST_F(CloudCopies, NothingIsQueuedWithoutOwnerAccountOrCloudLink) {
    EXPECT_FALSE(cs::queue_upload(*db, nohash_company, "sales-bill", "2026", "X", PDF));
    EXPECT_FALSE(cs::queue_upload(*db, 999, "sales-bill", "2026", "X", PDF));
    cloud::set_current_link({standin.url(), ""});
    EXPECT_FALSE(cs::queue_upload(*db, company_id, "sales-bill", "2026", "X", PDF));
    cloud::set_current_link({"", standin.token()});
    EXPECT_FALSE(cs::queue_upload(*db, company_id, "sales-bill", "2026", "X", PDF));
}

// A missing or unknown company gives no account at all, while an owner without a password hash
// gives an account whose usable() is false. Callers have to check both. The email comes back as
// stored, capitals included.
TEST_F(CloudCopies, OwnerAccountIsTheCompanysCreator) {
    auto owner = cs::owner_account(*db, company_id);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->user_id, owner_id);
    EXPECT_EQ(owner->email, "Owner@Example.in");
    EXPECT_TRUE(owner->usable());
    EXPECT_FALSE(cs::owner_account(*db, std::nullopt));
    EXPECT_FALSE(cs::owner_account(*db, 12345));
    EXPECT_FALSE(cs::owner_account(*db, nohash_company)->usable());
}

// A copy keeps the link it was queued with, and an unreachable server loses
// only that copy.
TEST_F(CloudCopies, FailedCopiesAreDroppedQuietly) {
    // The link changes right after each copy is queued, without waiting for the worker. If the
    // worker took the link at sending time, the first two copies could reach the good server and
    // the count below would be wrong.
    cloud::set_current_link({"http://127.0.0.1:" + std::to_string(test::closed_port()), "tok"});
    EXPECT_TRUE(cs::queue_upload(*db, company_id, "sales-bill", "2026", "LOST-1", PDF));
    cloud::set_current_link({standin.url(), "wrong-token"});
    EXPECT_TRUE(cs::queue_upload(*db, company_id, "sales-bill", "2026", "LOST-2", PDF));
    cloud::set_current_link(standin.link());
    EXPECT_TRUE(cs::queue_upload(*db, company_id, "sales-bill", "2026", "KEPT", PDF));
    ASSERT_TRUE(cs::wait_uploads_idle(std::chrono::seconds(10)));
    auto bills = stored();
    ASSERT_EQ(bills.size(), 1u);
    EXPECT_EQ(bills[0]["key"], "sales-bill:2026:KEPT");
}

// The peer holds its reply back for 1000 ms, and the loop waits until it has seen the first
// request, so the stop surely meets an upload under way. Returning within 700 ms means the upload
// was broken off and not waited for.
TEST_F(CloudCopies, StopEndsAnUploadInFlightAndJoins) {
    test::ScriptedPeer slow;
    slow.set_reply({200, "{}", "application/json", std::chrono::milliseconds(1000)});
    cloud::set_current_link({slow.url(), "tok"});
    ASSERT_TRUE(cs::queue_upload(*db, company_id, "quotation", "2026", "Q-1", PDF));
    ASSERT_TRUE(cs::queue_upload(*db, company_id, "quotation", "2026", "Q-2", PDF));
    while (slow.seen().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto start = std::chrono::steady_clock::now();
    cs::stop_uploads();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(slow.seen().size(), 1u);  // the queued copy was dropped
    // Nothing may be left waiting after a stop, so even 10 ms is enough.
    EXPECT_TRUE(cs::wait_uploads_idle(std::chrono::milliseconds(10)));
    // A later copy starts a new worker.
    cloud::set_current_link(standin.link());
    EXPECT_TRUE(cs::queue_upload(*db, company_id, "quotation", "2026", "Q-3", PDF));
    ASSERT_TRUE(cs::wait_uploads_idle(std::chrono::seconds(10)));
    EXPECT_EQ(stored().size(), 1u);
}

// The type has 1 to 40 characters, without capitals or underscores; the year has exactly four
// digits; the number has 1 to 100 characters and no control characters. Only the first two colons
// divide the key, so a number such as "A:B" keeps its own.
TEST(CloudKeys, KeyForm) {
    struct Case {
        std::string key;
        bool ok;
    } cases[] = {
        {"sales-bill:2026:SB/26/001", true},
        {"a:0000:x", true},
        {std::string(40, 'a') + ":2026:x", true},
        {std::string(41, 'a') + ":2026:x", false},
        {"sales-bill:2026:" + std::string(100, 'x'), true},
        {"sales-bill:2026:" + std::string(101, 'x'), false},
        {"sales-bill:2026:" + std::string(50, 'x') + "\xe2\x82\xb9", true},  // counted in characters
        {"Sales-bill:2026:x", false},
        {"sales_bill:2026:x", false},
        {":2026:x", false},
        {"sales-bill:26:x", false},
        {"sales-bill:20266:x", false},
        {"sales-bill:2026:", false},
        {"sales-bill:2026:a\nb", false},
        {"sales-bill:2026:a\x7f", false},
        {"sales-bill", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cs::parse_key(c.key).has_value(), c.ok) << c.key;
    auto k = cs::parse_key("sales-bill:2026:A:B");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->type, "sales-bill");
    EXPECT_EQ(k->year, "2026");
    EXPECT_EQ(k->number, "A:B");
}

TEST(CloudKeys, PageFigures) {
    EXPECT_EQ(cs::label_for("sales-invoice"), "Export invoice");
    EXPECT_EQ(cs::label_for("payment-receipt"), "Payment receipt");
    // A type without a label is shown as it is.
    EXPECT_EQ(cs::label_for("odd-type"), "odd-type");
    // Sizes are rounded to the nearest KB, with halves going to the even number: 2560 bytes are
    // 2.5 and give 2, 3584 are 3.5 and give 4, and 2561 give 3. The result is never below 1, even
    // for 0 bytes.
    struct Size {
        int64_t bytes, kb;
    } sizes[] = {{0, 1}, {100, 1}, {1024, 1}, {1536, 2}, {2560, 2}, {3584, 4}, {2561, 3}, {10 * 1024, 10}};
    for (const auto& s : sizes) EXPECT_EQ(cs::size_kb(s.bytes), s.kb) << s.bytes;
    // Each character not fit for a file name becomes one dash, so the slash, the space and the #
    // give "SB-26--1". The rupee sign below has three bytes but still gives a single dash, and the
    // dot stays.
    EXPECT_EQ(cs::download_name("sales-bill", "SB/26 #1"), "sales-bill_SB-26--1.pdf");
    EXPECT_EQ(cs::download_name("quotation", "Q\xe2\x82\xb9.9"), "quotation_Q-.9.pdf");
}

TEST(CloudKeys, ErrorSentences) {
    // Takes the error as its own type, since make_exception_ptr keeps the type it is given and
    // error_text chooses its sentence by it. Statuses 401 and 404 have fixed sentences; the 507
    // passes on the server's own message.
    auto text = [](auto e) { return cs::error_text(std::make_exception_ptr(e)); };
    EXPECT_EQ(text(cloud::CloudOffline("refused")),
              "Cannot reach the server (no internet, or the server is waking up). Try again in a minute.");
    EXPECT_EQ(text(cloud::CloudError("x", 401)), "Log out and log in again, then open Cloud bills again.");
    EXPECT_EQ(text(cloud::CloudError("x", 404)), "This server does not have cloud bills yet.");
    EXPECT_EQ(text(cloud::CloudError("Disk full.", 507)), "The server returned an error: Disk full.");
}

}  // namespace
}  // namespace vl
