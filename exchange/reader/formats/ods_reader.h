// OpenDocument spreadsheets (.ods): the member content.xml streamed through
// the XML parser.
//
// Every table is one sheet (titled by its name, else "Sheet"); its rows, at
// any depth, give rows; each direct cell of a row (covered cells too) gives
// a value by its value type: numbers (float, percentage, currency) as whole
// numbers when integral and below 10^15 in size, else decimals; dates
// (date-times when the text holds "T"); booleans; anything else the text of
// its paragraphs joined with line feeds and trimmed (null when empty),
// annotations left out. Row repeats count at most 1000 times and cell
// repeats at most 60; trailing empty cells are dropped, an empty row repeated
// counts once, and trailing empty rows end the sheet.
#pragma once

#include <string_view>

#include "exchange/reader/cell.h"

namespace vl::filereader {

// Throws ReadProblem "This OpenDocument (.ods) file could not be opened. Save
// it as .xlsx or .csv and try again." for any failure, past `limits` the
// too-many-cells sentence, and for elements nested past MAX_NESTING kTooDeep.
Sheets read_ods(std::string_view data, CellLimits limits);

}  // namespace vl::filereader
