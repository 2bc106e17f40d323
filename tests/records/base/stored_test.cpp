// The one conversion of stored columns into a record's values: exactly what
// was written, and a refusal of what cannot be a stored amount at all.
#include "records/base/stored.h"

#include <gtest/gtest.h>

#include <cmath>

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
