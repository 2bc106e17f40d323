/*
 * Searches text for words, parts and prefixes by comparing bytes, with no copies made.
 */
#include "core/base/text_find.h"

namespace vl::text {

bool has_word(std::string_view s, std::initializer_list<std::string_view> words) {
    for (size_t i = 0; i < s.size();) {
        if (!word_char(s[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < s.size() && word_char(s[end])) ++end;
        // The whole run is compared, so "paid" is not found in "paid_up bill", whose runs are
        // "paid_up" and "bill".
        const std::string_view word = s.substr(i, end - i);
        for (auto w : words)
            if (word == w) return true;
        i = end;
    }
    return false;
}

bool has_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    // An empty part is found in every text, an empty list in none.
    for (auto p : parts)
        if (s.find(p) != std::string_view::npos) return true;
    return false;
}

bool starts_any_case(std::string_view s, std::string_view part) {
    // Keeps s[i] below within bounds.
    if (s.size() < part.size()) return false;
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < part.size(); ++i)
        if (fold(s[i]) != fold(part[i])) return false;
    return true;
}

}  // namespace vl::text
