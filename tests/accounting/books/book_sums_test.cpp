// The period sums Books keeps in memory are the sums the book's own lines
// give in SQL, for every ledger and period, on a book of two companies whose
// vouchers interleave; and a Books sees what was written after it was made.
#include <gtest/gtest.h>

#include <random>

#include "accounting/books/books.h"
#include "accounting/chart/chart.h"
#include "accounting/chart/numbers.h"
#include "accounting/vouchers/vouchers.h"
#include "tests/accounting/books_fixture.h"

namespace vl::accounting {
namespace {

// Turns Money into plain doubles so that whole maps can be compared with EXPECT_EQ: a missing
// ledger, an extra one or a difference of any size fails.
std::map<int64_t, double> doubles(const std::map<int64_t, Money>& sums) {
    std::map<int64_t, double> out;
    for (const auto& [id, m] : sums) out[id] = m.to_double();
    return out;
}

// The same for two-sided sums: the first of each pair is the debit, the second the credit.
std::map<int64_t, std::pair<double, double>> doubles(const std::map<int64_t, std::pair<Money, Money>>& sums) {
    std::map<int64_t, std::pair<double, double>> out;
    for (const auto& [id, m] : sums) out[id] = {m.first.to_double(), m.second.to_double()};
    return out;
}

// Keeps two companies in one database, each with its default chart, so a sum that forgets to
// filter by company picks up foreign entries and fails.
class BookSums : public test::BooksDb {
protected:
    void SetUp() override {
        BooksDb::SetUp();
        other = add_company("Other Mills");
        // Both charts must exist before random_book runs, because it draws from the ledgers it
        // finds and needs at least one for each company.
        Transaction tx(*db);
        ensure_defaults(*db, company);
        ensure_defaults(*db, other);
        tx.commit();
    }

    // Vouchers of both companies, one after the other, with amounts of paise
    // (and a few of many places) on random days of two years.
    void random_book(int vouchers) {
        // The fixed seed repeats the generator's sequence on each run, so a failing book can be
        // produced again.
        std::mt19937 rng(7);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::vector<int64_t> mine, theirs;
        for (const auto& r : db->query("SELECT id, company_id FROM acc_ledgers ORDER BY id"))
            (r.i("company_id") == company ? mine : theirs).push_back(r.i("id"));
        Transaction tx(*db);
        for (int v = 0; v < vouchers; ++v) {
            // Of every three vouchers two are ours and the third is the other company's: 0 and 1
            // ours, 2 theirs, 3 and 4 ours. Ids of the two therefore interleave.
            const bool ours = v % 3 != 2;
            const auto& ledgers = ours ? mine : theirs;
            // Ten characters of YYYY-MM-DD and the terminator. Days stop at 28 so that each month
            // has them.
            char date[11];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2024 + pick(0, 1), pick(1, 12), pick(1, 28));
            db->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate) VALUES (?, 'journal', ?, ?)",
                        {ours ? company : other, "J-" + std::to_string(v), std::string(date)});
            // Taken before the entries are inserted, as their own inserts would replace it.
            const int64_t vid = db->last_insert_id();
            // Collects the opposite of each amount, so the closing entry brings the voucher to
            // zero: 100 and -30 leave -70.
            double rest = 0;
            const int lines = pick(1, 4);
            for (int k = 0; k < lines; ++k) {
                // About one amount in ten is a seventh, such as 100 / 7 = 14.2857..., which shows
                // whether rounding comes after adding: three entries of 0.004 make 0.01, but 0 if
                // each is rounded first.
                const double amount = pick(0, 9) == 0 ? pick(-100000, 100000) / 7.0 : pick(-5000000, 5000000) / 100.0;
                rest -= amount;
                db->execute("INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) VALUES (?, ?, ?, ?)",
                            {vid, ledgers[size_t(pick(0, int(ledgers.size()) - 1))], amount, k});
            }
            // The closing entry takes the next line number after 0 to lines - 1. Its ledger is
            // drawn freely, so one ledger can appear several times in a voucher.
            db->execute("INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) VALUES (?, ?, ?, ?)",
                        {vid, ledgers[size_t(pick(0, int(ledgers.size()) - 1))], rest, lines});
        }
        tx.commit();
    }

    // The sums as the book's lines give them in SQL.
    std::map<int64_t, double> sql_sums(const std::string& start, const std::string& end, int64_t cid) {
        // An empty bound switches its condition off, which is why each bound is passed twice. Both
        // ends are inclusive and compared as text. Only ledgers with entries in the period get a
        // key, and each total is rounded once, after adding.
        std::map<int64_t, double> out;
        for (const auto& r : db->query("SELECT e.ledger_id, TOTAL(e.amount) AS s FROM acc_entries e "
                                       "JOIN acc_vouchers v ON v.id = e.voucher_id WHERE v.company_id = ? "
                                       "AND (? = '' OR v.vdate >= ?) AND (? = '' OR v.vdate <= ?) GROUP BY e.ledger_id",
                                       {cid, start, start, end, end}))
            out[r.i("ledger_id")] = r2(r.d("s"));
        return out;
    }
    // Debits and credits are added apart and both come out positive: entries of 100 and -30 give
    // {100, 30}, where sql_sums gives 70. An entry of 0 adds to neither side but still gives its
    // ledger a key.
    std::map<int64_t, std::pair<double, double>> sql_two_sided(const std::string& start, const std::string& end) {
        std::map<int64_t, std::pair<double, double>> out;
        for (const auto& r : db->query(
                 "SELECT e.ledger_id, TOTAL(CASE WHEN e.amount > 0 THEN e.amount ELSE 0 END) AS dr, "
                 "TOTAL(CASE WHEN e.amount < 0 THEN -e.amount ELSE 0 END) AS cr FROM acc_entries e "
                 "JOIN acc_vouchers v ON v.id = e.voucher_id WHERE v.company_id = ? "
                 "AND (? = '' OR v.vdate >= ?) AND (? = '' OR v.vdate <= ?) GROUP BY e.ledger_id",
                 {company, start, start, end, end}))
            out[r.i("ledger_id")] = {r2(r.d("dr")), r2(r.d("cr"))};
        return out;
    }

    // Id of the second company, set in SetUp.
    int64_t other = 0;
};

TEST_F(BookSums, EveryLedgerAndPeriodSumsAsTheLinesDo) {
    random_book(3000);
    Books books(*db, company);
    Books theirs(*db, other);
    struct Period {
        std::string start, end;
    };
    // Open ends, one day, a period between voucher days, days outside the
    // book, and a period whose end comes before its start.
    const Period periods[] = {{"", ""},
                              {"", "2024-12-31"},
                              {"2025-04-01", ""},
                              {"2024-04-01", "2025-03-31"},
                              {"2025-06-15", "2025-06-15"},
                              {"2024-02-29x", "2024-03-01"},
                              {"2020-01-01", "2020-12-31"},
                              {"2030-01-01", ""},
                              {"2025-05-01", "2025-04-01"}};
    // The start 2024-02-29x is not a date, but as text it sorts after 2024-02-29 and before
    // 2024-03-01, so that period holds just the vouchers of 1 March.
    for (const auto& p : periods) {
        SCOPED_TRACE(p.start + " to " + p.end);
        const auto expected = sql_sums(p.start, p.end, company);
        EXPECT_EQ(doubles(books.sums(p.start, p.end)), expected);
        EXPECT_EQ(doubles(theirs.sums(p.start, p.end)), sql_sums(p.start, p.end, other));
        EXPECT_EQ(doubles(books.sums_two_sided(p.start, p.end)), sql_two_sided(p.start, p.end));
        // Asked for one ledger, Books answers 0 where the map has no key, so ledgers without
        // entries are checked here too.
        for (const auto& l : books.ledgers) {
            auto it = expected.find(l.id);
            EXPECT_EQ(books.sums_for(l.id, p.start, p.end).to_double(), it == expected.end() ? 0.0 : it->second)
                << l.name;
        }
    }
    // Another company's ledger has nothing in this company's books.
    EXPECT_EQ(books.sums_for(theirs.ledgers.front().id).to_double(), 0.0);
}

// The sums of a few ledgers over many periods, read without the whole book,
// are the book's own sums of those periods.
TEST_F(BookSums, PeriodSumsOfAFewLedgersAreTheBooksSums) {
    random_book(3000);
    Books books(*db, company);
    std::vector<int64_t> few;
    // Every third ledger, so that the result must leave out ledgers that have entries but were not
    // asked for.
    for (size_t i = 0; i < books.ledgers.size(); i += 3) few.push_back(books.ledgers[i].id);
    const std::vector<std::pair<std::string, std::string>> periods = {
        {"2024-01-01", "2024-01-31"}, {"2024-02-01", "2024-02-29"}, {"2024-04-01", "2025-03-31"},
        {"2025-06-15", "2025-06-15"}, {"2024-12-01", "2025-01-31"},  // overlapping the others
        {"2020-01-01", "2020-12-31"}, {"2025-05-01", "2025-04-01"}};
    const auto got = period_sums(*db, company, periods, few);
    ASSERT_EQ(got.size(), periods.size());
    for (size_t k = 0; k < periods.size(); ++k) {
        SCOPED_TRACE(periods[k].first + " to " + periods[k].second);
        const auto net = books.sums(periods[k].first, periods[k].second);
        const auto two = books.sums_two_sided(periods[k].first, periods[k].second);
        std::map<int64_t, PeriodTotals> want;
        // A ledger without entries in the period is not wanted at all, so period_sums must omit it
        // instead of returning zeros.
        for (int64_t id : few)
            if (auto it = net.find(id); it != net.end())
                want[id] = {it->second, two.at(id).first, two.at(id).second};
        // With equal sizes, finding each wanted ledger below also proves that there are no extra
        // ones.
        ASSERT_EQ(got[k].size(), want.size());
        for (const auto& [id, t] : want) {
            ASSERT_TRUE(got[k].count(id)) << id;
            EXPECT_EQ(got[k].at(id).net, t.net) << id;
            EXPECT_EQ(got[k].at(id).debit, t.debit) << id;
            EXPECT_EQ(got[k].at(id).credit, t.credit) << id;
        }
    }
    // Without ledgers there is still one empty map for each period; without periods the result
    // itself is empty.
    EXPECT_TRUE(period_sums(*db, company, periods, {}).at(0).empty());
    EXPECT_TRUE(period_sums(*db, company, {}, few).empty());
}

TEST_F(BookSums, ABooksSeesWhatWasWrittenAfterItWasMade) {
    Books books(*db, company);
    const int64_t cash = ledger("cash"), sales = ledger("sales");
    // These reads come before any voucher exists, so sums kept from them would be out of date
    // after the saves below. The same Books is used to the end for that reason.
    EXPECT_EQ(books.balance(cash, "2025-06-30").to_double(), 0.0);
    EXPECT_TRUE(books.sums().empty());
    {
        Transaction tx(*db);
        save_voucher(*db, company, {"journal", "2025-06-10", {{cash, 1500.5, {}}, {sales, {}, 1500.5}}});
        tx.commit();
    }
    EXPECT_EQ(books.balance(cash, "2025-06-30").to_double(), 1500.5);
    EXPECT_EQ(books.balance(cash, "2025-06-09").to_double(), 0.0);
    EXPECT_EQ(books.sums_for(sales, "2025-04-01", "2025-06-30").to_double(), -1500.5);
    // A commit by another connection is seen as well.
    {
        // Opened on the same file, so the first connection takes no part in this write. It is
        // declared before the transaction, which therefore ends before its connection closes.
        auto second = Db::connect(path);
        Transaction tx(*second);
        save_voucher(*second, company, {"journal", "2025-06-11", {{cash, 99.5, {}}, {sales, {}, 99.5}}});
        tx.commit();
    }
    // 1500.5 + 99.5 = 1600. With no stock in the book, the profit is the same amount, credited to
    // sales.
    EXPECT_EQ(books.balance(cash, "2025-06-30").to_double(), 1600.0);
    EXPECT_EQ(books.profit("2025-04-01", "2025-06-30").to_double(), 1600.0);
}

}  // namespace
}  // namespace vl::accounting
