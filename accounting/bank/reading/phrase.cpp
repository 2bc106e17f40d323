/*
 * Finds short phrases in text with a small pattern notation in place of regular expressions. A
 * Phrase turns its pattern into a list of elements once, then `find` tries start positions from
 * left to right and `match` walks the elements recursively from each. PhraseList holds several
 * phrases and answers whether one occurs or which occurs first. The two lists at the end use this
 * to recognise opening and closing balance wording. ASCII letter case is ignored in pattern and
 * text alike.
 */
#include "accounting/bank/reading/phrase.h"

namespace vl::accounting::bank {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

// A space stands for one or more blanks, '~' for none or more, '|' for a word boundary, and '?'
// makes the element before it optional. There is no escape, so these four cannot be matched as
// plain characters. A leading '?' is ignored.
Phrase::Phrase(std::string_view pattern) {
    for (char c : pattern) {
        if (c == '?') {
            if (!elements_.empty()) elements_.back().optional = true;
            continue;
        }
        if (c == ' ')
            elements_.push_back({Kind::Blanks});
        else if (c == '~')
            elements_.push_back({Kind::AnyBlanks});
        else if (c == '|')
            elements_.push_back({Kind::Boundary});
        else
            elements_.push_back({Kind::Char, fold(c)});
    }
}

// Matches elements from `k` on at position `i` and returns the position after the match, or npos.
// "|b~/~f|" on "B / F" returns 5.
size_t Phrase::match(std::string_view text, size_t i, size_t k) const {
    if (k == elements_.size()) return i;
    const Element& e = elements_[k];
    if (e.optional) {
        Element once = e;
        once.optional = false;
        // Greedy, as a regular expression would be: with the element first.
        size_t with = std::string_view::npos;
        switch (once.kind) {
            case Kind::Char:
                if (i < text.size() && fold(text[i]) == once.c) with = match(text, i + 1, k + 1);
                break;
            case Kind::Blanks:
            case Kind::AnyBlanks: {
                size_t j = i;
                while (j < text.size() && blank(text[j])) ++j;
                if (j > i) with = match(text, j, k + 1);
                break;
            }
            case Kind::Boundary:
                with = match(text, i, k + 1);
                break;
        }
        if (with != std::string_view::npos) return with;
        // The path with the element failed, so it is left out and the rest is tried from the same
        // place. This lets "b~/?~f" fit both "b/f" and "bf".
        return match(text, i, k + 1);
    }
    switch (e.kind) {
        case Kind::Char:
            if (i < text.size() && fold(text[i]) == e.c) return match(text, i + 1, k + 1);
            return std::string_view::npos;
        case Kind::Blanks:
        case Kind::AnyBlanks: {
            size_t j = i;
            while (j < text.size() && blank(text[j])) ++j;
            if (e.kind == Kind::Blanks && j == i) return std::string_view::npos;
            // Blanks never end a word, so taking all of them never loses a match
            // unless the next element is a blank itself (never written).
            return match(text, j, k + 1);
        }
        case Kind::Boundary: {
            // The start and the end of the text count as non-word, so a phrase can stand at either
            // edge. A boundary takes no characters.
            const bool before = i > 0 && word_char(text[i - 1]);
            const bool after = i < text.size() && word_char(text[i]);
            if (before != after) return match(text, i, k + 1);
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

std::optional<std::pair<size_t, size_t>> Phrase::find(std::string_view text, size_t from) const {
    // A phrase that begins with a letter can only start where that letter is.
    const Element* first = nullptr;
    // Leading boundaries are passed over since they take no text, so "|sbi|" is filtered on 's'.
    // An optional or blank first element gives no filter, and every position is tried.
    for (const auto& e : elements_) {
        if (e.kind == Kind::Boundary) continue;
        if (e.kind == Kind::Char && !e.optional) first = &e;
        break;
    }
    // The end of the text is a valid start too, for patterns that can match without taking any
    // characters.
    for (size_t i = from; i <= text.size(); ++i) {
        if (first && (i >= text.size() || fold(text[i]) != first->c)) continue;
        size_t end = match(text, i, 0);
        if (end != std::string_view::npos) return std::make_pair(i, end);
    }
    return std::nullopt;
}

PhraseList::PhraseList(std::initializer_list<std::string_view> patterns) {
    for (auto p : patterns) phrases_.emplace_back(p);
}

bool PhraseList::in(std::string_view text) const {
    for (const auto& p : phrases_)
        if (p.in(text)) return true;
    return false;
}

// The earliest start in the text wins; at equal starts the phrase listed first is kept.
std::optional<std::pair<size_t, size_t>> PhraseList::find(std::string_view text) const {
    std::optional<std::pair<size_t, size_t>> best;
    for (const auto& p : phrases_)
        if (auto m = p.find(text); m && (!best || m->first < best->first)) best = m;
    return best;
}

const PhraseList& opening_phrases() {
    // Without a closing bar "|opening balance" also fits "Opening Balances", while the short
    // "|opening bal|" must end at a word boundary. The slash is optional only after "balance";
    // alone, "b/f" needs it.
    static const PhraseList list{"|opening balance", "|balance b~/?~f|", "|brought forward", "|b~/~f|",
                                 "|opening bal|"};
    return list;
}

const PhraseList& closing_phrases() {
    static const PhraseList list{"|closing balance", "|balance c~/?~f|", "|carried forward", "|c~/~f|",
                                 "|closing bal|"};
    return list;
}

}  // namespace vl::accounting::bank
