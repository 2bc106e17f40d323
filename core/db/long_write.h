// Writers that hold the write lock again and again for a long while (a
// background import, slice after slice), and the question a long writer
// asks before each of its slices ends early: does anyone wait to write?
//
// All functions are thread-safe.
#pragma once

namespace vl {

// Whether another thread of this process waits for the write lock right
// now: queued for its turn (core/db/write_turns.h) or in the busy wait
// (core/db/busy_wait.h).
bool writer_waiting();

// How many threads wait for a turn at any file right now (kept by
// core/db/write_turns.cpp).
int write_turns_waiting();

// Held by a long writer for as long as it runs. A page would keep meanwhile
// what such a writer's next slice drops again (a customer's kept figures,
// dropped by each new bill of the customer), while its keeping holds the
// writer up and waits for the writer's lock: such a page works its figures
// out from what is kept instead.
class LongWriteRunning {
public:
    LongWriteRunning();
    ~LongWriteRunning();
    LongWriteRunning(const LongWriteRunning&) = delete;
    LongWriteRunning& operator=(const LongWriteRunning&) = delete;
};

// Whether a long writer of this process runs now.
bool long_write_running();

}  // namespace vl
