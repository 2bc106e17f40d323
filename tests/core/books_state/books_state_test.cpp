// The books' dirty flag: raising it makes the company's state row when there
// is none and sets it again once the books have cleared it.
#include "core/books_state/books_state.h"

#include <gtest/gtest.h>

#include <string>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

// A user and a company of theirs in the program's own file; the company's id.
int64_t books_company(Db& db, const std::string& name) {
    Transaction tx(db);
    db.execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, 'x')",
               {name, name, name + "@example.com"});
    db.execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {db.last_insert_id(), name});
    const int64_t id = db.last_insert_id();
    tx.commit();
    return id;
}

TEST(BooksState, MarkDirtyMakesOrSetsTheRow) {
    test::TempDir tmp;
    const auto file = tmp / "billing.db";
    init_db(file);
    auto db = Db::connect(file.string());
    const int64_t company = books_company(*db, "Asha Exports");
    const int64_t other = books_company(*db, "Other Traders");
    const auto dirty = [&](int64_t id) {
        return db->scalar("SELECT COUNT(*) FROM acc_state WHERE company_id = ? AND dirty = 1", {id}).as_int();
    };
    ASSERT_EQ(db->scalar("SELECT COUNT(*) FROM acc_state WHERE company_id = ?", {company}).as_int(), 0);

    Transaction tx(*db);
    books_state::mark_dirty(*db, company);
    db->execute("UPDATE acc_state SET dirty = 0 WHERE company_id = ?", {company});
    books_state::mark_dirty(*db, company);
    tx.commit();
    EXPECT_EQ(dirty(company), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_state WHERE company_id = ?", {company}).as_int(), 1);
    EXPECT_EQ(dirty(other), 0) << "only the named company's books";
}

}  // namespace
}  // namespace vl
