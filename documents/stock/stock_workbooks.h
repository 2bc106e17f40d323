// The stock summary and the item register as workbooks (.xlsx).
//
// Texts are written as text cells and figures as number cells; nothing is
// ever written as a formula, so an item named "=SUM(A1)" stays that text in
// the sheet. The workbook is made in a private temporary folder and read
// back into memory (the writer library writes files only); the folder is
// removed before the function returns. Thread-safe (no shared state).
// Throws std::runtime_error when the workbook cannot be written.
#pragma once

#include <string>

#include "documents/stock/stock_reports.h"

namespace vl::stock {

inline constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// One sheet "Stock summary": the title row (title, company, period), an
// empty row, the headings in bold, one row per item ("LOW" in the last
// column for a low item), an empty row and the total stock value in J.
std::string summary_workbook(const Summary& summary, const std::string& company_name);

// One sheet "Item movement": the title row (title, item, period, company),
// an empty row, the headings in bold, the opening, one row per movement
// (an empty cell for a 0 inward or outward), and the closing with the
// period's totals.
std::string register_workbook(const Register& reg, const std::string& company_name);

}  // namespace vl::stock
