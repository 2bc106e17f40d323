/*
 * Turns passwords into salted PBKDF2 texts and checks them, judges new passwords, draws and hashes
 * six-digit e-mail codes, and counts failed attempts per key. A stored password text carries its
 * own salt and iteration count, so checking needs only that text and the typed password. The
 * failure table and the replaceable clock share one mutex, while the iteration count for new
 * hashes is a separate atomic. The counter blocks nothing by itself: register_fail only records,
 * and a caller has to ask is_locked.
 */
#include "core/auth/security.h"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/web/util.h"

namespace vl::security {

namespace {

// Bounds both the count read from a stored text and the one set for new hashes, so hash_password
// cannot write a count that check_password refuses.
constexpr int kMaxIterations = 10'000'000;

// The normalised forms (lower-case letters and digits only) of passwords that
// pass every other rule yet are the first ones anybody tries.
const std::array<std::string_view, 14> kCommon = {
    "password123", "passw0rd123", "welcome1234", "iloveyou123", "namaste1234", "admin123456",
    "abcdef12345", "qwerty12345", "exporter123", "india123456", "veldora1234", "veldora2024",
    "mirvane1234", "pelvaro1234",
};

void random_bytes(unsigned char* out, size_t n) {
    // Throwing here keeps a salt, code or token from being built out of an unfilled buffer.
    if (RAND_bytes(out, int(n)) != 1) throw std::runtime_error("secure random source failed");
}

// Empty input gives an empty vector with `ok` true, while an odd length or a non-hex character
// gives an empty vector with `ok` false, so callers must test `ok` and not the size.
std::vector<unsigned char> from_hex(std::string_view hex, bool& ok) {
    std::vector<unsigned char> out;
    ok = hex.size() % 2 == 0;
    if (!ok) return out;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int h = val(hex[i]), l = val(hex[i + 1]);
        if (h < 0 || l < 0) {
            ok = false;
            return {};
        }
        out.push_back(static_cast<unsigned char>(h * 16 + l));
    }
    return out;
}

bool pbkdf2(std::string_view password, const unsigned char* salt, size_t salt_len, int iterations,
            unsigned char out[32]) {
    return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, int(salt_len), iterations, EVP_sha256(),
                             32, out) == 1;
}

struct Fails {
    int count = 0;
    // Time of the failure that opened the present window; later failures in that window do not
    // move it.
    double first = 0;
};
std::mutex g_mu;
std::map<std::string, Fails> g_fails;
// Empty means the system clock. Read and replaced only under g_mu.
std::function<double()> g_now;
std::atomic<int> g_iterations{ITERATIONS};

// The caller must hold g_mu, because g_now is read here. Code already holding it must use this and
// not now(), which would lock the same non-recursive mutex again.
double now_seconds() {
    if (g_now) return g_now();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string to_hex(const unsigned char* data, size_t n) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(hex[data[i] >> 4]);
        out.push_back(hex[data[i] & 15]);
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        // Still touch the bytes so the time does not depend on where they differ.
        volatile unsigned char sink = 0;
        for (char c : a) sink = static_cast<unsigned char>(sink | static_cast<unsigned char>(c));
        (void)sink;
        return false;
    }
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(std::string_view password) {
    unsigned char salt[16], out[32];
    random_bytes(salt, sizeof salt);
    // Read once, so the count written into the text is the one the hash was made with even if the
    // setting changes meanwhile.
    int iterations = g_iterations.load();
    if (!pbkdf2(password, salt, sizeof salt, iterations, out)) throw std::runtime_error("PBKDF2 failed");
    return "pbkdf2$" + std::to_string(iterations) + "$" + to_hex(salt, sizeof salt) + "$" + to_hex(out, sizeof out);
}

bool check_password(std::string_view password, std::string_view stored) {
    try {
        std::vector<std::string_view> parts;
        size_t start = 0;
        for (;;) {
            size_t p = stored.find('$', start);
            parts.push_back(stored.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
            if (p == std::string_view::npos) break;
            start = p + 1;
        }
        if (parts.size() != 4) return false;
        std::string_view count = parts[1];
        // At most nine digits, so the sum below stays under 1,000,000,000 and cannot overflow a
        // 32-bit long before the range check.
        if (count.empty() || count.size() > 9) return false;
        long iterations = 0;
        for (char c : count) {
            if (c < '0' || c > '9') return false;
            iterations = iterations * 10 + (c - '0');
        }
        if (iterations < 1 || iterations > kMaxIterations) return false;
        bool ok = false;
        auto salt = from_hex(parts[2], ok);
        if (!ok) return false;
        unsigned char out[32];
        if (!pbkdf2(password, salt.data(), salt.size(), int(iterations), out)) return false;
        // The comparison is on lower-case hex text, so a stored hash in capitals or of another
        // length does not match.
        return constant_time_equal(to_hex(out, sizeof out), parts[3]);
    } catch (...) {
        return false;
    }
}

std::optional<std::string> password_problem(std::string_view password) {
    std::string text(password);
    // Besides malformed UTF-8 this refuses an embedded NUL byte, which the loops below rely on
    // because they stop at the first NUL.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return "Password must be at least 10 characters.";
    glong length = g_utf8_strlen(text.data(), gssize(text.size()));
    if (length < 10) return "Password must be at least 10 characters.";

    gchar* low = g_utf8_strdown(text.data(), gssize(text.size()));
    gchar* up = g_utf8_strup(text.data(), gssize(text.size()));
    // A text equal to its lower-case form has no capital, and one equal to its upper-case form has
    // no small letter. Letters of a script without case satisfy neither.
    bool same_low = text == low, same_up = text == up;
    g_free(low);
    g_free(up);
    if (same_low || same_up) return "Use both capital and small letters.";

    bool digit = false, symbol = false;
    for (const gchar* p = text.data(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (g_unichar_isdigit(c)) digit = true;
        // A letter or digit in the sense of "alphanumeric"; anything else is a symbol.
        GUnicodeType t = g_unichar_type(c);
        bool letter = t == G_UNICODE_LOWERCASE_LETTER || t == G_UNICODE_UPPERCASE_LETTER ||
                      t == G_UNICODE_TITLECASE_LETTER || t == G_UNICODE_MODIFIER_LETTER ||
                      t == G_UNICODE_OTHER_LETTER;
        // Wider than the digit test above: a character such as "½" is a number here, so it counts
        // neither as a digit nor as a symbol.
        bool number = t == G_UNICODE_DECIMAL_NUMBER || t == G_UNICODE_LETTER_NUMBER || t == G_UNICODE_OTHER_NUMBER;
        if (!letter && !number) symbol = true;
    }
    if (!digit) return "Add at least one number.";
    if (!symbol) return "Add at least one symbol, for example ! @ # - or _ .";

    gchar* folded = g_utf8_strdown(text.data(), gssize(text.size()));
    std::string norm;
    // "Pass-Word_123!" passes the earlier rules but shrinks to "password123" and is refused. Only
    // a whole match counts, so "mypassword123" is not caught.
    for (const char* p = folded; *p; ++p)
        if ((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')) norm.push_back(*p);
    g_free(folded);
    if (std::find(kCommon.begin(), kCommon.end(), norm) != kCommon.end())
        return "That password is too common. Choose one that is harder to guess.";
    return std::nullopt;
}

std::string generate_login_otp() {
    // Rejection sampling keeps the draw uniform over 000000..999999.
    for (;;) {
        uint32_t v;
        random_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
        // 4,294,000,000 is 4294 full runs of a million, so each code has 4294 draws behind it;
        // keeping the 967,296 values above would favour the low codes.
        if (v >= 4294000000u) continue;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%06u", v % 1000000u);
        return buf;
    }
}

std::string hash_login_otp(std::string_view challenge_id, std::string_view code, std::string_view secret_key) {
    // With the challenge id in the message, the same code hashes differently for another
    // challenge, so a code is good only for the one it was made for.
    std::string msg = std::string(challenge_id) + ":" + std::string(code);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret_key.data(), int(secret_key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
         msg.size(), out, &len);
    return to_hex(out, len);
}

bool check_login_otp(std::string_view code, std::string_view challenge_id, std::string_view secret_key,
                     std::string_view stored_hash) {
    // Only the form and the hash are judged here; expiry and the number of attempts are left to
    // the caller.
    if (code.size() != 6) return false;
    for (char c : code)
        if (c < '0' || c > '9') return false;
    return constant_time_equal(hash_login_otp(challenge_id, code, secret_key), stored_hash);
}

std::string new_challenge_id() {
    unsigned char raw[32];
    random_bytes(raw, sizeof raw);
    return web::base64url_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));  // 43 characters
}

// An empty local part gives no first character: "@example.com" becomes "***@example.com".
std::string otp_email_hint(std::string_view email) {
    auto at = email.find('@');
    if (at == std::string_view::npos) return std::string(email);
    std::string local(email.substr(0, at));
    std::string first;
    if (!local.empty()) {
        // First character, not first byte, of the local part.
        const char* p = local.c_str();
        first.assign(p, size_t(g_utf8_next_char(p) - p));
    }
    return first + "***@" + std::string(email.substr(at + 1));
}

int is_locked(const std::string& key) {
    std::lock_guard lk(g_mu);
    auto it = g_fails.find(key);
    if (it == g_fails.end()) return 0;
    if (it->second.count >= MAX_FAILS) {
        // Measured from the first failure, not the last: with failures from second 0 to second
        // 100, 800 seconds are left at second 100.
        double left = LOCK_SECONDS - (now_seconds() - it->second.first);
        if (left > 0) return int(left);
        // Dropping the ended record lets the next failure start again at one.
        g_fails.erase(it);
    }
    return 0;
}

void register_fail(const std::string& key) {
    std::lock_guard lk(g_mu);
    double now = now_seconds();
    Fails f{0, now};
    if (auto it = g_fails.find(key); it != g_fails.end()) f = it->second;
    // With a first failure at second 0, one at second 901 starts a new window with count 1.
    // Failures during a lock raise the count but do not lengthen the lock.
    if (now - f.first > LOCK_SECONDS) f = Fails{0, now};
    f.count += 1;
    g_fails[key] = f;
}

void clear_fails(const std::string& key) {
    std::lock_guard lk(g_mu);
    g_fails.erase(key);
}

// 800 seconds give 14 and 59 give 1, so a lock is not shown as zero minutes.
int lock_minutes(int seconds_left) { return seconds_left / 60 + 1; }

// The given function runs while g_mu is held, so it must not call back into now() or the failure
// counter. An empty function restores the system clock.
void set_clock_for_tests(std::function<double()> now_seconds_fn) {
    std::lock_guard lk(g_mu);
    g_now = std::move(now_seconds_fn);
}

void reset_fails_for_tests() {
    std::lock_guard lk(g_mu);
    g_fails.clear();
}

double now() {
    std::lock_guard lk(g_mu);
    return now_seconds();
}

int64_t now_whole() { return static_cast<int64_t>(std::floor(now())); }

void set_hash_iterations_for_tests(int iterations) {
    g_iterations = std::clamp(iterations, 1, kMaxIterations);
}

}  // namespace vl::security
