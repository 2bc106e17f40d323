// One page of a long export list (site::list_page): the values its template
// shows around the rows (export_pages_nav.html). The lists work out
// every row (their counts and totals need them) and draw only one page.
#pragma once

#include <string>

#include "core/site/paging.h"
#include "core/web/app.h"

namespace vl::exports {

// paged, shown_text, newer_url and older_url for the list of `endpoint` with
// its filter `args`; `newest_first` says which way "newer" runs.
void add_paging(web::Request& req, web::Json& ctx, const site::ListPage& page, const std::string& endpoint,
                web::UrlArgs args, bool newest_first = true);

}  // namespace vl::exports
