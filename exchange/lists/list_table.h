// A person's own list of customers, suppliers, items, sales or purchase
// bills, read as a stream: the header row first, then the data rows one by
// one, never the whole file, so that lists up to the 2 GB upload limit are
// previewed and imported with a progress bar.
//
// The kind of file is told from its content by the universal file reader
// (exchange/reader): an .xlsx workbook is streamed row by row (first sheet,
// stored values), a CSV or other text file is read a MiB at a time (UTF-8
// with or without its mark, else Windows-1252; comma, semicolon or tab), and
// the other sheet kinds (.xls, .ods, HTML, JSON) are converted to an xlsx
// workbook first, the only ones read whole. Blank rows are dropped
// everywhere and count nowhere.
//
// Then the column guess, the cell, number and date rules of the lists, and
// the records of one list kind (exchange/records).
//
// A Table belongs to one thread. Every function throws ImportError with a
// sentence for the person when the file cannot serve as a list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "exchange/reader/cell.h"
#include "exchange/records/records.h"

namespace vl::exchange {

using filereader::Cell;
using filereader::CellRow;

// The most columns a list may have: as many as a worksheet holds. A wider
// heading row is refused, since every pass pads each row to its width and
// the column page offers each column for each field.
inline constexpr size_t kMaxColumns = 16384;
inline constexpr const char* kTooManyColumns =
    "This list has more than 16,384 columns, more than a spreadsheet can hold, so it cannot be read. Keep only the "
    "list's own columns, save it again and try once more.";

// Field key -> column index, or none when no header fits. An earlier field
// wins a contested column, a label beats the synonyms, and an earlier synonym
// a later one; of several equal columns the leftmost.
using Mapping = std::map<std::string, std::optional<int>>;

class Table {
public:
    // Opens and sniffs the file at `path` (`filename` as the person named
    // it; `size` its bytes, 0 when unknown). Throws ImportError: "The file
    // has no rows.", "This file is a <kind> file, not a spreadsheet. ...",
    // kTooManyColumns, the too-many-cells sentence for a sheet kind read
    // whole that is larger than its cells may be, and, for a text file, the
    // sentence of a line longer than 128 MB (also from every pass).
    Table(const std::filesystem::path& path, std::string_view filename, uint64_t size);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The heading row, each cell as trimmed text, found among the first ten
    // non-empty rows: the first row that names the most columns the way the
    // lists' fields are named ("Name", "GSTIN", "Qty", ...), so that title
    // rows above it (a merged title, "Prepared by", a company name or a date
    // beside the list's name) are passed over. When no row names one, the
    // first row that fills more than one cell, a row holding only text
    // before one holding a number or a date; else the first row, so a list
    // of one column keeps its first row. A heading keeps at most its first
    // 1024 characters.
    const std::vector<std::string>& headers() const { return headers_; }
    bool excel() const { return excel_; }
    // Text files: "utf-8-sig", "utf-8" or "cp1252"; empty for workbooks.
    const std::string& encoding() const { return encoding_; }
    char delimiter() const { return delimiter_; }
    const std::string& name() const { return name_; }

    // Each data row after the header row, padded with empty cells or cut to
    // the header's width; `row` returns false to stop. Reads the file anew.
    // The rows after the last record are no records: rows of sums (the first
    // filled cell says "Total", "Grand Total", "Sub total"), the notes of
    // one cell below such a row ("Prepared by: Ravi"), and, given the
    // confirmed `mapping`, rows that fill none of its columns. Such rows
    // followed by a record are handed on as they are.
    void rows(const std::function<bool(CellRow&)>& row, const Mapping* mapping = nullptr);
    // The first `count` data rows.
    std::vector<CellRow> sample(int count);
    // How far through the file the last row handed out was, 0 to 1.
    double fraction() const { return fraction_; }

private:
    // Every non-empty row of the file from the top, header included.
    void raw_rows(const std::function<bool(CellRow&)>& row);
    // The converted workbook, removed with the table (also when the table
    // is refused after the conversion).
    struct Scratch {
        std::filesystem::path path;
        ~Scratch();
    };
    Scratch converted_;
    std::filesystem::path path_;  // the file read (the converted workbook for .xls and the like)
    std::string name_;
    uint64_t size_ = 0;
    bool excel_ = false;
    std::string encoding_;
    char delimiter_ = ',';
    std::vector<std::string> headers_;
    size_t header_at_ = 0;  // the heading row among the non-empty rows
    double fraction_ = 0;
};

Mapping guess_mapping(std::string_view kind, const std::vector<std::string>& headers);

// One cell for a record: no column, a column past the row's end or an empty
// cell gives empty text; a whole-valued decimal its whole number ("5"); a
// date or date-time stays a date; anything else its trimmed text.
Cell row_cell(const CellRow& row, std::optional<int> index);
// The cell as text (a date as its ISO date and time).
std::string cell_text(const Cell& c);

// A number from a cell, or none for an empty one. Text loses every ",", "₹"
// and "%" and is read as a decimal number (sign and exponent allowed).
// Throws ImportError "{label} "{value}" is not a number".
std::optional<double> number_in_cell(const Cell& value, std::string_view label);

// An ISO date from a cell: a workbook date; a five-digit day number (day 0 is
// 30 December 1899); else the first of thirteen day-first, then year-first
// forms that reads the whole text with a year from 1990 to 2100. Throws
// ImportError "no date" or "wrong date "{text}" (use DD-MM-YYYY)".
std::string parse_date(const Cell& value);

// The record stream of one list kind from its data rows and the confirmed
// column map: one party or item record per row; one bill record per run of
// adjacent rows with the same bill number and party. Data rows are numbered
// from 2 (the header being row 1). Call row() for each data row in order,
// then finish().
class ListRecords {
public:
    ListRecords(std::string_view kind, Mapping mapping, RecordSink sink);
    void row(const CellRow& cells);
    void finish();

private:
    void close_bill();
    std::string kind_;
    Mapping mapping_;
    RecordSink sink_;
    int number_ = 1;
    std::optional<BillRecord> bill_;
    std::string bill_key_;
    // Hashes of the (number, party) keys of bills already handed out: a
    // list of a million bills keeps 8 bytes a bill, not its texts.
    std::unordered_set<uint64_t> closed_;
};

}  // namespace vl::exchange
