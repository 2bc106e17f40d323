// The customer risk score: every buyer of a company scored from 0 to 100
// from bills paid after their due date, bills now overdue and the share of
// what was billed that is still unpaid, with a level ("Safe", "Watch",
// "Risky") and plain tips. What does not change with the day is kept per
// customer (`customer_risk_sums`, dropped by triggers inside every write
// that may change it); the rest is worked out whenever it is asked for.
//
// Tables read: customers, invoices, sales_bills, customer_payments
// (through exports/tracking/document_reads.h), export_realizations, and what
// the bill-payment index of the books reads (accounting/billwise).
// Tables written: customer_risk_sums, and bill_pay_states through
// documents/pay_states (keep_risk only).
// Thread-safe per connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/money/paise.h"
#include "core/web/app.h"
#include "exports/tracking/tracking.h"

namespace vl::exports {

struct RiskLevel {
    int floor;
    const char* level;
    const char* label;
};
// Tried in order; the first whose floor the score reaches wins.
inline constexpr RiskLevel RISK_LEVELS[] = {{70, "safe", "Safe"}, {40, "watch", "Watch"}, {0, "risky", "Risky"}};

struct RiskRecord {
    // ("c", customer id) for a customer of the company, else ("n", the bill's
    // party name with its blanks collapsed, case-folded).
    std::pair<std::string, std::string> key;
    std::optional<int64_t> customer_id;
    std::string name;
    int bills = 0, late = 0, overdue = 0, oldest = 0;
    Money outstanding, billed;
    std::map<std::string, double> foreign_open;  // currency -> open balance without a rupee rate
    int score = 100;
    std::string level, label;
    std::vector<std::string> tips;
    std::string tip;
};

// The days a buyer has to pay an invoice: the first "<1-3 digits> day(s)" or
// "<digits>d" of its payment terms when 1 to 365, else 60 for an export
// invoice and 30 for any other.
int credit_days(const Row& invoice);

// Every buyer group of the company.
std::map<std::pair<std::string, std::string>, RiskRecord> customer_risk(Db& db, const Row& company,
                                                                        std::optional<Date> today = std::nullopt);
// Customer id -> record, for the groups that are customers.
std::map<int64_t, RiskRecord> risk_by_customer_id(Db& db, const Row& company);
// The same records for the customers `only` (ids of other companies or
// parties give nothing).
std::map<int64_t, RiskRecord> risk_by_customer_id(Db& db, const Row& company, const std::vector<int64_t>& only);
// Both read the customers' kept figures (`customer_risk_sums`) when every
// customer asked for has its row, and work the records out from the bills
// otherwise; the day's counts (overdue bills, the oldest) are always worked
// out for today.
//
// Works out and keeps the figures of those customers of the company that
// have no kept row, with every bill's payment state kept first. True when
// they all have their row afterwards; false when they could not be written
// (inside a transaction, a read-only connection, a lock held past the wait)
// and while a background import runs (core/db/long_write.h): the import keeps
// the figures of the customers it bills itself, before each of its commits.
// Throws what working the records out throws.
bool keep_risk(Db& db, const Row& company, const std::vector<int64_t>& customer_ids);
// The record of a customer of the open company, worked out once per request;
// none without a signed-in user with an open company, for an id that is not
// a customer of it, and when it cannot be worked out (logged as "Customer
// risk failed"). Never redirects and never fails a page.
std::optional<RiskRecord> risk_of(web::Request& req, int64_t customer_id);

// The records in report order: lowest score first, then by name (case folded).
std::vector<RiskRecord> report_order(const std::map<std::pair<std::string, std::string>, RiskRecord>& all);

web::Json to_json(const RiskRecord& r);

// GET /customers/risk (customer_risk_report), registered by the export suite,
// and the badges: the template lambdas `risk_level` (the level key of a
// customer id, empty when none) and `risk_badge` ("Risky 32" in the reader's
// language, empty when none). Chains the keeping of the figures of the
// customers a background import bills to the import's keeper
// (exchange/run/kept_port.h), which the documents offer before.
void register_risk_routes(web::App& app);

}  // namespace vl::exports
