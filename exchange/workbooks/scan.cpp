/*
 * Small text matchers working byte by byte on string views, from which callers put together their
 * label tests. The character classes feed boundary(), and the word tests are plain searches with
 * boundary() checked at one end or both. The *_any forms share any_word(), and the two *_on_line
 * tests share any_line(), which confines a match to one line. Comparison is exact, so callers must
 * bring text and words to the same case first. The date functions return an end position, or 0 for
 * no match.
 */
#include "exchange/workbooks/scan.h"

#include <algorithm>

namespace vl::workbooks::scan {

namespace {

// Takes a braced list and a WordList alike, and gives false for an empty list.
template <class List>
bool any_word(const List& ws, auto&& test) {
    for (std::string_view w : ws)
        if (test(w)) return true;
    return false;
}

// Each line of `s` (the text between line breaks), until `visit` says stop.
template <class Visit>
bool any_line(std::string_view s, Visit&& visit) {
    // The last line is visited even when it is empty, so an empty text gets one visit. "\r\n"
    // counts as two breaks with an empty line between them.
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < s.size() && !is_line_break(s[end])) ++end;
        if (visit(s.substr(start, end - start))) return true;
        if (end >= s.size()) return false;
        start = end + 1;
    }
}

}  // namespace

// Plain comparisons accept bytes outside ASCII, which the <cctype> functions do not when char is
// signed. Such bytes are neither letters nor digits here, so a UTF-8 accented letter ends a word.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// True where exactly one side is a word character. The outside of the text counts as no word
// character, and a position past the end gives false.
bool boundary(std::string_view s, size_t i) {
    bool before = i > 0 && i <= s.size() && is_word(s[i - 1]);
    bool after = i < s.size() && is_word(s[i]);
    return before != after;
}

size_t skip(std::string_view s, size_t i, bool (*kind)(char)) {
    while (i < s.size() && kind(s[i])) ++i;
    return i;
}

// `most` caps the count, so a caller wanting at most two digits asks for three and knows from a
// result of 3 that the run is too long.
size_t run(std::string_view s, size_t i, bool (*kind)(char), size_t most) {
    size_t n = 0;
    while (n < most && i + n < s.size() && kind(s[i + n])) ++n;
    return n;
}

bool starts(std::string_view s, std::string_view w, size_t at) {
    // substr() throws when its start lies past the end, so `at` is tested first.
    return at <= s.size() && s.substr(at).substr(0, w.size()) == w;
}

bool starts_any(std::string_view s, Words ws) {
    return any_word(ws, [&](std::string_view w) { return starts(s, w); });
}
bool starts_any(std::string_view s, const WordList& ws) {
    return any_word(ws, [&](std::string_view w) { return starts(s, w); });
}

// A word that itself ends in a character such as "#" has its boundary only if a letter, digit or
// underscore follows.
bool starts_word(std::string_view s, std::string_view w) { return starts(s, w) && boundary(s, w.size()); }
bool starts_word_any(std::string_view s, Words ws) {
    return any_word(ws, [&](std::string_view w) { return starts_word(s, w); });
}
bool starts_word_any(std::string_view s, const WordList& ws) {
    return any_word(ws, [&](std::string_view w) { return starts_word(s, w); });
}

bool equals_any(std::string_view s, Words ws) {
    return any_word(ws, [&](std::string_view w) { return s == w; });
}
bool equals_any(std::string_view s, const WordList& ws) {
    return any_word(ws, [&](std::string_view w) { return s == w; });
}

bool contains_any(std::string_view s, Words ws) {
    return any_word(ws, [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}
bool contains_any(std::string_view s, const WordList& ws) {
    return any_word(ws, [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

bool has_word(std::string_view s, std::string_view w) {
    // An empty word would be found at every position and match at the first word edge.
    if (w.empty()) return false;
    // The search goes on after an occurrence inside a longer word: in "update date" the one at 2
    // fails and the one at 7 matches.
    for (size_t p = s.find(w); p != std::string_view::npos; p = s.find(w, p + 1))
        if (boundary(s, p) && boundary(s, p + w.size())) return true;
    return false;
}
bool has_word_any(std::string_view s, Words ws) {
    return any_word(ws, [&](std::string_view w) { return has_word(s, w); });
}

// Checks the front edge alone: "ship" is found in "shipped" but not in "worship".
bool has_word_start_any(std::string_view s, Words ws) {
    return any_word(ws, [&](std::string_view w) {
        if (w.empty()) return false;
        for (size_t p = s.find(w); p != std::string_view::npos; p = s.find(w, p + 1))
            if (boundary(s, p)) return true;
        return false;
    });
}

// Checks the back edge alone: "total" is found in "subtotal" but not in "totals".
bool has_ending(std::string_view s, std::string_view w) {
    if (w.empty()) return false;
    for (size_t p = s.find(w); p != std::string_view::npos; p = s.find(w, p + 1))
        if (boundary(s, p + w.size())) return true;
    return false;
}
bool has_ending_any(std::string_view s, const WordList& ws) {
    return any_word(ws, [&](std::string_view w) { return has_ending(s, w); });
}

bool followed_on_line(std::string_view s, Words firsts, Words seconds) {
    return any_line(s, [&](std::string_view line) {
        // Keeps the earliest end among the first words, which leaves the most line to search. With
        // "total" and "tax", "total tax" matches and "tax total" does not.
        size_t end = std::string_view::npos;
        for (std::string_view w : firsts)
            if (size_t p = line.find(w); p != std::string_view::npos) end = std::min(end, p + w.size());
        if (end == std::string_view::npos) return false;
        return any_word(seconds, [&](std::string_view w) { return line.find(w, end) != std::string_view::npos; });
    });
}

bool word_not_followed_on_line(std::string_view s, Words words, Words after) {
    return any_line(s, [&](std::string_view line) {
        // The occurrence that ends last sees the least of the line after it.
        size_t last = std::string_view::npos;
        for (std::string_view w : words) {
            if (w.empty()) continue;
            for (size_t p = line.find(w); p != std::string_view::npos; p = line.find(w, p + 1))
                if (boundary(line, p) && boundary(line, p + w.size()) &&
                    (last == std::string_view::npos || p + w.size() > last))
                    last = p + w.size();
        }
        if (last == std::string_view::npos) return false;
        // One line with nothing from `after` behind the word is enough. With "total" and "tax",
        // "total tax" alone gives false, but a second line "total" makes the result true.
        return !any_word(after, [&](std::string_view w) { return line.find(w, last) != std::string_view::npos; });
    });
}

bool is_date_sep(char c) { return c == '-' || c == '/' || c == '.'; }

namespace {

// One or two digits and a separator: where the next part starts, or 0. The
// digits are as many as stand there, so that the separator follows them.
size_t date_number_end(std::string_view s, size_t i) {
    size_t digits = run(s, i, is_digit, 3);
    // 0 can stand for failure because a success is at least i + 2.
    if (digits < 1 || digits > 2 || i + digits >= s.size() || !is_date_sep(s[i + digits])) return 0;
    return i + digits + 1;
}

}  // namespace

// For "5/4/2026" the parts start at 0, 2 and 4 and the result is 8. The year takes two to four
// digits, and neither the values nor the text around the date are checked.
size_t day_first_date_end(std::string_view s, size_t i) {
    size_t j = date_number_end(s, i);
    size_t k = j ? date_number_end(s, j) : 0;
    if (!k || run(s, k, is_digit, 2) < 2) return 0;
    return k + run(s, k, is_digit, 4);
}

size_t year_first_date_end(std::string_view s, size_t i) {
    // Asking for five digits refuses a longer number whose first four would pass as a year.
    if (run(s, i, is_digit, 5) != 4 || i + 4 >= s.size() || !is_date_sep(s[i + 4])) return 0;
    size_t k = date_number_end(s, i + 5);
    size_t last = k ? run(s, k, is_digit, 2) : 0;
    return last ? k + last : 0;
}

// Matches do not overlap, and the leftmost is taken first. A length of 0 means no match and moves
// on one byte, so the loop always ends.
void for_each_match(std::string_view s, const MatchAt& match, const std::function<void(size_t at, size_t n)>& visit) {
    for (size_t i = 0; i < s.size();) {
        if (size_t n = match(i)) {
            visit(i, n);
            i += n;
        } else {
            ++i;
        }
    }
}

std::string replaced(std::string_view s, const MatchAt& match, std::string_view with) {
    std::string out;
    // `kept` is where the text not yet copied begins. A match must not reach past the end of `s`,
    // or the last substr() would throw.
    size_t kept = 0;
    for_each_match(s, match, [&](size_t at, size_t n) {
        out.append(s.substr(kept, at - kept));
        out.append(with);
        kept = at + n;
    });
    out.append(s.substr(kept));
    return out;
}

WordList forms(std::initializer_list<Words> parts) {
    // Starts from one empty text, since the product with an empty list would stay empty. Parts
    // {"a", "b"} and {"1", ""} give "a1", "a", "b1", "b"; a part with no pieces leaves no forms at
    // all.
    WordList out{""};
    for (const Words& part : parts) {
        WordList next;
        for (const auto& head : out)
            for (std::string_view piece : part) next.push_back(head + std::string(piece));
        out = std::move(next);
    }
    return out;
}

}  // namespace vl::workbooks::scan
