// Tables written: companies (reset of a section, through company_store). The settings form itself is
// saved in settings_save.cpp.
#include "core/company/settings_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "core/audit/audit.h"
#include "core/base/durable_file.h"
#include "core/base/text_norm.h"
#include "core/cloud/client.h"
#include "core/accounts/company_store.h"
#include "core/site/guards.h"
#include "core/cloud/mail.h"
#include "core/backup/routes.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/company/settings_internal.h"
#include "core/web/forms.h"
#include "core/web/util.h"

namespace vl::settings_page {

namespace fs = std::filesystem;
using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead so that the route table below can name handlers defined further down.
Response settings_view(Request& req, const bill_numbers::Scopes& scopes);
Response settings_reset(Request& req);
Response send_test_email(Request& req);
Response company_logo(Request& req);
Response company_sign_image(Request& req);

}  // namespace

// `scopes` is captured by value because the handler outlives this call. Changing settings takes
// the admin role, while the two picture routes are open to members as well.
void register_settings_routes(web::App& app, const bill_numbers::Scopes& scopes) {
    // Takes the logo, signature and seal images.
    app.route(
        "GET,POST", "/settings", "settings", web::Admin,
        [scopes](Request& req) { return settings_view(req, scopes); }, {.uploads = true});
    app.post("/settings/reset/<section>", "settings_reset", web::Admin, settings_reset);
    app.post("/settings/cloud/test-email", "send_test_email", web::Admin, send_test_email);
    app.get("/settings/company-logo", "company_logo", web::Member, company_logo);
    app.get("/settings/sign-image/<kind>", "company_sign_image", web::Member, company_sign_image);
}

// The one list of valid section names, built on the first call. section_or_default checks against
// it and settings_view makes one `is_` flag per entry, so a new section starts here.
const std::vector<std::string>& sections() {
    static const std::vector<std::string> s = {"company", "billing", "gst", "security", "backup", "data", "updates"};
    return s;
}

// Matches exactly, including case; an empty or unknown name gives "company".
std::string section_or_default(const std::string& section) {
    for (const auto& s : sections())
        if (s == section) return s;
    return "company";
}

// Returns a copy made while the shared lock is held, so the caller can use the path after a later
// change of the configuration.
fs::path data_dir(const web::App& app) {
    std::shared_lock lock(app.settings().mutex);
    return app.settings().config.DATA_DIR;
}

namespace {

// The name gets joined to a folder, so it must be a single path component: separators of either
// kind and NUL bytes are refused. The ending is matched in lower case and needs something before
// it: "a.png" passes, ".png" and "a.PNG" do not. An empty name, meaning no picture is set, fails
// too.
bool bare_png_name(const std::string& f) {
    if (f.empty() || f.find('/') != std::string::npos || f.find('\\') != std::string::npos) return false;
    if (f == "." || f == ".." || f.find('\0') != std::string::npos) return false;
    return f.size() > 4 && f.compare(f.size() - 4, 4, ".png") == 0;
}

}  // namespace

std::optional<fs::path> company_logo_path(const web::App& app, const std::string& name) {
    if (!bare_png_name(name)) return std::nullopt;
    return data_dir(app) / kLogoFolder / name;
}

std::optional<fs::path> sign_image_path(const web::App& app, const std::string& name) {
    if (!bare_png_name(name)) return std::nullopt;
    return data_dir(app) / kSignFolder / name;
}

// Tries up to eight random names. A false result from create_file_durably leads to another name;
// its exceptions go straight to the caller. The returned name has no folder, which is the form
// company_logo_path and sign_image_path expect, provided the prefix holds no separator.
std::string store_new_png(const fs::path& folder, const std::string& prefix, const std::string& bytes) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = prefix + web::random_hex(8) + ".png";
        // A new image never replaces a file that is already there.
        if (create_file_durably(folder / name, bytes)) return name;
    }
    throw std::runtime_error("No free name for the new image.");
}

namespace {

// Without a section the redirect carries no query, and settings_view then shows "company".
Response to_settings(Request& req, const std::string& section = {}) {
    if (section.empty()) return web::redirect_to(req, "settings");
    return web::redirect_to(req, "settings", {{"section", section}});
}

// POST goes to save_settings; the rest gathers what the template needs: the numbering series, the
// installation's folders, the themes, the company's columns and, for an installation admin, the
// backup status.
Response settings_view(Request& req, const bill_numbers::Scopes& scopes) {
    if (req.method() == "POST") return save_settings(req, scopes);
    Row company = need_company(req);
    Db& db = req.db();
    // One date serves both the financial year and every next number, so a page drawn around
    // midnight cannot mix two days.
    auto today = bill_numbers::today();
    std::string fy = bill_numbers::financial_year(today);
    Json numbering = Json::array();
    for (const auto& s : bill_numbers::SERIES) {
        std::string shortname = bill_numbers::short_name(company, s.name);
        int64_t next = bill_numbers::next_value(db, scopes.of(s.name), company, s.name, today);
        // The field names come from the series name: a series called `abc` posts `abc_short_name`
        // and `next_abc_no`. The preview joins the same short name, next number and year that the
        // page shows.
        numbering.push_back({{"series", s.name},
                             {"label", s.label},
                             {"column", s.short_name_column},
                             {"short", shortname},
                             {"next", next},
                             {"preview", bill_numbers::format_number(shortname, next, fy)},
                             {"short_field", std::string(s.name) + "_short_name"},
                             {"next_field", "next_" + std::string(s.name) + "_no"}});
    }
    // Copied under the shared lock so that all folders shown come from one state of the
    // configuration, and the lock is not held during the file and database work below.
    Config cfg;
    {
        std::shared_lock lock(req.app().settings().mutex);
        cfg = req.app().settings().config;
    }
    // Passed to fs::exists further down, so that an unreadable path counts as absent instead of
    // throwing.
    std::error_code ec;
    std::string section = section_or_default(req.query("section"));
    Json themes = Json::array();
    std::string theme = company.s("theme");
    for (const auto& t : doc_themes())
        themes.push_back({{"key", t.key}, {"name", t.name}, {"main", t.main}, {"selected", t.key == theme}});
    // A custom colour is stored inside the theme value after the 7-character prefix "custom-":
    // "custom-#112233" gives "#112233" from substr(7) below. Other themes show the fixed default
    // colour.
    bool custom = theme.rfind("custom-", 0) == 0;
    Json c = web::Json::object();
    // Copies the row by column, so a new column reaches the template without a change here. The
    // two names skipped are withheld from it; a further column that must not reach the page has to
    // be added to that test. A value that is neither integer, real nor text leaves its key out.
    for (size_t i = 0; i < company.size(); ++i) {
        const std::string& col = company.columns()[i];
        if (col == "access_password_hash" || col == "gsp_settings") continue;
        const Value& v = company.at(i);
        if (v.is_int())
            c[col] = v.as_int();
        else if (v.is_real())
            c[col] = v.as_double();
        else if (v.is_text())
            c[col] = v.as_text();
    }
    // The template learns only whether a password is set, not its hash.
    c["has_password"] = !company.s("access_password_hash").empty();
    // Flags as true/false: a number would always count as true in the template.
    for (const char* flag : {"watermark_on", "custom_branding", "reminders_on"})
        c[flag] = company.has(flag) && company.i(flag) != 0;
    Json ctx = {{"section", section},
                {"numbering", numbering},
                {"financial_year", fy},
                {"bills_dir", cfg.BILLS_DIR.string()},
                {"backup_dir", cfg.BACKUP_DIR.string()},
                {"data_dir", cfg.DATABASE.parent_path().string()},
                {"data_dir_env_override", cfg.DATA_DIR_ENV_OVERRIDE},
                {"cloud_url", cloud::current_link().url},
                {"cloud_has_override", fs::exists(cfg.CLOUD_OVERRIDE_FILE, ec)},
                {"owner_email", company.s("email")},
                {"c", c},
                {"doc_themes", themes},
                {"custom_theme", custom},
                {"custom_theme_color", custom ? theme.substr(7) : std::string("#2b3a67")},
                {"has_logo", !company.s("logo_filename").empty()},
                {"has_signature", !company.s("signature_filename").empty()},
                {"has_seal", !company.s("seal_filename").empty()},
                {"page_title", "Settings"},
                // Whole-installation actions (backups, the data folder) are
                // offered only to the person who may use them.
                {"installation_admin", audit::is_installation_admin(db, session_user_id(req))}};
    // The backup status is collected only for an installation admin; for others the key is absent
    // from the context.
    if (ctx["installation_admin"].get<bool>()) {
        Json st = backup_status_json(req.app());
        // A section tag shows an empty text too: the template gets flags.
        for (const char* k : {"last", "where", "error", "recovered"})
            st[std::string("has_") + k] = st.contains(k) && st[k].is_string() && !st[k].get<std::string>().empty();
        ctx["backup_status"] = st;
    }
    // Exactly one of these flags is true, because section_or_default returns an entry of this same
    // list.
    for (const auto& s : sections()) ctx["is_" + s] = s == section;
    return web::render(req, "settings.html", ctx);
}

// Resets one section of the open company. Only "company" and "billing" have something to reset;
// another name writes nothing and gets a message saying so.
Response settings_reset(Request& req) {
    Row company = need_company(req);
    std::string section = req.arg("section");
    Db& db = req.db();
    std::string message;
    Transaction tx(db);
    if (section == "company") {
        company_store::reset_look(db, company.i("id"));
        message = "Company settings are back to the defaults (PDF line colour, slogan, watermark).";
    } else if (section == "billing") {
        company_store::reset_billing(db, company.i("id"));
        message = "Billing settings are back to the defaults (comments, challan terms, reminders).";
    } else {
        message = "This page has nothing to reset.";
    }
    tx.commit();
    // The remembered row dates from before the reset, so it is dropped for anything later in the
    // request that asks for the company.
    forget_current_company(req);
    web::flash(req, message, "ok");
    // An unknown section in the URL lands on "company" instead of being passed on.
    return to_settings(req, section_or_default(section));
}

// The address is checked before anything is sent. A failed send shows the sentence the mail call
// returned, and all outcomes go back to the settings page.
Response send_test_email(Request& req) {
    need_company(req);
    std::string to = req.f("test_email");
    if (!web::email_address(to)) {
        web::flash(req, "Enter a valid e-mail address for the test.", "error");
        return to_settings(req);
    }
    auto [sent, problem] =
        mail::send_app_email(to, "VELDORA test e-mail", "", "welcome", {}, {{"name", "VELDORA owner"}});
    if (sent)
        web::flash(req, "Test e-mail sent to " + text::clip(to) + ".", "ok");
    else
        web::flash(req, problem, "error");
    return to_settings(req);
}

// Serves the logo with validators, so a browser can keep its copy and ask whether it is still
// current. No logo, an unacceptable name and a missing file all give 404.
Response company_logo(Request& req) {
    Row company = need_company(req);
    auto path = company_logo_path(req.app(), company.s("logo_filename"));
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) web::abort(404);
    // A second look at the file, for its size and time; it also catches a file that vanished since
    // the check above.
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) web::abort(404);
    // The tag is built from size and modification time: 2048 bytes changed at second 1700000000
    // give "2048-1700000000", quotes included.
    std::string etag = "\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtime) + "\"";
    std::string last_modified = web::http_date(st.st_mtime);
    std::string inm = req.header("If-None-Match");
    // If-None-Match decides alone when present; the date is compared only without it. Both are
    // exact text comparisons, so a tag in another form just gets the full picture.
    bool fresh = inm.empty() ? req.header("If-Modified-Since") == last_modified : inm == etag;
    Response r;
    if (fresh) {
        r.status = 304;
        // A 304 has no body, so it names no content type.
        r.content_type.clear();
    } else {
        r = Response::send_file(*path, "image/png");
    }
    r.set_header("ETag", etag);
    r.set_header("Last-Modified", last_modified);
    // "no-cache" lets the browser store the picture but makes it ask again before each use, so a
    // replaced logo shows up at once.
    r.set_header("Cache-Control", "no-cache");
    return r;
}

Response company_sign_image(Request& req) {
    Row company = need_company(req);
    std::string kind = req.arg("kind");
    // The kind becomes part of a column name below, so only the two known values may pass; both
    // have a `_filename` column.
    if (kind != "signature" && kind != "seal") web::abort(404);
    auto path = sign_image_path(req.app(), company.s(kind + "_filename"));
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) web::abort(404);
    Response r = Response::send_file(*path, "image/png");
    // Unlike the logo, signature and seal images must not be stored by the browser, so there are
    // no validators here and every request sends the whole file.
    r.set_header("Cache-Control", "no-store, max-age=0");
    return r;
}

}  // namespace

}  // namespace vl::settings_page
