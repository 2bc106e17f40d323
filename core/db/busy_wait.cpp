#include "core/db/busy_wait.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

namespace vl {

namespace {

using Clock = std::chrono::steady_clock;

// The start of the current wait. SQLite calls the handler with count 0 at the
// first failed attempt of each lock, on the thread that uses the connection.
thread_local Clock::time_point t_wait_start;

// When any connection last went into the wait, for lock_waited_lately().
std::atomic<Clock::rep> g_last_wait{0};
// Longer than the longest sleep below with its jitter.
constexpr auto kLately = std::chrono::milliseconds(8);

int busy_wait(void* arg, int count) {
    const auto timeout = std::chrono::milliseconds(reinterpret_cast<intptr_t>(arg));
    const auto now = Clock::now();
    g_last_wait.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    if (count == 0) t_wait_start = now;
    const auto waited = now - t_wait_start;
    if (waited >= timeout) return 0;
    // 50 us doubling to 1 ms, then 1 ms; after a second of waiting the holder
    // is a long job (an import, a restore) and 5 ms sleeps cost less.
    std::chrono::microseconds sleep = waited > std::chrono::seconds(1) ? std::chrono::microseconds(5000)
                                      : count < 5 ? std::chrono::microseconds(50 << count)
                                                  : std::chrono::microseconds(1000);
    // A little jitter, so waiters that started together do not keep
    // colliding at the same instants.
    thread_local std::minstd_rand jitter(std::random_device{}());
    sleep += std::chrono::microseconds(jitter() % (sleep.count() / 4 + 1));
    std::this_thread::sleep_for(sleep);
    return 1;
}

}  // namespace

bool lock_waited_lately() {
    const Clock::time_point last{Clock::duration(g_last_wait.load(std::memory_order_relaxed))};
    return Clock::now() - last < kLately;
}

void install_busy_wait(sqlite3* db, std::chrono::milliseconds timeout) {
    sqlite3_busy_handler(db, busy_wait, reinterpret_cast<void*>(intptr_t(timeout.count())));
}

}  // namespace vl
