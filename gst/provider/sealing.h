// Sealing of small secrets kept on this computer (the GST portal connection
// settings, the portal session tokens): Fernet tokens, in their exact
// published form, so that a token stays readable by any Fernet reader given
// the same key.
//
//   token  = base64url( 0x80 | time stamp (8 bytes, big-endian seconds) |
//                       IV (16) | AES-128-CBC ciphertext (PKCS#7) |
//                       HMAC-SHA256 of everything before it (32) )
//   key    = 32 bytes: the first 16 sign, the last 16 encrypt.
//
// The key is never stored: it is derived from the computer's secret key
// (`SECRET_KEY`), so a sealed value moved to another computer, or kept past a
// change of the secret key, cannot be opened.
//
// Every function is pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::gst::sealing {

using Key = std::array<unsigned char, 32>;

// The key of this computer: SHA-256 of "kdf-portalcf:" followed by the secret
// key text.
Key key_from_secret(std::string_view secret_key);
// A key in its text form (URL-safe base64 of the 32 bytes, with padding).
std::string key_text(const Key& key);
// The key of a text form; nothing when it is not 32 bytes of URL-safe base64.
std::optional<Key> key_from_text(std::string_view text);

// Seals `plain` with a fresh random IV and the present time. Throws
// std::runtime_error when the system's random source fails.
std::string seal(const Key& key, std::string_view plain);
// The same with a given time stamp and IV, for checking the format.
std::string seal_at(const Key& key, std::string_view plain, uint64_t unix_seconds,
                    const std::array<unsigned char, 16>& iv);

// The plain text of a token, or nothing when it is not a token, was sealed
// with another key, or was changed. Tokens never expire here. Never throws.
std::optional<std::string> open(const Key& key, std::string_view token);

// URL-safe base64 (with "=" padding) and its reverse; the reverse accepts
// missing padding and returns nothing for any other character.
std::string b64url(std::string_view bytes, bool pad = true);
std::optional<std::string> unb64url(std::string_view text);

}  // namespace vl::gst::sealing
