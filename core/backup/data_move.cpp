// POST /settings/data-folder  change_data_folder  web::InstallAdmin
//
// Files written: the staging folder (renamed to the new data folder),
// data-location.json (durably), a local backup.
#include "core/backup/data_move.h"

#include <sqlite3.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/backup/backup.h"
#include "core/backup/internal.h"
#include "core/base/durable_file.h"
#include "core/backup/routes.h"
#include "core/db/db.h"
#include "core/site/guards.h"
#include "core/base/log.h"
#include "core/site/form_guard.h"
#include "core/db/sqlite_copy.h"
#include "core/base/text_norm.h"
#include "core/web/context.h"
#include "core/web/forms.h"
#include "core/web/util.h"
#include "core/db/write_gate.h"

namespace vl::data_move {

namespace fs = std::filesystem;
using web::Request;
using web::Response;

namespace {

Response change_data_folder(Request& req);

// The key of data-location.json recording that billing.db lay in data_dir.
constexpr const char* kHadDatabase = "had_database";

std::mutex g_check_mutex;
std::function<std::string(const fs::path&)> g_copy_check;

}  // namespace

void register_data_move_routes(web::App& app) {
    // The whole installation moves: its first account only. The move swaps
    // the database under running requests, safe because each request that
    // may write holds the write gate (site::install_pipeline).
    app.post("/settings/data-folder", "change_data_folder", web::InstallAdmin.refused_with(kAdminOnly).main_pc_only(),
             change_data_folder);
}

void set_copy_check_for_tests(std::function<std::string(const fs::path&)> check) {
    std::lock_guard lk(g_check_mutex);
    g_copy_check = std::move(check);
}

fs::path expand(const std::string& typed) {
    std::string t = typed;
    if (!t.empty() && t[0] == '~' && (t.size() == 1 || t[1] == '/')) {
        const char* home = std::getenv("HOME");
        t = std::string(home ? home : "") + t.substr(1);
    }
    return fs::absolute(fs::path(t)).lexically_normal();
}

namespace {

// The path with every symlink that exists resolved and "." and ".." gone, and
// no trailing separator.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    if (ec) r = p.lexically_normal();
    std::string s = r.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

}  // namespace

bool lies_inside(const fs::path& inner, const fs::path& outer) {
    auto a = resolved(inner), b = resolved(outer);
    auto ia = a.begin(), ib = b.begin();
    for (; ib != b.end(); ++ia, ++ib) {
        if (ia == a.end()) return false;
        if (!text::iequal_fold(ia->string(), ib->string())) return false;
    }
    return true;
}

namespace {

// `inner` is `outer` or lies inside it, component by component (both resolved).
bool within_folder(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

size_t components(const fs::path& p) {
    size_t n = 0;
    for (const auto& part : p.relative_path())
        if (!part.empty()) ++n;
    return n;
}

// The home folder of the person running the program, resolved, when it is a
// folder of its own (not "/" nor a top folder such as /tmp).
std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home || !fs::path(home).is_absolute()) return std::nullopt;
    fs::path p = resolved_folder(home);
    if (components(p) < 2) return std::nullopt;
    return p;
}

// Whether the file system that `folder` is (or will be) made on keeps its
// contents in memory only: judged on the nearest folder of it that exists.
bool on_memory_file_system(fs::path folder) {
    constexpr long kTmpfs = 0x01021994, kRamfs = 0x858458f6;
    std::error_code ec;
    while (!folder.empty() && !fs::exists(folder, ec)) {
        fs::path up = folder.parent_path();
        if (up == folder) break;
        folder = up;
    }
    struct statfs st {};
    if (folder.empty() || ::statfs(folder.c_str(), &st) != 0) return false;
    const long type = long(st.f_type);
    return type == kTmpfs || type == kRamfs;
}

}  // namespace

bool unsafe_data_folder(const fs::path& folder) {
    const fs::path p = resolved_folder(folder.string());
    if (!p.is_absolute()) return false;
    if (system_folder(p)) return true;
    const auto home = home_folder();
    // The temporary folder the environment names, unless the home folder
    // lies inside it: then it is no folder of its own for passing files.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && fs::path(tmp).is_absolute()) {
        const fs::path t = resolved_folder(tmp);
        if (components(t) > 0 && !(home && within_folder(*home, t)) && within_folder(p, t)) return true;
    }
    if (home && within_folder(p, *home)) return false;
    return within_folder(p, "/tmp") || on_memory_file_system(p);
}

std::string unsafe_data_folder_sentence(const std::string& folder) {
    std::string s = kUnsafeFolder;
    // The folder is what the person typed, links followed: only its start is shown.
    s.replace(s.find("{folder}"), 8, text::clip(folder, 160));
    return s;
}

std::optional<std::string> target_problem(const std::string& typed, const fs::path& current, const fs::path& app_dir,
                                          bool env_override) {
    if (env_override) return std::string(kEnvOverride);
    std::string t(text::trim(typed));
    if (t.empty()) return std::string(kChooseDifferent);
    fs::path target = expand(t);
    if (resolved(target) == resolved(fs::absolute(current))) return std::string(kChooseDifferent);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return std::string(kExists);
    if (lies_inside(target, current) || lies_inside(current, target) ||
        (!app_dir.empty() && lies_inside(target, app_dir)))
        return std::string(kSeparate);
    // Judged where the folder will really be made, links followed.
    if (unsafe_data_folder(target)) return unsafe_data_folder_sentence(resolved_folder(target.string()).string());
    return std::nullopt;
}

namespace {

// The database travels through the online backup only. A rollback journal is
// left out as well: next to the fresh copy it would count as a hot journal
// and be "rolled back" into a file it does not belong to.
bool is_database_file(const fs::path& p) {
    std::string n = text::ascii_lower(p.filename().string());
    return n == "billing.db" || n == "billing.db-shm" || n == "billing.db-wal" || n == "billing.db-journal";
}

// Copies the folder tree, leaving out the database files wherever they lie.
void copy_tree(const fs::path& from, const fs::path& to) {
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(from);
        const fs::path dst = to / rel;
        auto st = it->symlink_status();
        if (fs::is_symlink(st)) {
            fs::copy_symlink(it->path(), dst);
        } else if (fs::is_directory(st)) {
            fs::create_directories(dst);
        } else if (fs::is_regular_file(st)) {
            if (is_database_file(it->path())) continue;
            fs::create_directories(dst.parent_path());
            fs::copy_file(it->path(), dst, fs::copy_options::none);
        }
    }
}

std::string integrity_answer(const fs::path& file) {
    {
        std::lock_guard lk(g_check_mutex);
        if (g_copy_check) return g_copy_check(file);
    }
    auto db = Db::open_plain(file.string(), /*readonly=*/true);
    auto row = db->query_one("PRAGMA integrity_check");
    return row ? row->at(0).as_text() : std::string();
}

// The live database into `dst` through SQLite's online backup, on connections
// of its own (busy time-out 30 seconds), then its integrity check. The backup
// reads through the live write-ahead log, so commits not yet folded into
// billing.db travel too; its -wal and -shm never do (copy_tree leaves them).
void copy_database(const fs::path& live, const fs::path& dst) {
    {
        auto from = Db::open_plain(live.string(), /*readonly=*/true);
        auto to = Db::open_plain(dst.string(), /*readonly=*/false);
        sqlite3_busy_timeout(from->handle(), 30000);
        sqlite3_busy_timeout(to->handle(), 30000);
        copy_database_pages(from->handle(), to->handle());
        // One self-contained file until the program opens it there: the
        // read-only check below would otherwise leave a -wal and -shm of its
        // own beside it. The first connection puts it back into WAL mode.
        to->exec_script("PRAGMA journal_mode = DELETE");
    }
    if (integrity_answer(dst) != "ok") throw DbError(SQLITE_CORRUPT, "The copied database failed its integrity check.");
}

Response to_settings(Request& req) {
    if (req.app().has_endpoint("settings")) return web::redirect_to(req, "settings", {{"section", "data"}});
    return web::redirect("/settings");
}

Response change_data_folder(Request& req) {
    web::Settings& settings = req.app().settings();
    Config cfg;
    {
        std::shared_lock lk(settings.mutex);
        cfg = settings.config;
    }
    const std::string typed = req.form("data_dir");
    if (auto problem = target_problem(typed, cfg.DATA_DIR, cfg.APP_DIR, cfg.DATA_DIR_ENV_OVERRIDE)) {
        web::flash(req, *problem, "error");
        return to_settings(req);
    }
    const fs::path target = expand(std::string(text::trim(typed)));
    const fs::path parent = target.parent_path();
    const fs::path location_file = cfg.DATA_LOCATION_FILE;

    // No save may reach the old database between the copy and the switch:
    // writing requests wait here until the program runs on the new folder.
    std::optional<ExclusiveWriteHold> gate;
    try {
        gate.emplace(std::chrono::seconds(60));
    } catch (const WriteGateBusy& e) {
        web::flash(req, std::string("Data folder was not changed: ") + e.what(), "error");
        return to_settings(req);
    }

    fs::path staging;
    bool placed = false, location_written = false;
    std::optional<std::string> old_location;
    try {
        // 1.
        fs::create_directories(parent);
        staging = parent / (".pelvaro-data-move-" + web::random_hex(8));
        fs::create_directory(staging);
        // 2.
        create_database_backup(backup_places(cfg));
        // 3.
        copy_tree(cfg.DATA_DIR, staging);
        // 4.
        copy_database(cfg.DATABASE, staging / "billing.db");
        // 5.
        fs::rename(staging, target);
        placed = true;
        staging.clear();
        // 6.
        fs::create_directories(location_file.parent_path());
        {
            std::ifstream in(location_file, std::ios::binary);
            if (in) old_location.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The record that a data file lies there lets a later start tell a
        // folder that lost it from a new one (lost_data_folder).
        write_file_durably(
            location_file,
            nlohmann::json({{"data_dir", target.string()}, {"moved_from", cfg.DATA_DIR.string()}, {kHadDatabase, true}})
                .dump());
        location_written = true;
        // 7.
        if (web::current_app_context()) vl::close_db();
        // Kept connections to the old file are of no more use; closed, they
        // fold its log back into it, so the old folder is whole on its own.
        web::drop_idle_connections();
        {
            std::unique_lock lk(settings.mutex);
            Config& c = settings.config;
            c.DATA_DIR = target;
            c.DATABASE = target / "billing.db";
            c.BACKUP_DIR = target.parent_path() / "Backups";
            c.PDF_FOLDER = target / "pdfs";
            c.WEBVIEW_STORAGE_DIR = target / "webview";
        }
    } catch (const std::exception& e) {
        std::error_code ec;
        if (location_written) {
            // The program still runs on the old folder: so must the next start.
            try {
                if (old_location) {
                    write_file_durably(location_file, *old_location);
                } else {
                    fs::remove(location_file, ec);
                }
            } catch (const std::exception&) {
                log::exception("app", "Could not put data-location.json back");
            }
        }
        if (!staging.empty()) fs::remove_all(staging, ec);
        if (placed) fs::remove_all(target, ec);
        log::exception("app", "Data folder move failed");
        // The error may repeat the typed folder: only its start is shown.
        web::flash(req, std::string("Data folder was not changed: ") + text::clip(e.what(), 160), "error");
        return to_settings(req);
    }
    gate.reset();
    log::info("app", "Data folder moved to " + target.string());
    web::flash(req, kDone, "ok");
    return to_settings(req);
}

}  // namespace

// ---- a start on a data folder that lost its data file -------------------------

namespace {

std::string filled(std::string form, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string token = "{" + name + "}";
        for (size_t p = form.find(token); p != std::string::npos; p = form.find(token, p + value.size()))
            form.replace(p, token.size(), value);
    }
    return form;
}

std::string when_changed(const fs::path& file) {
    std::error_code ec;
    auto t = fs::last_write_time(file, ec);
    if (ec) return "?";
    return local_time_text(std::chrono::file_clock::to_sys(t), "%Y-%m-%d %H:%M");
}

bool has_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The newest backup in `folders` that could take billing.db's place: named
// as backups are (".sqlite3", not hidden), intact, with the tables of this
// program. The same choice as the start-up recovery makes.
std::optional<fs::path> newest_good_backup(const std::vector<fs::path>& folders) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (const auto& dir : folders) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string n = it->path().filename().string();
            std::error_code e2;
            if (n.empty() || n[0] == '.' || !n.ends_with(".sqlite3") || !it->is_regular_file(e2)) continue;
            auto t = it->last_write_time(e2);
            if (!e2) found.emplace_back(t, it->path());
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (const auto& [t, path] : found) {
        try {
            if (database_intact(path) && missing_required_tables(path).empty()) return path;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::string chosen_folder_of(const fs::path& data_dir) {
    if (data_dir.empty()) return {};
    return backup_detail::string_key(load_backup_settings(BackupPlaces{data_dir / "billing.db", {}}), "folder");
}

}  // namespace

std::optional<std::string> lost_data_folder(const fs::path& data_home) {
    try {
        const char* fixed = std::getenv("PELVARO_DATA_DIR");
        if (fixed && *fixed) return std::nullopt;
        const fs::path location_file = data_home / "data-location.json";
        std::error_code ec;
        if (!fs::exists(location_file, ec)) return std::nullopt;
        nlohmann::json loc;
        {
            std::ifstream in(location_file, std::ios::binary);
            loc = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
        }
        // A file that does not parse is the configuration's to refuse.
        if (!loc.is_object() || !loc.contains("data_dir") || !loc["data_dir"].is_string()) return std::nullopt;
        const std::string named = loc["data_dir"].get<std::string>();
        if (named.empty()) return std::nullopt;
        const fs::path dir = expand(named);
        const bool had = loc.contains(kHadDatabase) && loc[kHadDatabase].is_boolean() && loc[kHadDatabase].get<bool>();

        if (has_file(dir / "billing.db")) {
            if (!had) {
                loc[kHadDatabase] = true;
                try {
                    write_file_durably(location_file, loc.dump());
                } catch (const std::exception& e) {
                    log::warning("app", std::string("data-location.json could not record the data file: ") + e.what());
                }
            }
            return std::nullopt;
        }
        // A folder named by hand that never held a data file gets a new one,
        // as a first start does.
        if (!had) return std::nullopt;

        const bool missing = !fs::is_directory(dir, ec);
        std::vector<std::string> parts;
        parts.push_back(filled(missing ? kLostMissing : kLostEmpty, {{"folder", dir.string()}}));

        fs::path old_dir;
        if (loc.contains("moved_from") && loc["moved_from"].is_string() &&
            !loc["moved_from"].get<std::string>().empty())
            old_dir = expand(loc["moved_from"].get<std::string>());
        const fs::path standard = data_home / "Data";
        bool offered = false;
        if (!old_dir.empty() && has_file(old_dir / "billing.db")) {
            const bool is_standard = resolved_folder(old_dir.string()) == resolved_folder(standard.string());
            parts.push_back(
                filled(is_standard ? kLostOldDefault : kLostOld, {{"folder", old_dir.string()},
                                                                  {"date", when_changed(old_dir / "billing.db")},
                                                                  {"file", location_file.string()}}));
            offered = true;
        }
        std::vector<fs::path> folders{dir.parent_path() / "Backups"};
        if (!old_dir.empty()) folders.push_back(old_dir.parent_path() / "Backups");
        folders.push_back(standard.parent_path() / "Backups");
        for (const fs::path& d : {dir, old_dir})
            if (std::string chosen = chosen_folder_of(d); !chosen.empty()) folders.emplace_back(chosen);
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        if (auto backup = newest_good_backup(folders)) {
            parts.push_back(
                filled(kLostBackup,
                       {{"backup", backup->string()}, {"date", when_changed(*backup)}, {"folder", dir.string()}}));
            offered = true;
        }
        parts.push_back(offered ? kLostThen : kLostNothing);
        std::string sentence;
        for (const auto& p : parts) sentence += (sentence.empty() ? "" : "\n") + p;
        log::error("app", "The data folder " + dir.string() + " named in " + location_file.string() +
                              (missing ? " is missing" : " holds no billing.db") + "; the start was stopped");
        return sentence;
    } catch (const std::exception& e) {
        log::warning("app",
                     std::string("The data folder named in data-location.json could not be checked: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace vl::data_move
