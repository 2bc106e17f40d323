// Readers of hand-typed invoice text that must cope with misspellings: the
// kind of a charge row under an items table ("Less: Trade Discount",
// "FRIGHT", "INSURENCE") and the amount written in words ("ONE LAKH THIRTTY
// THOUSAND EIGHT HUNDRED SEVENTYSIX ONLY"), Indian and international.
//
// Close matches use the gestalt (Ratcliff/Obershelp) similarity ratio with
// the tie rules and the popular-element heuristic of the matcher the
// workbooks' first readers used, so that a misspelt word is read the same
// way here.
//
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::workbooks {

// ---- the similarity ratio ----
struct Match {
    int a = 0, b = 0, size = 0;
    bool operator==(const Match&) const = default;
};
// The longest common run of `a` within [alo, ahi) and `b` within [blo, bhi):
// on ties the one starting earliest in `a`, then earliest in `b`. Elements of
// `b` more frequent than 1 % (for `b` of 200 or more) are only matched as
// extensions of a run.
Match longest_match(std::string_view a, std::string_view b, int alo, int ahi, int blo, int bhi);
// Every matching run, in order of `a`, and the empty end marker.
std::vector<Match> matching_blocks(std::string_view a, std::string_view b);
// 2 M / T (1 for two empty texts).
double similarity_ratio(std::string_view a, std::string_view b);
// The possibilities whose ratio with `word` (the possibility first) is at
// least `cutoff`, best first, at most `n`; equal ratios put the possibility
// that sorts later first.
std::vector<std::string> close_matches(std::string_view word, const std::vector<std::string>& possibilities,
                                       size_t n, double cutoff);

// ---- charges ----
// "discount", "freight", "insurance", "round", "other", or empty: no charge.
// A label that begins with a tax head ("CGST on Freight @ 9%") is no charge.
std::string classify_charge(std::string_view label);
// The charge a tax row is levied on: "freight", "insurance" or "other" for
// "CGST on Freight @ 9%", "IGST on Insurance", "SGST on packing"; empty for
// any other label.
std::string taxed_charge(std::string_view label);

// ---- amounts in words ----
struct WordRead {
    std::string word;
    bool exact = false;
};
std::optional<WordRead> closest_word(std::string_view piece);
std::optional<std::vector<std::string>> split_words(std::string_view token);
bool reads_as_amount(std::string_view s);
std::optional<double> words_to_number(std::string_view s);

}  // namespace vl::workbooks
