// Exact amounts written as text in tests: d("0.10") is one tenth, with none
// of a double's binary error.
#pragma once

#include "core/money/decimal.h"

namespace vl::test {

inline Decimal d(const char* text) { return Decimal::from_text(text); }

}  // namespace vl::test
