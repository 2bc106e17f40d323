// The money figures of the owner's live cards, read from the company's books
// as stored in one pass: today's sales, the receivable and payable, cash and
// bank at the end of today, the five largest customers of the financial year
// and the twelve months of sales and collections. The same figures, to the
// bit, as the dashboard's cards (documents/dashboard, dash_kpis) and the
// books' period sums give; only the ledgers the cards show are summed, and
// no book is kept between polls.
//
// Reads acc_groups, acc_ledgers, acc_vouchers, acc_entries (and products
// when the stock ledger sits under a group the cards show). Writes nothing.
// Throws DbError when the books cannot be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/db/db.h"
#include "documents/dashboard/dash_figures.h"

namespace vl::live {

struct BookFigures {
    double today_sales = 0, receivable = 0, payable = 0, cash = 0, bank = 0;
    std::vector<double> sales, collections;  // the twelve months of months(today), oldest first
    std::vector<dash_kpis::TopCustomer> top_customers;  // at most 5
};

BookFigures book_figures(Db& db, int64_t cid, std::chrono::year_month_day today);

}  // namespace vl::live
