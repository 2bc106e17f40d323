// The one client of the maker's cloud server: the shared account registry,
// sign-in and reset codes, the mail relay, live exchange rates and the cloud
// copies of bill PDFs all go through `request_json` below.
//
// Every operation takes the server link (address and application token) as a
// plain value, so a background thread can be handed its own copy. The link in
// use by the running program lives in one process-wide slot (`current_link`),
// filled from `Config` at start-up and replaced by the cloud settings page; the
// address and token are always read and replaced together, under one lock.
//
// Failures: `CloudOffline` when the server cannot be reached (no network, name
// lookup, refused connection, time-out); `CloudError` when it answered with an
// error, answered something that is not JSON, or the address was refused
// before anything was sent. The client never retries and never logs the token.
//
// All functions are thread-safe: the client keeps no state between calls.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vl {
struct Config;
}

namespace vl::cloud {

// The two settings the client reads: CLOUD_SERVER_URL and CLOUD_APP_TOKEN.
struct Link {
    std::string url;    // base address, without a trailing "/"
    std::string token;  // never logged or shown
};

// Sentences the callers show when the server is unreachable or not set up.
inline constexpr const char* NO_INTERNET = "No internet, cannot send email.";
inline constexpr const char* NOT_CONFIGURED = "E-mail is temporarily unavailable. Please contact support.";

// The server could not be reached; what() is the network error's text.
class CloudOffline : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server answered with an error, or the address was refused before
// sending. `status` is the HTTP status, 0 when there is none.
class CloudError : public std::runtime_error {
public:
    CloudError(const std::string& message, int status) : std::runtime_error(message), status(status) {}
    int status;
};

// The link the running program uses (a copy). Thread-safe.
Link current_link();
// Replaces both values at once; calls already running keep the pair they read.
void set_current_link(Link link);
// The link of a loaded configuration.
Link link_from(const Config& config);

// True for an https address, or http on localhost, 127.0.0.1 or ::1 (a server
// on this computer). Any other address is never contacted.
bool secure_url(std::string_view url);
// True when both the address and the token are set and not empty.
bool configured(const Link& link);

// Sends one request and decodes the JSON answer. `payload` (may be null: no
// body) is sent as JSON text with non-ASCII characters escaped. An empty
// success body gives an empty object. Throws CloudError (refused address, HTTP
// error status with the answer's `message` or "The server returned HTTP N.",
// a success answer that is not JSON) or CloudOffline.
nlohmann::json request_json(const Link& link, std::string_view method, std::string_view path,
                            const nlohmann::ordered_json* payload = nullptr, double timeout_seconds = 25);

// True when GET /health answers exactly "OK" after trimming blanks (at most 64
// bytes are read). Sends only the User-Agent header. Throws CloudError for an
// HTTP error status or a refused address, CloudOffline when unreachable.
bool health(const Link& link, double timeout_seconds = 60);

// An account of the shared registry as the server sends it (missing fields empty).
struct Account {
    std::string email;
    std::string username;
    std::string name;
    std::string password_hash;  // stored password text: pbkdf2$iterations$salthex$hashhex
};

struct AccountTaken {
    bool email_taken = false;
    bool username_taken = false;
};

// Operations. Each throws CloudOffline or CloudError as `request_json` does.
AccountTaken account_check(const Link& link, const std::string& email, const std::string& username);
// 409 when the e-mail or the user name is taken; its message is for the user.
void account_register(const Link& link, const std::string& name, const std::string& username,
                      const std::string& email, const std::string& password_hash);
// `identifier` is a user name or e-mail; `password` as typed. 401: wrong
// password; 404: the registry does not know the account.
Account account_login(const Link& link, const std::string& identifier, const std::string& password);
// 404 when the registry does not know the e-mail.
void account_set_password(const Link& link, const std::string& email, const std::string& old_hash,
                          const std::string& new_hash);
// The server makes and e-mails a reset code.
void reset_start(const Link& link, const std::string& email);
Account reset_finish(const Link& link, const std::string& email, const std::string& code,
                     const std::string& password_hash);

// Cloud copies of bill PDFs, addressed by the owner's e-mail (lower case), the
// owner's password hash and the key "type:year:number".
void bills_upload(const Link& link, const std::string& email, const std::string& password_hash,
                  const std::string& bill_type, const std::string& year, const std::string& bill_no,
                  const std::string& pdf_base64);
// The answer's `bills` (an array; empty when missing), in the server's order.
nlohmann::json bills_list(const Link& link, const std::string& email, const std::string& password_hash);
// The answer's `pdf_base64` (empty when missing or not text).
std::string bills_get(const Link& link, const std::string& email, const std::string& password_hash,
                      const std::string& key);
void bills_delete(const Link& link, const std::string& email, const std::string& password_hash,
                  const std::string& key);

// GET /api/token/check: returns normally when the token is accepted.
void token_check(const Link& link, double timeout_seconds = 60);
// GET /rates: the answer's `rates` (null when missing).
nlohmann::json rates(const Link& link, double timeout_seconds = 20);

// JSON text with a blank after each comma and colon and non-ASCII escaped
// (the layout of the request bodies and of the files the cloud settings and
// the rate cache write). Invalid UTF-8 is replaced, never thrown on.
std::string spaced_json_text(const nlohmann::ordered_json& value);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// Strict decoding: only the standard alphabet, length a multiple of 4, correct
// padding (no blanks, no line breaks). Empty text decodes to nothing. Returns
// false for anything else.
bool base64_decode_strict(std::string_view text, std::string& out);

// While alive, requests made on this thread stop early with CloudOffline
// ("Cancelled.") once `*flag` turns true; lets a background worker end an
// upload at shutdown instead of waiting out its time-out. Not nestable.
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>* flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
};

}  // namespace vl::cloud
