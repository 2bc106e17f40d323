// A company's first posting sets the books' indexes and per-row triggers
// aside while it writes: the rows it leaves, the kept states it drops and the
// file's layout must be exactly those of the row by row rebuild.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "accounting/posting/sync.h"
#include "core/schema/init_db_steps.h"
#include "tests/accounting/posting/posting_fixture.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

// Every row of the books and of what they keep beside them, as text; the
// time stamps of the writes are left out.
std::vector<std::string> books_rows(Db& db) {
    std::vector<std::string> out;
    for (const char* sql : {
             "SELECT id, company_id, vtype, number, vdate, narration, source_type, source_id, fingerprint, currency, "
             "fx_rate, fx_manual, fx_missing, created_by FROM acc_vouchers ORDER BY id",
             "SELECT * FROM acc_entries ORDER BY id",
             "SELECT * FROM acc_bill_allocs ORDER BY id",
             "SELECT id, company_id, group_id, name, code, opening, gstin, notes FROM acc_ledgers ORDER BY id",
             "SELECT * FROM acc_groups ORDER BY id",
             "SELECT company_id, dirty, unposted FROM acc_state ORDER BY company_id",
             "SELECT name, seq FROM sqlite_sequence WHERE name LIKE 'acc_%' ORDER BY name",
             "SELECT company_id, month, ledger_id FROM ledger_month_sums ORDER BY company_id, month, ledger_id",
             "SELECT kind, bill_id, company_id, ref_key FROM bill_pay_states ORDER BY kind, bill_id",
             "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') "
             "ORDER BY type, name",
         }) {
        out.push_back(sql);
        for (const auto& r : db.query(sql)) {
            std::string line;
            for (size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + r.at(i).as_text();
            out.push_back(line);
        }
    }
    return out;
}

class FirstPosting : public PostingDb {
protected:
    // Documents of every kind the books post, in rupees and dollars, with
    // payments allocated to their bills; then kept states the rebuild must
    // drop (the marks of the months it writes in, the payment states of the
    // references it allocates, in any company) and some it must leave.
    void seed(int64_t other_company) {
        const int64_t acme = customer("Acme");
        const int64_t zen = customer("Zen Corp");
        const int64_t kiran = supplier("Kiran Mills");
        std::vector<int64_t> invoices;
        for (int i = 0; i < 12; ++i)
            invoices.push_back(invoice({.no = "INV-" + std::to_string(i),
                                        .date = "2026-0" + std::to_string(4 + i % 3) + "-1" + std::to_string(i % 9),
                                        .customer_id = i % 2 ? acme : zen,
                                        .currency = i % 3 ? "INR" : "USD",
                                        .rate = i % 3 ? Value() : Value(83.25),
                                        .freight = double(i),
                                        .items = {{100.0 + i, 9, 9}, {50.5, 0, 0, 9.09}}}));
        const int64_t bill = sales_bill({.no = "SB-1", .customer_id = acme, .items = {{200, 18, 18}}});
        purchase_entry(kiran, "PE-1", {{300, 27, 27}});
        customer_payment(invoices[1], Value(), acme, 60);
        customer_payment(invoices[2], Value(), zen, 45.5, "NEFT", "UTR1");
        customer_payment(Value(), bill, acme, 100);
        supplier_payment(kiran, 150);
        expense("Travel", 75.25);
        realization(invoices[0], 100, 84);
        note({.customer_id = acme, .party_name = "Acme", .items = {{40, 3.6, 3.6}}});
        for (const char* month : {"2026-04", "2026-05", "2025-01"})
            put("INSERT INTO ledger_month_sums (company_id, month, ledger_id) VALUES (?, ?, 0)", {company, month});
        auto kept = [&](const std::string& kind, int64_t id, int64_t cid, const std::string& ref) {
            put("INSERT INTO bill_pay_states (kind, bill_id, company_id, ref_key, total, received, balance, state, "
                "currency) VALUES (?, ?, ?, ?, 0, 0, 0, 'unpaid', 'INR')",
                {kind, id, cid, ref});
        };
        kept("invoice", 9001, other_company, "inv-1");  // another company's bill of the same number
        kept("invoice", 9002, other_company, "inv-77");
        kept("sales_bill", 9003, other_company, "sb-1");
    }
};

TEST_F(FirstPosting, WritesTheRowsOfTheRowByRowRebuild) {
    TestServer srv;
    const int64_t owner = srv.add_user("owner");
    const int64_t asha = srv.add_company(owner, "Asha Exports");
    const int64_t other = srv.add_company(owner, "Other Traders");
    std::unique_ptr<Db> served = srv.db();
    std::swap(db, served);
    company = asha;
    seed(other);
    std::swap(db, served);

    // The same file before any posting, for the row by row rebuild.
    const std::string copy = (tmp / "row-by-row.db").string();
    served->execute("VACUUM INTO ?", {copy});

    // The file as a start leaves it: its layout marker current.
    served->exec_script("PRAGMA user_version = " + std::to_string(init_steps::layout_marker(*served)));
    ASSERT_TRUE(accounting::sync(*served, asha, true, srv.data_dir()));
    const auto first = books_rows(*served);
    EXPECT_TRUE(init_steps::layout_current(*served)) << "the next start takes the file for what it is";

    auto row_by_row = Db::connect(copy);
    ASSERT_TRUE(accounting::sync_company(*row_by_row, asha, true, {}, accounting::Writing::RowByRow));
    const auto expected = books_rows(*row_by_row);
    ASSERT_GT(expected.size(), 60u);
    EXPECT_EQ(first, expected);

    // Later rebuilds find every index in place and nothing to write, and the
    // books' pages read them.
    EXPECT_TRUE(accounting::sync(*served, asha, true, srv.data_dir()));
    EXPECT_EQ(books_rows(*served), first);
    auto c = srv.client();
    c.sign_in(owner, asha);
    auto page = c.get("/accounting");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

// Vouchers and lines are written many to a statement: they take the ids one
// INSERT each would give, in the order of the books, and a later rebuild
// never gives a voucher or a line an id the table had before.
TEST_F(FirstPosting, VouchersAndLinesTakeTheIdsOfOneInsertEach) {
    TestServer srv;
    const int64_t owner = srv.add_user("owner");
    const int64_t asha = srv.add_company(owner, "Asha Exports");
    std::unique_ptr<Db> served = srv.db();
    std::swap(db, served);
    company = asha;
    // More vouchers and lines than one statement holds, and a line count
    // that fills none exactly.
    const int64_t acme = customer("Acme");
    for (int i = 0; i < 150; ++i) expense(i % 3 ? "Travel" : "Freight", 10.0 + i, i % 2 ? "Cash" : "Bank");
    for (int i = 0; i < 70; ++i)
        invoice({.no = "INV-" + std::to_string(i), .customer_id = acme, .items = {{100.0 + i, 9, 9}}});
    const int64_t last_expense = expense("Postage", 99);
    std::swap(db, served);

    auto c = srv.client();
    c.sign_in(owner, asha);
    auto ids = [&](const std::string& sql) {
        std::vector<int64_t> out;
        for (const auto& r : served->query(sql)) out.push_back(r.at(0).as_int());
        return out;
    };
    auto consecutive = [](const std::vector<int64_t>& v, int64_t from) {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != from + int64_t(i)) return false;
        return true;
    };
    auto seq = [&](const std::string& table) {
        return served->scalar("SELECT seq FROM sqlite_sequence WHERE name = ?", {table}).as_int();
    };
    ASSERT_EQ(c.get("/accounting")->status, 200);
    const auto vouchers = ids("SELECT id FROM acc_vouchers ORDER BY id");
    ASSERT_EQ(vouchers.size(), 221u);
    EXPECT_TRUE(consecutive(vouchers, 1));
    // The invoices' vouchers first, each document's in the order it was saved.
    EXPECT_EQ(ids("SELECT id FROM acc_vouchers ORDER BY source_type = 'expense', source_id"), vouchers);
    const auto lines = ids("SELECT id FROM acc_entries ORDER BY voucher_id, line");
    ASSERT_EQ(lines.size(), 70u * 4 + 151u * 2);
    EXPECT_TRUE(consecutive(lines, 1)) << "each voucher's lines follow the last voucher's";
    EXPECT_EQ(seq("acc_vouchers"), 221);
    EXPECT_EQ(seq("acc_entries"), int64_t(lines.size()));

    // The newest voucher goes with its document; the next ones come after it.
    std::swap(db, served);
    put("DELETE FROM expenses WHERE id = ?", {last_expense});
    std::swap(db, served);
    ASSERT_EQ(c.get("/accounting")->status, 200);
    EXPECT_EQ(served->scalar("SELECT MAX(id) FROM acc_vouchers").as_int(), 220);
    std::swap(db, served);
    expense("Postage", 12);
    expense("Postage", 13);
    std::swap(db, served);
    ASSERT_EQ(c.get("/accounting")->status, 200);
    EXPECT_EQ(ids("SELECT id FROM acc_vouchers WHERE id > 220 ORDER BY id"), (std::vector<int64_t>{222, 223}));
    EXPECT_TRUE(consecutive(ids("SELECT id FROM acc_entries WHERE voucher_id > 220 ORDER BY voucher_id, line"),
                            int64_t(lines.size()) + 1));
    EXPECT_EQ(seq("acc_vouchers"), 223);
}

// A ledger the rows name may go while the first posting writes (between two
// of its commits, by another writer): that commit fails as the foreign key of
// its rows would have failed it, and the connection, the indexes and the
// books' flag are as after any failed rebuild.
TEST_F(FirstPosting, ALedgerGoneWhileItWritesFailsItAsItsKeyWould) {
    TestServer srv;
    const int64_t owner = srv.add_user("owner");
    const int64_t asha = srv.add_company(owner, "Asha Exports");
    std::unique_ptr<Db> served = srv.db();
    std::swap(db, served);
    company = asha;
    const int64_t acme = customer("Acme");
    for (int i = 0; i < 5; ++i)
        invoice({.no = "INV-" + std::to_string(i), .customer_id = acme, .items = {{100.0 + i, 9, 9}}});
    std::swap(db, served);
    served->exec_script("PRAGMA user_version = " + std::to_string(init_steps::layout_marker(*served)));
    const auto indexes = [&] {
        return served->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'").as_int();
    };
    const int64_t before = indexes();

    served->exec_script("CREATE TEMP TRIGGER ledger_gone AFTER INSERT ON acc_vouchers BEGIN "
                        "DELETE FROM acc_ledgers WHERE code LIKE 'party:c:%'; END");
    EXPECT_THROW(accounting::sync(*served, asha, true, srv.data_dir()), DbError);
    served->exec_script("DROP TRIGGER temp.ledger_gone");

    EXPECT_EQ(served->scalar("PRAGMA foreign_keys").as_int(), 1);
    EXPECT_EQ(indexes(), before);
    EXPECT_TRUE(init_steps::layout_current(*served));
    EXPECT_EQ(served->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {asha}).as_int(), 1);
    EXPECT_EQ(served->scalar("SELECT COUNT(*) FROM acc_entries").as_int(), 0);

    // The failed commit took the deletion back with it: the next rebuild posts everything.
    ASSERT_TRUE(accounting::sync(*served, asha, false, srv.data_dir()));
    EXPECT_EQ(served->scalar("SELECT COUNT(*) FROM acc_vouchers").as_int(), 5);
    EXPECT_EQ(served->scalar("SELECT COUNT(*) FROM pragma_foreign_key_check").as_int(), 0);
    EXPECT_EQ(served->scalar("PRAGMA foreign_keys").as_int(), 1);
}

}  // namespace
}  // namespace vl::test
