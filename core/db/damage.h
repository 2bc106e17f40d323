// Damage that the engine found in a database file while the program used it.
//
// A statement that meets a page the engine cannot make sense of fails with
// SQLITE_CORRUPT ("database disk image is malformed") or SQLITE_NOTADB. Such
// a file is not the one its last clean close described, whatever its size,
// time and change counter still say: the mark of that close beside it is
// taken away at once, the close of this run leaves none, and so the next
// start checks every page and brings back the newest good backup.
//
// Thread-safe: statements on any thread report here.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace vl {

// The mark a clean close leaves beside billing.db (see core/backup/clean_close.h).
inline constexpr const char* kCleanCloseMark = "clean-close.json";

// Whether an engine result code (primary or extended) says the file is damaged.
bool damage_code(int code);

// Notes that a statement on `file` found it damaged (`what`: the engine's
// words, logged once per file) and removes the clean-close mark beside it
// when that mark describes this file. Files without a name (in memory,
// temporary) are left out. Never throws.
void report_damage(const std::string& file, const std::string& what);

// Whether a damage report on `file` came in since this process started (or
// since forget_damage). Compared after resolving links.
bool damage_reported(const std::filesystem::path& file);

// A good copy has taken the damaged file's place (start-up recovery, a
// restore): what was reported on it no longer holds.
void forget_damage(const std::filesystem::path& file);

// Whether `error` is an engine error of damage found in `file`.
bool damaged_by(std::exception_ptr error, const std::filesystem::path& file);

}  // namespace vl
