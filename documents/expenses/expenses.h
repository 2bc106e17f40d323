// Expenses: the expense page (list and entry form), the expense report of a
// period with its workbook and PDF. Owner and accountants only.
#pragma once

#include <string>
#include <vector>

namespace vl::web {
class App;
}

namespace vl::expenses {

void register_expense_routes(web::App& app);

// The workbook of the period's expenses (one sheet "Expenses").
std::string expenses_workbook(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                              int number_column);

inline constexpr const char* kCategoryCurrency = "Choose a category of at most 80 characters and a valid currency.";
inline constexpr const char* kAmountModeNotes =
    "Enter a positive amount, valid payment mode, and notes under 1,000 characters.";
inline constexpr const char* kInvalidExpense = "Enter valid expense details.";
inline constexpr const char* kExpenseSaved = "Expense saved.";
inline constexpr const char* kExpenseDate = "Enter the expense date as YYYY-MM-DD.";
inline constexpr const char* kReportDates = "Choose valid expense report dates.";
inline constexpr const char* kReportRange = "Choose a valid expense date range of up to 366 days.";
inline constexpr const char* kReportCurrency = "Choose a valid expense report currency.";

}  // namespace vl::expenses
