/*
 * Serves the practice company, the backup folder and the five-step set-up guide, and sends an
 * owner whose set-up is pending to that guide. register_setup ties the handlers to their routes
 * and access rules, adds first_launch ahead of page handling and page_values to the page context.
 * The handlers share the session's company_id and the company's setup_wizard state, which decides
 * both who may use the guide and whether first_launch redirects. Changes to the database are
 * committed before the session or the redirect relies on them.
 */
#include "shell/setup/setup.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/accounts/company_setup_store.h"
#include "core/auth/login_security.h"
#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "core/base/dates.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/web/row_json.h"
#include "shell/setup/demo_company.h"
#include "shell/setup/wizard.h"

namespace vl::setup {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead so that register_setup can name them. The unnamed namespace reopened further down
// is the same one, so the definitions there match these.
Response demo_create(Request& req);
Response demo_delete(Request& req);
Response folder_save(Request& req);
Response run_now(Request& req);
Response wizard(Request& req);
std::optional<Response> first_launch(Request& req);
void page_values(Request& req, Json& ctx);

// The practice company may be deleted with no company open.
bool no_company_open(Request& req) { return !req.session().has("company_id"); }

// A new company's accountants may take its set-up steps with the owner. Once
// the set-up is done or skipped the steps change what the settings page
// changes, which is the admin's alone.
bool setup_pending_for_owner_level(Request& req) {
    // All three must hold: a company is open, its state is still "pending", and the person is at
    // owner level in it. Once the guide writes "done" or "skipped", this exception to the admin
    // rule ends by itself.
    auto company = current_company(req);
    return company && company->s("setup_wizard") == "pending" && is_company_owner(req, &*company);
}

}  // namespace

// The rule given with each route is the access check for its handler; the handlers below don't
// repeat it, so a changed rule here changes who can reach them.
void register_setup(web::App& app) {
    app.post("/demo/create", "demo_create", web::SignedIn, demo_create);
    app.post("/demo/delete", "demo_delete", web::Admin.or_when(no_company_open), demo_delete);
    // The backups hold every company of this computer, and the folder is
    // written to by the program: the installation's first account alone.
    constexpr web::Access kWholeFile = web::InstallAdmin.refused_with(kInstallationAdminOnly);
    app.post("/settings/backup/folder", "backup_folder_save", kWholeFile, folder_save);
    app.post("/settings/backup/now", "backup_run_now", kWholeFile, run_now);
    app.route("GET,POST", "/setup", "setup_wizard", web::Admin.or_when(setup_pending_for_owner_level), wizard);
    app.before_request(site::stage::first_launch, "first_launch_setup", first_launch);
    // The settings page shows the backup folder, read from its file each time.
    app.context_processor(site::stage::page_values, "setup_values", page_values,
                          [](Request& req) -> std::optional<std::string> {
                              if (req.endpoint() == "settings") return std::nullopt;
                              return same_when_signed_out(req);
                          });
}

namespace {

// ---------------------------------------------------------------- practice company

Response demo_create(Request& req) {
    const int64_t uid = session_user_id(req);
    Db& db = req.db();
    Transaction tx(db);
    // May return a company made earlier, so pressing the button again just reopens it.
    const int64_t cid = demo_company::open_or_create(db, uid);
    tx.commit();
    forget_current_company(req);
    // The session is pointed at the company only after the commit. If creation throws, the person
    // stays in the company that was open before.
    req.session().set_int("company_id", cid);
    web::flash(req,
               "The demo company is ready. Practise freely: nothing here touches your real books. Remove it any time "
               "from the yellow bar on the dashboard.",
               "ok");
    return web::redirect_to(req, "dashboard");
}

Response demo_delete(Request& req) {
    const int64_t uid = session_user_id(req);
    Db& db = req.db();
    Transaction tx(db);
    const auto gone = demo_company::remove_all(db, uid);
    // With nothing removed the request ends as not found, before the commit and before the session
    // is touched.
    if (gone.empty()) web::abort(404);
    tx.commit();
    const auto open = req.session().get_int("company_id");
    // The open company is closed only if it is among those deleted. A person working in another
    // company while deleting the practice one keeps it open.
    if (open && std::find(gone.begin(), gone.end(), *open) != gone.end()) {
        req.session().erase("company_id");
        forget_current_company(req);
    }
    web::flash(req, "The demo company was deleted.", "ok");
    return web::redirect_to(req, "companies");
}

// ---------------------------------------------------------------- backup folder

Response to_backup_section(Request& req) { return web::redirect_to(req, "settings", {{"section", "backup"}}); }

// The folder as typed, trimmed, without double quotation marks at its ends.
std::string typed_folder(const std::string& raw) {
    // The view points into raw, so the result is copied out as a string. Trimming comes first so
    // that quotation marks behind outer spaces are reached, and again afterwards for spaces inside
    // them: a typed " D:\Books " with its quotation marks becomes D:\Books.
    std::string_view v = text::trim(raw);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(text::trim(v));
}

Response folder_save(Request& req) {
    const BackupPlaces places = backup_places(req.app());
    const std::string folder = typed_folder(req.f("folder"));
    // An empty field is a request to clear the setting, not an error, so it is handled before
    // folder_problem sees it. The key is erased rather than stored empty.
    if (folder.empty()) {
        update_backup_settings(places, [](nlohmann::json& s) { s.erase("folder"); });
        web::flash(req, "The backup folder was cleared. Backups stay in the app's own Backups folder.", "ok");
        return to_backup_section(req);
    }
    // Checked before anything is written, so a refused folder leaves the earlier setting in force.
    if (auto problem = folder_problem(folder)) {
        web::flash(req, *problem, "error");
        return to_backup_section(req);
    }
    // Stored resolved, so "..", "." and doubled separators never reach the
    // backup service, and the settings page shows where backups really go.
    const std::string stored = resolved_folder(folder).string();
    // The folder and the blanked error go in through one update, so an error from the earlier
    // folder isn't shown against the new one.
    update_backup_settings(places, [&](nlohmann::json& s) {
        s["folder"] = stored;
        s["last_error"] = "";
    });
    // A backup runs at once, so the person learns now whether the new folder works. If it fails
    // the folder stays saved, and the message is a warning, not an error.
    const BackupResult r = backup_now(places, "folder chosen");
    web::flash(req, translate(req, "Backup folder saved.") + " " + translate(req, r.message), r.ok ? "ok" : "warning");
    return to_backup_section(req);
}

Response run_now(Request& req) {
    const BackupResult r = backup_now(backup_places(req.app()), "manual");
    web::flash(req, r.message, r.ok ? "ok" : "error");
    // The return address comes from the form, so only what safe_next gives back is followed. When
    // that is empty the person lands in the backup section of the settings.
    const std::string next = login_security::safe_next(req.f("next"));
    if (!next.empty()) return web::redirect(next);
    return to_backup_section(req);
}

// ---------------------------------------------------------------- set-up steps

const char* const kStepLabels[] = {"Company", "Tax", "Bank", "Prefix", "First bill"};

// Shows one step on GET and acts on a button on POST. Every POST ends in a redirect, so reloading
// the page that follows doesn't send the form again. The action is looked at first, and only
// "next" on a step before the last saves form fields.
Response wizard(Request& req) {
    Row company = need_company(req);
    const int64_t cid = company.i("id");
    // On POST the form's step wins over the one in the address; a form without that field falls
    // back to the address.
    const std::string raw_step = req.method() == "POST" && req.has_form("step") ? req.f("step") : req.query("step");
    const int step = setup_wizard::step_of(raw_step);
    auto to_step = [&](int s) { return web::redirect_to(req, "setup_wizard", {{"step", s}}); };
    if (req.method() == "POST") {
        const std::string action = req.has_form("action") ? req.f("action") : std::string("next");
        Db& db = req.db();
        if (action == "quit") {
            Transaction tx(db);
            // The state must leave "pending" before the redirect, or first_launch would send the
            // owner from the dashboard straight back here.
            company_store::set_setup_state(db, cid, "skipped");
            tx.commit();
            web::flash(req, "Setup skipped. You can open it again from Settings: the Setup guide tile.", "info");
            return web::redirect_to(req, "dashboard");
        }
        // Going back saves nothing and stops at step 1.
        if (action == "back") return to_step(std::max(1, step - 1));
        // Any action other than "next" moves on without saving: from step 3 to step 4, with step 5
        // as the limit.
        if (action != "next") return to_step(std::min(5, step + 1));
        // The last step has no fields to save through save_step; it only marks the set-up done.
        if (step == 5) {
            Transaction tx(db);
            company_store::set_setup_state(db, cid, "done");
            tx.commit();
            const std::string create = req.f("create");
            // Only these two values are passed on as an invoice type. Anything else ends at the
            // dashboard.
            if (create == "export" || create == "domestic")
                return web::redirect_to(req, "invoice_form", {{"type", create}});
            web::flash(req, "Setup finished. You are ready to create invoices.", "ok");
            return web::redirect_to(req, "dashboard");
        }
        // Declared outside the block so that it outlives the transaction, which is over before the
        // message and the redirect are prepared.
        std::optional<std::string> refusal;
        {
            // A refused step leaves the transaction uncommitted: nothing of it is kept.
            Transaction tx(db);
            refusal = setup_wizard::save_step(db, cid, step, [&](const std::string& name) { return req.f(name); });
            if (!refusal) tx.commit();
        }
        if (refusal) {
            web::flash(req, *refusal, "error");
            return to_step(step);
        }
        forget_current_company(req);
        return to_step(std::min(5, step + 1));
    }
    Json states = Json::array();
    for (const auto& s : gst_codes::STATE_CHOICES)
        states.push_back({{"name", std::string(s.name)},
                          {"code", std::string(s.code)},
                          {"selected", s.name == company.s("gst_state")}});
    Json steps = Json::array();
    // kStepLabels is read with the index of STEPS, so the two must keep the same order and a label
    // must exist for every step. Steps are numbered from 1: at step 3 the first two are done, the
    // third is current and the rest are neither.
    for (size_t i = 0; i < setup_wizard::STEPS.size(); ++i)
        steps.push_back({{"key", std::string(setup_wizard::STEPS[i])},
                         {"label", kStepLabels[i]},
                         {"number", i + 1},
                         {"current", int(i) + 1 == step},
                         {"done", int(i) + 1 < step}});
    Json ctx = {{"step", step},
                {"total", 5},
                {"c", web::row_json(company)},
                {"states", states},
                {"steps", steps},
                {"preview", setup_wizard::first_number_preview(bill_numbers::short_name(company, "export"),
                                                               dates::iso(dates::today()))},
                {"has_back", step > 1},
                {"page_title", translate(req, "Setup guide")}};
    // Gives the template a flag of its own for the step shown, such as is_step3; the flags of
    // other steps are absent, not false.
    ctx["is_step" + std::to_string(step)] = true;
    return web::render(req, "setup_wizard.html", ctx);
}

// ---------------------------------------------------------------- first launch

std::optional<Response> first_launch(Request& req) {
    const std::string& ep = req.endpoint();
    // Only these two landing pages redirect. The guide itself and every other page pass through,
    // so there is no redirect loop and the owner can still work elsewhere while the set-up is
    // pending.
    if (ep != "dashboard" && ep != "main_menu") return std::nullopt;
    try {
        const int64_t uid = session_user_id(req);
        if (!uid || !req.session().has("company_id")) return std::nullopt;
        auto company = current_company(req);
        // Only the owner is guided; accountants and staff open the page asked for.
        if (!company || company->i("user_id") != uid) return std::nullopt;
        if (company->s("setup_wizard") == "pending") return web::redirect(req.app().url_for("setup_wizard"));
    } catch (const std::exception&) {
        // A failure to read the state is logged and the page asked for opens as usual, so the
        // guide can't lock anyone out.
        log::exception("app", "The set-up state could not be read");
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- page values

void page_values(Request& req, Json& ctx) {
    // Set before anything that can throw, so templates find the value even when signed out or with
    // no company open.
    ctx["demo_open"] = false;
    try {
        if (req.endpoint() == "settings")
            ctx["backup_folder"] = load_backup_settings(backup_places(req.app())).value("folder", std::string());
        if (!req.endpoint().empty() && session_user_id(req) && req.session().has("company_id"))
            if (auto company = current_company(req)) ctx["demo_open"] = company->i("is_demo") == 1;
    } catch (const std::exception&) {
        // Reading the backup settings shares this try block, so a failure there also leaves the
        // flag false, and the page is still drawn.
        ctx["demo_open"] = false;
    }
}

}  // namespace

}  // namespace vl::setup
