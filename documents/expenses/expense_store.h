// The expenses of a company and the categories it has named.
//
// Tables written: expenses (insert), expense_categories (insert). Tables
// read: expenses, expense_categories.
//
// Writes belong to the caller's vl::Transaction; nothing commits. Functions
// act only on rows of the company given. DbError for an engine failure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::expense_store {

// The five categories every company has; never stored.
bool built_in_category(const std::string& name);

struct NewExpense {
    std::string expense_date, category, currency, payment_mode, notes;
    double amount = 0;
};
// Inserts the expense and, for a category not built in, the category's name
// unless that exact name is stored already.
int64_t insert(Db& db, int64_t company_id, const NewExpense& e);

// Every column of the newest `limit` expenses: newest date first, then newest id.
std::vector<Row> latest(Db& db, int64_t company_id, int limit = 500);
// The stored category names, in name order.
std::vector<std::string> categories(Db& db, int64_t company_id);

// Every expense dated from start to end inclusive, in date then id order.
std::vector<Row> in_period(Db& db, int64_t company_id, const std::string& start, const std::string& end);

struct ReportRow {
    std::string expense_date, currency, category;
    Decimal amount;
};
struct MonthRow {
    std::string month, currency;
    Decimal amount;
};
struct Report {
    std::string start, end;
    std::vector<ReportRow> rows;   // by date, then category (then currency)
    std::vector<MonthRow> monthly;  // by month, then currency
    std::map<std::string, Decimal> totals;
};
Report report(Db& db, int64_t company_id, const std::string& start, const std::string& end);

}  // namespace vl::expense_store
