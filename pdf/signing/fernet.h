// Sealing short secrets (a certificate file's password) with a key derived
// from this computer's secret key, in the published Fernet token format:
// version 0x80, 8-byte big-endian time, 16-byte IV, AES-128-CBC ciphertext
// (PKCS#7 padding) and an HMAC-SHA256 tag over all of it, the whole in
// URL-safe base64. The first 16 key bytes sign, the last 16 encrypt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::dsc {

std::string base64url_encode(std::string_view bytes);
// Padding may be absent; none for text that is not URL-safe base64.
std::optional<std::string> base64url_decode(std::string_view text);

// The 32 key bytes: SHA-256 of `label` followed by `secret`.
std::string derive_key(std::string_view label, std::string_view secret);

// A token for `plain` under the 32-byte `key`, with a fresh IV and the current time.
std::string fernet_encrypt(std::string_view key, std::string_view plain);
// The same with a given IV (16 bytes) and time, for known-answer tests.
std::string fernet_encrypt_at(std::string_view key, std::string_view plain, std::string_view iv, uint64_t unix_time);
// The plain bytes, or none when the token is damaged, of another key, or not
// a token at all. Tokens never expire.
std::optional<std::string> fernet_decrypt(std::string_view key, std::string_view token);

}  // namespace vl::dsc
