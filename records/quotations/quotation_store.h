// The one owner of a company's quotations: every read and every write of
// `quotations` and `quotation_items` made for the quotation pages, the
// quotation PDF and e-mail and the conversion into an invoice goes through
// here. The form builds a typed draft (records/quotations/quotation.h) and
// hands it over; the pages, the PDF, the e-mail and the conversion read typed
// records and the named reads below. The invoice a quotation is converted
// into is written by the invoice store; this store only records it
// (set_status). A quotation is never edited or deleted on its own (it goes
// with its company), so there is no replace or remove.
//
// Tables written: quotations, quotation_items.
//
// Each write of a quotation ends in one place, `settle`, which rewrites what
// follows from the stored quotation: a figure kept beside the quotations
// belongs there (none is kept today; a quotation moves no stock and posts
// nothing).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (Immediate, opened before the
// save's first read; without one it throws std::logic_error), reads need
// none. Every function that takes a company acts only on that company's rows.
// Engine failures throw DbError (a number taken by another save is a
// constraint failure); a stored value that cannot be read throws
// stored::BadStoredValue. No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "records/quotations/quotation.h"

namespace vl::quotation_store {

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"quotations", "quotation_items"};

using records::Quotation;
using records::QuotationLine;

// ---------------------------------------------------------------- reads

// The company's quotation with its lines in id order (what its page, its
// PDF, its e-mail and its conversion read); none when the company has no
// such quotation (the pages answer 404).
std::optional<Quotation> find(Db& db, int64_t company_id, int64_t quotation_id);

// One quotation of the list: the columns the list shows and its total.
struct Listed {
    int64_t id = 0;
    std::string quote_no, quote_date, valid_until, currency, customer_name, status;
    // The lines' quantity x rate x (1 + GST rate / 100) as the database works
    // it, unrounded (0 without lines): the Decimal of that double.
    Decimal total;
};
// Every quotation of the company, newest quote date first, then newest id.
std::vector<Listed> list(Db& db, int64_t company_id);

// "2026-27" for any ISO date from 2026-04-01 to 2027-03-31.
std::string financial_year_text(std::string_view iso_date);
// "QT/{fy}/" and the highest counter of the company's numbers of exactly
// that form plus one, at least four digits. Read inside the caller's
// immediate transaction.
std::string next_number(Db& db, int64_t company_id, std::string_view iso_date);

// Reads for search.

// A quotation as search anywhere names it (texts as stored, null "").
struct Named {
    int64_t id = 0;
    std::string quote_no, quote_date;
};
// Up to `limit` of the company's quotations whose number matches `pattern`
// (SQL LIKE, a backslash escaping), newest quote date first, then highest id
// first.
std::vector<Named> numbers_like(Db& db, int64_t company_id, std::string_view pattern, int64_t limit);

// ---------------------------------------------------------------- writes

// Stores a new quotation of the company from the draft (its number as the
// draft has it: take it from next_number first; its status as the draft has
// it), its lines in order; then settles it. Returns the new id.
int64_t create(Db& db, int64_t company_id, const Quotation& draft);

// Stores a status; with `invoice_id`, the invoice it was converted into; then
// settles. Returns the rows changed (0: no such quotation of the company).
int64_t set_status(Db& db, int64_t company_id, int64_t quotation_id, std::string_view status,
                   std::optional<int64_t> invoice_id = std::nullopt);

// Rewrites what is kept beside the stored quotation. Nothing is kept today.
void settle(Db& db, int64_t company_id, int64_t quotation_id);

}  // namespace vl::quotation_store
