// The period of the report pages, the amount formats, the safe return address
// and the report file names.
#include <gtest/gtest.h>

#include "accounting/routes/screen_rules.h"

namespace vl::accounting {
namespace {

using namespace std::chrono;

// Checks the small rules behind the accounting screens as plain functions, with no server or
// database. They turn typed or linked text into periods, amounts, whole numbers and voucher lines,
// and turn values back into shown amounts and file names. Most tests run a table of cases through
// one function. Bad input is reported in different ways, which the tests pin down: an exception
// with a sentence for the user, an empty optional, or a flag beside the value.
TEST(ReportPeriod, ArgumentsSessionAndDefaults) {
    const Date today{year{2026}, December, day{14}};
    const std::optional<Period> kept = Period{"2024-04-01", "2024-06-30"};
    struct Case {
        const char *fy, *start, *end;
        bool use_kept;
        const char *want_start, *want_end;
    };
    // The year wins over typed dates, even unreadable ones. With no arguments the kept period is
    // used, and without one the period runs from 1 April to today, here 14 December 2026. A single
    // typed date is joined with the kept one for the other end.
    for (const Case& c : {
             Case{"2024-99", "", "", false, "2024-04-01", "2025-03-31"},  // the two digits are not compared
             Case{"2025-26", "bad", "worse", true, "2025-04-01", "2026-03-31"},
             Case{"", "", "", false, "2026-04-01", "2026-12-14"},
             Case{"", "", "", true, "2024-04-01", "2024-06-30"},
             Case{"", "2025-01-01", "", true, "2025-01-01", "2024-06-30"},  // refused below as reversed
             Case{"", "1990-01-01", "2020-01-24", false, "1990-01-01", "2020-01-24"},  // exactly 10980 days
         }) {
        SCOPED_TRACE(std::string(c.fy) + "|" + c.start + "|" + c.end);
        // This start date singles out the case where the typed start of 2025-01-01 meets the kept
        // end of 2024-06-30. The joined period is reversed, so it must throw and there is no
        // result to compare.
        if (std::string(c.want_start) == "2025-01-01") {
            EXPECT_THROW(report_period(c.fy, c.start, c.end, c.use_kept ? kept : std::nullopt, today), PeriodError);
            continue;
        }
        Period p = report_period(c.fy, c.start, c.end, c.use_kept ? kept : std::nullopt, today);
        EXPECT_EQ(p.start, c.want_start);
        EXPECT_EQ(p.end, c.want_end);
    }
}

TEST(ReportPeriod, RefusalsSayWhatIsWrong) {
    const Date today{year{2026}, December, day{14}};
    struct Case {
        const char *start, *end, *sentence;
    };
    // A real calendar day is required and nothing may follow it: 30 February and a date with T00
    // behind it are both refused.
    for (const Case& c : {
             Case{"2025-02-30", "2025-03-01", "Choose valid From and To dates."},
             Case{"2025-04-01", "yesterday", "Choose valid From and To dates."},
             Case{"2025-04-01T00", "2025-05-01", "Choose valid From and To dates."},
             Case{"2025-05-02", "2025-05-01", "The To date is before the From date."},
             Case{"1990-01-01", "2020-01-25", "Choose a period of at most 30 years."},
         }) {
        // Caught by hand because the sentence itself is checked; the failure after the call
        // reports input that was wrongly accepted.
        try {
            report_period("", c.start, c.end, std::nullopt, today);
            ADD_FAILURE() << c.start << " " << c.end << " was accepted";
        } catch (const PeriodError& e) {
            EXPECT_EQ(std::string(e.what()), c.sentence);
        }
    }
}

// Unlike report_period, this one has no limit of 30 years and answers a bad period with an empty
// result, not an exception. A single day is a valid period.
TEST(ChosenPeriod, AnyLengthButInOrder) {
    EXPECT_TRUE(chosen_period("1900-01-01", "2026-01-01"));
    EXPECT_TRUE(chosen_period("2025-04-01", "2025-04-01"));
    EXPECT_FALSE(chosen_period("2025-04-02", "2025-04-01"));
    EXPECT_FALSE(chosen_period("", "2025-04-01"));
    EXPECT_FALSE(chosen_period("2025-04-01", "31/03/2026"));
}

TEST(MoneyFormats, DebitCreditAndIndianGrouping) {
    struct Case {
        std::optional<double> value;
        const char* shown;
    };
    // A missing value shows nothing, while one that rounds to zero shows 0.00 with no side and no
    // minus. The side follows the sign, positive for Dr and negative for Cr, and 0.005 rounds up
    // to 0.01 and so keeps its side.
    for (const Case& c : {Case{std::nullopt, ""}, Case{-0.004, "0.00"}, Case{0.004, "0.00"}, Case{-1500, "1,500.00 Cr"},
                          Case{1234567.5, "12,34,567.50 Dr"}, Case{0.005, "0.01 Dr"}, Case{-150000, "1,50,000.00 Cr"}})
        EXPECT_EQ(money_dc(c.value), c.shown) << (c.value ? *c.value : -999);
    EXPECT_EQ(money_text(12345678.5), "1,23,45,678.50");
    EXPECT_EQ(money_text(-2500), "-2,500.00");
    // No grouping commas and no side, unlike the two formats above.
    EXPECT_EQ(plain_amount(1500), "1500.00");
}

TEST(SafeNext, OnlyTheLedgersList) {
    struct Case {
        const char* next;
        bool safe;
    };
    // The path must be exactly /ledgers, with or without a query. A longer path, another host, or
    // a query with angle brackets or a slash in it is refused, and so is an empty address.
    for (const Case& c : {Case{"/ledgers", true}, Case{"/ledgers?group=bank", true},
                          Case{"/ledgers?group=bank&end=2026-03-31", true}, Case{"/ledgers?q=a+b%20c.d_e-f", true},
                          Case{"/ledgersx", false}, Case{"/ledgers/", false}, Case{"/ledgers?group=<b>", false},
                          Case{"//evil.example/ledgers", false}, Case{"https://evil.example/ledgers", false},
                          Case{"/accounting/ledgers", false}, Case{"/ledgers?next=/x", false}, Case{"", false}})
        EXPECT_EQ(safe_next(c.next), c.safe) << c.next;
}

TEST(TypedAmount, CommasAndRefusals) {
    struct Case {
        const char* text;
        std::optional<double> value;
        bool ok;
    };
    // A blank field is allowed and gives no value, so the value alone cannot tell blank from
    // refused; ok does that. Forms such as 1e5 and nan, which a general number parser would take,
    // are refused.
    for (const Case& c : {Case{"1,25,000", 125000.0, true}, Case{" 12.5 ", 12.5, true}, Case{"", std::nullopt, true},
                          Case{"abc", std::nullopt, false}, Case{"1e5", std::nullopt, false},
                          Case{"nan", std::nullopt, false}, Case{"12.5.1", std::nullopt, false},
                          Case{"-40", -40.0, true},
                          // Its size is the save's to judge, with its own sentence.
                          Case{"10000000000000", 1e13, true}}) {
        // Starts as true, so the refused cases pass only if the call itself sets it to false.
        bool ok = true;
        auto v = typed_amount(c.text, ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(WholeNumber, DigitsOnly) {
    EXPECT_EQ(whole_number(" 42 "), 42);
    EXPECT_EQ(whole_number("-3"), -3);
    // The last one has twenty digits and does not fit in 64 bits; it must be refused, not wrapped
    // or cut short.
    for (const char* bad : {"", "4.0", "1,2", "12a", "0x10", "99999999999999999999"})
        EXPECT_FALSE(whole_number(bad)) << bad;
}

TEST(FormVoucherLines, SideBySideAndNumbersOnly) {
    // The three lists are read side by side, one voucher line per position. The blank middle row
    // stays as a line without a ledger, so dropping blank lines is not done here.
    auto lines = form_voucher_lines({"5", "", "7"}, {"100", "", ""}, {"", "", "1,000"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].ledger, 5);
    EXPECT_EQ(lines[0].debit, 100.0);
    EXPECT_EQ(lines[0].credit, 0.0);
    EXPECT_FALSE(lines[1].ledger);
    EXPECT_EQ(lines[2].credit, 1000.0);
    // The shortest list sets the number of lines: lengths 2, 1 and 2 give one line.
    EXPECT_EQ(form_voucher_lines({"5", "6"}, {"1"}, {"", ""}).size(), 1u);
    try {
        form_voucher_lines({"5"}, {"ten"}, {""});
        ADD_FAILURE();
    } catch (const AccountingError& e) {
        EXPECT_STREQ(e.what(), "Type the amounts as numbers.");
    }
}

TEST(ReportFileName, RunsOfOtherCharactersBecomeOneDash) {
    // The space, ampersand and space become a single dash, and so does the slash in A/c. Dashes at
    // either end are dropped, as the padded Ledger name below shows.
    EXPECT_EQ(report_file_name("Profit & Loss A/c"), "Profit-Loss-A-c");
    EXPECT_EQ(report_file_name("Trial Balance"), "Trial-Balance");
    EXPECT_EQ(report_file_name("  Ledger: Cash  "), "Ledger-Cash");
    EXPECT_EQ(report_file_name("GST Ledgers Summary"), "GST-Ledgers-Summary");
}

}  // namespace
}  // namespace vl::accounting
