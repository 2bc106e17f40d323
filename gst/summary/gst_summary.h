// The monthly GST summary: the tax collected on sales (output tax) set against
// the input tax credit on purchases, head by head, with the difference and the
// bills behind each side. A quick figure for the owner, simpler than the
// returns: no notes, no charges outside the lines, no set-off.
//
// Tables read: invoices, invoice_items, sales_bills, sales_bill_items,
// customers, purchase_entries, purchase_entry_items, suppliers,
// purchase_bills, gst_month_sums. Written: gst_month_sums (monthly_page).
//
// Amounts are rupees. An invoice in another currency is converted with the
// exchange rate saved on it; one without a saved rate is left out and named.
// Sales bills, purchase entries and purchase bills in another currency are
// left out and named. An empty currency is rupees. Amounts are added exactly
// (decimal) and rounded to 2 places, half to even, only where a figure of the
// result is made: each bill's heads, each side's sums of the unrounded bill
// values, the tax of a bill from its rounded heads, and the difference from
// the rounded sides.
//
// Reads (and keeps) through the caller's connection; otherwise thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "records/base/bill_totals.h"

namespace vl::gst {

struct MonthBounds {
    std::string start, end;  // YYYY-MM-DD
    std::string label;       // "November 2026"
};
// The bounds of a month key YYYY-MM. Throws std::invalid_argument for text
// that is not a real month in that form (2026-13, 2026-1).
MonthBounds month_bounds(std::string_view month);

// One bill on one side of the summary.
struct SummaryBill {
    std::string date, number;
    std::string entry_no;  // purchase entries only: the entry's own number (may be empty)
    std::string party, gstin;
    // "Tax invoice", "Export invoice", "Sales bill", "Purchase" or "Purchase bill".
    std::string kind;
    Decimal taxable, cgst, sgst, igst, tax;  // 2 places
};

struct SummarySide {
    Decimal taxable, cgst, sgst, igst, tax;  // 2 places
    std::vector<SummaryBill> bills;
};

struct TaxDifference {
    Decimal cgst, sgst, igst, tax;  // sales less purchases, 2 places
};

struct MonthlyGstSummary {
    std::string month, label, start, end;
    SummarySide sales, purchases;
    TaxDifference difference;
    std::vector<std::string> skipped;  // one sentence per bill left out
};

// The summary of the company's month, every bill read. Throws
// std::invalid_argument as month_bounds, DbError for an engine failure.
MonthlyGstSummary monthly(Db& db, int64_t company_id, std::string_view month);

// The places [first, last) of one side's list of bills.
struct ListStretch {
    size_t first = 0, last = 0;
};
// Told the lengths of the sales and the purchases lists, which stretch of
// each to read.
using PickStretches = std::function<std::pair<ListStretch, ListStretch>(size_t sales, size_t purchases)>;

// The month as its page shows it: every figure of the whole month (the
// sides' sums, the difference, the bills left out) and, of each side's list,
// the bills of the stretch `pick` chose.
struct SummaryPage {
    MonthlyGstSummary summary;  // each side's `bills`: its stretch only
    size_t sales_count = 0, purchases_count = 0;  // the whole lists' lengths
};
// The month's figures come from what is kept of it (`gst_month_sums`: the
// sides' unrounded sums, the sentences of the bills left out and the number
// of bills each kind lists), and only the chosen stretches' bills are read.
// A month not kept (never read, or a write to one of its bills dropped it)
// is read in full as monthly() reads it, under the write lock, and kept;
// nothing is kept inside the caller's transaction, on a read-only connection
// or when another writer holds the lock past the wait. The figures are
// monthly()'s to the paisa. Throws as monthly().
SummaryPage monthly_page(Db& db, int64_t company_id, std::string_view month, const PickStretches& pick);

// A typed tax row of a legacy single-line bill (`taxes_json`), read leniently
// (see records/base/bill_totals.h).
using TaxRow = bill_totals::TaxRow;
inline std::vector<TaxRow> tax_rows(std::string_view raw) { return bill_totals::readable_tax_rows(raw); }

struct TaxHeads {
    Decimal cgst, sgst, igst;  // unrounded
};
// The tax of the rows on a base amount (base x rate / 100 each): to CGST when
// the name contains "cgst" in any letter case, else to SGST when it contains
// "sgst", else to IGST (so IGST, UTGST, Cess and anything else).
TaxHeads split_legacy(const Decimal& base, const std::vector<TaxRow>& rows);

}  // namespace vl::gst
