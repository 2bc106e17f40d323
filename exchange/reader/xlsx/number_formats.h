// What a cell's number format says its number is: a plain number, a date or
// date-time, a time of day, or an elapsed time. Built-in format ids and the
// workbook's own format codes are both read.
#pragma once

#include <string_view>

namespace vl::filereader::xlsx {

enum class NumberKind { Number, Date, Time, Elapsed };

// The kind a format code gives. Quoted text, escaped characters, fill and
// padding characters and bracketed parts (colours, locales) are ignored;
// [h], [m] and [s] make an elapsed time. Only the first section (before ";")
// counts.
NumberKind kind_of_code(std::string_view code);

// The kind of a built-in format id (14-22, 27-36, 45-47 and 50-58 are dates
// and times), or Number for any other id.
NumberKind kind_of_builtin(int id);

}  // namespace vl::filereader::xlsx
