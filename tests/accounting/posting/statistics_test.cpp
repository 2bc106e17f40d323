// The query planner's statistics follow the books: a rebuild that writes
// many lines, reached by opening a books page, leaves the figures of the
// voucher tables in sqlite_stat1; a small one leaves the file as it was.
#include <gtest/gtest.h>

#include "core/db/planner_stats.h"
#include "tests/accounting/screens/screens_fixture.h"

namespace vl::test {
namespace {

class PlannerStatistics : public ScreensTest {
protected:
    void expenses(int n) {
        auto d = srv().db();
        Transaction tx(*d);
        for (int i = 0; i < n; ++i)
            d->execute("INSERT INTO expenses (company_id, expense_date, category, amount, payment_mode) "
                       "VALUES (?, '2026-04-22', 'Travel', ?, 'Cash')",
                       {company, 10.0 + i});
        d->execute("INSERT INTO acc_state (company_id, dirty) VALUES (?, 1) "
                   "ON CONFLICT(company_id) DO UPDATE SET dirty = 1",
                   {company});
        tx.commit();
    }
    bool has_stats() {
        return count("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1'") == 1;
    }
    // The count of rows the statistics of `table` were taken on (0: none).
    int64_t analysed(const std::string& table) {
        return count("SELECT MAX(CAST(stat AS INTEGER)) FROM sqlite_stat1 WHERE tbl = ?", {table});
    }
};

TEST_F(PlannerStatistics, ALargeRebuildLeavesTheBooksAnalysedAndASmallOneLeavesTheFileAlone) {
    auto c = owner_client();
    expenses(5);
    ASSERT_EQ(c.get("/accounting")->status, 200);
    EXPECT_EQ(entries(), 10);
    EXPECT_FALSE(has_stats()) << "ten lines need no statistics";

    expenses(kStatsMinRows);
    ASSERT_EQ(c.get("/accounting")->status, 200);
    ASSERT_EQ(vouchers(), kStatsMinRows + 5);
    ASSERT_TRUE(has_stats());
    EXPECT_EQ(analysed("acc_entries"), entries());
    EXPECT_EQ(analysed("acc_vouchers"), vouchers());

    // Another few hundred lines are no tenfold change: the figures stay as taken.
    expenses(300);
    ASSERT_EQ(c.get("/accounting")->status, 200);
    EXPECT_EQ(analysed("acc_entries"), 2 * (kStatsMinRows + 5));
    EXPECT_EQ(entries(), 2 * (kStatsMinRows + 305));
}

}  // namespace
}  // namespace vl::test
