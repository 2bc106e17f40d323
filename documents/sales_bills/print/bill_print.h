// A stored sales bill as the bill layouts print it: the printed record of its
// `sales_bills` row and of its goods lines (the rows the sales-bill store
// gives, an older single-item bill's one made-up row included). The layouts
// know records only; the sales bill pages and the dashboard's e-mailed bill
// turn the stored rows into them here.
//
// Text that was null is empty; numbers are read as the row's values give
// them. No state of its own.
#pragma once

#include <vector>

#include "core/db/db.h"
#include "pdf/layouts/records/bill_records.h"

namespace vl::bill_print {

// The sales bill record of a stored `sales_bills` row, with the transport
// lines the caller worked out from the bill's GST details; no e-invoice block.
pdf::SalesBill sales_bill(const Row& row, pdf::LabelValuePairs transport_lines);

// The goods lines of a stored sales bill (`bill` as
// sales_bill_store::sales_bill_items needs it), in their order. Throws as
// that read throws.
std::vector<pdf::BillItem> items(Db& db, const Row& bill);

}  // namespace vl::bill_print
