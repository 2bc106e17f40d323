// A commit is on the disk when Transaction::commit() returns, yet the log is
// not synced while the write lock is held: the next writer goes on during
// the sync.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "core/db/db.h"
#include "tests/support/log_sync_watch.h"
#include "tests/support/temp_dir.h"

using vl::Db;
using vl::DbError;
using vl::Transaction;

namespace {

struct Watched {
    vl::test::LogSyncWatch watch;  // before the connection, which goes through it
    vl::test::TempDir tmp;
    std::string path = (tmp / "t.db").string();
    std::unique_ptr<Db> db;
    explicit Watched(bool powersafe_overwrite = true) {
        watch.hide_powersafe_overwrite(!powersafe_overwrite);
        db = Db::connect(path);
        db->exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    }
    int64_t rows_on_file() const { return Db::open_plain(path, true)->scalar("SELECT count(*) FROM t").as_int(); }
};

}  // namespace

TEST(DbLogSync, ACommitIsSyncedAfterTheWriteLockIsGoneAndBeforeCommitReturns) {
    Watched f;
    // The schema script ran outside any Transaction: the engine synced the
    // log itself, holding the lock (which also shows the watch sees the lock).
    const int engine_syncs = f.watch.syncs_under_write_lock();
    ASSERT_GT(engine_syncs, 0);
    ASSERT_FALSE(f.watch.unsynced_log());

    struct Case {
        const char* what;
        Transaction::Kind kind;
        bool nested;
    };
    for (const Case& c : {Case{"immediate", Transaction::Immediate, false}, Case{"deferred", Transaction::Deferred, false},
                          Case{"with a nested one", Transaction::Immediate, true}}) {
        SCOPED_TRACE(c.what);
        const int syncs = f.watch.syncs();
        const int64_t rows = f.rows_on_file();
        {
            Transaction tx(*f.db, c.kind);
            f.db->execute("INSERT INTO t (name) VALUES (?)", {c.what});
            if (c.nested) {
                Transaction inner(*f.db);
                f.db->execute("INSERT INTO t (name) VALUES ('inner')");
                inner.commit();
                EXPECT_EQ(f.watch.syncs(), syncs);  // a savepoint's release is no commit
            }
            tx.commit();
            EXPECT_FALSE(f.watch.unsynced_log());
            EXPECT_EQ(f.watch.syncs(), syncs + 1);
        }
        EXPECT_EQ(f.watch.syncs_under_write_lock(), engine_syncs);
        EXPECT_EQ(f.rows_on_file(), rows + (c.nested ? 2 : 1));
        EXPECT_EQ(f.db->scalar("PRAGMA synchronous").as_int(), 2);  // FULL again outside
    }

    // A transaction that only read has nothing to sync.
    const int syncs = f.watch.syncs();
    {
        Transaction tx(*f.db, Transaction::Deferred);
        f.db->scalar("SELECT count(*) FROM t");
        tx.commit();
    }
    EXPECT_EQ(f.watch.syncs(), syncs);

    // One rolled back leaves FULL behind too, and writes outside any
    // Transaction are still synced by the engine under the lock.
    { Transaction tx(*f.db); f.db->execute("INSERT INTO t (name) VALUES ('dropped')"); }
    EXPECT_EQ(f.db->scalar("PRAGMA synchronous").as_int(), 2);
    f.db->exec_script("CREATE TABLE u (x)");
    EXPECT_EQ(f.watch.syncs_under_write_lock(), engine_syncs + 1);
    EXPECT_FALSE(f.watch.unsynced_log());
}

// A sync the disk refuses is a failed save, with the error a failed COMMIT
// gives, and the connection goes on working.
TEST(DbLogSync, ARefusedSyncIsAFailedCommit) {
    Watched f;
    f.watch.fail_log_syncs(true);
    int code = 0;
    {
        Transaction tx(*f.db);
        f.db->execute("INSERT INTO t (name) VALUES ('maybe')");
        try {
            tx.commit();
            ADD_FAILURE() << "commit() reported a save the disk refused";
        } catch (const DbError& e) {
            code = e.code;
        }
    }
    EXPECT_EQ(code, SQLITE_IOERR);
    EXPECT_EQ(f.db->scalar("PRAGMA synchronous").as_int(), 2);

    f.watch.fail_log_syncs(false);
    {
        Transaction tx(*f.db);
        f.db->execute("INSERT INTO t (name) VALUES ('kept')");
        tx.commit();
    }
    EXPECT_FALSE(f.watch.unsynced_log());
    EXPECT_EQ(Db::open_plain(f.path, true)->scalar("SELECT count(*) FROM t WHERE name = 'kept'").as_int(), 1);

    // The engine's own sync, refused, gives the same kind of error.
    f.watch.fail_log_syncs(true);
    try {
        f.db->exec_script("CREATE TABLE u (x)");
        ADD_FAILURE() << "the engine reported a commit the disk refused";
    } catch (const DbError& e) {
        EXPECT_EQ(e.code, code);
    }
}

// Where a write may harm the bytes around it, the engine keeps its own sync
// (it pads a synced commit to a whole sector, which the later sync cannot;
// the padding's last bytes are written after its sync, so the log is never
// all synced there).
TEST(DbLogSync, WithoutPowerSafeOverwriteTheEngineSyncsUnderTheLock) {
    Watched f(false);
    const int engine_syncs = f.watch.syncs_under_write_lock();
    {
        Transaction tx(*f.db);
        f.db->execute("INSERT INTO t (name) VALUES ('padded')");
        tx.commit();
    }
    EXPECT_EQ(f.watch.syncs_under_write_lock(), engine_syncs + 1);
    EXPECT_EQ(f.db->scalar("PRAGMA synchronous").as_int(), 2);
}

// A commit left unsynced is seen by other connections at once and reaches the
// disk with the connection's next commit, or when the connection is asked to
// sync what it owes, or at its close; never by a sync of its own beside them.
TEST(DbLogSync, ACommitLeftUnsyncedGoesToTheDiskWithTheNextSync) {
    Watched f;
    auto reader = Db::connect(f.path);
    const int syncs = f.watch.syncs();
    {
        Transaction tx(*f.db);
        f.db->execute("INSERT INTO t (name) VALUES ('claim')");
        tx.commit_unsynced();
    }
    EXPECT_EQ(f.watch.syncs(), syncs);
    EXPECT_TRUE(f.watch.unsynced_log());
    EXPECT_EQ(reader->scalar("SELECT count(*) FROM t WHERE name = 'claim'").as_int(), 1);
    EXPECT_EQ(f.db->scalar("PRAGMA synchronous").as_int(), 2);
    {
        Transaction tx(*f.db);
        f.db->execute("INSERT INTO t (name) VALUES ('save')");
        tx.commit();
    }
    EXPECT_FALSE(f.watch.unsynced_log());
    EXPECT_EQ(f.watch.syncs(), syncs + 1);
    f.db->sync_commits();  // owes nothing now
    EXPECT_EQ(f.watch.syncs(), syncs + 1);

    // Nothing written after it: asked, or closed, the connection syncs.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "asked");
        const int before = f.watch.syncs();
        {
            Transaction tx(*f.db);
            f.db->execute("INSERT INTO t (name) VALUES ('alone')");
            tx.commit_unsynced();
        }
        EXPECT_TRUE(f.watch.unsynced_log());
        if (close) f.db.reset();
        else f.db->sync_commits();
        EXPECT_FALSE(f.watch.unsynced_log());
        EXPECT_EQ(f.watch.syncs(), before + 1);
    }

    // A refused sync is the asker's error, and the debt stays until paid.
    f.db = Db::connect(f.path);
    {
        Transaction tx(*f.db);
        f.db->execute("INSERT INTO t (name) VALUES ('late')");
        tx.commit_unsynced();
    }
    f.watch.fail_log_syncs(true);
    EXPECT_THROW(f.db->sync_commits(), DbError);
    f.watch.fail_log_syncs(false);
    f.db->sync_commits();
    EXPECT_FALSE(f.watch.unsynced_log());
}

// A sync covers every commit appended to the log before it began, whichever
// connection of the process made it: a commit that finds its own already
// covered makes no sync of its own.
TEST(DbLogSync, ASyncCoversTheCommitsOfEveryConnectionBeforeIt) {
    Watched f;
    auto other = Db::connect(f.path);
    const int syncs = f.watch.syncs();
    {
        Transaction tx(*other);
        other->execute("INSERT INTO t (name) VALUES ('first')");
        tx.commit_unsynced();
    }
    {
        Transaction tx(*f.db);
        f.db->execute("INSERT INTO t (name) VALUES ('second')");
        tx.commit();
    }
    EXPECT_EQ(f.watch.syncs(), syncs + 1);
    EXPECT_FALSE(f.watch.unsynced_log());
    other->sync_commits();  // the second one's sync covered the first
    EXPECT_EQ(f.watch.syncs(), syncs + 1);

    // The other way round, the later commit is not covered by an earlier sync.
    {
        Transaction tx(*f.db);
        f.db->execute("INSERT INTO t (name) VALUES ('third')");
        tx.commit();
    }
    {
        Transaction tx(*other);
        other->execute("INSERT INTO t (name) VALUES ('fourth')");
        tx.commit();
    }
    EXPECT_EQ(f.watch.syncs(), syncs + 3);
    EXPECT_FALSE(f.watch.unsynced_log());
}
