// Rows built by hand, for testing code that reads database rows without a
// database behind them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"

namespace vl::test {

// A row with these columns and values, in this order.
Row make_row(const std::vector<std::pair<std::string, Value>>& cells);

}  // namespace vl::test
