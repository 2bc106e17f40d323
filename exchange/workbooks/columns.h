// Table headings mapped to fields by ordered pattern rules, also when a
// heading is split over two or three rows ("Quantit" above "y"), and the
// search for a sheet's items table heading.
//
// Pure; thread-safe.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/workbooks/grid.h"

namespace vl::workbooks {

// Field name -> zero-based column; one column per field, one field per column.
using Mapping = std::map<std::string, int>;

// A heading variant (normalised) that names the field.
struct Rule {
    std::string field;
    std::function<bool(std::string_view)> test;
};
using Rules = std::vector<Rule>;

// Heading tests (of normalised text) that the items tables of invoices,
// challans and packing lists share.
bool is_marks_heading(std::string_view v);
bool is_package_heading(std::string_view v);
bool is_serial_heading(std::string_view v);
bool is_hsn_heading(std::string_view v);
bool is_qty_heading(std::string_view v);
// A GST rate: a tax word then "%" or "rate" on one line, or the other way round.
bool is_gst_rate_heading(std::string_view v);

// The items table's columns (marks, pkgs, serial, hsn, qty, unit, gst, disc,
// rate, amount, desc).
const Rules& column_rules();
// The columns of a plain invoice table, tried before column_rules() when
// table fields are wanted (inv_no, date, party, gstin, state, address,
// grand, currency, country).
const Rules& table_only();

// Per column, its heading text variants in order; `rules` replaces the
// default list when given.
Mapping apply_rules(const std::vector<std::vector<std::string>>& variants, bool table = false,
                    const Rules* rules = nullptr);
Mapping map_columns(const Row& row, bool table = false, const Rules* rules = nullptr);
Mapping map_columns_multi(const Grid& g, int first, int count, bool table = false, const Rules* rules = nullptr);

bool is_item_header(const Mapping& m);
bool is_strong_header(const Mapping& m);
bool is_fragment_row(const Row& row, const std::set<int>& columns);

struct Header {
    std::optional<int> first, last;
    Mapping mapping;
};
// The items table heading: one-row headings anywhere are preferred to split
// ones; an accepted heading grows through fragment rows below it.
Header find_header(const Grid& g);
// The same search with other rules and one acceptance test for every span.
Header find_header_with(const Grid& g, const Rules* rules, const std::function<bool(const Mapping&)>& accept_one,
                        const std::function<bool(const Mapping&)>& accept_more);

}  // namespace vl::workbooks
