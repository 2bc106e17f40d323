// Official names of the Indian states and union territories, and the repair of
// stored party states.
#pragma once

#include <string>

namespace vl {

class Db;

// Rewrites the state of every Indian customer, supplier and consignee whose
// stored state is not an official Indian one; commits; returns the number of
// rows changed. Callers ignore its failures.
int repair(Db& conn);

}  // namespace vl
