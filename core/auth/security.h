// Passwords, PINs and company passwords in their stored form; the rules a new
// password must meet; six-digit e-mail codes; the in-memory failure counter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vl::security {

inline constexpr int OTP_TTL_SECONDS = 600;
inline constexpr int PASSWORD_RESET_OTP_TTL_SECONDS = 900;
inline constexpr int OTP_RESEND_SECONDS = 60;
inline constexpr int OTP_MAX_ATTEMPTS = 5;
inline constexpr int MAX_FAILS = 5;
inline constexpr int LOCK_SECONDS = 900;
inline constexpr int LOGIN_LOCK_SECONDS = 900;
inline constexpr int ITERATIONS = 600000;

// "pbkdf2$600000$<salt hex>$<hash hex>" with a fresh 16-byte salt.
std::string hash_password(std::string_view password);
// True when `password` matches `stored`. Never throws: an empty, malformed or
// out-of-range stored text (it can come from the account registry) is false.
// Iteration counts outside 1..10,000,000 are refused so a hostile stored text
// cannot tie up a request thread.
bool check_password(std::string_view password, std::string_view stored);
// The message of the first rule the password breaks, or nothing.
std::optional<std::string> password_problem(std::string_view password);

// A uniformly drawn six-digit code, leading zeros kept.
std::string generate_login_otp();
// Lower-case hex HMAC-SHA256 of "<challenge_id>:<code>" under the secret key's text.
std::string hash_login_otp(std::string_view challenge_id, std::string_view code, std::string_view secret_key);
// True when `code` is exactly six ASCII digits and its hash equals `stored_hash` (constant time).
bool check_login_otp(std::string_view code, std::string_view challenge_id, std::string_view secret_key,
                     std::string_view stored_hash);
// 43-character URL-safe random token (32 bytes, base64url without padding).
std::string new_challenge_id();
// "a***@example.com"; an address without "@" is shown whole.
std::string otp_email_hint(std::string_view email);

// Failure counter: five failures within 900 s of a key's first failure lock the
// key until 900 s after that first failure. Thread-safe; each operation holds
// one lock for its whole read and write. In memory only.
int is_locked(const std::string& key);  // whole seconds left, 0 when free
void register_fail(const std::string& key);
void clear_fails(const std::string& key);
// "{minutes}" for a lock: seconds / 60 rounded down, plus 1.
int lock_minutes(int seconds_left);
// Tests move time; production uses the system clock.
void set_clock_for_tests(std::function<double()> now_seconds);
void reset_fails_for_tests();
// The present time in seconds with fractions, from the same clock as the
// failure counter (so tests move code expiries, blocks and the idle lock
// together). Thread-safe.
double now();
// Whole Unix seconds of now().
int64_t now_whole();
// Iterations used by hash_password for new stored texts; tests lower it so a
// suite with many accounts stays fast (stored texts carry their own count, so
// checking is unaffected). Thread-safe.
void set_hash_iterations_for_tests(int iterations);

// Constant-time comparison of two texts.
bool constant_time_equal(std::string_view a, std::string_view b);
std::string to_hex(const unsigned char* data, size_t n);

}  // namespace vl::security
