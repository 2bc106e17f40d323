// The name pages greet the signed-in person with (published through the
// the Greeting service), the profile page, and the password change of a
// signed-in account with an e-mail code, carried into the account registry
// before it takes effect here.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/auth/user_store.h"
#include "core/db/db.h"
#include "core/web/app.h"

namespace vl::user_profile {

inline constexpr int MAX_NAME = 60;

// Control characters and white space runs become single spaces, the ends are
// trimmed, and the text is cut to 60 characters. Thread-safe.
std::string clean_name(const std::string& text);
// A greeting name made from an e-mail's local part ("asha.rao@x" gives
// "Asha Rao"); "there" when nothing is left. Thread-safe.
std::string from_email(const std::string& email);
// The greeting record {name, has_name, email, ask, chosen, signup} of an account.
nlohmann::json greeting_info(const user_store::User& user);
// The greeting record of the request's signed-in account ("there" without
// one); with `mark_asked`, a question shown now is marked as asked, in a
// Transaction of its own (nested in the caller's when there is one).
nlohmann::json greeting(web::Request& req, bool mark_asked = true);

// Routes /profile/name, /settings/profile and /settings/password[/verify|/resend|/cancel],
// and the Greeting service.
void register_user_profile(web::App& app);

}  // namespace vl::user_profile
