/*
 * Tests decimal arithmetic for money, and the rounding and printing of doubles beside it. A
 * Decimal is a whole coefficient with a power-of-ten exponent, made from text or from the shortest
 * text of a double, and it keeps at most 28 significant digits. round_double and format_fixed work
 * on the exact binary value instead, so the two ways can differ by a paisa on the same number.
 * Many tables check the exponent as well as the text, because equal values can be held with
 * different exponents.
 */
#include "core/money/decimal.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <random>
#include <vector>
#include <cmath>
#include <string>

namespace vl {
namespace {

// Short form for the tables; a text that is not a number throws, so a mistyped row cannot pass as
// zero.
Decimal D(const char* s) { return Decimal::from_text(s); }

// The worked values first: the same texts through both roundings.
TEST(Decimal, WorkedValuesOfBothRoundings) {
    // The double nearest 2.675 lies slightly below it. Its shortest text is still "2.675", a tie
    // that half-up takes to 2.68, while the exact value rounds to 2.67. 0.125 is held exactly, so
    // there the two differ only in the tie rule: 0.13 against the even 0.12.
    struct Case {
        double stored;
        const char* half_up;     // decimal half-up from the shortest text
        double plain;            // the exact double rounded, ties to even
    } cases[] = {
        {2.675, "2.68", 2.67},   {-2.675, "-2.68", -2.67}, {1.005, "1.01", 1.0},
        {0.005, "0.01", 0.01},   {90.0045, "90.00", 90.0}, {2.665, "2.67", 2.67},
        {8.025, "8.03", 8.03},   {-0.005, "-0.01", -0.01}, {0.125, "0.13", 0.12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(Decimal::from_double(c.stored).round(2, Rounding::half_up).to_string(), c.half_up);
        EXPECT_EQ(round_double(c.stored, 2), c.plain);
    }
}

TEST(Decimal, ShortestFormOfStoredDoubles) {
    // Text comes out in plain digits without an exponent, for 1e20 and 1.5e-7 too, and negative
    // zero loses its sign. 0.1 + 0.2 shows all 17 digits, because fewer would name a different
    // double.
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {2.675, "2.675"}, {0.1, "0.1"}, {1.005, "1.005"}, {-0.0, "0"}, {1e20, "100000000000000000000"},
        {1.5e-7, "0.00000015"}, {0.1 + 0.2, "0.30000000000000004"}, {123456.789, "123456.789"},
        {-7.0, "-7"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decimal::from_double(c.v).to_string(), c.text) << c.v;
    // NaN and infinity have no decimal digits, so they throw.
    EXPECT_THROW(Decimal::from_double(NAN), std::domain_error);
    EXPECT_THROW(Decimal::from_double(INFINITY), std::domain_error);
}

TEST(Decimal, ParseKeepsTextAsWritten) {
    // Trailing zeros are part of the value as written: "1.50" stays "1.50". A plus sign and extra
    // leading zeros go, and an exponent is worked in, so "1.25E-2" becomes "0.0125". Thousands
    // separators are refused, not skipped.
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"1.50", "1.50"}, {" 7 ", "7"}, {"-3", "-3"}, {"+4.0", "4.0"}, {".5", "0.5"}, {"5.", "5"},
        {"2e3", "2000"}, {"1.25E-2", "0.0125"}, {"0000.10", "0.10"},
        {"", nullptr}, {"abc", nullptr}, {"1,000", nullptr}, {"1.2.3", nullptr}, {"inf", nullptr},
        {"nan", nullptr}, {"1e", nullptr}, {"-", nullptr}, {".", nullptr}, {"0x10", nullptr},
    };
    for (const auto& c : cases) {
        auto d = Decimal::parse(c.in);
        if (!c.out) {
            EXPECT_FALSE(d.has_value()) << c.in;
        } else {
            // Has to stop the test on an empty result, because d is followed on the next line.
            ASSERT_TRUE(d.has_value()) << c.in;
            EXPECT_EQ(d->to_string(), c.out) << c.in;
        }
    }
    // parse returns an empty result for bad text; from_text throws.
    EXPECT_THROW(Decimal::from_text("12abc"), std::invalid_argument);
}

// One table per rounding rule: negatives and exact .5 boundaries.
TEST(Decimal, HalfUpToPaise) {
    // Ties go away from zero, so -2.675 becomes -2.68. The written digits decide:
    // 2.6749999999999998 is below the tie and gives 2.67. A negative amount that rounds to nothing
    // loses its sign, a carry may lengthen the number (99.995 to 100.00), and missing places are
    // filled with zeros.
    std::pair<const char*, const char*> cases[] = {
        {"2.675", "2.68"},   {"-2.675", "-2.68"}, {"2.665", "2.67"},   {"-2.665", "-2.67"},
        {"0.005", "0.01"},   {"-0.005", "-0.01"}, {"0.0049999", "0.00"}, {"-0.0049999", "0.00"},
        {"99.995", "100.00"}, {"-99.995", "-100.00"}, {"2.6749999999999998", "2.67"}, {"0", "0.00"},
        {"12", "12.00"},     {"1.1", "1.10"},     {"90.0045", "90.00"}, {"0.015", "0.02"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(D(in).to_fixed(2, Rounding::half_up), out) << in;
}

TEST(Decimal, HalfEvenToPaise) {
    // Only an exact tie looks at the digit before it: 2.665 goes down to 2.66 and 2.675 up to
    // 2.68, but 2.6651 is past the tie and gives 2.67.
    std::pair<const char*, const char*> cases[] = {
        {"2.675", "2.68"}, {"2.665", "2.66"}, {"-2.665", "-2.66"}, {"-2.675", "-2.68"},
        {"0.125", "0.12"}, {"0.135", "0.14"}, {"-0.125", "-0.12"}, {"2.6651", "2.67"},
        {"0.005", "0.00"}, {"0.015", "0.02"}, {"-0.015", "-0.02"}, {"1.0049", "1.00"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(D(in).to_fixed(2, Rounding::half_even), out) << in;
}

TEST(Decimal, DirectedRoundings) {
    // down cuts towards zero and up goes away from it, while floor and ceiling go by value, so the
    // sign changes which of them agree. A dropped digit of zero moves nothing: 2.670 stays 2.67
    // even with up.
    struct Case {
        const char* in;
        Rounding mode;
        const char* out;
    } cases[] = {
        {"2.679", Rounding::down, "2.67"},     {"-2.679", Rounding::down, "-2.67"},
        {"2.671", Rounding::up, "2.68"},       {"-2.671", Rounding::up, "-2.68"},
        {"2.679", Rounding::floor, "2.67"},    {"-2.671", Rounding::floor, "-2.68"},
        {"2.671", Rounding::ceiling, "2.68"},  {"-2.679", Rounding::ceiling, "-2.67"},
        {"2.670", Rounding::up, "2.67"},       {"-2.670", Rounding::floor, "-2.67"},
    };
    for (const auto& c : cases) EXPECT_EQ(D(c.in).to_fixed(2, c.mode), c.out) << c.in;
}

TEST(Decimal, RoundToWholeUnitsAndTens) {
    std::pair<const char*, const char*> half_up[] = {
        {"1234.5", "1235"}, {"-1234.5", "-1235"}, {"1234.49", "1234"}, {"0.5", "1"}, {"-0.5", "-1"}};
    for (auto [in, out] : half_up) EXPECT_EQ(D(in).round(0, Rounding::half_up).to_string(), out) << in;
    // Negative places round to the left of the point, here to tens. Both are ties: half-up takes
    // 1235 to 1240, half-even takes 1225 to 1220.
    EXPECT_EQ(D("1235").round(-1, Rounding::half_up).to_double(), 1240.0);
    EXPECT_EQ(D("1225").round(-1, Rounding::half_even).to_double(), 1220.0);
}

TEST(Decimal, PlainRoundingOfDoubles) {
    // Ties to even apply to the exact binary value: 0.125 and 0.375 are real ties and give 0.12
    // and 0.38. 0.0005 is held slightly above its text, so it is no tie and goes up to 0.001.
    struct Case {
        double v;
        int places;
        double out;
    } cases[] = {
        {2.675, 2, 2.67},  {-2.675, 2, -2.67}, {1.005, 2, 1.0},   {0.125, 2, 0.12}, {0.375, 2, 0.38},
        {-0.125, 2, -0.12}, {2.5, 0, 2.0},     {3.5, 0, 4.0},     {-2.5, 0, -2.0},  {0.0005, 3, 0.001},
        {27784.800000001, 3, 27784.8}, {1235.0, -1, 1240.0}, {1225.0, -1, 1220.0}, {0.1 + 0.2, 2, 0.3},
    };
    for (const auto& c : cases) EXPECT_EQ(round_double(c.v, c.places), c.out) << c.v << " " << c.places;
    // NaN comes back as NaN here, where Decimal::from_double throws.
    EXPECT_TRUE(std::isnan(round_double(NAN, 2)));
}

TEST(Decimal, FormatFixedIsExactBinary) {
    // No detour through the shortest text: the double for 2.675 is below the tie and the one for
    // 0.005 above it, hence 2.67 but 0.01.
    EXPECT_EQ(format_fixed(2.675, 2), "2.67");
    EXPECT_EQ(format_fixed(0.005, 2), "0.01");
    EXPECT_EQ(format_fixed(-0.001, 2), "0.00");  // never "-0.00"
    EXPECT_EQ(format_fixed(1e21, 2), "1000000000000000000000.00");
    EXPECT_EQ(format_fixed(-1234.5, 2), "-1234.50");
}

// Sums of money below 10^15 with up to three places take a shorter way to
// their text; it must give the general conversion's text to the digit:
// ties of the exact binary value to even, no "-0", on either side of 10^15.
TEST(Decimal, FormatFixedOfMoneyMatchesTheGeneralConversion) {
    // The reference answer. to_chars writes no closing zero, so the text ends at r.ptr. The minus
    // goes only if everything else is zeros and a point: "-0.00" becomes "0.00", while "-0.01"
    // keeps it.
    auto general = [](double v, int places) {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
        std::string t(buf, r.ptr);
        if (t[0] == '-' && t.find_first_not_of("-0.") == std::string::npos) t.erase(0, 1);
        return t;
    };
    // The fixed seed lets a failure be repeated.
    std::mt19937_64 rng(7);
    // 1e15 - 0.125 is the last double below 10^15. With no places it rounds up to 10^15 and gains
    // a digit; with two, its .875 is a tie.
    std::vector<double> values = {0.0, -0.0, 0.005, -0.005, 0.015, 2.675, 0.125, 0.375, -0.125, 0.0005, 0.0015,
                                  1e-300, -5e-324, 999999999999999.9, 1e15, -1e15, 1e15 - 0.125, 123456789.995};
    for (int i = 0; i < 20000; ++i) {
        values.push_back(double(int64_t(rng() % 2000000000000) - 1000000000000) / 100.0);  // paise
        values.push_back(double(int64_t(rng() % 2000001) - 1000000) / 8.0);                // exact halves and eighths
        // Up to 53 random bits scaled by 2^-60 to 2^9, which gives sizes from tiny fractions to
        // well past 10^15.
        values.push_back(std::ldexp(double(rng() >> 11), int(rng() % 70) - 60) * (rng() & 1 ? -1 : 1));
    }
    // Four places go beyond the three of the shorter way. The ASSERT ends the test at the first
    // difference, since there are some 300,000 comparisons.
    for (double v : values)
        for (int places = 0; places <= 4; ++places)
            ASSERT_EQ(format_fixed(v, places), general(v, places)) << v << " with " << places << " places";
}

TEST(Decimal, ArithmeticKeepsTwentyEightDigits) {
    EXPECT_EQ((D("1") / D("3")).to_string(), "0.3333333333333333333333333333");
    EXPECT_EQ((D("2") / D("3")).to_string(), "0.6666666666666666666666666667");
    EXPECT_EQ((D("-2") / D("3")).to_string(), "-0.6666666666666666666666666667");
    EXPECT_EQ((D("10") / D("100")).to_string(), "0.1");
    EXPECT_EQ((D("0.05") / D("2")).to_string(), "0.025");
    // A sum past 28 digits rounds its last digit half-even.
    EXPECT_EQ((D("1234567890123456789012345678") + D("0.5")).to_string(), "1234567890123456789012345678");
    // The sum ends in 679.5, and the tie goes to the even 680; the one above ends in 678.5 and
    // stays at 678.
    EXPECT_EQ((D("1234567890123456789012345678") + D("1.5")).to_string(), "1234567890123456789012345680");
    // Products of long shortest forms go through the wide path.
    Decimal a = D("0.1234567890123456"), b = D("1.234567890123456");
    // Two coefficients of 16 digits multiply to 31 digits, of which 28 are kept.
    EXPECT_EQ((a * b).to_string(), "0.1524157875323881726870921384");
    EXPECT_EQ((a * b * D("0.9876543210987654")).round(2, Rounding::half_up).to_string(), "0.15");
    // Holds because each double enters as its shortest text; added as doubles they give
    // 0.30000000000000004.
    EXPECT_EQ(Decimal::from_double(0.1) + Decimal::from_double(0.2), D("0.3"));
    // Equality goes by value, although the two exponents differ.
    EXPECT_EQ(D("1.50"), D("1.5"));
    EXPECT_LT(D("-0.01"), D("0"));
    EXPECT_GT(D("100"), D("99.999"));
    EXPECT_THROW(D("1") / D("0"), std::domain_error);
    // Numbers far apart: the small one only decides rounding.
    EXPECT_EQ((D("1e30") + D("1e-30")).to_string(), "1000000000000000000000000000000");
    // The exact difference would need 60 digits, so it rounds back to 10^30.
    EXPECT_EQ((D("1e30") - D("1e-30")).to_double(), 1e30);
}

// An exact quotient keeps the exponent nearest the ideal one (dividend's less
// divisor's): trailing zeros go only down to it. Divisors of twos and fives,
// small and large, and quotients that pass 28 digits.
TEST(Decimal, QuotientsKeepTheExponentNearestTheIdeal) {
    // For 100 / 0.01 the ideal exponent is 0 - (-2) = 2, so 10000 is held as 100 with exponent 2.
    // For 1E+30 / 4 the ideal is 30, but a quarter needs two more digits, which gives 25 with
    // exponent 28. In the last row the 29 digits end in 5, and the tie carries up to 5 followed by
    // zeros.
    struct Case {
        const char *a, *b, *text;
        int exponent;
    } cases[] = {
        {"10", "100", "0.1", -1},
        {"1000", "100", "10", 0},
        {"1.00", "2", "0.50", -2},
        {"-7.5", "2.5", "-3", 0},
        {"2.50", "-0.5", "-5.0", -1},
        {"-0.05", "2", "-0.025", -3},
        {"1", "8", "0.125", -3},
        {"1", "1024", "0.0009765625", -10},
        {"1", "2048", "0.00048828125", -11},
        {"3", "1600", "0.001875", -6},
        {"7", "3125", "0.00224", -5},
        {"100", "0.01", "10000", 2},
        {"5", "0.2", "25", 0},
        {"1E+30", "4", "250000000000000000000000000000", 28},
        {"90.0045", "100", "0.900045", -6},
        {"-0.0001", "10000", "-0.00000001", -8},
        {"12345678901234567890123456.78", "100", "123456789012345678901234.5678", -4},
        {"1234567890123456789012345678", "1000", "1234567890123456789012345.678", -3},
        {"9999999999999999999999999998", "2", "4999999999999999999999999999", 0},
        // 29 digits: the half goes to the even digit.
        {"9999999999999999999999999999", "2", "5000000000000000000000000000", 0},
        {"-9999999999999999999999999999", "0.2", "-50000000000000000000000000000", 1},
    };
    for (const auto& c : cases) {
        Decimal q = D(c.a) / D(c.b);
        EXPECT_EQ(q.to_string(), c.text) << c.a << " / " << c.b;
        // The text cannot show this: 25 with exponent 28 and 250 with exponent 27 print alike.
        EXPECT_EQ(q.exponent(), c.exponent) << c.a << " / " << c.b;
    }
}

TEST(Decimal, ProductsAtTheTwentyEightDigitEdge) {
    // Exponents add up until the product passes 28 digits; then digits are dropped and the
    // exponent grows by as many. 999999999999999 squared has 30 digits, so two go and the exponent
    // is 2. The row with 4999999999999999999999999999.5 is rounded on entry: its 29 digits become
    // 5 followed by 27 zeros before the multiplication, hence 10 to the 28th and not a row of
    // nines.
    struct Case {
        const char *a, *b, *text;
        int exponent;
    } cases[] = {
        {"99999999999999", "99999999999999", "9999999999999800000000000001", 0},
        {"999999999999999", "999999999999999", "999999999999998000000000000000", 2},
        {"-999999999999999", "999999999999999", "-999999999999998000000000000000", 2},
        {"9223372036854775807", "2", "18446744073709551614", 0},
        {"9223372036854775808", "9223372036854775808", "85070591730234615865843651860000000000", 10},
        {"9999999999999999999999999999", "9", "89999999999999999999999999990", 1},
        {"4999999999999999999999999999.5", "2", "10000000000000000000000000000", 1},
        {"-0.5", "0.5", "-0.25", -2},
        {"0.0000000001", "0.0000000001", "0.00000000000000000001", -20},
    };
    for (const auto& c : cases) {
        Decimal p = D(c.a) * D(c.b);
        EXPECT_EQ(p.to_string(), c.text) << c.a << " * " << c.b;
        EXPECT_EQ(p.exponent(), c.exponent) << c.a << " * " << c.b;
    }
}

// A stored double enters as the digits of its shortest text, with that text's
// exponent: whole numbers written with an exponent ("1e+05") keep it.
TEST(Decimal, StoredDoublesEnterAsTheirShortestDigits) {
    // The shorter spelling wins, and plain digits win a draw. 100000 is longer than "1e+05", so it
    // enters as 1 with exponent 5, while 10000 is as long as "1e+04" and stays whole. In the same
    // way 1200000 stays whole, but 12000000 becomes 12 with exponent 6.
    struct Case {
        double v;
        long long coefficient;
        int exponent;
    } cases[] = {
        {100000.0, 1, 5},
        {10000.0, 10000, 0},
        {1200000.0, 1200000, 0},
        {12000000.0, 12, 6},
        {1e15, 1, 15},
        {1e20, 1, 20},
        {9007199254740991.0, 9007199254740991, 0},
        {9007199254740992.0, 9007199254740992, 0},
        {-0.0, 0, 0},
        {0.1, 1, -1},
        {33.335, 33335, -3},
        {-2.675, -2675, -3},
        {123456.789, 123456789, -3},
        {0.1 + 0.2, 30000000000000004, -17},
        {43.535000000001233, 4353500000000123, -14},
        {0.00012345678901234567, 12345678901234567, -20},
        {562949953421312.25, 5629499534213122, -1},  // two equally short texts: the even one
        {1e-5, 1, -5},
        {1.5e-7, 15, -8},
        {5e-324, 5, -324},
    };
    for (const auto& c : cases) {
        Decimal d = Decimal::from_double(c.v);
        // Compared inside EXPECT_TRUE, so the test framework does not have to print the
        // coefficient.
        EXPECT_TRUE(d.coefficient() == c.coefficient) << c.v;
        EXPECT_EQ(d.exponent(), c.exponent) << c.v;
    }
}

TEST(Decimal, LongTextsRoundToTwentyEightDigits) {
    // Leading zeros do not count as digits, so the tiny number keeps all of its own. In the row of
    // nines ending in 5 the tie carries through every digit; the result has 29 digits again and
    // loses one more zero, which makes the exponent 2 instead of 1. The last row ends in 85, and
    // its tie stays at the even 8.
    struct Case {
        const char *in, *text;
        int exponent;
    } cases[] = {
        {"1234567890123456789", "1234567890123456789", 0},
        {"12345678901234567890", "12345678901234567890", 0},
        {"-18446744073709551616", "-18446744073709551616", 0},
        {"123456789012345678901234567890123456", "123456789012345678901234567900000000", 8},
        {"1234567890123456789012345678901234567", "1234567890123456789012345679000000000", 9},
        {"0.0000000000000000000000000000000000000012345", "0.0000000000000000000000000000000000000012345", -43},
        {"99999999999999999999999999995", "100000000000000000000000000000", 2},
        {"-99999999999999999999999999985", "-99999999999999999999999999980", 1},
    };
    for (const auto& c : cases) {
        Decimal d = D(c.in);
        EXPECT_EQ(d.to_string(), c.text) << c.in;
        EXPECT_EQ(d.exponent(), c.exponent) << c.in;
    }
}

TEST(Decimal, ToDoubleIsCorrectlyRounded) {
    EXPECT_EQ(D("0.3").to_double(), 0.3);
    EXPECT_EQ(D("2.68").to_double(), 2.68);
    EXPECT_EQ(D("-90.00").to_double(), -90.0);
    // The largest double must come back as itself and not overflow to infinity; 1e-320 below tests
    // the other end, where doubles have fewer bits.
    EXPECT_EQ(D("1.7976931348623157e308").to_double(), DBL_MAX);
    EXPECT_EQ(D("123456789012345678901234567.8").to_double(), 123456789012345678901234567.8);
    EXPECT_EQ(D("1e-320").to_double(), 1e-320);
    EXPECT_EQ(D("0.1234567890123456789").to_double(), 0.1234567890123456789);
    // The fraction is cut off; rounding would give ...568. The number is above 2^53 and odd, so a
    // detour through a double would lose its last digit.
    EXPECT_EQ(D("12345678901234567.5").to_int64(), 12345678901234567LL);
}

}  // namespace
}  // namespace vl
