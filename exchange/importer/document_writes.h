// Every write the import engine makes into the document tables: parties,
// products with their godown quantities, sales bills and purchase entries
// with their lines and stock movements. Kept in this one place so that the
// imports write documents the way the rest of the program does: each is
// handed to its owner's store (records/parties, records/products,
// records/sales_bills, records/purchases), which alone writes its tables.
//
// Tables written, through those stores: customers, suppliers, products,
// stock_godowns, sales_bills, sales_bill_items, purchase_entries,
// purchase_entry_items, stock_movements, bill_sequences (the purchase
// number); a sales bill an import replaces is deleted, and an invoice it
// updates copied, only with a copy kept in the import batch. Nothing here
// commits; each function runs inside the caller's Transaction, and each
// insert gives the new row's id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "exchange/records/records.h"

namespace vl::exchange::writes {

struct PartyValues {
    std::string name, gst, address, city, state, country, phone, email;
};
// `table`: "customers" or "suppliers" (anything else: std::invalid_argument).
int64_t insert_party(Db& db, std::string_view table, int64_t company_id, const PartyValues& p);

struct ProductValues {
    std::string name, category, hsn, unit, alias, godown;
    double purchase_price = 0, selling_price = 0, opening_stock = 0, opening_value = 0;
    std::optional<double> gst_rate;
    std::vector<GodownStock> godowns;
};
// The product with the barcode code the product store gives from its id
// and one stock_godowns row per godown.
int64_t insert_product(Db& db, int64_t company_id, const ProductValues& p);

struct LineValues {
    std::optional<int64_t> product_id;
    std::string description, hsn, unit;
    double quantity = 0, rate = 0, discount_percent = 0, gst_rate = 0;
    Decimal taxable, cgst, sgst, igst;  // as the file gave them, or worked out to paise
};

// The party block copied onto a bill.
struct PartyBlock {
    std::string address, gst, email, country, state, city;
};

struct SalesBillValues {
    int64_t customer_id = 0;
    PartyBlock party;
    std::string bill_no, bill_date, notes, status, import_source;
    Money other_charges, items_subtotal, round_off, grand_total;
    int64_t created_by = 0;
    std::vector<LineValues> lines;
    bool stock_movements = false;  // each line with an item takes its quantity out of stock
};
int64_t insert_sales_bill(Db& db, int64_t company_id, const SalesBillValues& b);

// Deletes an earlier sales bill the import replaces (moved to the export
// invoices) with its lines and stock movements, after keeping a copy of it
// all in the batch, so that undoing the import puts it back. Gives whether
// the bill was there.
bool remove_sales_bill(Db& db, int64_t batch_id, int64_t bill_id);

// Keeps a copy of an earlier invoice, its lines and packing lines in the
// batch before the import overwrites them, so that undoing the import puts
// the earlier version back.
void keep_invoice(Db& db, int64_t batch_id, int64_t invoice_id);

struct PurchaseValues {
    int64_t supplier_id = 0;
    std::string purchase_no, purchase_date, notes, import_source;
    Money round_off;
    std::vector<LineValues> lines;
    bool stock_movements = false;  // each line with an item puts its quantity into stock
};
// The entry and its lines under the program's own number `entry_no`, through
// the purchase store (its stock movements too, when asked for).
int64_t insert_purchase_entry(Db& db, int64_t company_id, const PurchaseValues& p, const std::string& entry_no);

// The purchase numbers of one import run: the next number of the purchase
// series in the financial year of each purchase's own date, as
// bill_numbers::allocate gives it (moved past every number in use, the
// counter stored), without reading every purchase entry again for each of
// a hundred thousand purchases. Valid within one transaction: call forget()
// whenever a new one begins, since another save may have taken numbers.
class PurchaseNumbers {
public:
    std::string next(Db& db, const Row& company, std::string_view purchase_date);
    void forget();

private:
    bool loaded_ = false;
    std::unordered_set<std::string> taken_;          // normalised numbers in use
    std::unordered_map<std::string, int64_t> next_;  // financial year -> next counter
};

}  // namespace vl::exchange::writes
