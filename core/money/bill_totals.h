#pragma once
// What an invoice comes to. The invoice pages, the customer ledger and the
// customer statements all show this figure, so they must work it out the same
// way to the bit: one expression for the goods, one rule for the rest.

#include "core/db/db.h"

namespace vl::bill_totals {

// The SQL expression for the goods of the invoice aliased `i`: its rows'
// taxable values and taxes added as floating values by the database (0
// without rows). Embed it in a select over `invoices i`.
extern const char* const kInvoiceGoodsOf;

// The invoice's grand total from its goods: goods plus freight, insurance and
// round_off (null counts 0), in floating arithmetic, never below 0. `invoice`
// needs `freight`, `insurance` and `round_off`.
double finished_invoice_total(double goods, const Row& invoice);

// `_invoice_total`: finished_invoice_total over the goods the database adds
// for the invoice's `id`.
double invoice_total(Db& db, const Row& invoice);

}  // namespace vl::bill_totals
