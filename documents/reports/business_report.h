// The owner's business report of a date range of at most 366 days: sales and
// purchases per currency, profit on products whose cost is known, expenses,
// net profit, balances still due, today's and this month's sales, a daily and
// a monthly series in one chosen currency, the ten biggest customers and
// products, and a GST table by rate. Amounts are never converted between
// currencies: each stays in its bill's currency and is grouped by it.
//
// Two rules hold the report to the books: a purchase entry counts at its
// total including its round-off (the amount the supplier's ledger carries),
// and the profit of a foreign-currency invoice sets the goods' rupee cost
// against its sales in the invoice currency only after converting that cost
// at the invoice's exchange rate.
//
// Reads invoices, invoice_items, sales_bills, sales_bill_items,
// purchase_bills, purchase_entries, purchase_entry_items, expenses,
// customers, products, customer_payments, bill_pay_states,
// report_month_sums and what accounting/billwise reads. Writes only the kept
// payment states a write dropped (documents/pay_states/pay_states.h): the
// invoices' totals and each bill's balance due come from them; a connection
// that cannot keep them (inside a transaction, or refused the write) works
// them out as before. The page's figures (report_figures) also keep the
// months of goods sums a write dropped (report_month_sums, whose marks the
// bills' triggers drop: core/schema/kept_report_sums.cpp).
// Thread-safe in the sense of the Db.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::web {
class App;
}

namespace vl::business_reports {

// Adds /reports, its workbook, its PDF and the stored PDF, and the menu link.
void register_report_routes(web::App& app);

inline constexpr const char* kBadDates = "Choose valid start and end dates.";
inline constexpr const char* kEndBeforeStart = "The end date must be on or after the start date.";
inline constexpr const char* kRangeTooLong = "Choose a date range of no more than 366 days.";
inline constexpr const char* kBadCurrency = "Choose a valid report currency.";

// A range the person can correct; what() is the sentence.
class RangeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Range {
    std::string start, end;  // YYYY-MM-DD
};

// An ISO 8601 calendar date (YYYY-MM-DD or YYYYMMDD) or week date
// (YYYY-Www, YYYY-Www-D and their basic forms); nothing otherwise.
std::optional<std::chrono::year_month_day> read_iso_date(const std::string& text);

// The range from the query's `start` and `end` (none: not in the query; they
// default to the first of today's month and today, but a present empty value
// stays and fails). Throws RangeError.
Range date_bounds(const std::optional<std::string>& start, const std::optional<std::string>& end,
                  std::chrono::year_month_day today);

// A sale's or a purchase's total is the Decimal of its unrounded double
// (stored::floating): to_double gives back the double the sums below add.
struct Sale {
    std::string date, number, customer, currency;
    Decimal total;
};
struct Purchase {
    std::string date, number, currency;
    Decimal total;
};
struct Summary {
    double sales = 0, purchases = 0, profit = 0, expenses = 0, net_profit = 0, pending = 0, today_sales = 0,
           month_sales = 0;
};
struct Day {
    std::string date;
    double sales = 0, purchases = 0;
};
struct Month {
    std::string month;
    double sales = 0, purchases = 0;
};
struct TopCustomer {
    std::string name, currency;
    double total = 0;
};
struct TopProduct {
    std::string name, unit, currency;
    double quantity = 0, sales = 0;
};
struct GstEntry {
    double rate = 0;
    std::string currency;
    double taxable = 0, cgst = 0, sgst = 0, igst = 0, input_cgst = 0, input_sgst = 0, input_igst = 0;
};

// The report record; every sum an unrounded double summed in the order the
// rows are read (a sum in decimal would differ in its last bits, which the
// workbook shows).
struct Report {
    std::vector<Sale> sales;          // invoices, then sales bills, each by date and id
    std::vector<Purchase> purchases;  // older purchase bills, then purchase entries
    std::map<std::string, double> profit, pending, today_sales, month_sales, expenses;
    std::map<std::string, Summary> summary;  // every currency met in the maps and lists
    std::vector<Day> daily;                  // every day of the range, report currency
    std::vector<Month> monthly;              // every month the range touches
    std::vector<TopCustomer> top_customers;  // at most 10
    std::vector<TopProduct> top_products;    // at most 10
    std::vector<GstEntry> gst;               // by rate, then currency
    std::string start, end, currency;
};

// The report of the company. `today` defaults to this computer's date.
// Throws sales_bill_store::BadStoredTaxRows for an older bill with unreadable
// tax rows, DbError for an engine failure.
Report report_data(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                   const std::string& currency, std::optional<std::chrono::year_month_day> today = std::nullopt);

// The same figures for the page, the sale list left empty when the payment
// states are kept and no goods row names a product the company no longer
// has: the goods rows of the range's invoices and sales bills are then added
// from the kept month sums (`report_month_sums`, a month a write dropped
// worked out again and kept; a month the range cuts walked). Those sums
// (the products' quantities and sales, the profit, the GST table) add the
// months' sums in order, so they may differ from report_data's in their
// last bits, which amounts of whole paise never show; the bills' own
// figures (sales, the series, customers, balances due) are added bill by
// bill from the date indexes, as report_data adds them.
Report report_figures(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                      const std::string& currency, std::optional<std::chrono::year_month_day> today = std::nullopt);

// The workbook (sheets Summary, GST Summary, Top Customers, Top Products,
// Daily Sales), as bytes.
std::string report_workbook(const Report& report, const std::string& company_name);

// The report PDF, as bytes.
std::string report_pdf(const Report& report, const std::string& company_name);

}  // namespace vl::business_reports
