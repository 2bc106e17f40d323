// Search anywhere: the program's pages and the open company's customers,
// items, bills, invoices, suppliers, purchases, quotations, ledgers and
// vouchers from one text box.
//
// Tables read: customers, products, sales_bills, invoices, suppliers,
// purchase_entries, quotations, acc_ledgers with acc_groups, acc_vouchers.
// Every record search takes the typed text as literal text: its "%" and "_"
// are escaped in the bound LIKE pattern, so they match only themselves.
// No state: thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/web/app.h"

namespace vl::search_anywhere {

// One answer: the main text, the second line, the address to open.
struct Result {
    std::string label, sub, url;
};

// The text searched for: blanks collapsed, trimmed, its first 80 characters.
std::string clean_query(std::string_view q);
// The LIKE pattern "%text%" with "\", "%" and "_" of the text escaped by "\".
std::string contains_pattern(std::string_view text);

// The answers for the open company and this person, pages first, at most 60.
// Page titles match under full Unicode case folding (text::casefold, the
// rule party names are matched by), in English and as the person reads them.
std::vector<Result> search(web::Request& req, std::string_view q);

// GET /search?q=: JSON {results: [{label, sub, url}]}.
web::Response route(web::Request& req);

}  // namespace vl::search_anywhere
