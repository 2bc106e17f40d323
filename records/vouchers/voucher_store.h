// The one owner of the books' vouchers: every write of `acc_vouchers`,
// `acc_entries` and `acc_bill_allocs` goes through here, whoever makes the
// voucher: a person's voucher form, the Tally book writer, the rebuild of
// the automatic vouchers from the documents, and the undo of an import.
// Writers hand over typed vouchers (records/vouchers/voucher.h); the
// rebuild, which writes hundreds of thousands of rows at a time, uses the
// bulk writer below, which keeps its statements prepared for the whole run
// and writes many rows to a statement.
//
// Tables written: acc_vouchers, acc_entries, acc_bill_allocs. The kept sums
// of the books (ledger month sums, bill payment states) follow every write by
// the triggers on these tables (core/schema), in the same transaction; a
// typed voucher marks the books stale the same way.
//
// Every function works on the caller's connection and never commits: a
// write is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Functions that take a company act only
// on that company's vouchers. Engine failures throw DbError. No state of its
// own but the bulk writer's; thread-safe in the sense of the Db (one
// connection per thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/paise.h"
#include "records/vouchers/voucher.h"

namespace vl::voucher_store {

using records::BillAlloc;
using records::Voucher;
using records::VoucherLine;

// ---------------------------------------------------------------- typed vouchers

// Inserts the voucher of `v.company_id` with its lines and allocations (the
// id given is ignored); returns its id. Each line is dated with the voucher.
int64_t insert(Db& db, const Voucher& v);

// Rewrites voucher `v.id` of `v.company_id`: its type, number, date,
// narration, mode, reference and edit stamp, and its lines and allocations
// in full. False (nothing written) when the company has no such voucher.
bool rewrite(Db& db, const Voucher& v);

// Deletes the company's voucher with its lines and allocations; false when
// it has no such voucher.
bool remove(Db& db, int64_t company_id, int64_t voucher_id);

// A typed rate on an automatic voucher: the rate, marked typed and no longer
// missing, and the fingerprint emptied so that the next rebuild posts it
// again at that rate.
void set_rate(Db& db, int64_t company_id, int64_t voucher_id, double rate, std::string_view updated_at);

// Deletes the vouchers with these ids (an undone import's), with their lines
// and allocations, 500 ids to a statement; gives the vouchers deleted.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids);

// ---------------------------------------------------------------- reads

// Whether the company has the voucher (typed or automatic).
bool has(Db& db, int64_t company_id, int64_t voucher_id);

// Whether the company has any typed voucher.
bool has_typed(Db& db, int64_t company_id);

// The head of the company's voucher without its lines (`lines` and `allocs`
// empty; `created_by` not read); none when it has no such voucher.
std::optional<Voucher> find_head(Db& db, int64_t company_id, int64_t voucher_id);

// The numbers of the company's typed vouchers of that type dated from
// `first` to `last` (ISO days, the first ten characters of the date compared).
std::vector<std::string> typed_numbers(Db& db, int64_t company_id, std::string_view vtype, std::string_view first,
                                       std::string_view last);

// The fingerprint of every typed voucher of the company that has one, handed
// to `each` as the engine steps (a Day Book brings a million).
void each_typed_fingerprint(Db& db, int64_t company_id, const std::function<void(std::string_view)>& each);

// ---------------------------------------------------------------- the rebuild

// An automatic voucher as the rebuild finds it stored.
struct Posted {
    int64_t id = 0;
    std::string source_type;
    int64_t source_id = 0;
    std::string fingerprint, currency;
    double fx_rate = 1;
    bool fx_manual = false, fx_missing = false;
};
// Every automatic voucher of the company, handed to `each` as the engine
// steps; the record handed over is reused for the next.
void each_posted(Db& db, int64_t company_id, const std::function<void(const Posted&)>& each);

// The largest id a voucher line has now (0 without lines). Ids are never
// reused, so it is at least the number of lines there are.
int64_t largest_line_id(Db& db);

// The head of an automatic voucher as the rebuild writes it. The texts are
// read where they stand, not copied: each must stay until the next
// write(true) (the rebuild's own records do). The fingerprint is kept here.
struct PostedHead {
    std::string_view vtype, number, vdate, narration;
    std::string_view source_type;
    int64_t source_id = 0;
    std::string fingerprint;
    std::string_view currency;
    double fx_rate = 1;
    bool fx_manual = false, fx_missing = false;
    std::string_view updated_at;
};

// The writer of one rebuild of a company's automatic vouchers. New vouchers
// and every line and allocation wait and go out many rows to an INSERT, in
// the order they were given, with the ids one INSERT each would give them;
// a rewritten head and the clearing of its old lines run at once. The
// vouchers go out before any line (the lines' foreign key). Write(true)
// before anything reads the tables or commits, else what waits is not there.
// Belongs to one thread and one connection; every write needs the caller's
// transaction.
class PostingWriter {
public:
    // The most new vouchers that wait before full() says so.
    static constexpr size_t kRows = 64;

    PostingWriter(Db& db, int64_t company_id);
    ~PostingWriter();
    PostingWriter(const PostingWriter&) = delete;
    PostingWriter& operator=(const PostingWriter&) = delete;

    // A new voucher; gives the id it will have. The ids follow the largest
    // the table ever had, counted again by recount().
    int64_t add(PostedHead&& head);
    // Voucher `id`'s head rewritten and its lines and allocations deleted.
    void replace(int64_t id, const PostedHead& head);
    // A line of a voucher given by add() or replace(), dated `vdate` (its
    // voucher's date, which must outlive the write as the head's texts do).
    void line(int64_t voucher_id, int64_t ledger_id, int64_t paise, int64_t index, std::string_view vdate);
    // An Agst Ref allocation of line `index` (`bill_ref` as the head's texts).
    void alloc(int64_t voucher_id, int64_t index, int64_t ledger_id, std::string_view bill_ref, const Decimal& amount,
               int64_t side);
    // Every waiting voucher, and the waiting lines and allocations that fill
    // whole statements; with `all` every one.
    void write(bool all);
    // Whether a statement's worth of new vouchers waits.
    bool full() const;
    // The next new id counted again (in a new transaction, since another
    // writer may have added vouchers between two).
    void recount();
    // Deletes the company's vouchers with these ids, 500 to a statement
    // (their lines and allocations go with them).
    void remove(const std::vector<int64_t>& ids);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vl::voucher_store
