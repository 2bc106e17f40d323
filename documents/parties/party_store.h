// A company's parties: customers (the buyers it bills), suppliers (the sellers
// it buys from) and consignees (where goods go when that is not the buyer).
//
// Tables written: customers, suppliers, consignees (insert, update of the
// party fields, delete); acc_ledgers, where a customer's or supplier's own
// ledger follows it (accounting::follow_party) in the same transaction. The
// GST extras (legal_name, pin, state_code) are written by
// gst_fields::save_party_extras and remember.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function acts only on rows of the
// company it is given and throws DbError for an engine failure. No state of
// its own: thread-safe in the sense of the Db (one connection per thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/parties/party_checks.h"

namespace vl {
class Db;
}

namespace vl::party_store {

enum class Kind { Customer, Supplier, Consignee };

// "customers", "suppliers" or "consignees".
const char* table_of(Kind kind);

struct Party {
    int64_t id = 0;
    int64_t company_id = 0;
    std::string name, email, phone, gst, country, state, city, address;
    std::string legal_name, pin, state_code;
    std::string created_at;  // UTC "YYYY-MM-DD HH:MM:SS"
};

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

// A new party with the checked values; returns its id. A supplier name
// already used in the company breaks the unique index: DbError (constraint).
int64_t insert(Db& db, Kind kind, int64_t company_id, const parties::PartyValues& values);

// Replaces the party fields (the GST extras stay); false when the company has
// no such party.
bool update(Db& db, Kind kind, int64_t id, int64_t company_id, const parties::PartyValues& values);

// Deletes the party; false when the company has no such party. Documents
// that name a customer or consignee keep their own copy of its details and
// lose only the reference; a supplier that purchase entries or supplier
// payments refer to is kept by the database: DbError with constraint() true.
bool remove(Db& db, Kind kind, int64_t id, int64_t company_id);

}  // namespace vl::party_store
