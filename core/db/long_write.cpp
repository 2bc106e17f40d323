#include "core/db/long_write.h"

#include "core/db/busy_wait.h"
#include "core/db/write_turns.h"

namespace vl {

bool writer_waiting() { return write_turns_waiting() > 0 || lock_waited_lately(); }

}  // namespace vl
