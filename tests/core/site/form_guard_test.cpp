// One-time form keys claimed from many connections at once, and their day.
#include "core/site/form_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "core/web/util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vl;

TEST(FormKeys, ConcurrentClaimsEachWinOnceAndNoneFailsBusy) {
    vl::test::TempDir tmp;
    const fs::path file = tmp / "billing.db";
    // The tables are made before any thread starts, so the threads compete only over claims.
    init_db(file);
    constexpr int kThreads = 8, kKeys = 40;
    std::vector<std::string> common;
    for (int i = 0; i < kKeys; ++i) common.push_back(web::random_hex(32));

    // Threads only add to these counters; the expectations run after the joins.
    std::atomic<int> ready{0}, own_wins{0}, common_wins{0}, errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            auto db = Db::connect(file.string());
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            for (int i = 0; i < kKeys; ++i) {
                // An exception leaving a thread's function would end the whole process, so it is
                // counted here instead.
                try {
                    // Keys of one browser tab each, and keys every thread submits.
                    own_wins += claim_form_key(*db, web::random_hex(32)) ? 1 : 0;
                    common_wins += claim_form_key(*db, common[size_t(i)]) ? 1 : 0;
                } catch (const std::exception&) {
                    ++errors;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(own_wins.load(), kThreads * kKeys);
    // Each shared key is tried by eight threads, 320 tries in all, and only 40 may win.
    EXPECT_EQ(common_wins.load(), kKeys);
    auto db = Db::open_plain(file.string(), true);
    // 320 own keys plus 40 shared ones make 360 rows: a losing claim adds none.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM idempotency_keys").as_int(), kThreads * kKeys + kKeys);
}

TEST(FormKeys, AKeyIsAReplayForADayAfterItsClaim) {
    vl::test::TempDir tmp;
    const fs::path file = tmp / "billing.db";
    init_db(file);
    auto db = Db::connect(file.string());
    const int64_t now = int64_t(std::time(nullptr));
    // Ages lie five seconds either side of the limit, which leaves room for the clock to move on
    // while the test runs.
    struct Case {
        int64_t claimed_seconds_ago;
        bool free_again;
    } cases[] = {
        {5, false},
        {kFormKeySeconds - 5, false},
        {kFormKeySeconds + 5, true},
        {10 * kFormKeySeconds, true},
    };
    for (const auto& c : cases) {
        std::string key = web::random_hex(32);
        {
            // Written directly, since claim_form_key() takes no time and could not produce an
            // older claim.
            Transaction tx(*db);
            db->execute("INSERT INTO idempotency_keys (idempotency_key, created_at) VALUES (?, ?)",
                        {key, now - c.claimed_seconds_ago});
            tx.commit();
        }
        EXPECT_EQ(claim_form_key(*db, key), c.free_again) << c.claimed_seconds_ago;
        // Claimed now either way: a second submit is a replay.
        EXPECT_FALSE(claim_form_key(*db, key)) << c.claimed_seconds_ago;
    }
}
