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

// True when `folder`, resolved, may not hold the data: a folder of the
// operating system (system_folder, the rule of the backup folder), or one
// whose contents do not outlast a restart: /tmp, the temporary folder named
// by TMPDIR (unless the home folder lies inside it, as when TMPDIR is the
// home folder itself), and any folder on a memory file system (/dev/shm,
// /run and the like), each with everything inside it. A folder inside the
// home folder of the person running the program escapes every rule but
// TMPDIR's: the data lives there already by default.
bool unsafe_data_folder(const std::filesystem::path& folder);
// "The data folder cannot be {folder}: ..."
std::string unsafe_data_folder_sentence(const std::string& folder);

// At start, before the configuration makes anything in the data folder: the
// sentence that stops the start when data-location.json names a folder that
// held billing.db (the move put it there, or a start found it there; both
// record it as "had_database" in that file) and that folder is now missing
// or holds no billing.db, as after a memory folder was emptied by a restart
// or with a drive not plugged in. Without the stop, the start would make a
// new, empty billing.db there and every save would seem lost. The sentence
// names the folder used before the move when it still holds a data file, and
// the newest good backup (of the Backups folders beside either folder and
// the chosen backup folder), each with what to do to use it. No value when
// PELVARO_DATA_DIR fixes the folder, when no data-location.json names one,
// or when its billing.db is there (a start that finds it so and has no
// record yet writes "had_database" now). Never throws.
std::optional<std::string> lost_data_folder(const std::filesystem::path& data_home);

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
inline constexpr const char* kUnsafeFolder =
    "The data folder cannot be {folder}: it is a folder of the operating system, or one that is emptied when the "
    "computer restarts. Choose a folder in your home folder or on another drive.";
// The sentences of lost_data_folder, in the order they are put together.
inline constexpr const char* kLostMissing =
    "The data folder {folder} is missing, though it held the data file billing.db. VELDORA did not start with a "
    "new, empty data file in its place.";
inline constexpr const char* kLostEmpty =
    "The data folder {folder} no longer holds the data file billing.db. VELDORA did not start with a new, empty "
    "data file in its place.";
inline constexpr const char* kLostOldDefault =
    "The folder used before the move, {folder}, still holds a data file (last changed {date}). To use it again, "
    "delete {file}.";
inline constexpr const char* kLostOld =
    "The folder used before the move, {folder}, still holds a data file (last changed {date}). To use it again, "
    "write that folder as data_dir in {file}.";
inline constexpr const char* kLostBackup =
    "The newest good backup is {backup} (made {date}). To carry on from it, copy it into {folder} under the name "
    "billing.db.";
inline constexpr const char* kLostNothing =
    "No other copy of the data was found: the folder used before the move and the Backups folders hold none.";
inline constexpr const char* kLostThen = "Then open VELDORA again.";

}  // namespace vl::data_move
