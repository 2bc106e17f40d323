// Helpers shared by the backup source files only.
#pragma once

#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

struct sqlite3;

namespace vl::backup_detail {

// Creates an empty file named prefix + 6 random characters + suffix in `dir`.
std::filesystem::path make_temp_file(const std::filesystem::path& dir, const std::string& prefix,
                                     const std::string& suffix);

// Removes the file at scope exit unless `path` was cleared.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit();
};

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD HH:MM:SS" in local time.
std::optional<std::time_t> parse_local_time(const std::string& text);
// First answer of PRAGMA integrity_check; throws DbError when it cannot run.
std::string integrity_answer(sqlite3* db);
// Puts a prepared copy (restore, start-up recovery) into rollback-journal mode:
// one self-contained file, which a read-only check does not give a -wal and
// -shm of its own. The live database goes back to WAL mode at its first
// connection. Throws DbError.
void use_rollback_journal(const std::filesystem::path& file);
// The text value of `key`, or empty when absent or not text.
std::string string_key(const nlohmann::json& obj, const char* key);
// The operating system's text of an error when it has one, else its what().
std::string error_text(const std::exception& e);

}  // namespace vl::backup_detail
