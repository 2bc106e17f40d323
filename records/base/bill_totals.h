#pragma once
// What a sales bill comes to. Its pages, the dashboards, the reports, the
// customer ledger, export tracking and the bank import all show this figure,
// so they must work it out the same way to the bit. (An invoice's total is
// the invoice store's: records/invoices/invoice_store.h.)

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::records {
struct PurchaseBill;
}

namespace vl::bill_totals {

// ---------------------------------------------------------------- sales bills
// The typed tax rows of an older bill are kept as text in `taxes_json`
// (records/sales_bills/sales_bill_store.h describes the form and
// writes it).

// One typed tax row of an older bill: "CGST" at 9 percent.
struct TaxRow {
    std::string name;
    double rate = 0;  // percent
    bool operator==(const TaxRow&) const = default;
};

// The sentence of stored tax rows that are not in the `taxes_json` form.
inline constexpr const char* kBadTaxRow = "A saved tax row is invalid. Edit the bill to correct it.";

// Stored tax rows that cannot be read: a fault of the data, not of the person.
class BadStoredTaxRows : public std::runtime_error {
public:
    explicit BadStoredTaxRows(const std::string& what) : std::runtime_error(what) {}
};

// `_stored_tax_rows`: the rows of a stored `taxes_json`. Empty text, or a
// null value, is no rows. Text that is not JSON throws BadStoredTaxRows with
// the JSON reader's message; JSON that is not an array of objects each with a
// text `name` and a finite number `rate` (other keys ignored) throws
// BadStoredTaxRows(kBadTaxRow). Names and rates come back as stored.
// Takes the column's value or a text (either converts to a Value).
std::vector<TaxRow> stored_tax_rows(const Value& raw);

// The usable rows of a legacy bill's `taxes_json` for the GST figures and the
// exports, which leave out what they cannot read instead of refusing: empty
// text, text that is not JSON, or JSON that is not a list gives none; of a
// list only the objects whose `rate` is a finite number count (a rate given
// as text is dropped).
std::vector<TaxRow> readable_tax_rows(std::string_view raw);

// `_tax_total`: the sum over the rows of base x rate / 100, not rounded.
Decimal tax_total(const Decimal& base, const std::vector<TaxRow>& rows);
// The tax of one row on a base: base x rate / 100, not rounded.
Decimal row_tax(const Decimal& base, const TaxRow& row);

// True when the sales bill keeps its goods in `sales_bill_items` (its
// grand_total is set); false for an older single-item sales bill.
bool has_item_rows(const Row& sales_bill);

// `_sales_bill_total`: a sales bill's total in its own currency: the stored
// grand_total when set; for an older single-item bill base = quantity x
// unit price + other charges and total = base + tax_total(base, its tax
// rows), never below 0. Throws BadStoredTaxRows as above.
double sales_bill_total(const Row& bill);
// An older purchase bill's total: base = quantity x unit price + other
// charges (each 0 when it is no finite number), total = base +
// tax_total(base, its tax rows), exactly, not rounded. Throws
// BadStoredTaxRows as above.
Decimal purchase_bill_total(const records::PurchaseBill& bill);

}  // namespace vl::bill_totals
