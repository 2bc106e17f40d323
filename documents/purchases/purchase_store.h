// The purchase entries of a company as the purchase pages, the supplier
// ledger and the register see them.
//
// Tables written: purchase_entries (insert, attachment columns) and
// purchase_entry_items (insert). Tables read: purchase_entries,
// purchase_entry_items, suppliers, products.
//
// Every function works on the caller's connection and never commits: writes
// belong to the caller's vl::Transaction (std::logic_error without one).
// Functions act only on rows of the company they are given. DbError for an
// engine failure (a second entry with the same supplier's number in a
// company is a constraint failure). No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::purchase_store {

// The entry's total: its rows' taxable + cgst + sgst + igst, plus round_off
// once; summed exactly in decimal from the stored doubles.
Decimal entry_total(Db& db, int64_t entry_id, double round_off);

// Every column of each entry plus `supplier` (name) and `total` (the entry's
// total as a double), newest purchase_date first, then newest id first.
std::vector<Row> list(Db& db, int64_t company_id);

// The entry with the supplier's `supplier` (name), `address`, `phone`, `gst`
// and `state`; none when it is not the company's.
std::optional<Row> find(Db& db, int64_t company_id, int64_t entry_id);

// The item rows of an entry in id order, every column.
std::vector<Row> items(Db& db, int64_t entry_id);

// True when an entry of the company already has this supplier's number
// (exact comparison).
bool purchase_no_taken(Db& db, int64_t company_id, const std::string& purchase_no);

// The form's pick lists: the company's suppliers (id, name, gst, state,
// phone, email, address, city) by name; its active products (id, name,
// unit, purchase_price, hsn_code) by name.
std::vector<Row> suppliers(Db& db, int64_t company_id);
std::vector<Row> active_products(Db& db, int64_t company_id);
// An active product of the company, every column; none otherwise.
std::optional<Row> active_product(Db& db, int64_t company_id, int64_t product_id);

struct NewEntry {
    int64_t supplier_id = 0;
    std::string purchase_no, purchase_date, currency, notes, entry_no;
    double round_off = 0;
    bool include_signature = false;
};
struct NewItem {
    std::optional<int64_t> product_id;
    std::string description, unit, hsn_code;
    double quantity = 0, rate = 0, gst_rate = 0, taxable = 0, cgst = 0, sgst = 0, igst = 0;
};

// Inserts the entry and returns its id.
int64_t insert_entry(Db& db, int64_t company_id, const NewEntry& e);
// Inserts one item row of the entry and returns its id.
int64_t insert_item(Db& db, int64_t entry_id, const NewItem& item);
// Sets the stored file name and the shown name, only on the company's entry.
void set_attachment(Db& db, int64_t company_id, int64_t entry_id, const std::string& stored_name,
                    const std::string& display_name);

// One row of the purchase register.
struct RegisterRow {
    std::string date, entry_no, bill_no, supplier, gst, state;
    double taxable = 0, cgst = 0, sgst = 0, igst = 0, round_off = 0, total = 0;
};
// The entries dated from `start` to `end` inclusive (ISO texts), in date
// order then id order, with their rows' sums; total is rounded to paise
// (ties to even on the binary value).
std::vector<RegisterRow> register_rows(Db& db, int64_t company_id, const std::string& start, const std::string& end);

}  // namespace vl::purchase_store
