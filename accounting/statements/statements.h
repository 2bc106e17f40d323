// Customer statements: for one customer and one currency, what was billed
// and received between two dates, from the balance brought forward, with the
// balance after each line and the amount due at the end.
//
// Worked out from the trade documents (invoices, sales bills, customer
// payments, export realisations) and from the "Agst Ref" receipts and credit
// notes of the books; it does not use the bills' payment states, and its
// figures may differ from the outstanding report of the books.
//
// Reads invoices, invoice_items, sales_bills, sales_bill_items,
// customer_payments, export_realizations, acc_ledgers, acc_vouchers and
// acc_bill_allocs. Writes nothing. Thread-safe (no shared state).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "records/sales_bills/sales_bill.h"

namespace vl::accounting::statements {

struct Period {
    std::string key;  // month, fy or custom
    std::string label;
};
// month "This month", fy "This financial year", custom "Custom dates".
extern const std::array<Period, 3> PERIODS;

struct StatementPeriod {
    std::string key, start, end;  // ISO dates
    std::string error;            // the sentence for a bad custom period; empty when fine
};
// `period` outside PERIODS means month. A custom period needs ISO `start`
// and `end`, start not after end, at most 3660 days apart.
StatementPeriod statement_period(std::string_view period, std::string_view start, std::string_view end,
                                 std::string_view today);

struct Entry {
    std::string date;  // YYYY-MM-DD
    std::string kind;  // bill or payment
    std::pair<int, int64_t> order;  // within a day: bills, then "Marked as paid", then payments
    std::string bill_no;             // "-" for a payment against no bill
    std::string description;
    Decimal billed, received;  // as the bill or payment keeps them
    std::string currency;      // empty for a payment against no bill
    Money balance = Money();   // running, set on the shown entries
};

struct Statement {
    std::vector<Entry> rows;           // the period's entries in order, with balances
    std::string currency;              // the chosen code
    std::vector<std::string> currencies;  // of the customer's bills, most bills first, then by code
    std::string symbol;                // empty when the code is not in CURRENCIES
    std::string start, end;
    Money opening, billed, received, closing;
};

// Every entry of the customer (any date), unordered. A realisation of a
// foreign-currency export invoice is an entry in the invoice's currency; the
// automatic receipts the books make of realisations are not (they would be
// the same money again, in rupees).
std::vector<Entry> customer_entries(Db& db, int64_t company_id, int64_t customer_id);

// The statement of `customer` (a customers row of the company) for the dates
// and the requested currency (the customer's most used one when it has no
// bills in it; INR with no bills at all).
Statement statement_data(Db& db, int64_t company_id, const Row& customer, const std::string& start,
                         const std::string& end, const std::string& currency);

// "01 Apr 2025 to 31 Mar 2026".
std::string period_label(const std::string& start, const std::string& end);
// "01 Apr 2025" for an ISO day.
std::string day_text(const std::string& iso_day);
// Runs of anything but letters, digits, "_" and "-" made one "-", trimmed
// of "-", at most 40 characters; "Customer" when nothing is left.
std::string safe_name(std::string_view name);
// The customer's address lines for the PDF and the workbook, the empty ones left out.
std::vector<std::string> customer_lines(const Row& customer);

// A sales bill's total: its stored grand total, else (an older bill) its
// quantity times price plus charges and the typed taxes on that, never below 0.
double sales_bill_total(const records::SalesBill& bill);

}  // namespace vl::accounting::statements
