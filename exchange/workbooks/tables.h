// The other two kinds of sheet in users' invoice workbooks: a plain invoice
// table (one row per item, an invoice number column, so one sheet holds
// many invoices) split into one invoice per number, and a packing list read
// into its lines and totals for the invoice of the same workbook.
//
// Nothing is saved; pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/workbooks/sheet.h"

namespace vl::workbooks {

// The invoices of a plain table, in the order their numbers first appear.
std::vector<InvoiceRecord> split_table(const SheetResult& plain);

// The packing-list heading rules (marks, pkgs, net, gross, qty, desc).
const Rules& pack_rules();
Header packing_header(const Grid& g);
// "100 Bags" -> (100, "Bags"); "BAGS 100" -> (100, "BAGS").
std::pair<std::optional<double>, std::string> pack_number_kind(const Cell& c);
std::string plural_kind(std::string_view word);
PackingList packing_info(const Grid& g);
// A count in its shortest general form, at most 6 significant digits.
std::string general_number(double v);

}  // namespace vl::workbooks
