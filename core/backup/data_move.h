// Moving the whole data folder (database, secret key, settings files, images,
// attachments, imports, window storage) to another place while the program
// runs. The move is a copy: the new folder is built in a staging folder beside
// its final place, checked, renamed into place and recorded in
// data-location.json; the old folder is never changed.
//
// The whole move runs under the process-wide write gate held exclusively, so no
// save can land in the old database after it was copied: writing requests wait
// until the program runs on the new folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/web/app.h"

namespace vl::data_move {

// POST /settings/data-folder (change_data_folder).
void register_data_move_routes(web::App& app);

// The sentence refusing `typed` as the new data folder, or none. `current` is
// the data folder in use, `app_dir` the program's own folder. Paths are
// compared after resolving symlinks, ignoring letter case.
std::optional<std::string> target_problem(const std::string& typed, const std::filesystem::path& current,
                                          const std::filesystem::path& app_dir, bool env_override);

// The absolute path of a typed folder: a leading "~" becomes the home folder,
// a relative path counts from the working folder.
std::filesystem::path expand(const std::string& typed);

// True when `inner` lies inside `outer` (equal paths count as inside): their
// longest common leading path, compared ignoring case, is `outer`.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Tests: replaces the integrity check of the copied database (returns the
// first answer of PRAGMA integrity_check). Empty function: the real check.
void set_copy_check_for_tests(std::function<std::string(const std::filesystem::path&)> check);

inline constexpr const char* kEnvOverride =
    "The data folder is controlled by PELVARO_DATA_DIR. Change that environment variable to move it.";
inline constexpr const char* kChooseDifferent = "Choose a different data folder.";
inline constexpr const char* kExists =
    "Choose a folder path that does not already exist. Existing folders are never overwritten.";
inline constexpr const char* kSeparate =
    "The data folder must be separate from the current data and application folders.";
inline constexpr const char* kAdminOnly =
    "Only the administrator of this computer (the first account made here) can move the data folder.";
inline constexpr const char* kDone = "Data folder changed. Restart the app to update its webview storage location.";

}  // namespace vl::data_move
