// CSV, TSV and plain text files: decoded as decode_text says, the separator
// chosen by its score, read as CSV (double quotes around a field, a doubled
// quote inside standing for one, quoted fields may hold line breaks). Every
// field is text, not trimmed; a blank line is an empty row.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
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

// The records of CSV text that arrives in pieces (a large file read a piece
// at a time), exactly as read_csv reads the whole text: each complete record
// is handed on as soon as its line break has arrived, and only an unfinished
// record is kept. A record still unfinished past `max_record_bytes` (a quote
// that never closes swallowing the file) throws ReadProblem. Not thread-safe.
class CsvStream {
public:
    CsvStream(char sep, std::function<bool(CellRow&)> row, size_t max_record_bytes = 16u << 20);
    // Takes the next piece of decoded text; false once `row` asked to stop.
    bool feed(std::string_view text);
    // The end of the text: the record still open is handed on.
    bool finish();

private:
    // The length of the prefix of `text` made of whole records.
    size_t complete_prefix(std::string_view text) const;
    char sep_;
    std::function<bool(CellRow&)> row_;
    size_t max_;
    std::string pending_;
    bool stopped_ = false;
};

// The text reader: one sheet "Sheet1". Throws ReadProblem "The file is
// empty." for empty or blank text, the not-really-Excel sentence when the
// name ends in an Excel or OpenDocument extension and no row has more than
// one field, and the too-many-cells sentence past `limits`.
Sheets read_text(std::string_view filename, std::string_view data, CellLimits limits);

}  // namespace vl::filereader
