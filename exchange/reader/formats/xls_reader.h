// Old Excel workbooks (.xls, BIFF in an OLE2 file) through libfreexl, with
// the stored results of formula cells read from the workbook's records
// (exchange/reader/formats/xls_records.h), since FreeXL gives none.
//
// One sheet per worksheet in index order, titled by its name; every row has
// exactly the sheet's column count. Dates become date-times in the
// workbook's date system (times of day on the system's first day), empty
// cells and errors null, integral numbers below 10^15 in size whole numbers,
// text text; a formula cell gives its stored result the same way.
#pragma once

#include <string_view>

#include "exchange/reader/cell.h"

namespace vl::filereader {

// Throws ReadProblem: "This Excel file is protected with a password. Open it
// in Excel, remove the password and save it again." for a locked workbook,
// "This old Excel (.xls) file could not be opened. Open it in Excel and save
// it as .xlsx, then try again." for any other failure, and the
// too-many-cells sentence past `limits`, before FreeXL opens the file when
// the sheets' areas alone are past them.
Sheets read_xls(std::string_view data, CellLimits limits);

}  // namespace vl::filereader
