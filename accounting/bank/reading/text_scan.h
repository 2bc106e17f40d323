// The pieces of statement text: amounts as statements print them, and the
// statement date a text line begins with. Internal to the reading room.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::accounting::bank::scan {

// An amount printed in statement text: a number with a decimal point and one
// or two decimals, with comma groups (1,00,000.00 and 100,000.00) or plain
// digits, not directly after a digit, '.' or ',' nor directly before a digit,
// optionally followed, after blanks, by a marker Cr, Dr, CR or DR.
struct TextAmount {
    size_t begin = 0, end = 0;  // of the number and its marker
    std::string number;         // as printed, without the marker
    char marker = 0;            // 'C', 'D' or 0
};
std::vector<TextAmount> amounts(std::string_view text);
// The first amount in text[from, from + length).
std::optional<TextAmount> first_amount(std::string_view text, size_t from, size_t length);
// Whether the whole (trimmed) text is one such amount.
bool is_one_amount(std::string_view text);

// The length of the statement date at the start of `text` (blanks before it
// included), or 0: day, month and year of 1-2, 1-2 and 2-4 digits separated by
// '/', '.' or '-', or a day, a blank or hyphen, a month word of 3 to 9
// letters, blanks, hyphens or commas and a year of 2-4 digits; ending at a
// word boundary. `date` gets the date's text.
size_t leading_date(std::string_view text, std::string* date = nullptr);

}  // namespace vl::accounting::bank::scan
