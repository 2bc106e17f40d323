// The open company, who may do what in it, the checks behind each route's
// declared access, and guards for single rows and typed numbers. Shared by
// every route; the refusal sentences are the same everywhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/accounts/company_store.h"
#include "core/db/db.h"
#include "core/web/app.h"

namespace vl {

// The open company's row, or none: none without `company_id` in the session,
// when the signed-in user neither owns it nor is a member, and when it has a
// company password and its id is not in the session's `unlocked` list.
// Cached for the request under (company id, user id).
std::optional<Row> current_company(web::Request& req);
// Drops the cached open company (after opening another company).
void forget_current_company(web::Request& req);

// Every company the signed-in user owns or is a member of, each once, ordered
// by name byte by byte. Empty when signed out.
std::vector<company_store::Named> my_companies(web::Request& req);

// Owner-level access to the company (the open one when null): its owner, or a
// member whose role (from the MemberRoles service) is "accountant".
// Without that hook only the owner. No company: false.
bool is_company_owner(web::Request& req, const Row* company = nullptr);

// Owner-level access, or the row's non-empty `created_by` equals the
// signed-in user's id. A row without that column: false.
bool can_edit_bill(web::Request& req, const Row& row, const Row* company = nullptr);
// Throws HttpError 403 "Staff can only change bills they created themselves."
void require_bill_editor(web::Request& req, const Row& row, const Row* company = nullptr);
// The same for a bill whose creator is known (none: not known).
bool can_edit_bill(web::Request& req, std::optional<int64_t> created_by, const Row* company = nullptr);
void require_bill_editor(web::Request& req, std::optional<int64_t> created_by, const Row* company = nullptr);

// The local time an edit is stamped with: "YYYY-MM-DD HH:MM".
std::string edit_time_now();

// The open company's row; without one, halts with a redirect to the company
// list (endpoint `companies`).
Row need_company(web::Request& req);

// The role of the signed-in person in `company` (the open company when
// null): "admin" for its owner, else the member row's role ("accountant" or
// "staff"), else "". Remembered for the rest of the request per company and
// person.
std::string member_role(web::Request& req, const Row* company = nullptr);

// What a route's declared access asks, in this order (each failure ends the
// request):
//   Open:         nothing.
//   SignedIn:     a signed-in person, else the sign-in page (require_login).
//   Member:       and an open company, else the company list (need_company).
//   OwnerLevel:   and is_company_owner, else 403 kOwnerOnly.
//   Admin:        first require_open_company_admin, then as OwnerLevel.
//   InstallAdmin: as Admin, and the installation's first account, else 403
//                 with the route's own sentence (kAdminOnly when it has none).
// A level `for_company(arg)` is held against the company that view argument
// names instead of the open one: after the sign-in, the person must have the
// level's role there (its owner for Admin), else 404, so nothing tells
// whether the company exists; `.and_open_company()` first holds an Admin
// level against the open company as well (require_open_company_admin). A
// route's refused_with() sentence replaces its own level's refusal.
void require_access(web::Request& req, const web::Access& access);

// 403 "Only the Admin of the company can delete entries or change settings."
// for an accountant or staff member of the open company. Without an open
// company, or as its admin, nothing happens: this looks only at the open
// company, also when the request is about another one.
void require_open_company_admin(web::Request& req);

// Whether the signed-in person is this installation's first account, the
// one admin of what every company shares (the file, its backups, the office
// network).
bool installation_admin(web::Request& req);

// The row `row_id` of `company_id` in one of customers, suppliers, consignees,
// invoices, sales_bills, purchase_bills, quotations; 404 for any other table,
// a missing row or another company's row.
Row own_row(web::Request& req, const std::string& table, int64_t row_id, int64_t company_id);

// A typed number: empty counts as 0; throws UserError "{label} must be a
// number." or "{label} is outside the allowed range." (not finite, or beyond
// 10^12 in size).
double number_value(const std::string& raw, const std::string& label);

// The brand record {on, name, logo} of a company (none: the product's own).
web::Json company_brand(web::Request& req, const std::optional<Row>& company);

inline constexpr const char* kOwnerOnly = "Only the company owner can access this page.";
inline constexpr const char* kAdminOnly = "Only the Admin of the company can delete entries or change settings.";
inline constexpr const char* kStaffOwnBills = "Staff can only change bills they created themselves.";

}  // namespace vl
