// The primitives every reader of users' own invoice and challan workbooks
// shares: the text of a cell, its normalised form for pattern matching,
// amounts, quantities with units, dates, and document numbers written beside
// a date. Workbooks are laid out by hand, so every function here takes what
// a person may have typed and never fails: what cannot be read is the empty
// text or no value, and the caller decides what that means.
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "exchange/reader/cell.h"

namespace vl::workbooks {

using filereader::Cell;

// A grid row is cut or padded to this many cells.
inline constexpr int MAX_COLS = 40;
// Rows read from one sheet at most.
inline constexpr int MAX_SHEET_ROWS = 3000;
// Characters of one cell's text that the readers look at. A workbook cell may
// hold 32767 (and a hand-made file any number); nothing an invoice states
// needs more than this.
inline constexpr size_t MAX_CELL_TEXT = 4000;

// The text form of a value the way the workbooks' first readers wrote it:
// whole numbers as digits, fractional ones in their shortest form ("1250.0",
// "1e-05", "1e+16"), "True"/"False", dates "YYYY-MM-DD", date-times
// "YYYY-MM-DD HH:MM:SS", times "HH:MM:SS"; every run of white space (the
// no-break space included) made one space, trimmed.
std::string text(const Cell& c);
std::string text(std::string_view s);
inline std::string text(const std::string& s) { return text(std::string_view(s)); }
inline std::string text(const char* s) { return text(std::string_view(s)); }
// The same for a double alone, without white-space work.
std::string shortest_number_text(double d);

// `text`, lower-cased, everything but a-z, 0-9, "%", "/", "#", "&" and the
// space made a space, spaces collapsed and trimmed.
std::string norm(const Cell& c);
std::string norm(std::string_view s);
inline std::string norm(const std::string& s) { return norm(std::string_view(s)); }
inline std::string norm(const char* s) { return norm(std::string_view(s)); }

// An amount out of a messy cell ("Rs. 1,250/-", "(100)", "27,784.8KG").
std::optional<double> number(const Cell& c);

struct QtyUnit {
    std::optional<double> quantity;
    std::string unit;
};
// The quantity of a cell and the unit written after it ("12 BALES").
QtyUnit qty_unit(const Cell& c);

struct DescQty {
    std::string description;
    std::optional<double> quantity;
    std::string unit;
};
// A quantity and unit at the end of a description ("COTTON YARN 27,784.8 KGM").
DescQty split_qty_from_description(std::string_view s);
// The unit a quantity column's heading names, as written ("Qty (Pcs)" gives
// "Pcs", "Quantity in Kgs" "Kgs"), or empty.
std::string unit_in_heading(std::string_view heading);

// "YYYY-MM-DD" of a date in any of the ways people write one, day first;
// the empty text when none reads.
std::string parse_date(const Cell& c);
// Whether the text is a date and nothing else.
bool is_just_date(std::string_view s);
// A document number freed of "Dt." and a date written after it.
std::string clean_number_text(const Cell& c);

// ---- small text helpers shared by the rooms of the reader ----
// The first `n` characters (code points) of UTF-8 text.
std::string cut(std::string_view s, size_t n);
// Number of code points.
size_t length(std::string_view s);
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Trims the given characters from both ends.
std::string strip(std::string_view s, std::string_view chars = " \t\r\n\f\v");
bool blank(std::string_view s);

}  // namespace vl::workbooks
