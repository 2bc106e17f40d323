// How a sentence quotes a person's text: the first 60 characters, never a
// piece of a character, then "…"; the plain searches for words and parts;
// and the core's refusals fed texts of a million characters stay short.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/base/text_find.h"
#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/numcheck.h"
#include "tests/support/long_words.h"

namespace vl {
namespace {

// The three UTF-8 bytes of "…", which count as one character.
const std::string kMore = "\xE2\x80\xA6";

// The limit counts characters, not bytes. Each Tamil letter here takes three bytes, so 61 of them
// are 183 bytes and are cut to 60 letters, or 180 bytes, plus the mark. Exactly 60 characters come
// back unchanged, without a mark.
TEST(Quoting, APieceOfSixtyCharactersNeverCutInsideOne) {
    std::string tamil;
    for (int i = 0; i < 61; ++i) tamil += "\xe0\xae\x86";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Kaveri Knits", "Kaveri Knits"},
        {std::string(60, 'x'), std::string(60, 'x')},
        {std::string(61, 'x'), std::string(60, 'x') + kMore},
        {tamil, tamil.substr(0, 180) + kMore},
        {tamil.substr(0, 180), tamil.substr(0, 180)},
        {std::string(59, 'x') + "\xe2\x82\xb9\xe2\x82\xb9", std::string(59, 'x') + "\xe2\x82\xb9" + kMore},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(text::clip(text), quoted) << text.size();
    EXPECT_EQ(text::clip("abcdef", 3), "abc" + kMore);
}

// A word matches only where no word character touches it on either side. The underscore is one, so
// "_stoi" does not match. word_starts and word_ends take a position in the text: "ab" has a word
// end at 2, its very end, but "a_" has none at 1.
TEST(Quoting, WordsAndPartsAreFoundAlongTheText) {
    EXPECT_TRUE(text::has_word("call stoi(x)", {"stol", "stoi"}));
    EXPECT_FALSE(text::has_word("restoi stoix _stoi", {"stoi"}));
    EXPECT_TRUE(text::has_word("\xC3\xA9stoi", {"stoi"})) << "a letter outside ASCII is no word character";
    EXPECT_FALSE(text::has_word("", {"stoi"}));
    EXPECT_TRUE(text::has_any("disk I/O error", {"timed out", "I/O"}));
    EXPECT_FALSE(text::has_any("disk", {"timed out", "I/O"}));
    EXPECT_TRUE(text::starts_any_case("GRAND total", "grand Total"));
    EXPECT_FALSE(text::starts_any_case("gran", "grand"));
    EXPECT_TRUE(text::word_starts("a b", 2));
    EXPECT_FALSE(text::word_starts("ab", 1));
    EXPECT_TRUE(text::word_ends("ab", 2));
    EXPECT_FALSE(text::word_ends("a_", 1));
}

// A sentence's text: the refusal `call` throws, or empty when it throws none.
template <class Call>
std::string sentence_of(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        // Copied into a string here, because the text behind what() goes away with the exception.
        return e.what();
    }
    return {};
}

TEST(Quoting, RefusalsOfAMillionCharactersStayShort) {
    for (const auto& [kind, word] : test::long_words()) {
        SCOPED_TRACE(kind);
        const std::string piece = text::clip(word);
        // Sixty characters of the word and the mark.
        EXPECT_EQ(text::char_count(piece), 61u);
        // rfind with position 0 tests only the beginning, so it does not search the whole piece.
        EXPECT_EQ(piece.rfind(word.substr(0, 20), 0), 0u);
        const std::string item = "Item " + word;
        for (const std::string& said : {sentence_of([&] { numcheck::guard(Number("x"), Number(1.0), item); }),
                                        sentence_of([&] { numcheck::guard_line(Number(1.0), Number("x"), item); }),
                                        sentence_of([&] { numcheck::guard_total(Number("x"), item); }),
                                        sentence_of([&] { numcheck::guard_value(Number("x"), item); }),
                                        sentence_of([&] { Decimal::from_text("x" + word); })}) {
            // An empty sentence means the call refused nothing, which the length check alone would
            // let pass.
            EXPECT_FALSE(said.empty());
            EXPECT_LT(said.size(), 200u);
            EXPECT_NE(said.find(kMore), std::string::npos);
        }
        // The word sits at the very end, and the next search finds nothing, so both have to go
        // through the whole long text.
        EXPECT_TRUE(text::has_word(word + " stoi", {"stoi"}));
        EXPECT_FALSE(text::has_any(word, {"timed out"}));
    }
}

}  // namespace
}  // namespace vl
