// The rebuild of a company's automatic vouchers from its documents.
//
// Lazy: every saved change only marks the books dirty, inside its own write
// (the stale triggers on the document tables and on a voucher given a typed
// rate, core/schema/books_stale.cpp); the screens that read the books call
// sync() first, which rebuilds only when they are dirty or when the caller
// forces it. The rebuild derives every
// automatic voucher from the documents, compares each with what is stored by
// its fingerprint and writes only what changed; typed and imported vouchers
// are never touched.
//
// Tables written: acc_state, acc_groups, acc_ledgers, and acc_vouchers,
// acc_entries, acc_bill_allocs through their store's bulk writer
// (records/vouchers/voucher_store.h); and the party states through the
// state-name repair. Read: the document tables of posting.h and the saved live rates
// (live_rates.json in the data folder; the rate server is never asked).
//
// Commits by itself, unlike the other book functions: the cleared dirty flag
// with the party ledgers, then after every 5000 vouchers written, then at the
// end. When it fails after the flag was cleared, the flag is set again and
// committed before the failure goes on to the caller, so books left half
// rebuilt are never taken for current. Called inside a caller's transaction
// (which must be Immediate, or not have read yet), its commits are savepoint
// releases and the caller's commit decides; screens call it before they open theirs.
//
// A document whose amounts the books cannot hold (a line beyond 1e13 rupees,
// or not a number) is left out of the rebuild on its own: it gets no voucher
// (one it had is removed), the rest of the books are built as usual, and the
// rebuild keeps the list of such documents for the screens (unposted()).
//
// One process-wide lock is held for the whole rebuild, whatever the company;
// each caller works on its own connection. Readers of the books take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "accounting/posting/posting.h"

namespace vl {
class Db;
class Row;
}

namespace vl::accounting {

// Rebuilds when dirty or forced; answers whether it rebuilt. The saved live
// rates are read from the data folder of the request this thread serves (no
// rates outside a request).
bool sync(Db& db, int64_t cid, bool force = false);
bool sync(Db& db, const Row& company, bool force = false);
// The same with the data folder named (background work, tests, benchmarks).
bool sync(Db& db, int64_t cid, bool force, const std::filesystem::path& data_dir);

// How a company's first posting is written: Usual sets the books' indexes
// and per-row triggers aside while it writes when that pays (sync.cpp);
// RowByRow writes every row into the full layout, as later rebuilds do.
enum class Writing { Usual, RowByRow };

// The rebuild without the lock and without the repair of the dirty flag.
bool sync_company(Db& db, int64_t cid, bool force, const CachedRates& rates, Writing writing = Writing::Usual);

// The documents the last rebuild left out because their amounts are beyond
// what the books hold, in the order of the rebuild. `kind` is the source type
// of their voucher ("invoice", "sales_bill", "gst_note", ...).
struct Unposted {
    std::string kind;
    int64_t id = 0;
    std::string number;
};
std::vector<Unposted> unposted(Db& db, int64_t cid);

// The saved live rates of a data folder: code -> rupees, non-zero rates only;
// nothing when the copy is missing or unreadable.
CachedRates saved_rates(const std::optional<std::filesystem::path>& data_dir);

}  // namespace vl::accounting
