// Texts of a million characters, as one long cell of an upload or one long
// form field may hold: the same letter, digits, and words of letters, digits,
// dots and a rupee sign between blanks. Made once and shared.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vl::test {

// ("letters" | "digits" | "mixed", the text), each of 1,000,000 characters.
const std::vector<std::pair<std::string, std::string>>& long_words();

}  // namespace vl::test
