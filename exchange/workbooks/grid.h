// One worksheet as the workbook readers see it: rows from the sheet's first
// row, each exactly MAX_COLS stored values, at most MAX_SHEET_ROWS rows, the
// empty rows at the end dropped. A formula saved without its result is
// worked out (exchange/workbooks/formula.h) when the sheet's formulas are
// used; a text of only "#" (a column too narrow for its number) is empty.
//
// Pure and thread-safe, apart from sheet_grid, which reads the workbook it is
// given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "exchange/reader/cell.h"
#include "exchange/reader/xlsx/xlsx_reader.h"
#include "exchange/workbooks/cells.h"

namespace vl::workbooks {

using Row = std::vector<Cell>;
using Grid = std::vector<Row>;

// The grid of `sheet`; with `use_formulas` its formula texts fill the empty
// cells that hold one.
Grid grid(const filereader::Sheet& sheet, bool use_formulas = true);

// The grid of the workbook's sheet `index`, read only as far as the grid looks
// (its first MAX_SHEET_ROWS rows and MAX_COLS columns with their formulas):
// nothing past that is kept in memory. Throws what the reader throws.
Grid sheet_grid(filereader::xlsx::Workbook& book, size_t index);

// The cell at (row, col), or an empty one outside the grid.
const Cell& at(const Grid& g, int row, int col);
// Whether every cell of the row has empty text.
bool row_blank(const Row& r);

// The non-empty texts of the text cells of the grid's first `rows` rows, in
// reading order, joined by single spaces: what the readers look in to tell
// what kind of sheet it is.
std::string first_rows_text(const Grid& g, int rows);

}  // namespace vl::workbooks
