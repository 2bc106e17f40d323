// What a backup cut short leaves behind. A backup writes its copy under a
// hidden temporary name and renames it only once the copy passed its check;
// a program killed before that (at the close, say, when the person pulls the
// plug on a slow backup) leaves the hidden copy, as large as billing.db, and
// the journal files of its connection. Nothing ever reads them, so they stay
// until the start after removes them.
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "core/backup/backup.h"
#include "core/backup/internal.h"
#include "core/base/log.h"

namespace vl {

namespace fs = std::filesystem;

namespace {

// Consumes `word` at the front of `s`.
bool take(std::string_view& s, std::string_view word) {
    if (s.substr(0, word.size()) != word) return false;
    s.remove_prefix(word.size());
    return true;
}

// Consumes `shape` at the front of `s`, where 'd' stands for a digit and 'a'
// for a letter or digit; every other character stands for itself.
bool take_shape(std::string_view& s, std::string_view shape) {
    if (s.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool fits = shape[i] == 'd'   ? std::isdigit(c) != 0
                          : shape[i] == 'a' ? std::isalnum(c) != 0
                                            : char(c) == shape[i];
        if (!fits) return false;
    }
    s.remove_prefix(shape.size());
    return true;
}

// What SQLite keeps beside a file it writes, or nothing: then `s` is used up.
bool journal_or_nothing(std::string_view s) { return s.empty() || s == "-journal" || s == "-wal" || s == "-shm"; }

// The durable write's temporary name of a dated copy: "." + the copy's name +
// "." + six letters or digits + ".tmp" (core/base/durable_file.h); the rest
// is left in `s`.
bool durable_temporary(std::string_view& s, std::string_view prefix, std::string_view stamp_shape) {
    return take(s, ".") && take(s, prefix) && take_shape(s, stamp_shape) && take(s, ".sqlite3.") &&
           take_shape(s, "aaaaaa") && take(s, ".tmp");
}

// In the Backups folder: the copy of create_database_backup, written by
// SQLite (so with its journal files), and the temporary name earlier
// versions gave it (".pelvaro-backup-XXXXXX.sqlite3").
bool local_leftover(std::string_view name) {
    if (std::string_view s = name; durable_temporary(s, LOCAL_BACKUP_PREFIX, "dddd-dd-dd-dddddd-dddddd"))
        return journal_or_nothing(s);
    std::string_view s = name;
    return take(s, ".pelvaro-backup-") && take_shape(s, "aaaaaa") && take(s, ".sqlite3") && journal_or_nothing(s);
}

// In the chosen folder: the plain file copy of the full backup, and the
// ".part" name earlier versions wrote it under.
bool chosen_leftover(std::string_view name) {
    if (std::string_view s = name; durable_temporary(s, BACKUP_PREFIX, "dddd-dd-dd-dddddd")) return s.empty();
    std::string_view s = name;
    return take(s, BACKUP_PREFIX) && take_shape(s, "dddd-dd-dd-dddddd") && take(s, ".sqlite3.part") && s.empty();
}

int sweep(const fs::path& dir, bool (*leftover)(std::string_view)) {
    if (dir.empty()) return 0;
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;  // a folder not made yet, or a pen drive not plugged in
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        std::error_code e2;
        if (!leftover(name) || !it->is_regular_file(e2) || it->is_symlink(e2)) continue;
        if (fs::remove(it->path(), e2)) {
            ++removed;
            log::info("zuv_extras", "Removed " + it->path().string() + ", left by a backup that was cut short");
        } else if (e2) {
            log::warning("zuv_extras", "Could not remove " + it->path().string() +
                                           ", left by a backup that was "
                                           "cut short: " +
                                           e2.message());
        }
    }
    return removed;
}

}  // namespace

int remove_backup_leftovers(const BackupPlaces& places) {
    try {
        int removed = sweep(places.backup_dir, local_leftover);
        const std::string folder = backup_detail::string_key(load_backup_settings(places), "folder");
        if (!folder.empty()) removed += sweep(fs::path(folder), chosen_leftover);
        return removed;
    } catch (const std::exception& e) {
        log::warning("zuv_extras", std::string("Leftovers of earlier backups could not be looked for: ") + e.what());
        return 0;
    }
}

}  // namespace vl
