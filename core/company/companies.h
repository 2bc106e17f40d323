// The company list ("Select Company"): creating, altering, opening (with the
// company's own login ID and password), closing and deleting companies, the
// main menu of the open company, and the company password on the settings
// page.
//
// Every function acts on the request's own connection; the wrong-password
// counter is the shared in-memory failure counter ("company:<cid>:<uid>").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts/company_store.h"
#include "core/db/db.h"
#include "core/numbering/numbering.h"
#include "core/web/app.h"

namespace vl::companies {

// Routes: /companies, /menu, /companies/<cid>/alter, /companies/import-tally,
// /companies/switch/<cid>, /companies/close, /companies/delete/<cid>,
// /settings/company-login.
void register_company_routes(web::App& app);

// Every company the signed-in account owns or is a member of, ordered by name
// (ASCII letters without regard to case), then id. Empty when signed out.
std::vector<company_store::Listed> openable_companies(web::Request& req);

// Opens the company: the session's company_id, last_opened_at (a failed write
// is rolled back and ignored), the opening splash; answers the redirect to the
// main menu.
web::Response go_into_company(web::Request& req, int64_t company_id);

// "Not opened yet", "Last opened today, 14:05", "Last opened yesterday",
// "Last opened 12 days ago" or "Last opened 05 Mar 2026" for a stored
// YYYY-MM-DDTHH:MM:SS stamp, judged against `today`.
std::string last_opened_text(const std::string& stamp, bill_numbers::Day today);

// The GSTIN check shared with the party forms: empty stays empty; otherwise
// the trimmed, upper-cased value of the 15-character GSTIN form. Throws
// UserError "{label} must be a valid 15-character GST number, or left blank.".
std::string validated_gst(const std::string& value, const std::string& label);

// "2026-27" for any day from 1 April 2026 to 31 March 2027.
std::string financial_year_text(bill_numbers::Day day);
// ISO date of 1 April that starts the financial year of `day`.
std::string financial_year_start(bill_numbers::Day day);

// The letter badge's colour: the sum of the name's code points ("?" when
// empty) modulo 6.
int badge(const std::string& company_name);

// The session's sorted list of unlocked company ids, and adding/removing one.
std::vector<int64_t> unlocked(web::Request& req);
void add_unlocked(web::Request& req, int64_t company_id);
void remove_unlocked(web::Request& req, int64_t company_id);

inline constexpr const char* kNameRule = "Enter a company name of 1 to 120 characters.";
inline constexpr const char* kPasswordRule = "Use a company password of at least 4 characters.";
inline constexpr const char* kPasswordsDiffer = "The two passwords are not the same.";

}  // namespace vl::companies
