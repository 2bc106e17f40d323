// The sign-in session records over a real, current-layout file.
#include "core/accounts/session_store.h"

#include <gtest/gtest.h>

#include "core/accounts/user_store.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

namespace ss = session_store;

// Checks the session record functions against a real database file built fresh for each test.
// SetUp creates the schema, connects, then adds two accounts in one transaction, because a session
// is stored for a user id. open() hashes a token and creates a record under that hash with a 15
// minute idle time, and the tests then look records up by hash. Times are plain seconds passed in
// by the tests, so 30 days can pass without waiting.
struct SessionStore : ::testing::Test {
    test::TempDir tmp;
    // Declared after tmp so that it is destroyed first: the connection closes while the directory
    // object still exists.
    std::unique_ptr<Db> db;
    int64_t asha = 0, ravi = 0;
    void SetUp() override {
        init_db(tmp / "billing.db");
        db = Db::connect((tmp / "billing.db").string());
        Transaction tx(*db);
        asha = user_store::create(*db, {"Asha", "asha", "asha@example.in", "h"});
        ravi = user_store::create(*db, {"Ravi", "ravi", "ravi@example.in", "h"});
        tx.commit();
    }
    // A live record for the token; returns its key.
    std::string open(const std::string& token, int64_t user, double now) {
        std::string id = ss::token_hash(token);
        Transaction tx(*db);
        ss::create(*db, {id, user, now, 15});
        tx.commit();
        return id;
    }
    static std::string token(char c) { return std::string(64, c); }
};

TEST_F(SessionStore, TokensAreStoredOnlyAsTheirHash) {
    // The published SHA-256 digest of "abc" in lower-case hex. A different hash would leave
    // records already stored impossible to find.
    EXPECT_EQ(ss::token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::pair<std::string, bool> cases[] = {
        {std::string(32, 'a'), true}, {std::string(64, '0'), true}, {std::string(31, 'a'), false},
        {std::string(129, 'a'), false}, {std::string(64, 'A'), false}, {std::string(63, 'a') + "g", false},
        {"", false},
    };
    for (const auto& [t, ok] : cases) EXPECT_EQ(ss::is_token(t), ok) << t;
    open(token('a'), asha, 1000);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sessions WHERE id = ?", {token('a')}).as_int(), 0);
    EXPECT_TRUE(ss::find_live(*db, ss::token_hash(token('a'))));
    // The token is 64 hex characters, the same shape as a hash, yet it finds nothing when used as
    // a key.
    EXPECT_FALSE(ss::find_live(*db, token('a')));
}

TEST_F(SessionStore, LockCountUnlockAndEnd) {
    std::string id = open(token('a'), asha, 1000);
    Transaction tx(*db);
    EXPECT_TRUE(ss::lock(*db, id, 1100));
    EXPECT_FALSE(ss::lock(*db, id, 1200)) << "the first lock keeps its time";
    EXPECT_EQ(ss::add_pin_fail(*db, id), 1);
    EXPECT_EQ(ss::add_pin_fail(*db, id), 2);
    auto rec = ss::find_live(*db, ss::token_hash(token('a')));
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->locked);
    EXPECT_DOUBLE_EQ(rec->locked_at, 1100);
    EXPECT_EQ(rec->pin_fails, 2);
    // Unlocking does three things at once: it clears the lock, sets the failure count back to 0
    // and moves last_seen to 1300.
    ss::unlock(*db, id, 1300);
    rec = ss::find_live(*db, ss::token_hash(token('a')));
    EXPECT_FALSE(rec->locked);
    EXPECT_EQ(rec->pin_fails, 0);
    EXPECT_DOUBLE_EQ(rec->last_seen, 1300);
    ss::end(*db, id, 1400, "sign-out");
    EXPECT_FALSE(ss::find_live(*db, ss::token_hash(token('a'))));
    tx.commit();
}

// A password change ends all of an account's records but the one kept; the
// idle time changes on live records only; ended records go after 30 days.
TEST_F(SessionStore, EndAllOfUserIdleTimeAndPurge) {
    std::string a1 = open(token('1'), asha, 1000);
    open(token('2'), asha, 1000);
    open(token('3'), ravi, 1000);
    {
        Transaction tx(*db);
        // The result counts the records ended here: token 2 only, since a1 is kept and token 3
        // belongs to the other account.
        EXPECT_EQ(ss::end_all_of_user(*db, asha, 2000, "password-change", a1), 1);
        ss::set_lock_minutes(*db, asha, 60);
        tx.commit();
    }
    EXPECT_EQ(ss::live_count(*db, asha), 1);
    EXPECT_EQ(ss::live_count(*db, ravi), 1);
    EXPECT_EQ(ss::find_live(*db, ss::token_hash(token('1')))->lock_minutes, 60);
    EXPECT_EQ(ss::find_live(*db, ss::token_hash(token('3')))->lock_minutes, 15);
    // Read by plain SQL because find_live no longer returns an ended record.
    EXPECT_EQ(db->scalar("SELECT lock_minutes FROM sessions WHERE id = ?", {ss::token_hash(token('2'))})
                  .as_int(),
              15);

    auto rows = [&] { return db->scalar("SELECT COUNT(*) FROM sessions").as_int(); };
    // Creating a record is also what purges old ones. Token 2 ended at 2000, so its age here is
    // 2591999 s, one short of 30 days: 3 rows plus the new one make 4.
    open(token('4'), ravi, 2000 + 30 * 86400 - 1);
    EXPECT_EQ(rows(), 4) << "ended 30 days ago less a second: kept";
    open(token('5'), ravi, 2000 + 30 * 86400 + 1);
    EXPECT_EQ(rows(), 4) << "the ended record went, the new one came";
    // The kept record dates from 1000, before the purged one ended, and still stays: the purge
    // goes by the end time, not by age.
    EXPECT_EQ(ss::live_count(*db, asha), 1);
}

}  // namespace
}  // namespace vl
