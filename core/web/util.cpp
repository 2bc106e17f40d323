/*
 * Converts text and bytes between the forms HTTP needs (case, dates, escapes, form pairs, hex,
 * base64url) and supplies random tokens and HMAC-SHA256 signatures. parse_urlencoded splits first
 * and hands each part to url_decode, which in turn reads digits with hexval; mime_type relies on
 * lower for its lookup. State that outlives a call is either per thread (the random pool, the HMAC
 * key state) or a table filled once at first use, so no locking is needed. Bad input is reported
 * in different ways: url_decode passes it through, base64url_decode returns false, while
 * random_hex and hmac_sha256 throw when OpenSSL fails.
 */
#include "core/web/util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/base/markup_escape.h"

namespace vl::web {

// The size test comes first because the loop indexes b with a's positions. Bytes are compared one
// at a time, and the cast to unsigned char is required: std::tolower is undefined for a negative
// char, which a byte above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s) {
    // b and e close in on the text from both ends. The b < e tests stop them from crossing, so a
    // text of nothing but white space ends with b == e and gives an empty string.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

const char* status_text(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Request Entity Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Unknown";
    }
}

std::string http_date(std::time_t t) {
    // gmtime_r fills a tm owned by this call, where gmtime would share one static buffer between
    // threads. It also gives UTC, which the literal GMT in the format depends on.
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

std::string html_escape(std::string_view s) {
    return vl::text::escape_markup(s, /*apostrophe=*/true);
}

std::string url_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps c >> 4 within 0 to 15 for bytes above 127. A space (0x20)
    // becomes "%20", and a letter outside ASCII becomes one escape for each of its UTF-8 bytes.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string url_decode(std::string_view s, bool plus_space) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // An escape needs two more characters after the '%'. When they are missing or not hex
        // digits, the '%' is copied as it stands and decoding goes on with the next character, so
        // "100%" and "%zz" come out unchanged.
        if (c == '%' && i + 2 < s.size()) {
            int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
            if (h >= 0 && l >= 0) {
                // For "%2F", h is 2 and l is 15, giving 47, the '/'. The continue keeps a decoded
                // "%2B" a real plus sign: it never reaches the line that turns '+' into a space.
                out.push_back(char(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_space && c == '+' ? ' ' : c);
    }
    return out;
}

void parse_urlencoded(std::string_view text, std::multimap<std::string, std::string>& out) {
    size_t pos = 0;
    // The bound is <= so that pos may equal the size after a trailing '&'; substr accepts that
    // position and yields an empty pair, which is skipped. The last round sets pos to size + 1,
    // which ends the loop.
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view pair = text.substr(pos, amp - pos);
        if (!pair.empty()) {
            // The raw text is cut at '&' and '=' before decoding, so an encoded "%26" or "%3D"
            // stays inside its key or value. Only the first '=' splits: "a=b=c" gives "a" and
            // "b=c". Without any '=' the whole pair is the key and the value is empty.
            size_t eq = pair.find('=');
            std::string key = url_decode(pair.substr(0, eq), true);
            std::string val = eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1), true);
            out.emplace(std::move(key), std::move(val));
        }
        pos = amp + 1;
    }
}

std::string mime_type(const std::filesystem::path& p) {
    static const std::unordered_map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".xml", "application/xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".gz", "application/gzip"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
    };
    // extension() includes the dot, as the table's keys do, and takes only the last suffix:
    // "a.tar.GZ" looks up ".gz". Keys added to the table must be lower case or they are never
    // found.
    auto it = types.find(lower(p.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string to_hex(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string random_hex(size_t nbytes) {
    // Every page draws a form key and many a token: the secure source is
    // asked for a few hundred bytes at a time, each byte handed out once.
    constexpr size_t kDraw = 512;
    thread_local unsigned char pool[kDraw];
    thread_local size_t left = 0;
    // A forked child must not hand out its parent's bytes a second time.
    thread_local pid_t drawn_by = 0;
    // The pool is copied into a child by fork, so a changed process id empties it and forces a new
    // draw. The initial 0 differs from the process's own id, so a thread's first call also passes
    // through here.
    if (const pid_t me = ::getpid(); me != drawn_by) {
        left = 0;
        drawn_by = me;
    }
    std::string out;
    out.reserve(nbytes * 2);
    static const char* hex = "0123456789abcdef";
    while (nbytes > 0) {
        if (left == 0) {
            // The exception leaves before left is raised, so the pool still counts as empty and
            // the next call tries the source again instead of handing out stale bytes.
            if (RAND_bytes(pool, int(kDraw)) != 1) throw std::runtime_error("The secure random source failed.");
            left = kDraw;
        }
        // Takes what the pool still holds and loops for the rest. With 10 bytes left and 16
        // wanted, one round hands out 10, the next draws 512 and hands out 6, leaving 506.
        size_t take = std::min(nbytes, left);
        // Bytes are used from the front: kDraw - left is the number already handed out since the
        // last draw.
        const unsigned char* from = pool + (kDraw - left);
        for (size_t i = 0; i < take; ++i) {
            out += hex[from[i] >> 4];
            out += hex[from[i] & 15];
        }
        // Handed-out bytes are not kept where a later look at memory could find them.
        std::fill_n(pool + (kDraw - left), take, 0);
        left -= take;
        nbytes -= take;
    }
    return out;
}

namespace {

// HMAC-SHA256 with the key's inner and outer hash states made once per thread
// and key: a request checks its session cookie with one, and OpenSSL's one-shot
// HMAC() looks the digest up again on every call.
class HmacState {
public:
    // EVP_MD_CTX_new can return null. The constructor does not report that; sign checks the three
    // pointers on each call, and EVP_MD_CTX_free accepts null in the destructor.
    HmacState() : inner_(EVP_MD_CTX_new()), outer_(EVP_MD_CTX_new()), work_(EVP_MD_CTX_new()) {}
    ~HmacState() {
        EVP_MD_CTX_free(inner_);
        EVP_MD_CTX_free(outer_);
        EVP_MD_CTX_free(work_);
    }
    HmacState(const HmacState&) = delete;
    HmacState& operator=(const HmacState&) = delete;

    // Copies the prepared inner state, hashes the data, then feeds that digest to a copy of the
    // outer state. inner_ and outer_ themselves are not advanced, which is what lets the next call
    // with the same key reuse them.
    bool sign(std::string_view key, std::string_view data, unsigned char out[32]) {
        if (!inner_ || !outer_ || !work_) return false;
        if (!ready_ || key != key_) {
            // Cleared before set_key touches the states: if it fails halfway, inner_ and outer_
            // may belong to different keys, and key_ still names the old one. The next call then
            // rebuilds them even for that old key.
            ready_ = false;
            if (!set_key(key)) return false;
            key_.assign(key);
            ready_ = true;
        }
        unsigned char ih[32];
        unsigned int n = 0;
        return EVP_MD_CTX_copy_ex(work_, inner_) && EVP_DigestUpdate(work_, data.data(), data.size()) &&
               EVP_DigestFinal_ex(work_, ih, &n) && EVP_MD_CTX_copy_ex(work_, outer_) &&
               EVP_DigestUpdate(work_, ih, sizeof ih) && EVP_DigestFinal_ex(work_, out, &n) && n == 32;
    }

private:
    bool set_key(std::string_view key) {
        // SHA-256 works in 64-byte blocks, and HMAC pads the key to one block. A longer key is
        // replaced by its 32-byte digest, a shorter one is followed by the zeros k starts with.
        constexpr size_t kBlock = 64;
        unsigned char k[kBlock] = {};
        if (key.size() > kBlock) {
            unsigned int n = 0;
            if (!EVP_Digest(key.data(), key.size(), k, &n, EVP_sha256(), nullptr)) return false;
        } else {
            std::copy(key.begin(), key.end(), k);
        }
        unsigned char pad[kBlock];
        // The two constants are HMAC's inner and outer pads. Each padded key fills exactly one
        // block, so its hashing is finished here and not repeated for each message.
        for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
        if (!EVP_DigestInit_ex(inner_, EVP_sha256(), nullptr) || !EVP_DigestUpdate(inner_, pad, kBlock)) return false;
        for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
        if (!EVP_DigestInit_ex(outer_, EVP_sha256(), nullptr) || !EVP_DigestUpdate(outer_, pad, kBlock)) return false;
        OPENSSL_cleanse(k, sizeof k);
        OPENSSL_cleanse(pad, sizeof pad);
        return true;
    }

    EVP_MD_CTX* inner_;
    EVP_MD_CTX* outer_;
    EVP_MD_CTX* work_;
    std::string key_;
    bool ready_ = false;
};

}  // namespace

std::string hmac_sha256(std::string_view key, std::string_view data) {
    thread_local HmacState state;
    unsigned char out[32];
    if (!state.sign(key, data, out)) throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // Room for whole groups of four, an upper bound because no '=' is written: 5 bytes reserve 8
    // characters and produce 7.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v =
            (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
        out.push_back(kB64[v & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One leftover byte has 8 bits and needs two characters, the low four bits of the second
        // being zero. Byte 0xFF gives indexes 63 and 48, so "_w". Two leftover bytes need three
        // characters in the same way.
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
    } else if (rest == 2) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
    }
    return out;
}

bool base64url_decode(std::string_view text, std::string& out) {
    static int8_t table[256];
    // A static initialiser runs once even when threads arrive together, so the table is complete
    // before any of them reads it. Entries outside the alphabet stay -1, which also makes '='
    // padding a failure.
    static bool init = [] {
        std::fill(std::begin(table), std::end(table), int8_t(-1));
        for (int i = 0; i < 64; ++i) table[uint8_t(kB64[i])] = int8_t(i);
        return true;
    }();
    (void)init;
    out.clear();
    // A remainder of one character carries 6 bits, too few for a byte, so no encoder output has
    // that length. Past this point a false result can leave already decoded bytes in out.
    if (text.size() % 4 == 1) return false;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int v = table[c];
        if (v < 0) return false;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // Emits a byte as soon as eight bits are waiting. For "_w", acc is 63 after the first
        // character and 4080 with 12 bits after the second; shifting by 4 gives 255. Older bits
        // fall off the top of acc harmlessly.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xff));
        }
    }
    return true;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    // Only the length is revealed by an early return; CRYPTO_memcmp then reads all bytes whatever
    // their values.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vl::web
