// The three roles of a company (admin = its owner, accountant, staff), the role
// guard that keeps deleting and the settings to the admin, the staff page,
// and the MemberRoles service through which the rest of the program asks
// for the signed-in person's role.
//
// The guard chooses requests by endpoint name only, so a route added by any
// part is covered by its name: names containing "delete" or "remove" are
// admin-only wherever they come from.
#pragma once

#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/web/app.h"

namespace vl::roles {

inline constexpr const char* ADMIN = "admin";
inline constexpr const char* ACCOUNTANT = "accountant";
inline constexpr const char* STAFF = "staff";

// "Admin", "Accountant", "Staff"; empty for anything else.
std::string label(std::string_view role);

// The role of the signed-in person in `company` (the open company when null):
// "admin" for its owner, else the member row's role, else "". Remembered for
// the rest of the request per company and person.
std::string member_role(web::Request& req, const Row* company = nullptr);

// Endpoints every role may use even though their names would make them admin-only.
bool open_to_every_role(std::string_view endpoint);
// Admin-only by name: contains "delete" or "remove", or one of the settings,
// staff, backup, office-network, audit and data-folder endpoints.
bool admin_only(std::string_view endpoint);

// The before-request hook: 403 for accountants and staff on admin-only
// endpoints of the open company.
std::optional<web::Response> role_guard(web::Request& req);

// Staff routes, the role guard, the template values (my_role, is_admin,
// role_label) and the MemberRoles service.
void register_roles(web::App& app);

inline constexpr const char* kAdminOnly = "Only the Admin of the company can delete entries or change settings.";

}  // namespace vl::roles
