/*
 * Trims, cuts, counts and case-folds UTF-8 text that may hold malformed bytes. The functions that
 * deal in blanks or characters walk the text through one decoder, which moves at least one byte a
 * step and marks bad bytes, so these are kept and never taken for blanks. Case work has an ASCII
 * path and hands only valid UTF-8 to GLib, falling back to ASCII letters otherwise.
 */
#include "core/base/text_norm.h"

#include <glib.h>

#include <memory>

namespace vl::text {

namespace {

// Decodes one code point at `i`, advancing it; a malformed byte is returned as
// itself (U+0080..U+00FF range never collides with the blanks we look for
// except NBSP/NEL, which only count when properly encoded).
char32_t next_cp(std::string_view s, size_t& i, bool& valid) {
    auto b = static_cast<unsigned char>(s[i]);
    valid = true;
    if (b < 0x80) {
        ++i;
        return b;
    }
    // The lead byte tells the length: 0xC2 starts two bytes, 0xE2 three. ASCII was dealt with
    // above, and a continuation byte with no lead gives 0.
    int len = (b >= 0xF0 && b < 0xF8) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 0;
    if (len == 0 || i + size_t(len) > s.size()) {
        // Only the one byte is passed over, so a good character right after a broken sequence is
        // still read whole.
        ++i;
        valid = false;
        return b;
    }
    // Drops the length bits of the lead byte; each later byte adds six bits. C2 A0 gives 2, then
    // (2 << 6) | 0x20 = 0xA0, the no-break space.
    char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            valid = false;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += size_t(len);
    return cp;
}

bool all_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// GLib's strings must go back through g_free.
struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};

}  // namespace

bool is_space(char32_t cp) {
    if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F)) return true;
    if (cp < 0x85) return false;
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The result is a view into `s` and lives no longer than its text.
std::string_view trim(std::string_view s) {
    // Most texts begin and end with a plain ASCII character that is no space.
    auto plain = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && !is_space(u);
    };
    if (s.empty()) return {};
    if (plain(s.front()) && plain(s.back())) return s;
    // `start` at s.size() means that no visible character was met yet; `end` moves behind each one
    // met. For " a b " they finish at 1 and 4, giving "a b".
    size_t i = 0, start = s.size(), end = 0;
    while (i < s.size()) {
        size_t at = i;
        bool valid;
        char32_t cp = next_cp(s, i, valid);
        if (!(valid && is_space(cp))) {
            if (start == s.size()) start = at;
            end = i;
        }
    }
    if (start == s.size()) return {};
    return s.substr(start, end - start);
}

std::string collapse_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    size_t i = 0;
    while (i < s.size()) {
        size_t at = i;
        bool valid;
        char32_t cp = next_cp(s, i, valid);
        if (valid && is_space(cp)) {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing ones vanish: "  a \t b " becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(' ');
        pending = false;
        out.append(s.substr(at, i - at));
    }
    return out;
}

std::string remove_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t at = i;
        bool valid;
        char32_t cp = next_cp(s, i, valid);
        if (valid && is_space(cp)) continue;
        out.append(s.substr(at, i - at));
    }
    return out;
}

// Counts code points, not bytes; a malformed byte counts as one.
size_t char_count(std::string_view s) {
    size_t n = 0, i = 0;
    bool valid;
    while (i < s.size()) {
        next_cp(s, i, valid);
        ++n;
    }
    return n;
}

// Stops between code points, so a valid multi-byte character is never split.
std::string_view cut_chars(std::string_view s, size_t n) {
    size_t i = 0, count = 0;
    bool valid;
    while (i < s.size() && count < n) {
        next_cp(s, i, valid);
        ++count;
    }
    return s.substr(0, i);
}

std::string clip(std::string_view s, size_t max_chars) {
    const std::string_view head = cut_chars(s, max_chars);
    if (head.size() == s.size()) return std::string(s);
    // Adds an ellipsis in UTF-8, which comes on top of the limit: "abcd" clipped to 3 gives "abc"
    // and the ellipsis, four characters.
    return std::string(head) + "\xE2\x80\xA6";
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::optional<int64_t> whole_number(std::string_view s) {
    const std::string_view t = trim(s);
    // Eighteen digits always fit in int64_t, so the sum below cannot overflow. Leading zeros count
    // towards the 18, and a sign is refused as a non-digit.
    if (t.empty() || t.size() > 18) return std::nullopt;
    int64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string casefold(std::string_view s) {
    if (all_ascii(s)) return ascii_lower(s);
    // g_utf8_casefold needs valid UTF-8. With a length given, the check also refuses null bytes,
    // so reading the result as a C string loses nothing.
    if (!g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return ascii_lower(s);
    std::unique_ptr<gchar, GFree> folded(g_utf8_casefold(s.data(), gssize(s.size())));
    return folded ? std::string(folded.get()) : ascii_lower(s);
}

// Unlike casefold(), this keeps "ß" as it is, where folding makes it "ss".
std::string lower(std::string_view s) {
    if (all_ascii(s)) return ascii_lower(s);
    if (!g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return ascii_lower(s);
    std::unique_ptr<gchar, GFree> low(g_utf8_strdown(s.data(), gssize(s.size())));
    return low ? std::string(low.get()) : ascii_lower(s);
}

bool iequal_fold(std::string_view a, std::string_view b) {
    if (all_ascii(a) && all_ascii(b)) {
        // Holds for ASCII only, where folding keeps the length. Other texts take the full folding
        // below, by which "ß" equals "SS".
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
            if (x != y) return false;
        }
        return true;
    }
    return casefold(a) == casefold(b);
}

}  // namespace vl::text
