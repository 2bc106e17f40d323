// The backup download and restore routes, and the backup functions bound to
// the running application (their paths follow a data-folder move).
#pragma once

#include <optional>
#include <string>

#include "core/backup/backup.h"
#include "core/web/http.h"

namespace vl::web {
class App;
}

namespace vl {

// Routes (both for the installation administrator only, declared
// web::InstallAdmin with kInstallationAdminOnly):
//   POST /backup   backup_download  a fresh local backup as a download
//   POST /restore  restore_backup   replaces billing.db by the uploaded file
void register_backup_routes(web::App& app);

// DATABASE and BACKUP_DIR of the application's settings at this moment.
BackupPlaces backup_places(const web::App& app);

// The status record for pages: last, days (absent when none), folder, where,
// error, recovered, warn.
web::Json backup_status_json(const web::App& app);

// The launcher's calls, on the application's current paths. The daily thread
// skips its rounds while the LaunchMode service answers "client".
std::optional<std::string> check_database_on_start(web::App& app);
void start_scheduler(web::App& app);
void backup_on_close(web::App& app);

// Sentence of the refusal for accounts other than the installation administrator.
inline constexpr const char* kInstallationAdminOnly =
    "Only the administrator of this computer (the first account made here) can back up or restore the whole database.";

}  // namespace vl
