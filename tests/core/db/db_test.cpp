#include "core/db/db.h"
#include "core/db/connection_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "tests/support/temp_dir.h"

using vl::Db;
using vl::Transaction;

namespace {

// A file with one table `t (id, name)`, and a second connection to read what
// really reached the file.
struct File {
    vl::test::TempDir tmp;
    std::string path = (tmp / "t.db").string();
    std::unique_ptr<Db> db;
    File() {
        db = Db::connect(path);
        db->exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    }
    void add(const std::string& name) { db->execute("INSERT INTO t (name) VALUES (?)", {name}); }
    std::vector<std::string> on_file() const {
        std::vector<std::string> out;
        for (const auto& r : Db::connect(path)->query("SELECT name FROM t ORDER BY id")) out.push_back(r.s("name"));
        return out;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(Db, ConnectionSettingsAndActorFunctions) {
    vl::test::TempDir tmp;
    auto db = Db::connect((tmp / "t.db").string());
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys").as_int(), 1);
    EXPECT_EQ(db->scalar("PRAGMA synchronous").as_int(), 2);  // FULL
    EXPECT_TRUE(db->scalar("SELECT zuv_actor_id()").is_null());
    EXPECT_EQ(db->scalar("SELECT zuv_actor_name()").as_text(), "system");
    vl::set_audit_actor(7, "asha");
    EXPECT_EQ(db->scalar("SELECT zuv_actor_id()").as_int(), 7);
    EXPECT_EQ(db->scalar("SELECT zuv_actor_name()").as_text(), "asha");
    vl::clear_audit_actor();
    EXPECT_EQ(db->scalar("SELECT zuv_actor_name()").as_text(), "system");
}

// A pooled connection handed back with foreign keys off gets them back; one
// with them on keeps its prepared statements (the pragma is not run again).
TEST(Db, APooledConnectionGetsItsForeignKeysBack) {
    vl::test::TempDir tmp;
    auto db = Db::connect((tmp / "t.db").string());
    db->exec_script("PRAGMA foreign_keys = OFF");
    ASSERT_EQ(db->scalar("PRAGMA foreign_keys").as_int(), 0);
    vl::restore_foreign_keys(*db);
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys").as_int(), 1);

    sqlite3_stmt* kept = nullptr;
    ASSERT_EQ(sqlite3_prepare_v3(db->handle(), "SELECT 1", -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(kept), SQLITE_ROW);
    sqlite3_reset(kept);
    vl::restore_foreign_keys(*db);
    // An expired statement is prepared again on its next step and counts it.
    ASSERT_EQ(sqlite3_step(kept), SQLITE_ROW);
    EXPECT_EQ(sqlite3_stmt_status(kept, SQLITE_STMTSTATUS_REPREPARE, 0), 0);
    sqlite3_finalize(kept);
}

TEST(Db, TransactionObjectRollsBackUnlessCommitted) {
    File f;
    try {
        Transaction tx(*f.db);
        f.add("lost");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(f.on_file(), Names{});
    {
        Transaction tx(*f.db);
        f.add("kept");
        tx.commit();
    }
    EXPECT_EQ(f.on_file(), Names{"kept"});
    EXPECT_FALSE(f.db->in_transaction());
}

// Only the outermost Transaction commits; a nested one keeps or drops its own
// part when the outer one commits.
TEST(Db, NestedTransactionsCommitOnlyThroughTheOutermost) {
    struct Case {
        bool inner_commits, middle_commits, outer_commits;
        Names kept;
    };
    const Case cases[] = {
        {true, true, true, {"outer", "middle", "inner", "outer again"}},
        {false, true, true, {"outer", "middle", "outer again"}},
        {true, false, true, {"outer", "outer again"}},  // the inner part goes with its middle
        {false, false, true, {"outer", "outer again"}},
        {true, true, false, {}},  // committed helpers, abandoned caller: nothing
        {false, false, false, {}},
    };
    for (const auto& c : cases) {
        File f;
        {
            Transaction outer(*f.db);
            f.add("outer");
            {
                Transaction middle(*f.db, Transaction::Deferred);
                f.add("middle");
                {
                    Transaction inner(*f.db);
                    f.add("inner");
                    if (c.inner_commits) inner.commit();
                }
                if (c.middle_commits) middle.commit();
            }
            EXPECT_TRUE(f.db->in_transaction());
            EXPECT_EQ(f.on_file(), Names{});  // nothing reaches the file before the outer commit
            f.add("outer again");
            if (c.outer_commits) outer.commit();
        }
        EXPECT_FALSE(f.db->in_transaction());
        EXPECT_EQ(f.on_file(), c.kept) << c.inner_commits << c.middle_commits << c.outer_commits;
    }
}

// The bug this design removes: a helper that "commits" used to commit its
// caller's half-done work too. Now the caller's failure takes both back.
TEST(Db, AHelpersCommitDoesNotCommitItsCallersWork) {
    File f;
    auto helper = [&] {
        Transaction tx(*f.db, Transaction::Deferred);
        f.add("helper");
        tx.commit();
    };
    EXPECT_THROW(
        {
            Transaction tx(*f.db);
            f.add("caller");
            helper();
            throw std::runtime_error("the caller fails after the helper");
        },
        std::runtime_error);
    EXPECT_EQ(f.on_file(), Names{});
    // Called on its own, the same helper's commit is the real one.
    helper();
    EXPECT_EQ(f.on_file(), Names{"helper"});
}

TEST(Db, ATransactionStartsAfterEarlierCommittedWrites) {
    File f;
    for (const char* name : {"first", "second", "third"}) {
        f.db->query("SELECT COUNT(*) FROM t");
        Transaction tx(*f.db);
        f.add(name);
        tx.commit();
    }
    EXPECT_EQ(f.on_file(), (Names{"first", "second", "third"}));
}

// Every data change needs a Transaction; the message names the statement so
// the place that forgot one is found at once. Reads, PRAGMAs and schema
// statements need none.
TEST(Db, ADataChangeOutsideATransactionIsRefused) {
    File f;
    {
        Transaction tx(*f.db);
        f.add("a");
        tx.commit();
    }
    const char* changes[] = {
        "INSERT INTO t (name) VALUES ('x')",
        "  -- a comment first\n  update t SET name = 'y'",
        "DELETE FROM t",
        "REPLACE INTO t (id, name) VALUES (1, 'z')",
        "INSERT OR IGNORE INTO t (name) VALUES ('x')",
        "WITH n(v) AS (SELECT 'w') INSERT INTO t (name) SELECT v FROM n",
        "UPDATE t SET name = 'r' RETURNING id",
    };
    for (const char* sql : changes) {
        for (int how = 0; how < 3; ++how) {
            try {
                if (how == 0) f.db->execute(sql);
                if (how == 1) f.db->query(sql);
                if (how == 2) f.db->exec_script(std::string("SELECT 1; ") + sql);
                ADD_FAILURE() << "not refused: " << sql << " (" << how << ")";
            } catch (const std::logic_error& e) {
                EXPECT_NE(std::string(e.what()).find("outside any vl::Transaction"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(sql), std::string::npos) << e.what();
            }
        }
    }
    EXPECT_EQ(f.on_file(), Names{"a"});
    EXPECT_FALSE(f.db->in_transaction());

    EXPECT_NO_THROW(f.db->query("SELECT * FROM t"));
    EXPECT_NO_THROW(f.db->execute("PRAGMA user_version = 3"));
    EXPECT_NO_THROW(f.db->exec_script("CREATE TABLE u (id INTEGER PRIMARY KEY); CREATE INDEX u_id ON u(id);"));
    EXPECT_NO_THROW(f.db->exec_script("PRAGMA foreign_keys = ON"));

    // Transaction control is the Transaction's alone.
    for (const char* sql : {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT s", "RELEASE s", "END", "BEGIN IMMEDIATE"}) {
        EXPECT_THROW(f.db->exec_script(sql), std::logic_error) << sql;
        EXPECT_THROW(f.db->execute(sql), std::logic_error) << sql;
    }
    EXPECT_FALSE(f.db->in_transaction());
}

// What happens when a Transaction's destructor never runs (the process was cut
// off): the connection's close discards its work.
TEST(Db, AConnectionClosedWithoutACommitDiscardsItsChanges) {
    File f;
    {
        Transaction tx(*f.db);
        f.add("kept");
        tx.commit();
    }
    alignas(Transaction) unsigned char place[sizeof(Transaction)];
    new (place) Transaction(*f.db);  // never ended
    f.add("lost");
    EXPECT_TRUE(f.db->in_transaction());
    f.db.reset();
    EXPECT_EQ(f.on_file(), Names{"kept"});
}

// A connection that outlived its work: the owner rolls back what was left
// open, and the abandoned Transaction objects can no longer commit.
TEST(Db, DiscardingAnOpenTransactionLeavesNothingToCommit) {
    File f;
    Transaction tx(*f.db);
    f.add("lost");
    EXPECT_TRUE(f.db->discard_open_transaction());
    EXPECT_FALSE(f.db->in_transaction());
    EXPECT_FALSE(f.db->discard_open_transaction());
    EXPECT_THROW(tx.commit(), std::logic_error);
    EXPECT_THROW(f.add("outside"), std::logic_error);
    EXPECT_EQ(f.on_file(), Names{});
}

TEST(Db, TransactionsEndInReverseOrder) {
    File f;
    Transaction outer(*f.db);
    {
        Transaction inner(*f.db);
        f.add("x");
        EXPECT_THROW(outer.commit(), std::logic_error);
        inner.commit();
        EXPECT_THROW(inner.commit(), std::logic_error);
    }
    outer.commit();
    EXPECT_THROW(outer.commit(), std::logic_error);
    EXPECT_EQ(f.on_file(), Names{"x"});
}

// An immediate Transaction inside a deferred one: allowed when the outer one
// already holds the write lock, or has not read anything yet (it is begun
// again as immediate); refused when it has read without writing, since what
// it read may already be stale.
TEST(Db, ImmediateInsideDeferred) {
    File f;
    auto other = Db::connect(f.path);
    sqlite3_busy_timeout(other->handle(), 0);
    auto other_can_write = [&] {
        try {
            Transaction probe(*other);
            return true;
        } catch (const vl::DbError& e) {
            EXPECT_TRUE(e.busy()) << e.what();
            return false;
        }
    };

    {
        Transaction outer(*f.db, Transaction::Deferred);
        EXPECT_TRUE(other_can_write());
        Transaction inner(*f.db, Transaction::Immediate);  // nothing read yet: the lock is taken now
        EXPECT_FALSE(other_can_write());
        f.add("after the upgrade");
        inner.commit();
        outer.commit();
    }
    EXPECT_TRUE(other_can_write());
    {
        Transaction outer(*f.db, Transaction::Deferred);
        f.add("wrote first");
        EXPECT_NO_THROW(Transaction(*f.db, Transaction::Immediate));
        outer.commit();
    }
    {
        Transaction outer(*f.db, Transaction::Deferred);
        f.db->query("SELECT * FROM t");
        try {
            Transaction inner(*f.db, Transaction::Immediate);
            ADD_FAILURE() << "an immediate transaction after a read was allowed";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find("already read"), std::string::npos) << e.what();
        }
        EXPECT_NO_THROW(Transaction(*f.db, Transaction::Deferred));
        f.add("deferred goes on");
        outer.commit();
    }
    EXPECT_EQ(f.on_file(), (Names{"after the upgrade", "wrote first", "deferred goes on"}));
}

// An engine error that rolls back the whole transaction (here a trigger's
// RAISE(ROLLBACK)) must never be reported as saved by a later commit.
TEST(Db, ACommitAfterTheEngineRolledBackThrows) {
    File f;
    f.db->exec_script(
        "CREATE TRIGGER no_bad BEFORE INSERT ON t WHEN NEW.name = 'bad' BEGIN SELECT RAISE(ROLLBACK, 'bad row'); END");
    Transaction outer(*f.db);
    f.add("good");
    {
        Transaction inner(*f.db, Transaction::Deferred);
        EXPECT_THROW(f.add("bad"), vl::DbError);
        EXPECT_THROW(inner.commit(), vl::DbError);
    }
    EXPECT_THROW(Transaction(*f.db, Transaction::Deferred), vl::DbError);
    EXPECT_THROW(outer.commit(), vl::DbError);
    EXPECT_EQ(f.on_file(), Names{});
    Transaction again(*f.db);
    f.add("again");
    again.commit();
    EXPECT_EQ(f.on_file(), Names{"again"});
}

TEST(Db, WrongBindingCountIsAnError) {
    vl::test::TempDir tmp;
    auto db = Db::connect((tmp / "t.db").string());
    EXPECT_THROW(db->query("SELECT ?", {}), vl::DbError);
}

// Immediate writers of one file queue first come first served: the three
// that arrive one after the other while the file is taken get it in that
// order, however the engine's own busy waiting would have picked them.
TEST(Db, ImmediateWritersTakeTheirTurnsInTheOrderTheyCame) {
    File f;
    std::mutex mutex;
    Names order;
    std::vector<std::thread> writers;
    {
        Transaction held(*f.db);
        f.add("first");
        for (const char* name : {"a", "b", "c"}) {
            writers.emplace_back([&, name] {
                auto own = Db::connect(f.path);
                Transaction tx(*own);
                own->execute("INSERT INTO t (name) VALUES (?)", {std::string(name)});
                {
                    std::lock_guard lock(mutex);
                    order.push_back(name);
                }
                tx.commit();
            });
            // Long enough for this writer to be queued before the next starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        held.commit();
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(order, (Names{"a", "b", "c"}));
    EXPECT_EQ(f.on_file(), (Names{"first", "a", "b", "c"}));
}

// However a transaction ends, the next writer of another thread gets in at
// once: a turn left held would stall every save of the program.
TEST(Db, EveryEndOfATransactionHandsTheTurnOn) {
    File f;
    auto next_writer_waits_ms = [&] {
        const auto start = std::chrono::steady_clock::now();
        std::thread([&] {
            auto own = Db::connect(f.path);
            Transaction tx(*own);
            own->execute("INSERT INTO t (name) VALUES ('next')");
            tx.commit();
        }).join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    {
        Transaction tx(*f.db);
        f.add("committed");
        tx.commit();
    }
    EXPECT_LT(next_writer_waits_ms(), 5000) << "after a commit";
    {
        Transaction tx(*f.db);
        f.add("rolled back");
    }
    EXPECT_LT(next_writer_waits_ms(), 5000) << "after a rollback";
    {
        Transaction outer(*f.db, Transaction::Deferred);
        Transaction inner(*f.db, Transaction::Immediate);  // begun again as immediate: takes a turn
        f.add("upgraded");
        inner.commit();
        outer.commit();
    }
    EXPECT_LT(next_writer_waits_ms(), 5000) << "after an upgraded deferred one";
    {
        Transaction tx(*f.db);
        f.add("discarded");
        f.db->discard_open_transaction();
    }
    EXPECT_LT(next_writer_waits_ms(), 5000) << "after a discard";
    {
        auto other = Db::connect(f.path);
        sqlite3_busy_timeout(other->handle(), 0);
        Transaction tx(*other);
        // This thread's own second connection is not made to wait for a turn
        // that only this thread could hand on: the engine refuses it at once.
        sqlite3_busy_timeout(f.db->handle(), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(Transaction(*f.db), vl::DbError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_LT(next_writer_waits_ms(), 5000) << "after a refused begin";
    EXPECT_EQ(f.on_file(), (Names{"committed", "next", "next", "upgraded", "next", "next", "next"}));
}

// A large change under a savepoint (an import or a rebuild inside a nested
// Transaction) spills its savepoint journal to a file; a larger in-memory
// limit for that journal once made such a statement fail as "disk full".
TEST(Db, ALargeChangeUnderASavepointCommits) {
    File f;
    f.db->exec_script("CREATE UNIQUE INDEX t_name ON t (name)");
    {
        Transaction outer(*f.db);
        Transaction inner(*f.db);
        f.db->execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
            "INSERT INTO t (name) SELECT printf('%08d-%s', i, hex(randomblob(16))) FROM n",
            {});
        // Every row and index page changes in one statement: a journal of many megabytes.
        EXPECT_EQ(f.db->execute("UPDATE t SET name = name || '-x'", {}), 60000);
        inner.commit();
        outer.commit();
    }
    EXPECT_EQ(Db::connect(f.path)->scalar("SELECT count(*) FROM t WHERE name LIKE '%-x'").as_int(), 60000);
}
