// Formulas that a workbook saved without their last result, worked out by a
// small arithmetic evaluator: numbers, cell references, + - * / with the
// usual precedence, unary signs, parentheses, SUM of one range and ROUND.
// The formula text is only ever parsed, never run: anything else (another
// function, another sheet, text, comparisons) gives no value.
//
// Pure; the lookup decides what a referenced cell holds. Thread-safe when
// the lookup is.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "exchange/reader/cell.h"

namespace vl::workbooks {

// The value of the cell at zero-based (row, col), looked up at `depth`.
using CellLookup = std::function<filereader::Cell(int row, int col, int depth)>;

// Nesting deeper than this gives no value.
inline constexpr int MAX_FORMULA_DEPTH = 6;

// The result of `formula` ("=ROUND(A1*B1,2)"), or no value.
std::optional<double> eval_formula(std::string_view formula, const CellLookup& lookup, int depth = 0);

// A double rounded to `places` (negative: tens, hundreds...) by its exact
// binary value, an exact tie going to the even neighbour.
double round_half_even(double value, int places);

}  // namespace vl::workbooks
