// Quotations and their rows: reading, the next number, writing, and the
// invoice a quotation is converted into.
//
// Tables written: quotations, quotation_items, and (for the conversion)
// invoices and invoice_items. Every writer runs inside the caller's
// vl::Transaction and never commits; every function is limited to the given
// company. Engine failures throw DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace vl::quotation_store {

struct Customer {
    std::optional<int64_t> id;
    std::string name, address, phone, email, gst, country, state, city;
};
struct Item {
    int64_t product_id = 0;
    std::string description, hsn_code, unit;
    double quantity = 0, rate = 0, gst_rate = 0;
};
struct Quotation {
    std::string quote_date, valid_until, currency, notes;
    Customer customer;
    std::vector<Item> items;
};

// The quotation of the company, or nothing.
std::optional<Row> find(Db& db, int64_t company_id, int64_t quotation_id);
// Its rows in id order.
std::vector<Row> items(Db& db, int64_t quotation_id);
// Every quotation of the company with its `total` (0 without rows), newest
// quote date first, then newest id.
std::vector<Row> list(Db& db, int64_t company_id);

// Sum of quantity x rate x (1 + gst_rate / 100) over the rows, unrounded.
double total(const std::vector<Row>& rows);

// "2026-27" for any ISO date from 2026-04-01 to 2027-03-31.
std::string financial_year_text(std::string_view iso_date);
// "QT/{fy}/" and the highest counter of the company's numbers of exactly
// that form plus one, at least four digits. Read inside the caller's
// immediate transaction.
std::string next_number(Db& db, int64_t company_id, std::string_view iso_date);

// Inserts the quotation (status Pending) and its rows; returns its id.
int64_t insert(Db& db, int64_t company_id, const std::string& number, const Quotation& q);

// Stores a status; with `invoice_id`, the invoice it was converted into.
void set_status(Db& db, int64_t company_id, int64_t quotation_id, std::string_view status,
                std::optional<int64_t> invoice_id = std::nullopt);

}  // namespace vl::quotation_store
