// The one owner of a company's parties: every write of `customers`,
// `suppliers` and `consignees` goes through here (the party pages, the quick
// create, the demo company, the GST details a saved bill teaches, the imports
// and their undo), and the reads of the party pages and forms, in typed
// records (records/parties/party.h).
//
// Tables written: customers, suppliers, consignees (insert, update of the
// party fields and of the GST extras, delete). A customer's or supplier's own
// ledger is not written here: the party pages follow each of their writes
// with it (documents/parties/party_writes.h), in the same transaction.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function that takes a company
// acts only on that company's rows and throws DbError for an engine failure.
// No state of its own: thread-safe in the sense of the Db (one connection
// per thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/parties/party.h"

namespace vl {
class Db;
}

namespace vl::party_store {

using records::Party;
using records::PartyExtras;
using records::PartyFields;

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"customers", "suppliers", "consignees"};

enum class Kind { Customer, Supplier, Consignee };

// "customers", "suppliers" or "consignees".
const char* table_of(Kind kind);
// The kind whose table is `table`; nothing for any other name.
std::optional<Kind> kind_of(std::string_view table);

// --- reads

// Every party of the kind in the company, by name in plain character-code
// order, then id.
std::vector<Party> list(Db& db, Kind kind, int64_t company_id);
// How many parties list() gives, and `limit` of them from place `offset` in
// its order (one page, read by the company's name index).
int64_t count(Db& db, Kind kind, int64_t company_id);
std::vector<Party> list_part(Db& db, Kind kind, int64_t company_id, int64_t offset, int64_t limit);

// The consignees whose name, address, country, state, city, phone, e-mail or
// GSTIN contains `text` as SQL LIKE sees it: ASCII letters match without
// regard to case, and "%" and "_" in the text are wildcards. Empty text gives
// every consignee. Same order as list().
std::vector<Party> search_consignees(Db& db, int64_t company_id, std::string_view text);

// The party, when it exists and belongs to the company.
std::optional<Party> find(Db& db, Kind kind, int64_t id, int64_t company_id);

// Whether another supplier of the company (not `except_id`) has this name,
// ignoring the case of ASCII letters (the rule of the unique name index).
bool supplier_name_taken(Db& db, int64_t company_id, std::string_view name, int64_t except_id = 0);

// --- writes

// A new party with these fields (taken as given: the caller has checked
// them); returns its id. A supplier name already used in the company breaks
// the unique index: DbError (constraint).
int64_t insert(Db& db, Kind kind, int64_t company_id, const PartyFields& fields);

// Replaces the party fields (the GST extras stay); false when the company has
// no such party.
bool update(Db& db, Kind kind, int64_t id, int64_t company_id, const PartyFields& fields);

// Deletes the party; false when the company has no such party. Documents
// that name a customer or consignee keep their own copy of its details and
// lose only the reference; a supplier that purchase entries or supplier
// payments refer to is kept by the database: DbError with constraint() true.
bool remove(Db& db, Kind kind, int64_t id, int64_t company_id);

// Replaces all three GST extras of the customer or supplier (a consignee:
// std::invalid_argument), as its form gives them.
void set_extras(Db& db, Kind kind, int64_t id, int64_t company_id, const PartyExtras& extras);

// What a saved bill teaches the customer or consignee (a supplier:
// std::invalid_argument): each extra that is not empty replaces the stored
// one; the others stay.
void learn_extras(Db& db, Kind kind, int64_t id, int64_t company_id, const PartyExtras& extras);

// Gives the customer this GSTIN when it has none (empty or blanks only).
void fill_missing_gstin(Db& db, int64_t customer_id, int64_t company_id, std::string_view gstin);

// For undoing an import: deletes the customers (suppliers) of these ids,
// whatever company; gives how many were deleted.
int64_t remove_imported_customers(Db& db, const std::vector<int64_t>& ids);
int64_t remove_imported_suppliers(Db& db, const std::vector<int64_t>& ids);

}  // namespace vl::party_store
