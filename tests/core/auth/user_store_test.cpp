// The accounts store over a real, current-layout file.
#include "core/auth/user_store.h"

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

namespace us = user_store;

// Runs the account queries against a database file built afresh for each test. The fixture creates
// the file and opens one connection, which the helper and the test bodies share, so every check
// reads what the same connection wrote. Writes happen inside a Transaction and count once it is
// committed; the tests then look the account up again and compare fields.
struct UserStore : ::testing::Test {
    test::TempDir tmp;
    std::unique_ptr<Db> db;
    void SetUp() override {
        init_db(tmp / "billing.db");
        db = Db::connect((tmp / "billing.db").string());
    }
    // Name and hash derive from the user name: "asha" gives "Name of asha" and "hash-asha", which
    // FindByLogin expects. The transaction ends before returning, so a test can open its own.
    int64_t add(const std::string& username, const std::string& email) {
        Transaction tx(*db);
        int64_t id = us::create(*db, {"Name of " + username, username, email, "hash-" + username});
        tx.commit();
        return id;
    }
};

// Sign-in takes a user name or an e-mail, ASCII case ignored; a user-name
// match wins over another account's e-mail.
TEST_F(UserStore, FindByLogin) {
    int64_t asha = add("asha", "asha@example.in");
    int64_t odd = add("odd", "kiran");  // an e-mail that reads like a user name (an older file's)
    int64_t kiran = add("kiran", "k@example.in");
    // An id of 0 means no account is expected. "kiran" fits two rows, and the one with it as
    // e-mail was added first, so taking the first match would fail. "asha@example" shows that a
    // partial address finds nothing.
    const std::pair<const char*, int64_t> cases[] = {
        {"asha", asha},          {"ASHA", asha}, {"Asha@Example.IN", asha}, {"kiran", kiran},
        {"K@EXAMPLE.in", kiran}, {"odd", odd},   {"asha@example", 0},       {"nobody", 0},
    };
    for (const auto& [login, id] : cases) {
        auto u = us::find_by_login(*db, login);
        EXPECT_EQ(u ? u->id : 0, id) << login;
    }
    auto u = us::find_by_login(*db, "asha");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, "Name of asha");
    EXPECT_EQ(u->email, "asha@example.in");
    EXPECT_EQ(u->password_hash, "hash-asha");
    EXPECT_EQ(u->lock_minutes, 15);  // the layout's default
    EXPECT_FALSE(u->name_asked);
}

TEST_F(UserStore, TakenNamesAndAddresses) {
    add("asha", "asha@example.in");
    EXPECT_TRUE(us::email_taken(*db, "ASHA@example.in"));
    EXPECT_TRUE(us::username_taken(*db, "Asha"));
    EXPECT_FALSE(us::username_taken(*db, "asha@example.in"));
    EXPECT_FALSE(us::email_taken(*db, "asha"));
    Transaction tx(*db);
    // Each pair clashes in one column only, and only when case is ignored, so both uniqueness
    // rules are tested separately.
    for (auto [username, email] : {std::pair{"ASHA", "other@example.in"}, std::pair{"other", "Asha@Example.in"}}) {
        try {
            us::create(*db, {"X", username, email, "h"});
            ADD_FAILURE() << username << " " << email;
        } catch (const DbError& e) {
            EXPECT_TRUE(e.constraint()) << e.what();
        }
    }
}

TEST_F(UserStore, Changes) {
    int64_t id = add("asha", "asha@example.in");
    EXPECT_THROW(us::set_password(*db, id, "new"), std::logic_error);  // no transaction: nothing written
    {
        Transaction tx(*db);
        // Must come before set_pin: the 0 expected below proves a reset only if the count was 3
        // first.
        us::set_pin_fails(*db, id, 3);
        us::set_pin(*db, id, "pin-hash");
        us::set_display_name(*db, id, "Ashu");
        us::set_lock_minutes(*db, id, 30);
        us::set_password(*db, id, "new-hash");
        // Runs after set_password and replaces its hash, so "registry-hash" is what remains.
        us::set_registry_profile(*db, id, "Asha Rao", "asha.rao", "registry-hash");
        tx.commit();
    }
    auto u = us::find_by_id(*db, id);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->pin_hash, "pin-hash");
    EXPECT_EQ(u->pin_fails, 0);  // a new PIN starts the count again
    EXPECT_EQ(u->display_name, "Ashu");
    EXPECT_TRUE(u->name_asked);
    EXPECT_EQ(u->lock_minutes, 30);
    EXPECT_EQ(u->name, "Asha Rao");
    EXPECT_EQ(u->username, "asha.rao");
    EXPECT_EQ(u->password_hash, "registry-hash");
    EXPECT_FALSE(us::find_by_id(*db, id + 1));
}

TEST_F(UserStore, OwnerlessCompaniesGoToTheFirstAccount) {
    int64_t first = add("first", "first@example.in");
    int64_t second = add("second", "second@example.in");
    {
        db->exec_script("PRAGMA foreign_keys = OFF");  // an older file's dangling owner
        Transaction tx(*db);
        // Owners 0 and 999 match no account. "Kept" belongs to the second account, so a repair
        // that reassigned every company would show.
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Kept'), (0, 'Zero'), (999, 'Gone')",
                    {second});
        tx.commit();
        db->exec_script("PRAGMA foreign_keys = ON");
    }
    Transaction tx(*db);
    us::give_ownerless_companies_to_first_account(*db);
    tx.commit();
    auto owners = db->query("SELECT company_name, user_id FROM companies ORDER BY id");
    ASSERT_EQ(owners.size(), 3u);
    EXPECT_EQ(owners[0].i("user_id"), second);
    EXPECT_EQ(owners[1].i("user_id"), first);
    EXPECT_EQ(owners[2].i("user_id"), first);
}

}  // namespace
}  // namespace vl
