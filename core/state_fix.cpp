/*
 * Supplies repair, which returns zero and leaves the connection untouched.
 */
#include "core/state_fix.h"

#include "core/db.h"

namespace vl {

int repair(Db& conn) { return 0; }

}  // namespace vl
