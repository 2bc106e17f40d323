// Tables written: company_members (insert, delete) through member_store, users
// (insert of a new staff account) through user_store.
#include "core/company/roles.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/auth/routes.h"
#include "core/site/page_context.h"
#include "core/site/guards.h"
#include "core/site/pipeline.h"
#include "core/base/log.h"
#include "core/auth/security.h"
#include "core/accounts/user_store.h"
#include "core/accounts/company_store.h"
#include "core/accounts/member_store.h"
#include "core/site/form_guard.h"
#include "core/base/text_norm.h"
#include "core/web/forms.h"
#include "core/web/util.h"
#include "core/site/services.h"

namespace vl::roles {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because register_roles names these handlers before the second unnamed namespace
// defines them.
Response staff_users(Request& req);
Response staff_remove(Request& req);
Response staff_companies(Request& req);
void role_for_templates(Request& req, Json& ctx);

}  // namespace

void register_roles(web::App& app) {
    app.route("GET,POST", "/settings/staff", "staff_users", web::Admin, staff_users);
    app.post("/settings/staff/<int:member_id>/remove", "staff_remove", web::Admin, staff_remove);
    app.post("/settings/staff/companies", "staff_companies", web::Admin, staff_companies);
    app.context_processor(site::stage::page_values, "_role_for_templates", role_for_templates, same_when_signed_out);
    // Adapter that lets code knowing only the MemberRoles interface reach member_role, for a
    // company row it already holds.
    struct Offered : site::MemberRoles {
        std::string role_in(Request& req, const Row& company) override { return roles::member_role(req, &company); }
    };
    app.settings().services.provide<site::MemberRoles>(std::make_shared<Offered>(), "staff roles");
}

std::string label(std::string_view role) {
    if (role == ADMIN) return "Admin";
    if (role == ACCOUNTANT) return "Accountant";
    if (role == STAFF) return "Staff";
    return {};
}

// The `vl::` is needed: without it the lookup would find this function as well as the one in the
// guards.
std::string member_role(Request& req, const Row* company) { return vl::member_role(req, company); }

namespace {

// Any exception while finding the role counts as having no role: my_role and role_label become
// empty and is_admin false, so a page that can be drawn without a role still is.
void role_for_templates(Request& req, Json& ctx) {
    std::string role;
    try {
        role = member_role(req);
    } catch (const std::exception&) {
        role.clear();
    }
    ctx["my_role"] = role;
    ctx["is_admin"] = role == ADMIN;
    ctx["role_label"] = label(role);
}

// ---------------------------------------------------------------- staff page

using auth::valid_username;

// Creates the account in the shared registry; the sentence when that failed.
std::optional<std::string> claim_account(const std::string& name, const std::string& username, const std::string& email,
                                         const std::string& password_hash) {
    return auth::claim_account(name, username, email, password_hash,
                               "No internet. An internet connection is needed to create the staff account.",
                               "The staff account could not be created right now. ");
}

Response back_to_staff(Request& req) { return web::redirect_to(req, "staff_users"); }

// Builds two views. `members` lists the people of the open company only; `access` is a grid of
// every account that is a member of some company the signed-in person owns, against all of those
// companies.
Response render_staff(Request& req, const Row& company) {
    Db& db = req.db();
    int64_t uid = session_user_id(req);
    Json members = Json::array();
    for (const auto& m : member_store::of_company(db, company.i("id")))
        members.push_back({{"id", m.id},
                           {"role", m.role},
                           {"role_label", label(m.role)},
                           {"name", m.name},
                           {"username", m.username},
                           {"email", m.email},
                           {"created_at", m.created_at},
                           {"user_id", m.user_id}});
    auto owned_companies = company_store::owned_by(db, uid);
    Json owned = Json::array();
    for (const auto& c : owned_companies) owned.push_back({{"id", c.id}, {"name", c.name}});

    // One grid row: the member rows of one account folded together. Rows for account 7 in
    // companies 1 and 3 become a single Acc whose companies are {1, 3}.
    struct Acc {
        std::string name, username;
        std::set<int64_t> companies;
    };
    std::map<int64_t, Acc> accounts;
    for (const auto& m : member_store::in_companies_of(db, uid)) {
        Acc& a = accounts[m.user_id];
        a.name = m.name;
        a.username = m.username;
        a.companies.insert(m.company_id);
    }
    // The map is ordered by account id, so it is copied to a vector for sorting by name. The
    // stable sort keeps people whose names match without regard to case in id order.
    std::vector<std::pair<int64_t, Acc>> sorted(accounts.begin(), accounts.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
        return text::casefold(x.second.name) < text::casefold(y.second.name);
    });
    Json access = Json::array();
    for (const auto& [id, a] : sorted) {
        Json cells = Json::array();
        // Cells follow the order of `owned_companies`, the same as `owned`, so columns and
        // headings line up. With companies 1, 2 and 3 owned, the account in {1, 3} gets allowed =
        // true, false, true.
        for (const auto& c : owned_companies)
            cells.push_back(
                {{"company_id", c.id}, {"name", c.name}, {"allowed", a.companies.count(c.id) > 0}, {"user_id", id}});
        access.push_back({{"user_id", id},
                          {"name", a.name},
                          {"username", a.username},
                          {"companies", std::vector<int64_t>(a.companies.begin(), a.companies.end())},
                          {"cells", cells}});
    }
    return web::render(req, "staff_users.html",
                       {{"members", members},
                        {"owned", owned},
                        {"access", access},
                        {"has_access", !access.empty()},
                        {"page_title", "Staff"}});
}

// GET draws the page; POST gives one person access to the open company. The e-mail address decides
// the path: a known one only gains a member row, an unknown one first becomes a new account from
// the name, username and password fields. Handled outcomes of a POST end in a flash message and a
// redirect, so reloading the page does not send the form again.
Response staff_users(Request& req) {
    Row company = need_company(req);
    if (req.method() != "POST") return render_staff(req, company);

    Db& db = req.db();
    std::string email = text::lower(req.f("email"));
    if (!web::email_address(email)) {
        web::flash(req, "Enter a valid staff e-mail address.", "error");
        return back_to_staff(req);
    }
    auto fail = [&](const std::string& sentence) {
        web::flash(req, sentence, "error");
        return back_to_staff(req);
    };
    auto account = user_store::find_by_email(db, email);
    // Becomes true only after the registry accepted the account. It then decides whether a users
    // row is inserted and how a database error is answered.
    bool made_new = false;
    int64_t member_uid = 0;
    std::string name, username, hash;
    try {
        if (!account) {
            name = web::one_line(req.f("name"));
            size_t n = text::char_count(name);
            if (n < 1 || n > 120) return fail("Enter a staff name of 1 to 120 characters.");
            username = text::lower(req.f("username"));
            if (!valid_username(username))
                return fail("Username must be 3 to 30 letters, numbers, dots, dashes, or underscores.");
            std::string password = req.form("password");
            if (auto problem = security::password_problem(password)) return fail(*problem);
            // The local checks and the hashing come before the registry call, so a form that is
            // bound to fail does not claim an account there.
            if (user_store::username_taken(db, username)) return fail("That username is already in use.");
            hash = security::hash_password(password);
            if (auto problem = claim_account(name, username, email, hash)) return fail(*problem);
            made_new = true;
        } else {
            member_uid = account->id;
            // The owner's admin role comes from the company row itself, so a member row for the
            // owner is refused.
            if (member_uid == company.i("user_id")) return fail("The company owner already has full access.");
        }
        std::string role = req.f("role");
        // Anything but the two assignable roles, including "admin" or a missing field, falls back
        // to staff. The form therefore cannot hand out the admin role.
        if (role != ACCOUNTANT && role != STAFF) role = STAFF;
        // After the registry call: the write lock is not held across the network.
        Transaction tx(db);
        // The new users row and its member row share this transaction, so a failure in the second
        // does not leave a local account without the access it was made for.
        if (made_new) member_uid = user_store::create(db, {name, username, email, hash});
        // Only an account that existed before can be found here, and nothing has been written for
        // it yet, so returning without a commit loses nothing.
        if (member_store::is_member(db, company.i("id"), member_uid)) {
            web::flash(req, "This account is already a staff member.", "info");
            return back_to_staff(req);
        }
        member_store::add(db, company.i("id"), member_uid, role);
        tx.commit();
    } catch (const DbError& e) {
        // Only a constraint failure while adding a new account becomes a sentence, for example
        // when the username was taken after the check above. Other errors, and those for an
        // existing account, go on to the caller.
        if (!made_new || !e.constraint()) throw;
        return fail("The e-mail or username is already registered. Check the existing account and try again.");
    }
    web::flash(req, "Staff access added. Share any initial password securely.", "ok");
    return back_to_staff(req);
}

Response staff_remove(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    Transaction tx(db);
    // The member id comes from the URL and is matched together with the open company. An id that
    // is already gone or belongs to another company gives 404, before the commit.
    if (!member_store::remove(db, req.arg_int("member_id"), company.i("id"))) web::abort(404);
    tx.commit();
    web::flash(req, "Staff access removed. The user's account and other company access were not deleted.", "ok");
    return back_to_staff(req);
}

// Accepts 1 to 17 digits, with no sign or space. The largest, 99999999999999999, fits in an
// int64_t, so std::stoll on an accepted string cannot throw.
bool all_digits(const std::string& s) {
    return !s.empty() && s.size() < 18 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Saves the whole access grid. The form names each shown account in `staff_user` and its ticked
// companies in `allow_<account id>`. With companies 1, 2 and 3 owned, staff_user=7 with allow_7=1
// and allow_7=3 gives account 7 access to 1 and 3 and takes away 2.
Response staff_companies(Request& req) {
    need_company(req);
    Db& db = req.db();
    int64_t uid = session_user_id(req);
    // `owned` and `known` come from the database for the signed-in person and bound what the form
    // can touch: ids outside them are skipped without a message.
    std::set<int64_t> owned;
    for (const auto& c : company_store::owned_by(db, uid)) owned.insert(c.id);
    std::set<int64_t> known;
    for (const auto& m : member_store::in_companies_of(db, uid)) known.insert(m.user_id);

    // One transaction covers all accounts, so a failure part way leaves the access as it was.
    Transaction tx(db);
    for (const std::string& raw : req.form_list("staff_user")) {
        if (!all_digits(raw)) continue;
        int64_t account = std::stoll(raw);
        if (!known.count(account)) continue;
        std::set<int64_t> ticked;
        for (const std::string& t : req.form_list("allow_" + raw))
            if (all_digits(t) && owned.count(std::stoll(t))) ticked.insert(std::stoll(t));
        // Walks the owned companies, not the ticks, because an unticked box is simply absent from
        // the form. A newly ticked company gives the staff role. An account left with no ticks
        // loses its last member row here and so drops out of the grid, which is built from those
        // rows.
        for (int64_t cid : owned) {
            if (ticked.count(cid))
                member_store::add_if_missing(db, cid, account, STAFF);
            else
                member_store::remove_account(db, cid, account);
        }
    }
    tx.commit();
    web::flash(req, "Staff company access saved. Staff can open only the ticked companies.", "ok");
    return back_to_staff(req);
}

}  // namespace

}  // namespace vl::roles
