// The one owner of a company's expenses and the expense categories it has
// named: every read and write of `expenses` made for the expense pages, their
// workbook and PDF goes through here, in typed records
// (records/expenses/expense.h).
//
// Tables written: expenses (insert), expense_categories (insert). Tables
// read: expenses, expense_categories. The books learn of every write by the
// triggers on `expenses`, in the same transaction.
//
// Writes belong to the caller's vl::Transaction (Immediate; std::logic_error
// without one); nothing commits. Functions act only on rows of the company
// given. DbError for an engine failure; a stored amount that cannot be read
// throws stored::BadStoredValue. No state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "records/expenses/expense.h"

namespace vl::expense_store {

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"expenses", "expense_categories"};

using records::Expense;

// The five categories every company has; never stored.
bool built_in_category(const std::string& name);

// Stores the expense from the draft and, for a category not built in, the
// category's name unless that exact name is stored already. Returns the new id.
int64_t create(Db& db, int64_t company_id, const Expense& draft);

// The newest `limit` expenses: newest date first, then newest id.
std::vector<Expense> latest(Db& db, int64_t company_id, int limit = 500);
// The stored category names, in name order.
std::vector<std::string> categories(Db& db, int64_t company_id);

// Every expense dated from start to end inclusive, in date then id order.
std::vector<Expense> in_period(Db& db, int64_t company_id, const std::string& start, const std::string& end);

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

// An expense as the books post it; the amount is the Decimal of the stored
// floating value (stored::floating; null 0), the figure the books have
// always posted, not rounded: an imported expense may keep more places.
struct ForBooks {
    int64_t id = 0;
    std::string category, payment_mode, currency, expense_date, notes;
    Decimal amount;
};
// Every expense of the company in id order, handed to `each` one at a time as
// the engine steps; the record handed over is reused for the next.
void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each);

// For the business report's sums: the currency and stored floating amount
// (null 0; its Decimal, stored::floating, not rounded) of every expense whose
// stored date's first ten characters lie from start to end, in date then id
// order.
void each_amount_in_period(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                           const std::function<void(const std::string& currency, const Decimal& amount)>& each);

// For export tracking's month figures: the rupee expenses (no currency counts
// as rupees) whose stored date's first ten characters lie from start to end,
// each stored amount taken as the stored-amount rule reads it, added up.
Decimal rupee_total_between(Db& db, int64_t company_id, std::string_view start, std::string_view end);

}  // namespace vl::expense_store
