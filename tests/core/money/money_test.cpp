/*
 * Checks how amounts become text, words and tax figures, and how package counts and state codes
 * are read out of free text. The tests share no state and need no order: a value goes in, and the
 * returned text or number is compared, mostly row by row from a table. Two ways of rounding meet
 * here and must not be mixed up. Plain money text and amounts in words follow the value the double
 * really holds, while currency_round and the GST figures follow the decimal digits and take a half
 * away from zero.
 */
#include "core/money/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>


namespace vl {
namespace {


// ---- worked values of the money text ----------------------------------------

TEST(Money, WorkedExamples) {
    // A null pointer, an empty text and a text that is no number all show as zero; none of them
    // throws.
    EXPECT_EQ(money(nullptr), "0.00");
    EXPECT_EQ(money(""), "0.00");
    EXPECT_EQ(money("abc"), "0.00");
    EXPECT_EQ(money(-1234.5), "-1,234.50");
    EXPECT_EQ(money(1234567.891), "1,234,567.89");
    // The double nearest 2.675 lies just below it (2.67499999...), so the text is 2.67. The double
    // nearest 0.005 lies just above it, so the next line rounds up to 0.01.
    EXPECT_EQ(money(2.675), "2.67");
    EXPECT_EQ(money(0.005), "0.01");
    EXPECT_EQ(num(0), "0");
    EXPECT_EQ(num(1000), "1,000");
    // num keeps up to three decimals and drops trailing zeros: 27784.800000001 becomes 27784.800
    // and then 27,784.8.
    EXPECT_EQ(num(1234567.125), "1,234,567.125");
    EXPECT_EQ(num(0.0005), "0.001");
    EXPECT_EQ(num(27784.800000001), "27,784.8");
    // The same 2.675 that money shows as 2.67 gives 2.68 here, because the half is judged on the
    // decimal digits. Negative halves go away from zero, to -2.68.
    EXPECT_EQ(currency_round(2.675), 2.68);
    EXPECT_EQ(currency_round(-2.675), -2.68);
    EXPECT_EQ(currency_round(1.005), 1.01);
    // Words follow money and not currency_round: 1.005 is held as slightly less, so it is 1.00 and
    // no paise are named.
    EXPECT_EQ(amount_in_words(1.005, "INR"), "INR: One Indian Rupees Only");
}

TEST(Money, MoneyAndNumTable) {
    // One input with both of its texts. The field places goes to money alone; num has no such
    // argument, so 1000.5 at 0 places gives "1,000" from money and still "1,000.5" from num. That
    // row is also an exact binary tie, and it goes to the even 1,000.
    struct Case {
        Number in;
        int places;
        const char* money;
        const char* num;
    } cases[] = {
        {Number(0.0), 2, "0.00", "0"},
        {Number(-0.001), 2, "0.00", "-0.001"},  // never "-0.00"
        {Number(-0.0004), 2, "0.00", "0"},
        {Number(999.995), 2, "1,000.00", "999.995"},  // 999.99500000000000454... as a double
        {Number(1.005), 2, "1.00", "1.005"},          // 1.00499999999999989... as a double
        {Number(1000.5), 0, "1,000", "1,000.5"},
        {Number(1234567.5), 2, "1,234,567.50", "1,234,567.5"},
        {Number("1234.5"), 2, "1,234.50", "1,234.5"},
        {Number(" 12 "), 2, "12.00", "12"},
        {Number("1e3"), 2, "1,000.00", "1,000"},
        {Number("1,000"), 2, "0.00", "0"},
        {Number("inf"), 2, "0.00", "0"},
        {Number("nan"), 2, "0.00", "0"},
        {Number(int64_t(42)), 2, "42.00", "42"},
        {Number(-5.25), 3, "-5.250", "-5.25"},
        {Number(1e21), 2, "1,000,000,000,000,000,000,000.00", "1,000,000,000,000,000,000,000"},
    };
    for (const auto& c : cases) {
        // Texts are read as plain numbers here: spaces around them and an exponent are accepted,
        // but a comma is not, so "1,000" counts as zero just as "inf" and "nan" do.
        EXPECT_EQ(money(c.in, c.places), c.money) << c.money;
        EXPECT_EQ(num(c.in), c.num) << c.num;
    }
    EXPECT_EQ(money(0.0, 3), "0.000");
    // A text that is no number gives a fixed "0.00" even when three places are asked for, whereas
    // a real zero on the line above honours the places.
    EXPECT_EQ(money("x", 3), "0.00");
}

TEST(Money, IndianGrouping) {
    std::pair<const char*, const char*> cases[] = {
        {"12345678.90", "1,23,45,678.90"}, {"5000100000.00", "5,00,01,00,000.00"}, {"999.50", "999.50"},
        {"-1.00", "-1.00"}, {"1000", "1,000"}, {"100000.5", "1,00,000.5"}, {"12", "12"},
    };
    // Indian grouping takes the last three whole digits together and then pairs: 5000100000.00
    // becomes 5,00,01,00,000.00. The function works on text, so "100000.5" keeps its single
    // decimal.
    for (auto [in, out] : cases) EXPECT_EQ(group_digits(in, DigitGroups::indian), out);
}

// Both groupings of the one function, at each boundary where a comma appears:
// a thousand, a lakh, ten lakh, a crore; signs, zeros and decimals pass as written.
TEST(Money, GroupDigits) {
    // One plain text and its two groupings. The columns agree below a lakh and part at 100000,
    // which is 100,000 in one and 1,00,000 in the other.
    struct Case {
        const char* plain;
        const char* thousands;
        const char* indian;
    } cases[] = {
        {"0", "0", "0"},
        {"0.00", "0.00", "0.00"},
        {"-0.00", "-0.00", "-0.00"},
        {"", "", ""},
        {"7", "7", "7"},
        {"999", "999", "999"},
        {"-999.99", "-999.99", "-999.99"},
        {"1000", "1,000", "1,000"},
        {"-1000.5", "-1,000.5", "-1,000.5"},
        {"99999.99", "99,999.99", "99,999.99"},
        {"100000", "100,000", "1,00,000"},
        {"-100000.00", "-100,000.00", "-1,00,000.00"},
        {"999999", "999,999", "9,99,999"},
        {"1000000", "1,000,000", "10,00,000"},
        {"9999999.995", "9,999,999.995", "99,99,999.995"},
        {"10000000", "10,000,000", "1,00,00,000"},
        {"-10000000.01", "-10,000,000.01", "-1,00,00,000.01"},
        {"123456789012", "123,456,789,012", "1,23,45,67,89,012"},
        {".5", ".5", ".5"},
    };
    for (const auto& c : cases) {
        // The plain text is printed on failure since several rows differ only in sign or decimals.
        // Nothing is rounded on the way: 9999999.995 keeps its three decimals.
        EXPECT_EQ(group_digits(c.plain, DigitGroups::thousands), c.thousands) << c.plain;
        EXPECT_EQ(group_digits(c.plain, DigitGroups::indian), c.indian) << c.plain;
    }
}

// ---- words ---------------------------------------------------------------------

TEST(AmountInWords, Table) {
    // INR rows count in lakh and crore, and the USD rows in million and billion. A code without a
    // known name, such as XYZ, stands in for its own unit name. The count before the largest unit
    // may pass 999: 1500 crore reads "Fifteen Hundred Crore" and 1999 billion "Nineteen Hundred
    // Ninety Nine Billion", but 2000 billion reads "Two Thousand Billion".
    struct Case {
        Number amount;
        const char* currency;
        const char* words;
    } cases[] = {
        {Number(0), "INR", "INR: Zero Indian Rupees Only"},
        {Number(0.29), "INR", "INR: Zero Indian Rupees and Twenty Nine Paise Only"},
        {Number(1234567.5), "INR",
         "INR: Twelve Lakh Thirty Four Thousand Five Hundred Sixty Seven Indian Rupees and Fifty Paise Only"},
        {Number(1234567.5), "USD",
         "USD: One Million Two Hundred Thirty Four Thousand Five Hundred Sixty Seven US Dollars and Fifty Cents Only"},
        {Number(110), "USD", "USD: One Hundred Ten US Dollars Only"},
        {Number(100), "XYZ", "XYZ: One Hundred XYZ Only"},
        {Number(-12.05), "USD", "Minus USD: Twelve US Dollars and Five Cents Only"},
        {Number(1.005), "INR", "INR: One Indian Rupees Only"},
        {Number(-0.004), "INR", "INR: Zero Indian Rupees Only"},  // rounds to zero: not negative
        {Number(-0.005), "INR", "Minus INR: Zero Indian Rupees and One Paise Only"},
        {Number(15000000000.0), "INR", "INR: Fifteen Hundred Crore Indian Rupees Only"},
        {Number(199999999999.0), "INR",
         "INR: Nineteen Thousand Nine Hundred Ninety Nine Crore Ninety Nine Lakh Ninety Nine Thousand Nine "
         "Hundred Ninety Nine Indian Rupees Only"},
        {Number(10000000), "INR", "INR: One Crore Indian Rupees Only"},
        {Number(100000), "INR", "INR: One Lakh Indian Rupees Only"},
        {Number(1000000000), "USD", "USD: One Billion US Dollars Only"},
        {Number(1999000000000.0), "USD", "USD: Nineteen Hundred Ninety Nine Billion US Dollars Only"},
        {Number(2000000000000.0), "USD", "USD: Two Thousand Billion US Dollars Only"},
        {Number(20.99), "EUR", "EUR: Twenty Euros and Ninety Nine Cents Only"},
        {Number(3.01), "GBP", "GBP: Three Pounds and One Pence Only"},
        {Number(7.7), "AED", "AED: Seven Dirhams and Seventy Fils Only"},
        {Number(1), "MMK", "MMK: One Kyats Only"},
        {Number(2.5), "CNY", "CNY: Two Yuan and Fifty Fen Only"},
        {Number(1000.1), "JPY", "JPY: One Thousand Yen and Ten Sen Only"},
        {Number(""), "USD", "USD: Zero US Dollars Only"},
        {Number("12.5"), "USD", "USD: Twelve US Dollars and Fifty Cents Only"},
    };
    // "Minus" stands before the currency code and is decided after rounding: -0.004 becomes zero
    // and loses it, while -0.005 becomes one paise and keeps it, although the whole rupees are
    // zero.
    for (const auto& c : cases) EXPECT_EQ(amount_in_words(c.amount, c.currency), c.words);
    // Without a currency the amount is worded in USD.
    EXPECT_EQ(amount_in_words(5), "USD: Five US Dollars Only");
}

TEST(AmountInWords, NeverFailsForHugeOrOddAmounts) {
    // The list runs up to the largest finite double and includes values that are not finite, which
    // have no digits to spell.
    for (double v : {1e20, 1e100, 1.7976931348623157e308, -1e300, double(NAN), double(INFINITY)}) {
        std::string w = amount_in_words(v, "INR");
        EXPECT_FALSE(w.empty());
        // Only the closing word is required, so the wording of such amounts may change without
        // breaking this test.
        EXPECT_NE(w.find(" Only"), std::string::npos);
    }
    EXPECT_EQ(amount_in_words("abc", "INR"), "INR: Zero Indian Rupees Only");
}

TEST(NumberToWords, Groups) {
    // Zero needs a word of its own because empty groups are otherwise left out: 1001001 names its
    // million, its thousand and its one, with no "Hundred" between them.
    EXPECT_EQ(number_to_words(0ULL), "Zero");
    EXPECT_EQ(number_to_words(19ULL), "Nineteen");
    EXPECT_EQ(number_to_words(90ULL), "Ninety");
    EXPECT_EQ(number_to_words(34ULL), "Thirty Four");
    EXPECT_EQ(number_to_words(101ULL), "One Hundred One");
    EXPECT_EQ(number_to_words(1001001ULL), "One Million One Thousand One");
    // The second argument switches to lakh and crore, so the same 1001001 splits as 10 lakh, 1
    // thousand and 1.
    EXPECT_EQ(number_to_words(1001001ULL, true), "Ten Lakh One Thousand One");
    EXPECT_EQ(number_to_words(99999999ULL, true), "Nine Crore Ninety Nine Lakh Ninety Nine Thousand Nine Hundred Ninety Nine");
}

// ---- GST of one line --------------------------------------------------------------

// The four amounts of a line as doubles, to compare with the worked values.
struct LineDoubles {
    // Parts left out of a comparison count as zero, in the order taxable value, CGST, SGST, IGST
    // that the tables below rely on.
    double taxable_value = 0, cgst_amount = 0, sgst_amount = 0, igst_amount = 0;
    // Equality is exact, with no tolerance, so to_double must return the very double that a
    // literal such as 8.10 is read as. A negative zero still equals 0.
    bool operator==(const LineDoubles&) const = default;
};
LineDoubles doubles_of(const GstLineTotals& t) {
    return {t.taxable_value.to_double(), t.cgst_amount.to_double(), t.sgst_amount.to_double(),
            t.igst_amount.to_double()};
}
// GoogleTest finds this function by the type of its argument, so it must stay in the same
// namespace as LineDoubles. Without it a failed row would be printed as raw bytes.
void PrintTo(const LineDoubles& d, std::ostream* os) {
    *os << d.taxable_value << " " << d.cgst_amount << " " << d.sgst_amount << " " << d.igst_amount;
}

TEST(GstLineTotals, WorkedExamples) {
    // disc and rate are percentages. Last row: 3 x 33.335 is 100.005, less 10% is 90.0045, so the
    // taxable value is 90.00; 18% of that is 16.20, shared as 8.10 and 8.10.
    struct Case {
        Number q, p, disc, rate;
        bool same_state;
        LineDoubles out;
    } cases[] = {
        {1, 1, 0, 5, true, {1.00, 0.03, 0.02, 0}},
        {1, 0.1, 0, 5, true, {0.10, 0.01, 0.00, 0}},
        {2, 10.5, 0, 12, false, {21.00, 0, 0, 2.52}},
        {3, 33.335, 10, 18, true, {90.00, 8.10, 8.10, 0}},  // 90.0045 half-up
    };
    // same_state picks the tax columns: true splits the tax into CGST and SGST, false puts it
    // whole into IGST. The two halves must add up to the tax, so 0.05 is split as 0.03 and 0.02.
    for (const auto& c : cases) EXPECT_EQ(doubles_of(gst_line_totals(c.q, c.p, c.disc, c.rate, c.same_state)), c.out);
}

TEST(GstLineTotals, HalfUpBoundariesAndOddPaise) {
    struct Case {
        // Number lets one table mix doubles, texts and a null quantity, and the null makes the
        // whole line zero.
        Number q, p, disc, rate;
        bool same_state;
        LineDoubles out;
    } cases[] = {
        {3, 2.675, 0, 0, true, {8.03, 0, 0, 0}},            // 8.025: a double product would give 8.02
        {1, 2.675, 0, 0, false, {2.68, 0, 0, 0}},
        {1, -2.675, 0, 0, false, {-2.68, 0, 0, 0}},         // a half goes away from zero
        {1, 1, 0, 1, true, {1.00, 0.01, 0.00, 0}},          // tax 0.01: odd paisa to CGST
        {-1, 1, 0, 5, true, {-1.00, -0.03, -0.02, 0}},      // credit lines keep the same split
        {1, 10, 0, 0.1, true, {10.00, 0.01, 0.00, 0}},      // 0.01 tax
        {1, 10.05, 0, 5, true, {10.05, 0.25, 0.25, 0}},     // tax 0.5025 -> 0.50, split evenly
        {"2", "5.005", "", "", false, {10.01, 0, 0, 0}},    // texts; empty counts as 0
        {nullptr, 5, 0, 18, true, {0, 0, 0, 0}},
        {1, 100, 100, 18, false, {0, 0, 0, 0}},
        {1, 99.99, 12.5, 28, false, {87.49, 0, 0, 24.50}},  // 87.49125 -> 87.49; 24.4972 -> 24.50
    };
    for (const auto& c : cases) EXPECT_EQ(doubles_of(gst_line_totals(c.q, c.p, c.disc, c.rate, c.same_state)), c.out);
    // A text that is not a number is refused here, unlike in money, where "abc" shows as 0.00.
    // Only empty input counts as zero.
    EXPECT_THROW(gst_line_totals("abc", 1, 0, 5, true), std::invalid_argument);
}

// Long shortest forms whose products pass 28 digits (values from a 28-digit
// decimal calculator).
TEST(GstLineTotals, LongDigitInputs) {
    // Plain doubles, so each input is taken by its shortest decimal form: 1.0 / 3 is
    // 0.3333333333333333, times 3 is 0.9999999999999999, and that still rounds to 1.00.
    struct Case {
        double q, p, disc, rate;
        LineDoubles out;
    } cases[] = {
        {180.7263799239375, 18787.1027, 9.743057599473337, 12.0, {3064516.58, 183871.00, 183870.99, 0}},
        {0.1234567890123456, 1.234567890123456, 33.333, 18.0, {0.10, 0.01, 0.01, 0}},
        {87390.685238721, 29297.0, 33.333, 13.039572316218848, {1706865137.91, 111283957.00, 111283957.00, 0}},
        {1.0 / 3, 3.0, 0, 5.0, {1.00, 0.03, 0.02, 0}},
        {2.0 / 3, 1.5, 0, 0.01, {1.00, 0.00, 0.00, 0}},
    };
    // Same state throughout, so each row also checks how an odd paisa is shared. The quantity is
    // printed to tell the rows apart.
    for (const auto& c : cases) EXPECT_EQ(doubles_of(gst_line_totals(c.q, c.p, c.disc, c.rate, true)), c.out) << c.q;
}

// Prices as stored doubles with 16 or 17 digits, values on a paisa's half, and
// texts padded with tabs and no-break spaces (values from the 28-digit calculator).
TEST(GstLineTotals, LongStoredPricesHalvesAndPaddedTexts) {
    struct Case {
        // In the padded row the text is written as two joined literals because a hex escape would
        // otherwise swallow the digits 12 that follow it. A discount of one space counts as 0, as
        // an empty one does.
        Number q, p, disc, rate;
        bool same_state;
        LineDoubles out;
    } cases[] = {
        {3, 43.535000000001233, 10, 18, true, {117.54, 10.58, 10.58, 0}},
        {1, 0.1 + 0.2, 0, 5, true, {0.30, 0.01, 0.01, 0}},
        {7, 1234.5678901234567, 2.5, 12, true, {8425.93, 505.56, 505.55, 0}},
        {-2, 99.99499999999999, 0, 18, true, {-199.99, -18.00, -18.00, 0}},
        {1, -2.675, 0, 18, true, {-2.68, -0.24, -0.24, 0}},
        {4, 0.125, 0, 12, true, {0.50, 0.03, 0.03, 0}},
        {1, 0.005, 0, 100, true, {0.01, 0.01, 0.00, 0}},
        {1e6, 99999.99, 0, 28, true, {99999990000.00, 13999998600.00, 13999998600.00, 0}},
        {1, 1000000000.005, 0, 18, true, {1000000000.01, 90000000.00, 90000000.00, 0}},
        {0.001, 0.5, 0, 5, true, {0, 0, 0, 0}},
        {"\xc2\xa0" "12.5\xc2\xa0", " 1234.567\t", "2.5", "12", false, {15046.29, 0, 0, 1805.55}},
        {"2", "5.005", " ", "18", true, {10.01, 0.90, 0.90, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(doubles_of(gst_line_totals(c.q, c.p, c.disc, c.rate, c.same_state)), c.out);
}

TEST(PackagesIn, Table) {
    // The count is the first number that starts with a digit. Commas inside it are dropped, a
    // leading point is not part of it (".5 ton" gives 5), and a second point ends it ("7.25.5"
    // gives 7.25).
    std::pair<const char*, double> cases[] = {
        {"100 NOS", 100},  {"1,200 cartons", 1200}, {"12.5 bales", 12.5}, {"", 0},  {"Bales: 10", 10},
        {".5 ton", 5},     {"PKG 2 x 50", 2},       {"12. boxes", 12},   {"no digits", 0}, {"1,2,3,4", 1234},
        {"7.25.5", 7.25},
    };
    for (auto [in, out] : cases) EXPECT_EQ(packages_in(in), out) << in;
}

// ---- state codes -------------------------------------------------------------------

TEST(StateCode, Table) {
    // Case and outer spaces do not matter, but inner spaces must match exactly: "tamilnadu" and a
    // doubled space find nothing. An unknown name gives an empty code and no error.
    std::pair<const char*, const char*> cases[] = {
        {"  Tamil Nadu  ", "33"}, {"orissa", "21"}, {"tamilnadu", ""}, {"Tamil  Nadu", ""}, {"", ""},
        {"JAMMU & KASHMIR", "01"}, {"New Delhi", "07"}, {"Daman and Diu", "26"}, {"Ladakh", "38"},
        {"Texas", ""}, {"\xC2\xA0Kerala\xE3\x80\x80", "32"},  // NBSP and ideographic space trimmed
    };
    for (auto [in, out] : cases) EXPECT_EQ(state_code(in), out) << in;
    // The name comes back trimmed in its own spelling, and the code is added only when one is
    // found.
    EXPECT_EQ(state_with_code("Kerala"), "Kerala, Code : 32");
    EXPECT_EQ(state_with_code(" Ontario "), "Ontario");
    EXPECT_EQ(state_with_code(""), "");
    // No code 25 or 28; every code has its first name listed first.
    for (const auto& e : GST_STATE_CODES) {
        // Older names must therefore map to a code in use, as Daman and Diu does to 26 in the
        // table above.
        EXPECT_NE(e.code, "25");
        EXPECT_NE(e.code, "28");
    }
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

TEST(NumberArgument, AcceptsEveryIntegerType) {
    // These calls also have to compile: an integer type that fitted several Number constructors
    // equally well would be ambiguous.
    EXPECT_EQ(money(size_t(1500)), "1,500.00");
    EXPECT_EQ(money(int64_t(-7)), "-7.00");
    EXPECT_EQ(money(short(3)), "3.00");
    // An optional without a value counts as zero, like a null pointer.
    EXPECT_EQ(num(std::optional<double>()), "0");
    EXPECT_EQ(num(std::optional<double>(2.5)), "2.5");
    EXPECT_EQ(money(2.5f), "2.50");
    // Blank text is empty, not malformed, which is what lets a discount of " " pass as 0 in the
    // GST tests.
    EXPECT_TRUE(Number("  ").empty());
}

}  // namespace
}  // namespace vl
