// Outward supplies of a return period and the GSTR-1 return made from them.
//
// `outward` collects every sales document (invoices, sales bills) and every
// sales-side credit or debit note of the dates asked for, turns each stored
// line into a rupee supply line, and notes the cancelled numbers, the
// delivery challans and the documents it had to leave out. `gstr1` sorts that
// collection into the GSTR-1 tables (B2B, B2C large, B2C small, exports,
// notes to registered and unregistered parties, nil rated supplies, the HSN
// summary and the summary of documents issued) and lists what must be fixed
// before filing. GSTR-3B reads the same collection.
//
// Tables read: companies (the row given), sales_bills, sales_bill_items,
// customers; invoices, notes and delivery challans through their stores.
// Nothing is written.
//
// Amounts are rupees. A document in another currency is converted line by
// line with the exchange rate saved on it; one without a saved rate is left
// out and named in `skipped`. Line amounts stay exact (decimal) and every sum
// is exact; a figure of the result is rounded to 2 places, half to even, only
// when it is made (quantities of the HSN summary to 3 places), and is then
// handed out as a double because the return file carries binary numbers.
//
// Reads through the caller's connection; otherwise pure and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"

namespace vl::gst {

// An inter-state invoice to an unregistered buyer whose value is above this
// (not equal) is a "B2C large" invoice.
inline constexpr double B2CL_LIMIT = 250000.0;
// Document and note numbers the return accepts (whole text): 1 to 16 letters,
// digits, "/" or "-".
inline constexpr std::string_view INVOICE_NO_RE = "[A-Za-z0-9/-]{1,16}";
bool invoice_no_ok(std::string_view number);

// One line of a document in rupees (unrounded, exact).
struct SupplyLine {
    std::string hsn;   // white space removed; empty when none
    std::string desc;  // first 100 characters
    std::string unit;  // as stored
    std::string uqc;   // stored UQC, else guessed from the unit, else "OTH"
    Decimal qty, rate, taxable, cgst, sgst, igst;  // rate in percent
};

// An invoice or a sales bill.
struct SalesDoc {
    std::string kind;  // "invoice" or "sales_bill"
    int64_t id = 0;
    std::string number, date;
    std::string gstin;  // trimmed, capitals; may be empty
    std::string party, state;
    std::string pos;  // two-digit place-of-supply code; the company's when unknown
    bool is_export = false;
    std::string export_type;  // "EXPWP" or "EXPWOP" on export invoices, else empty
    std::string port, sb_no, sb_date;
    std::vector<SupplyLine> items;
    Decimal extra;  // charges outside the lines, rupees
    std::string currency;
    std::string seller_code;
    bool inter = false;
    Decimal value;  // lines with their taxes plus `extra`, 2 places
};

// A credit or debit note of the sales side.
struct SalesNote {
    int64_t id = 0;
    std::string number, date;
    std::string type;  // "C" credit, "D" debit
    std::string orig_no, orig_date;
    std::string gstin, party, state;
    std::string pos;
    bool is_export = false;
    bool inter = false;
    std::vector<SupplyLine> items;
    Decimal value;  // lines with their taxes, 2 places
    std::string reason;
};

struct ChallanRef {
    std::string number, reason;
};

struct OutwardSupplies {
    std::vector<SalesDoc> docs;    // invoices (date, id), then sales bills (date, id)
    std::vector<SalesNote> notes;  // date, id
    std::vector<std::string> cancelled;  // cancelled invoice numbers, then cancelled sales bill numbers
    std::vector<ChallanRef> challans;    // by number
    std::vector<std::string> skipped;    // one sentence per document left out
    std::string seller_code;             // the company's state code; may be empty
};

// One row per GST rate of a set of lines, sums rounded to 2 places.
struct RateGroup {
    double rt = 0, txval = 0, iamt = 0, camt = 0, samt = 0, csamt = 0;
    bool operator==(const RateGroup&) const = default;
};

// A document or note as it stands in a GSTR-1 table.
struct Gstr1Doc {
    SalesDoc doc;
    Money value;
    std::vector<RateGroup> rows;
};
struct Gstr1Note {
    SalesNote note;
    Money value;
    std::vector<RateGroup> rows;
};

struct B2csRow {
    std::string pos;
    double rt = 0;
    std::string type;  // "INTER" or "INTRA"
    double txval = 0, iamt = 0, camt = 0, samt = 0;
    bool operator==(const B2csRow&) const = default;
};

struct NilValues {
    double inter_reg = 0, inter_unreg = 0, intra_reg = 0, intra_unreg = 0;
    bool operator==(const NilValues&) const = default;
};

struct HsnRow {
    std::string hsn, desc, uqc;
    double rate = 0, qty = 0, val = 0, taxable = 0, igst = 0, cgst = 0, sgst = 0;
    bool operator==(const HsnRow&) const = default;
};

struct DocRange {
    std::string from, to;
    int total = 0, cancelled = 0, net = 0;
    bool operator==(const DocRange&) const = default;
};
struct DocBlock {
    int num = 0;  // 1, 4, 5, 9, 10 or 12
    std::string name;
    std::vector<DocRange> ranges;
    bool operator==(const DocBlock&) const = default;
};

struct Gstr1Totals {
    double b2b = 0, b2cl = 0, b2cs = 0, exports = 0;
    bool operator==(const Gstr1Totals&) const = default;
};

struct Problem {
    std::string level;  // "error" or "warning"
    std::string where;  // "Company", "Left out", "Invoice INV1", "Credit note CN1", ...
    std::string text;
    bool operator==(const Problem&) const = default;
};

struct Gstr1Result {
    std::string period, label, start, end;  // start, end YYYY-MM-DD
    int months = 1;
    std::vector<Gstr1Doc> b2b, b2cl, exports;
    std::vector<B2csRow> b2cs;
    std::vector<Gstr1Note> cdnr, cdnur;
    NilValues nil;
    std::vector<HsnRow> hsn;
    std::vector<DocBlock> documents;
    Gstr1Totals totals;
    std::vector<std::string> skipped;
    std::string seller_code;
    int invoice_count = 0;
    std::vector<Problem> problems;  // errors first
    int error_count() const;
};

// The two-digit state code of a party from its GSTIN (when it begins with a
// known code) or its state text (a code, or a state name); empty when neither
// tells. Known codes: the GST state table with 96 and 97.
std::string party_state_code(std::string_view state, std::string_view gstin);

// The company's outward supplies from `start` to `end` (YYYY-MM-DD, both
// included). `company` is the companies row (id, gst, gst_state). Throws
// DbError for an engine failure.
OutwardSupplies outward(Db& db, const Row& company, std::string_view start, std::string_view end);

// The GSTR-1 of a period key (YYYY-MM or YYYY-Qn). Throws
// std::invalid_argument for a bad period (as period_bounds), DbError for an
// engine failure.
Gstr1Result gstr1(Db& db, const Row& company, std::string_view period);

// The problems of collected supplies, errors first, each group in the order
// found. `result` is not read; GSTR-3B passes none.
std::vector<Problem> check_gstr1(const Row& company, const OutwardSupplies& data,
                                 const Gstr1Result* result = nullptr);

// Rate groups of lines, ascending by rate.
std::vector<RateGroup> rate_groups(const std::vector<SupplyLine>& lines);
// A line at rate 0 without tax, on a document that is not an export.
bool is_nil(const SupplyLine& line, bool is_export = false);

// Table 13 of the return from collected supplies.
std::vector<DocBlock> document_summary(const OutwardSupplies& data);

}  // namespace vl::gst
