// Unpaid bills turned into reminders and bills into messages: the pending
// payments page with its WhatsApp reminders, the sales bill e-mail, the
// backup before an update, and the published pending-rows callable.
#pragma once

#include <string_view>

namespace vl::web {
class App;
}

namespace vl::extras {

// Hands the backup service its local-copy function, then adds the routes,
// the published PENDING_ROWS callable and the template helpers.
void register_extras(web::App& app);

// The credit days of the pending-payments page: a whole number held between
// 0 and 365; absent or not a whole number, 30.
int credit_days(std::string_view raw, bool present);

}  // namespace vl::extras
