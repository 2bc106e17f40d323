// The records of a JSON file: the biggest list of objects in the document,
// flattened into one sheet "Data" (a heading row of column names, then one
// row per record).
//
// The search: a non-empty list whose items are all objects is taken whole;
// any other list is searched in its first 50 items; an object is searched in
// all its values, in key order, when it lies less than 6 levels deep; the
// longest list found wins, the first on equal length. Lists nested deeper
// than 200 levels are not searched (a hostile file cannot exhaust the stack).
// A document whose tree would take more than the limits' bytes is refused
// before its tree is built.
//
// Flattening: an inner object becomes columns named by the key path joined
// with "." (an empty one gives no column); a list inside an inner object is
// one cell holding its JSON text; a list value is one text of its first 20
// items joined with "; " (an object item as its values' texts joined with
// blanks, text as it is, numbers in their shortest form, true / false, null
// as empty text); any other value goes into its cell unchanged.
#pragma once

#include <string_view>

#include "exchange/reader/cell.h"

namespace vl::filereader {

// Throws ReadProblem "This JSON file is not valid, so it could not be read.",
// "No list of records was found in this JSON file.", or the too-many-cells
// sentence past `limits`.
Sheets read_json(std::string_view data, CellLimits limits);

}  // namespace vl::filereader
