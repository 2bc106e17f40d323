// The writes of a customer, supplier or consignee that the party pages, the
// quick create and the demo company make: each is the party store's write
// (records/parties/party_store.h) followed, for a customer or supplier, by
// its own ledger in the books (accounting::follow_party: made or renamed; a
// deleted party's ledger is left to the books' next rebuild, which drops it
// once nothing posts to it), in the same transaction.
//
// Tables written: customers, suppliers, consignees (through the party
// store); acc_ledgers (through the books' chart); acc_state (the books'
// mark for their next rebuild).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error). Every function acts only on rows of the company it is
// given and throws DbError for an engine failure. No state of its own.
#pragma once

#include <cstdint>

#include "documents/parties/party_checks.h"
#include "records/parties/party_store.h"

namespace vl {
class Db;
}

namespace vl::parties {

// A new party with the checked values; returns its id. A supplier name
// already used in the company breaks the unique index: DbError (constraint).
int64_t add_party(Db& db, party_store::Kind kind, int64_t company_id, const PartyValues& values);

// Replaces the party fields (the GST extras stay); false when the company has
// no such party.
bool change_party(Db& db, party_store::Kind kind, int64_t id, int64_t company_id, const PartyValues& values);

// Deletes the party; false when the company has no such party. A supplier
// that purchase entries or supplier payments refer to is kept by the
// database: DbError with constraint() true. The books of a customer's or
// supplier's company are marked for their next rebuild, which drops its
// ledger once nothing posts to it.
bool delete_party(Db& db, party_store::Kind kind, int64_t id, int64_t company_id);

}  // namespace vl::parties
