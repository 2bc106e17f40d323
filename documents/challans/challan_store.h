// Delivery challans and their rows: reading, the automatic number, writing and
// the invoice a challan is billed with.
//
// Tables written: delivery_challans, delivery_challan_items, and (for the
// conversion) invoices and invoice_items. Every writer runs inside the
// caller's vl::Transaction and never commits; every function is limited to the
// given company. Engine failures throw DbError (a number taken by another
// save is a DbError whose constraint() is true).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace vl::challan_store {

// The columns the form sets, in the order of inserts and updates.
inline constexpr std::array<std::string_view, 19> COLUMNS{
    "challan_no",        "challan_date",     "reason",          "consignor_name", "consignor_gstin",
    "consignor_address", "consignor_state",  "consignor_pin",   "consignee_name", "consignee_gstin",
    "consignee_address", "consignee_state",  "consignee_pin",   "customer_id",    "transporter",
    "vehicle_no",        "transport_mode",   "lr_no",           "remarks"};

struct Item {
    std::string description, hsn_code, unit;
    double quantity = 0, approx_value = 0, gst_rate = 0;
};

// The header values by COLUMNS position.
using Header = std::array<Value, COLUMNS.size()>;

// The challan of the company, or nothing.
std::optional<Row> find(Db& db, int64_t company_id, int64_t challan_id);
// Its rows in id order (every column).
std::vector<Row> items(Db& db, int64_t challan_id);

struct Filter {
    std::string q;               // already collapsed and cut; empty: no search
    std::string status;          // one of the statuses or empty
    std::string from, to;        // ISO dates or empty
};
// Every column plus total_qty and total_value (0 without rows), newest date
// first, then newest id.
std::vector<Row> list(Db& db, int64_t company_id, const Filter& filter);

// The highest counter among the company's numbers "{short}/DC/{n}/{fy}" (or
// "DC/{n}/{fy}" without a short name), letter case ignored, n of 1 to 9
// digits; 0 when there is none.
int64_t highest_counter(Db& db, int64_t company_id, std::string_view short_name, std::string_view fy);

// True when another challan of the company (not `exclude_id`) has a number
// whose normal form equals that of `number`.
bool number_taken(Db& db, int64_t company_id, std::string_view number, std::optional<int64_t> exclude_id);

// Inserts a challan with status Open and its rows; returns its id.
int64_t insert(Db& db, int64_t company_id, const Header& header, int64_t created_by, const std::vector<Item>& rows);
// Rewrites the form's columns and replaces the rows.
void update(Db& db, int64_t company_id, int64_t challan_id, const Header& header, const std::vector<Item>& rows);
// Stores a status (and the invoice, for Billed). Returns the rows changed.
int64_t set_status(Db& db, int64_t company_id, int64_t challan_id, std::string_view status,
                   std::optional<int64_t> invoice_id = std::nullopt);
// Deletes the challan and (by cascade) its rows. False when there is none.
bool remove(Db& db, int64_t company_id, int64_t challan_id);

}  // namespace vl::challan_store
