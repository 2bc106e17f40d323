// The start-up check: a damaged billing.db is set aside and the newest intact
// backup takes its place; without one the file is left alone.
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/backup/backup.h"
#include "core/backup/clean_close.h"
#include "core/base/durable_file.h"
#include "core/backup/internal.h"
#include "core/db/damage.h"
#include "core/db/db.h"
#include "core/db/sqlite_copy.h"
#include "core/schema/init_db.h"
#include "core/base/log.h"
#include "core/db/write_gate.h"
#include "core/web/context.h"

namespace vl {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace backup_detail;

namespace {

constexpr const char* kLog = "zuv_extras";

struct Candidate {
    fs::file_time_type mtime;
    fs::path path;
};

void collect(const fs::path& dir, std::vector<Candidate>& out) {
    if (dir.empty()) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;  // a folder that cannot be listed (pen drive not plugged in) is skipped
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        std::string n = it->path().filename().string();
        if (n.empty() || n[0] == '.' || n.size() < 8 || n.compare(n.size() - 8, 8, ".sqlite3") != 0) continue;
        auto mt = it->last_write_time(e2);
        if (e2) continue;
        out.push_back({mt, it->path()});
    }
}

fs::path with_suffix(const fs::path& p, const std::string& suffix) {
    fs::path q = p;
    q += suffix;
    return q;
}

// A database file and the files SQLite keeps beside it. The -wal holds
// commits not yet folded into the main file and the -shm its index: they
// belong to that file alone, travel with it, and are never deleted.
constexpr const char* kMembers[] = {"", "-wal", "-shm", "-journal"};

void remove_set(const fs::path& db) {
    std::error_code ec;
    for (const char* sfx : kMembers) fs::remove(with_suffix(db, sfx), ec);
}

// Renames every present member of `from`'s set to the same member of `to`,
// the log files first, so that the live name never keeps a log without its
// file. When one cannot be moved, those already moved go back and the error
// is thrown: a set is moved whole or not at all.
void move_set(const fs::path& from, const fs::path& to) {
    std::vector<const char*> moved;
    try {
        for (const char* sfx : {"-wal", "-shm", "-journal", ""}) {
            fs::path src = with_suffix(from, sfx);
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(src, ec))) continue;
            fs::rename(src, with_suffix(to, sfx));
            moved.push_back(sfx);
        }
    } catch (...) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            std::error_code ec;
            fs::rename(with_suffix(to, *it), with_suffix(from, *it), ec);
        }
        throw;
    }
}

// A backup may replace billing.db only when it is a sound database of this
// program: intact, holding the required tables (a stray SQLite file on a backup
// drive must never become billing.db), and accepted by init_db.
bool prepare_candidate(const fs::path& candidate, const fs::path& part) {
    try {
        if (!database_intact(candidate)) return false;
        if (!missing_required_tables(candidate).empty()) return false;
        remove_set(part);
        // Through SQLite rather than as bytes: a backup that has its own -wal
        // beside it is read with the commits still in that log.
        {
            auto from = Db::open_plain(candidate.string(), /*readonly=*/true);
            auto to = Db::open_plain(part.string(), /*readonly=*/false);
            copy_database_pages(from->handle(), to->handle());
        }
        init_db(part);
        use_rollback_journal(part);
        if (!database_intact(part)) {
            remove_set(part);
            return false;
        }
        sync_file(part);
        return true;
    } catch (const std::exception& e) {
        log::warning(kLog, "Backup " + candidate.string() + " cannot be restored: " + e.what());
        remove_set(part);
        return false;
    }
}

// The quick check of a copy of `file` and its rollback journal after a
// writing connection played the journal back; the copy is removed.
std::optional<std::string> problem_after_playback(const fs::path& file) {
    std::error_code ec;
    const fs::path dir = file.parent_path() / (".start-check-" + std::to_string(::getpid()));
    fs::remove_all(dir, ec);
    struct Gone {
        fs::path dir;
        ~Gone() {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } gone{dir};
    try {
        fs::create_directories(dir);
        const fs::path copy = dir / "check.db";
        fs::copy_file(file, copy);
        fs::copy_file(with_suffix(file, "-journal"), with_suffix(copy, "-journal"));
        auto db = Db::open_plain(copy.string(), /*readonly=*/false);
        std::string answer = db->scalar("PRAGMA quick_check").as_text();
        if (answer == "ok") return std::nullopt;
        log::error(kLog, "The start-up check of " + file.string() + " with its journal played back found: " + answer);
        return std::string(sqlite3_errstr(SQLITE_CORRUPT));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace

std::optional<std::string> database_problem_at_start(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    try {
        if (!fs::is_regular_file(file, ec)) return std::string("it is not a regular file");
        auto db = Db::open_plain(file.string(), /*readonly=*/true);
        sqlite3_busy_timeout(db->handle(), 10000);
        // quick_check reads every page as integrity_check does but skips
        // matching each index against its table, the costly part.
        std::string answer = db->scalar("PRAGMA quick_check").as_text();
        if (answer == "ok") return std::nullopt;
        log::error(kLog, "The start-up check of " + file.string() + " found: " + answer);
        return std::string(sqlite3_errstr(SQLITE_CORRUPT));
    } catch (const DbError& e) {
        // A rollback journal left by a crash is played back by the first
        // writing connection, which a read-only check is not: the file is
        // judged as it will be after that, on a copy, so the real one stays
        // as it is whatever the verdict.
        if ((e.code & 0xff) == SQLITE_READONLY && fs::exists(with_suffix(file, "-journal"), ec))
            return problem_after_playback(file);
        return std::string(e.what());
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

bool database_sound_at_start(const fs::path& file) { return !database_problem_at_start(file); }

bool database_file_empty(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != 0 || ec) return false;
    // Until its first checkpoint a new database keeps all its commits in the
    // log beside an empty main file: that file is not empty at all.
    const fs::path wal = with_suffix(file, "-wal");
    return !fs::exists(wal, ec) || fs::file_size(wal, ec) == 0;
}

std::string damaged_without_backup_sentence(const fs::path& file, const std::string& problem) {
    return "The data file " + file.string() + " is damaged (" + problem +
           ") and no good backup was found, so it was left as it is.";
}

std::optional<std::string> check_database_on_start(const BackupPlaces& places, SystemTime now) {
    // Reading every page of a large file is most of a start's time, and
    // a file the last run closed cleanly, unchanged since, has nothing for it
    // to find.
    if (unchanged_since_clean_close(places.database)) {
        log::info(kLog, places.database.string() + " is as the last clean close left it; no full check is needed");
        return std::nullopt;
    }
    auto problem = database_problem_at_start(places.database);
    const bool empty = !problem && database_file_empty(places.database);
    if (!problem && !empty) return std::nullopt;
    // Other computers of the office network may already be connected: keep
    // their saves out while the file changes under them.
    ExclusiveWriteHold gate;
    if (auto restored = recover_damaged_database(places, now)) return restored;
    // An empty file holds nothing to lose: the schema set-up makes the new
    // database in it, as for a first start.
    if (!problem) return std::nullopt;
    log::error(kLog, "Database was damaged (" + *problem + ") and no good backup was found; it was left as it is");
    throw DamagedDatabase(damaged_without_backup_sentence(places.database, *problem));
}

std::optional<std::string> recover_damaged_database(const BackupPlaces& places, SystemTime now) {
    const fs::path db = places.database;
    std::error_code ec;
    if (!fs::exists(db, ec)) return std::nullopt;

    std::vector<Candidate> candidates;
    collect(places.backup_dir, candidates);
    std::string folder = string_key(load_backup_settings(places), "folder");
    if (!folder.empty()) collect(folder, candidates);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.mtime != b.mtime) return a.mtime > b.mtime;
        return a.path > b.path;
    });

    fs::path damaged;
    // Moves the damaged file and its journal files aside; false when they
    // could not be moved.
    auto set_aside = [&]() {
        std::string base = "billing.damaged-" + local_time_text(now, "%Y%m%d-%H%M%S");
        damaged = db.parent_path() / (base + ".db");
        auto taken = [&](const fs::path& p) {
            for (const char* sfx : kMembers)
                if (fs::exists(fs::symlink_status(with_suffix(p, sfx), ec))) return true;
            return false;
        };
        for (int n = 1; taken(damaged); ++n)  // never replace an earlier damaged copy or its logs
            damaged = db.parent_path() / (base + "-" + std::to_string(n) + ".db");
        // Idle connections of this process would keep the damaged file open;
        // they are closed before it moves.
        web::drop_idle_connections();
        try {
            // The journal files belong to the damaged copy: they move with it, so
            // SQLite still pairs them if anyone inspects that file later, and no
            // log of the damaged file is left for the restored one to take.
            move_set(db, damaged);
        } catch (const std::exception& e) {
            log::error(kLog, std::string("Damaged database could not be set aside: ") + e.what());
            return false;
        }
        sync_folder(db.parent_path());
        return true;
    };

    // Each backup is made ready beside the database first, so the damaged
    // file is moved only once something can take its place (or when the
    // caller wants it moved all the same).
    const fs::path part = with_suffix(db, ".part");
    bool aside = false;
    for (const auto& c : candidates) {
        if (!prepare_candidate(c.path, part)) continue;
        if (!aside && !(aside = set_aside())) {
            remove_set(part);
            return std::nullopt;
        }
        try {
            fs::rename(part, db);
        } catch (const std::exception& e) {
            log::exception(kLog, "Restored backup could not be moved into place");
            remove_set(part);
            continue;
        }
        sync_folder(db.parent_path());
        forget_damage(db);  // the damaged file lies beside it under its own name
        std::string name = c.path.filename().string();
        try {
            update_backup_settings(places, [&](json& s) { s["recovered"] = local_time_text(now, "%Y-%m-%d %H:%M") + "|" + name; });
        } catch (const std::exception&) {
            log::exception(kLog, "Backup settings could not be saved");
        }
        log::error(kLog, "Database was damaged; restored " + c.path.string() + " (damaged copy kept as " + damaged.string() + ")");
        return "The data file was damaged, so the newest good backup (" + name +
               ") was restored. The damaged file was kept as " + damaged.filename().string() + ".";
    }
    // Without a good backup nothing is touched: a damaged file set aside
    // would leave the program serving, and the next start making, a database
    // without tables, while the person's data waits unseen beside it.
    if (aside) {
        // Every prepared backup failed its last move: the damaged file goes
        // back to its place, so "left as it is" stays true.
        try {
            move_set(damaged, db);
            sync_folder(db.parent_path());
        } catch (const std::exception& e) {
            log::error(kLog, "The damaged database could not be moved back from " + damaged.string() + ": " + e.what());
        }
    }
    return std::nullopt;
}

}  // namespace vl
