// Tables written: companies, through company_store (insert, update, delete;
// its child rows go with it through the foreign keys).
#include "core/company/companies.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/site/guards.h"
#include "core/base/log.h"
#include "core/auth/security.h"
#include "core/accounts/user_store.h"
#include "core/accounts/company_store.h"
#include "core/site/form_guard.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/web/forms.h"
#include "core/india/gst_codes.h"
#include "core/web/row_json.h"
#include "core/web/util.h"
#include "core/site/services.h"

namespace vl::companies {

using company_store::Company;
using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared here so that register_company_routes can name the handlers; their bodies stand further
// down, in the same unnamed namespace.
Response list_view(Request& req);
Response main_menu(Request& req);
Response alter_view(Request& req);
Response import_tally_start(Request& req);
Response switch_view(Request& req);
Response close_view(Request& req);
Response delete_view(Request& req);
Response company_login_view(Request& req);

}  // namespace

void register_company_routes(web::App& app) {
    app.route("GET,POST", "/companies", "companies", web::SignedIn, list_view);
    app.get("/menu", "main_menu", web::Member, main_menu);
    // A company's own address on the list works on that company, not the open
    // one; deleting is also refused to an accountant or staff member of the
    // open company, even for a company of their own.
    app.route("GET,POST", "/companies/<int:cid>/alter", "alter_company", web::Admin.for_company("cid"), alter_view);
    app.get("/companies/import-tally", "import_tally_start", web::SignedIn, import_tally_start);
    app.post("/companies/switch/<int:cid>", "switch_company", web::SignedIn, switch_view);
    app.post("/companies/close", "close_company", web::SignedIn, close_view);
    app.post("/companies/delete/<int:cid>", "delete_company", web::Admin.for_company("cid").and_open_company(),
             delete_view);
    // The address carries no company id: company_login_view works on the open company.
    app.post("/settings/company-login", "company_login_settings", web::Admin, company_login_view);
}

// ---------------------------------------------------------------- helpers

std::vector<company_store::Listed> openable_companies(Request& req) {
    int64_t uid = session_user_id(req);
    // An id of 0 means nobody is signed in, and the database is not asked.
    if (!uid) return {};
    return company_store::list_for_user(req.db(), uid);
}

std::vector<int64_t> unlocked(Request& req) {
    std::vector<int64_t> out;
    Json u = req.session().get("unlocked");
    // A missing or malformed session value yields an empty list, and entries that are not whole
    // numbers are dropped. Sorting must come before unique(), which only removes equal neighbours:
    // [7, "x", 3, 7] becomes [3, 7].
    if (u.is_array())
        for (const auto& v : u)
            if (v.is_number_integer()) out.push_back(v.get<int64_t>());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void add_unlocked(Request& req, int64_t company_id) {
    auto ids = unlocked(req);
    // Adding an id twice changes nothing; the sort afterwards restores the order that push_back
    // may break.
    if (std::find(ids.begin(), ids.end(), company_id) == ids.end()) ids.push_back(company_id);
    std::sort(ids.begin(), ids.end());
    req.session().set("unlocked", Json(ids));
}

void remove_unlocked(Request& req, int64_t company_id) {
    auto ids = unlocked(req);
    ids.erase(std::remove(ids.begin(), ids.end(), company_id), ids.end());
    req.session().set("unlocked", Json(ids));
}

namespace {

// The formatted text must stay under 40 bytes: strftime leaves the buffer contents unspecified
// when the result does not fit. The stamp used by go_into_company takes 19 characters.
std::string local_now_text(const char* fmt) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

Response go_endpoint(Request& req, const std::string& endpoint, const std::string& fallback,
                     const web::UrlArgs& args = {}) {
    // The named page may belong to a part of the program that is not registered; then the fallback
    // address is used and `args` are dropped.
    if (req.app().has_endpoint(endpoint)) return web::redirect_to(req, endpoint, args);
    return web::redirect(fallback);
}

// With `open` set, the id travels in the address to render_list, which marks that company's row as
// open_box so its password can be typed.
Response to_list(Request& req, std::optional<int64_t> open = std::nullopt) {
    if (open) return web::redirect_to(req, "companies", {{"open", *open}});
    return web::redirect_to(req, "companies");
}

// The company of the address when the signed-in account owns it; 404 otherwise,
// so nothing tells whether another person's company exists.
Company owned_company_or_404(Request& req, int64_t cid) {
    auto company = company_store::find_owned(req.db(), cid, session_user_id(req));
    // abort() must not return, since the next line dereferences the result.
    if (!company) web::abort(404);
    return *company;
}

}  // namespace

std::string financial_year_start(bill_numbers::Day day) {
    int y = int(day.year());
    // January to March belong to the year that began the April before: 10 February 2027 gives
    // 2026-04-01, 1 April 2027 gives 2027-04-01.
    if (unsigned(day.month()) < 4) --y;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-04-01", y);
    return buf;
}

std::string financial_year_text(bill_numbers::Day day) {
    int y = int(day.year());
    if (unsigned(day.month()) < 4) --y;
    char buf[16];
    // The second year is cut to two digits: 10 February 2027 gives y = 2026 and "2026-27", and a
    // year starting in 2099 ends in "00".
    std::snprintf(buf, sizeof buf, "%04d-%02d", y, (y + 1) % 100);
    return buf;
}

// The same name gives the same number from 0 to 5. "AB" is 65 + 66 = 131, and 131 % 6 = 5; an
// empty name counts as "?", 63, which gives 3.
int badge(const std::string& company_name) {
    std::string name = company_name.empty() ? "?" : company_name;
    // Sum of code points: decode UTF-8 (invalid bytes count as themselves).
    uint64_t sum = 0;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The lead byte tells the length: 110xxxxx starts two bytes, 1110xxxx three, 11110xxx
        // four. A stray continuation byte or other invalid lead is taken as a single byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A character broken off at the end of the name is counted byte by byte, which also keeps
        // the inner loop within the string.
        if (i + len > name.size()) len = 1;
        // The mask strips the length bits, 0x1F for two bytes, 0x0F for three, 0x07 for four. For
        // bytes C3 A9 this leaves 3, and the loop makes 3 * 64 + 41 = 233.
        uint32_t cp = len == 1 ? c : (c & (0x7Fu >> len));
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(name[i + k]);
            if ((cc & 0xC0) != 0x80) {
                // A wrong follow-up byte turns the lead into a single byte; `i` then moves by one,
                // so the bytes after it are examined on their own.
                len = 1;
                cp = c;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        sum += cp;
        i += len;
    }
    return int(sum % 6);
}

std::string last_opened_text(const std::string& stamp, bill_numbers::Day today) {
    // "YYYY-MM-DDTHH:MM:SS"
    std::string_view st = stamp;
    // The length test must come first in the condition below, because substr() and the index reads
    // rely on 19 characters. Checking digits here also means the stoi() calls further down cannot
    // throw.
    auto num = [&](size_t at, size_t n) { return web::digits(st.substr(at, n), n, n); };
    if (st.size() != 19 || !num(0, 4) || st[4] != '-' || !num(5, 2) || st[7] != '-' || !num(8, 2) || st[10] != 'T' ||
        !num(11, 2) || st[13] != ':' || !num(14, 2) || st[16] != ':' || !num(17, 2))
        return "Not opened yet";
    auto day = bill_numbers::parse_day(stamp.substr(0, 10));
    int hh = std::stoi(stamp.substr(11, 2)), mm = std::stoi(stamp.substr(14, 2)), ss = std::stoi(stamp.substr(17, 2));
    // The shape alone lets "2026-02-31T25:00:00" through; the date and the clock ranges are judged
    // here.
    if (!day || hh > 23 || mm > 59 || ss > 59) return "Not opened yet";
    // Counts calendar days, not spans of 24 hours: opened at 23:50 and viewed at 00:10 is already
    // one day, "yesterday".
    long days = (std::chrono::sys_days(today) - std::chrono::sys_days(*day)).count();
    // A stamp dated after `today`, as when the computer's clock was set back, also reads as today.
    if (days <= 0) return "Last opened today, " + stamp.substr(11, 2) + ":" + stamp.substr(14, 2);
    if (days == 1) return "Last opened yesterday";
    // 59 days still reads "59 days ago"; from 60 on the date itself is shown.
    if (days < 60) return "Last opened " + std::to_string(days) + " days ago";
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u %s %04d", unsigned(day->day()), months[unsigned(day->month()) - 1],
                  int(day->year()));
    return std::string("Last opened ") + buf;
}

std::string validated_gst(const std::string& value, const std::string& label) {
    // Trimming and upper-casing come before the test, so " 27abc..." typed in small letters is
    // judged, and returned, in its stored form. Callers must save the returned value, not what was
    // typed.
    std::string v = text::ascii_upper(text::trim(value));
    if (v.empty()) return v;
    if (!gst_codes::gstin_format_ok(v)) throw UserError(label + " must be a valid 15-character GST number, or left blank.");
    return v;
}

// Makes no check of its own: the caller must already have settled that this account may open the
// company and that its password was given, as switch_view does.
Response go_into_company(Request& req, int64_t company_id) {
    forget_current_company(req);
    req.session().set_int("company_id", company_id);
    Db& db = req.db();
    // The session already names the company by now, so a failed write loses the time stamp and
    // nothing else. Leaving the block without commit() undoes the transaction.
    try {
        Transaction tx(db);
        company_store::set_last_opened(db, company_id, local_now_text("%Y-%m-%dT%H:%M:%S"));
        tx.commit();
    } catch (const DbError& e) {
        // A locked or read-only file must not keep the person out of their books.
        log::warning("app", std::string("Could not record when the company was opened: ") + e.what());
    }
    req.session().set_int("brand_splash", 1);
    // Opening a company ends the import without a company that import_tally_start began.
    req.session().erase("import_standalone");
    return go_endpoint(req, "main_menu", "/menu");
}

namespace {

// ---------------------------------------------------------------- the list

Response render_list(Request& req, int status = 200) {
    auto today = bill_numbers::today();
    std::string year = financial_year_text(today);
    std::string year_start = financial_year_start(today);
    Json list = Json::array();
    for (const auto& [company, owned] : openable_companies(req)) {
        const std::string& name = company.name;
        list.push_back({{"id", company.id},
                        {"company_name", name},
                        {"locked", !company.access_password_hash.empty()},  // the hash itself never reaches a page
                        {"owned", owned},
                        {"year", year},
                        {"year_from", company.fy_start.empty() ? year_start : company.fy_start},
                        {"badge", badge(name)},
                        {"last_text", last_opened_text(company.last_opened_at, today)},
                        {"initial", name.empty() ? std::string("?") : std::string(text::cut_chars(name, 1))}});
    }
    int64_t open_id = 0;
    {
        std::string o = req.query("open");
        // At most 17 digits reach stoll(), which fits 64 bits; longer or other text leaves open_id
        // at 0.
        if (!o.empty() && o.size() < 18 && std::all_of(o.begin(), o.end(), ::isdigit)) open_id = std::stoll(o);
    }
    for (auto& c : list) c["open_box"] = c.value("id", int64_t(0)) == open_id;
    Json greet = nullptr;
    std::string user_name;
    // Without a greeting service `greet` stays null for the page. The name in the greeting has
    // first claim, and the account's own name fills in when that is empty.
    if (auto* g = req.app().settings().services.find<site::Greeting>()) {
        greet = g->greeting(req, true);
        user_name = greet.value("name", "");
    }
    std::string user_email;
    if (auto u = user_store::find_by_id(req.db(), session_user_id(req))) {
        user_email = u->email;
        if (user_name.empty()) user_name = u->name;
    }
    Json ctx = {{"companies_list", list},
                {"open_id", open_id},
                {"user_email", user_email},
                {"user_name", user_name},
                {"greet", greet},
                {"has_companies", !list.empty()},
                {"page_title", "Select Company"},
                {"has_tally", req.app().has_endpoint("data_exchange")}};
    return web::render(req, "companies.html", ctx, status);
}

Response list_view(Request& req) {
    // Coming back to the list, by GET or POST, also ends an import without a company.
    req.session().erase("import_standalone");
    if (req.method() != "POST") return render_list(req);

    std::string name = web::one_line(req.f("company_name"));
    // Counted in characters, not bytes, so a name in an Indian script gets the same 120 as one in
    // Latin letters.
    size_t n = text::char_count(name);
    if (n < 1 || n > 120) {
        web::flash(req, kNameRule, "error");
        return render_list(req);
    }
    // An overlong owner name is shortened rather than refused, and a blank one falls back to the
    // name in the session.
    std::string owner = std::string(text::cut_chars(web::one_line(req.f("owner_name")), 120));
    if (owner.empty()) owner = req.session().get_str("user_name").value_or("");
    Db& db = req.db();
    Transaction tx(db);
    int64_t cid = company_store::create(db, {session_user_id(req), name, owner, req.f("email")});
    // Committed before the session is touched, so a failed insert cannot leave the session
    // pointing at a company that does not exist.
    tx.commit();
    req.session().set_int("company_id", cid);
    forget_current_company(req);
    web::flash(req, "Company created. Let's set it up step by step (you can skip any step).", "ok");
    return go_endpoint(req, "setup_wizard", req.app().url_for("main_menu"));
}

// ---------------------------------------------------------------- main menu

Response main_menu(Request& req) {
    Row company = need_company(req);
    const auto& services = req.app().settings().services;
    // A registered home page that wants this request replaces the menu entirely; the boxes below
    // are then not built.
    if (auto* home = services.find<site::LivingHome>(); home && home->shows(req)) return home->render(req);
    bool owner = is_company_owner(req, &company);
    Json boxes = Json::array();
    if (auto* menu = services.find<site::MenuBoxes>()) boxes = menu->boxes(req, owner);
    return web::render(req, "menu.html", {{"boxes", boxes}, {"page_title", company.s("company_name")}});
}

// ---------------------------------------------------------------- alter

struct AlterForm {
    std::string company_name, mailing_name, owner_name, email, phone, address, gst, gst_state, pan, fy_start,
        books_from, access_login, access_password, access_password_again;
    bool no_password = false;
};

AlterForm read_alter_form(Request& req) {
    AlterForm f;
    f.company_name = web::one_line(req.f("company_name"));
    f.mailing_name = web::one_line(req.f("mailing_name"));
    f.owner_name = web::one_line(req.f("owner_name"));
    f.email = req.f("email");
    f.phone = req.f("phone");
    f.address = req.f("address");
    f.gst = req.f("gst");
    f.gst_state = req.f("gst_state");
    f.pan = req.f("pan");
    f.fy_start = req.f("fy_start");
    f.books_from = req.f("books_from");
    f.access_login = req.f("access_login");
    // form() gives the text untrimmed, as delete_view needs for its exact match, so blanks in a
    // password count.
    f.access_password = req.form("access_password");
    f.access_password_again = req.form("access_password_again");
    // A tick box is sent only when ticked, so its presence is the answer and its value is not
    // read.
    f.no_password = req.has_form("no_password");
    return f;
}

Response render_alter(Request& req, const Company& stored, const AlterForm* typed, int status = 200) {
    Json c = {{"id", stored.id},
              {"company_name", stored.name},
              {"mailing_name", stored.mailing_name},
              {"owner_name", stored.owner_name},
              {"email", stored.email},
              {"phone", stored.phone},
              {"address", stored.address},
              {"gst", stored.gst},
              {"gst_state", stored.gst_state},
              {"pan", stored.pan},
              {"fy_start", stored.fy_start},
              {"books_from", stored.books_from},
              {"access_login", stored.access_login},
              {"has_password", !stored.access_password_hash.empty()}};
    // `typed` is null on first display. After a refusal the typed values replace the stored ones,
    // except that id and has_password stay as stored and typed passwords are not sent back to the
    // page.
    if (typed) {
        c["company_name"] = typed->company_name;
        c["mailing_name"] = typed->mailing_name;
        c["owner_name"] = typed->owner_name;
        c["email"] = typed->email;
        c["phone"] = typed->phone;
        c["address"] = typed->address;
        c["gst"] = typed->gst;
        c["gst_state"] = typed->gst_state;
        c["pan"] = typed->pan;
        c["fy_start"] = typed->fy_start;
        c["books_from"] = typed->books_from;
        c["access_login"] = typed->access_login;
    }
    return web::render(req, "company_alter.html", {{"c", c}, {"page_title", "Alter Company"}}, status);
}

std::string cut(const std::string& s, size_t n) { return std::string(text::cut_chars(s, n)); }

// GET shows the form. POST checks the fields in turn and stops at the first fault with nothing
// written; the details and the password change are then saved in one transaction, so both hold or
// neither does.
Response alter_view(Request& req) {
    Company c = owned_company_or_404(req, req.arg_int("cid"));
    if (req.method() != "POST") return render_alter(req, c, nullptr);

    AlterForm f = read_alter_form(req);
    Db& db = req.db();
    auto refuse = [&](const std::string& sentence) {
        web::flash(req, sentence, "error");
        return render_alter(req, c, &f);
    };
    size_t n = text::char_count(f.company_name);
    if (n < 1 || n > 120) return refuse(kNameRule);
    std::string gst;
    try {
        gst = validated_gst(f.gst, "GST number");
    } catch (const UserError& e) {
        return refuse(e.what());
    }
    if (!f.fy_start.empty() && !bill_numbers::parse_day(f.fy_start))
        return refuse("Financial year start must be a date written as YYYY-MM-DD.");
    if (!f.books_from.empty() && !bill_numbers::parse_day(f.books_from))
        return refuse("Books from must be a date written as YYYY-MM-DD.");
    // A blank password means "leave it as it is", so the length and repeat rules apply only when
    // something was typed.
    if (!f.access_password.empty()) {
        size_t pn = text::char_count(f.access_password);
        if (pn < 4 || pn > 200) return refuse(kPasswordRule);
        if (f.access_password_again != f.access_password) return refuse(kPasswordsDiffer);
    }

    bool has_password = !c.access_password_hash.empty();
    std::string login = cut(f.access_login, 60);
    // Hashing is slow on purpose in password schemes, so it is done before the transaction opens.
    std::string new_hash = f.access_password.empty() ? std::string() : security::hash_password(f.access_password);
    Transaction tx(db);
    // The texts are cut to their limits here without a message. The two dates go in as typed,
    // since each is empty or has passed parse_day().
    company_store::update_details(db, c.id, session_user_id(req),
                                  {cut(f.company_name, 120), cut(f.mailing_name, 200), cut(f.owner_name, 120),
                                   cut(f.email, 254), cut(f.phone, 60), cut(f.address, 1000), gst,
                                   cut(f.gst_state, 100), cut(text::ascii_upper(f.pan), 10), f.fy_start, f.books_from});
    // A typed password wins over the "no password" tick. With neither, a changed login is saved
    // only if the company already has a password; without one the typed login is ignored.
    if (f.no_password && f.access_password.empty())
        company_store::clear_password(db, c.id);
    else if (!f.access_password.empty())
        company_store::set_password(db, c.id, login, new_hash);
    else if (has_password && login != c.access_login)
        company_store::set_login(db, c.id, login);
    tx.commit();
    forget_current_company(req);
    web::flash(req, "Company details saved.", "ok");
    return to_list(req);
}

// ---------------------------------------------------------------- open and close

Response import_tally_start(Request& req) {
    auto& s = req.session();
    // Leaves the open company and forgets every unlock, so protected companies ask for their
    // password again afterwards.
    s.erase("company_id");
    s.erase("unlocked");
    forget_current_company(req);
    s.set_bool("import_standalone", true);
    return go_endpoint(req, "data_exchange", req.app().url_for("companies"));
}

Response switch_view(Request& req) {
    int64_t cid = req.arg_int("cid");
    std::optional<company_store::Listed> company;
    // Searching the account's own list makes an unknown id and another person's company end in the
    // same 404.
    for (auto& listed : openable_companies(req))
        if (listed.company.id == cid) company = std::move(listed);
    if (!company) web::abort(404);

    const std::string& stored_hash = company->company.access_password_hash;
    auto ids = unlocked(req);
    // No password set, or already unlocked in this session: straight in, without touching the
    // failure counter.
    if (stored_hash.empty() || std::find(ids.begin(), ids.end(), cid) != ids.end()) return go_into_company(req, cid);

    // The field's absence means that no password was asked for yet, so this is no failed try; the
    // list comes back with this company's box open.
    if (!req.has_form("company_password")) {
        web::flash(req, "Enter the password of " + text::clip(company->company.name) + " to open it.", "info");
        return to_list(req, cid);
    }
    int64_t uid = session_user_id(req);
    // Failures are counted per company and account, as in "company:12:5", so one member's wrong
    // tries do not lock out another.
    std::string key = "company:" + std::to_string(cid) + ":" + std::to_string(uid);
    // Tested before the password is looked at, so even the right one is refused until the lock
    // runs out.
    if (int left = security::is_locked(key); left > 0) {
        web::flash(
            req, "Too many wrong passwords. Try again in " + std::to_string(security::lock_minutes(left)) + " minutes.",
            "error");
        return to_list(req, cid);
    }
    std::string password = req.form("company_password");
    const std::string& stored_login = company->company.access_login;
    // Without a stored login whatever was typed in that field is accepted; otherwise upper and
    // lower case do not matter.
    bool login_ok = stored_login.empty() || text::iequal_fold(req.f("company_login"), stored_login);
    bool ok = login_ok && security::check_password(password, stored_hash);
    // An owner may use their account password instead, and the company login is then not needed.
    // Members have no such way in, and an empty password is not tried.
    if (!ok && company->owned && !password.empty()) {
        auto me = user_store::find_by_id(req.db(), uid);
        ok = me && security::check_password(password, me->password_hash);
    }
    if (!ok) {
        // One sentence covers a wrong login and a wrong password, so the answer does not tell
        // which it was.
        security::register_fail(key);
        web::flash(req, "Wrong company login ID or password.", "error");
        return to_list(req, cid);
    }
    security::clear_fails(key);
    add_unlocked(req, cid);
    return go_into_company(req, cid);
}

Response close_view(Request& req) {
    req.session().erase("company_id");
    // Closing drops every unlock, not just that of the company being closed.
    req.session().erase("unlocked");
    forget_current_company(req);
    return to_list(req);
}

Response delete_view(Request& req) {
    Company c = owned_company_or_404(req, req.arg_int("cid"));
    // Exact: same case, nothing trimmed.
    if (req.form("confirm_name") != c.name) {
        web::flash(req, "Type the exact company name to delete it.", "error");
        return to_list(req);
    }
    Db& db = req.db();
    {
        // The inner block ends the transaction before the session is changed, so a failed delete
        // leaves the session as it was.
        Transaction tx(db);
        company_store::remove(db, c.id, session_user_id(req));
        tx.commit();
    }
    // Deleting some other company from the list keeps the open one open; with none open the
    // comparison is simply false.
    if (req.session().get_int("company_id") == c.id) req.session().erase("company_id");
    remove_unlocked(req, c.id);
    forget_current_company(req);
    web::flash(req, "Company deleted.", "ok");
    return to_list(req);
}

// ---------------------------------------------------------------- settings: company login

Response company_login_view(Request& req) {
    Row c = need_company(req);
    auto back = [&] {
        std::string url = req.app().has_endpoint("settings") ? req.app().url_for("settings") : "/settings";
        return web::redirect(url + "#company-login");
    };
    Db& db = req.db();
    std::string password = req.form("access_password");
    // As in alter_view, the tick counts only when no new password was typed.
    if (req.has_form("no_password") && password.empty()) {
        {
            Transaction tx(db);
            company_store::clear_password(db, c.i("id"));
            tx.commit();
        }
        forget_current_company(req);
        web::flash(req, "This company now opens without a password.", "ok");
        return back();
    }
    std::string login = req.f("access_login");
    // Refused here, whereas alter_view shortens a long login to 60 characters.
    if (text::char_count(login) > 60) {
        web::flash(req, "Use a login ID of up to 60 characters.", "error");
        return back();
    }
    size_t pn = text::char_count(password);
    // A blank password has length 0 and is refused too, so on this page the login can only be
    // changed together with a password.
    if (pn < 4 || pn > 200) {
        web::flash(req, kPasswordRule, "error");
        return back();
    }
    if (req.form("access_password_again") != password) {
        web::flash(req, kPasswordsDiffer, "error");
        return back();
    }
    std::string hash = security::hash_password(password);
    {
        // Login and hash are written together, so the old password does not remain beside a new
        // login.
        Transaction tx(db);
        company_store::set_password(db, c.i("id"), login, hash);
        tx.commit();
    }
    // The person who set it is not asked for it at once.
    add_unlocked(req, c.i("id"));
    forget_current_company(req);
    web::flash(req, "Company password saved. It is asked every time this company is opened.", "ok");
    return back();
}

}  // namespace

}  // namespace vl::companies
