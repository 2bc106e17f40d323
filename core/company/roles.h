// The three roles of a company (admin = its owner, accountant, staff), the
// staff page, and the MemberRoles service through which the rest of the
// program asks for the signed-in person's role.
//
// Who may use a route is declared on the route itself (core/web/access.h):
// deleting and the settings are declared web::Admin, and the core's access
// guard keeps them to the company's admin.
#pragma once

#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/site/guards.h"
#include "core/web/app.h"

namespace vl::roles {

inline constexpr const char* ADMIN = "admin";
inline constexpr const char* ACCOUNTANT = "accountant";
inline constexpr const char* STAFF = "staff";

// "Admin", "Accountant", "Staff"; empty for anything else.
std::string label(std::string_view role);

// The role of the signed-in person in `company` (the open company when null):
// "admin" for its owner, else the member row's role, else "". Remembered for
// the rest of the request per company and person (site::member_role).
std::string member_role(web::Request& req, const Row* company = nullptr);

// Staff routes, the template values (my_role, is_admin, role_label) and the
// MemberRoles service.
void register_roles(web::App& app);

inline constexpr const char* kAdminOnly = vl::kAdminOnly;

}  // namespace vl::roles
