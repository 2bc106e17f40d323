// The tracking read model against the real tables: which invoices are
// followed, the deadline arithmetic, the state rules in their order, the
// letter of undertaking and the to-do list.
#include <gtest/gtest.h>

#include "exports/tracking/document_reads.h"
#include "exports/tracking/tracking.h"
#include "tests/exports/export_fixture.h"

using namespace vl;
using namespace vl::test;
using namespace vl::exports;

namespace {

// Dereferences the optional without checking it, so the text must be a date that iso_date accepts.
// That holds for the literals used here; text that may be malformed has to go through iso_date
// itself.
Date day(const std::string& iso_text) { return *iso_date(iso_text); }

TEST(ExportDates, MonthsAreAddedWithTheDayCutToTheMonthsEnd) {
    struct Case {
        const char* from;
        int months;
        const char* to;
    };
    // The month is moved first and the day is cut afterwards if the new month is too short.
    // 2024-11-30 plus 15 months lands in February 2026, which has no 30th, so the result is the
    // 28th; in leap year 2024 the cut stops at the 29th. Negative counts cross year ends too: 13
    // months back from 2025-01-15 is 2023-12-15.
    const Case cases[] = {
        {"2024-11-30", 15, "2026-02-28"}, {"2025-01-31", 1, "2025-02-28"}, {"2024-01-31", 1, "2024-02-29"},
        {"2025-01-10", 15, "2026-04-10"}, {"2025-12-15", 1, "2026-01-15"}, {"2025-03-31", -1, "2025-02-28"},
        {"2025-01-15", -13, "2023-12-15"}, {"2025-05-31", 60, "2030-05-31"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso(add_months(day(c.from), c.months)), c.to) << c.from << " + " << c.months;
}

TEST(ExportDates, OnlyWholeRealDaysAreDates) {
    // The list mixes days that do not exist (30 February, month 13) with text of the wrong shape:
    // a one-digit month, a time after the date, a leading space, and day-first order.
    for (const char* bad : {"2026-02-30", "2026-2-03", "2026-02-03T10:00", " 2026-02-03", "", "03/02/2026", "2026-13-01"})
        EXPECT_FALSE(iso_date(bad)) << bad;
    EXPECT_TRUE(iso_date("2024-02-29"));
}

class Tracking : public ExportTest {
protected:
    // The company row is fetched on each call, so a test that updates the companies table sees its
    // change in the next call.
    std::vector<TrackingRow> rows(const std::string& today) {
        auto db = srv().db();
        return tracking_rows(*db, company_row(), day(today));
    }
    // Finds one invoice by id among the tracked rows. If it is missing, ADD_FAILURE marks the test
    // as failed without stopping it, and the empty row returned makes the caller's comparisons
    // fail as well.
    TrackingRow row_of(int64_t id, const std::string& today) {
        for (auto& r : rows(today))
            if (r.id == id) return r;
        ADD_FAILURE() << "invoice " << id << " is not tracked";
        return {};
    }
};

TEST_F(Tracking, FollowsExportAndForeignCurrencyInvoicesThatAreNotCancelled) {
    struct Case {
        const char* no;
        const char* type;
        const char* currency;
        const char* status;
        bool tracked;
    };
    // Either reason is enough: D-USD is domestic but in foreign currency, and E-INR is in rupees
    // but an export. A blank type is followed as well, while a cancelled export is not.
    const Case cases[] = {
        {"D-INR", "domestic", "INR", "unpaid", false}, {"D-USD", "domestic", "USD", "unpaid", true},
        {"E-EMPTY", "", "USD", "unpaid", true},        {"E-INR", "export", "INR", "unpaid", true},
        {"E-NOCUR", "", "", "unpaid", true},           {"E-CANC", "export", "USD", "cancelled", false},
    };
    std::map<int64_t, bool> want;
    for (const auto& c : cases) {
        InvoiceSpec s;
        s.no = c.no, s.type = c.type, s.currency = c.currency, s.status = c.status;
        want[invoice(s)] = c.tracked;
    }
    // This id is not put into want, so if another company's invoice leaked into the read it would
    // show up as an extra key in got.
    invoice({.no = "OTHER", .company = other_company});
    std::map<int64_t, bool> got;
    // Starting each expected id at false makes an untracked invoice comparable with want; without
    // it the id would be absent from the map rather than false.
    for (const auto& id_want : want) got[id_want.first] = false;
    for (const auto& r : rows("2026-03-01")) got[r.id] = true;
    EXPECT_EQ(got, want);
    // The map would hide an invoice returned twice, so the number of rows is checked separately:
    // four of the six cases are tracked.
    EXPECT_EQ(rows("2026-03-01").size(), 4u);
}

// The read leaves out in SQL only what is_export would leave out, whatever
// spacing, letter case or script the stored type and currency have.
TEST_F(Tracking, StoredTypesAndCurrenciesWithSpacesAreReadAsTheirTrimmedText) {
    struct Case {
        const char* type;
        const char* currency;
        bool tracked;
    };
    const Case cases[] = {
        {" export\t", "INR", true},        {"Export", "INR", false},          {"EXPORT ", "USD", true},
        {" domestic ", " INR ", false},     {"domestic", " usd", true},        {"\u00a0export\u00a0", "INR", true},
        {"\u3000", "INR", true},            {"tax", "inr", true},              {"exports", "INR", false},
        {"domestic", "\u00a0INR", false},   {"123", "INR", false},             {"\t", "", true},
    };
    std::map<int64_t, bool> want;
    int n = 0;
    for (const auto& c : cases) {
        InvoiceSpec s;
        s.no = "T-" + std::to_string(++n), s.type = c.type, s.currency = c.currency;
        want[invoice(s)] = c.tracked;
    }
    std::map<int64_t, bool> got, every;
    for (const auto& id_want : want) got[id_want.first] = false;
    for (const auto& r : rows("2026-03-01")) got[r.id] = true;
    EXPECT_EQ(got, want);
    // The same as every live invoice asked one by one.
    auto db = srv().db();
    // Applies is_export directly to each live invoice of the company, without the tracking read.
    // Since both maps must equal want, a filter in the read that drifts away from is_export is
    // caught.
    for (const auto& inv : docs::live_invoices(*db, company)) every[inv.row.i("id")] = is_export(inv.row);
    EXPECT_EQ(every, want);
}

TEST_F(Tracking, StateRulesApplyInOrder) {
    // Each case: an invoice of `total` with `received` (realised, or paid by
    // the customer), looked at `days` before its deadline.
    struct Case {
        const char* name;
        double total, realised, paid;
        int days;
        const char* state;
        double pending;
    };
    // The rows pin the order of the rules. Nothing left to receive wins even over a passed
    // deadline: 40 realised plus 60 paid covers 100, so ten days late is still "realized". Next
    // comes "overdue", then "soon" from 0 to 60 days, and from 61 days on the state depends on
    // whether something was received. An open amount of 100 - 99.996 = 0.004 counts as nothing,
    // but 0.01 keeps the invoice "partial".
    const Case cases[] = {
        {"less than half a paisa left", 100, 99.996, 0, 200, "realized", 0.00},
        {"a paisa left", 100, 99.99, 0, 200, "partial", 0.01},
        {"paid in full, long overdue", 100, 40, 60, -10, "realized", 0.00},
        {"deadline today", 100, 0, 0, 0, "soon", 100},
        {"a day past", 100, 0, 0, -1, "overdue", 100},
        {"a day past, partly realised", 100, 30, 0, -1, "overdue", 70},
        {"sixty days", 100, 0, 0, 60, "soon", 100},
        {"sixty-one days, nothing received", 100, 0, 0, 61, "pending", 100},
        {"sixty-one days, something received", 100, 0, 5, 61, "partial", 95},
    };
    const std::string invoice_date = "2025-03-10";  // deadline 2026-06-10 at 15 months
    const Date deadline = day("2026-06-10");
    int n = 0;
    for (const auto& c : cases) {
        int64_t id = invoice({.no = "E/" + std::to_string(++n), .date = invoice_date, .amount = c.total});
        // Zero means no record at all, so the helpers are skipped. The brc check below relies on
        // this, as it expects 0 where no realization was stored.
        if (c.realised) realization(id, c.realised, 83);
        if (c.paid) payment(id, c.paid);
        // Works backwards from the deadline: days = 61 gives 2026-04-10, and days = -10 gives
        // 2026-06-20, ten days after it.
        const Date today = std::chrono::sys_days(deadline) - std::chrono::days(c.days);
        TrackingRow r = row_of(id, iso(today));
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_DOUBLE_EQ(r.pending.to_double(), c.pending) << c.name;
        EXPECT_EQ(r.days, c.days) << c.name;
        EXPECT_EQ(r.deadline, "2026-06-10") << c.name;
        // A customer payment lowers the pending amount but does not count here: the case with 5
        // paid and nothing realised expects 0.
        EXPECT_EQ(r.brc, c.realised ? 1 : 0) << c.name;
    }
}

TEST_F(Tracking, TheDeadlineRunsFromTheShippingBillAndTheCompanysPeriod) {
    // The two dates lead to different deadlines, which shows which one is used: 15 months from the
    // shipping bill is 2026-04-10, while the invoice date would give 2026-03-01.
    int64_t with_sb = invoice({.no = "SB", .date = "2024-12-01", .sb_no = "1234567", .sb_date = "2025-01-10", .port = "INMAA1"});
    int64_t without = invoice({.no = "NOSB", .date = "2024-11-30"});
    TrackingRow r = row_of(with_sb, "2025-06-01");
    EXPECT_EQ(r.deadline, "2026-04-10");
    EXPECT_TRUE(r.has_sb);
    EXPECT_EQ(r.sb_no, "1234567");
    EXPECT_EQ(r.port, "INMAA1");
    EXPECT_EQ(row_of(without, "2025-06-01").deadline, "2026-02-28");

    struct Case {
        Value months;
        const char* deadline;
    };
    // Periods from 6 to 60 months are taken as stored, here 60 giving 2029-11-30. The values 0, 61
    // and -3 fall back to 15 months, hence 2026-02-28. Text "12" and the number 12.5 both work as
    // 12 months.
    const Case cases[] = {{0, "2026-02-28"}, {61, "2026-02-28"}, {60, "2029-11-30"}, {6, "2025-05-30"},
                          {"12", "2025-11-30"}, {12.5, "2025-11-30"}, {-3, "2026-02-28"}};
    for (const auto& c : cases) {
        exec("UPDATE companies SET realization_months = ? WHERE id = ?", {c.months, company});
        EXPECT_EQ(row_of(without, "2025-06-01").deadline, c.deadline) << c.months.as_text();
    }
}

TEST_F(Tracking, TheLetterOfUndertakingHasItsStates) {
    struct Case {
        const char *number, *from, *to, *state;
        // Days from today to the end date, negative once it has passed; empty when there is no
        // readable end date, as in the "none" and "incomplete" cases.
        std::optional<int> days;
    };
    // Today is 2026-03-01.
    const Case cases[] = {
        {"", "", "", "none", std::nullopt},
        {"AD330126000123X", "", "", "incomplete", std::nullopt},
        {"AD330126000123X", "2025-04-01", "31/03/2026", "incomplete", std::nullopt},
        {"", "", "2026-02-28", "expired", -1},
        {"AD330126000123X", "2025-04-01", "2026-04-15", "soon", 45},
        {"AD330126000123X", "2025-04-01", "2026-04-16", "valid", 46},
        {"AD330126000123X", "2026-03-02", "2026-03-20", "future", 19},
        {"AD330126000123X", "not a date", "2027-03-31", "valid", 395},
    };
    // An end date alone is enough for "expired", even with no number. The change from "soon" to
    // "valid" lies between 45 and 46 days. A start date after today gives "future" although the
    // end is only 19 days off, and an unreadable start date is ignored.
    for (const auto& c : cases) {
        exec("UPDATE companies SET lut_no = ?, lut_from = ?, lut_to = ? WHERE id = ?", {c.number, c.from, c.to, company});
        LutStatus s = lut_status(company_row(), day("2026-03-01"));
        EXPECT_EQ(s.state, c.state) << c.number << " " << c.to;
        EXPECT_EQ(s.days, c.days) << c.to;
    }
}

TEST_F(Tracking, RemindersListWhatIsDueThenTheLutMostUrgentFirst) {
    // Today 2026-03-01; deadlines 15 months after each invoice date.
    invoice({.no = "LATE", .date = "2024-11-20", .amount = 1234.5});      // deadline 2026-02-20: 9 days past
    invoice({.no = "SOON31", .date = "2025-01-01"});                      // 2026-04-01: 31 days
    invoice({.no = "SOON10", .date = "2024-12-11"});                      // 2026-03-11: 10 days
    invoice({.no = "FAR", .date = "2025-06-01"});                         // far away
    invoice({.no = "DONE", .date = "2024-11-01", .amount = 100});         // realised, past
    // The deadline of DONE, 2026-02-01, has passed, but the full 100 is realised, so it must not
    // appear among the reminders.
    realization(srv().db()->scalar("SELECT id FROM invoices WHERE invoice_no = 'DONE'").as_int(), 100, 83);
    exec("UPDATE companies SET lut_no = 'AD33', lut_to = '2026-03-11' WHERE id = ?", {company});

    auto db = srv().db();
    // With a reach of 30 days SOON31 is just outside, while LATE stays in because a passed
    // deadline is still due.
    auto items = reminders(*db, company_row(), day("2026-03-01"), 30);
    std::vector<std::string> texts;
    for (const auto& i : items) texts.push_back(i.kind + " " + std::to_string(i.days) + " " + i.text);
    // SOON10 and the LUT both have 10 days left, and the invoice is expected ahead of the LUT.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "realization -9 Invoice LATE: 1,234.50 USD not yet realized, deadline 2026-02-20",
                         "realization 10 Invoice SOON10: 1,000.00 USD not yet realized, deadline 2026-03-11",
                         "lut 10 The LUT AD33 is valid until 2026-03-11 (10 day(s) left).",
                     }));
    // The default reach of sixty days takes the invoice 31 days away too.
    EXPECT_EQ(reminders(*db, company_row(), day("2026-03-01")).size(), 4u);

    // The LUT ended 28 days before today, longer ago than the 9 days of LATE, so it moves to the
    // front of the list.
    exec("UPDATE companies SET lut_to = '2026-02-01' WHERE id = ?", {company});
    items = reminders(*db, company_row(), day("2026-03-01"), 30);
    EXPECT_EQ(items.front().kind, "lut");
    EXPECT_EQ(items.front().text, "The LUT AD33 expired on 2026-02-01. Export invoices under LUT need a valid one.");
    // An LUT not valid yet gives no reminder even when its end is near.
    exec("UPDATE companies SET lut_from = '2026-03-02', lut_to = '2026-03-05' WHERE id = ?", {company});
    for (const auto& i : reminders(*db, company_row(), day("2026-03-01"), 30)) EXPECT_NE(i.kind, "lut");
}

}  // namespace
