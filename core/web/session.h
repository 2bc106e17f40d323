// The signed cookie session: a small JSON record kept by the browser in the
// cookie "session", signed with HMAC-SHA256 under SECRET_KEY so that it cannot
// be changed outside the program. A cookie with a bad signature is ignored
// (the request starts with an empty session).
//
// Cookie flags: HttpOnly, SameSite=Strict, Secure when SESSION_COOKIE_SECURE,
// kept 3650 days when the session is permanent (else a browser-session cookie).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vl::web {

using Json = nlohmann::json;

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool has(const std::string& key) const;
    // The value, or null JSON when absent.
    Json get(const std::string& key) const;
    // Whole numbers (also given as text); none when absent or not a number.
    std::optional<int64_t> get_int(const std::string& key) const;
    // Text; numbers are written out; none when absent or null.
    std::optional<std::string> get_str(const std::string& key) const;
    bool get_bool(const std::string& key, bool dflt = false) const;

    void set(const std::string& key, const Json& value);
    void set_str(const std::string& key, const std::string& value);
    void set_int(const std::string& key, int64_t value);
    void set_bool(const std::string& key, bool value);
    // Removes the key; returns its old value (null when absent).
    Json pop(const std::string& key);
    void erase(const std::string& key);
    // Empties the whole session (sign-in, sign-out, restore).
    void clear();
    std::vector<std::string> keys() const;

    // Kept 3650 days instead of until the browser closes.
    bool permanent() const;
    void set_permanent(bool on);

    // The signed-in user (`user_id`), none when signed out.
    std::optional<int64_t> user_id() const { return get_int("user_id"); }

    // Whether anything changed in this request (the cookie is sent again only then).
    bool modified() const;

    // Cookie encoding: "<base64url json>.<base64url HMAC-SHA256>". decode()
    // returns false (and leaves the session empty) for a forged or malformed value.
    std::string encode(const std::string& secret_key) const;
    bool decode(const std::string& cookie_value, const std::string& secret_key);
    const Json& data() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Name of the session cookie.
inline constexpr const char* kSessionCookie = "session";
// Lifetime of a permanent session cookie.
inline constexpr int64_t kSessionLifetimeSeconds = 3650LL * 24 * 3600;

}  // namespace vl::web
