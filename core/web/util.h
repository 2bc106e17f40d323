// Small text and crypto helpers of the web framework. Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vl::web {

bool iequals(std::string_view a, std::string_view b);
std::string lower(std::string_view s);
std::string trim(std::string_view s);
// The standard reason phrase ("Not Found"), "Unknown" for others.
const char* status_text(int code);
// RFC 7231 date of a Unix time.
std::string http_date(std::time_t t);
// & < > " ' escaped.
std::string html_escape(std::string_view s);
// Percent-encodes everything but unreserved characters.
std::string url_encode(std::string_view s);
// Percent-decoding; `plus_space` turns '+' into a space (form bodies, queries).
std::string url_decode(std::string_view s, bool plus_space);
// name=value&... into a multimap, decoded, in order of appearance.
void parse_urlencoded(std::string_view text, std::multimap<std::string, std::string>& out);
// Content type of a file by its extension ("application/octet-stream" when unknown).
std::string mime_type(const std::filesystem::path& p);
// Bytes from the secure random source as lowercase hex (2 digits a byte).
// Throws std::runtime_error when the source fails.
std::string random_hex(size_t nbytes);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string to_hex(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// False for text that is not base64url.
bool base64url_decode(std::string_view text, std::string& out);
// Compares in time independent of where the texts differ.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace vl::web
