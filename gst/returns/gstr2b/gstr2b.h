// GSTR-2B: the portal's statement of what suppliers filed for a month. Reads
// the JSON file, stores its supplier documents per company and period (a new
// import of a period replaces the earlier one), and matches the supplier
// invoices with the company's own purchases.
//
// Tables written: gstr2b_imports, gstr2b_docs (store_gstr2b, remove_import).
// Tables read: those two, and the purchases through inward().
//
// Store functions work on the caller's connection and never commit: a write
// is part of the caller's vl::Transaction. Engine failures throw DbError.
// parse_gstr2b and match_gstr2b are otherwise pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "gst/returns/inward/inward.h"

namespace vl::gst {

// The largest difference of amounts that still counts as equal (rupees).
inline const Decimal TOLERANCE{1};

// One supplier document as read and stored.
struct Gstr2bDoc {
    std::string kind;        // "B2B" (an invoice) or "CDNR" (a note)
    std::string ctin;        // supplier GSTIN in capitals
    std::string trade_name;  // may be empty
    std::string inum;        // document number as text, may be empty
    std::string idate;       // YYYY-MM-DD, empty when the file's date cannot be read
    Decimal value, txval, igst, cgst, sgst, cess;
    std::string itc = "Y";   // credit availability in capitals
    std::string note_type;   // "D" or "C"
};

struct Gstr2bFile {
    std::string period;  // YYYY-MM from `rtnprd`, empty when the file does not say
    std::string gstin;   // the file's GSTIN in capitals, may be empty
    std::vector<Gstr2bDoc> docs;
};

// Reads a GSTR-2B JSON file (UTF-8, with or without a byte-order mark).
// Throws vl::UserError with the sentence for the person:
//   "This is not a JSON file."
//   "This does not look like a GSTR-2B file." (also for entries of the wrong
//     kind: a supplier or document that is not an object, an amount that is
//     not a number)
//   "No invoice details (docdata) found. Download GSTR-2B as JSON from the GST portal."
//   "The file has no supplier invoices."
Gstr2bFile parse_gstr2b(std::string_view raw);

// The document number as matching compares it: capitals, the runs of letters
// and of digits in order, each digit run as a whole number ("sup/055" and
// "SUP-55" give "SUP55").
std::string norm_number(std::string_view number);

// Deletes the company's earlier imports of the period (documents first), then
// inserts the import (file name cut to 200 characters, local time in seconds)
// and its documents (trade name cut to 200, number to 60). Returns the new
// import's id.
int64_t store_gstr2b(Db& db, int64_t company_id, std::string_view period, std::string_view filename,
                     const std::vector<Gstr2bDoc>& docs);

struct Gstr2bImport {
    int64_t id = 0;
    std::string period, filename, imported_at;
    int64_t doc_count = 0;
};
// The company's imports, latest period first, within a period latest first.
std::vector<Gstr2bImport> list_imports(Db& db, int64_t company_id);
// The company's import, or nothing for an id of no import or another company's.
std::optional<Gstr2bImport> find_import(Db& db, int64_t company_id, int64_t import_id);
// The import's documents in id order.
std::vector<Gstr2bDoc> import_docs(Db& db, int64_t import_id);
// Deletes the company's import with its documents; false when it has no such import.
bool remove_import(Db& db, int64_t company_id, int64_t import_id);

struct Gstr2bDiffs {
    Decimal taxable, igst, cgst, sgst;  // books minus GSTR-2B, 2 places
};
struct Gstr2bRow {
    Gstr2bDoc doc;
    InwardBill book;
    Gstr2bDiffs diffs;
    std::vector<std::string> reasons;
};
struct Gstr2bMatch {
    std::vector<Gstr2bRow> matched, mismatched;
    std::vector<Gstr2bDoc> missing_books;  // GSTR-2B invoices with no purchase found
    std::vector<InwardBill> missing_2b;    // the period's taxed purchases no invoice took
};

// Matches the B2B documents with the company's purchases dated from 366 days
// before the period's first day to its last day. Throws std::invalid_argument
// for a period key that period_bounds refuses.
Gstr2bMatch match_gstr2b(Db& db, int64_t company_id, std::string_view period, const std::vector<Gstr2bDoc>& docs);

}  // namespace vl::gst
