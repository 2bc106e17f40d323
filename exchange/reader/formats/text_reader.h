// CSV, TSV and plain text files: decoded as decode_text says, the separator
// chosen by its score, read as CSV (double quotes around a field, a doubled
// quote inside standing for one, quoted fields may hold line breaks). Every
// field is text, not trimmed; a blank line is an empty row.
#pragma once

#include <functional>
#include <string_view>

#include "exchange/reader/cell.h"

namespace vl::filereader {

// Among the first 30 non-blank lines, each candidate in the order comma,
// semicolon, tab, vertical bar splits every line alone as one CSV record;
// piece counts above 1 take part; `common` is the most frequent of them (of
// two equally frequent, the larger); the score is 10 x the lines with
// `common` pieces + `common`. The highest score wins, an earlier candidate on
// a tie; comma when none scores.
char choose_separator(std::string_view text);

// Streams the records of `text`; `row` returns false to stop.
void read_csv(std::string_view text, char sep, const std::function<bool(CellRow&)>& row);

// The text reader: one sheet "Sheet1". Throws ReadProblem "The file is
// empty." for empty or blank text, and the not-really-Excel sentence when the
// name ends in an Excel or OpenDocument extension and no row has more than
// one field.
Sheets read_text(std::string_view filename, std::string_view data);

}  // namespace vl::filereader
