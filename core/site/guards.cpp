/*
 * Decides, for one request, which company is open, what the signed-in user may do in it, and
 * whether a view may run at all. The session supplies the user and company ids, the database
 * confirms them, and the role and bill checks build on the resulting row. require_access ties
 * these together, and a failed check ends the request with a redirect or an error status. Company
 * rows and roles are cached in the request's own store, so later checks in the same request see
 * the first answer. The remaining helpers fetch rows by company, parse typed numbers and describe
 * a company's branding.
 */
#include "core/site/guards.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/accounts/company_store.h"
#include "core/accounts/member_store.h"
#include "core/accounts/user_store.h"
#include "core/site/form_guard.h"
#include "core/base/user_error.h"
#include "core/web/util.h"
#include "core/site/services.h"

namespace vl {

namespace {

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, at most 64 characters.
bool decimal_number(std::string_view t) {
    if (t.empty() || t.size() > 64) return false;
    size_t i = 0;
    // Moves the shared index past a run of digits and returns how many there were, so a caller can
    // tell an absent part from a present one.
    auto run = [&] {
        size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i - start;
    };
    if (t[i] == '+' || t[i] == '-') ++i;
    size_t whole = run(), fraction = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        fraction = run();
    }
    // One side of the point may be empty but not both: "5." and ".5" pass, "." and "+" do not.
    if (whole == 0 && fraction == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (run() == 0) return false;
    }
    // Anything left over refuses the text: "1,000" stops at the comma with i at 1 of 5.
    return i == t.size();
}

// The roles of a company (core/company/roles.h names them for the rest of the program).
constexpr const char* kRoleAdmin = "admin";
constexpr const char* kRoleAccountant = "accountant";
constexpr const char* kRoleStaff = "staff";

// Both ids are in the key, so a change of user or company within the request cannot pick up the
// other's row. The prefix must match the one in forget_current_company.
std::string company_cache_key(int64_t cid, int64_t uid) {
    return "current_company:" + std::to_string(cid) + ":" + std::to_string(uid);
}

std::vector<int64_t> unlocked_ids(web::Request& req) {
    std::vector<int64_t> out;
    web::Json u = req.session().get("unlocked");
    if (u.is_array())
        for (const auto& v : u) {
            if (v.is_number_integer())
                out.push_back(v.get<int64_t>());
            else if (v.is_string()) {
                // An entry that stoll cannot convert is dropped, and the rest of the list still
                // counts.
                try {
                    out.push_back(std::stoll(v.get<std::string>()));
                } catch (...) {
                }
            }
        }
    return out;
}

}  // namespace

std::optional<Row> current_company(web::Request& req) {
    auto cid = req.session().get_int("company_id");
    int64_t uid = session_user_id(req);
    if (!cid) return std::nullopt;
    std::string key = company_cache_key(*cid, uid);
    // The cached value is itself an optional, so "no company" is remembered as well and is not
    // looked up again.
    if (auto* cached = req.g_get<std::optional<Row>>(key)) return *cached;
    std::optional<Row> row;
    if (uid) {
        row = company_store::row_open_to(req.db(), *cid, uid);
        // A company with an access password stays closed until its id is in the session's unlocked
        // list, even for a user the database admits.
        if (row && !row->s("access_password_hash").empty()) {
            auto ids = unlocked_ids(req);
            if (std::find(ids.begin(), ids.end(), row->i("id")) == ids.end()) row.reset();
        }
    }
    req.g()[key] = row;
    return row;
}

void forget_current_company(web::Request& req) {
    auto& g = req.g();
    // rfind with position 0 is a starts-with test, and erase returns the next iterator, which
    // keeps the loop valid. The cached "member_role:" entries stay.
    for (auto it = g.begin(); it != g.end();)
        it = it->first.rfind("current_company:", 0) == 0 ? g.erase(it) : std::next(it);
}

std::vector<company_store::Named> my_companies(web::Request& req) {
    int64_t uid = session_user_id(req);
    if (!uid) return {};
    return company_store::names_for_user(req.db(), uid);
}

// True for the company's own user and also for an accountant, so it is wider than its name. With
// no company passed, the open one is used, and the local optional keeps that row alive while the
// pointer is in use.
bool is_company_owner(web::Request& req, const Row* company) {
    std::optional<Row> open;
    if (!company) {
        open = current_company(req);
        if (!open) return false;
        company = &*open;
    }
    int64_t uid = session_user_id(req);
    if (!uid) return false;
    if (company->i("user_id") == uid) return true;
    return req.app().settings().services.get<site::MemberRoles>().role_in(req, *company) == "accountant";
}

bool can_edit_bill(web::Request& req, const Row& row, const Row* company) {
    if (is_company_owner(req, company)) return true;
    // Without a created_by column nobody can be matched as the bill's author, so only the owner
    // test above can admit.
    if (!row.has("created_by")) return false;
    std::string by = row.s("created_by");
    int64_t uid = session_user_id(req);
    return !by.empty() && uid && by == std::to_string(uid);
}

void require_bill_editor(web::Request& req, const Row& row, const Row* company) {
    if (!can_edit_bill(req, row, company)) web::abort(403, kStaffOwnBills);
}

bool can_edit_bill(web::Request& req, std::optional<int64_t> created_by, const Row* company) {
    if (is_company_owner(req, company)) return true;
    int64_t uid = session_user_id(req);
    return created_by && uid && *created_by == uid;
}

void require_bill_editor(web::Request& req, std::optional<int64_t> created_by, const Row* company) {
    if (!can_edit_bill(req, created_by, company)) web::abort(403, kStaffOwnBills);
}

std::string edit_time_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own struct, so threads do not share a buffer. The result is
    // the server's local time to the minute, such as "2024-03-05 09:07".
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

Row need_company(web::Request& req) {
    auto c = current_company(req);
    if (!c) {
        if (req.app().has_endpoint("companies")) web::halt(web::redirect_to(req, "companies"));
        web::halt(web::redirect("/"));
    }
    // Both halts above end the request, so the optional holds a row whenever this line is reached.
    return *c;
}

std::string member_role(web::Request& req, const Row* company) {
    std::optional<Row> open;
    if (!company) {
        open = current_company(req);
        if (!open) return {};
        company = &*open;
    }
    int64_t uid = session_user_id(req);
    if (!uid) return {};
    int64_t cid = company->i("id");
    std::string key = "member_role:" + std::to_string(cid) + ":" + std::to_string(uid);
    if (auto* cached = req.g_get<std::string>(key)) return *cached;
    std::string role;
    if (company->i("user_id") == uid) {
        role = kRoleAdmin;
    } else {
        role = member_store::role_of(req.db(), cid, uid).value_or("");
        // A stored role other than these two counts as no role. Admin comes only from the
        // company's user_id, not from the member table.
        if (role != kRoleAccountant && role != kRoleStaff) role.clear();
    }
    req.g()[key] = role;
    return role;
}

namespace {

// An accountant or staff member of the open company.
bool below_admin_in_open_company(web::Request& req) {
    // False does not mean admin: it is also the answer when signed out, with no company open, or
    // with no role in it.
    if (!session_user_id(req) || !req.session().has("company_id")) return false;
    std::string role = member_role(req);
    return role == kRoleAccountant || role == kRoleStaff;
}

bool role_reaches(const std::string& role, web::Level level) {
    switch (level) {
        case web::Level::Open:
        case web::Level::SignedIn: return true;
        case web::Level::Member: return !role.empty();
        case web::Level::OwnerLevel: return role == kRoleAdmin || role == kRoleAccountant;
        case web::Level::Admin:
        // InstallAdmin is only half decided here; callers must also ask installation_admin.
        case web::Level::InstallAdmin: return role == kRoleAdmin;
    }
    return false;
}

// The level held against the company a view argument names.
void require_in_named_company(web::Request& req, const web::Access& access) {
    int64_t cid = req.arg_int(access.company_arg);
    auto company = cid ? company_store::row_open_to(req.db(), cid, session_user_id(req)) : std::nullopt;
    // An unknown company and too low a role give the same 404, so the answer does not tell them
    // apart.
    if (!company || !role_reaches(member_role(req, &*company), access.level)) web::abort(404);
    if (access.level == web::Level::InstallAdmin && !installation_admin(req)) web::abort(404);
}

}  // namespace

bool installation_admin(web::Request& req) {
    auto first = user_store::first_account_id(req.db());
    return first && *first == session_user_id(req);
}

void require_open_company_admin(web::Request& req) {
    if (below_admin_in_open_company(req)) web::abort(403, kAdminOnly);
}

void require_access(web::Request& req, const web::Access& access) {
    using web::Level;
    // The route's own refusal text is used only when its level is the one being tested. An
    // InstallAdmin route refused at the role step therefore shows kAdminOnly.
    auto refusal = [&](Level own, const char* usual) {
        return access.level == own && access.refusal ? access.refusal : usual;
    };
    if (access.level == Level::Open) return;
    require_login(req);
    if (access.level == Level::SignedIn) return;
    // Runs after sign-in but before any company test, so a true answer admits the user even with
    // no company open.
    if (access.also_admits && access.also_admits(req)) return;
    if (access.company_arg) {
        // The comparison relies on the Level values being declared in rising order, with Admin and
        // InstallAdmin at the top.
        if (access.open_company_too && access.level >= Level::Admin) require_open_company_admin(req);
        return require_in_named_company(req, access);
    }
    // The role rule comes first: without an open company it has nothing to
    // look at, and the company list answers below.
    if (access.level >= Level::Admin && below_admin_in_open_company(req))
        web::abort(403, refusal(Level::Admin, kAdminOnly));
    Row company = need_company(req);
    if (access.level == Level::Member) return;
    if (!is_company_owner(req, &company)) web::abort(403, refusal(Level::OwnerLevel, kOwnerOnly));
    if (access.level == Level::InstallAdmin && !installation_admin(req))
        web::abort(403, access.refusal ? access.refusal : kAdminOnly);
}

Row own_row(web::Request& req, const std::string& table, int64_t row_id, int64_t company_id) {
    static const char* allowed[] = {"customers",   "suppliers",      "consignees", "invoices",
                                    "sales_bills", "purchase_bills", "quotations"};
    // The table name is joined into the SQL text because a name cannot be a bound parameter, so
    // only names from this list may reach the query.
    if (std::find(std::begin(allowed), std::end(allowed), table) == std::end(allowed)) web::abort(404);
    auto row = req.db().query_one("SELECT * FROM " + table + " WHERE id = ? AND company_id = ?", {row_id, company_id});
    if (!row) web::abort(404);
    return *row;
}

double number_value(const std::string& raw, const std::string& label) {
    std::string t = web::trim(raw);
    if (t.empty()) return 0.0;
    // A decimal number: optional sign, digits with an optional point, optional
    // exponent. "nan", "inf" and the like are not numbers here.
    if (!decimal_number(t)) throw UserError(label + " must be a number.");
    double v = 0;
    try {
        // "1e999" is well formed but too large for a double; stod throws out_of_range, which
        // becomes the range message.
        v = std::stod(t);
    } catch (const std::out_of_range&) {
        throw UserError(label + " is outside the allowed range.");
    } catch (...) {
        throw UserError(label + " must be a number.");
    }
    // The limit itself is allowed: "1e12" passes and "1000000000001" is refused, and likewise
    // below zero.
    if (!std::isfinite(v) || std::fabs(v) > 1e12) throw UserError(label + " is outside the allowed range.");
    return v;
}

web::Json company_brand(web::Request& req, const std::optional<Row>& company) {
    web::Json own = {{"on", false}, {"name", "VELDORA"}, {"logo", false}};
    if (!company || !company->has("custom_branding") || !company->i("custom_branding")) return own;
    std::string name = web::trim(company->s("company_name"));
    bool logo = false;
    if (company->has("logo_filename")) {
        std::string f = company->s("logo_filename");
        // Only a plain file name is accepted, so the joined path stays directly inside the logo
        // folder.
        bool bare = !f.empty() && f.find('/') == std::string::npos && f.find('\\') == std::string::npos && f != "." &&
                    f != "..";
        if (bare && f.size() > 4 && f.compare(f.size() - 4, 4, ".png") == 0) {
            std::filesystem::path dir;
            {
                // The lock covers only the copying of the path; the disk is looked at after it is
                // released.
                std::shared_lock lock(req.app().settings().mutex);
                dir = req.app().settings().config.DATA_DIR / "company_logos";
            }
            // With an error code, is_regular_file returns false on failure instead of throwing, so
            // a missing folder just means no logo.
            std::error_code ec;
            logo = std::filesystem::is_regular_file(dir / f, ec);
        }
    }
    return {{"on", true}, {"name", name.empty() ? "VELDORA" : name}, {"logo", logo}};
}

}  // namespace vl
