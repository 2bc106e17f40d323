// Plain scans of cell text for the workbook readers: words, prefixes and
// runs of characters looked for one character after the other. A person's
// cell may hold a whole book pasted in; these take time in step with the
// text and never call themselves again for each character of it, so no cell
// can exhaust the stack of the thread that reads it.
//
// Everything works on bytes. The letters compared are ASCII (the texts the
// readers look for are), so a case-free test lower-cases its text with
// `lower` (cells.h) first; a word character is an ASCII letter, digit or
// "_", a space one of " \t\n\v\f\r".
//
// Pure functions, safe from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vl::workbooks::scan {

using Words = std::initializer_list<std::string_view>;
using WordList = std::vector<std::string>;

bool is_digit(char c);
bool is_letter(char c);
bool is_word(char c);
bool is_space(char c);
// "\n" or "\r": where a line of a cell ends.
bool is_line_break(char c);
// "-", "/" or ".": between the numbers of a date.
bool is_date_sep(char c);

// Whether a word starts or ends at byte `i`: a word character on one side
// of it and none (or the text's end) on the other.
bool boundary(std::string_view s, size_t i);
// The first position from `i` on whose character is not of the kind.
size_t skip(std::string_view s, size_t i, bool (*kind)(char));
// The length of the run of the kind's characters starting at `i`, counted
// up to `most`.
size_t run(std::string_view s, size_t i, bool (*kind)(char), size_t most = std::string_view::npos);

bool starts(std::string_view s, std::string_view w, size_t at = 0);
bool starts_any(std::string_view s, Words ws);
bool starts_any(std::string_view s, const WordList& ws);
// `s` begins with `w` and a word ends right after it.
bool starts_word(std::string_view s, std::string_view w);
bool starts_word_any(std::string_view s, Words ws);
bool starts_word_any(std::string_view s, const WordList& ws);
bool equals_any(std::string_view s, Words ws);
bool equals_any(std::string_view s, const WordList& ws);
bool contains_any(std::string_view s, Words ws);
bool contains_any(std::string_view s, const WordList& ws);
// `w` stands in `s` as a word: a word boundary before and after it.
bool has_word(std::string_view s, std::string_view w);
bool has_word_any(std::string_view s, Words ws);
// `w` stands in `s` with a word boundary right before it.
bool has_word_start_any(std::string_view s, Words ws);
// `w` stands in `s` with a word boundary right after it.
bool has_ending(std::string_view s, std::string_view w);
bool has_ending_any(std::string_view s, const WordList& ws);

// One of `firsts` and, later on the same line, one of `seconds`.
bool followed_on_line(std::string_view s, Words firsts, Words seconds);
// One of the words standing as a word with none of `after` later on its line.
bool word_not_followed_on_line(std::string_view s, Words words, Words after);

// Dates written with digits, read from byte `i`: the end of the date, or 0.
// Day first: one or two digits, "-", "/" or ".", one or two digits, a
// separator and two to four digits ("5/4/2026", "05-04-26").
size_t day_first_date_end(std::string_view s, size_t i);
// Year first: four digits, a separator, one or two digits, a separator and
// one or two digits ("2026-04-05").
size_t year_first_date_end(std::string_view s, size_t i);

// The matches of a search in `s`, read from the left: `match(i)` gives the
// length of the match that starts at byte `i` (0 when none starts there);
// after a match the search goes on at its end.
using MatchAt = std::function<size_t(size_t i)>;
void for_each_match(std::string_view s, const MatchAt& match, const std::function<void(size_t at, size_t n)>& visit);
// `s` with each match made `with`.
std::string replaced(std::string_view s, const MatchAt& match, std::string_view with = {});

// Every text made of one piece of each list, in order: {{"a", "b"}, {"c"}}
// gives "ac" and "bc". For the few spellings a label may have.
WordList forms(std::initializer_list<Words> parts);

}  // namespace vl::workbooks::scan
