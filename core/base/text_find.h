// Plain searches along a text, for the signs the program looks for in
// messages and in the cells of uploads, where one text may be a million
// characters long: each walks the text without backtracking and without
// recursion. Word characters are the ASCII letters, digits and '_'; the
// bytes of other UTF-8 characters never are. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace vl::text {

// An ASCII letter, digit or '_'.
inline bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether no word character comes right before s[i] (a word may begin there).
inline bool word_starts(std::string_view s, size_t i) { return i == 0 || !word_char(s[i - 1]); }
// Whether no word character is at s[i] (a word may end just before it).
inline bool word_ends(std::string_view s, size_t i) { return i >= s.size() || !word_char(s[i]); }

// Whether one of `words` stands in `s` as a whole word: a longest run of
// word characters equal to it (letters compared exactly).
bool has_word(std::string_view s, std::initializer_list<std::string_view> words);

// Whether `s` holds one of `parts` (compared exactly).
bool has_any(std::string_view s, std::initializer_list<std::string_view> parts);

// Whether `s` begins with `part`, ASCII letters in any case.
bool starts_any_case(std::string_view s, std::string_view part);

}  // namespace vl::text
