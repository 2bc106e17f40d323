// Checks and clean-ups of typed form values, written by hand.
//
// std::regex is not used for anything a request can reach: its matcher
// recurses once per character, so a long enough value overflows the stack and
// ends the program. Every check here looks at the length first and then walks
// the text once. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vl::web {

// Longest e-mail address accepted (the SMTP path limit).
inline constexpr size_t kMaxEmailBytes = 254;
// Longest server address accepted in a settings form.
inline constexpr size_t kMaxAddressBytes = 2048;

// The one check of an e-mail address, for every address the program takes.
//   Typed (every form field): "local@domain.tld": one '@' with text before
//     it, no white space (ASCII or other), a dot inside the domain with text
//     on both sides; at most kMaxEmailBytes bytes, the local part at most 64.
//   Recipient (the statement mailed to a customer, stricter): 1 to 64
//     characters other than white space, '@', '<', '>', ',', ';' and quotes,
//     then '@', then 1 to 190 such characters, a '.' and at least two ASCII
//     letters to the end.
enum class EmailRule { Typed, Recipient };
bool email_address(std::string_view s, EmailRule rule = EmailRule::Typed);

// "https://host" or "https://host:port" and nothing more: the host of ASCII
// letters, digits, dots and dashes, the port 1-65535.
bool https_origin(std::string_view s);

// ASCII letters and digits plus the characters of `extra`, between `min` and
// `max` bytes. `lowercase_only` refuses capital letters.
bool word_of(std::string_view s, size_t min, size_t max, std::string_view extra, bool lowercase_only = false);

// "#" and six hexadecimal digits.
bool hex_colour(std::string_view s);

// A whole number of `min` to `max` ASCII digits.
bool digits(std::string_view s, size_t min, size_t max);

// The text as a form field keeps it: invalid UTF-8 replaced by U+FFFD, NUL and
// the other control characters (C0 but tab, line feed and carriage return;
// DEL; C1; the bidirectional marks, embeddings, overrides and isolates)
// removed. Text that needs nothing comes back unchanged.
std::string clean_text(std::string_view s);

// An e-mail address field's value: as clean_text, but every control
// character becomes a blank instead of going. A NUL inside an address must
// not join its two halves into another address; the blank makes every
// address check refuse it.
std::string clean_address_text(std::string_view s);
// Whether a form field holds an e-mail address: its name is "to" or ends in
// "email" ("email", "bill_to_email", "test_email").
bool holds_email_address(std::string_view field_name);

// A name or other one-line value: clean_text, every run of blanks (line
// breaks and tabs included) made one space, trimmed.
std::string one_line(std::string_view s);

}  // namespace vl::web
