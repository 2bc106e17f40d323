/*
 * Serves the exchange rates as JSON to a signed-in user and formats single rates for templates,
 * both hooked up by one registration call. The route takes its rates from the saved copy or
 * through a source built from the app's data folder; the filter works only on the text handed to
 * it.
 */
#include "core/rates/routes.h"

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/text_norm.h"
#include "core/site/form_guard.h"
#include "core/web/app.h"
#include "core/rates/live_rates.h"

namespace vl::rates {

using web::Json;
using web::Request;
using web::Response;

namespace {

Response rates_live(Request& req);
std::string rate_filter(const std::string& text, Request& req);

}  // namespace

void register_rate_routes(web::App& app) {
    app.get("/rates/live", "rates_live", web::SignedIn, rates_live);
    app.template_lambda("rate", rate_filter);
}

namespace {

Source source_of(Request& req) { return current_source(req.app().settings().config.DATA_DIR); }

// `cached=1`: the saved copy only, never the server.
Response rates_live(Request& req) {
    Rates r = req.query("cached") == "1" ? cached(req.app().settings().config.DATA_DIR) : get(source_of(req));
    Json rates = Json::object();
    for (const auto& [code, rate] : r.rates)
        rates[code] = {{"inr", rate.inr}, {"updated_at", rate.updated_at}, {"updated_text", local_time_text(rate.updated_at)}};
    Json common = Json::array();
    // Follows the order of COMMON_CODES and skips a code without a rate, so each entry here is
    // also a key of `rates`.
    for (std::string_view code : COMMON_CODES)
        if (r.rates.count(std::string(code))) common.push_back(std::string(code));
    return Response::json({{"ok", !r.rates.empty()},
                           {"offline", r.offline},
                           {"warning", r.warning},
                           {"fetched_at", r.fetched_at},
                           {"fetched_text", local_time_text(r.fetched_at)},
                           {"rates", rates},
                           {"common", common}});
}

// Empty shows as 0; a value that is not a number is shown as it came.
std::string rate_filter(const std::string& text, Request&) {
    std::string t(text::trim(text));
    if (t.empty()) return rate_text(0);
    // strtod sets errno on a range error but never clears it; an old ERANGE would make a good
    // number come back as text.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // "83.5x" stops at the x and "1e999" overflows, so both return as trimmed text.
    if (end != t.c_str() + t.size() || errno == ERANGE) return t;
    return rate_text(v);
}

}  // namespace

}  // namespace vl::rates
