/*
 * Checks short pieces of text against fixed shapes (e-mail address, https origin, word, colour,
 * digits) and cleans UTF-8 text of control characters. The checks only answer yes or no and leave
 * the text as it is; the cleaners return a new string. Both cleaners and one_line step through the
 * text with decode, so they agree on what a valid character is. Lengths are counted in bytes, not
 * characters. Nothing is kept between calls.
 */
#include "core/web/forms.h"

#include "core/base/text_norm.h"

#include <cstdint>

namespace vl::web {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_alnum(char c) { return ascii_digit(c) || ascii_lower(c) || ascii_upper(c); }
bool ascii_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The code point starting at s[i] and its length in bytes; length 0 for an
// invalid sequence (overlong forms, surrogates and values past U+10FFFF too).
std::pair<char32_t, size_t> decode(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    size_t len;
    char32_t cp;
    // Lead bytes C0 and C1 are left out because they could only spell values below 0x80, which one
    // byte already holds.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return {0, 0};
    }
    // Must come before the loop, which reads up to s[i + len - 1]; a sequence cut off by the end
    // of the text is invalid.
    if (i + len > s.size()) return {0, 0};
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0, 0};
    return {cp, len};
}

// The bidirectional formatting characters (marks, embeddings, overrides,
// isolates): invisible, they make a name read in another order than it is
// stored ("exe.txt" shown for "txt.exe"), so they go with the controls.
bool bidi_control(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// Tab, line feed and carriage return are let through here, so text of several lines keeps its
// layout.
bool control(char32_t cp) {
    if (cp == '\t' || cp == '\n' || cp == '\r') return false;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || bidi_control(cp);
}

bool unicode_blank(char32_t cp) {
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

namespace {

bool white_space_in(std::string_view s) {
    for (char c : s)
        if (ascii_blank(static_cast<unsigned char>(c))) return true;
    // Blanks beyond ASCII are left to remove_spaces: a result of another length means it took
    // something out.
    return text::remove_spaces(s).size() != s.size();
}

bool recipient_char(char c) {
    return c != '@' && !ascii_blank(static_cast<unsigned char>(c)) && c != '<' && c != '>' && c != ',' && c != ';' &&
           c != '"' && c != '\'';
}

bool recipient_address(std::string_view s) {
    size_t at = s.find('@');
    if (at == std::string_view::npos || at < 1 || at > 64) return false;
    std::string_view local = s.substr(0, at), domain = s.substr(at + 1);
    // The last dot: the letters after it hold no dot.
    size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot < 1 || dot > 190 || domain.size() - dot - 1 < 2) return false;
    std::string_view head = domain.substr(0, dot), tail = domain.substr(dot + 1);
    for (char c : tail)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    for (std::string_view part : {local, head})
        for (char c : part)
            if (!recipient_char(c)) return false;
    return !white_space_in(s);
}

}  // namespace

bool email_address(std::string_view s, EmailRule rule) {
    if (rule == EmailRule::Recipient) return recipient_address(s);
    if (s.empty() || s.size() > kMaxEmailBytes) return false;
    size_t at = s.find('@');
    if (at == std::string_view::npos || at == 0 || at > 64 || s.find('@', at + 1) != std::string_view::npos)
        return false;
    if (white_space_in(s)) return false;
    std::string_view domain = s.substr(at + 1);
    // A dot with text on both sides.
    size_t dot = domain.find('.', 1);
    return dot != std::string_view::npos && dot + 1 < domain.size();
}

// Takes only scheme, host and optional port. A path, even a lone closing slash, fails on the
// host's or the port's characters.
bool https_origin(std::string_view s) {
    constexpr std::string_view scheme = "https://";
    if (s.size() > kMaxAddressBytes || s.substr(0, scheme.size()) != scheme) return false;
    std::string_view rest = s.substr(scheme.size());
    size_t colon = rest.find(':');
    std::string_view host = rest.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host)
        if (!ascii_alnum(c) && c != '.' && c != '-') return false;
    if (colon == std::string_view::npos) return true;
    std::string_view port = rest.substr(colon + 1);
    if (!digits(port, 1, 5)) return false;
    unsigned long n = 0;
    for (char c : port) n = n * 10 + unsigned(c - '0');
    return n >= 1 && n <= 65535;
}

// Both bounds are inclusive, and a min of 0 lets the empty text pass. Characters in `extra` are
// accepted even when lowercase_only is set.
bool word_of(std::string_view s, size_t min, size_t max, std::string_view extra, bool lowercase_only) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s) {
        bool ok = ascii_digit(c) || ascii_lower(c) || (!lowercase_only && ascii_upper(c)) ||
                  extra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool hex_colour(std::string_view s) {
    if (s.size() != 7 || s[0] != '#') return false;
    for (char c : s.substr(1))
        if (!ascii_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool digits(std::string_view s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s)
        if (!ascii_digit(c)) return false;
    return true;
}

std::string clean_text(std::string_view s) {
    bool plain = true;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // A byte from 0x80 up may be valid text, but only decoding can tell, so it ends the quick
        // pass.
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto [cp, len] = decode(s, i);
        if (len == 0) {
            out += kReplacement;
            // Moves on by one byte only, so a good character after a broken sequence survives: E2
            // 82 followed by "A" gives two replacement marks and then "A".
            ++i;
            continue;
        }
        if (!control(cp)) out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// Works as clean_text does, but puts a space where a control character stood. Dropping it would
// join the two sides into an address nobody typed; with the space, email_address refuses the
// result.
std::string clean_address_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto [cp, len] = decode(s, i);
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (control(cp))
            out.push_back(' ');
        else
            out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// Goes by the end of the name and minds case: "billing_email" counts, "email_note" and "Email" do
// not.
bool holds_email_address(std::string_view field_name) {
    constexpr std::string_view kEmail = "email";
    return field_name == "to" ||
           (field_name.size() >= kEmail.size() && field_name.substr(field_name.size() - kEmail.size()) == kEmail);
}

std::string one_line(std::string_view s) {
    std::string text = clean_text(s);
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (size_t i = 0; i < text.size();) {
        auto [cp, len] = decode(text, i);
        if (len == 0) len = 1;  // cannot happen after clean_text
        // The test for cp < 0x80 must come before the cast, which keeps only the low byte: U+0120
        // would otherwise pass for a space, 0x20.
        if ((cp < 0x80 && ascii_blank(static_cast<unsigned char>(cp))) || unicode_blank(cp)) {
            blank = true;
        } else {
            // A run of blanks is written as one space, and only once a further character follows,
            // so blanks at either end vanish: "  a \n b " becomes "a b".
            if (blank && !out.empty()) out.push_back(' ');
            blank = false;
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

}  // namespace vl::web
