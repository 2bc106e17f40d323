// The one owner of a company's purchase entries: every read and every write
// of `purchase_entries` and `purchase_entry_items` made for the purchase
// pages, their PDFs and the imports goes through here. The form and the
// importer build typed drafts (records/purchases/purchase.h) and hand them
// over; the pages read typed records and the named reads below.
//
// Tables written: purchase_entries, purchase_entry_items; stock_movements
// (through records/stock: each line with a product puts its quantity into
// stock). The books learn of every write by the triggers on these tables, in
// the same transaction. core/numbering reads the entry numbers only through
// number_scope().
//
// Each write of an entry's document ends in one place, `settle`, which
// rewrites what follows from the stored entry (today its stock movements):
// a figure kept beside the entries belongs there.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (Immediate, opened before the
// save's first read; without one it throws std::logic_error), reads need
// none. Every function that takes a company acts only on that company's rows.
// Engine failures throw DbError (a second entry with the same supplier's
// number in a company is a constraint failure); a stored value that cannot be
// read throws stored::BadStoredValue; the stock writer's refusal (a product
// of another company or gone) throws its UserError. No state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "records/base/cursor.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "core/numbering/numbering.h"
#include "records/purchases/purchase.h"

namespace vl::purchase_store {

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"purchase_entries", "purchase_entry_items"};

using records::Purchase;
using records::PurchaseLine;

// ---------------------------------------------------------------- one entry

// The company's entry with its lines (in id order) and its supplier's name,
// address, phone, GSTIN and state; none when the company has no such entry
// (the pages answer 404).
std::optional<Purchase> find(Db& db, int64_t company_id, int64_t entry_id);

// True when an entry of the company already has this supplier's number
// (exact comparison).
bool purchase_no_taken(Db& db, int64_t company_id, const std::string& purchase_no);

// ---------------------------------------------------------------- numbers

// The purchase entries as core/numbering checks entry numbers against them:
// every entry of a company. Hand it to bill_numbers for the purchase series.
const bill_numbers::NumberScope& number_scope();

// ---------------------------------------------------------------- lists

// One entry of the list: the columns the list shows, the supplier's name
// (none without one) and the entry's total (Purchase::total, exactly).
struct Listed {
    int64_t id = 0, supplier_id = 0;
    std::string purchase_no, entry_no, purchase_date, currency, attachment_file;
    std::optional<std::string> supplier;
    Decimal total;
};

// Every entry of the company, newest purchase date first, then newest id
// first.
std::vector<Listed> list(Db& db, int64_t company_id);
// How many entries list() gives, and `limit` of them from place `offset` in
// its order (one page, read by the company's date index).
int64_t count(Db& db, int64_t company_id);
std::vector<Listed> list_part(Db& db, int64_t company_id, int64_t offset, int64_t limit);

// One row of the purchase register: the entry's sums of its lines.
struct RegisterRow {
    std::string date, entry_no, bill_no, supplier, gst, state;
    Decimal taxable, cgst, sgst, igst, round_off;
    Money total;  // the four sums plus the round-off by the binary rule
};
// The entries dated from `start` to `end` inclusive (ISO texts), in date
// order then id order.
std::vector<RegisterRow> register_rows(Db& db, int64_t company_id, const std::string& start, const std::string& end);

// ---------------------------------------------------------------- writes

// Whether a new entry's goods go into stock. The spreadsheet imports have
// always left stock alone; the form and the accounts import move it.
enum class Stock { In, Untouched };

// Stores a new entry of the company from the draft (its number as the draft
// has it: take it from core/numbering first), its lines in order; then
// settles it unless `stock` is Untouched. Returns the new id.
int64_t create(Db& db, int64_t company_id, const Purchase& draft, Stock stock = Stock::In);

// Sets the stored file name and the shown name, only on the company's entry.
void set_attachment(Db& db, int64_t company_id, int64_t entry_id, const std::string& stored_name,
                    const std::string& display_name);

// Rewrites the entry's stock movements from its stored lines: none when it
// is gone, else +quantity for each line with a product (in id order, the
// line id as the movement's line).
void settle(Db& db, int64_t company_id, int64_t entry_id);

// ---------------------------------------------------------------- the returns

// A purchase entry of a period as the inward return reads it: its header,
// its supplier's name and GSTIN, and its lines' taxable values and taxes
// added exactly (0 without lines); `untaxed` adds the taxable values of the
// lines that carry no tax at all. Every line of the period is read through
// the one checked conversion (refused as it refuses), whatever its entry.
struct ForReturns {
    int64_t id = 0;
    std::string purchase_no, purchase_date, currency;  // currency as stored
    std::string supplier, supplier_gst;
    Decimal taxable, igst, cgst, sgst, untaxed;
};
// The company's entries dated from `from` to `to` (ISO days, compared as
// stored) whose supplier is there, oldest first (date, then id).
std::vector<ForReturns> for_returns(Db& db, int64_t company_id, std::string_view from, std::string_view to);

// The earliest purchase date of the company's entries as stored (compared
// as text); none without entries.
std::optional<std::string> first_date(Db& db, int64_t company_id);

// ---------------------------------------------------------------- the notes

// An entry as a credit or debit note copies it: the header fields the note
// takes, its supplier's name, GSTIN, state and address ("" without a
// supplier), and each row's figures as the floating values stored. Ids as
// stored; null gives none, a null text "".
struct ForNote {
    struct Line {
        std::optional<int64_t> product_id;
        std::string description, hsn_code, unit;
        double quantity = 0, gst_rate = 0, taxable = 0;
    };
    std::string purchase_no, purchase_date, currency;
    std::optional<int64_t> supplier_id;
    std::string supplier_name, supplier_gst, supplier_state, supplier_address;
    std::vector<Line> lines;  // in id order
};
// None when the company has no such entry.
std::optional<ForNote> for_note(Db& db, int64_t company_id, int64_t entry_id);

// An entry to pick (a note's amended bill): the company's `limit` newest
// entries (purchase date, then id, newest first) with the supplier's name
// ("" without one).
struct Pick {
    int64_t id = 0;
    std::string purchase_no, purchase_date, supplier_name;
};
std::vector<Pick> picks(Db& db, int64_t company_id, int64_t limit);

// ---------------------------------------------------------------- the monthly GST summary

// The reads of the monthly GST summary, each stepping one statement and
// handing every row to `each` as the engine gives it (the columns read in
// place by position; no list is built: a busy month holds thousands of
// bills). The cursor handed over is valid only during the call.
//
// The company's entries dated from `from` to `to` (ISO days, compared as
// stored), one row an entry in date then id order: id, purchase_no,
// entry_no, purchase_date, currency, the supplier's name and GSTIN (null
// without a supplier), then stored::grouped_paise_sums of its rows' taxable,
// CGST, SGST and IGST (columns 7 to 11).
void each_summary_bill(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                       const std::function<void(const stored::Cursor&)>& each);
// The item rows of those entries in id order: entry id, taxable, CGST, SGST,
// IGST.
void each_summary_row(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<void(const stored::Cursor&)>& each);
// The same entries in the same order with only what says whether the
// summary lists one: id, purchase_no, purchase_date, currency. Stops when
// `each` answers false.
void each_summary_key(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<bool(const stored::Cursor&)>& each);

// ---------------------------------------------------------------- the books

// One entry as the books post it: its header and its rows' taxable values
// and taxes added by the database as floating values (0 without rows), the
// figures the books have always posted, each the Decimal of the double read
// (stored::floating), not rounded: imported entries keep more places.
struct ForBooks {
    int64_t id = 0;
    std::optional<int64_t> supplier_id;
    std::string import_source, currency, purchase_no, purchase_date;
    Decimal round_off;
    Decimal taxable, cgst, sgst, igst;
};
// Every entry of the company, in id order, handed to `each` one at a time as
// the engine steps; the record handed over is reused for the next.
void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each);

// Reads for the business report and search.

// The company's entries whose day (the first ten characters of the date) is
// from `start` to `end`, each with its item rows (an entry without items
// comes once, its item columns null), in date, id, then item id order, each
// row handed to `each` as the engine steps (the cursor is valid only during
// the call): id, purchase_no, the day, currency, round_off; the item's id,
// gst_rate, taxable, cgst, sgst, igst.
void each_report_row(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                     const std::function<void(const stored::Cursor&)>& each);

// An entry as search anywhere names it (texts as stored, null "").
struct Named {
    int64_t id = 0;
    std::string purchase_no, purchase_date;
};
// Up to `limit` of the company's entries whose number or entry number
// matches `pattern` (SQL LIKE, a backslash escaping), newest purchase date
// first, then highest id first.
std::vector<Named> numbers_like(Db& db, int64_t company_id, std::string_view pattern, int64_t limit);

// Reads for the supplier ledger, export tracking, the bank suggestions, the bill workbooks and the importers.

// The item rows of the company's entries from the supplier, in the order
// the database reads them, each handed to `each` as the engine steps (the
// cursor is valid only during the call): entry id, taxable, CGST, SGST, IGST.
void each_supplier_item(Db& db, int64_t company_id, int64_t supplier_id,
                        const std::function<void(const stored::Cursor&)>& each);
// The company's entries from the supplier, newest purchase date first, then
// highest id: id, purchase_no, purchase_date, currency, round_off.
void each_of_supplier(Db& db, int64_t company_id, int64_t supplier_id,
                      const std::function<void(const stored::Cursor&)>& each);

// The company's entries whose day (the first ten characters of the date) is
// from `start` to `end`, each with its item rows (an entry without items
// comes once, its item columns null), in id then item id order: id,
// currency, round_off; the item's taxable, CGST, SGST, IGST.
void each_with_items_between(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                             const std::function<void(const stored::Cursor&)>& each);

// Every entry of the company in id order with its supplier's name ("" without
// one) and its rows' taxable values and taxes added by the database as
// floating values (TOTAL, nulls as 0): id, purchase_no, purchase_date,
// supplier_id, currency, round_off, supplier name, the rows' sum.
void each_with_item_total(Db& db, int64_t company_id, const std::function<void(const stored::Cursor&)>& each);

// The ids of the company's entries dated from `start` to `end` (dates
// compared as stored), in date then id order.
std::vector<int64_t> ids_between(Db& db, int64_t company_id, const std::string& start, const std::string& end);

// Every entry number of the company that is not empty, and every purchase
// number, in table order, handed to `each` one at a time as the engine
// steps, none kept: for a company of a great many entries.
void each_entry_no(Db& db, int64_t company_id, const std::function<void(const std::string&)>& each);
void each_purchase_number(Db& db, int64_t company_id, const std::function<void(const std::string&)>& each);

}  // namespace vl::purchase_store

// Undo of an import batch.
//
// Undoing an import deletes the purchase entries it made, of whatever company
// (the import may have made the company), inside the caller's Transaction;
// the books learn of it by the triggers. No import overwrites an entry, so
// none is kept to be put back.
namespace vl::purchase_store {

// Deletes the entries of these ids with their lines and stock movements;
// gives how many entries were deleted.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids);

}  // namespace vl::purchase_store
