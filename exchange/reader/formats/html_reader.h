// Tables of a web page (HTML), read with a small tolerant tokenizer: tags,
// attributes, text, comments and character references, with no tree built.
//
// Rules: a stack of open tables; <tr> adds a row to the innermost table;
// <td>/<th> adds a row when that table has none, then opens a new cell
// buffer (discarding one still open) with its colspan (digits below 30, else
// 1); <br> in a cell adds a blank; the end of a cell adds its text (white
// space runs made one blank, trimmed, null when empty) and colspan - 1 null
// cells to the last row of the innermost table; </table> pops the innermost
// table, keeping its rows that hold a filled cell. Tables finish in the order
// of their end tags; a table never closed is lost. Script and style contents
// are not text.
#pragma once

#include <string_view>

#include "exchange/reader/cell.h"

namespace vl::filereader {

// Sheets "Table 1", "Table 2", ... Throws ReadProblem "No table was found in
// this web page (HTML) file." when none has a row, the too-many-cells
// sentence past `limits`, and kTooDeep for tables nested past MAX_NESTING.
Sheets read_html(std::string_view data, CellLimits limits);

// The text with character references (&amp; &#233; &#x20AC; and the common
// named ones) decoded.
std::string decode_entities(std::string_view text);

}  // namespace vl::filereader
