// `/rates/live`, the live rates of the invoice form and the dashboard box, and
// the template filter `rate` ({{#rate}}{{value}}{{/rate}}: a rate for display).
#pragma once

namespace vl::web {
class App;
}

namespace vl::rates {

void register_rate_routes(web::App& app);

}  // namespace vl::rates
