// One page of a long list: which rows of the whole list a page shows, read
// from the address (`?page=N`, or another name when a page holds two lists),
// and the sentence that says so. Lists work out every row (their totals and
// states need them) and draw only one page, so a list of thousands of bills
// stays quick to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vl::web {
class Request;
}

namespace vl::site {

// Rows drawn on one page of a document list.
inline constexpr size_t kRowsPerPage = 200;

// The request value (a std::vector<int64_t>) in which a page of a customer
// list names the customers it shows, so that figures drawn per customer on
// it (the risk badges) are worked out for those customers alone.
inline constexpr const char* kShownCustomers = "shown_customers";

struct ListPage {
    int64_t page = 1, pages = 1;      // 1-based; `page` kept within 1..pages
    size_t first = 0, last = 0;       // rows [first, last) of the whole list
    size_t count = 0;                 // rows in the whole list
    bool paged() const { return pages > 1; }
    bool has_newer() const { return page > 1; }
    bool has_older() const { return page < pages; }
};

// The page the address asks for; a missing, unreadable or out-of-range
// number gives the nearest page (the first for text).
ListPage list_page(web::Request& req, size_t count, const std::string& param = "page",
                   size_t per_page = kRowsPerPage);

// "Showing 201-400 of 950." in the user's language; empty for an empty list.
std::string shown_text(web::Request& req, const ListPage& page);

}  // namespace vl::site
