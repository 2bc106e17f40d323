// The one owner of a company's delivery challans: every read and every write
// of `delivery_challans` and `delivery_challan_items` made for the challan
// pages, the challan PDF and the conversion into an invoice goes through
// here. The form and the duplicate build typed drafts
// (records/challans/challan.h) and hand them over; the pages, the PDF and the
// conversion read typed records and the named reads below. The invoice a
// challan is billed with is written by the invoice store; this store only
// records it (set_status).
//
// Tables written: delivery_challans, delivery_challan_items. The books learn
// of every write by the triggers on the posted tables, in the same
// transaction.
//
// Each write of a challan ends in one place, `settle`, which rewrites what
// follows from the stored challan: a figure kept beside the challans belongs
// there (none is kept today; a challan moves no stock and posts nothing).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (Immediate, opened before the
// save's first read; without one it throws std::logic_error), reads need
// none. Every function that takes a company acts only on that company's rows.
// Engine failures throw DbError (a number taken by another save is a DbError
// whose constraint() is true); a stored value that cannot be read throws
// stored::BadStoredValue. No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "records/challans/challan.h"

namespace vl::challan_store {

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"delivery_challans", "delivery_challan_items"};

using records::Challan;
using records::ChallanLine;

// ---------------------------------------------------------------- one challan

// The company's challan with its lines in id order (what its page, its PDF,
// its edit form, its duplicate and its conversion read); none when the
// company has no such challan (the pages answer 404).
std::optional<Challan> find(Db& db, int64_t company_id, int64_t challan_id);

// ---------------------------------------------------------------- the list

struct Filter {
    std::string q;               // already collapsed and cut; empty: no search
    std::string status;          // one of the statuses or empty
    std::string from, to;        // ISO dates or empty
};

// One challan of the list: the columns the list shows and its lines' sums.
struct Listed {
    int64_t id = 0;
    std::string challan_no, challan_date, reason, consignee_name, vehicle_no, status;
    double total_qty = 0;  // the lines' quantities added as doubles (0 without lines)
    Decimal total_value;   // the lines' approximate values, exactly (0 without lines)
};

// The company's challans that pass the filter (the search looks in the
// number, consignee name, vehicle, LR number, consignee GSTIN and remarks,
// ASCII letter case ignored), newest date first, then newest id.
std::vector<Listed> list(Db& db, int64_t company_id, const Filter& filter);

// A challan as the returns' document summary names it.
struct Issued {
    std::string challan_no, reason;
};
// The company's challans dated from `from` to `to` (ISO days, compared as
// stored), whatever their status, by number (the outward return's list of
// delivery challans).
std::vector<Issued> issued_in(Db& db, int64_t company_id, std::string_view from, std::string_view to);

// ---------------------------------------------------------------- numbers

// The highest counter among the company's numbers "{short}/DC/{n}/{fy}" (or
// "DC/{n}/{fy}" without a short name), letter case ignored, n of 1 to 9
// digits; 0 when there is none.
int64_t highest_counter(Db& db, int64_t company_id, std::string_view short_name, std::string_view fy);

// True when another challan of the company (not `exclude_id`) has a number
// whose normal form equals that of `number`.
bool number_taken(Db& db, int64_t company_id, std::string_view number, std::optional<int64_t> exclude_id);

// ---------------------------------------------------------------- writes

// Stores a new challan of the company from the draft (its number as the draft
// has it; its status, creator and form fields; the import's state codes,
// place of supply and source; the invoice is left to its default), its lines
// in order; then settles it.
// Returns the new id.
int64_t create(Db& db, int64_t company_id, const Challan& draft);

// Rewrites the company's challan from the draft: the number, date, reason,
// both parties, customer, transport fields and remarks (status, invoice and
// creator stay), and replaces its lines by the draft's; then settles it.
void replace(Db& db, int64_t company_id, int64_t challan_id, const Challan& draft);

// Stores a status (and the invoice, for Billed); then settles. Returns the
// rows changed (0: no such challan of the company).
int64_t set_status(Db& db, int64_t company_id, int64_t challan_id, std::string_view status,
                   std::optional<int64_t> invoice_id = std::nullopt);

// Deletes the challan and (by cascade) its lines; then settles. False when
// the company has no such challan.
bool remove(Db& db, int64_t company_id, int64_t challan_id);

// Rewrites what is kept beside the stored challan. Nothing is kept today.
void settle(Db& db, int64_t company_id, int64_t challan_id);

}  // namespace vl::challan_store

// Undo of an import batch.
//
// Undoing an import deletes the challans it made, of whatever company (the
// import may have made the company), inside the caller's Transaction. No
// import overwrites a challan, so none is kept to be put back.
namespace vl::challan_store {

// Deletes the challans of these ids with their lines; gives how many
// challans were deleted.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids);

}  // namespace vl::challan_store
