// Copies of billing.db: dated local backups, the full backup to a folder the
// owner chose, the daily backup thread, the backup when the program closes, and
// the start-up check that brings back the newest intact backup.
//
// File names (local time):
//   Backups folder   PelvaroApp-Backup-YYYY-MM-DD-HHMMSS-ffffff.sqlite3
//   chosen folder    ZUV-Backup-YYYY-MM-DD-HHMMSS.sqlite3 (written as .part first)
//   beside the db    backup-settings.json, billing.damaged-YYYYmmdd-HHMMSS.db
//
// The restore and the download routes live in routes.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vl {

struct Config;
class Db;

inline constexpr int KEEP_BACKUPS = 30;
inline constexpr const char* BACKUP_PREFIX = "ZUV-Backup-";
inline constexpr const char* LOCAL_BACKUP_PREFIX = "PelvaroApp-Backup-";
inline constexpr int WARN_AFTER_DAYS = 7;
inline constexpr int RETRY_AFTER_SECONDS = 10800;
inline constexpr long long MAX_BACKUP_BYTES = 536870912;
inline constexpr int CLOSE_BACKUP_MIN_AGE_SECONDS = 600;

using SystemTime = std::chrono::system_clock::time_point;

// Where the database and its Backups folder are right now. The data-folder move
// changes both while the program runs, so every operation is handed the places
// of the moment of its call.
struct BackupPlaces {
    std::filesystem::path database;    // billing.db
    std::filesystem::path backup_dir;  // the Backups folder
    std::filesystem::path settings_file() const { return database.parent_path() / "backup-settings.json"; }
};
BackupPlaces backup_places(const Config& cfg);

// The tables a file must have before it may become billing.db (restore and
// start-up recovery), sorted by name.
const std::vector<std::string>& required_backup_tables();
// The required tables that `file` lacks, in alphabetical order. Throws DbError
// when the file is not a readable SQLite database.
std::vector<std::string> missing_required_tables(const std::filesystem::path& file);

// True when `file` opens read-only and PRAGMA integrity_check answers "ok" first.
// Never throws: any database error counts as not intact.
bool database_intact(const std::filesystem::path& file);

// A dated, integrity-checked copy of the live database in the Backups folder,
// made through SQLite's online backup interface on plain connections, so the
// program keeps running and the copy is a consistent snapshot. The copy is
// written under a temporary name and renamed only after its check passed; the
// folder is then pruned to the newest 30. Returns the new file's full path.
// Throws DbError ("The database backup did not pass its integrity check.", or
// the engine's error) or std::filesystem::filesystem_error; a failed prune
// throws although the new backup is in place. Thread-safe: concurrent calls get
// distinct names.
std::filesystem::path create_database_backup(const BackupPlaces& places);

// Deletes every "PelvaroApp-*.sqlite3" in `backup_dir` after the newest 30 (by
// modification time). Other files are never touched. Throws on a failed delete.
void rotate_backups(const std::filesystem::path& backup_dir);

// backup-settings.json. Reading never fails: a missing, unreadable or invalid
// file, or one that holds anything but an object, reads as an empty object.
// Writing goes through a temporary file, fsync and rename, so a crash leaves
// either the old or the new file. update_backup_settings() serialises every
// read-modify-write of the file in this process, so concurrent writers keep
// each other's keys. Thread-safe.
nlohmann::json load_backup_settings(const BackupPlaces& places);
void save_backup_settings(const BackupPlaces& places, const nlohmann::json& data);
void update_backup_settings(const BackupPlaces& places, const std::function<void(nlohmann::json&)>& change);

// No value when backups may be written to `folder`: a full path that is no
// system folder (judged after resolving symlinks), and a folder (created when
// missing) that this program can write to. Else one sentence for the user.
std::optional<std::string> folder_problem(const std::string& folder);

// `folder` (relative: from the working folder) as the system walks it when
// the folder is made: every symlink replaced by its target, also one leading
// to a folder not made yet, "." and ".." gone, no trailing separator. Never
// throws.
std::filesystem::path resolved_folder(const std::string& folder);

// True when `folder`, resolved, is the root folder or lies in one of the
// operating system's own folders (/bin, /boot, /dev, /efi, /etc, /lib*, /opt,
// /proc, /run, /sbin, /snap, /sys, /usr, /var), unless it lies in the home
// folder of the person running the program or on a drive mounted under
// /run/media. A copy of every company's data never goes there.
bool system_folder(const std::filesystem::path& folder);
// "Backups cannot be kept in {folder}: it is a folder of the operating system. ..."
std::string system_folder_sentence(const std::string& folder);

struct BackupResult {
    bool ok = false;
    std::string message;
};

// The function that makes the local copy for backup_now. The workspace shell
// sets it while the application is built; while none is set backup_now uses
// create_database_backup, so the daily and closing backups never silently stop.
using LocalBackupFn = std::function<std::filesystem::path(const BackupPlaces&)>;
void set_local_backup_hook(LocalBackupFn fn);

// The full backup: a local copy, then a copy in the chosen folder (pruned to the
// newest 30), with the outcome kept in backup-settings.json. Runs under one
// process-wide lock (a second caller waits). Never throws for a failed backup:
// the result is (false, sentence) and the sentence is kept in last_error.
// `reason` ("manual", "folder chosen", "before-update", "daily", "close") only
// appears in log lines.
BackupResult backup_now(const BackupPlaces& places, const std::string& reason = "manual",
                        SystemTime now = std::chrono::system_clock::now());

// What pages show about the last full backup.
struct BackupStatus {
    std::string last;          // "YYYY-MM-DD HH:MM" or empty
    std::optional<int> days;   // whole days since the last backup's date
    std::string folder, where, error, recovered;
    bool warn = true;          // no backup, or one 7 or more days old
};
BackupStatus backup_status(const BackupPlaces& places, SystemTime now = std::chrono::system_clock::now());

// The daily rule: due unless today's full backup is done or a failed attempt is
// less than 3 hours old.
bool daily_backup_due(const nlohmann::json& settings, SystemTime now);
// The closing rule: due unless the last full backup is less than 600 s old.
// Throws std::invalid_argument for a last_backup that does not parse.
bool close_backup_due(const nlohmann::json& settings, SystemTime now);

// Start-up check, run before the schema set-up opens the file and before the
// server answers anything. No value when billing.db is exactly as the last
// clean close left it (unchanged_since_clean_close), is missing, or passes
// database_problem_at_start() (an empty file without any good backup counts
// as a new database); else the newest good backup takes its place
// (recover_damaged_database, holding the write gate exclusively) and the
// sentence saying so is returned. A damaged file without a good backup (an
// empty file with one counts as damaged) is left exactly as it is and
// DamagedDatabase is thrown: the program must not start on it.
std::optional<std::string> check_database_on_start(const BackupPlaces& places,
                                                   SystemTime now = std::chrono::system_clock::now());

// The damage check stops the start; what() is the sentence naming the file
// and the engine's own words.
class DamagedDatabase : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No value when `file` is missing, or opens read-only and PRAGMA quick_check
// answers "ok"; else what is wrong (the engine's error or the check's first
// line). Never throws.
std::optional<std::string> database_problem_at_start(const std::filesystem::path& file);
bool database_sound_at_start(const std::filesystem::path& file);
// True for a main file of zero bytes with no commits waiting in its -wal.
bool database_file_empty(const std::filesystem::path& file);

// Removes what backups cut short by a killed program left behind: in the
// Backups folder the hidden copies ".PelvaroApp-Backup-<stamp>.sqlite3.<6
// letters or digits>.tmp" with their -journal, -wal and -shm (and
// ".pelvaro-backup-<6>.sqlite3", the name earlier versions used); in the
// chosen folder ".ZUV-Backup-<stamp>.sqlite3.<6>.tmp" (and the earlier
// "ZUV-Backup-<stamp>.sqlite3.part"). Only regular files of exactly those
// names go: a person's own file never matches them. Call at start, before
// any backup of this run begins. Returns how many were removed; never throws.
int remove_backup_leftovers(const BackupPlaces& places);

// Brings back a damaged billing.db: the newest backup that is intact, holds
// the required tables and passes init_db takes its place, and the damaged
// file is renamed to billing.damaged-YYYYmmdd-HHMMSS.db (its journal files
// move with it). Returns the sentence "The data file was damaged, so the
// newest good backup ({name}) was restored. The damaged file was kept as
// {kept}.", or no value when billing.db is missing, could not be set aside, or
// no good backup exists: then nothing is touched. The caller holds the write
// gate exclusively (or no server runs yet).
std::optional<std::string> recover_damaged_database(const BackupPlaces& places, SystemTime now);

// A refusal of a restore that the person can act on; what() is the sentence.
class RestoreRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Restore, first half: copies the uploaded file into a new temporary file
// ".pelvaro-restore-*.sqlite3" in the data folder (in 1 MiB pieces, refusing it
// past 512 MiB), checks that it holds the required tables, brings it to the
// current layout with init_db (as the system, not the signed-in person) and
// checks its integrity. Returns the prepared file. Nothing of the live database
// is touched. Throws RestoreRefused with the sentence for the person, or the
// error of a failed step; the temporary file is removed on every failure.
std::filesystem::path prepare_restore(const BackupPlaces& places, const std::filesystem::path& upload);

// Restore, second half: holds the write gate exclusively, makes a safety backup
// of the live database, calls `close_own_connection` (the caller commits and
// closes its connection), and writes the prepared file's pages into billing.db
// through SQLite's online backup as one transaction, so open connections stay
// valid and see the restored data, and nothing of the old write-ahead log is
// ever applied to it. Throws on failure (the live database is then as it was);
// the prepared file is removed on every path.
void swap_in_restore(const BackupPlaces& places, const std::filesystem::path& prepared,
                     const std::function<void()>& close_own_connection);

// The backup when the program closes: skipped when the last full backup is less
// than 600 s old; failures are only logged. Never throws.
void backup_on_close(const BackupPlaces& places, SystemTime now = std::chrono::system_clock::now());

// The daily-backup thread.
struct SchedulerOptions {
    std::function<BackupPlaces()> places;          // asked again every round
    std::function<bool()> is_network_client;       // true: skip (an office-network client); empty: never
    std::function<SystemTime()> clock;             // empty: the system clock
    std::chrono::milliseconds first_delay = std::chrono::seconds(30);
    std::chrono::milliseconds period = std::chrono::seconds(900);
};
// Starts the thread "daily-backup" once; a second call while it runs does
// nothing. Each round runs backup_now("daily") when the daily rule says so.
void start_scheduler(SchedulerOptions options);
// Wakes the thread and joins it; returns promptly even in the middle of a sleep
// (a backup already running is finished first). Safe to call when not started.
void stop_scheduler();
bool scheduler_running();
// Rounds completed since the thread started (tests).
int scheduler_rounds();

// Local time as text in the forms the settings file uses.
std::string local_time_text(SystemTime t, const char* fmt);

}  // namespace vl
