/*
 * Reads charge labels and amounts in words through one shared similarity matcher. Amount text is
 * cut into runs of letters, each run is split into vocabulary words by the cheapest combination of
 * pieces, and the corrected words are then added up as units, hundreds and scales. Charge labels
 * go through ordered exact rules first, and only what these leave is compared with a short list of
 * charge words. The vocabularies are built once on first use and not changed afterwards, which is
 * what lets the functions run on several threads.
 */
#include "exchange/workbooks/words.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "exchange/workbooks/cells.h"
#include "exchange/workbooks/formula.h"
#include "exchange/workbooks/scan.h"
#include "exchange/workbooks/sheet_text.h"

namespace vl::workbooks {

namespace {

// The indexes of each element of `b`, popular ones taken out.
std::unordered_map<char, std::vector<int>> index_of(std::string_view b) {
    // Positions are pushed in rising order, and find_longest relies on that when it stops at the
    // first one past its range.
    std::unordered_map<char, std::vector<int>> b2j;
    for (int j = 0; j < int(b.size()); ++j) b2j[b[size_t(j)]].push_back(j);
    size_t n = b.size();
    if (n >= 200) {
        // For 200 characters the threshold is 3, so a character that occurs four times is dropped
        // from the index.
        size_t ntest = n / 100 + 1;
        for (auto it = b2j.begin(); it != b2j.end();)
            it = it->second.size() > ntest ? b2j.erase(it) : std::next(it);
    }
    return b2j;
}

// Walks `a` one character at a time and keeps, for each position j in `b`, the length of the
// common run that ends there. `b2j` must be the index of the whole of `b`, not of the range alone.
Match find_longest(std::string_view a, std::string_view b, const std::unordered_map<char, std::vector<int>>& b2j,
                   int alo, int ahi, int blo, int bhi) {
    int besti = alo, bestj = blo, bestsize = 0;
    std::map<int, int> j2len;
    for (int i = alo; i < ahi; ++i) {
        std::map<int, int> newj2len;
        auto it = b2j.find(a[size_t(i)]);
        if (it != b2j.end()) {
            for (int j : it->second) {
                if (j < blo) continue;
                if (j >= bhi) break;
                auto prev = j2len.find(j - 1);
                // A run ending at j extends the one that ended at j - 1 for the previous character
                // of `a`; without one it starts at length 1.
                int k = newj2len[j] = (prev == j2len.end() ? 0 : prev->second) + 1;
                // Strictly greater, so the first run found wins a tie: for "xab" against "abab"
                // the result is a = 1, b = 0, size 2, and the equal run at b = 2 is not taken.
                if (k > bestsize) {
                    besti = i - k + 1;
                    bestj = j - k + 1;
                    bestsize = k;
                }
            }
        }
        // Only the previous row is needed; keeping older ones would join characters that are not
        // adjacent in `a`.
        j2len = std::move(newj2len);
    }
    // Popular elements are not indexed: a run grows over them at its ends.
    while (besti > alo && bestj > blo && a[size_t(besti - 1)] == b[size_t(bestj - 1)]) {
        --besti;
        --bestj;
        ++bestsize;
    }
    // When no indexed character matched, the size is still 0 and this loop can only start a run at
    // the corner (alo, blo).
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a[size_t(besti + bestsize)] == b[size_t(bestj + bestsize)])
        ++bestsize;
    return {besti, bestj, bestsize};
}

// ---- vocabularies ----

const std::map<std::string, int>& word_values() {
    static const std::map<std::string, int> m = {
        {"zero", 0},      {"one", 1},        {"two", 2},       {"three", 3},     {"four", 4},
        {"five", 5},      {"six", 6},        {"seven", 7},     {"eight", 8},     {"nine", 9},
        {"ten", 10},      {"eleven", 11},    {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15},  {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
        {"twenty", 20},   {"thirty", 30},    {"forty", 40},    {"fifty", 50},    {"sixty", 60},
        {"seventy", 70},  {"eighty", 80},    {"ninety", 90},
    };
    return m;
}

// Holds both Indian and international scales, so a lakh is 100000 and a million 1000000 in the
// same text.
const std::map<std::string, long long>& word_scales() {
    static const std::map<std::string, long long> m = {
        {"thousand", 1000}, {"lakh", 100000},   {"lac", 100000},
        {"crore", 10000000}, {"million", 1000000}, {"billion", 1000000000},
    };
    return m;
}

// Every right-hand side must be a word that value_of knows, because alias looks up once and does
// not follow chains. The misspellings listed here are part of the vocabulary, so they count as
// exact readings.
const std::map<std::string, std::string>& word_aliases() {
    static const std::map<std::string, std::string> m = {
        {"fourty", "forty"},       {"ninty", "ninety"},       {"fivty", "fifty"},      {"fifthy", "fifty"},
        {"thirtty", "thirty"},     {"eightteen", "eighteen"}, {"hundered", "hundred"}, {"hundrad", "hundred"},
        {"hunderd", "hundred"},    {"thousend", "thousand"},  {"thosand", "thousand"}, {"thousands", "thousand"},
        {"lakhs", "lakh"},         {"lacs", "lac"},           {"lakhh", "lakh"},       {"crores", "crore"},
        {"millions", "million"},   {"billions", "billion"},   {"hundreds", "hundred"}, {"sixtey", "sixty"},
        {"seventey", "seventy"},   {"eigthy", "eighty"},      {"eightty", "eighty"},   {"twenty", "twenty"},
        {"fiften", "fifteen"},     {"sixten", "sixteen"},     {"seventen", "seventeen"}, {"ninten", "nineteen"},
        {"nineteen", "nineteen"},  {"ate", "eight"},          {"sevan", "seven"},      {"sevn", "seven"},
        {"foure", "four"},         {"thre", "three"},         {"tree", "three"},
    };
    return m;
}

// Words without a value. They are in the vocabulary so that a run such as "dollarsonly" can be
// split at all; value_of passes over them, though words_to_number uses "and" as a boundary.
const std::vector<std::string>& word_ignore() {
    static const std::vector<std::string> v = {
        "and",   "only",   "usd",   "dollar",   "dollars",  "us",     "u",      "s",       "eur",
        "euro",  "euros",  "gbp",   "pound",    "pounds",   "inr",    "rupee",  "rupees",  "rs",
        "re",    "amount", "chargeable", "words", "in",     "of",     "total",  "say",     "indian",
        "currency", "aed", "dirham", "dirhams", "sgd",      "only.",  "the",    "sum",     "a",
        "an",    "united", "states", "america", "american",
    };
    return v;
}

// The first of these in a text marks where the hundredths end, see words_to_number.
const std::vector<std::string>& cent_words() {
    static const std::vector<std::string> v = {"cent", "cents", "paisa", "paise", "pence", "penny"};
    return v;
}

// The set answers exact lookups and refuses duplicates; the list is the same words in the form
// close_matches takes.
struct Vocab {
    std::set<std::string> set;
    std::vector<std::string> list;
};

const Vocab& vocab() {
    static const Vocab v = [] {
        Vocab out;
        auto add = [&](const std::string& w) {
            if (out.set.insert(w).second) out.list.push_back(w);
        };
        for (const auto& [w, _] : word_values()) add(w);
        for (const auto& [w, _] : word_scales()) add(w);
        add("hundred");
        for (const auto& [w, _] : word_aliases()) add(w);
        for (const auto& w : word_ignore()) add(w);
        for (const auto& w : cent_words()) add(w);
        return out;
    }();
    return v;
}

std::string alias(const std::string& w) {
    auto it = word_aliases().find(w);
    return it == word_aliases().end() ? w : it->second;
}

// The words of every run of letters of the text, in order.
std::vector<std::string> words_of(std::string_view s) {
    // Hyphens become spaces, so "seventy-six" gives two runs; digits and punctuation end a run as
    // well.
    std::string t = lower(text(s));
    std::replace(t.begin(), t.end(), '-', ' ');
    std::vector<std::string> out;
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] < 'a' || t[i] > 'z') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < t.size() && t[j] >= 'a' && t[j] <= 'z') ++j;
        // A run that cannot be split completely adds no words, so an unknown name in the text does
        // not spoil the amount around it.
        if (auto split = split_words(std::string_view(t).substr(i, j - i)))
            for (auto& w : *split) out.push_back(std::move(w));
        i = j;
    }
    return out;
}

bool is_number_word(const std::string& w) {
    return word_values().count(w) || word_scales().count(w) || w == "hundred";
}

// Adds up the words in [from, to). `group` collects the part below the next scale word and `total`
// the parts already scaled: "one lakh thirty thousand eight hundred seventy six" gives 100000,
// then 130000, then a group of 876, together 130876. Nothing is returned when no number word
// occurs, which keeps that case apart from "zero".
std::optional<double> value_of(const std::vector<std::string>& words, size_t from, size_t to) {
    double total = 0, group = 0;
    bool seen = false;
    for (size_t i = from; i < to; ++i) {
        const auto& w = words[i];
        if (auto v = word_values().find(w); v != word_values().end()) {
            group += v->second;
            seen = true;
        } else if (w == "hundred") {
            // A bare "hundred" counts as one hundred, and "twenty five hundred" gives 2500. A bare
            // scale word is treated the same way below.
            group = (group == 0 ? 1 : group) * 100;
            seen = true;
        } else if (auto s = word_scales().find(w); s != word_scales().end()) {
            total += (group == 0 ? 1 : group) * double(s->second);
            group = 0;
            seen = true;
        }
    }
    if (!seen) return std::nullopt;
    return total + group;
}

}  // namespace

Match longest_match(std::string_view a, std::string_view b, int alo, int ahi, int blo, int bhi) {
    return find_longest(a, b, index_of(b), alo, ahi, blo, bhi);
}

// Finds the longest run, then searches the stretches to its left and right in the same way until
// nothing matches. The index of `b` is built once and shared by all the searches.
std::vector<Match> matching_blocks(std::string_view a, std::string_view b) {
    auto b2j = index_of(b);
    struct Span {
        int alo, ahi, blo, bhi;
    };
    std::vector<Span> queue = {{0, int(a.size()), 0, int(b.size())}};
    std::vector<Match> blocks;
    while (!queue.empty()) {
        Span s = queue.back();
        queue.pop_back();
        Match m = find_longest(a, b, b2j, s.alo, s.ahi, s.blo, s.bhi);
        if (!m.size) continue;
        blocks.push_back(m);
        // A side is searched only if both texts have something left there. Each new span excludes
        // the run just found, so the loop ends.
        if (s.alo < m.a && s.blo < m.b) queue.push_back({s.alo, m.a, s.blo, m.b});
        if (m.a + m.size < s.ahi && m.b + m.size < s.bhi) queue.push_back({m.a + m.size, s.ahi, m.b + m.size, s.bhi});
    }
    // The spans are worked off as a stack, so the runs come out of order and must be sorted before
    // neighbours can be merged.
    std::sort(blocks.begin(), blocks.end(), [](const Match& x, const Match& y) {
        return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size);
    });
    // Adjacent runs are one run.
    std::vector<Match> merged;
    for (const auto& m : blocks) {
        if (!merged.empty() && merged.back().a + merged.back().size == m.a &&
            merged.back().b + merged.back().size == m.b)
            merged.back().size += m.size;
        else
            merged.push_back(m);
    }
    merged.push_back({int(a.size()), int(b.size()), 0});
    return merged;
}

// For "frieght" and "freight" the runs are "ght", "fr" and one single letter, 6 in all, so the
// ratio is 12 / 14 or about 0.857. The argument order can matter, as the choice among equal runs
// depends on it.
double similarity_ratio(std::string_view a, std::string_view b) {
    int matches = 0;
    for (const auto& m : matching_blocks(a, b)) matches += m.size;
    size_t total = a.size() + b.size();
    return total ? 2.0 * matches / double(total) : 1.0;
}

std::vector<std::string> close_matches(std::string_view word, const std::vector<std::string>& possibilities,
                                       size_t n, double cutoff) {
    std::vector<std::pair<double, std::string>> scored;
    for (const auto& x : possibilities) {
        double r = similarity_ratio(x, word);
        if (r >= cutoff) scored.emplace_back(r, x);
    }
    // Sorting whole pairs downwards orders by ratio and then by word, so the order of the
    // possibilities has no effect on the result.
    std::sort(scored.begin(), scored.end(), [](const auto& p, const auto& q) { return p > q; });
    std::vector<std::string> out;
    for (size_t i = 0; i < scored.size() && i < n; ++i) out.push_back(scored[i].second);
    return out;
}

std::string classify_charge(std::string_view label) {
    std::string n = norm(label);
    if (n.empty() || length(n) > 60) return {};
    // "CGST on Freight @ 9%" is tax levied on the freight, never freight.
    if (after_tax_head(n)) return {};
    static const scan::WordList discounts = scan::forms({{"", "less", "less:", "less ", "less: "},
                                                         {"", "trade ", "cash ", "special ", "quantity "},
                                                         {"discount", "rebate"}});
    static const scan::WordList discs = scan::forms(
        {{"", "less", "less:", "less ", "less: "}, {"", "trade ", "cash ", "special ", "quantity "}, {"disc"}});
    static const scan::WordList freights = [] {
        scan::WordList out = scan::forms({{"fr"}, {"e", "i", "ee", "ei", "ie", "ii"}, {"g"}, {"h", ""}, {"t"}});
        for (std::string_view w : {"freigt", "frieght", "carriage", "cartage", "transport", "courier", "shipping",
                                   "forwarding", "delivery charge"})
            out.emplace_back(w);
        return out;
    }();
    // The order decides: the first rule that holds names the kind, so a label that opens as a
    // discount stays one even if it mentions freight later.
    static const std::vector<std::pair<std::string, std::function<bool(std::string_view)>>> rules = {
        {"discount",
         [](std::string_view n) { return scan::starts_any(n, discounts) || scan::starts_word_any(n, discs); }},
        {"insurance", [](std::string_view n) { return scan::contains_any(n, {"insur"}); }},
        {"freight", [](std::string_view n) { return scan::contains_any(n, freights); }},
        {"round",
         [](std::string_view n) {
             return scan::contains_any(n, {"roundoff", "round off", "round-off", "round -off", "rounding"});
         }},
        {"other",
         [](std::string_view n) {
             if (scan::contains_any(n, {"packing", "packaging", "pkg charge", "loading", "unloading", "handling",
                                        "other charge", "misc", "bank charge", "commission", "documentation",
                                        "service charge", "inspection", "sample charge", "tcs", "extra charge"}))
                 return true;
             // "Add" and any words, then "charge", on one line.
             return scan::followed_on_line(n, {"add ", "add: "}, {"charge"});
         }},
    };
    for (const auto& [kind, test] : rules)
        if (test(n)) return kind;
    // Stands after the rules so that a kind they recognise wins over this general one.
    if (scan::starts_any(n, {"less:", "less ", "add:", "add "}) && n.find("charge") != std::string::npos)
        return "other";
    std::vector<std::string> tokens;
    for (size_t i = 0; i < n.size();) {
        size_t letters = scan::run(n, i, [](char c) { return c >= 'a' && c <= 'z'; });
        if (letters) tokens.push_back(n.substr(i, letters));
        i += letters ? letters : 1;
    }
    // Longer labels are not compared loosely, since with more words a chance resemblance becomes
    // likelier.
    if (tokens.size() > 4) return {};
    static const std::map<std::string, std::string> fuzzy = {
        {"discount", "discount"},   {"disc", "discount"},   {"rebate", "discount"},    {"freight", "freight"},
        {"insurance", "insurance"}, {"packing", "other"},   {"packaging", "other"},    {"handling", "other"},
        {"loading", "other"},       {"commission", "other"}, {"documentation", "other"}, {"roundoff", "round"},
        {"rounding", "round"},
    };
    static const std::vector<std::string> fuzzy_words = [] {
        std::vector<std::string> v;
        for (const auto& [w, _] : fuzzy) v.push_back(w);
        return v;
    }();
    // The first word from the left that comes close to a known one decides. "comission" shares 9
    // letters with "commission", a ratio of 18 / 19, and gives "other".
    for (const auto& t : tokens) {
        if (t.size() < 4) continue;
        auto m = close_matches(t, fuzzy_words, 1, 0.78);
        if (!m.empty()) return fuzzy.at(m.front());
    }
    // "round" alone misses the cutoff above: against "rounding" or "roundoff" its ratio is 10 /
    // 13, about 0.77. It is therefore accepted here, with at most one word after it.
    if (!tokens.empty() && tokens.front() == "round" && tokens.size() <= 2) return "round";
    return {};
}

std::string taxed_charge(std::string_view label) {
    const std::string n = norm(label);
    if (n.empty() || length(n) > 60) return {};
    const auto rest = after_tax_head(n);
    if (!rest || rest->empty()) return {};
    // classify_charge refuses a label with a tax head, so it is given only the rest. A discount or
    // rounding found there is dropped, as the result can only be one of three kinds.
    std::string kind = classify_charge(*rest);
    return kind == "freight" || kind == "insurance" || kind == "other" ? kind : std::string();
}

// Looks for the piece itself first, then for a similar word. `exact` means found in the vocabulary
// as typed, listed misspellings included; "hundrd" is read as "hundred" but not as exact. Pieces
// under four letters must match exactly, because one letter changes too much of them.
std::optional<WordRead> closest_word(std::string_view piece) {
    std::string p(piece);
    if (vocab().set.count(p)) return WordRead{alias(p), true};
    if (p.size() < 4) return std::nullopt;
    for (const auto& m : close_matches(p, vocab().list, 3, 0.85)) {
        // The ratio alone would let a long piece match a word three letters shorter or longer, so
        // the difference is limited to two.
        long d = long(m.size()) - long(p.size());
        if (d >= -2 && d <= 2) return WordRead{alias(m), false};
    }
    return std::nullopt;
}

// Splits letters typed without spaces by dynamic programming: best[end] holds the cheapest reading
// of the first `end` letters, and each step adds one last piece to a shorter reading. "seventysix"
// becomes "seventy" and "six" at cost 2.0. The words returned are already corrected through alias.
std::optional<std::vector<std::string>> split_words(std::string_view token) {
    size_t n = token.size();
    if (n == 0) return std::nullopt;
    struct Best {
        bool reached = false;
        double cost = 0;
        std::vector<std::string> words;
    };
    std::vector<Best> best(n + 1);
    best[0].reached = true;
    // A piece's reading depends on the piece only: read each once.
    std::map<std::pair<size_t, size_t>, std::optional<WordRead>> seen;
    for (size_t end = 1; end <= n; ++end) {
        // The longest vocabulary word has 10 letters and closest_word allows two more, so a piece
        // over 12 letters could never be read. A longer word added to the vocabulary needs a
        // larger limit here.
        size_t from = end > 12 ? end - 12 : 0;
        for (size_t start = from; start < end; ++start) {
            if (!best[start].reached) continue;
            auto key = std::make_pair(start, end);
            auto it = seen.find(key);
            if (it == seen.end()) it = seen.emplace(key, closest_word(token.substr(start, end - start))).first;
            if (!it->second) continue;
            // Each piece costs at least 1, which favours few long words over many short ones. One
            // close reading (1.6) beats two exact ones (2.0), but two exact ones beat an exact and
            // a close one (2.6).
            double cost = best[start].cost + (it->second->exact ? 1.0 : 1.6);
            // On equal cost the earlier start stays, which is the split with the longer last
            // piece.
            if (!best[end].reached || cost < best[end].cost) {
                best[end].reached = true;
                best[end].cost = cost;
                best[end].words = best[start].words;
                best[end].words.push_back(it->second->word);
            }
        }
    }
    if (!best[n].reached) return std::nullopt;
    return best[n].words;
}

// One number word is not enough, since ordinary text contains them too: "five" alone fails, while
// "five dollars" and "five hundred" pass.
bool reads_as_amount(std::string_view s) {
    static const std::set<std::string> markers = {"only", "usd",  "dollar", "dollars", "rupee", "rupees",
                                                  "euro", "euros", "inr",   "eur",     "gbp",   "pounds"};
    int count = 0;
    bool marker = false;
    for (const auto& w : words_of(s)) {
        if (is_number_word(w)) ++count;
        if (markers.count(w)) marker = true;
    }
    return count >= 2 || (count == 1 && marker);
}

// Reads the whole amount and the hundredths separately. In "five hundred dollars and twenty five
// cents" the walk back from "cents" stops after "and", so the hundredths are "twenty five", the
// whole part is what stands before them, and the result is 500.25. Without a cent word the entire
// text is the whole amount.
std::optional<double> words_to_number(std::string_view s) {
    std::vector<std::string> words = words_of(s);
    const auto& cents = cent_words();
    size_t whole_end = words.size(), cents_from = 0, cents_to = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (std::find(cents.begin(), cents.end(), words[i]) == cents.end()) continue;
        size_t k = i;
        while (k > 0 && words[k - 1] != "and") --k;
        cents_from = k;
        cents_to = i;
        whole_end = k;
        break;
    }
    auto whole = value_of(words, 0, whole_end);
    // A whole part that is empty or has no number word gives no result, even if hundredths were
    // found.
    if (!whole) return std::nullopt;
    double c = value_of(words, cents_from, cents_to).value_or(0.0);
    return round_half_even(*whole + c / 100, 2);
}

}  // namespace vl::workbooks
