// The process-wide write gate: lets one operation replace billing.db under a
// running program.
//
// On Linux a rename over an open database succeeds, and every connection that
// was open before keeps writing into the unlinked old file, so those writes are
// silently lost (and a journal created by name next to the new file could even
// be rolled back into it). Every writer therefore holds the gate shared while it
// may write: the web pipeline holds it for every request other than GET, HEAD
// and OPTIONS, and background writers hold it around their transactions. An
// operation that swaps the file (restore, start-up recovery, the data-folder
// move) holds it exclusive: it waits until every shared holder has left, keeps
// new ones out, and afterwards bumps database_generation() so that long-lived
// connections know to reopen.
//
// Writers waiting for exclusive access are preferred: once one waits, new shared
// holders queue behind it, so a steady stream of saves cannot starve a restore.
//
// All functions are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace vl {

// Thrown when exclusive access could not be had within the time allowed.
class WriteGateBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shared hold for a writer. A thread may nest shared holds.
void write_gate_lock_shared();
void write_gate_unlock_shared();
// Number of shared holds the calling thread has.
int write_gate_shared_depth();

// Counts the completed exclusive sections (file swaps) since the start; a
// connection opened under an older generation points at a replaced file.
uint64_t database_generation();

class SharedWriteHold {
public:
    SharedWriteHold() { write_gate_lock_shared(); }
    ~SharedWriteHold() { write_gate_unlock_shared(); }
    SharedWriteHold(const SharedWriteHold&) = delete;
    SharedWriteHold& operator=(const SharedWriteHold&) = delete;
};

// Exclusive hold. A request thread that itself holds the gate shared (a POST
// that restores a backup) gives its own shared holds up while it waits and gets
// them back when the exclusive hold ends, so the pipeline's release balances.
// Throws WriteGateBusy when other holders do not leave within `timeout`; the
// thread's shared holds are then restored.
class ExclusiveWriteHold {
public:
    explicit ExclusiveWriteHold(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    ~ExclusiveWriteHold();
    ExclusiveWriteHold(const ExclusiveWriteHold&) = delete;
    ExclusiveWriteHold& operator=(const ExclusiveWriteHold&) = delete;

private:
    int given_up_ = 0;
};

}  // namespace vl
