// Files that must come through a crash or a power cut whole: settings files,
// keys, backups, stored PDFs and attachments.
//
// A file is written to a temporary file of its own in the target's folder,
// flushed and forced to disk (fsync), then renamed over the target in one
// step, and the folder is forced to disk so that the rename itself lasts. A
// reader sees the old file or the new one, never a part of either; on any
// failure the temporary file is removed and the old target is left as it was.
//
// Thread-safe: every call uses a temporary name no other call uses. Two calls
// for one target at once leave one of the two files whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace vl {

// Permissions of a new file: private to this account unless said otherwise.
inline constexpr unsigned kPrivateFile = 0600;

// Replaces (or makes) `target` with `bytes`, making its folder when missing.
// Throws std::filesystem::filesystem_error naming the file.
void write_file_durably(const std::filesystem::path& target, std::string_view bytes, unsigned mode = kPrivateFile);

// The same for content another writer makes (a database copy, a file copy):
// `fill` gets the path of the temporary file (present, empty, with `mode`)
// and writes it whole, throwing on failure; the file is then forced to disk
// and renamed over `target`.
void replace_file_durably(const std::filesystem::path& target,
                          const std::function<void(const std::filesystem::path& temporary)>& fill,
                          unsigned mode = kPrivateFile);

// Makes `target` with `bytes` only when no file has that name yet: false
// (and nothing written) when one has. The file appears whole under its name
// or not at all; a folder whose drive cannot make links takes a rename after
// a last look instead. Throws std::filesystem::filesystem_error.
bool create_file_durably(const std::filesystem::path& target, std::string_view bytes, unsigned mode = kPrivateFile);

// The lower steps, for writers with rename rules of their own (the Bills
// folder's numbered copies, a database swapped in with its journal files):

// A new temporary file in `folder` (".<stem>.XXXXXX.tmp") holding `bytes`,
// forced to disk and closed; nothing is left behind when this throws.
std::filesystem::path write_temporary_file(const std::filesystem::path& folder, std::string_view stem,
                                           std::string_view bytes, unsigned mode = kPrivateFile);
// fsync of a file or of a folder's entries. Best effort: the data is written
// already, only its flush stays unconfirmed when this cannot open the path.
void sync_file(const std::filesystem::path& file);
void sync_folder(const std::filesystem::path& folder);

}  // namespace vl
