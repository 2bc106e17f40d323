/*
 * Keeps a process-wide, mutex-guarded set of database files found damaged, and removes the
 * clean-close mark beside them. A failing statement reports its file before its error is thrown,
 * so code that catches the error can already look the file up. Each lookup goes through the same
 * path key, and an entry stays until it is forgotten.
 */
#include "core/db/damage.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/db/db.h"

namespace vl {

namespace fs = std::filesystem;

namespace {

std::mutex g_damage_mutex;
std::set<std::string>& damaged_files() {
    static std::set<std::string> files;
    return files;
}

std::string key_of(const fs::path& file) {
    // If links cannot be resolved, the key falls back to the path tidied as text.
    std::error_code ec;
    fs::path p = fs::weakly_canonical(file, ec);
    return (ec ? file.lexically_normal() : p).string();
}

// The mark beside `file` when it names `file` (or names nothing readable:
// then it vouches for nothing either).
void drop_mark_of(const fs::path& file) {
    const fs::path mark = file.parent_path() / kCleanCloseMark;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(mark, ec))) return;
    std::string named;
    {
        std::ifstream in(mark, std::ios::binary);
        // With exceptions off, unreadable JSON gives a non-object, so `named` stays empty and the
        // mark is removed.
        auto j = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
        if (j.is_object() && j.contains("file") && j["file"].is_string()) named = j["file"].get<std::string>();
    }
    if (!named.empty() && named != file.filename().string()) return;
    fs::remove(mark, ec);
    if (ec) {
        log::error("db", "The clean-close mark beside the damaged " + file.string() +
                             " could not be removed: " + ec.message());
        return;
    }
    sync_folder(mark.parent_path());
}

}  // namespace

bool damage_code(int code) {
    // The low byte holds the primary code: 267 (SQLITE_CORRUPT_VTAB) & 0xff is 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void report_damage(const std::string& file, const std::string& what) {
    if (file.empty()) return;
    try {
        bool first = false;
        {
            std::lock_guard lk(g_damage_mutex);
            first = damaged_files().insert(key_of(file)).second;
        }
        if (first) log::error("db", "The data file " + file + " is damaged: " + what);
        // Runs on repeated reports too, so a mark that could not be removed is tried again.
        drop_mark_of(fs::path(file));
    } catch (...) {
        // Reporting never hides the failure the statement raises itself.
    }
}

bool damage_reported(const fs::path& file) {
    if (file.empty()) return false;
    const std::string key = key_of(file);
    std::lock_guard lk(g_damage_mutex);
    return damaged_files().count(key) > 0;
}

void forget_damage(const fs::path& file) {
    if (file.empty()) return;
    const std::string key = key_of(file);
    std::lock_guard lk(g_damage_mutex);
    damaged_files().erase(key);
}

bool damaged_by(std::exception_ptr error, const fs::path& file) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DbError& e) {
        // The code does not tell which file was hit, so `file` must have been reported as well.
        return damage_code(e.code) && damage_reported(file);
    } catch (...) {
        return false;
    }
}

}  // namespace vl
