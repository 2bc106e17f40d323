// The Bank Book reconciled with a statement through its pages: a statement
// imported and matched automatically, "Dr" and "Cr" in a one-amount column,
// the summary, a hand match and its removal, a line only the bank knows of
// booked, and a match cleared when its voucher is deleted.
#include <gtest/gtest.h>

#include "accounting/vouchers/vouchers.h"
#include "tests/accounting/bank/bank_fixture.h"

using namespace vl;
using namespace vl::test;
namespace sf = vl::test::bank;

namespace {

class BankReconciliation : public BankTest {
protected:
    int64_t import(const std::string& filename, const std::string& bytes) {
        keep(client->post_multipart("/bank/import", {{"ledger_id", std::to_string(bank), "", ""},
                                                     {"file", bytes, filename, "text/csv"}}));
        const std::string prefix = "/bank/";
        if (last.rfind(prefix, 0) != 0) return 0;
        const std::string rest = last.substr(prefix.size());
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return 0;
        return std::stoll(rest);
    }
    std::vector<Row> statement_lines(int64_t sid) {
        return srv().db()->query("SELECT * FROM bank_lines WHERE statement_id = ? ORDER BY txn_date, id", {sid});
    }
    int64_t entry_of(int64_t voucher_id) {
        return count("SELECT id FROM acc_entries WHERE voucher_id = ? AND ledger_id = ?", {voucher_id, bank});
    }
};

}  // namespace

TEST_F(BankReconciliation, DrAndCrMarkersMatchedWithTheBankBook) {
    const int64_t rent = add_ledger("Office Rent", "indirect_exp");
    const int64_t sales = ledger("sales");
    // The Bank Book: a payment of rent, a receipt, and a cheque not yet presented.
    const int64_t paid = voucher("payment", "PMT-1", "2026-04-02", rent, bank, 1000);
    const int64_t got = voucher("receipt", "RCT-1", "2026-04-04", bank, sales, 2500);
    voucher("payment", "PMT-2", "2026-04-05", rent, bank, 300);
    sync_books();

    int64_t sid = import("recon.csv", sf::csv({{"Txn Date", "Description", "Amount", "Balance"},
                                               {"03/04/2026", "RENT APRIL", "1,000.00 Dr", "1,000.00 Dr"},
                                               {"05/04/2026", "NEFT FROM BUYER", "2,500.00 Cr", "1,500.00 Cr"},
                                               {"06/04/2026", "SMS CHARGES", "17.70 Dr", "1,482.30 Cr"}}));
    ASSERT_GT(sid, 0) << last << joined(taken());
    auto msgs = taken();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "3 line(s) imported. 2 matched automatically with the Bank Book.");
    auto l = statement_lines(sid);
    ASSERT_EQ(l.size(), 3u);
    // "Dr" is money out of the account, "Cr" money in.
    EXPECT_DOUBLE_EQ(l[0].d("debit"), 1000);
    EXPECT_DOUBLE_EQ(l[0].d("credit"), 0);
    EXPECT_DOUBLE_EQ(l[1].d("credit"), 2500);
    EXPECT_DOUBLE_EQ(l[2].d("debit"), 17.7);
    EXPECT_EQ(l[0].i("matched_entry_id"), entry_of(paid));
    EXPECT_EQ(l[1].i("matched_entry_id"), entry_of(got));
    EXPECT_TRUE(l[2]["matched_entry_id"].is_null());

    auto page = client->get("/bank/" + std::to_string(sid));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "SMS CHARGES"));
    EXPECT_TRUE(has(page, "PMT-2"));

    // The charge only the bank knew of, booked and matched at once.
    clear_flashes();
    keep(client->post_form("/bank/" + std::to_string(sid) + "/create",
                           {{"line_id", l[2].s("id")}, {"ledger_id", std::to_string(rent)}}));
    EXPECT_EQ(joined(taken()), "[Booked as a voucher and matched.]");
    l = statement_lines(sid);
    ASSERT_FALSE(l[2]["matched_entry_id"].is_null());
    const int64_t booked = count("SELECT voucher_id FROM acc_entries WHERE id = ?", {l[2].i("matched_entry_id")});
    EXPECT_EQ(srv().db()->scalar("SELECT vdate FROM acc_vouchers WHERE id = ?", {booked}).as_text(), "2026-04-06");

    // Removing a match and matching by hand; a deposit never meets a payment.
    keep(client->post_form("/bank/" + std::to_string(sid) + "/unmatch", {{"line_id", l[1].s("id")}}));
    EXPECT_EQ(joined(taken()), "[Match removed.]");
    EXPECT_TRUE(statement_lines(sid)[1]["matched_entry_id"].is_null());
    const int64_t cheque = count("SELECT id FROM acc_entries WHERE ledger_id = ? AND amount < 0 AND voucher_id = "
                                 "(SELECT id FROM acc_vouchers WHERE number = 'PMT-2')",
                                 {bank});
    keep(client->post_form("/bank/" + std::to_string(sid) + "/match",
                           {{"line_id", l[1].s("id")}, {"entry_id", std::to_string(cheque)}}));
    EXPECT_EQ(joined(taken()), "[A deposit matches a receipt and a withdrawal matches a payment.]");
    keep(client->post_form("/bank/" + std::to_string(sid) + "/match",
                           {{"line_id", l[1].s("id")}, {"entry_id", std::to_string(entry_of(got))}}));
    EXPECT_EQ(joined(taken()), "[Matched.]");

    // Deleting a matched voucher clears its match.
    {
        auto d = srv().db();
        Transaction tx(*d);
        accounting::delete_voucher(*d, company, paid);
        tx.commit();
    }
    EXPECT_TRUE(statement_lines(sid)[0]["matched_entry_id"].is_null());
    // Matched again automatically, nothing is left to match it with.
    keep(client->post_form("/bank/" + std::to_string(sid) + "/auto", {}));
    EXPECT_TRUE(statement_lines(sid)[0]["matched_entry_id"].is_null());
}

TEST_F(BankReconciliation, TheSummaryAddsUp) {
    const int64_t sales = ledger("sales");
    const int64_t rent = add_ledger("Office Rent", "indirect_exp");
    voucher("receipt", "RCT-1", "2026-04-02", bank, sales, 10000);
    voucher("payment", "PMT-1", "2026-04-03", rent, bank, 4000);  // not yet presented
    voucher("receipt", "RCT-2", "2026-04-05", bank, sales, 600);   // not yet credited
    sync_books();
    // Books: 10,000 - 4,000 + 600 = 6,600. The bank: 10,000 received, 50
    // interest it credited, 20 charges: 10,030.
    int64_t sid = import("april.csv", sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                                               {"02/04/2026", "NEFT FROM BUYER", "", "10000.00", "10000.00"},
                                               {"04/04/2026", "INTEREST CREDIT", "", "50.00", "10050.00"},
                                               {"06/04/2026", "CHARGES", "20.00", "", "10030.00"}}));
    ASSERT_GT(sid, 0) << joined(taken());
    auto page = client->get("/bank/" + std::to_string(sid));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    // 6,600 + 4,000 (not presented) - 600 (not credited) + 50 - 20 = 10,030: balanced.
    EXPECT_TRUE(has(page, "6,600.00"));
    EXPECT_TRUE(has(page, "10,030.00"));
    EXPECT_TRUE(has(page, "Balanced, some lines unmatched")) << page->body.substr(0, 4000);
}
