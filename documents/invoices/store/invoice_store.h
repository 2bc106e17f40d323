// The read side of a company's invoices (export and domestic): one invoice
// with its goods rows, packing rows and customer, the invoice list, the
// invoice behind a packing-list link, an invoice's grand total, and the
// records the PDF layouts print from. Also the two writes the invoice pages
// make: the stored status (cancel and restore) and deleting an invoice.
//
// Tables written: invoices (status, delete; goods rows, packing rows and
// export tracking rows go with a deleted invoice by their foreign keys),
// stock_movements (delete, through documents/stock). The invoice form's save
// writes everything else, in its own room.
//
// Rows are vl::Row with every column by its table name: `invoices.*`,
// `invoice_items.*`, `packing_lines.*`, `customers.*`, so a template can
// read any field (web::row_json) and a new column needs no change here.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function that takes a company acts
// only on that company's rows. Engine failures throw DbError. No state of
// its own: thread-safe in the sense of the Db (one connection per thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "pdf/layouts/records/bill_records.h"

namespace vl::invoice_store {

// An invoice as the pages and the form read it.
struct Bundle {
    Row invoice;                  // the `invoices` row
    std::vector<Row> items;       // its `invoice_items` rows, in id order
    std::vector<Row> packing;     // its `packing_lines` rows, in id order
    std::optional<Row> customer;  // its `customers` row, when it has a customer of the company
};

// --- one invoice

// The `invoices` row when it exists and belongs to the company.
std::optional<Row> find(Db& db, int64_t iid, int64_t company_id);

// The goods rows and the packing rows of an invoice, in id order (the order
// in which the save wrote them). The caller has checked the invoice's company.
std::vector<Row> goods_rows(Db& db, int64_t iid);
std::vector<Row> packing_rows(Db& db, int64_t iid);

// The customer of the company with that id (0 or another company's: none).
std::optional<Row> customer_row(Db& db, int64_t customer_id, int64_t company_id);

// `_invoice_bundle`: the invoice of the company with its rows and customer;
// none when the company has no such invoice (the pages answer 404).
std::optional<Bundle> invoice_bundle(Db& db, int64_t iid, int64_t company_id);

// The invoice whose `token` is exactly `token`, of whatever company; none for
// an empty token or when no invoice has it. The public packing-list page.
std::optional<Row> find_by_token(Db& db, std::string_view token);

// --- totals

// `_invoice_total`: an invoice's grand total in its own currency: the sum over
// its goods rows of taxable_value + cgst_amount + sgst_amount + igst_amount
// (0 without rows), plus freight, insurance and round_off (null counts 0),
// in floating arithmetic, never below 0. `invoice` needs `id`, `freight`,
// `insurance` and `round_off`. The list's totals are worked out the same way
// and agree to the bit.
double invoice_total(Db& db, const Row& invoice);

// --- the list

// One invoice of the list: the columns the list shows, the customer's name
// and the total as invoice_total gives it.
struct Listed {
    int64_t id = 0;
    std::string invoice_no, invoice_date, invoice_type, currency, status;
    std::string bill_to_name;
    std::optional<std::string> customer;  // the customer's name; none without a customer
    std::optional<int64_t> customer_id;   // as stored, even when the customer is gone
    int64_t created_by = 0;               // 0: not known
    double total = 0;
};

enum class Kind { All, Export, Domestic };

// Every invoice of the company of that kind (an invoice without a type counts
// as export), newest invoice date first, then highest id first.
std::vector<Listed> list(Db& db, int64_t company_id, Kind kind = Kind::All);

// --- the records the layouts print from

pdf::Invoice pdf_invoice(const Row& invoice);
pdf::BillItem pdf_item(const Row& item);
std::vector<pdf::BillItem> pdf_items(const std::vector<Row>& items);
pdf::PackingLine pdf_packing_line(const Row& line);
std::vector<pdf::PackingLine> pdf_packing(const std::vector<Row>& packing);

// --- the writes of the invoice pages

// Sets the stored status of the company's invoice; returns whether it
// changed (false also when the company has no such invoice). The caller
// rebuilds the stock movements (stock::replace_invoice_stock) in the same
// transaction.
bool set_status(Db& db, int64_t iid, int64_t company_id, std::string_view status);

// Deletes the invoice's stock movements, then the invoice itself, limited to
// the company; its goods, packing and export tracking rows go with it, and
// other documents that pointed to it lose the reference (foreign keys).
// Returns whether an invoice was deleted.
bool remove(Db& db, int64_t iid, int64_t company_id);

}  // namespace vl::invoice_store
