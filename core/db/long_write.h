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

}  // namespace vl
