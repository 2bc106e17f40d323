// The member store over a real, current-layout file.
#include "core/company/member_store.h"

#include <gtest/gtest.h>

#include "core/auth/user_store.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

namespace ms = member_store;

// Tests memberships on a fresh database file with three accounts: roles, member lists, adding, and
// removal by account or by row id. The helpers commit what they write, so the test can read it
// back at once and then open its own transaction for the changes.
struct MemberStore : ::testing::Test {
    test::TempDir tmp;
    std::unique_ptr<Db> db;
    int64_t asha = 0, ravi = 0, meena = 0;
    void SetUp() override {
        init_db(tmp / "billing.db");
        db = Db::connect((tmp / "billing.db").string());
        Transaction tx(*db);
        asha = user_store::create(*db, {"Asha", "asha", "asha@example.in", "h"});
        ravi = user_store::create(*db, {"Ravi", "ravi", "ravi@example.in", "h"});
        meena = user_store::create(*db, {"meena", "meena", "meena@example.in", "h"});
        tx.commit();
    }
    int64_t company(int64_t owner, const std::string& name) {
        Transaction tx(*db);
        // Inserted with plain SQL, so these tests do not depend on the company store.
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {owner, name});
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }
    void member(int64_t company_id, int64_t user_id, const std::string& role) {
        Transaction tx(*db);
        ms::add(*db, company_id, user_id, role);
        tx.commit();
    }
};

TEST_F(MemberStore, RolesListsAndChanges) {
    int64_t mine = company(asha, "Asha Exports");
    int64_t other = company(asha, "Asha Silks");
    int64_t not_mine = company(ravi, "Ravi Mills");
    member(mine, meena, "staff");
    member(mine, ravi, "accountant");
    member(not_mine, meena, "staff");
    EXPECT_EQ(ms::role_of(*db, mine, ravi), "accountant");
    // Same owner, but a role counts for one company only; without a membership the result is
    // empty.
    EXPECT_EQ(ms::role_of(*db, other, ravi), std::nullopt);

    // Byte order of names: "Ravi" before "meena".
    auto list = ms::of_company(*db, mine);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Ravi");
    EXPECT_EQ(list[0].email, "ravi@example.in");
    EXPECT_EQ(list[1].username, "meena");
    EXPECT_EQ(ms::in_companies_of(*db, asha).size(), 2u);  // Ravi's own company is not Asha's

    {
        Transaction tx(*db);
        // The failed insert does not end the transaction: the calls after it still run and are
        // committed together.
        EXPECT_THROW(ms::add(*db, mine, ravi, "staff"), DbError);  // once per company
        ms::add_if_missing(*db, mine, ravi, "staff");              // leaves the accountant role alone
        ms::add_if_missing(*db, other, ravi, "staff");
        // Takes the account's id, while remove below takes the id of the membership row together
        // with its company.
        ms::remove_account(*db, mine, meena);
        // The row belongs to "mine", so naming "other" matches nothing, and ravi is still an
        // accountant afterwards.
        EXPECT_FALSE(ms::remove(*db, list[0].id, other));  // a member of another company
        tx.commit();
    }
    EXPECT_EQ(ms::role_of(*db, mine, ravi), "accountant");
    EXPECT_EQ(ms::role_of(*db, other, ravi), "staff");
    EXPECT_FALSE(ms::is_member(*db, mine, meena));
    // Removing meena from one company leaves her membership in the other.
    EXPECT_TRUE(ms::is_member(*db, not_mine, meena));
}

}  // namespace
}  // namespace vl
