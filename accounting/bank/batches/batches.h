// Batches of an imported statement: its lines stored with their suggested
// entries, a tick for posting and their duplicate status; posting one chosen
// line as a voucher or an export realisation; and learning the choice made
// for a kind of description, so that it is suggested next time.
//
// A line imported before (a posted batch's line or a reconciliation
// statement's line of the same bank ledger), or repeated with its reference
// within one file, is recognised by its duplicate key and skipped.
//
// Posting a receipt against a bill takes at most what the bill still owes
// (the rest goes on account), and a payment against a purchase likewise, so a
// bill never shows paid while the surplus is lost to the party's other bills.
//
// Tables written: bimp_batches, bimp_lines, bimp_learned, and through
// post_line the vouchers (VoucherWriter) and export_realizations. No
// function commits. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "accounting/bank/reading/statement.h"
#include "accounting/bank/recon/bank_vouchers.h"
#include "accounting/bank/suggest/books.h"
#include "accounting/bank/suggest/suggest.h"

namespace vl::accounting::bank {

// One stored line of a batch (a bimp_lines row).
struct BatchLine {
    int64_t id = 0, batch_id = 0, line_no = 0;
    std::string txn_date, description, reference;
    Paise debit = 0, credit = 0;
    std::optional<Paise> balance;
    std::string action = "skip", target;
    std::optional<int64_t> ledger_id;
    std::optional<int64_t> fc_amount;  // hundredths of the export invoice's currency
    std::string confidence = "red", reason, status = "pending";
    bool include_it = true;
    std::optional<int64_t> voucher_id, realization_id;
    std::string learn_key, message, scan_flag;

    bool money_in() const { return credit > 0; }
    Paise amount() const { return credit > 0 ? credit : debit; }
    StatementLine statement_line() const;
};

BatchLine batch_line(const Row& row);
// The lines of a batch by line number.
std::vector<BatchLine> batch_lines(Db& db, int64_t batch_id);
// Writes a line's chosen entry, status, ids and message back.
void store_line(Db& db, const BatchLine& line);

// (date, debit, credit, the first 40 characters of the reference, or of the
// description without one, letter case folded).
using DuplicateKey = std::tuple<std::string, Paise, Paise, std::string>;
DuplicateKey duplicate_key(const std::string& date, Paise debit, Paise credit, std::string_view reference,
                           std::string_view description);
// The keys of every line already stored for this bank ledger: the lines of
// its reconciliation statements and the posted lines of its posted batches.
std::set<DuplicateKey> duplicate_keys(Db& db, int64_t company_id, int64_t ledger_id);

// The sentences of lines set aside because of what is stored elsewhere: a
// line imported before (when the file is read) and a line another import
// posted first (at posting).
inline constexpr const char* kImportedBefore = "Already imported before: skipped.";
inline constexpr const char* kPostedElsewhere = "Already posted from another import: left out.";

// At posting, the chosen lines of a batch that the other posted batches of
// its bank ledger have posted already (the same statement read into two
// imports): each is left out - skipped, status duplicate, unticked, stored -
// and answered, in line order. A line posted once elsewhere leaves out one
// line here, so two equal lines of which one was posted leave the other.
// Runs in the posting's write transaction, which makes its reading current.
std::vector<BatchLine*> leave_out_posted(Db& db, int64_t company_id, int64_t ledger_id, int64_t batch_id,
                                         std::vector<BatchLine>& lines);

// At posting, after leave_out_posted, the chosen lines whose money the Bank
// Book holds already - recorded since the file was read, a receipt entered on
// the customer's ledger say - found by the suggestions' first rule on the
// posting's Books: each is left out - skipped, status booked, unticked, with
// that rule's sentence, stored - and answered, in line order. The batch's
// lines found booked when it was read take their entries first, as they did
// then. Runs in the posting's write transaction, which makes its reading
// current; the Books' entries taken stay taken.
std::vector<BatchLine*> leave_out_booked(Db& db, Books& books, std::vector<BatchLine>& lines);

// After an import of the Books' bank ledger was undone: the lines of the
// ledger's other batches still in review that were set aside only because of
// lines stored elsewhere that are gone now - posted from another import, or
// imported before - are suggested again on the Books (ticked as a new batch's
// would be), so that they can be posted. Answers how many. Lines that still
// meet a stored line keep their sentence: one stored line still holds back
// one line left out at posting.
int take_back_set_aside(Db& db, Books& books);

// Stores a batch of the Books' bank ledger with its lines and their
// suggestions (which take from the Books); answers its id.
int64_t create_batch(Db& db, Books& books, std::string_view filename, const std::vector<StatementLine>& lines,
                     std::string_view bank_name, std::optional<int64_t> user_id);

struct Posted {
    std::string kind;  // "voucher" or "realization"
    int64_t id = 0;
};
// Posts one line (changed in place: the ledger made for a kind: target is
// written back); a remittance is recorded through `realisations` (export
// tracking's service; null without it, when a remittance is refused). Throws
// ImportProblem with a sentence, or AccountingError from the books.
Posted post_line(Db& db, Books& books, VoucherWriter& writer, BatchLine& line, std::optional<int64_t> user_id,
                 ExportRealisations* realisations = nullptr);

// Remembers the choice made for a posted line under its learned-pattern key.
void learn(Db& db, const Books& books, int64_t company_id, const BatchLine& line);

// The payment mode a description names: NEFT, RTGS, UPI, Cheque, or empty.
std::string payment_mode(std::string_view description);

}  // namespace vl::accounting::bank
