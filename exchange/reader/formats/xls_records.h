// What an old Excel workbook (.xls) holds beyond what libfreexl gives, read
// from the BIFF records of its Workbook stream (the OLE2 file opened with
// libgsf): the stored result of every formula cell, which FreeXL leaves
// empty, and how large each sheet claims to be, which FreeXL makes room for
// as it opens the file.
//
// A formula's result is what the program that saved the file computed: a
// number (a date-time when the cell's format is a date or time format, in
// the workbook's date system; a whole number when integral and below 10^15
// in size), the text of the STRING record that follows a text result
// (CONTINUE records joined), true or false, empty text, and null for an
// error, as the xls reader gives error cells.
//
// BIFF8 (Excel 97 and later) and BIFF5/7 (Excel 5 and 95, text in the
// workbook's 8-bit code page read as Windows-1252). Records after a FILEPASS
// are encrypted and are not read.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/reader/cell.h"

namespace vl::filereader::xls {

// The file is no OLE2 file with a workbook stream in it, or its records are
// cut short. The text is for the log only.
class XlsRecordsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FormulaCell {
    uint32_t row = 0;
    uint32_t col = 0;
    Cell value;
};

struct SheetRecords {
    std::string name;
    bool worksheet = false;  // not a chart, macro or module sheet
    // One past the last row and column that its dimension or any cell names.
    uint32_t rows = 0, cols = 0;
    // By row, then column.
    std::vector<FormulaCell> formulas;
};

struct WorkbookRecords {
    bool encrypted = false;
    bool date1904 = false;
    std::vector<SheetRecords> sheets;  // in the workbook's order
};

// More formula results than the budget of the read holds.
class XlsRecordsTooLarge : public XlsRecordsError {
public:
    XlsRecordsTooLarge() : XlsRecordsError("too many formula cells") {}
};

// Reads the records of the workbook in `data`. The formula results kept are
// counted against `budget` (XlsRecordsTooLarge past it). Throws
// XlsRecordsError. Thread-safe: nothing is shared between calls.
WorkbookRecords read_records(std::string_view data, CellBudget& budget);

// A number of an .xls cell: a whole number when integral and below 10^15 in
// size, else a decimal.
Cell number_value(double d);

}  // namespace vl::filereader::xls
