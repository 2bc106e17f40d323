// An expense of the company (rent, salaries, transport, ...): the one record
// the expense pages, their workbook and PDF read an expense through. Its
// store (records/expenses/expense_store.h) fills it once from `expenses`; the
// expense form builds one as a draft and hands it to the store.
//
// Field names are the columns' names; the amount is the `Decimal` of exactly
// what was stored. Text that was null in the table is empty here.
//
// Pure value; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "core/money/decimal.h"

namespace vl::records {

struct Expense {
    int64_t id = 0;          // 0 in a draft
    int64_t company_id = 0;  // set by the store
    std::string expense_date, category;
    std::string currency = "INR";
    Decimal amount;
    std::string payment_mode;  // "UPI", "Bank" or "Cash"
    std::string notes, created_at;
};

}  // namespace vl::records
