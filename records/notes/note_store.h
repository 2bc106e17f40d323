// The one owner of a company's GST credit and debit notes: every read and
// every write of `gst_notes` and `gst_note_items` made for the note pages,
// the note PDF and the note form goes through here. The form builds a typed
// draft (records/notes/note.h) and hands it over; the pages read typed
// records and the named reads below.
//
// Tables written: gst_notes, gst_note_items; stock_movements (through
// records/stock: a sales return credit note puts its goods back into stock,
// a purchase return debit note takes them out). The books learn of every
// write by the triggers on these tables (core/schema/books_stale.cpp), in the
// same transaction.
//
// Each write of a note ends in one place, `settle`, which rewrites what
// follows from the stored note (today its stock movements): a figure kept
// beside the notes belongs there. A note is never edited once saved, and it
// has no status: it is written whole or deleted whole.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (Immediate, opened before the
// save's first read; without one it throws std::logic_error), reads need
// none. Every function that takes a company acts only on that company's
// rows. Engine failures throw DbError (a number the company's notes of that
// type and side already carry is a constraint failure of `create`); a stored
// value that cannot be read throws stored::BadStoredValue; the stock writer's
// refusal (a product of another company or gone, not enough stock for a
// purchase return) throws its UserError. No state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "records/notes/note.h"

namespace vl::note_store {

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"gst_notes", "gst_note_items"};

using records::Note;
using records::NoteLine;

// ---------------------------------------------------------------- one note

// The company's note with its lines in id order; none when the company has
// no such note (the pages answer 404).
std::optional<Note> find(Db& db, int64_t note_id, int64_t company_id);

// ---------------------------------------------------------------- lists

// One note of the list: the columns the list shows and the note's total
// (Note::total, exactly).
struct Listed {
    int64_t id = 0;
    std::string note_type, side, note_no, note_date, reason, original_no, party_name, currency;
    Decimal total;
};
// The company's notes, newest note date first then highest id. `q` (already
// cut to 80 characters) matches anywhere in the note number, the party name
// or the amended bill's number, ASCII letters without regard to case; `kind`
// "credit" or "debit" keeps that type, anything else both.
std::vector<Listed> list(Db& db, int64_t company_id, std::string_view q, std::string_view kind);

// ---------------------------------------------------------------- numbers

// Every number of the company's notes of that type, both sides.
std::vector<std::string> numbers_of_type(Db& db, int64_t company_id, std::string_view note_type);
// Another note of the company with that type and side carries the number,
// compared without regard to the case of ASCII letters.
bool number_used(Db& db, int64_t company_id, std::string_view note_type, std::string_view side,
                 std::string_view number);

// ---------------------------------------------------------------- returns

// Per description (case-folded), the quantity the company's earlier notes
// against that bill with the reason "Sales return" or "Purchase return" (of
// either type) took back, added exactly.
std::map<std::string, Decimal> returned_before(Db& db, int64_t company_id, std::string_view source_type,
                                               int64_t source_id);

// ---------------------------------------------------------------- writes

// Stores a new note of the company from the draft (its number as the draft
// has it), its lines in order; then settles it. Returns the new id. A number
// the company's notes of that type and side already carry (exactly) is a
// DbError with constraint().
int64_t create(Db& db, int64_t company_id, const Note& draft);

// Deletes the note's stock movements and the note (its lines go with it).
// Returns whether the company had such a note.
bool remove(Db& db, int64_t note_id, int64_t company_id);

// Rewrites the note's stock movements from its stored lines: none when it is
// gone or moves no stock, else the note's sign (Note::stock_sign) times the
// quantity for each line with a product and a quantity other than 0, in id
// order, the line id as the movement's line. Each line's check sees the
// stock with the lines written before it. Throws the stock writer's
// UserError.
void settle(Db& db, int64_t company_id, int64_t note_id);

// ---------------------------------------------------------------- the returns

// A sales note of a period as the outward return reads it. Amounts are read
// through the one checked conversion (refused as it refuses). `rate` is 1
// for a note in rupees (no currency or "INR"; its stored rate is not read);
// for another currency it is the stored exchange rate, and a note whose rate
// is null or 0 comes back with `no_rate` set, rate 0 and no lines (the return
// leaves it out and its lines are never read).
struct ForReturns {
    struct Line {
        std::string hsn_code, description, unit;
        Decimal quantity, gst_rate, taxable, cgst, sgst, igst;
    };
    int64_t id = 0;
    std::string note_type, note_no, note_date, reason, original_no, original_date;
    std::string party_name, party_gstin, party_state;
    bool export_note = false;
    bool no_rate = false;
    Decimal rate;
    std::vector<Line> lines;  // in the order written
};
// The company's sales-side notes dated from `from` to `to` (ISO days, compared
// as stored), oldest first (date, then id).
std::vector<ForReturns> sales_in(Db& db, int64_t company_id, std::string_view from, std::string_view to);

// A purchase note of a period as the inward return reads it: its lines'
// taxable values and taxes added exactly (0 without lines).
struct PurchaseSums {
    std::string note_type, note_no, note_date, party_name;
    Decimal taxable, igst, cgst, sgst;
};
// The company's purchase-side notes dated from `from` to `to`, oldest first
// (date, then id).
std::vector<PurchaseSums> purchases_in(Db& db, int64_t company_id, std::string_view from, std::string_view to);

// ---------------------------------------------------------------- the books

// One note as the books post it: its header and its rows' taxable values
// and taxes added by the database as floating values (0 without rows), the
// figures the books have always posted, each the Decimal of the double read
// (stored::floating), not rounded. `export_note` as Value::as_int reads it
// (null 0); an exchange rate of null is none.
struct ForBooks {
    int64_t id = 0;
    std::optional<int64_t> customer_id, supplier_id;
    std::optional<Decimal> exchange_rate;
    int64_t export_note = 0;
    std::string side, note_type, party_name, currency, note_no, note_date, reason, original_no;
    Decimal taxable, cgst, sgst, igst;
};
// Every note of the company in id order, handed to `each` one at a time as
// the engine steps; the record handed over is reused for the next.
void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each);

}  // namespace vl::note_store
