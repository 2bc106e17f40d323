// The rows of a recognised report table turned into records one at a time:
// shared by the reading of whole sheets (report_tables.cpp) and the reading
// of a CSV report in passes over its text (report_text.cpp), so both give
// the same records and sentences in the same order.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exchange/reader/cell.h"
#include "exchange/records/records.h"
#include "exchange/tally/report_tables.h"

namespace vl::exchange::tally::tables {

// What one read of a file hands on, and the masters it gave already.
struct Context {
    const RecordSink& sink;
    std::set<std::pair<std::string, std::string>> masters_seen;  // (kind, casefolded name)
};

// One row below the heading of a ledgers table of a sheet titled `title`.
void ledger_row(const std::string& title, const filereader::CellRow& row, const FieldMap& m, Context& ctx);
// One row below the heading of an items table.
void item_row(const filereader::CellRow& row, const FieldMap& m, Context& ctx);

// Where a row below a vouchers table's heading goes: nowhere (no text in
// it), to the voucher of the row above (no date, type or number), nowhere
// while parting from the voucher above (a type or number without a date),
// or to the voucher of its (date, type, number), which it opens when first
// seen.
struct RowPlace {
    enum Kind { Blank, Continues, Breaks, Opens } kind;
    std::string date{}, type_text{}, number{};  // Opens only
};
RowPlace place_row(const filereader::CellRow& row, const FieldMap& m);

// The rows of one voucher, in the table's order.
struct Group {
    std::string date, type_text, number;
    std::vector<const filereader::CellRow*> rows;
};
// The records of one voucher; `default_type` is the sheet title's voucher type.
void voucher_of(const Group& g, const std::string& default_type, const FieldMap& m, Context& ctx);

}  // namespace vl::exchange::tally::tables
