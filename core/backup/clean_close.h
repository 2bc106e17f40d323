// The clean close of billing.db and the mark it leaves for the next start.
//
// At the close, once every part of the program that works on the file has
// stopped, every save is folded from the write-ahead log into billing.db and
// the last connection closes, so the file alone holds everything and no
// billing.db-wal or billing.db-shm stays beside it. "clean-close.json" beside
// the file then records what identifies the file as that close left it: its
// size, modification time, device and inode, and SQLite's file change
// counter (bytes 24 to 27 of its header).
//
// The next start takes the mark away before anything opens the file and
// compares. A file exactly as a clean close left it cannot have been damaged
// by a crash of the program, so the full check of every page before serving
// is left out; after an unclean stop (no mark), or when anything changed the
// file or left a journal beside it since, the full check runs as before.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/db/damage.h"  // kCleanCloseMark

namespace vl {

// The close of `database`: waits up to `wait` for this process's other
// connections to close (every other part of the program has stopped
// already), keeps the layout marker current (renew_layout_marker), folds the
// log into the file (a checkpoint that a reader keeps from completing is
// tried again until `wait` is up), closes, and writes the mark. True when the
// close was clean and the mark written; otherwise the reason is logged and no
// mark is left, so the next start checks the file in full. A file on which
// a statement found damage during this run (damage_reported) never gets a
// mark. Never throws.
bool close_database_cleanly(const std::filesystem::path& database, std::chrono::milliseconds wait);

// At start, before anything opens `database`: whether it is exactly as the
// last clean close left it, with no -wal, -shm or -journal beside it. The
// mark is removed in every case (and the removal forced to disk) before this
// answers, so a run that does not end in a clean close is never taken for
// one; a mark that cannot be removed counts as no mark. Never throws.
bool unchanged_since_clean_close(const std::filesystem::path& database);

}  // namespace vl
