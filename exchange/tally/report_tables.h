// Tally reports saved as Excel, CSV, JSON, HTML or PDF: the tables such a
// file prints, turned into the same import records the Tally XML reader
// gives, so one preview, duplicate check, import and undo take them all.
//
// Such a file holds only what the report prints and names no company: every
// record carries the empty company key. Which table is a list of ledgers, of
// stock items or of vouchers (a Day Book, a sales or purchase register, a
// ledger report) is found from its heading row: each field has heading
// synonyms in order of preference, and the most specific fields take their
// columns first. Voucher rows are grouped by (date, type, number); a row
// without date, type and number continues the voucher above it.
//
// Single rows never stop the reading: unusable vouchers become `errors` or
// `skipped` lines. Pure functions; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/reader/cell.h"
#include "exchange/records/records.h"

namespace vl::exchange::tally::tables {

// Field name -> zero-based column.
using FieldMap = std::map<std::string, int>;

// The heading synonyms of every field (normalised), in order of preference.
const std::vector<std::pair<std::string, std::vector<std::string>>>& HEADERS();

// The fields of a heading row: each takes, in a fixed order (the most
// specific first), the free column whose synonym ranks earliest.
FieldMap header_map(const filereader::CellRow& row);
// "ledgers", "items", "vouchers", or empty for no kind.
std::string classify(const FieldMap& map);

struct Table {
    int heading_row = 0;
    FieldMap fields;
    std::string kind;
};
// The first row among the first `limit` whose heading map has a kind (at
// least two filled cells); none when no such row.
std::optional<Table> find_table(const std::vector<filereader::CellRow>& rows, int limit = 25);

// Cell values.
// The cell as text: a whole-valued decimal without decimals, runs of blanks made one.
std::string cell_text(const filereader::Cell& cell);
// An amount: commas, the rupee sign, "Rs." and a trailing Dr / Cr dropped;
// else the first number in the text; else 0.
double amount_of(const filereader::Cell& cell);
// +1 for the word dr or debit, -1 for cr or credit, else 0.
int side_of(std::string_view text);
// The ISO date of a cell, or none.
std::optional<std::string> date_of(const filereader::Cell& cell);
// A GST rate snapped to the standard ones; none for no number or zero.
std::optional<double> gst_value(std::string_view text);
// (the books' group code, the own group) of a group name as a report prints it.
std::pair<std::string, std::string> group_code(std::string_view name);
// "sales", "purchase", "receipt", "payment", "contra", "journal",
// "credit note", "debit note" or empty.
std::string vtype_of(std::string_view text);

// The sheets of a file of the file reader's kind: for a PDF its ruled tables
// as one sheet "PDF", else its text lines split at wide gaps. Throws
// ReadProblem (a picture, a locked PDF, an unreadable file).
filereader::Sheets sheets_of(std::string_view filename, std::string_view data, std::string_view kind,
                             const std::string& password = {});

// Every record of the file, ledgers tables first, then items, then
// vouchers, handed on as they are made. `kind` empty: sniffed. A CSV file
// with a recognised heading is read in passes over its text (report_text.h),
// any other file as whole sheets. Throws ReadProblem when the file cannot be
// read or holds no recognised table.
void iter_read(std::string_view filename, std::string_view data, const std::string& password, std::string_view kind,
               const RecordSink& sink);

inline constexpr const char* NO_TABLE =
    "No ledgers, stock items or vouchers were found in the tables of this file. In Tally export the masters (List "
    "of Accounts / Stock Items) or the Day Book as XML: it holds the complete data.";
inline constexpr const char* PICTURE =
    "A picture of a Tally report cannot be imported. Export the report from Tally as XML or Excel.";

}  // namespace vl::exchange::tally::tables
