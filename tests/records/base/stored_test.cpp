// The one conversion of stored columns into a record's values: exactly what
// was written, and a refusal of what cannot be a stored amount at all.
#include "records/base/stored.h"

#include <gtest/gtest.h>

#include <cmath>

#include "records/base/cursor.h"
#include "tests/support/temp_dir.h"

namespace vl::stored {
namespace {

TEST(StoredAmount, ExactlyWhatWasWritten) {
    EXPECT_EQ(amount(Value(2.675)), Decimal::from_text("2.675"));
    EXPECT_EQ(amount(Value(0.1 + 0.2)), Decimal::from_text("0.30000000000000004"));  // kept, not rounded
    EXPECT_EQ(amount(Value(int64_t(42))), Decimal(42));
    EXPECT_EQ(amount(Value("1.50")), Decimal::from_text("1.5"));
    EXPECT_EQ(amount(Value(" -7 ")), Decimal(-7));
    EXPECT_EQ(amount(Value()), Decimal());
    EXPECT_EQ(amount(Value("  ")), Decimal());
    EXPECT_FALSE(amount_or_null(Value()));
    EXPECT_EQ(*amount_or_null(Value(0.0)), Decimal());
    EXPECT_EQ(number(Value(10.5)), 10.5);
    EXPECT_EQ(number(Value("3")), 3.0);
}

TEST(StoredAmount, WhatCannotBeAStoredAmountIsRefused) {
    for (const Value& v : {Value("abc"), Value("1,000"), Value(HUGE_VAL), Value(-HUGE_VAL), Value(1e300), Value("1e40"),
                           Value(Blob{{'4', '2'}})})
        EXPECT_THROW(amount(v), BadStoredValue);
    EXPECT_THROW(number(Value("twelve")), BadStoredValue);
}

// What the books read: the Decimal of the very double, which gives that
// double back, whatever the double is.
TEST(StoredFloating, GivesTheSameDoubleBack) {
    EXPECT_EQ(floating(0.1 + 0.2), Decimal::from_text("0.30000000000000004"));
    EXPECT_EQ(floating(1234.565), Decimal::from_text("1234.565"));
    const double values[] = {0.0,     2.675,   -33.335, 0.1 + 0.2, 1234.565 * 82.5, 1.0 / 3, 1e15 + 0.5, 9007199254740993.0,
                             1e300,   -1e300,  4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 123456789.125};
    for (double v : values) EXPECT_EQ(floating(v).to_double(), v) << v;
    // Not a finite number (text another program left): beyond any double.
    EXPECT_EQ(floating(HUGE_VAL).to_double(), HUGE_VAL);
    EXPECT_EQ(floating(-HUGE_VAL).to_double(), -HUGE_VAL);
    EXPECT_EQ(floating(std::nan("")).to_double(), HUGE_VAL);
    EXPECT_EQ(floating(-std::nan("")).to_double(), HUGE_VAL);
}

TEST(StoredFloating, ReadsAColumnAsCursorRealDoes) {
    test::TempDir dir;
    auto db = Db::connect((dir / "t.db").string());
    Cursor c(*db, "SELECT 2.675, NULL, '1.50', 42, 'nan', 9e999");
    ASSERT_TRUE(c.next());
    EXPECT_EQ(floating(c, 0), Decimal::from_text("2.675"));
    EXPECT_EQ(floating(c, 1), Decimal());
    EXPECT_FALSE(floating_or_null(c, 1));
    EXPECT_EQ(*floating_or_null(c, 2), Decimal::from_text("1.5"));
    EXPECT_EQ(floating(c, 3), Decimal(42));
    EXPECT_EQ(floating(c, 4).to_double(), HUGE_VAL);
    EXPECT_EQ(floating(c, 5).to_double(), HUGE_VAL);
}

TEST(StoredValue, IdsTextAndFlags) {
    EXPECT_FALSE(id(Value()));
    EXPECT_EQ(*id(Value(int64_t(7))), 7);
    EXPECT_EQ(text(Value()), "");
    EXPECT_EQ(text(Value("x")), "x");
    EXPECT_TRUE(flag(Value(), true));
    EXPECT_FALSE(flag(Value(int64_t(0)), true));
    EXPECT_TRUE(flag(Value(int64_t(1)), false));
}

}  // namespace
}  // namespace vl::stored
