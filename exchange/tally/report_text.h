// A Tally report saved as CSV, read from its text in passes instead of as a
// whole sheet (see report_text.cpp).
#pragma once

#include <string_view>

#include "exchange/records/records.h"

namespace vl::exchange::tally::tables {

// The records of CSV text whose first 25 rows hold a recognised heading,
// exactly as iter_read gives them from the whole sheet; false, with nothing
// handed on, when no heading is there (the whole read then finds the
// sentence). Throws ReadProblem "The file is empty." for blank text, and the
// too-many-cells sentence when vouchers that are not complete yet hold more
// than a whole read may.
bool read_text_report(std::string_view data, const RecordSink& sink);

}  // namespace vl::exchange::tally::tables
