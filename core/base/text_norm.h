// Small text helpers shared by the name comparisons of the GST, numbering and
// location helpers. All work on UTF-8; invalid UTF-8 is treated byte by byte so
// nothing here throws on odd input. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::text {

// True for the code points a person's typing may leave as blanks: the ASCII
// controls \t \n \v \f \r and \x1c-\x1f, space, NEL, NBSP and the Unicode space
// separators (U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_space(char32_t cp);

// The text without leading and trailing blanks (is_space).
std::string_view trim(std::string_view s);

// Every run of blanks made one space, then trimmed.
std::string collapse_spaces(std::string_view s);

// Every blank removed.
std::string remove_spaces(std::string_view s);

// Number of code points.
size_t char_count(std::string_view s);

// At most `n` code points from the start.
std::string_view cut_chars(std::string_view s, size_t n);

// How many characters of a text a person typed or uploaded a sentence quotes.
inline constexpr size_t kQuotedChars = 60;

// At most `max_chars` code points of `s`, with "…" in place of a cut-off
// rest: how a sentence quotes a person's text, which may be one cell or
// field of a million characters. Never cuts inside a UTF-8 sequence.
std::string clip(std::string_view s, size_t max_chars = kQuotedChars);

// Full Unicode case folding ("Straße" and "STRASSE" fold alike); ASCII fast path.
std::string casefold(std::string_view s);

// Unicode lower-casing (not folding: "ß" stays "ß").
std::string lower(std::string_view s);

// ASCII-only case changes; other bytes are kept.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// A whole number as a person types it in a field (blanks around it allowed,
// at most 18 digits, no sign), or none.
std::optional<int64_t> whole_number(std::string_view s);

// Case-insensitive equality under full case folding.
bool iequal_fold(std::string_view a, std::string_view b);

}  // namespace vl::text
