// The month-end report as an A4 PDF on the project's PDF kit: the figures
// grid, the six-month bar chart of sales against purchases, and the tables
// of overdue export payments, risky customers and missing shipment
// documents (twelve rows each at most, their header repeated on a new page),
// flowing onto further pages when longer than one. Every text is set as
// plain text. Writes no file; thread-safe.
#pragma once

#include <functional>
#include <string>

#include "exports/month_end/month_report.h"

namespace vl::exports {

// Rows a section's table shows at most; the rest are counted in a line.
inline constexpr size_t MONTH_TABLE_ROWS = 12;

// The PDF bytes; amounts written by `amount` (two places, grouped by threes).
// Throws std::runtime_error when drawing fails.
std::string month_report_pdf(const MonthReport& report, const std::function<std::string(double)>& amount);

}  // namespace vl::exports
