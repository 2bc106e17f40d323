// Three records kept beside each export invoice - the export benefits
// claimed (RoDTEP, duty drawback), the checklist of seven shipping documents
// and the costs of the shipment - and what is worked out from them: the
// profit per shipment in rupees, the exchange gain or loss of every
// realisation.
//
// Tables read: export_benefits, export_documents, export_costs,
// export_realizations, and the invoices with their goods rows (through
// exports/tracking/document_reads.h). Writes are in shipment_store.h.
// Money is rupees except where a field says otherwise; sums are worked in
// decimal from the stored values and rounded to two places by the exact
// binary value (a tie to the even neighbour), percentages to one place the
// same way. Thread-safe per connection.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "core/web/http.h"

namespace vl::exports {

struct KeyLabel {
    std::string_view key, label;
};

// The document checklist, in order.
inline constexpr std::array<KeyLabel, 7> DOCS{{{"invoice", "Invoice"},
                                               {"packing", "Packing List"},
                                               {"shipping_bill", "Shipping Bill"},
                                               {"bl", "Bill of Lading / Airway Bill"},
                                               {"coo", "Certificate of Origin"},
                                               {"insurance", "Insurance"},
                                               {"brc", "BRC / e-BRC"}}};
inline constexpr std::array<KeyLabel, 3> BENEFIT_STATES{
    {{"pending", "Pending"}, {"claimed", "Claimed"}, {"received", "Received"}}};
// The cost heads of a shipment, in order; each key is a column of export_costs.
inline constexpr std::array<KeyLabel, 7> COSTS{{{"goods", "Goods cost"},
                                                {"freight", "Freight"},
                                                {"insurance", "Insurance"},
                                                {"cha", "CHA / clearing"},
                                                {"transport", "Transport"},
                                                {"bank", "Bank charges"},
                                                {"other", "Other costs"}}};
inline constexpr std::array<std::string_view, 8> DOC_EXTENSIONS{".pdf", ".jpg",  ".jpeg", ".png",
                                                                ".doc", ".docx", ".xls",  ".xlsx"};
inline constexpr uint64_t MAX_DOC_BYTES = 15728640;  // 15 MiB per file

bool is_doc_key(std::string_view key);
std::string_view doc_label(std::string_view key);
bool is_benefit_state(std::string_view key);

// A typed amount of the benefits and costs forms: empty is 0; commas removed
// and ends trimmed; rounded to two places. Throws UserError "Enter amounts
// as numbers, for example 1250.50." for text that is not a number and
// "Amounts must be zero or more." for a value not finite, below 0 or above
// 1,000,000,000,000.
Money amount_field(std::string_view text);

// Rupees per unit at which the invoice was booked: 1 for rupees, else its
// exchange rate, 0 when missing.
double booked_rate(const Row& invoice);

// --- benefits

struct BenefitRow {
    Decimal rodtep, drawback;  // as stored
    std::string status = "pending", notes, sb_no, sb_date;
    bool saved = false;
};
BenefitRow benefit_row(Db& db, const Row& invoice);
struct BenefitListRow {
    int64_t id = 0;
    std::string invoice, date, customer;
    Money total;  // rodtep + drawback
    BenefitRow benefit;
};
// One per export invoice of the company, newest first.
std::vector<BenefitListRow> benefit_rows(Db& db, const Row& company);

// --- documents

struct DocItem {
    std::string key, label, file;
    bool done = false;
};
struct DocStatus {
    std::vector<DocItem> items;  // DOCS order
    int done = 0;
    int total = 7;
};
DocStatus doc_status(Db& db, int64_t invoice_id);
struct MissingDocs {
    int64_t id = 0;
    std::string invoice, customer;
    int done = 0, missing = 0;
};
// Export invoices of the company, newest first, with fewer than 7 ticked;
// read from the kept export states when they can be kept (so it may keep
// the missing ones).
std::vector<MissingDocs> missing_docs(Db& db, const Row& company);
// How many missing_docs lists, and its first `top`: what the dashboard's
// box shows.
struct MissingBox {
    size_t count = 0;
    std::vector<MissingDocs> first;
};
MissingBox missing_docs_box(Db& db, const Row& company, size_t top);

// --- costs and profit

struct CostRow {
    std::map<std::string, double> values;  // COSTS key -> amount (0 without a row)
    std::string notes;
    bool saved = false;
    double suggested_goods = 0;  // items' cost_price x quantity
};
CostRow cost_row(Db& db, const Row& invoice);

struct Profit {
    std::optional<double> revenue;
    double cost = 0;
    std::optional<double> profit, pct;
    std::string basis;  // "realized", "partly realized" or "invoice rate"
    double benefit = 0;
    std::optional<double> profit_with_benefit;
    CostRow costs;
    bool needs_rate = false;
};
// `total`: the invoice's total in its currency (worked out when none).
Profit profit_for(Db& db, const Row& invoice, std::optional<double> total = std::nullopt);

struct ProfitRow {
    int64_t id = 0;
    std::string invoice, date, month, customer;
    Profit profit;
};
struct ProductProfit {
    std::string key;
    double revenue = 0, cost = 0, profit = 0;
    int count = 0;
};
struct ProfitRows {
    std::vector<ProfitRow> rows;
    std::vector<ProductProfit> products;  // highest profit first
    int left_out = 0;                     // export invoices without costs or without a profit
};
ProfitRows profit_rows(Db& db, const Row& company);
struct ProfitGroup {
    std::string key;
    double revenue = 0, cost = 0, profit = 0;
    int count = 0;
    std::optional<double> pct;
};
// Grouped by "month" or "customer", in key order.
std::vector<ProfitGroup> profit_groups(const std::vector<ProfitRow>& rows, std::string_view key);

// --- exchange gain and loss

struct FxRow {
    int64_t id = 0, invoice_id = 0;
    std::string invoice, customer, date, month, currency, bank_ref;
    Decimal amount;  // as stored (stored::floating)
    double rate = 0, booked = 0;
    Money inr;
    std::optional<Money> gain;  // none when the invoice has no rate
};
// Every realisation of the company with its invoice, by date then id, from
// `start` to `end` (ISO, each optional, both included).
std::vector<FxRow> fx_rows(Db& db, const Row& company, std::string_view start = {}, std::string_view end = {});
struct GroupSum {
    std::string key;
    Money total;
    int count = 0;
};
// The gains grouped by "month" or "customer" (rows without a gain left out), in key order.
std::vector<GroupSum> group_sum(const std::vector<FxRow>& rows, std::string_view key);

// --- page records

web::Json to_json(const BenefitRow& b);
web::Json to_json(const DocStatus& d);
web::Json to_json(const Profit& p);
web::Json vocabulary(const KeyLabel* first, size_t count);

}  // namespace vl::exports
