// One form-like invoice sheet read into an invoice record: the items table
// and the rows under it (items, continuation lines, charges, "less" rows,
// totals, footer), the number, date and party boxes above it, the shipping
// fields, the stated totals, the amount in words and the currency. A sheet
// whose heading shows a plain invoice table (an invoice number column with
// a date or party column) is handed back for splitting instead.
//
// Nothing is saved; pure and thread-safe.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exchange/workbooks/columns.h"
#include "exchange/workbooks/invoice.h"
#include "exchange/workbooks/sheet_text.h"

namespace vl::workbooks {

inline constexpr const char* NO_TABLE_HINT =
    "No items table was found (a row with Description, Qty, Rate or Amount headings).";

struct SheetResult {
    enum class Kind { no_table, plain_table, invoice };
    Kind kind = Kind::no_table;
    InvoiceRecord invoice;  // the no-table record carries its hint
    // A plain table: the grid, its heading's last row and the heading mapped
    // with table fields.
    Grid table;
    int head = 0;
    Mapping mapping;
};

// No result for an empty grid. `own_gstin` is upper case, possibly empty.
std::optional<SheetResult> parse_sheet(const Grid& g, const std::string& own_gstin);
InvoiceRecord parse_invoice_layout(const Grid& g, int first, int last, const Mapping& mapping,
                                   const std::string& own_gstin);

struct Party {
    std::string name, address, gstin, state, country;
};
Party buyer_details(const std::vector<std::string>& lines, const std::string& own_gstin);
// A country named in an address, in its usual name ("Burma" -> "Myanmar").
std::string country_of(std::string_view s);

struct ItemsRead {
    std::vector<ItemRow> items;
    std::vector<Charge> charges;
    std::optional<double> grand;  // an amount on a row without any text
    std::string marks, packages;
};
ItemsRead items(const Grid& g, int head_last, const Mapping& mapping);
std::pair<std::string, int> first_text_label(const Row& cells, const std::set<int>& skip);
StatedTotals totals_from(const Grid& g, int first);
std::string detect_currency(const Grid& g, int head_row);

struct FooterInfo {
    std::string notes;
    std::optional<double> net_wt, gross_wt;
    std::string words;
    std::optional<double> words_total;
    std::string words_currency;
};
FooterInfo footer_info(const Grid& g, int first);

}  // namespace vl::workbooks
