// Every rounding rule fed the same inputs: the values where the rules part
// ways (a product that lands on a half, halves that a double cannot hold, an
// exact binary half, and their negatives).
#include "core/money/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace vl {
namespace {

struct RuleInput {
    const char* name;
    Decimal exact;  // the value as the decimal rules take it
    double binary;  // the value as the double rules take it
};

struct RuleRow {
    RuleInput in;
    const char *document, *binary, *books, *returns;
};

RuleInput rule_times(const char* name, int q, double p) { return {name, Decimal(q) * Decimal::from_double(p), q * p}; }
RuleInput rule_plain(const char* name, double v) { return {name, Decimal::from_double(v), v}; }

TEST(RoundingRules, OneTableThroughEveryRule) {
    const RuleRow rows[] = {
        // 100.005 in decimal; the double product is the double nearest 100.005 (100.00499...).
        {rule_times("3 x 33.335", 3, 33.335), "100.01", "100.00", "100.00", "100.00"},
        {rule_plain("2.675", 2.675), "2.68", "2.67", "2.68", "2.68"},
        {rule_plain("1.005", 1.005), "1.01", "1.00", "1.00", "1.00"},
        {rule_plain("0.125", 0.125), "0.13", "0.12", "0.12", "0.12"},
        {rule_plain("2.665", 2.665), "2.67", "2.67", "2.66", "2.66"},
        {rule_plain("0.005", 0.005), "0.01", "0.01", "0.00", "0.00"},
        {rule_times("-3 x 33.335", -3, 33.335), "-100.01", "-100.00", "-100.00", "-100.00"},
        {rule_plain("-2.675", -2.675), "-2.68", "-2.67", "-2.68", "-2.68"},
        {rule_plain("-1.005", -1.005), "-1.01", "-1.00", "-1.00", "-1.00"},
        {rule_plain("-0.125", -0.125), "-0.13", "-0.12", "-0.12", "-0.12"},
        {rule_plain("1234.5", 1234.5), "1234.50", "1234.50", "1234.50", "1234.50"},
        {rule_plain("0", 0.0), "0.00", "0.00", "0.00", "0.00"},
    };
    for (const RuleRow& r : rows) {
        SCOPED_TRACE(r.in.name);
        EXPECT_EQ(rounding::document(r.in.exact).to_string(), r.document);
        EXPECT_EQ(rounding::binary(r.in.binary).to_string(), r.binary);
        EXPECT_EQ(rounding::books(r.in.binary).to_string(), r.books);
        EXPECT_EQ(rounding::returns(r.in.exact).to_string(), r.returns);
    }
}

TEST(RoundingRules, OtherPlacesKeepTheirRule) {
    // A round-off to whole units, half-up; a rate to 6 places and a quantity
    // to 3 by the binary value; a return's quantity to 3 places half-even.
    EXPECT_EQ(rounding::document_to(Decimal::from_text("1234.50"), 0), Decimal(1235));
    EXPECT_EQ(rounding::document_to(Decimal::from_text("-1234.50"), 0), Decimal(-1235));
    EXPECT_EQ(rounding::document_to(Decimal::from_text("1234.49"), 0), Decimal(1234));
    EXPECT_EQ(rounding::binary_to(83.1234565, 6), 83.123457);
    EXPECT_EQ(rounding::binary_to(2.0005, 3), 2.001);  // the double is 2.00050000000000016...
    EXPECT_EQ(rounding::returns_to(Decimal::from_text("2.0005"), 3), Decimal::from_text("2.000"));
    EXPECT_EQ(rounding::returns_to(Decimal::from_text("2.0015"), 3), Decimal::from_text("2.002"));
}

TEST(RoundingRules, ImpossibleAmountsAreRefused) {
    EXPECT_THROW(rounding::binary(std::nan("")), std::domain_error);
    EXPECT_THROW(rounding::books(HUGE_VAL), std::domain_error);
    EXPECT_THROW(rounding::document(Decimal::from_text("1e30")), std::overflow_error);
    EXPECT_THROW(rounding::books(1e300), std::overflow_error);
}

TEST(MoneyValue, ExactOnlyForWholePaise) {
    EXPECT_EQ(Money::exact(Decimal::from_text("12.50"))->paise(), 1250);
    EXPECT_EQ(Money::exact(Decimal::from_text("-0.05"))->paise(), -5);
    EXPECT_EQ(Money::exact(Decimal::from_text("1e3"))->paise(), 100000);
    EXPECT_FALSE(Money::exact(Decimal::from_text("1.005")));
    EXPECT_FALSE(Money::exact(Decimal::from_text("1e30")));
    EXPECT_EQ(Money::from_paise(-5).to_string(), "-0.05");
    EXPECT_EQ(Money::from_paise(123456).to_double(), 1234.56);
    EXPECT_EQ((Money::from_paise(10) + Money::from_paise(20)).to_double(), 0.3);
    EXPECT_THROW(Money::from_paise(Money::kLimit) + Money::from_paise(1), std::overflow_error);
}

}  // namespace
}  // namespace vl
