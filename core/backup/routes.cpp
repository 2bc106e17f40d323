// Backup download and restore.
//
//   POST /backup   backup_download  login, owner, company, installation administrator
//   POST /restore  restore_backup   login, owner, company, installation administrator
#include "core/backup/routes.h"

#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "core/audit/audit.h"
#include "core/db/db.h"
#include "core/site/guards.h"
#include "core/base/log.h"
#include "core/site/form_guard.h"
#include "core/web/app.h"
#include "core/web/context.h"
#include "core/web/util.h"
#include "core/db/write_gate.h"
#include "core/site/services.h"

namespace vl {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

web::Response backup_download(web::Request& req);
web::Response restore_backup(web::Request& req);

}  // namespace

void register_backup_routes(web::App& app) {
    // Whole-installation actions: a company's owner is its admin, but the file
    // holds every company of this computer. The restore swaps the file under
    // running requests, safe because each request that may write holds the
    // write gate (site::install_pipeline).
    constexpr web::Access kWholeFile = web::InstallAdmin.refused_with(kInstallationAdminOnly);
    app.post("/backup", "backup_download", kWholeFile, backup_download);
    app.post("/restore", "restore_backup", kWholeFile.main_pc_only(), restore_backup, {.uploads = true});
}

namespace {

constexpr const char* kRoutesLog = "app";

web::Response go(web::Request& req, const std::string& endpoint, const std::string& fallback) {
    if (req.app().has_endpoint(endpoint)) return web::redirect_to(req, endpoint);
    return web::redirect(fallback);
}

web::Response backup_download(web::Request& req) {
    fs::path p = create_database_backup(backup_places(req.app()));
    return web::Response::send_file(p, "application/vnd.sqlite3", p.filename().string(), /*attachment=*/true);
}

web::Response restore_backup(web::Request& req) {
    auto refuse = [&](const std::string& sentence) {
        web::flash(req, sentence, "error");
        return go(req, "settings", "/settings");
    };
    const web::UploadedFile* up = req.file("backup_file");
    if (!up || up->filename.empty()) return refuse("Choose a VELDORA SQLite backup file.");
    std::string ext = web::lower(fs::path(up->filename).extension().string());
    if (ext != ".sqlite3" && ext != ".sqlite" && ext != ".db") return refuse("Choose a .sqlite3, .sqlite, or .db backup file.");

    const BackupPlaces places = backup_places(req.app());
    fs::path prepared;
    try {
        prepared = prepare_restore(places, up->path);
    } catch (const std::exception& e) {
        if (!dynamic_cast<const RestoreRefused*>(&e)) log::exception(kRoutesLog, "Restore refused");
        return refuse(std::string("Backup was not restored: ") + e.what());
    }
    // A failure from here on (safety backup, rename) ends in the error page
    // with the live database as it was.
    swap_in_restore(places, prepared, [&] {
        if (!web::current_app_context()) return;
        vl::close_db();
    });
    log::info(kRoutesLog, "Database restored from an uploaded backup");
    req.session().clear();
    web::flash(req, "Backup restored. Sign in with an account from the restored database.", "ok");
    return go(req, "login", "/login");
}

}  // namespace

// ---- the application's paths and the launcher's calls --------------------------

BackupPlaces backup_places(const web::App& app) {
    const web::Settings& s = app.settings();
    std::shared_lock lk(s.mutex);
    return backup_places(s.config);
}

web::Json backup_status_json(const web::App& app) {
    BackupStatus st = backup_status(backup_places(app));
    json j = {{"last", st.last},   {"folder", st.folder},       {"where", st.where},
              {"error", st.error}, {"recovered", st.recovered}, {"warn", st.warn}};
    if (st.days) j["days"] = *st.days;
    return j;
}

std::optional<std::string> check_database_on_start(web::App& app) {
    return check_database_on_start(backup_places(app));
}

void start_scheduler(web::App& app) {
    SchedulerOptions opt;
    web::App* a = &app;
    opt.places = [a] { return backup_places(*a); };
    opt.is_network_client = [a] {
        auto* mode = a->settings().services.find<site::LaunchMode>();
        return mode && mode->mode() == "client";
    };
    start_scheduler(std::move(opt));
}

void backup_on_close(web::App& app) { backup_on_close(backup_places(app)); }

}  // namespace vl
