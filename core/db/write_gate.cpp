#include "core/db/write_gate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vl {

namespace {

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int shared = 0;            // shared holds of all threads
    int writers_waiting = 0;   // threads waiting for exclusive access
    bool exclusive = false;
};

Gate& gate() {
    static Gate g;
    return g;
}

thread_local int t_shared_depth = 0;
std::atomic<uint64_t> g_generation{0};

}  // namespace

void write_gate_lock_shared() {
    Gate& g = gate();
    std::unique_lock lk(g.m);
    // A thread already inside the gate must not queue behind a waiting writer:
    // the writer waits for this very thread, and both would wait forever.
    if (t_shared_depth == 0) g.cv.wait(lk, [&] { return !g.exclusive && g.writers_waiting == 0; });
    ++g.shared;
    ++t_shared_depth;
}

void write_gate_unlock_shared() {
    Gate& g = gate();
    std::lock_guard lk(g.m);
    if (t_shared_depth <= 0) return;  // unbalanced release: ignore rather than corrupt the count
    --t_shared_depth;
    --g.shared;
    if (g.shared == 0) g.cv.notify_all();
}

int write_gate_shared_depth() { return t_shared_depth; }

uint64_t database_generation() { return g_generation.load(); }

ExclusiveWriteHold::ExclusiveWriteHold(std::chrono::milliseconds timeout) {
    Gate& g = gate();
    std::unique_lock lk(g.m);
    given_up_ = t_shared_depth;
    g.shared -= given_up_;
    t_shared_depth = 0;
    ++g.writers_waiting;
    g.cv.notify_all();
    bool ok = g.cv.wait_for(lk, timeout, [&] { return !g.exclusive && g.shared == 0; });
    --g.writers_waiting;
    if (!ok) {
        // Take the thread's own holds back, after any writer that got in while
        // this one waited has finished.
        g.cv.wait(lk, [&] { return !g.exclusive; });
        g.shared += given_up_;
        t_shared_depth = given_up_;
        g.cv.notify_all();
        throw WriteGateBusy("Other saves are still running. Please try again in a moment.");
    }
    g.exclusive = true;
}

ExclusiveWriteHold::~ExclusiveWriteHold() {
    Gate& g = gate();
    std::unique_lock lk(g.m);
    g.exclusive = false;
    ++g_generation;
    g.cv.notify_all();
    if (given_up_ > 0) {
        // Another writer may have queued meanwhile; this thread re-enters as a
        // shared holder only once it is gone, like any other writer.
        g.cv.wait(lk, [&] { return !g.exclusive; });
        g.shared += given_up_;
        t_shared_depth = given_up_;
    }
}

}  // namespace vl
