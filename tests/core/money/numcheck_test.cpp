/*
 * Checks the limits on quantity, rate and value, the exact sentence shown when one is broken, and
 * the line amount and Indian number text of numcheck. Each guard is run through refusal, which
 * turns a thrown UserError into its message, so one table can hold accepted and refused input side
 * by side. The messages are compared whole, so a change of wording must be made here too.
 */
#include "core/money/numcheck.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vl {
namespace {

// Returns the message of a refusal, or "" when f returns normally. Only UserError is caught;
// another exception escapes and fails the test.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

TEST(NumCheck, GuardTable) {
    struct Case {
        // The limits are inclusive: quantity 10,000,000, rate 100,000,000 and product
        // 5,000,000,000. 100,000 x 50,000 just passes; a rate of 50,001 gives 5,000,100,000 and is
        // refused.
        Number q, r;
        const char* what;
        const char* message;  // "" = accepted
    } cases[] = {
        {10'000'000.0, 1.0, "This line", ""},
        {10'000'000.01, 1.0, "This line",
         "This line: the quantity 1,00,00,000.01 is too large. Please check the Quantity box (it may hold a date, a "
         "phone number or the wrong digits)."},
        {100'000.0, 50'001.0, "This line",
         "This line: Quantity x Rate = 5,00,01,00,000.00, which is too large. Please check Quantity and Rate."},
        {100'000.0, 50'000.0, "This line", ""},  // exactly MAX_LINE is allowed
        {1.0, -1.0, "This line", "This line: quantity and rate cannot be negative."},
        {-0.001, 5.0, "Item Bolts", "Item Bolts: quantity and rate cannot be negative."},
        {1.0, 100'000'000.0, "This line", ""},
        {1.0, 100'000'000.5, "Item Nuts",
         "Item Nuts: the rate 10,00,00,000.50 is too large. Please check the Rate box."},
        // Negative is tested before size: a huge negative quantity reads as negative.
        {-1e12, 1e12, "This line", "This line: quantity and rate cannot be negative."},
        {"12", "3.5", "This line", ""},
        {"", "", "This line", ""},
        {"abc", 1.0, "This line", "This line: quantity and rate must be numbers."},
        {"nan", 1.0, "This line", "This line: quantity and rate must be numbers."},
        {"inf", 1.0, "This line",
         "This line: the quantity inf is too large. Please check the Quantity box (it may hold a date, a phone "
         "number or the wrong digits)."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal([&] { numcheck::guard(c.q, c.r, c.what); }), c.message);
    // Without a label the message speaks of "This line".
    EXPECT_EQ(refusal([] { numcheck::guard(-1, 1); }), "This line: quantity and rate cannot be negative.");
}

TEST(NumCheck, GuardValueTable) {
    struct Case {
        // The range runs from 0 to 5,000,000,000 with both ends allowed. A nan is refused too,
        // though it compares as neither below nor above a limit.
        Number v;
        const char* what;
        const char* message;
    } cases[] = {
        {-1.0, "Other charges", "Other charges -1.00 is outside the allowed range. Please check it."},
        {0.0, "Other charges", ""},
        {5'000'000'000.0, "Approximate value", ""},
        {5'000'000'000.01, "Approximate value",
         "Approximate value 5,00,00,00,000.01 is outside the allowed range. Please check it."},
        {"nan", "Freight:", "Freight: nan is outside the allowed range. Please check it."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal([&] { numcheck::guard_value(c.v, c.what); }), c.message);
    EXPECT_EQ(refusal([] { numcheck::guard_value(-2.5); }),
              "Approximate value -2.50 is outside the allowed range. Please check it.");
}

TEST(NumCheck, AmountIsHalfUpInDecimal) {
    EXPECT_EQ(numcheck::amount(3, 2.675), 8.03);  // 3 * 2.675 as doubles is 8.024999...
    EXPECT_EQ(numcheck::amount(1, -2.675), -2.68);
    // 0.5 x 0.01 is 0.005, a half in decimal, and goes up to 0.01.
    EXPECT_EQ(numcheck::amount("0.5", "0.01"), 0.01);
    EXPECT_EQ(numcheck::amount(0.1, 0.1), 0.01);
}

TEST(NumCheck, IndianNumbers) {
    // This text follows the double, so 1.005 gives 1.00. It also keeps the sign of an amount that
    // rounds to zero, "-0.00", which money does not.
    std::pair<double, const char*> cases[] = {
        {12345678.9, "1,23,45,678.90"}, {5000100000, "5,00,01,00,000.00"}, {999.5, "999.50"}, {-1, "-1.00"},
        {0.005, "0.01"}, {1.005, "1.00"}, {-0.001, "-0.00"},
    };
    for (auto [v, out] : cases) EXPECT_EQ(numcheck::indian(v), std::string(out)) << v;
}

}  // namespace
}  // namespace vl
