/*
 * Counts long writers through object lifetime and combines two signs of waiting writers.
 */
#include "core/db/long_write.h"

#include <atomic>

#include "core/db/busy_wait.h"
#include "core/db/write_turns.h"

namespace vl {

namespace {
// A count, not a flag: when two overlap and one ends, 1 remains and long_write_running() stays
// true.
std::atomic<int> g_long_writes{0};
}  // namespace

bool writer_waiting() { return write_turns_waiting() > 0 || lock_waited_lately(); }

LongWriteRunning::LongWriteRunning() { ++g_long_writes; }
LongWriteRunning::~LongWriteRunning() { --g_long_writes; }
bool long_write_running() { return g_long_writes.load() > 0; }

}  // namespace vl
