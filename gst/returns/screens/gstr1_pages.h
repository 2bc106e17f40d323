// The GSTR-1 page and its downloads, and what the period pages share.
#pragma once

#include <string>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/web/http.h"

namespace vl::web {
class App;
}

namespace vl::gst {

// gst_gstr1, gst_gstr1_json, gst_gstr1_xlsx (see gstr_routes.h).
void register_gstr1_pages(web::App& app);

// The query's `period`, else the company's previous period; 400 "Choose a
// valid return period." for a key that is no period.
std::string chosen_period(web::Request& req, const Row& company);
// The 12 most recent finished periods of the company's frequency, newest
// first, [{key, label, selected}], with the chosen one put first when it is
// not among them.
web::Json period_choices(const Row& company, const std::string& chosen);
// The head of a return page (templates/return_head.html): the return's name
// and title, its JSON and workbook downloads at `path`.json and `path`.xlsx,
// and the picker of `field` (period, or fy for a financial year) over
// `choices` [{key, label, selected}].
web::Json return_head(const std::string& name, const std::string& path, const std::string& field,
                      const std::string& key, const std::string& title, web::Json choices, bool json_first = false);
// An amount as the return pages show it: 1,234.50.
std::string shown(const Decimal& d);

}  // namespace vl::gst
