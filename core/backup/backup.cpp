// Local backups, the settings file and the checks shared by restore and
// start-up recovery.
#include "core/backup/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/backup/internal.h"
#include "core/base/config.h"
#include "core/base/durable_file.h"
#include "core/db/damage.h"
#include "core/db/db.h"
#include "core/base/log.h"
#include "core/db/sqlite_copy.h"

namespace vl {

namespace fs = std::filesystem;
using json = nlohmann::json;

// ---- small file helpers ----------------------------------------------------

namespace backup_detail {

// Creates an empty file under a name nobody else holds and leaves it there, so the name stays
// reserved after the descriptor is closed. The caller has to delete or rename it.
fs::path make_temp_file(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
    std::string tmpl = (dir / (prefix + "XXXXXX" + suffix)).string();
    // mkstemps overwrites the six X in place, hence the writable buffer; the suffix length tells
    // it where they end.
    int fd = ::mkstemps(tmpl.data(), int(suffix.size()));
    if (fd < 0) {
        throw fs::filesystem_error("cannot create a temporary file", dir, std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
    return fs::path(tmpl);
}

// An empty path means there is nothing to delete, so clearing it keeps the file. The error_code
// form is used because a destructor must not throw.
RemoveOnExit::~RemoveOnExit() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
}

// Accepts a bare date, read as local midnight, or a date with a full time after a "T" or a space.
// "2024-05-01" and "2024-05-01 09:30:00" parse; "2024-05-01 09:30" does not, because the seconds
// are required.
std::optional<std::time_t> parse_local_time(const std::string& text) {
    int y, mo, d, h = 0, mi = 0, s = 0;
    char sep = 0;
    int n = 0;
    std::tm tm{};
    if (text.size() == 10) {
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return std::nullopt;
    } else {
        // %n stores how many characters were read and does not count towards the 7 conversions.
        // Comparing it with the text's length refuses anything trailing.
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &n) != 7 ||
            size_t(n) != text.size() || (sep != 'T' && sep != ' '))
            return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1)) return std::nullopt;
    // mktime normalises 31 February into March: refuse such dates.
    if (tm.tm_mday != d || tm.tm_mon != mo - 1) return std::nullopt;
    return t;
}

// Returns only the first row of the check: "ok" for a sound file, otherwise the first problem
// found. The statement is finalized before the step error is thrown, so the connection can still
// be closed.
std::string integrity_answer(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(db));
    std::string first;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        first = p ? p : "";
    } else if (rc != SQLITE_DONE) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        throw DbError(rc, msg);
    }
    sqlite3_finalize(st);
    return first;
}

// Leaving WAL mode folds the log into the main file, so the file can then be moved or copied
// alone. The connection must be writable, since the mode is stored in the file itself.
void use_rollback_journal(const fs::path& file) {
    auto db = Db::open_plain(file.string(), /*readonly=*/false);
    db->exec_script("PRAGMA journal_mode = DELETE");
}

std::string string_key(const json& obj, const char* key) {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

// Prefers the system's own words, such as "No space left on device", to what(), which may also
// carry paths and the failed operation. An empty message falls through to the next choice.
std::string error_text(const std::exception& e) {
    if (auto fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
        std::string m = fe->code().message();
        if (!m.empty()) return m;
    }
    if (auto se = dynamic_cast<const std::system_error*>(&e)) {
        std::string m = se->code().message();
        if (!m.empty()) return m;
    }
    return e.what();
}

}  // namespace backup_detail

using namespace backup_detail;

// ---- places and checks -------------------------------------------------------

BackupPlaces backup_places(const Config& cfg) { return BackupPlaces{cfg.DATABASE, cfg.BACKUP_DIR}; }

const std::vector<std::string>& required_backup_tables() {
    static const std::vector<std::string> names = {
        "companies", "customer_payments", "customers", "invoice_items", "invoices",
        "products", "purchase_bills", "sales_bills", "stock_movements", "users"};
    return names;
}

std::vector<std::string> missing_required_tables(const fs::path& file) {
    auto db = Db::open_plain(file.string(), /*readonly=*/true);
    std::vector<std::string> have;
    for (const Row& r : db->query("SELECT name FROM sqlite_master WHERE type = 'table'")) have.push_back(r.s("name"));
    // Walking the required list rather than the file's tables keeps the result in that list's
    // order; extra tables in the file are ignored.
    std::vector<std::string> missing;
    for (const auto& t : required_backup_tables())
        if (std::find(have.begin(), have.end(), t) == have.end()) missing.push_back(t);
    return missing;
}

bool database_intact(const fs::path& file) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return false;
        auto db = Db::open_plain(file.string(), /*readonly=*/true);
        // Waits up to 10 seconds for a lock held elsewhere; without this a merely busy file could
        // be reported as not intact.
        sqlite3_busy_timeout(db->handle(), 10000);
        return integrity_answer(db->handle()) == "ok";
    } catch (const std::exception&) {
        return false;
    }
}

// ---- create_database_backup ------------------------------------------------

namespace {

// Names carry microseconds; two calls in the same microsecond of this process
// still get distinct names, so a rename never replaces another fresh backup.
SystemTime unique_stamp(SystemTime now) {
    static std::mutex m;
    static SystemTime last{};
    std::lock_guard lk(m);
    auto t = std::chrono::time_point_cast<std::chrono::microseconds>(now);
    // This also covers a clock that was set back: if the last stamp ended in .000005 and the clock
    // now says .000003, the result is .000006.
    if (t <= last) t = std::chrono::time_point_cast<std::chrono::microseconds>(last) + std::chrono::microseconds(1);
    last = t;
    return t;
}

// Copies every page of `src` into `dst` as one consistent snapshot, then checks
// the copy. Both connections are closed by their owners on every path.
void copy_and_check(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    if (!fs::exists(src, ec))
        throw DbError(SQLITE_CANTOPEN, "unable to open database file " + src.string());
    auto from = Db::open_plain(src.string(), /*readonly=*/true);
    auto to = Db::open_plain(dst.string(), /*readonly=*/false);
    // The copy reads through the live file's write-ahead log, so commits that
    // are still only in billing.db-wal are in it.
    copy_database_pages(from->handle(), to->handle());
    // The copy takes the live file's WAL mode with its first page. A backup
    // must be one self-contained file: every later reader (the checks, a
    // restore, another program, a read-only pen drive) would otherwise make
    // -wal and -shm files beside it, or fail where it cannot.
    to->exec_script("PRAGMA journal_mode = DELETE");
    if (const std::string answer = integrity_answer(to->handle()); answer != "ok") {
        // The copy holds the live file's pages as they are: the live file
        // itself is damaged, even where no page has shown it yet.
        report_damage(src.string(), "its backup copy failed the integrity check: " + answer);
        throw DbError(SQLITE_CORRUPT, "The database backup did not pass its integrity check.");
    }
}

}  // namespace

fs::path create_database_backup(const BackupPlaces& places) {
    fs::create_directories(places.backup_dir);
    SystemTime stamp = unique_stamp(std::chrono::system_clock::now());
    // Keeps only the microseconds within the second; a time before 1970 gives a negative
    // remainder, which the next step moves into 0 to 999999. A stamp at 12:00:05.000042 ends the
    // name with "-120005-000042".
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(stamp.time_since_epoch()).count() % 1000000;
    char frac[8];
    std::snprintf(frac, sizeof frac, "%06lld", static_cast<long long>(micros < 0 ? micros + 1000000 : micros));
    fs::path target = places.backup_dir /
                      (std::string(LOCAL_BACKUP_PREFIX) + local_time_text(stamp, "%Y-%m-%d-%H%M%S") + "-" + frac + ".sqlite3");

    // The copy is made and checked under the temporary path handed to the lambda. If it throws,
    // rotation is not reached, so a failed backup never costs an older one its place.
    replace_file_durably(target, [&](const fs::path& tmp) { copy_and_check(places.database, tmp); });
    rotate_backups(places.backup_dir);
    return target;
}

void rotate_backups(const fs::path& backup_dir) {
    struct Item {
        fs::file_time_type mtime;
        fs::path path;
    };
    std::vector<Item> items;
    for (const auto& e : fs::directory_iterator(backup_dir)) {
        std::error_code ec;
        if (!e.is_regular_file(ec)) continue;
        std::string name = e.path().filename().string();
        // rfind with position 0 is a starts-with test. The prefix is shorter than
        // LOCAL_BACKUP_PREFIX, so other "PelvaroApp-" databases in the folder also count towards
        // the limit and can be pruned.
        if (name.rfind("PelvaroApp-", 0) != 0 || name.size() < 8 || name.compare(name.size() - 8, 8, ".sqlite3") != 0)
            continue;
        items.push_back({e.last_write_time(), e.path()});
    }
    // Newest first. Files with equal times are ordered by path, descending, which for the dated
    // names puts the later stamp first and makes the choice of what to delete repeatable.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.mtime != b.mtime) return a.mtime > b.mtime;
        return a.path > b.path;
    });
    // With 32 files, indexes 30 and 31 are removed; with 30 or fewer the loop does not run.
    for (size_t i = KEEP_BACKUPS; i < items.size(); ++i) fs::remove(items[i].path);
}

// ---- backup-settings.json ----------------------------------------------------

namespace {
// Shared by saving and updating. Loading does not take it, which lets update_backup_settings()
// load while holding this non-recursive mutex.
std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

json read_settings_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions off, invalid text gives a discarded value, which is not an object and so
    // ends as an empty one below.
    json v = json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
    if (!v.is_object()) return json::object();
    return v;
}

void write_settings_file(const fs::path& file, const json& data) {
    // The text is built before the write starts, so a string that is not valid UTF-8 makes dump
    // throw while the old file is still untouched.
    write_file_durably(file, data.dump(-1, ' ', /*ensure_ascii=*/true));
}
}  // namespace

json load_backup_settings(const BackupPlaces& places) {
    try {
        return read_settings_file(places.settings_file());
    } catch (...) {
        return json::object();
    }
}

void save_backup_settings(const BackupPlaces& places, const json& data) {
    std::lock_guard lk(settings_mutex());
    write_settings_file(places.settings_file(), data.is_object() ? data : json::object());
}

// `change` runs with the lock held, so it must not call save_backup_settings() or this function
// again. If it throws, nothing is written.
void update_backup_settings(const BackupPlaces& places, const std::function<void(json&)>& change) {
    std::lock_guard lk(settings_mutex());
    json data = load_backup_settings(places);
    change(data);
    write_settings_file(places.settings_file(), data.is_object() ? data : json::object());
}

// ---- time text ------------------------------------------------------------------

std::string local_time_text(SystemTime t, const char* fmt) {
    // Rounds down to the whole second, so the text never runs ahead of the microseconds that
    // create_database_backup() appends.
    std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    // strftime returns 0 when the result does not fit into the 64 bytes, and the caller then gets
    // an empty string.
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

}  // namespace vl
