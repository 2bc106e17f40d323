/*
 * Turns a row count and the page number in the address into a clamped range of rows, then writes
 * that range into the translated sentence shown with the list.
 */
#include "core/site/paging.h"

#include <algorithm>

#include "core/site/page_context.h"
#include "core/web/http.h"

namespace vl::site {

namespace {

// The search resumes after the inserted value, so a value that itself contains the mark is not
// filled again.
void fill(std::string& text, const std::string& name, const std::string& value) {
    const std::string mark = "{" + name + "}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
}

}  // namespace

ListPage list_page(web::Request& req, size_t count, const std::string& param, size_t per_page) {
    ListPage p;
    p.count = count;
    // Rounds up: 950 rows at 200 a page give 1149 / 200 = 5. An empty list still has page 1;
    // `per_page` must not be 0.
    p.pages = std::max<int64_t>(1, int64_t((count + per_page - 1) / per_page));
    const std::string asked = req.query(param, "1");
    // Digits only: a sign, a space or a huge number is not a page to look for.
    if (!asked.empty() && asked.size() <= 9 && std::all_of(asked.begin(), asked.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        p.page = std::clamp<int64_t>(std::stoll(asked), 1, p.pages);
    else if (asked.size() > 9 && std::all_of(asked.begin(), asked.end(), [](char c) { return c >= '0' && c <= '9'; }))
        p.page = p.pages;
    // Page 5 of those 950 rows is [800, 950).
    p.first = std::min(count, size_t(p.page - 1) * per_page);
    p.last = std::min(count, p.first + per_page);
    return p;
}

std::string shown_text(web::Request& req, const ListPage& page) {
    if (page.count == 0) return "";
    std::string text = translate(req, "Showing {first}-{last} of {count}.");
    fill(text, "first", std::to_string(page.first + 1));
    fill(text, "last", std::to_string(page.last));
    fill(text, "count", std::to_string(page.count));
    return text;
}

}  // namespace vl::site
