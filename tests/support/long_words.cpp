#include "tests/support/long_words.h"

namespace vl::test {

namespace {

constexpr size_t kChars = 1'000'000;

// `piece` repeated to kChars characters (`chars` of them in each piece).
std::string repeated(const std::string& piece, size_t chars) {
    std::string out;
    out.reserve(kChars / chars * piece.size());
    for (size_t n = 0; n < kChars; n += chars) out += piece;
    return out;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& long_words() {
    static const std::vector<std::pair<std::string, std::string>> words = {
        {"letters", std::string(kChars, 'a')},
        {"digits", repeated("0123456789", 10)},
        {"mixed", repeated("ab.cd 12\xE2\x82\xB9 ", 10)},
    };
    return words;
}

}  // namespace vl::test
