// The xlsx workbook reader: a streaming reader of stored cell values on
// libzip and expat, in read-only spirit (no DOM of a sheet, nothing of a
// sheet kept but the row being read).
//
// What it reads: the worksheets in workbook order (chart sheets are not
// worksheets), titled by their names; shared strings (rich text runs joined,
// phonetic runs left out) and inline strings; numbers (a value written
// without a fraction or exponent is a whole number); booleans; error cells as
// their error text; dates and times recognised from the cell's number format
// (built-in ids and the workbook's own codes) in the 1900 or 1904 date
// system; formula cells as their stored result, with the formula text kept
// beside it (shared formulas moved to each cell); the sheet's dimension for
// progress; merged ranges.
//
// Safety: every zip member is read with a cap on its inflated size, every XML
// part refuses a document type declaration and elements nested past
// MAX_NESTING, the shared strings are kept in one buffer and stop at
// kMaxSharedStringBytes, and a workbook read whole stops at its cell limits.
//
// Errors: XlsxError (a runtime error whose text is for the log) for anything
// that keeps the workbook from being read; the file reader turns it into its
// ReadProblem sentence (XlsxTooLarge and XlsxTooDeep into their own).
//
// Not thread-safe: one Workbook per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/reader/cell.h"

namespace vl::filereader::archive {
class ZipArchive;
}

namespace vl::filereader::xlsx {

class XlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Past the cell limits of a read whole, or the shared strings' bytes.
class XlsxTooLarge : public XlsxError {
public:
    using XlsxError::XlsxError;
};

// A part whose elements nest past MAX_NESTING.
class XlsxTooDeep : public XlsxError {
public:
    XlsxTooDeep() : XlsxError("elements nested too deeply") {}
};

// The most the shared strings of a workbook may take: their text and four
// bytes each. An empty string is five bytes of a part that inflates to 256
// MiB, so a small file could otherwise hold tens of millions of them.
inline constexpr size_t kMaxSharedStringBytes = size_t(64) << 20;

// What a sheet's stream hands out, in document order.
class RowVisitor {
public:
    virtual ~RowVisitor() = default;
    // The sheet's declared size (rows, columns) from its dimension, when it
    // has one: for progress only, never trusted for anything else.
    virtual void dimension(int rows, int cols) {}
    // One row: its zero-based index (rows the file leaves out come as empty
    // rows first) and its cells (gaps are null). `cells` may be moved from.
    // Return false to stop reading the sheet.
    virtual bool row(int index, CellRow& cells) = 0;
    // The formula of a cell ("=A1*2"), before its row.
    virtual void formula(int row, int col, std::string text) {}
    virtual void merged(const CellRange& range) {}
};

class Workbook {
public:
    // Opens the workbook in `data` (kept by the caller while the Workbook
    // lives) or in a file. Reads the workbook part, its relationships, the
    // styles and the shared strings. Throws XlsxError.
    static std::unique_ptr<Workbook> open_memory(std::string_view data);
    static std::unique_ptr<Workbook> open_file(const std::string& path);
    ~Workbook();

    struct SheetInfo {
        std::string title;
        std::string part;  // the zip member of the worksheet
    };
    const std::vector<SheetInfo>& sheets() const { return sheets_; }
    bool date1904() const { return date1904_; }

    // Streams worksheet `index` to `visitor`. Throws XlsxError.
    void read_sheet(size_t index, RowVisitor& visitor);

    struct Impl;

private:
    Workbook();
    std::unique_ptr<archive::ZipArchive> zip_;
    std::vector<SheetInfo> sheets_;
    bool date1904_ = false;
    std::unique_ptr<Impl> impl_;
};

// Every worksheet in memory, rows with their cells, formulas and merged
// ranges. Throws XlsxError (XlsxTooLarge past `limits`).
Sheets read_workbook(std::string_view data, CellLimits limits = kWholeRead);

// A formula of a shared group moved from its anchor cell to another:
// relative references shift by the rows and columns between them; absolute
// ones ($A$1), text in quotes and function names stay.
std::string shift_formula(std::string_view formula, int rows, int cols);

// "AB12" -> zero-based (row 11, column 27); false for anything else.
bool parse_ref(std::string_view ref, int& row, int& col);

}  // namespace vl::filereader::xlsx
