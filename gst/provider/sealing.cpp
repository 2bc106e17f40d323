/*
 * Seals short texts into authenticated, encrypted tokens and opens them again. `seal` supplies the
 * time and a random IV to `seal_at`, which lays out the bytes, encrypts, signs and encodes them.
 * `open` goes the other way, checking shape, version and signature before it decrypts. Both use
 * one 32-byte key whose halves have separate jobs, so the two sides must agree on the halves and
 * on the byte offsets.
 */
#include "gst/provider/sealing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/crypto.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace vl::gst::sealing {

namespace {

constexpr unsigned char kVersion = 0x80;
// 25 bytes: the version at offset 0, the time at 1 to 8 and the IV at 9 to 24, so the ciphertext
// starts at offset 25. The literal offsets 1 and 9 in `seal_at` and `open` depend on this layout.
constexpr size_t kHeader = 1 + 8 + 16;
constexpr size_t kMac = 32;

// Signs with the first 16 bytes of the key only; the other 16 are the AES key.
std::array<unsigned char, 32> hmac(const Key& key, const unsigned char* data, size_t size) {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), 16, data, size, out.data(), &len) || len != 32)
        throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// Three bytes become four characters; one or two bytes left over become two or three characters
// plus padding. The single byte 0x80 gives indexes 32 and 0, hence "gA==".
std::string b64url(std::string_view bytes, bool pad) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as `i + 2 < size` because `size - 2` would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += abc[n >> 18];
        out += abc[(n >> 12) & 63];
        out += abc[(n >> 6) & 63];
        out += abc[n & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += abc[n >> 18];
        out += abc[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += abc[n >> 18];
        out += abc[(n >> 12) & 63];
        out += abc[(n >> 6) & 63];
        if (pad) out += "=";
    }
    return out;
}

std::optional<std::string> unb64url(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // One character left over carries six bits, too few for a byte, so no input encodes to such a
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-') v = 62;
        else if (c == '_') v = 63;
        else return std::nullopt;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // At most 12 bits are pending here, so the 32-bit accumulator may lose its older high bits
        // without harm. "gA" supplies 12 bits: eight give 0x80 and the last four are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

Key key_from_secret(std::string_view secret_key) {
    // The prefix is part of the derivation: changing it changes the key, and tokens sealed before
    // would no longer open.
    std::string material = "kdf-portalcf:";
    material += secret_key;
    Key key{};
    unsigned int len = 0;
    if (EVP_Digest(material.data(), material.size(), key.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32)
        throw std::runtime_error("SHA-256 failed");
    // `OPENSSL_cleanse` is used because a compiler may drop an ordinary overwrite of a buffer that
    // is about to be destroyed.
    OPENSSL_cleanse(material.data(), material.size());
    return key;
}

std::string key_text(const Key& key) {
    return b64url(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<Key> key_from_text(std::string_view text) {
    auto raw = unb64url(text);
    if (!raw || raw->size() != 32) return std::nullopt;
    Key key{};
    for (size_t i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>((*raw)[i]);
    return key;
}

std::string seal_at(const Key& key, std::string_view plain, uint64_t unix_seconds,
                    const std::array<unsigned char, 16>& iv) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data() + 16, iv.data()) != 1)
        throw std::runtime_error("AES-128-CBC could not start");
    // Padding adds 1 to 16 bytes, so this is the largest size possible. Five plain bytes reserve
    // 78 and end as 25 + 16 + 32 = 73 after the resize below.
    std::string out(kHeader + plain.size() + 16 + kMac, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    p[0] = kVersion;
    // Most significant byte first: i = 0 shifts by 56 bits, i = 7 by none.
    for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<unsigned char>(unix_seconds >> (8 * (7 - i)));
    std::copy(iv.begin(), iv.end(), p + 9);
    int n1 = 0, n2 = 0;
    if (EVP_EncryptUpdate(ctx.get(), p + kHeader, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), p + kHeader + n1, &n2) != 1)
        throw std::runtime_error("AES-128-CBC failed");
    // The signature covers the version, time, IV and the ciphertext actually written, so it can be
    // computed only after the final block.
    const size_t body = kHeader + size_t(n1) + size_t(n2);
    auto mac = hmac(key, p, body);
    std::copy(mac.begin(), mac.end(), p + body);
    out.resize(body + kMac);
    std::string token = b64url(out);
    OPENSSL_cleanse(out.data(), out.size());
    return token;
}

std::string seal(const Key& key, std::string_view plain) {
    std::array<unsigned char, 16> iv{};
    if (RAND_bytes(iv.data(), int(iv.size())) != 1) throw std::runtime_error("The random source failed");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return seal_at(key, plain, uint64_t(now.count()), iv);
}

std::optional<std::string> open(const Key& key, std::string_view token) {
    try {
        // The shortest token accepted is 73 bytes, the next 89, since ciphertext comes in whole
        // 16-byte blocks. This check also keeps the size subtractions below from wrapping.
        auto raw = unb64url(token);
        // Version, time, IV, at least one cipher block, the MAC.
        if (!raw || raw->size() < kHeader + 16 + kMac || (raw->size() - kHeader - kMac) % 16 != 0) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(raw->data());
        if (p[0] != kVersion) return std::nullopt;
        const size_t body = raw->size() - kMac;
        auto mac = hmac(key, p, body);
        // The comparison takes the same time wherever the bytes differ. It comes before
        // decryption, so altered ciphertext is turned away without its padding being examined.
        if (CRYPTO_memcmp(mac.data(), p + body, kMac) != 0) return std::nullopt;
        CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data() + 16, p + 9) != 1)
            return std::nullopt;
        // One spare block is allowed because OpenSSL may need output room beyond the input length.
        std::string plain(body - kHeader + 16, '\0');
        auto* q = reinterpret_cast<unsigned char*>(plain.data());
        int n1 = 0, n2 = 0;
        if (EVP_DecryptUpdate(ctx.get(), q, &n1, p + kHeader, int(body - kHeader)) != 1 ||
            EVP_DecryptFinal_ex(ctx.get(), q + n1, &n2) != 1)
            return std::nullopt;
        // Cuts off the padding and the spare room. A sealed empty text returns an empty string,
        // which differs from the empty optional of a failure.
        plain.resize(size_t(n1) + size_t(n2));
        return plain;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vl::gst::sealing
