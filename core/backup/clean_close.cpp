/*
 * Lets a start skip the full database check when the file is exactly as the last orderly close
 * left it. Closing waits for the program's connections, folds the write-ahead log into the main
 * file and, only if all of that succeeded, records the file's identity in a mark beside it. The
 * next start removes the mark before comparing it with the file, so one mark vouches for one start
 * at most. Whatever goes wrong on either side gives false, which leads to the full check.
 */
#include "core/backup/clean_close.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/db/close_checkpoint.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"

namespace vl {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kCloseLog = "db";

fs::path mark_of(const fs::path& database) { return database.parent_path() / kCleanCloseMark; }

// += appends without a path separator, so billing.db becomes billing.db-wal, the name SQLite uses.
fs::path journal_file(const fs::path& database, const char* suffix) {
    fs::path p = database;
    p += suffix;
    return p;
}

// What identifies the file now; no value when it cannot be read.
std::optional<json> identity(const fs::path& database) {
    struct stat st {};
    if (::stat(database.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    unsigned char header[28] = {};
    const int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    // A file shorter than 28 bytes, an empty one included, has no complete counter and so gets no
    // identity.
    if (got != ssize_t(sizeof header)) return std::nullopt;
    // The counter is stored with its highest byte first: bytes 0, 0, 1, 2 give 258.
    const uint32_t counter =
        uint32_t(header[24]) << 24 | uint32_t(header[25]) << 16 | uint32_t(header[26]) << 8 | uint32_t(header[27]);
    // Device and inode tell a replaced file from the original even when its size and time were
    // preserved.
    return json{{"file", database.filename().string()},
                {"size", int64_t(st.st_size)},
                {"modified_ns", int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec},
                {"device", uint64_t(st.st_dev)},
                {"inode", uint64_t(st.st_ino)},
                {"change_counter", counter}};
}

bool beside(const fs::path& database, const char* suffix) {
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link under that name counts as
    // present.
    return fs::exists(fs::symlink_status(journal_file(database, suffix), ec));
}

bool log_files_beside(const fs::path& database) {
    return beside(database, "-wal") || beside(database, "-shm") || beside(database, "-journal");
}

}  // namespace

bool close_database_cleanly(const fs::path& database, std::chrono::milliseconds wait) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(database, ec)) return false;
        // One deadline serves both the wait for connections and the checkpoint, so time spent on
        // the first is taken from the second.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        if (!wait_for_connections_to_close(deadline)) {
            log::error(kCloseLog, std::to_string(open_connections()) +
                                      " connections were still open at the close; billing.db is checked in full at the "
                                      "next start");
            return false;
        }
        std::string problem;
        bool folded = false;
        {
            auto db = Db::open_plain(database.string());
            // Comes before the checkpoint so that anything it writes is folded in as well, and
            // before identity() so that the mark describes the final file.
            renew_layout_marker(*db);
            folded = checkpoint_fully(*db, deadline, &problem);
        }  // the last connection: the engine removes the emptied log and its index
        if (!folded) {
            log::error(kCloseLog, "The last saves could not be copied from the log into " + database.string() + " (" +
                                      problem + "); they stay in its -wal file");
            return false;
        }
        // Another program that has the file open keeps the log files there.
        if (log_files_beside(database)) {
            log::warning(kCloseLog, "Another program has " + database.string() +
                                        " open; it is checked in full at the "
                                        "next start");
            return false;
        }
        auto id = identity(database);
        if (!id) return false;
        // Damage can leave the size, time and change counter as they were:
        // only the full check of the next start may vouch for such a file.
        if (damage_reported(database)) {
            log::error(kCloseLog, database.string() +
                                      " was found damaged while the program ran; no clean-close mark is "
                                      "written, so the next start checks it in full and brings back the "
                                      "newest good backup");
            return false;
        }
        // The data must reach the disk before the mark does; otherwise a power cut could leave a
        // mark vouching for pages that were never stored.
        sync_file(database);
        write_file_durably(mark_of(database), id->dump());
        return true;
    } catch (const std::exception& e) {
        log::error(kCloseLog, std::string("The data file could not be closed cleanly: ") + e.what());
        return false;
    }
}

// Calling this uses up the mark, so a second call returns false until the next clean close.
bool unchanged_since_clean_close(const fs::path& database) {
    const fs::path mark = mark_of(database);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(mark, ec))) return false;
    std::optional<json> recorded;
    {
        std::ifstream in(mark, std::ios::binary);
        json j = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, /*allow_exceptions=*/false);
        if (j.is_object()) recorded = std::move(j);
    }
    // Removed before the database is used again: if this run is killed, no mark is left and the
    // next start checks in full. A mark that cannot be removed is not relied on, since it could
    // outlive this run.
    fs::remove(mark, ec);
    if (ec) {
        log::warning(kCloseLog, "The mark of the last clean close could not be removed: " + ec.message());
        return false;
    }
    // Makes the removal itself durable, so a power cut does not bring the mark back.
    sync_folder(mark.parent_path());
    // Log files may hold commits that the main file's identity says nothing about.
    if (!recorded || log_files_beside(database)) return false;
    auto now = identity(database);
    // Every recorded value must match, and a missing or additional key also counts as a
    // difference.
    return now && *now == *recorded;
}

}  // namespace vl
