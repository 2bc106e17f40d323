// Return periods, due dates and the returns still to be filed, at the turns
// of the financial year and the calendar year.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "gst/periods/periods.h"
#include "tests/support/temp_dir.h"

namespace vl::gst {
namespace {

using namespace std::chrono;

// The type is written std::chrono::day because the parameter named day hides the chrono one inside
// this function.
Date d(int y, unsigned m, unsigned day) { return Date{year{y}, month{m}, std::chrono::day{day}}; }
// Cuts fixed positions out of a YYYY-MM-DD text: "2026-04-01" gives 2026, 4 and 1. The separators
// are not looked at, and a text cut short makes substr or stoi throw, which fails the test that
// passed it.
Date parse(const std::string& s) {
    return d(std::stoi(s.substr(0, 4)), unsigned(std::stoi(s.substr(5, 2))), unsigned(std::stoi(s.substr(8, 2))));
}

// Quarters are counted from April and carry the year in which the financial year began, so January
// to March belong to the year before: 2027-01-01 is in 2026-Q4, not 2027-Q1. The days are chosen
// on both sides of each turn, where an error of one day would show.
TEST(ReturnPeriods, QuarterOfADayAtTheYearTurns) {
    struct Case {
        const char* day;
        const char* quarter;
    };
    const Case cases[] = {
        {"2026-03-31", "2025-Q4"}, {"2026-04-01", "2026-Q1"}, {"2026-06-30", "2026-Q1"}, {"2026-07-01", "2026-Q2"},
        {"2026-09-30", "2026-Q2"}, {"2026-10-01", "2026-Q3"}, {"2026-12-31", "2026-Q3"}, {"2027-01-01", "2026-Q4"},
        {"2027-03-31", "2026-Q4"},
    };
    for (const auto& c : cases) EXPECT_EQ(quarter_of(parse(c.day)), c.quarter) << c.day;
}

// Checks both forms of period key, YYYY-MM and YYYY-Qn. The start and end are both days inside the
// period, and months tells the two forms apart: 1 for a month, 3 for a quarter.
TEST(ReturnPeriods, BoundsAndLabels) {
    struct Case {
        const char* period;
        const char* start;
        const char* end;
        const char* label;
        int months;
    };
    // The rows that matter most are February in a leap year and in a common one, and Q4, whose
    // days fall in the calendar year after the one in its key: 2026-Q4 runs from 2027-01-01. In
    // 2099-Q4 the second half of the label's year wraps round to 00.
    const Case cases[] = {
        {"2026-11", "2026-11-01", "2026-11-30", "November 2026", 1},
        {"2026-12", "2026-12-01", "2026-12-31", "December 2026", 1},
        {"2028-02", "2028-02-01", "2028-02-29", "February 2028", 1},
        {"2027-02", "2027-02-01", "2027-02-28", "February 2027", 1},
        {"2026-Q1", "2026-04-01", "2026-06-30", "Apr - Jun 2026 (Q1 2026-27)", 3},
        {"2026-Q2", "2026-07-01", "2026-09-30", "Jul - Sep 2026 (Q2 2026-27)", 3},
        {"2026-Q3", "2026-10-01", "2026-12-31", "Oct - Dec 2026 (Q3 2026-27)", 3},
        {"2026-Q4", "2027-01-01", "2027-03-31", "Jan - Mar 2027 (Q4 2026-27)", 3},
        {"2099-Q4", "2100-01-01", "2100-03-31", "Jan - Mar 2100 (Q4 2099-00)", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        PeriodBounds b = period_bounds(c.period);
        EXPECT_EQ(iso(b.start), c.start);
        EXPECT_EQ(iso(b.end), c.end);
        EXPECT_EQ(b.label, c.label);
        EXPECT_EQ(b.months, c.months);
    }
    // A key must match exactly or it throws. The list covers a month or quarter out of range, a
    // missing leading zero, a full date, an empty text, a small q, a short year, letters for
    // digits, a wrong separator and a trailing space. None of them may be quietly corrected.
    for (const char* bad : {"2026-13", "2026-00", "2026-Q5", "2026-Q0", "2026-4", "2026-04-01", "", "2026-q1",
                            "26-04", "abcd-01", "2026/04", "2026-Q1 "})
        EXPECT_THROW(period_bounds(bad), std::invalid_argument) << bad;
}

// The period that contains the given day is still running, so counting starts one before it. 5
// April 2026 lies in 2026-Q1, which makes 2025-Q4 the previous quarter; 10 January 2026 leads back
// over the calendar year to 2025-12.
TEST(ReturnPeriods, PreviousAndRecentPeriodsNeverIncludeTheCurrentOne) {
    EXPECT_EQ(previous_period("quarterly", d(2026, 4, 5)), "2025-Q4");
    EXPECT_EQ(previous_period("monthly", d(2026, 1, 10)), "2025-12");
    EXPECT_EQ(previous_period("yearly", d(2026, 1, 10)), "2025-12");  // anything else is monthly
    // The newest period comes first. 10 January 2026 is inside 2025-Q4, so the list begins at
    // 2025-Q3, and its fourth entry crosses into the financial year before.
    EXPECT_EQ(recent_periods("quarterly", 4, d(2026, 1, 10)),
              (std::vector<std::string>{"2025-Q3", "2025-Q2", "2025-Q1", "2024-Q4"}));
    EXPECT_EQ(recent_periods("monthly", 4, d(2026, 1, 10)),
              (std::vector<std::string>{"2025-12", "2025-11", "2025-10", "2025-09"}));
    // On the first day of a quarter, the quarter that ended the day before already counts as past.
    EXPECT_EQ(recent_periods("quarterly", 2, d(2026, 4, 1)), (std::vector<std::string>{"2025-Q4", "2025-Q3"}));
    // The 31st is a hard day to step back from, since February and other months have no such day;
    // six periods must still come out.
    EXPECT_EQ(recent_periods("monthly", 6, d(2026, 3, 31)).size(), 6u);
    // Without a date: today on this computer, six periods.
    EXPECT_EQ(previous_period("quarterly"), previous_period("quarterly", today()));
    EXPECT_EQ(recent_periods("monthly"), recent_periods("monthly", 6, today()));
}

// A return falls due in the month after its period ends. GSTR-1 is due on the 11th for a monthly
// filer and the 13th for a quarterly one; GSTR-3B on the 20th for a monthly filer and on the 22nd
// or 24th for a quarterly one, by state.
TEST(ReturnPeriods, DueDatesAtTheYearTurns) {
    struct Case {
        const char* type;
        const char* period;
        const char* frequency;
        const char* state;
        const char* due;
    };
    // The state is compared without regard to case or outer spaces, and a text that is not a known
    // name, such as a code or nothing, gets the 24th. 2026-Q3 ends on 2026-12-31, so its dates
    // move into January 2027.
    const Case cases[] = {
        {"GSTR1", "2025-Q4", "quarterly", "Tamil Nadu", "2026-04-13"},
        {"GSTR3B", "2025-Q4", "quarterly", "Tamil Nadu", "2026-04-22"},
        {"GSTR3B", "2025-Q4", "quarterly", "  tamil NADU ", "2026-04-22"},
        {"GSTR3B", "2025-Q4", "quarterly", "Delhi", "2026-04-24"},
        {"GSTR3B", "2025-Q4", "quarterly", "33", "2026-04-24"},  // a code is not a name
        {"GSTR3B", "2025-Q4", "quarterly", "", "2026-04-24"},
        {"GSTR3B", "2026-Q3", "quarterly", "Maharashtra", "2027-01-22"},
        {"GSTR1", "2026-Q3", "quarterly", "Maharashtra", "2027-01-13"},
        {"GSTR1", "2026-12", "monthly", "Tamil Nadu", "2027-01-11"},
        {"GSTR3B", "2026-12", "monthly", "Tamil Nadu", "2027-01-20"},
        {"GSTR1", "2026-03", "monthly", "", "2026-04-11"},
        {"GSTR3B", "2026-03", "monthly", "", "2026-04-20"},
        {"GSTR9", "2026-03", "monthly", "", "2026-04-20"},  // other types are dated as GSTR-3B
    };
    for (const auto& c : cases)
        EXPECT_EQ(iso(due_date(c.type, c.period, c.frequency, c.state)), c.due)
            << c.type << " " << c.period << " " << c.state;
    EXPECT_THROW(due_date("GSTR1", "2026-13", "monthly"), std::invalid_argument);
}

// Only the exact text "quarterly" counts. Another case, an empty text, NULL or a row without the
// column falls back to monthly and raises no error.
TEST(ReturnPeriods, CompanyFrequencyIsMonthlyUnlessQuarterly) {
    // Makes a row without a database. A null pointer becomes an empty Value, which stands for NULL
    // in the column.
    auto row = [](const char* value) {
        auto cols = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"id", "gst_frequency"});
        return Row(cols, {Value(1), value ? Value(value) : Value()});
    };
    EXPECT_EQ(company_frequency(row("quarterly")), "quarterly");
    for (const char* other : {"monthly", "Quarterly", "", "yearly"}) EXPECT_EQ(company_frequency(row(other)), "monthly");
    EXPECT_EQ(company_frequency(row(nullptr)), "monthly");
    auto no_column = Row(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"id"}), {Value(1)});
    EXPECT_EQ(company_frequency(no_column), "monthly");
}

// Each test gets its own database, because GoogleTest builds a new fixture object for each one.
// The tests add companies and filing markers through the helpers, then call reminders with a fixed
// day, so the result does not depend on the real date.
class Reminders : public ::testing::Test {
protected:
    // The layout must be in the file before the connection opens it. The user is made first
    // because each company row carries a user_id.
    void SetUp() override {
        const auto file = dir.path() / "billing.db";
        init_db(file, {}, fresh_layout_image());
        db = Db::connect(file.string());
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, email, password_hash) VALUES ('Owner', 'owner@example.com', 'x')");
        user = db->last_insert_id();
        tx.commit();
    }
    // A company made long before the days these tests look at, unless told.
    Row company(const std::string& state, const std::string& frequency,
                const std::string& created = "2025-01-01 09:00:00") {
        Transaction tx(*db);
        db->execute("INSERT INTO companies (user_id, company_name, gst_state, gst_frequency, created_at) "
                    "VALUES (?, 'Acme', ?, ?, ?)",
                    {user, state, frequency, created});
        // Read straight after the insert, since a later insert on this connection would replace
        // it.
        int64_t id = db->last_insert_id();
        tx.commit();
        return *db->query_one("SELECT * FROM companies WHERE id = ?", {id});
    }
    // Marks one return type of one period as filed. The other return of the same period stays
    // owed.
    void filed(const Row& co, const char* type, const char* period) {
        Transaction tx(*db);
        db->execute("INSERT INTO gst_filed (company_id, return_type, period, filed_on) VALUES (?, ?, ?, '2026-12-01')",
                    {co.i("id"), type, period});
        tx.commit();
    }
    // Declared before db and so destroyed after it: the connection closes before its folder is
    // removed.
    test::TempDir dir;
    std::unique_ptr<Db> db;
    int64_t user = 0;
};

// The list runs from the oldest period to the newest, with GSTR-1 before GSTR-3B. September's
// returns, due on 11 and 20 October, would be 63 and 54 days late by now, past the 45 days after
// which a reminder drops out, so October comes first.
TEST_F(Reminders, MonthlyFilerInMidDecember) {
    Row co = company("Tamil Nadu", "monthly");
    // The number is the due date less today: from 13 December back to 11 November is -32, and
    // forward to 20 December is 7.
    std::vector<GstReminder> expected = {
        {"GSTR1", "GSTR-1", "2026-10", "October 2026", "2026-11-11", -32, "overdue"},
        {"GSTR3B", "GSTR-3B", "2026-10", "October 2026", "2026-11-20", -23, "overdue"},
        {"GSTR1", "GSTR-1", "2026-11", "November 2026", "2026-12-11", -2, "overdue"},
        {"GSTR3B", "GSTR-3B", "2026-11", "November 2026", "2026-12-20", 7, "soon"},
    };
    EXPECT_EQ(reminders(*db, co, d(2026, 12, 13)), expected);

    // A period filed for GSTR-1 only still shows its GSTR-3B.
    filed(co, "GSTR1", "2026-11");
    auto left = reminders(*db, co, d(2026, 12, 13));
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left.back().type, "GSTR3B");
    EXPECT_EQ(left.back().period, "2026-11");
    // Another company's markers are its own.
    Row other = company("Tamil Nadu", "monthly");
    EXPECT_EQ(reminders(*db, other, d(2026, 12, 13)).size(), 4u);
}

// A company owes no return for months before it existed: a company made on
// 5 December 2026 has nothing overdue in mid-December, one made in November
// owes November's returns, and a bill dated before the company was made
// brings its month's returns back.
TEST_F(Reminders, StartFromTheCompanysFirstMonth) {
    const Row december = company("Tamil Nadu", "monthly", "2026-12-05 10:00:00");
    EXPECT_TRUE(reminders(*db, december, d(2026, 12, 13)).empty());
    // The answer is the first day of the month, not the day the company was made.
    EXPECT_EQ(first_return_day(*db, december), d(2026, 12, 1));

    // One hour left in November is enough for both of that month's returns to be owed.
    const Row november = company("Tamil Nadu", "monthly", "2026-11-30 23:00:00");
    auto owed = reminders(*db, november, d(2026, 12, 13));
    ASSERT_EQ(owed.size(), 2u);
    EXPECT_EQ(owed[0].period, "2026-11");
    EXPECT_EQ(owed[1].period, "2026-11");

    {
        Transaction tx(*db);
        // The bill is dated before the company was made, so it moves the first return day from 1
        // December back to 1 October. October and November then give two returns each.
        db->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, token) "
                    "VALUES (?, 'EXP/1/26-27', '2026-10-20', 'first-bill-token')",
                    {december.i("id")});
        tx.commit();
    }
    EXPECT_EQ(first_return_day(*db, december), d(2026, 10, 1));
    auto back = reminders(*db, december, d(2026, 12, 13));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back.front().period, "2026-10");

    // A quarterly filer made inside a quarter owes that quarter.
    const Row quarterly = company("Delhi", "quarterly", "2026-08-14 08:00:00");
    // 14 August lies in 2026-Q2, which had closed by 5 October, so both its returns are owed.
    auto q = reminders(*db, quarterly, d(2026, 10, 5));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].period, "2026-Q2");
    // Made on the first day of 2026-Q3, this company did not exist in Q2, and Q3 is still running.
    EXPECT_TRUE(reminders(*db, company("Delhi", "quarterly", "2026-10-01 08:00:00"), d(2026, 10, 5)).empty());
}

// Less than zero days left is overdue, 0 to 7 is soon and 8 is already upcoming; the due day
// itself is not yet overdue.
TEST_F(Reminders, StatusAndDropOutThresholds) {
    Row co = company("Delhi", "monthly");
    // GSTR-3B of 2026-11 is due 2026-12-20: days left from each "today".
    struct Case {
        Date today;
        int days;
        const char* status;  // "" : dropped out
    };
    const Case cases[] = {
        {d(2026, 12, 12), 8, "upcoming"}, {d(2026, 12, 13), 7, "soon"},      {d(2026, 12, 20), 0, "soon"},
        {d(2026, 12, 21), -1, "overdue"},
    };
    for (const auto& c : cases) {
        // The last argument limits the look back to one period, so the list holds just the two
        // returns of 2026-11 and GSTR-3B is at index 1.
        auto all = reminders(*db, co, c.today, 1);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1].days, c.days);
        EXPECT_EQ(all[1].status, c.status);
    }
    // GSTR-1 of 2026-10 (due 2026-11-11): 45 days overdue stays, 46 drops out.
    auto on_dec_26 = reminders(*db, co, d(2026, 12, 26), 2);
    ASSERT_FALSE(on_dec_26.empty());
    EXPECT_EQ(on_dec_26.front().period, "2026-10");
    EXPECT_EQ(on_dec_26.front().days, -45);
    auto on_dec_27 = reminders(*db, co, d(2026, 12, 27), 2);
    ASSERT_FALSE(on_dec_27.empty());
    // October's GSTR-3B, due on 20 November, is only 37 days late and may still lead the list, so
    // the period alone would not show that GSTR-1 has gone.
    EXPECT_FALSE(on_dec_27.front().period == "2026-10" && on_dec_27.front().type == "GSTR1");
}

// 5 April 2026 is in 2026-Q1, so one period back is 2025-Q4. The two companies differ only in
// state, which changes the GSTR-3B date and nothing in GSTR-1.
TEST_F(Reminders, QuarterlyFilerAcrossTheFinancialYearTurn) {
    // Stored in small letters with a trailing space, to show that the state is matched loosely
    // when it comes from the database too.
    Row tn = company("tamil nadu ", "quarterly");
    Row dl = company("Delhi", "quarterly");
    auto a = reminders(*db, tn, d(2026, 4, 5), 1);
    auto b = reminders(*db, dl, d(2026, 4, 5), 1);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0].period, "2025-Q4");
    EXPECT_EQ(a[0].label, "Jan - Mar 2026 (Q4 2025-26)");
    EXPECT_EQ(a[0].due, "2026-04-13");
    EXPECT_EQ(a[1].due, "2026-04-22");
    EXPECT_EQ(b[1].due, "2026-04-24");
    EXPECT_EQ(a[1].status, "upcoming");  // 17 days
    // Anything but monthly or quarterly is monthly everywhere.
    Row odd = company("Delhi", "fortnightly");
    // A monthly filer's last period is March, and its GSTR-1 is due on the 11th, not on the 13th
    // as for a quarter.
    auto c = reminders(*db, odd, d(2026, 4, 5), 1);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].period, "2026-03");
    EXPECT_EQ(c[0].due, "2026-04-11");
}

}  // namespace
}  // namespace vl::gst
