// The month-end report: a company's month for its owner - sales in rupees
// and by currency, purchases, expenses and the profit between them, the
// profit of the costed shipments, payments received, what is pending now,
// the overdue export payments, the risky customers, the export invoices with
// missing documents and six months of sales against purchases.
//
// A read model over the trade documents (exports/tracking/document_reads.h),
// the realisations, the books' payment index, and the tracking, shipment and
// risk read models. A bill with unreadable stored tax rows fails the report
// (the page answers with the general error page). Sums are decimal, rounded
// to two places by the exact binary value after every addition.
// Thread-safe per connection.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/paise.h"
#include "exports/risk/risk.h"
#include "exports/shipment/shipment.h"
#include "exports/tracking/tracking.h"

namespace vl::exports {

// "March 2026" for "2026-03"; the key itself when it is not a month.
std::string month_label(std::string_view ym);
// The key of the month before today's.
std::string previous_month(std::optional<Date> today = std::nullopt);
// "YYYY-MM" with a month from 01 to 12.
bool month_key(std::string_view ym);
// The month `steps` months before (negative: after) `ym`.
std::string month_before(std::string_view ym, int steps);

struct ChartMonth {
    std::string key, label;  // label: "Jan"
    double sales = 0, purchases = 0;
    double sales_pct = 0, purchases_pct = 0;
};

struct MonthReport {
    std::string ym, label, start, end, company;
    Money sales_inr;
    std::map<std::string, double> sales_by_currency;
    std::vector<std::string> no_rate;  // bills left out of the rupee sales
    Money purchases_inr;
    std::map<std::string, double> purchases_other;
    Money expenses_inr;
    Money gross_profit;
    Money shipment_profit;
    int shipments_costed = 0;
    Money received_inr;
    // Receipts of the month in a currency without a rupee rate on their bill:
    // not in received_inr ("{amount} {currency} for {number}").
    std::vector<std::string> received_no_rate;
    Money pending_inr;
    std::map<std::string, double> pending_foreign;
    std::vector<TrackingRow> overdue;
    std::vector<RiskRecord> risky;
    std::vector<MissingDocs> missing;
    std::vector<ChartMonth> chart;
    std::string generated;
};

MonthReport month_report(Db& db, const Row& company, std::string_view ym, std::optional<Date> today = std::nullopt);

}  // namespace vl::exports
