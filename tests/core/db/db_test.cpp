#include "core/db/db.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using vl::Db;

TEST(Db, DataChangeOpensTransactionThatRollsBackOnClose) {
    vl::test::TempDir tmp;
    auto path = (tmp / "t.db").string();
    {
        auto db = Db::connect(path);
        db->exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
        db->execute("INSERT INTO t (name) VALUES (?)", {"kept"});
        db->commit();
        db->execute("INSERT INTO t (name) VALUES (?)", {"lost"});
        EXPECT_TRUE(db->in_transaction());
    }  // closed without commit
    auto db = Db::connect(path);
    auto rows = db->query("SELECT name FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s("name"), "kept");
}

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

TEST(Db, TransactionObjectRollsBackUnlessCommitted) {
    vl::test::TempDir tmp;
    auto db = Db::connect((tmp / "t.db").string());
    db->exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    try {
        vl::Transaction tx(*db);
        db->execute("INSERT INTO t DEFAULT VALUES");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t").as_int(), 0);
    {
        vl::Transaction tx(*db);
        db->execute("INSERT INTO t DEFAULT VALUES");
        tx.commit();
    }
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t").as_int(), 1);
}

TEST(Db, WrongBindingCountIsAnError) {
    vl::test::TempDir tmp;
    auto db = Db::connect((tmp / "t.db").string());
    EXPECT_THROW(db->query("SELECT ?", {}), vl::DbError);
}
