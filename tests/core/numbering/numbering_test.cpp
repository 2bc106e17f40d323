/*
 * Checks how bill numbers are formed, compared, suggested and handed out per company, series and
 * financial year. The plain tests cover the text rules; the Numbering fixture runs the rest
 * against a real database file. A save opens a transaction, lets allocate pick or check a number
 * and move the counter row, inserts the document and commits, so that number and document stand or
 * fall together. The counter row holds the next number to try, and the stored documents decide
 * whether it is free. The closing tests cover rollback, the write lock and two connections saving
 * at once.
 */
#include "core/numbering/numbering.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/db/db.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "tests/core/schema/helpers_schema.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

using namespace bill_numbers;
using namespace std::chrono;

// The last part is written std::chrono::day because this function hides the chrono type of the
// same name.
Day day(int y, unsigned m, unsigned d) { return Day{year(y), month(m), std::chrono::day(d)}; }
// The first day of financial year 26-27; one day earlier belongs to 25-26.
const Day APR1 = day(2026, 4, 1);

// The checks as the program makes them: each series against the documents
// of the store that owns its numbers.
const NumberScope& scope_of(std::string_view series) {
    // Any series but "purchase" gets the invoice scope, so export and domestic numbers are checked
    // against the same documents.
    return series == "purchase" ? purchase_store::number_scope() : invoice_store::number_scope();
}
// This and the three helpers after it hide the bill_numbers functions of the same names and add
// the scope. The inner calls are qualified so that they reach the real functions.
std::string allocate(Db& db, const Row& company, std::string_view series, Day d, std::string_view requested = {},
                     std::optional<int64_t> exclude_id = std::nullopt) {
    return bill_numbers::allocate(db, scope_of(series), company, series, d, requested, exclude_id);
}
std::string suggest(Db& db, const Row& company, std::string_view series, Day d) {
    return bill_numbers::suggest(db, scope_of(series), company, series, d);
}
int64_t next_value(Db& db, const Row& company, std::string_view series, Day d) {
    return bill_numbers::next_value(db, scope_of(series), company, series, d);
}
// exclude_id names a document to leave out of the search, so that one being edited does not clash
// with itself.
bool number_exists(Db& db, int64_t company_id, std::string_view series, std::string_view number,
                   std::optional<int64_t> exclude_id = std::nullopt) {
    return bill_numbers::number_exists(db, scope_of(series), company_id, series, number, exclude_id);
}

// Gives each test a fresh database with one company whose three series have short names.
class Numbering : public ::testing::Test {
protected:
    void SetUp() override {
        // The database is a file, not held in memory, because the concurrency test opens further
        // connections to the same path.
        db = Db::connect((tmp / "billing.db").string());
        test::prepare_helpers_db(*db);
        company_id = test::add_company(*db);
        set_short_names("EXP", "DOM", "PUR");
    }

    // Commits at once, so the names are in place for the next read of the company row.
    void set_short_names(const std::string& e, const std::string& d, const std::string& p) {
        Transaction tx(*db);
        db->execute(
            "UPDATE companies SET export_short_name = ?, domestic_short_name = ?, purchase_short_name = ? WHERE id = ?",
            {e, d, p, company_id});
        tx.commit();
    }
    // Reads the row anew at each call, so changed short names are seen. It counts as a read inside
    // an open transaction, which matters to the write lock test.
    Row company() { return *db->query_one("SELECT * FROM companies WHERE id = ?", {company_id}); }
    // Inserts the row directly, past allocate, so no counter row is made or moved. Tests use it
    // for numbers the counter knows nothing of.
    int64_t add_invoice(const std::string& no, const std::string& type = "export") {
        Transaction tx(*db);
        db->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, token) "
                    "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))))",
                    {company_id, no, "2026-04-01", type});
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }
    // Gives null when the year has no counter row yet, which is different from a row holding 1.
    Value counter(const std::string& series, const std::string& fy = "26-27") {
        return db->scalar(
            "SELECT next_value FROM bill_sequences WHERE company_id = ? AND series = ? AND financial_year = ?",
            {company_id, series, fy});
    }
    // One save as the invoice screen does it: immediate transaction, number, row, commit.
    std::string save(const std::string& series, const std::string& typed = "", const Day& d = APR1) {
        // If allocate throws, the transaction ends uncommitted and neither counter nor invoice
        // changes.
        Transaction tx(*db);
        std::string no = allocate(*db, company(), series, d, typed);
        // The series doubles as the invoice type, so this helper suits export and domestic only.
        // The stored date stays fixed even when d lies in another year; d serves the number alone.
        db->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, token) "
                    "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))))",
                    {company_id, no, "2026-04-01", series});
        tx.commit();
        return no;
    }
    // Returns the message of a BillNumberError, or "" if there was none. Other exceptions pass
    // through and fail the test.
    std::string refusal(const std::function<void()>& f) {
        try {
            f();
        } catch (const BillNumberError& e) {
            return e.what();
        }
        return "";
    }

    // Declared before db so that it is destroyed after it: the connection closes before the
    // directory holding its file goes.
    test::TempDir tmp;
    std::unique_ptr<Db> db;
    int64_t company_id = 0;
};

TEST(BillNumbers, FinancialYears) {
    // The year starts on 1 April and is written with two digits each side, so 2099 gives "99-00",
    // the same text as the year that ended in March 2000.
    std::pair<Day, const char*> cases[] = {
        {day(2026, 4, 1), "26-27"},   {day(2027, 3, 31), "26-27"}, {day(2026, 3, 31), "25-26"},
        {day(2026, 1, 15), "25-26"},  {day(2099, 4, 1), "99-00"},  {day(2000, 3, 31), "99-00"},
        {day(2009, 12, 31), "09-10"},
    };
    for (auto [d, fy] : cases) EXPECT_EQ(financial_year(d), fy);
    EXPECT_EQ(financial_year("2026-04-01"), "26-27");
    // A date in the right form that is not in the calendar is refused, not moved into March.
    EXPECT_THROW(financial_year("2026-02-30"), std::invalid_argument);
}

TEST(BillNumbers, NormalFormAndParse) {
    // The normal form is what numbers are compared by: lower case, spaces dropped, and leading
    // zeros removed from a part made of digits only. "000" keeps one zero, and the empty part in
    // "x//y" stays.
    std::pair<const char*, const char*> forms[] = {
        {"exp/0128/26-27", "exp/128/26-27"}, {"EXP / 128 / 26-27", "exp/128/26-27"}, {"  000/1 ", "0/1"},
        {"", ""}, {"A.B/007", "a.b/7"}, {"OLD-1", "old-1"}, {"x//y", "x//y"},
    };
    for (auto [in, out] : forms) EXPECT_EQ(normalise(in), out) << in;
    // parse yields the running number only if short name and year both match the series; otherwise
    // it yields nothing and the number counts as outside the series.
    EXPECT_EQ(parse("EXP/0128/26-27", "EXP", "26-27"), 128);
    EXPECT_EQ(parse(" exp/5/26-27 ", "EXP", "26-27"), 5);
    EXPECT_EQ(parse("5/26-27", "", "26-27"), 5);
    EXPECT_EQ(parse("EXP/5/25-26", "EXP", "26-27"), std::nullopt);
    EXPECT_EQ(parse("EXP/1234567890/26-27", "EXP", "26-27"), std::nullopt);  // more than 9 digits
    EXPECT_EQ(parse("DOM/5/26-27", "EXP", "26-27"), std::nullopt);
    // With an empty short name just two parts are expected, so a number that carries a prefix does
    // not fit.
    EXPECT_EQ(parse("EXP/5/26-27", "", "26-27"), std::nullopt);
    EXPECT_EQ(format_number("EXP", 128, "26-27"), "EXP/128/26-27");
    // No short name means no leading slash either.
    EXPECT_EQ(format_number("", 128, "26-27"), "128/26-27");
}

TEST(BillNumbers, Patterns) {
    EXPECT_TRUE(number_ok(std::string(80, 'A')));
    // Eighty characters is the longest number accepted.
    EXPECT_FALSE(number_ok(std::string(81, 'A')));
    EXPECT_FALSE(number_ok("A B/1"));
    EXPECT_TRUE(number_ok("INV_2026/01.a-b"));
    EXPECT_TRUE(short_name_ok("EXP-2_a"));
    EXPECT_FALSE(short_name_ok(std::string(21, 'E')));
    EXPECT_FALSE(short_name_ok("EX P"));
    // An unknown series name is a mistake in the calling code, so it raises invalid_argument and
    // not a BillNumberError.
    EXPECT_THROW(series_of("credit"), std::invalid_argument);
}

TEST_F(Numbering, FirstNumbersOfAYear) {
    EXPECT_EQ(save("export"), "EXP/1/26-27");
    // 31 March falls in 25-26, which counts from 1 on its own; the next save in 26-27 goes on with
    // 2.
    EXPECT_EQ(save("export", "", day(2026, 3, 31)), "EXP/1/25-26");
    EXPECT_EQ(save("export"), "EXP/2/26-27");
    EXPECT_EQ(counter("export").as_int(), 3);
    EXPECT_EQ(counter("export", "25-26").as_int(), 2);
    set_short_names("", "", "");
    EXPECT_EQ(save("export"), "3/26-27");  // counter row of the year goes on
}

TEST_F(Numbering, WithoutShortNamesBothInvoiceSeriesShareNumbers) {
    set_short_names("", "", "");
    EXPECT_EQ(save("export"), "1/26-27");
    // Each series has its own counter, but without short names both would write 1/26-27. The
    // shared invoice scope finds that number taken, so domestic moves on to 2.
    EXPECT_EQ(save("domestic"), "2/26-27");
}

TEST_F(Numbering, NextFromExistingNumbersWithoutCounterRow) {
    // Without a counter row the next number is one above the highest that fits series and year.
    // 0012 reads as 12 and gives 13; the 20 of last year and the domestic 30 do not count.
    add_invoice("EXP/7/26-27");
    add_invoice("EXP/0012/26-27");
    add_invoice("EXP/20/25-26");
    add_invoice("DOM/30/26-27", "domestic");
    EXPECT_EQ(suggest(*db, company(), "export", APR1), "EXP/13/26-27");
    EXPECT_EQ(next_value(*db, company(), "export", APR1), 13);
    EXPECT_EQ(counter("export").is_null(), true);  // suggest reserves nothing
    EXPECT_EQ(suggest(*db, company(), "domestic", APR1), "DOM/31/26-27");
}

TEST_F(Numbering, TypedNumbers) {
    // Numbers 1 to 12 are used up, which leaves the counter at 13.
    for (int i = 1; i <= 12; ++i) save("export");
    ASSERT_EQ(suggest(*db, company(), "export", APR1), "EXP/13/26-27");
    // Far ahead: taken as typed and the counter moves past it.
    EXPECT_EQ(save("export", " EXP/50/26-27 "), "EXP/50/26-27");
    // A typed 50 moves the counter to 51; the skipped 13 to 49 stay free but are not suggested.
    EXPECT_EQ(suggest(*db, company(), "export", APR1), "EXP/51/26-27");
    // Free but below the counter: taken, counter stays.
    {
        // Removing the invoice frees number 9 while the counter stays at 51.
        Transaction tx(*db);
        db->execute("DELETE FROM invoices WHERE invoice_no = 'EXP/9/26-27'");
        tx.commit();
    }
    EXPECT_EQ(save("export", "EXP/9/26-27"), "EXP/9/26-27");
    // Moving the counter back to 10 here would make it walk over numbers already passed.
    EXPECT_EQ(counter("export").as_int(), 51);
    // Outside the series: the counter is left alone.
    EXPECT_EQ(save("export", "OLD-1"), "OLD-1");
    EXPECT_EQ(counter("export").as_int(), 51);
    // The suggested number typed with other case and leading zeros is the automatic one.
    EXPECT_EQ(save("export", "exp/051/26-27"), "EXP/51/26-27");
    // The number is stored in its standard spelling, EXP/51/26-27, and the counter moves on by one
    // as in an automatic save.
    EXPECT_EQ(counter("export").as_int(), 52);
}

TEST_F(Numbering, TakenNumbersAcrossBothInvoiceSeries) {
    add_invoice("EXP/5/26-27");
    // The number is taken by an export invoice, yet the free number offered belongs to the series
    // being saved, here domestic.
    EXPECT_EQ(refusal([&] { save("domestic", "EXP/5/26-27"); }),
              "Bill number EXP/5/26-27 already exists. The next free number is DOM/1/26-27.");
    // The match is made on the normal form, but the message repeats the number as the user typed
    // it.
    EXPECT_EQ(refusal([&] { save("export", "exp/0005/26-27"); }),
              "Bill number exp/0005/26-27 already exists. The next free number is EXP/6/26-27.");
    // A domestic number that fits the domestic series moves only the domestic counter.
    EXPECT_EQ(save("domestic", "DOM/8/26-27"), "DOM/8/26-27");
    EXPECT_EQ(counter("domestic").as_int(), 9);
    // Still no row: the refused export save left nothing behind.
    EXPECT_TRUE(counter("export").is_null());
}

TEST_F(Numbering, MalformedNumbers) {
    const char* msg = "A bill number may use only letters, numbers and / - _ . (up to 80 characters).";
    EXPECT_EQ(refusal([&] { save("export", "A B/1"); }), msg);
    EXPECT_EQ(refusal([&] { save("export", std::string(81, '7')); }), msg);
    EXPECT_EQ(refusal([&] { save("export", "INV#1"); }), msg);
    // Exactly 80 characters is accepted and stored as typed.
    EXPECT_EQ(save("export", std::string(80, '7')), std::string(80, '7'));
}

TEST_F(Numbering, CounterSkipsUsedNumbers) {
    add_invoice("EXP/40/26-27");
    add_invoice("exp/041/26-27");
    {
        Transaction tx(*db);
        // The counter is set to 40 on purpose, onto a number in use. 40 and 041 are both taken, so
        // the search goes on to 42.
        set_next(*db, company(), "export", 40, APR1);
        tx.commit();
    }
    EXPECT_EQ(suggest(*db, company(), "export", APR1), "EXP/42/26-27");
    EXPECT_EQ(save("export"), "EXP/42/26-27");
}

TEST_F(Numbering, SetNextRange) {
    const char* msg = "The next number must be between 1 and 99,999,999.";
    // Left uncommitted to the end; the reads below use the same connection and so see its changes.
    Transaction tx(*db);
    EXPECT_EQ(refusal([&] { set_next(*db, company(), "export", 0, APR1); }), msg);
    EXPECT_EQ(refusal([&] { set_next(*db, company(), "export", 100'000'000, APR1); }), msg);
    // The upper limit itself is allowed, and the running number is written without commas.
    set_next(*db, company(), "export", 99'999'999, APR1);
    EXPECT_EQ(suggest(*db, company(), "export", APR1), "EXP/99999999/26-27");
    // Without a date the counter of today's financial year is set.
    set_next(*db, company(), "purchase", 1);
    EXPECT_EQ(counter("purchase", financial_year(today())).as_int(), 1);
}

TEST_F(Numbering, EditingKeepsOwnNumberFree) {
    int64_t id = add_invoice("EXP/3/26-27");
    add_invoice("EXP/4/26-27");
    // The check ignores case; with the invoice's own id left out, the same number is free.
    EXPECT_TRUE(number_exists(*db, company_id, "export", "exp/3/26-27"));
    EXPECT_FALSE(number_exists(*db, company_id, "export", "exp/3/26-27", id));
    Transaction tx(*db);
    // Saving an edited invoice under its old number is accepted, but taking the number of another
    // invoice is refused.
    EXPECT_EQ(allocate(*db, company(), "export", APR1, "EXP/3/26-27", id), "EXP/3/26-27");
    EXPECT_THROW(allocate(*db, company(), "export", APR1, "EXP/4/26-27", id), BillNumberError);
}

TEST_F(Numbering, PurchaseEntriesHaveTheirOwnScope) {
    // This number has the purchase form but sits among the invoices, so the purchase series must
    // not see it.
    add_invoice("PUR/1/26-27");
    Transaction setup(*db);
    db->execute("INSERT INTO suppliers (company_id, name) VALUES (?, 'Mill')", {company_id});
    int64_t supplier = db->last_insert_id();
    // entry_no is the number of our series; purchase_no is not looked at. With PUR/2 stored, the
    // next is PUR/3.
    db->execute(
        "INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, entry_no) "
        "VALUES (?, ?, 'S-1', '2026-04-02', 'PUR/2/26-27')",
        {company_id, supplier});
    setup.commit();
    Transaction tx(*db);
    EXPECT_EQ(allocate(*db, company(), "purchase", APR1), "PUR/3/26-27");
    EXPECT_EQ(allocate(*db, company(), "purchase", APR1, "PUR/1/26-27"), "PUR/1/26-27");  // an invoice's number
}

TEST_F(Numbering, RolledBackSaveLeavesCounterAsItWas) {
    save("export");
    save("export");
    ASSERT_EQ(counter("export").as_int(), 3);
    {
        Transaction tx(*db);
        EXPECT_EQ(allocate(*db, company(), "export", APR1), "EXP/3/26-27");
        // Inside the transaction the counter has already moved to 4; the block then ends without a
        // commit and it falls back to 3.
        EXPECT_EQ(counter("export").as_int(), 4);
        // The document insert fails: the transaction is not committed.
    }
    EXPECT_EQ(counter("export").as_int(), 3);
    {
        Transaction tx(*db);
        // A typed number ahead of the counter moves it as well, and that move must be undone in
        // the same way.
        allocate(*db, company(), "export", APR1, "EXP/70/26-27");
    }
    EXPECT_EQ(counter("export").as_int(), 3);
    // A fresh year's first allocation rolled back leaves no row at all.
    {
        Transaction tx(*db);
        allocate(*db, company(), "export", day(2027, 4, 1));
    }
    EXPECT_TRUE(counter("export", "27-28").is_null());
    // The number given out in the rolled-back save is used again, so the failure leaves no gap.
    EXPECT_EQ(save("export"), "EXP/3/26-27");
}

// A save that takes a number holds the write lock before its first read:
// allocate refuses to run outside the caller's transaction (its number would
// be committed apart from the document, or not at all) and inside a deferred
// one that has already read (what it read may be stale by the time it writes).
TEST_F(Numbering, AllocateNeedsTheWriteLockBeforeTheSavesFirstRead) {
    // No transaction is open here. The error is a logic_error, as this is a fault of the caller
    // and nothing the user can correct.
    EXPECT_THROW(allocate(*db, company(), "export", APR1), std::logic_error);
    {
        Transaction tx(*db, Transaction::Deferred);
        // The row is kept in co so that this one read comes before allocate within the deferred
        // transaction.
        Row co = company();  // a read
        EXPECT_THROW(allocate(*db, co, "export", APR1), std::logic_error);
    }
    {
        Transaction tx(*db, Transaction::Deferred);
        // Sets the column to its own value: the data stay the same, but the write takes the lock,
        // and reads made after it cannot go stale.
        db->execute("UPDATE companies SET gst_pin = gst_pin WHERE id = ?", {company_id});  // holds the write lock
        EXPECT_EQ(allocate(*db, company(), "export", APR1), "EXP/1/26-27");
    }
    // Neither the refused calls nor the uncommitted one left a counter row.
    EXPECT_TRUE(counter("export").is_null());
}

// Two saves at once, each on its own connection to the same file: the
// immediate transaction serialises them, so no number is handed out twice.
TEST_F(Numbering, ConcurrentSavesNeverShareANumber) {
    const int per_thread = 25;
    std::string path = (tmp / "billing.db").string();
    std::atomic<int> failures{0};
    // One writer opens an immediate transaction; the other a deferred one,
    // which allocate makes immediate before anything is read.
    auto writer = [&](Transaction::Kind kind) {
        // Each thread opens its own connection, because a transaction belongs to a connection.
        auto conn = Db::connect(path);
        // Read once, before any transaction, so that in the deferred case allocate comes first and
        // can still take the write lock.
        auto co = *conn->query_one("SELECT * FROM companies WHERE id = ?", {company_id});
        for (int i = 0; i < per_thread; ++i) {
            try {
                Transaction tx(*conn, kind);
                std::string no = allocate(*conn, co, "export", APR1);
                conn->execute(
                    "INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, token) "
                    "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))))",
                    {company_id, no, "2026-04-01", "export"});
                tx.commit();
            } catch (const std::exception&) {
                // An exception leaving a thread function would end the whole program, so it is
                // counted here and checked after the joins. The counter is atomic because both
                // threads may add to it.
                ++failures;
            }
        }
    };
    std::thread a(writer, Transaction::Immediate), b(writer, Transaction::Deferred);
    // Both writers must be done before the main connection counts the rows.
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<std::string> numbers;
    auto rows = db->query("SELECT invoice_no FROM invoices WHERE company_id = ?", {company_id});
    for (const auto& r : rows) numbers.insert(r.s("invoice_no"));
    EXPECT_EQ(rows.size(), size_t(2 * per_thread));
    // A set drops repeats, so equal sizes mean that no number was given twice. With 25 saves in
    // each of two threads there are 50 rows, and the counter stands at 51, so no number was
    // skipped either.
    EXPECT_EQ(numbers.size(), rows.size());
    EXPECT_EQ(counter("export").as_int(), 2 * per_thread + 1);
}

}  // namespace
}  // namespace vl
