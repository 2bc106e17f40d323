// The writer of a Tally file's ledgers, masters (stock groups, units,
// godowns, cost centres) and vouchers into one company's books.
//
// The import engine (exchange/importer) makes one ImportBooks per run and
// company on first need, through the maker the books offer it (the port
// exchange/importer/books_port.h), and hands it the ledger, master and
// voucher records of the file. Built with `write` false it runs every check
// and writes nothing, for the preview; since the preview and the import make the same
// decisions in the same order, the preview tells exactly what the import
// will do. Ledgers are matched by the party-matching key of their names
// (core/party_match: "M/s. K.R. Traders" is "KR TRADERS"); a name
// written in Tamil or Hindi, wholly or in part, keeps those letters in its
// key, so two such names stay two ledgers.
// Vouchers are matched by a fingerprint, so a file imported twice adds
// nothing the second time. Imported vouchers are typed vouchers (empty
// source_type): the rebuild of the books never touches them, a person may
// change or delete them, and the import undo removes them.
//
// The fingerprint of a voucher is the SHA-1, in lower-case hex, of the JSON
// text (", " and ": " between items, every character outside ASCII as a
// \uXXXX escape) of [type, number, date, [[name, paise], ...]], the pairs
// being the case-folded ledger names with blanks collapsed and the amounts in
// whole paise, sorted by name and then by amount.
//
// Tables written: acc_groups, acc_ledgers, acc_masters, acc_vouchers,
// acc_entries, acc_bill_allocs. Nothing here commits: the engine owns the
// transaction. One object belongs to one thread and one run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/key_set.h"
#include "exchange/importer/books_port.h"
#include "exchange/records/records.h"

namespace vl {
class Db;
}

namespace vl::accounting {

// The outcome of one record and the party lookup of a run, as the import
// engine's port names them (exchange/importer/books_port.h).
using exchange::BooksOutcome;
using exchange::PartyLookup;

// The comparison key of a ledger name: the party-matching key
// (party_match::match_key), so a ledger and a party of one name meet.
std::string ledger_key(std::string_view name);

// The voucher fingerprint of a type, number, date and (name, paise) lines.
std::string import_fingerprint(std::string_view vtype, std::string_view number, std::string_view date,
                               const std::vector<std::pair<std::string, int64_t>>& lines);

class ImportBooks : public exchange::BooksWriter {
public:
    // A company id of 0 or below (one still to be made, in a preview) starts
    // with no ledgers, vouchers or masters. When writing, the company's
    // standard groups and system ledgers are made first when missing; in a
    // dry run the 18 system ledger names count as present.
    ImportBooks(Db& db, int64_t cid, bool write, PartyLookup party_lookup = {});

    // A known key: "duplicate" ("already there: skipped", or, when writing
    // into a real ledger without an opening that is not the stock ledger, the
    // file's non-zero opening is taken: "already there: its opening balance
    // was taken from the file"). Otherwise "new", made under the group of
    // `group_code` (suspense when unknown) or its own `subgroup` below it.
    BooksOutcome ledger(const exchange::LedgerRecord& record) override;
    // A known (kind, case-folded name) is "duplicate"; a new one is written.
    BooksOutcome master(const exchange::MasterRecord& record) override;
    // The ledger of a customer (`table` "customers") or supplier (any other
    // table), code party:c:<id> or party:s:<id>, made under Sundry Debtors or
    // Sundry Creditors with the opening and notes when missing. Writing only.
    int64_t party_ledger(std::string_view table, int64_t party_id, std::string_view name, const Decimal& opening,
                         std::string_view notes) override;
    // "error" when the lines do not sum to zero in whole paise ("debit and
    // credit are not equal"), or for an unknown type, a missing date or an
    // amount the books cannot hold; "duplicate" for a fingerprint already
    // seen; else "new", every ledger resolved (a name neither known nor a
    // party's is made under Suspense A/c, with a message).
    BooksOutcome voucher(const exchange::VoucherRecord& record) override;

    // Exposed for tests.
    std::pair<int64_t, std::string> resolve_ledger(std::string_view name);
    int64_t group_id_for(std::string_view code, std::string_view own);

private:
    Db& db_;
    int64_t cid_;
    bool write_;
    PartyLookup party_lookup_;
    std::map<std::string, int64_t> groups_;  // code -> id
    std::unordered_map<std::string, int64_t> names_;  // ledger key -> id (0: to be made)
    // Voucher fingerprints as their 20 bytes: a Day Book brings a million.
    KeySet seen_;
    std::map<std::pair<int64_t, std::string>, int64_t> custom_groups_;
    std::set<std::pair<std::string, std::string>> masters_;
};

// The maker of ImportBooks the books offer the import engine (as
// exchange::BooksWriters, from the books' registration).
std::unique_ptr<exchange::BooksWriter> make_import_books(Db& db, int64_t cid, bool write, PartyLookup party_lookup);

}  // namespace vl::accounting
