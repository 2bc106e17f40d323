// The company store over a real, current-layout file.
#include "core/company/company_store.h"

#include <gtest/gtest.h>

#include "core/auth/user_store.h"
#include "core/company/member_store.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

namespace cs = company_store;
namespace ms = member_store;

// Runs the company store against a fresh database file built for each test, covering listing by
// account, owner-only lookup and edits, and removal. SetUp creates the schema, opens one
// connection and adds three accounts whose ids serve as owners and members. Each helper commits
// its own transaction, so the tests call them before opening one themselves, and later reads on
// the same connection see the committed rows.
struct CompanyStore : ::testing::Test {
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
        int64_t id = cs::create(*db, {owner, name, "Owner of " + name, "desk@example.in"});
        tx.commit();
        return id;
    }
    void member(int64_t company_id, int64_t user_id, const std::string& role) {
        Transaction tx(*db);
        ms::add(*db, company_id, user_id, role);
        tx.commit();
    }
};

// An account sees its own companies and those it is a member of, by name
// with ASCII case ignored, then by id; no one else's.
TEST_F(CompanyStore, ListForUser) {
    int64_t zeta = company(asha, "zeta Traders");
    int64_t alpha = company(asha, "Alpha Exports");
    int64_t beta = company(ravi, "beta Mills");
    // Equal to "Alpha Exports" once case is ignored, so the lower id must come first. Plain byte
    // order would put "ALPHA" ahead of "Alpha" and fail the test.
    int64_t alpha2 = company(ravi, "ALPHA Exports");
    // Neither asha nor ravi has a tie to this company, so its id in either list would be a leak.
    company(meena, "Meena Silks");
    member(beta, asha, "staff");
    member(alpha2, asha, "accountant");

    struct Case {
        int64_t user;
        std::vector<std::pair<int64_t, bool>> listed;  // id, owned
    };
    // asha owns two and is a member of two, so she gets four rows with the flag telling them
    // apart; 999 is no account here and gets an empty list, not an error.
    const Case cases[] = {
        {asha, {{alpha, true}, {alpha2, false}, {beta, false}, {zeta, true}}},
        {ravi, {{alpha2, true}, {beta, true}}},
        {999, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int64_t, bool>> got;
        for (const auto& l : cs::list_for_user(*db, c.user)) got.emplace_back(l.company.id, l.owned);
        EXPECT_EQ(got, c.listed) << c.user;
    }
    auto owned = cs::owned_by(*db, asha);
    // Two, not four: companies asha only belongs to are left out. The assert also guards the
    // indexing below.
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0].name, "Alpha Exports");
    EXPECT_EQ(owned[0].owner_name, "Owner of Alpha Exports");
    EXPECT_EQ(owned[0].owner_id, asha);
    EXPECT_EQ(owned[0].last_opened_at, "");
    EXPECT_EQ(owned[0].access_password_hash, "");
}

// Only the owner finds, changes or deletes a company by the owner's id.
TEST_F(CompanyStore, OwnerOnlyChanges) {
    int64_t id = company(asha, "Asha Exports");
    EXPECT_TRUE(cs::find_owned(*db, id, asha));
    EXPECT_FALSE(cs::find_owned(*db, id, ravi));
    EXPECT_FALSE(cs::find_owned(*db, id + 1, asha));
    // Filled by position. The two dates differ so that a swap of the last fields would show in
    // books_from.
    cs::Details d{"Asha Exports Pvt", "Mail",       "Asha",       "a@x.in",     "99",        "1 Rd",
                  "33AACCM9093R1ZP",  "Tamil Nadu", "AACCM9093R", "2026-04-01", "2026-04-02"};
    Transaction tx(*db);
    // The refused calls run first and return false without throwing. Had ravi's remove worked,
    // asha's update after it would find no row.
    EXPECT_FALSE(cs::update_details(*db, id, ravi, d));
    EXPECT_FALSE(cs::remove(*db, id, ravi));
    EXPECT_TRUE(cs::update_details(*db, id, asha, d));
    cs::set_password(*db, id, "Desk", "hash-1");
    cs::set_last_opened(*db, id, "2026-05-01T10:00:00");
    tx.commit();
    auto c = cs::find_owned(*db, id, asha);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Asha Exports Pvt");
    EXPECT_EQ(c->gst, "33AACCM9093R1ZP");
    EXPECT_EQ(c->books_from, "2026-04-02");
    EXPECT_EQ(c->access_login, "Desk");
    EXPECT_EQ(c->access_password_hash, "hash-1");
    EXPECT_EQ(c->last_opened_at, "2026-05-01T10:00:00");
    {
        Transaction t2(*db);
        cs::set_login(*db, id, "Front");
        t2.commit();
    }
    // Changing the login alone must leave the stored hash in place.
    EXPECT_EQ(cs::find_owned(*db, id, asha)->access_password_hash, "hash-1");
    {
        Transaction t3(*db);
        cs::clear_password(*db, id);
        t3.commit();
    }
    c = cs::find_owned(*db, id, asha);
    // Clearing the password empties the login along with the hash.
    EXPECT_EQ(c->access_login, "");
    EXPECT_EQ(c->access_password_hash, "");
}

TEST_F(CompanyStore, RemovingACompanyTakesItsMembersAlong) {
    int64_t id = company(asha, "Asha Exports");
    member(id, ravi, "staff");
    Transaction tx(*db);
    EXPECT_TRUE(cs::remove(*db, id, asha));
    tx.commit();
    EXPECT_FALSE(cs::find_owned(*db, id, asha));
    EXPECT_FALSE(ms::is_member(*db, id, ravi));
    // This membership was ravi's only tie to a company, so his list ends up empty.
    EXPECT_TRUE(cs::list_for_user(*db, ravi).empty());
}

}  // namespace
}  // namespace vl
