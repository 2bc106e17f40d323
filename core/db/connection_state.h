// What a pooled connection carries from one request to the next.
#pragma once

namespace vl {

class Db;

// Turns foreign keys back on when some work turned them off. Only then:
// setting the pragma, even to the value it has, expires every statement the
// connection keeps prepared, and the next request would compile them all
// again. (The engine is asked directly: a PRAGMA statement is compiled
// afresh each time it runs.)
void restore_foreign_keys(Db& db);

}  // namespace vl
