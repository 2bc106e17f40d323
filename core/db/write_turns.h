// Turns at the write lock of one database file for the threads of this process.
//
// SQLite lets one writer in at a time and leaves the others to poll (the busy
// wait): whoever polls at the right instant wins, so under a handful of
// concurrent saves one unlucky save can lose again and again while newer ones
// pass it. Immediate transactions therefore first queue here, first come first
// served, and only the thread whose turn it is asks SQLite for the lock. The
// database's own locking still decides between processes and against deferred
// writers; a turn only orders this process's immediate writers.
//
// A thread that holds a turn and asks for a second one on the same file (two
// connections in one request) would wait for itself: it gets no turn and asks
// SQLite directly, which answers busy exactly as it did before turns existed.
// Any other wait gives up after the time allowed and asks SQLite as well.
#pragma once

#include <chrono>
#include <string>

namespace vl {

class WriteTurns;

// One held turn; moving it hands the turn on, destroying it ends it.
class WriteTurn {
public:
    WriteTurn() = default;
    WriteTurn(WriteTurn&& o) noexcept : turns_(o.turns_) { o.turns_ = nullptr; }
    WriteTurn& operator=(WriteTurn&& o) noexcept;
    ~WriteTurn() { release(); }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

    bool held() const { return turns_ != nullptr; }
    void release() noexcept;

private:
    friend WriteTurn take_write_turn(const std::string&, std::chrono::milliseconds);
    explicit WriteTurn(WriteTurns* turns) : turns_(turns) {}
    WriteTurns* turns_ = nullptr;
};

// Waits for this thread's turn at the file `path` (as the connection names
// it). Gives an empty turn, at once, for an in-memory or unnamed database,
// and after `timeout` of waiting.
WriteTurn take_write_turn(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace vl
