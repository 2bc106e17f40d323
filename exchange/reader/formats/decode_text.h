// Text of bytes in whatever encoding they have, for the text, HTML and JSON
// readers and the sniffing of text files. First rule that applies:
//   1. FF FE or FE FF: UTF-16 with that byte order mark (the mark dropped);
//   2. EF BB BF: those bytes dropped, the rest UTF-8;
//   3. longer than 3 bytes with the second and fourth bytes zero: UTF-16
//      little-endian without a mark (as Tally writes it);
//   4. strict UTF-8 when the whole decodes; otherwise Windows-1252.
// Undecodable units and bytes become U+FFFD. The result is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vl::filereader {

std::string decode_text(std::string_view data);

// The bytes read as Windows-1252 (bytes the code page leaves undefined
// become U+FFFD).
std::string decode_cp1252(std::string_view data);
// UTF-16 little-endian units without a mark (unpaired surrogates and an odd
// last byte become U+FFFD).
std::string decode_utf16le(std::string_view data);
// The bytes read as UTF-8, each byte that starts no valid sequence becoming
// U+FFFD. Used by readers that chose UTF-8 from a file's first part and meet
// a bad byte further on.
std::string decode_utf8_lossy(std::string_view data);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);

// When the bytes need no change to be the decoded text (valid UTF-8 without
// a mark, or after one), the text as a view into them; otherwise false. Lets
// large files be read without a copy.
bool decoded_in_place(std::string_view data, std::string_view& text);
// The decoded text: a view into the bytes themselves when they need no
// change, else into `owned`, which then holds the decoded copy.
std::string_view decoded_text(std::string_view data, std::string& owned);

}  // namespace vl::filereader
