// The seven tables of the books and their indexes.
#pragma once

namespace vl {
class Db;
}

namespace vl::accounting {

// Creates acc_groups, acc_ledgers, acc_vouchers, acc_entries, acc_bill_allocs,
// acc_masters and acc_state with their indexes, each only when missing. Does
// not commit: init_db runs it inside its own transaction and afterwards
// appends the later voucher and entry columns (mode, reference, bill_ref,
// cost_centre). Throws DbError on an engine failure. Not thread-safe beyond
// the usual rule: use the connection only on the thread that opened it.
void ensure_schema(Db& conn);

// The statements ensure_schema runs, for callers that need the text itself.
extern const char* const ACCOUNTING_SCHEMA;

}  // namespace vl::accounting
