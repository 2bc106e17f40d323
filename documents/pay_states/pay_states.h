// The kept payment state of each invoice and sales bill of a company
// (`bill_pay_states`), so the pages that list or count bills by their state
// read a few rows instead of working out every bill of the year.
//
// The rows are dropped by triggers inside every write that may change a
// bill's total or what it received (the bill, its items, payments,
// realisations, "Agst Ref" allocations, ledgers; see add_bill_pay_states);
// `refresh` works out the bills that have no row with the same code the
// pages used before (accounting/billwise with the bill totals of the stores)
// and keeps them. So a kept state is always the one a fresh walk gives.
//
// Each row also keeps the ledger rule's figures (documents/customers,
// `bill_payment_state`): the bill's unrounded total, what its customer
// payments add up to, what the books settled against it (exact decimal
// text) and the paid amount, balance and state worked out from them, which
// the customer ledger and the business report read. They depend on the same
// writes as the books' rule, so the same triggers drop them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/db.h"

namespace vl::pay_states {

// The day number (days since 1970-01-01) of a stored date's first ten
// characters, or nothing when they are not a date; kept as `due_day`, from
// which the pending list counts a bill's days overdue.
std::optional<int64_t> day_number(std::string_view stored);

// Works out and keeps the state of every bill of the company that has no
// kept row. True when every bill has its kept row afterwards; false when
// they could not be written (a read-only connection, or a read snapshot the
// write cannot join): the caller then works the states out itself. Throws
// what the bill totals throw (a sales bill with unreadable tax rows).
bool refresh(Db& db, int64_t company_id);

// True when every invoice and sales bill of the company has its kept row (in
// the caller's snapshot, when it reads inside one).
bool complete(Db& db, int64_t company_id);

// Opens in `snapshot` one read snapshot (a deferred Transaction, to be
// committed or dropped by the caller when its reads are done) in which every
// bill of the company has its kept row, so a page reads them all as of one
// moment. The rows are checked once, in that snapshot; only when some are
// missing is the snapshot ended, the missing ones kept and the check made
// again (a write landing in between drops the rows it touches), a few times
// at most. Inside the caller's own transaction no snapshot is opened and the
// rows are only checked. False when they are not all kept (a read-only
// connection, a write lock held too long, the caller's transaction): the
// caller then works the states out itself and `snapshot` is empty. Throws
// what refresh throws.
bool read_with_all_kept(Db& db, int64_t company_id, std::optional<Transaction>& snapshot);

// How far keep_written has looked: the highest invoice and sales bill id of
// the company it has seen (0 before the first call).
struct Seen {
    int64_t invoice = 0, sales_bill = 0;
};

// Inside the caller's write transaction (a writer adding bills, before it
// commits): works out and keeps the state of every bill of the company above
// `seen` that has no kept row, and moves `seen` past the bills it looked at.
// Called again after more bills were added, it looks only at those. Throws
// DbError when the rows cannot be written, else what refresh throws (then
// nothing was kept and `seen` is as it was).
void keep_written(Db& db, int64_t company_id, Seen& seen);

}  // namespace vl::pay_states
