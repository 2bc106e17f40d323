// The figures of the dashboards, read from the company's books as stored (the
// same figures as the trial balance; nothing is rebuilt first):
//  - dash_kpis::build gives the card figures of the home page's live cards;
//  - dash_simple::build gives the owner's dashboard page.
// A figure that cannot be worked out is left empty and the rest is still
// given: each step is guarded on its own, and nothing reaches the caller.
// Every figure is the stored double rounded to 2 places, an exact half going
// to the even digit, and a zero is never a negative zero; a card's amount,
// a recent voucher's and the week's dues come as Money by that rule
// (rounding::binary).
//
// Reads acc_groups, acc_ledgers, acc_vouchers, acc_entries (through Books).
// Writes nothing. Thread-safe in the sense of the Db.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/money/paise.h"
#include "documents/dashboard/pending.h"

namespace vl::dash_kpis {

struct TopCustomer {
    std::string name;
    Money amount;
    int pct = 0;  // 4 to 100, the bar against the largest
    int64_t id = 0;
};

struct Cards {
    std::optional<double> today_sales, receivable, payable, cash, bank;
    std::vector<TopCustomer> top_customers;  // at most 5
};

Cards build(Db& db, const Row& company, std::optional<std::chrono::year_month_day> today = std::nullopt);

}  // namespace vl::dash_kpis

namespace vl::dash_simple {

// A GST return due, as the dashboard route hands it in: `type` already the
// return's display name ("GSTR-1").
struct GstDue {
    std::string type, label, period, due;
    std::optional<int> days;
};

// An export realisation or undertaking reminder.
struct ExportDue {
    std::string kind;  // "realization" or "lut"
    int days = 0;
    std::string text;
    std::optional<int64_t> invoice_id;
};

struct Alert {
    std::string kind, level, title, text, url;
    std::optional<int64_t> invoice_id;
};

struct Chart {
    std::vector<std::string> labels;
    std::vector<double> sales, purchases;
};

struct Recent {
    int64_t id = 0;
    // `party`: the ledger the voucher is with (its first line on a debtor's
    // or creditor's ledger, else its first line on any ledger but cash and
    // bank, else its first line), else its narration.
    std::string type, number, date, party;
    Money amount;
};

struct OwnerDashboard {
    std::optional<double> sales_today, received_today;
    Money due_week;
    int due_week_count = 0;
    int low_stock = 0;
    std::optional<double> receivable, payable, bank;
    std::vector<Alert> alerts;  // at most 5, worst first
    Chart chart;                // six months or all empty
    std::vector<Recent> recent; // at most 5
    std::string today;          // YYYY-MM-DD
};

// The display name of a stored voucher type.
std::string voucher_type_name(const std::string& vtype);

OwnerDashboard build_with_alerts(Db& db, const Row& company, const extras::PendingAlerts& pending, int low_stock,
                                 const std::vector<GstDue>& gst, const std::vector<ExportDue>& exports,
                                 std::optional<std::chrono::year_month_day> today = std::nullopt);
// The same from the pending rows themselves.
OwnerDashboard build(Db& db, const Row& company, const std::vector<extras::PendingRow>& pending, int low_stock,
                     const std::vector<GstDue>& gst, const std::vector<ExportDue>& exports,
                     std::optional<std::chrono::year_month_day> today = std::nullopt);

}  // namespace vl::dash_simple
