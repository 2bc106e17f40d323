#include "core/party_match/party_match.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"

namespace vl::party_match {

namespace {

bool ascii_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the text at `pos` starts with a word character (so "M/s" followed
// by it is not the honorific). Letters of other scripts are word characters;
// punctuation of the general punctuation block is not.
bool word_at(std::string_view s, size_t pos) {
    if (pos >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) return ascii_word(c);
    // U+2000..U+206F is E2 80..81 xx in UTF-8.
    if (c == 0xE2 && pos + 1 < s.size()) {
        const auto d = static_cast<unsigned char>(s[pos + 1]);
        if (d == 0x80 || d == 0x81) return false;
    }
    return true;
}

char low(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Whether `word` (lower case) is at `pos`, letter case ignored; moves past it.
bool take(std::string_view s, size_t& pos, std::string_view word) {
    if (s.size() - pos < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (low(s[pos + k]) != word[k]) return false;
    pos += word.size();
    return true;
}

void skip_blanks(std::string_view s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

// Length of the leading honorific with its dot and blanks, 0 when none. The
// first alternative that fits wins, so "Mrs" loses only its "Mr".
size_t honorific(std::string_view s) {
    {
        size_t p = 0;
        if (take(s, p, "m")) {
            skip_blanks(s, p);
            if (p < s.size() && s[p] == '/') {
                ++p;
                skip_blanks(s, p);
                if (take(s, p, "s") && !word_at(s, p)) {
                    if (p < s.size() && s[p] == '.') ++p;
                    skip_blanks(s, p);
                    return p;
                }
            }
        }
    }
    for (std::string_view word : {"messrs", "mr", "mrs", "ms", "shri", "smt", "sri"}) {
        size_t p = 0;
        if (!take(s, p, word)) continue;
        if (p < s.size() && s[p] == '.') ++p;
        skip_blanks(s, p);
        return p;
    }
    return 0;
}

}  // namespace

std::string norm(std::string_view name) {
    const std::string text = text::collapse_spaces(name);
    std::string_view rest(text);
    rest.remove_prefix(honorific(rest));
    std::string out;
    out.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        if (c >= 'A' && c <= 'Z')
            out += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += char(c);
        else if (c == '&')
            out += "and";
        // Two letters of other scripts lower-case into plain letters: the
        // Kelvin sign (U+212A) into k, the dotted capital I (U+0130) into i
        // with a combining dot, which is dropped.
        else if (c == 0xE2 && i + 2 < rest.size() && static_cast<unsigned char>(rest[i + 1]) == 0x84 &&
                 static_cast<unsigned char>(rest[i + 2]) == 0xAA) {
            out += 'k';
            i += 2;
        } else if (c == 0xC4 && i + 1 < rest.size() && static_cast<unsigned char>(rest[i + 1]) == 0xB0) {
            out += 'i';
            i += 1;
        }
    }
    return out;
}

namespace {

// A letter, a mark (Tamil and Devanagari vowel signs and viramas are marks)
// or a digit of any script.
bool letter_or_digit(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// Whether valid UTF-8 text holds a letter or digit of a script other than
// the Latin one (Tamil, Devanagari, Chinese ...), which the normal form
// would drop. Accented Latin letters do not count: a Latin name keys as it
// always has.
bool has_other_letters(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
    if (!g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return false;
    for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c < 0x80 || !letter_or_digit(c)) continue;
        switch (g_unichar_get_script(c)) {
            case G_UNICODE_SCRIPT_LATIN:
            case G_UNICODE_SCRIPT_COMMON:
            case G_UNICODE_SCRIPT_INHERITED:
            case G_UNICODE_SCRIPT_UNKNOWN:
                break;
            default:
                return true;
        }
    }
    return false;
}

// The key of a name with letters of other scripts: the normal form's steps,
// but every letter, mark and digit of any script kept, composed and
// case-folded, so that "முருகன் Traders" and "லட்சுமி Traders" stay two.
std::string wide_key(std::string_view name) {
    const std::string text = text::collapse_spaces(name);
    std::string_view rest(text);
    rest.remove_prefix(honorific(rest));
    std::unique_ptr<gchar, decltype(&g_free)> composed(
        g_utf8_normalize(rest.data(), gssize(rest.size()), G_NORMALIZE_DEFAULT_COMPOSE), &g_free);
    const std::string folded = text::casefold(composed ? std::string_view(composed.get()) : rest);
    std::string out = "~";
    for (const char* p = folded.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += char(c);
        else if (c == '&')
            out += "and";
        else if (c >= 0x80 && letter_or_digit(c))
            out.append(p, size_t(g_utf8_next_char(p) - p));
    }
    return out;
}

}  // namespace

std::string match_key(std::string_view name) {
    // "~" never begins a normal form, so the two kinds of key never meet.
    if (has_other_letters(name)) return wide_key(name);
    std::string key = norm(name);
    if (!key.empty()) return key;
    // A name of signs only is still itself.
    std::string folded = text::casefold(text::collapse_spaces(name));
    return folded.empty() ? std::string() : "~" + folded;
}

namespace {

// The longest common block of a[alo, ahi) and b[blo, bhi): the earliest in a,
// then in b, among the longest. Positions of b's popular characters (long
// texts only) are not indexed, and a block is then grown over them.
struct Block {
    size_t i, j, size;
};

class Matcher {
public:
    Matcher(std::string_view a, std::string_view b) : a_(a), b_(b), j2len_(b.size() + 1, 0), new_(b.size() + 1, 0) {
        for (size_t j = 0; j < b.size(); ++j) b2j_[static_cast<unsigned char>(b[j])].push_back(j);
        const size_t n = b.size();
        if (n >= 200) {
            const size_t ntest = n / 100 + 1;
            for (auto& idx : b2j_)
                if (idx.size() > ntest) idx.clear();
        }
    }

    size_t matching_chars() {
        size_t total = 0;
        std::vector<std::array<size_t, 4>> queue{{0, a_.size(), 0, b_.size()}};
        while (!queue.empty()) {
            auto [alo, ahi, blo, bhi] = queue.back();
            queue.pop_back();
            Block m = longest(alo, ahi, blo, bhi);
            if (m.size == 0) continue;
            total += m.size;
            if (alo < m.i && blo < m.j) queue.push_back({alo, m.i, blo, m.j});
            if (m.i + m.size < ahi && m.j + m.size < bhi) queue.push_back({m.i + m.size, ahi, m.j + m.size, bhi});
        }
        return total;
    }

private:
    Block longest(size_t alo, size_t ahi, size_t blo, size_t bhi) {
        size_t besti = alo, bestj = blo, bestsize = 0;
        // j2len_[j + 1] is the length of the block ending at a[i - 1], b[j]
        // on the previous row; only positions touched are reset.
        std::vector<size_t> touched, touched_new;
        for (size_t i = alo; i < ahi; ++i) {
            touched_new.clear();
            for (size_t j : b2j_[static_cast<unsigned char>(a_[i])]) {
                if (j < blo) continue;
                if (j >= bhi) break;
                const size_t k = j2len_[j] + 1;
                new_[j + 1] = k;
                touched_new.push_back(j + 1);
                if (k > bestsize) besti = i + 1 - k, bestj = j + 1 - k, bestsize = k;
            }
            for (size_t t : touched) j2len_[t] = 0;
            for (size_t t : touched_new) j2len_[t] = new_[t], new_[t] = 0;
            touched.swap(touched_new);
        }
        for (size_t t : touched) j2len_[t] = 0;
        while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) --besti, --bestj, ++bestsize;
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize])
            ++bestsize;
        return {besti, bestj, bestsize};
    }

    std::string_view a_, b_;
    std::array<std::vector<size_t>, 256> b2j_;
    std::vector<size_t> j2len_, new_;
};

std::string digits_of(std::string_view s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

}  // namespace

double similarity(std::string_view a, std::string_view b) {
    const size_t length = a.size() + b.size();
    if (length == 0) return 1.0;
    return 2.0 * double(Matcher(a, b).matching_chars()) / double(length);
}

std::optional<std::string> near(std::string_view key, const std::vector<std::string>& keys, double ratio) {
    if (key.size() < 6) return std::nullopt;
    const size_t slack = std::max<size_t>(2, key.size() / 8);
    const std::string digits = digits_of(key);
    double best = ratio;
    const std::string* found = nullptr;
    for (const auto& k : keys) {
        if (k == key) continue;
        const size_t diff = k.size() > key.size() ? k.size() - key.size() : key.size() - k.size();
        if (diff > slack) continue;
        if (k.size() < 2 || k.compare(0, 2, key.substr(0, 2)) != 0) continue;
        if (digits_of(k) != digits) continue;
        const double score = similarity(key, k);
        if (score >= best) best = score, found = &k;
    }
    if (!found) return std::nullopt;
    return *found;
}

namespace {
std::string gstin_key(std::string_view gstin) { return text::ascii_upper(text::trim(gstin)); }
// A GSTIN that passes every check, its check character included: one with a
// typing mistake says nothing about whose it is.
bool real_gstin(const std::string& key) { return !key.empty() && gst_codes::gstin_problem(key).empty(); }
// A key of a name in another script, or of signs only: the similarity works
// on bytes, which says nothing about letters of other scripts.
bool folded_key(std::string_view key) { return !key.empty() && key.front() == '~'; }
}  // namespace

void Index::add(int64_t row_id, std::string_view name, std::string_view gstin) {
    if (const std::string g = gstin_key(gstin); !g.empty()) {
        by_gstin_[g] = row_id;
        if (real_gstin(g)) gstin_of_[row_id] = g;
    }
    const std::string key = match_key(name);
    if (!key.empty() && by_key_.emplace(key, row_id).second) {
        keys_.push_back(key);
        if (key.size() >= 2 && !folded_key(key)) near_groups_[key.substr(0, 2) + "|" + digits_of(key)].push_back(key);
    }
}

Found Index::find(std::string_view name, std::string_view gstin) const {
    const std::string g = gstin_key(gstin);
    if (!g.empty())
        if (auto it = by_gstin_.find(g); it != by_gstin_.end()) return {it->second, "gstin"};
    const std::string key = match_key(name);
    if (!key.empty()) {
        if (auto it = by_key_.find(key); it != by_key_.end()) {
            // Two registrations are two parties, whatever their names.
            if (real_gstin(g))
                if (auto theirs = gstin_of_.find(it->second); theirs != gstin_of_.end() && theirs->second != g)
                    return {std::nullopt, ""};
            return {it->second, "name"};
        }
        if (g.empty() && !folded_key(key))
            if (key.size() >= 2)
                if (auto group = near_groups_.find(key.substr(0, 2) + "|" + digits_of(key)); group != near_groups_.end())
                    if (auto other = near(key, group->second)) return {by_key_.at(*other), "near"};
    }
    return {std::nullopt, ""};
}

FoundRow find_in_db(Db& db, std::string_view table, int64_t company_id, std::string_view name,
                    std::string_view gstin) {
    // The table name goes into the SQL text, so only these three ever reach it.
    static constexpr std::array<std::string_view, 3> kTables = {"customers", "suppliers", "consignees"};
    if (std::find(kTables.begin(), kTables.end(), table) == kTables.end())
        throw std::invalid_argument("find_in_db: not a party table");
    const auto rows = db.query("SELECT * FROM " + std::string(table) + " WHERE company_id = ? ORDER BY id", {company_id});
    Index index;
    std::unordered_map<int64_t, size_t> at;
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        const std::string g = r.has("gst") ? r.s("gst") : r.has("gstin") ? r.s("gstin") : std::string();
        index.add(r.i("id"), r.s("name"), g);
        at.emplace(r.i("id"), k);
    }
    Found f = index.find(name, gstin);
    if (!f.id) return {std::nullopt, ""};
    return {rows[at.at(*f.id)], f.how};
}

}  // namespace vl::party_match
