/*
 * Turns bytes of unknown encoding into UTF-8 text. decoded_text first asks decoded_in_place for a
 * view that needs no copy, and only when that refuses lets decode_text build one. Both run the
 * same tests in the same order, so a text accepted in place is what decode_text would have
 * returned. The order matters: marks first, then the zero-byte pattern, then strict UTF-8, with
 * Windows-1252 last because it takes whatever is left.
 */
#include "exchange/reader/formats/decode_text.h"

#include <cstdint>
#include <cstring>

namespace vl::filereader {

namespace {

// Does no checking: callers pass a real code point, never a surrogate. For example, 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

// The caller has already cut off a byte order mark; one left in would be decoded as a character.
std::string utf16(std::string_view d, bool little) {
    std::string out;
    out.reserve(d.size());
    size_t n = d.size() / 2;
    // Going through unsigned char keeps bytes from 0x80 up from turning negative before they are
    // shifted and joined.
    auto unit = [&](size_t i) -> uint32_t {
        auto a = static_cast<unsigned char>(d[2 * i]), b = static_cast<unsigned char>(d[2 * i + 1]);
        return little ? (a | (b << 8)) : ((a << 8) | b);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < n) {
                uint32_t lo = unit(i + 1);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600. The extra ++i steps over the low half.
                    put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // Only the lone high surrogate is replaced; the unit after it is decoded on its own in
            // the next round.
            put_utf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            put_utf8(out, kReplacement);
        } else {
            put_utf8(out, u);
        }
    }
    if (d.size() % 2) put_utf8(out, kReplacement);  // an odd last byte
    return out;
}

// Windows-1252's 0x80-0x9F; 0 where the code page leaves a byte undefined.
constexpr uint16_t kCp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string cp1252(std::string_view d) {
    std::string out;
    out.reserve(d.size() + d.size() / 8);
    for (unsigned char c : d) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0xA0) {
            uint16_t cp = kCp1252[c - 0x80];
            put_utf8(out, cp ? cp : kReplacement);
        } else {
            // From 0xA0 up the byte equals its Unicode code point, so no table is needed.
            put_utf8(out, c);
        }
    }
    return out;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        while (end - p >= 8) {
            uint64_t w;
            // Copied with memcpy because p may not be aligned for a 64-bit read.
            std::memcpy(&w, p, 8);
            // A set top bit means a non-ASCII byte among the eight; p stays put and the code below
            // goes byte by byte.
            if (w & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t len;
        uint32_t cp;
        // C0 and C1 could only start overlong forms, and bytes above F4 only values past 10FFFF,
        // so neither is accepted as a lead.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (size_t(end - p) < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Catches overlong forms such as E0 80 80, which would decode to 0. Two-byte forms need no
        // test, as C2 already starts at 0x80.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += len;
    }
    return true;
}

bool decoded_in_place(std::string_view d, std::string_view& text) {
    if (d.size() >= 2 && ((d[0] == '\xFF' && d[1] == '\xFE') || (d[0] == '\xFE' && d[1] == '\xFF'))) return false;
    if (d.size() >= 3 && d.substr(0, 3) == "\xEF\xBB\xBF") {
        if (!valid_utf8(d.substr(3))) return false;
        text = d.substr(3);
        return true;
    }
    // Zero bytes are valid UTF-8, so this must come before valid_utf8; otherwise unmarked UTF-16
    // would pass as text full of zeros.
    if (d.size() > 3 && d[1] == 0 && d[3] == 0) return false;
    if (!valid_utf8(d)) return false;
    text = d;
    return true;
}

std::string decode_text(std::string_view d) {
    if (d.size() >= 2 && d[0] == '\xFF' && d[1] == '\xFE') return utf16(d.substr(2), true);
    if (d.size() >= 2 && d[0] == '\xFE' && d[1] == '\xFF') return utf16(d.substr(2), false);
    if (d.size() >= 3 && d.substr(0, 3) == "\xEF\xBB\xBF") {
        std::string_view rest = d.substr(3);
        if (valid_utf8(rest)) return std::string(rest);
        // The mark has settled on UTF-8, so a bad byte here does not switch the text to
        // Windows-1252.
        return decode_utf8_lossy(rest);
    }
    if (d.size() > 3 && d[1] == 0 && d[3] == 0) return utf16(d, true);
    if (valid_utf8(d)) return std::string(d);
    return cp1252(d);
}

std::string decode_utf16le(std::string_view data) { return utf16(data, true); }

std::string decode_cp1252(std::string_view data) { return cp1252(data); }

std::string decode_utf8_lossy(std::string_view rest) {
    if (valid_utf8(rest)) return std::string(rest);
    std::string out;
    out.reserve(rest.size());
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    size_t n = rest.size(), i = 0;
    while (i < n) {
        size_t len = 1;
        unsigned char c = p[i];
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF4) len = 4;
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The lead byte fixes the length, so valid_utf8 judges exactly one character here.
        if (len > 1 && i + len <= n && valid_utf8(rest.substr(i, len))) {
            out.append(rest.substr(i, len));
            i += len;
        } else {
            put_utf8(out, kReplacement);
            // Moves one byte only, so a good character after a broken one survives: E2 82 41 gives
            // two U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

// The view points into either data or owned, so both must outlive it and owned must not be changed
// meanwhile.
std::string_view decoded_text(std::string_view data, std::string& owned) {
    std::string_view text;
    if (decoded_in_place(data, text)) return text;
    owned = decode_text(data);
    return owned;
}

}  // namespace vl::filereader
