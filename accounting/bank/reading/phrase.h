// Phrases found in statement narrations and headings, in any letter case:
// the opening and closing balance phrases, the bank names and the word lists
// of the suggestions. A small pattern language, compiled once, that matches
// far faster than a regular expression per line:
//   a letter        itself, in either case
//   any other char  itself ('/', '.', ...)
//   ' '             one or more blanks
//   '~'             no blank or any number of them
//   '|'             a word boundary (between [A-Za-z0-9_] and anything else, or an end)
//   '?'             after a character or blank: that element is optional
// Pure; a Phrase is immutable after construction and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::accounting::bank {

class Phrase {
public:
    explicit Phrase(std::string_view pattern);
    // The first (leftmost) match in `text`: [begin, end), or none.
    std::optional<std::pair<size_t, size_t>> find(std::string_view text, size_t from = 0) const;
    bool in(std::string_view text) const { return find(text).has_value(); }

private:
    enum class Kind { Char, Blanks, AnyBlanks, Boundary };
    struct Element {
        Kind kind;
        char c = 0;
        bool optional = false;
    };
    // The end of a match of elements[k...] starting at text[i], or npos.
    size_t match(std::string_view text, size_t i, size_t k) const;
    std::vector<Element> elements_;
};

// Any of several phrases.
class PhraseList {
public:
    PhraseList(std::initializer_list<std::string_view> patterns);
    bool in(std::string_view text) const;
    // The leftmost match of any of them.
    std::optional<std::pair<size_t, size_t>> find(std::string_view text) const;

private:
    std::vector<Phrase> phrases_;
};

// Whether c is a word character of a boundary: a letter, digit or '_' (ASCII).
inline bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The opening and closing balance phrases.
const PhraseList& opening_phrases();
const PhraseList& closing_phrases();

}  // namespace vl::accounting::bank
