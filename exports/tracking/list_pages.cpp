/*
 * Builds the links to the neighbouring pages from the list's own filter arguments; pages are
 * numbered from the top, so newest_first decides which neighbour is called newer.
 */
#include "exports/tracking/list_pages.h"

#include <nlohmann/json.hpp>

namespace vl::exports {

void add_paging(web::Request& req, web::Json& ctx, const site::ListPage& page, const std::string& endpoint,
                web::UrlArgs args, bool newest_first) {
    auto url = [&](int64_t to) {
        web::UrlArgs a = args;
        // Page 1 gets no page argument, which keeps the plain list address.
        if (to > 1) a.push_back({"page", to});
        return req.app().url_for(endpoint, a);
    };
    web::Json back = page.has_newer() ? web::Json(url(page.page - 1)) : web::Json(false);
    web::Json on = page.has_older() ? web::Json(url(page.page + 1)) : web::Json(false);
    ctx["paged"] = page.paged();
    ctx["shown_text"] = site::shown_text(req, page);
    ctx["newer_url"] = newest_first ? back : on;
    ctx["older_url"] = newest_first ? on : back;
}

}  // namespace vl::exports
