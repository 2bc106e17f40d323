// Inward supplies: the purchases of a date range with their input tax, as the
// returns read them (GSTR-3B's credit, GSTR-2B matching).
//
// Tables read: purchase_entries, purchase_entry_items, suppliers,
// purchase_bills, gst_notes, gst_note_items. Nothing is written.
//
// Amounts are rupees, added exactly and never rounded here: the returns round
// only where a figure of their result is made. A purchase entry or purchase
// bill in another currency has no rupee value to claim; it is left out of
// every figure and named in `skipped`, so the person sees why the credit is
// lower than the bills. Purchase notes are in rupees.
//
// Reads through the caller's connection; otherwise pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::gst {

// One purchase.
struct InwardBill {
    int64_t id = 0;
    std::string kind;          // "purchase_entry" or "purchase_bill"
    std::string number, date;  // the supplier's bill number and date (YYYY-MM-DD)
    std::string supplier;
    std::string gstin;  // in capitals, may be empty
    Decimal taxable, igst, cgst, sgst;
    Decimal nil;  // the part of `taxable` that carries no tax
};

// One purchase-side note; every amount is already multiplied by `sign`.
struct InwardNote {
    std::string number, date, supplier;
    int sign = 1;  // -1 for a debit note (goods returned, discount received), +1 for a credit note
    Decimal taxable, igst, cgst, sgst;
};

struct InwardSupplies {
    // Purchase entries by date then id, then purchase bills by date then id.
    std::vector<InwardBill> bills;
    // Purchase notes by date then id.
    std::vector<InwardNote> notes;
    // "Purchase <no> (<currency>): left out" / "Purchase bill <no> (<currency>): left out".
    std::vector<std::string> skipped;
};

// The company's purchases dated from `start` to `end` (YYYY-MM-DD, both
// included). A purchase entry whose supplier row is gone is not read; a
// cancelled purchase bill is not read. Throws DbError for an engine failure.
InwardSupplies inward(Db& db, int64_t company_id, std::string_view start, std::string_view end);

}  // namespace vl::gst
