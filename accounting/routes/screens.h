// The handlers of the accounting screens and what they share; the route table
// that binds them is register_accounting_routes. Internal to the room.
#pragma once

#include <optional>
#include <string>

#include "accounting/routes/screen_rules.h"
#include "core/db/db.h"
#include "core/web/http.h"

namespace vl::accounting::screens {

// Text for a page script: null when empty.
inline web::Json opt(const std::string& s) { return s.empty() ? web::Json(nullptr) : web::Json(s); }

// The open company with its books brought up to date (sync before reading);
// a page (not a script) also gets one warning per document the books had to
// leave out (warn_unposted).
Row synced_company(web::Request& req);

// Flashes, for a page request, "The books leave out {document}: its amounts
// are too large to post. Correct or delete it." for each document
// the last rebuild could not post (at most three, then how many more).
void warn_unposted(web::Request& req, int64_t company_id);

// The report period of the request (arguments, else the session's choice,
// else this financial year to today); a bad period stops the request with
// 400 and its sentence.
Period page_period(web::Request& req);

// Where an automatic voucher came from: the page's address and its label,
// both empty when there is nothing to open.
struct SourceLink {
    std::string url, label;
};
SourceLink source_link(web::Request& req, const std::string& source_type, int64_t source_id);

web::Response home(web::Request& req);
web::Response chart(web::Request& req);
web::Response ledgers_list(web::Request& req);
web::Response ledger_edit(web::Request& req);
web::Response ledger_delete(web::Request& req);
web::Response group_new(web::Request& req);
web::Response voucher_new(web::Request& req);
web::Response voucher_view(web::Request& req);
web::Response voucher_edit(web::Request& req);
web::Response voucher_delete(web::Request& req);
web::Response voucher_rate(web::Request& req);
web::Response report(web::Request& req);
web::Response report_export(web::Request& req);
web::Response period(web::Request& req);

}  // namespace vl::accounting::screens
