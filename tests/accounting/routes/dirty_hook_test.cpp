// A saved change marks the open company's books dirty; the next rebuild then
// picks it up. Through the real server on 127.0.0.1.
#include <gtest/gtest.h>

#include "accounting/posting/sync.h"
#include "accounting/routes/accounting_routes.h"
#include "tests/support/test_server.h"

namespace vl::accounting {
namespace {

// Checks which saved changes flag a company's books for rebuilding, first as a plain rule on
// request paths and then through a running server. The second test keeps the flag in
// acc_state.dirty: it is set to 0 before a post, the post goes through a signed-in client, and the
// flag is read back from the database. A final step sets the flag by hand and runs sync, which
// must post the new customer's ledger and clear the flag.
TEST(BooksDirtyHook, QuietPathsAreTheAccountingScreensAndTheSignInPages) {
    struct Case {
        const char* path;
        bool marks;
    };
    // Neighbouring paths differ on purpose: /accounting marks the books while /accounting/payments
    // does not, and /settings/company marks them while /settings/password does not. A looser
    // prefix match would break one of each pair.
    for (const Case& c : {Case{"/customers/new", true}, Case{"/invoices/5/delete", true}, Case{"/accounting/payments", false},
                          Case{"/preferences", false}, Case{"/quick/ledger", false}, Case{"/data/import/job/7", false},
                          Case{"/login", false}, Case{"/logout", false}, Case{"/register", false},
                          Case{"/password/reset", false}, Case{"/settings/password", false},
                          Case{"/settings/company", true}, Case{"/accounting", true}})
        EXPECT_EQ(marks_books_dirty(c.path), c.marks) << c.path;
}

TEST(BooksDirtyHook, ASavedChangeMarksTheOpenCompanysBooks) {
    test::TestServer srv;
    const int64_t owner = srv.add_user("owner");
    const int64_t company = srv.add_company(owner, "Asha Exports");
    auto db = srv.db();
    // The upsert creates the company's row if there is none yet, so dirty() has a row to read even
    // before the first rebuild.
    auto set_clean = [&] {
        Transaction tx(*db);
        db->execute("INSERT INTO acc_state (company_id, dirty) VALUES (?, 0) "
                    "ON CONFLICT(company_id) DO UPDATE SET dirty = 0",
                    {company});
        tx.commit();
    };
    auto dirty = [&] { return db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(); };
    auto c = srv.client();
    c.sign_in(owner, company);

    set_clean();
    auto r = c.post_form("/customers/new", {{"name", "Chennai Silks"}, {"country", "India"}, {"state", "Tamil Nadu"},
                                            {"city", "Chennai"}, {"address", "12 Mount Road"}, {"email", ""},
                                            {"phone", ""}, {"gst", ""}, {"legal_name", ""}, {"pin", ""},
                                            {"state_code", ""}});
    ASSERT_TRUE(r);
    EXPECT_LT(r->status, 400);
    EXPECT_EQ(dirty(), 1);

    set_clean();
    r = c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(dirty(), 0) << "preferences are not a document";
    // This is the same path as the accepted post above, so a flag still at 0 shows that the
    // refusal decides, not the path.
    r = c.post("/customers/new", {{"name", "No Token"}});
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_EQ(dirty(), 0) << "a refused POST changes nothing";
    r = c.get("/customers");
    EXPECT_EQ(dirty(), 0);

    // The books see the new customer at the next rebuild.
    Transaction tx(*db);
    // The flag was left at 0 by the checks above, so it is raised again to give sync something to
    // rebuild.
    db->execute("UPDATE acc_state SET dirty = 1 WHERE company_id = ?", {company});
    tx.commit();
    EXPECT_TRUE(sync(*db, company, false, srv.data_dir()));
    // The join on the code 'party:c:' plus the customer's id proves that the ledger belongs to
    // that customer and does not merely share the name.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_ledgers l JOIN customers c ON l.code = 'party:c:' || c.id "
                         "WHERE l.company_id = ? AND l.name = 'Chennai Silks'",
                         {company})
                  .as_int(),
              1);
    EXPECT_EQ(dirty(), 0);
}

}  // namespace
}  // namespace vl::accounting
