/*
 * Builds one fixed text from a voucher's contents and takes its SHA-1, so that equal contents give
 * equal digests. fingerprint calls fingerprint_text, which assembles the text in a single string
 * through the append helpers and json_float, and passes the result to sha1_hex. The digest depends
 * on every byte of that text, so changing the spacing, escaping, field order or number format
 * changes the fingerprint of vouchers that did not change themselves. The only state kept between
 * calls is the OpenSSL digest and one digest context per thread.
 */
#include "accounting/posting/fingerprint.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vl::accounting {

namespace {

void hex4(std::string& out, unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFF);
    out += buf;
}

// One code point from UTF-8 at `i` (advanced); an invalid byte gives U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; a stray continuation byte, or a byte from 0xF8 up, gives 0.
    // The caller must pass i below s.size(), and a sequence cut off by the end of the text counts
    // as invalid.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is skipped, so what follows is read again as a start of its own: the
        // bytes C3 41 give U+FFFD and then the letter A.
        if ((c >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

// json_string's text appended to `out`: runs of printable ASCII other than
// the quote and the backslash are copied whole.
void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        size_t plain = i;
        while (plain < s.size()) {
            const auto c = static_cast<unsigned char>(s[plain]);
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') break;
            ++plain;
        }
        if (plain > i) {
            out.append(s.data() + i, plain - i);
            i = plain;
            continue;
        }
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += char(cp);
        } else if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here; its upper bits 0x3D and lower ten bits 0x200 give the
            // pair d83d, de00.
            const char32_t v = cp - 0x10000;
            hex4(out, 0xD800 | unsigned(v >> 10));
            hex4(out, 0xDC00 | unsigned(v & 0x3FF));
        } else {
            hex4(out, unsigned(cp));
        }
    }
    out += '"';
}

void append_int(std::string& out, int64_t v) {
    // An int64_t needs at most 20 characters including the sign, so the conversion cannot run out
    // of room.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// The digest is fetched once: fetching it for every voucher (as a digest by
// name does) costs more than the digest of its short text. Each thread keeps
// its own context.
const EVP_MD* sha1() {
    static const EVP_MD* md = [] {
        const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        return m ? m : EVP_sha1();
    }();
    return md;
}

}  // namespace

std::string json_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_json_string(out, s);
    return out;
}

std::string json_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]XX.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exponent = std::atoi(sci.c_str() + e + 1);
    // 83.25 arrives as 8.325e+01, so the digits are 8325 and decpt is 2, which puts the point
    // after the second digit.
    const int decpt = exponent + 1;  // digits are 0.d1d2... x 10^decpt
    const int n = int(digits.size());
    std::string out;
    // The bounds decide between plain and exponent form: 0.0001 has decpt -3 and stays plain,
    // 0.00001 has decpt -4 and becomes 1e-05, and 1e16 has decpt 17 and becomes 1e+16.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out = "0." + std::string(size_t(-decpt), '0') + digits;
        } else if (decpt >= n) {
            // A whole number still gets a fraction: 1 has one digit and decpt 1, giving 1.0.
            out = digits + std::string(size_t(decpt - n), '0') + ".0";
        } else {
            out = digits.substr(0, size_t(decpt)) + "." + digits.substr(size_t(decpt));
        }
    } else {
        out = digits.substr(0, 1);
        if (n > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    }
    return sign + out;
}

std::string sha1_hex(std::string_view data) {
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    // Initialising resets the context, so one per thread serves call after call without a new
    // allocation; it is freed when the thread ends.
    thread_local Context context;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!context.ctx || EVP_DigestInit_ex(context.ctx, sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context.ctx, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.ctx, md, &len) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    static const char* hex = "0123456789abcdef";
    std::string out(size_t(len) * 2, '0');
    for (unsigned i = 0; i < len; ++i) {
        out[2 * i] = hex[md[i] >> 4];
        out[2 * i + 1] = hex[md[i] & 0xF];
    }
    return out;
}

std::string fingerprint_text(const VoucherPrint& v) {
    std::string out;
    // Only an estimate to avoid regrowth; escaped characters can make the text longer, and the
    // string then grows by itself.
    out.reserve(96 + v.vtype.size() + v.number.size() + v.date.size() + v.narration.size() + v.currency.size() +
                v.bill_ref.size() + 24 * v.entries.size());
    out += '[';
    for (const std::string* text : {&v.vtype, &v.number, &v.date, &v.narration, &v.currency}) {
        append_json_string(out, *text);
        out += ", ";
    }
    out += json_float(v.rate);
    out += v.manual ? ", 1" : ", 0";
    out += v.missing ? ", 1" : ", 0";
    out += ", [";
    // Entries are written in the order given, so the same entries in another order give another
    // digest. No entries gives an empty pair of brackets.
    for (size_t i = 0; i < v.entries.size(); ++i) {
        out += i ? ", [" : "[";
        append_int(out, v.entries[i].first);
        out += ", ";
        append_int(out, v.entries[i].second);
        out += ']';
    }
    out += "], ";
    append_json_string(out, v.bill_ref);
    out += ']';
    return out;
}

std::string fingerprint(const VoucherPrint& v) { return sha1_hex(fingerprint_text(v)); }

}  // namespace vl::accounting
