// The setting-up room of the shell: the practice company, the second backup
// folder, the five set-up steps of a new company and the first-launch
// redirect that opens them.
//
// Routes:
//   POST     /demo/create             demo_create         SignedIn: opens (making first) the practice company
//   POST     /demo/delete             demo_delete         Admin, or no company open: deletes the practice companies
//   POST     /settings/backup/folder  backup_folder_save  InstallAdmin: folder -> checked, stored, a backup taken
//   POST     /settings/backup/now     backup_run_now      InstallAdmin: a backup now; back to `next` when it is ours
//   GET,POST /setup                   setup_wizard        Admin, and its accountants while the company's set-up
//                                                          is pending: the set-up steps (step, action)
// Hook (first-launch stage): the owner of a company whose set-up is pending
// who opens the dashboard or the main menu is sent to /setup.
// Page values: `backup_folder` on the settings page, `demo_open` (the open
// company is a practice company).
#pragma once

#include "core/web/app.h"

namespace vl::setup {

void register_setup(web::App& app);

}  // namespace vl::setup
