// The part of the outward supplies that GSTR-3B and GSTR-9 add up: each sales
// document's and sales note's lines in rupees with the flags the tables sort
// by. Made from the outward collection of GSTR-1 so that both returns count
// the very same lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::gst {

struct OutLine {
    Decimal taxable, igst, cgst, sgst;
    bool nil = false;  // nil rated: not an export, rate 0 and no tax
};
struct OutDoc {
    std::string date;
    bool is_export = false;
    bool inter = false;
    bool registered = false;  // the buyer's GSTIN is a valid GSTIN
    std::string pos;          // place of supply, two-digit state code
    std::vector<OutLine> lines;
};
struct OutNote {
    std::string date;
    bool is_export = false;
    int sign = -1;  // -1 credit note, +1 debit note
    std::vector<OutLine> lines;
};
struct OutwardView {
    std::vector<OutDoc> docs;
    std::vector<OutNote> notes;
    std::vector<std::string> skipped;
    int errors = 0;  // errors the GSTR-1 checks find (only when asked for)
};

// The company's sales documents and notes dated from `start` to `end`, both
// included. With `with_checks` the GSTR-1 checks run and `errors` counts
// their errors. Throws DbError for an engine failure.
OutwardView read_outward(Db& db, const Row& company, std::string_view start, std::string_view end,
                         bool with_checks);

}  // namespace vl::gst
