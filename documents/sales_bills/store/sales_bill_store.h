// The read side of a company's sales bills and older purchase bills: one bill,
// the rows of a sales bill (stored item rows, or the one row an older
// single-item bill is made of), the typed tax rows (`taxes_json`) and the
// tax they give, a bill's total, the bill lists, and the records the sales
// bill PDF prints from. Also the writes of the bill pages besides the form's
// save: the stored status and deleting a bill.
//
// Tables written: sales_bills and purchase_bills (status, delete; a sales
// bill's item rows go with it by their foreign key, and receipts against it
// keep their row with the bill link cleared), stock_movements (delete,
// through documents/stock). The bill form's save writes everything else.
//
// `taxes_json` is one text in one form everywhere it is written: a JSON array
// of {"name": text, "rate": number} objects, keys in that order, ", " and
// ": " as separators, every character outside printable ASCII as a \u escape
// and the rate as a JSON number with a fraction (9 is written 9.0), "[]"
// without rows. tax_rows_json writes it; stored_tax_rows reads it.
//
// Rows are vl::Row with every column by its table name (`sales_bills.*`,
// `sales_bill_items.*`, `purchase_bills.*`), so a template reads any field.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function that takes a company acts
// only on that company's rows. Engine failures throw DbError; stored tax rows
// not in the form above throw BadStoredTaxRows (a fault of the data, not of
// the person: the page that meets it fails and logs it). No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/bill_totals.h"
#include "core/money/decimal.h"
#include "pdf/layouts/records/bill_records.h"

namespace vl::sales_bill_store {

// ---------------------------------------------------------------- tax rows

// One typed tax row of an older bill: "CGST" at 9 percent. The reading of
// the stored rows and what a bill comes to live with the other bill totals
// (core/money/bill_totals.h), which the books read too; they are named here
// as well so the bill pages find them with the rest of the store.
using bill_totals::TaxRow;

// Which GST head a typed tax row counts under, by its case-folded name: one
// containing "cgst" is central tax, else one containing "sgst" is state tax,
// else integrated tax. (The books read the names with their own, finer rule.)
enum class TaxHead { cgst, sgst, igst };
TaxHead tax_head(std::string_view name);

// The sentence of stored tax rows that are not in the `taxes_json` form, the
// fault thrown with it, and `_stored_tax_rows`: the rows of a stored
// `taxes_json` (see core/money/bill_totals.h).
using bill_totals::BadStoredTaxRows;
using bill_totals::kBadTaxRow;
using bill_totals::stored_tax_rows;

// The `taxes_json` text of the rows, byte for byte in the form above.
std::string tax_rows_json(const std::vector<TaxRow>& rows);

// `_tax_total`: the sum over the rows of base x rate / 100, and the tax of one
// row on a base, neither rounded.
using bill_totals::row_tax;
using bill_totals::tax_total;

// ---------------------------------------------------------------- one bill

// The `sales_bills` / `purchase_bills` row when it exists and belongs to the
// company.
std::optional<Row> find_sales_bill(Db& db, int64_t bill_id, int64_t company_id);
std::optional<Row> find_purchase_bill(Db& db, int64_t bill_id, int64_t company_id);
// Either one by the kind of the address ("sales" or "purchase"; any other
// kind: none).
std::optional<Row> find_bill(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id);

// True when the bill keeps its goods in `sales_bill_items` (its grand_total
// is set); false for an older single-item sales bill.
using bill_totals::has_item_rows;

// `sales_bill_items`: the item rows of a sales bill (`bill` needs at least
// `id` and, for an older bill, `grand_total`, `product_id`, `description`,
// `quantity`, `unit_price`, `cost_price`, `taxes_json` and `company_id`).
// Stored rows come in id order with every `sales_bill_items` column. An
// older single-item bill (no stored rows, no grand_total) gives nothing when
// its quantity, unit price and description are all empty or 0, else one row
// made from the bill: id 0, no bill_id or uqc; product_id the bill's (null
// without one); description the bill's, else the product's name, else "";
// detail ""; hsn_code and unit the product's, else ""; quantity and rate
// the bill's quantity and unit price; discount_percent 0; taxable the
// quantity x unit price rounded to 2 places as a double (ties to even on
// the binary value; other charges are not part of it); each typed tax row's
// amount on that taxable, rounded the same way, added to cgst, sgst or igst
// by tax_head; gst_rate the sum of the typed rates; cost_price the bill's.
// Throws BadStoredTaxRows for an older bill with malformed tax rows.
std::vector<Row> sales_bill_items(Db& db, const Row& bill);

// `_sales_bill_total`: a sales bill's total in its own currency, and an older
// purchase bill's (see core/money/bill_totals.h). Throw BadStoredTaxRows as
// above.
using bill_totals::purchase_bill_total;
using bill_totals::sales_bill_total;
// The total of a bill of either kind ("sales" or "purchase").
double bill_total(std::string_view kind, const Row& bill);

// The customer (sales) of the company with that id; none for 0, a missing or
// another company's customer.
std::optional<Row> customer_row(Db& db, int64_t customer_id, int64_t company_id);
// The supplier likewise.
std::optional<Row> supplier_row(Db& db, int64_t supplier_id, int64_t company_id);

// ---------------------------------------------------------------- lists

// One bill of a list: its whole row, the party's name (the customer's name
// for a sales bill, "" without one; supplier_name for a purchase bill) and
// its total as bill_total gives it.
struct Listed {
    Row bill;
    std::string party;
    double total = 0;
};

// Every bill of the company of that kind, newest bill date first, then
// highest id first. Throws BadStoredTaxRows when a bill's rows are malformed.
std::vector<Listed> list(Db& db, std::string_view kind, int64_t company_id);

// ---------------------------------------------------------------- PDF records

pdf::SalesBill pdf_sales_bill(const Row& bill);
pdf::BillItem pdf_item(const Row& item);
std::vector<pdf::BillItem> pdf_items(const std::vector<Row>& items);

// ---------------------------------------------------------------- writes

// Sets the stored status of the company's bill of that kind; returns whether
// it changed (false also when the company has no such bill). The caller
// rebuilds the stock movements (stock::replace_bill_stock) in the same
// transaction.
bool set_status(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id, std::string_view status);

// Deletes the bill's stock movements, then the bill itself, limited to the
// company; returns whether a bill was deleted.
bool remove(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id);

}  // namespace vl::sales_bill_store
