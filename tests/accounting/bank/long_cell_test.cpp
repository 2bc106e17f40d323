// The real program given a bank statement whose amount cell is one word of
// 60,000 characters: the refusal that names the cell's row and column quotes
// only the cell's start, the next page shows it through the message filter
// and answers, and the program stays up, also where its threads have small
// stacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/chart/chart.h"
#include "core/db/db.h"
#include "tests/accounting/bank/statement_files.h"
#include "tests/exchange/program_company.h"
#include "tests/support/flash_messages.h"

namespace vl::test {
namespace {

TEST(BankLongCell, AStatementCellOfSixtyThousandCharactersIsQuotedShortAndTheProgramStaysUp) {
    ProgramCompany program;
    ASSERT_NO_FATAL_FAILURE(program.start("Meena Exports", 512 * 1024));
    ProgramRun& p = *program.program;
    TestClient& c = *program.client;
    int64_t bank = 0;
    {
        Db& db = *program.db;
        const int64_t cid = program.cid;
        Transaction tx(db);
        accounting::ensure_defaults(db, cid);
        const int64_t banks =
            db.scalar("SELECT id FROM acc_groups WHERE company_id = ? AND code = 'bank'", {cid}).as_int();
        bank = accounting::save_ledger(db, cid, "HDFC Current A/c", banks, 0);
        tx.commit();
    }

    // Headings the program does not know: the columns are chosen by hand.
    const std::string word(60'000, '9');
    const std::string cell = "Rs" + word + "x";
    const std::string csv = bank::csv({{"When", "What", "Money", "Left"},
                                       {"01/04/2026", "Transfer from Asha", "1500.00", "11500.00"},
                                       {"02/04/2026", "Electricity bill", cell, "11079.50"}});
    auto r = c.post_multipart("/bank/statement-import/upload",
                              {{"ledger_id", std::to_string(bank), "", ""}, {"file", csv, "long.csv", "text/csv"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << r->body;
    const std::string map_page = r->get_header_value("Location");
    ASSERT_EQ(map_page.rfind("/bank/statement-import/map/", 0), 0u) << map_page;
    c.get(map_page);  // shows, and so takes, the notice of the column choice

    r = c.post_form(
        map_page,
        {{"header_row", "1"}, {"col_date", "0"}, {"col_description", "1"}, {"col_amount", "2"}, {"col_balance", "3"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << r->body;
    EXPECT_EQ(r->get_header_value("Location"), map_page);

    // The next page shows the refusal through the message filter.
    auto page = c.get(map_page);
    ASSERT_TRUE(page) << "no answer: " << p.err();
    EXPECT_EQ(page->status, 200);
    const std::vector<std::string> shown = flash_messages(c, &page);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Row 3, Money: \"Rs" + word.substr(0, 58) +
                            "\xE2\x80\xA6\" is not an amount. Please correct it in the file and upload it again.");

    // Still up: another page answers and the program has not ended.
    auto again = c.get("/bank/statement-import");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_TRUE(p.running()) << p.err();
}

}  // namespace
}  // namespace vl::test
