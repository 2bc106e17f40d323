/*
 * Turns a short text into an encrypted, authenticated token and back. derive_key makes 32 bytes,
 * of which the first half keys hmac_sha256 and the second half aes128cbc; both directions must
 * split the key alike. Encryption runs first and the tag is computed over its result, so
 * decryption can check the tag before it touches the ciphertext. Unusable tokens come back as no
 * value, while failing OpenSSL calls and wrong sizes on the encrypting side throw.
 */
#include "pdf/signing/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <ctime>
#include <stdexcept>

#include "pdf/signing/ossl.h"

namespace vl::dsc {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet: each character gives its index there, so the two must change together.
// -1 marks a character outside it.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out, &len))
        throw std::runtime_error(openssl_error("HMAC"));
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string aes128cbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in) {
    std::unique_ptr<EVP_CIPHER_CTX, OsslFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1)
        throw std::runtime_error(openssl_error("AES"));
    // CBC padding adds 1 to 16 bytes, so the result can outgrow the input: 16 bytes encrypt to 32.
    // The spare room covers that, and the resize below cuts it to the bytes written.
    std::string out(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // When decrypting, the final step checks and strips the padding; fernet_decrypt turns this
    // exception into an empty result.
    if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()), int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1)
        throw std::runtime_error("bad padding");
    out.resize(size_t(n1 + n2));
    return out;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an empty input.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. The single byte 0xFF gives the indexes 63 and 48, hence
    // "_w==".
    if (size_t rest = bytes.size() - i; rest > 0) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // A single leftover character carries 6 bits, too few for a byte, so no encoder produces this
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = sextet(c);
        if (v < 0) return std::nullopt;
        // Old bits drop off the top of the unsigned accumulator harmlessly, as at most 12 are
        // pending. For "_w" it holds 63 * 64 + 48 = 4080, and shifting out the 4 spare bits gives
        // 255.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

std::string derive_key(std::string_view label, std::string_view secret) {
    std::string text = std::string(label) + std::string(secret);
    unsigned char md[32];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error(openssl_error("SHA-256"));
    // The joined text contains the secret, so it is wiped before its memory is released.
    OPENSSL_cleanse(text.data(), text.size());
    return std::string(reinterpret_cast<char*>(md), 32);
}

std::string fernet_encrypt(std::string_view key, std::string_view plain) {
    unsigned char iv[16];
    if (RAND_bytes(iv, sizeof iv) != 1) throw std::runtime_error(openssl_error("random"));
    return fernet_encrypt_at(key, plain, std::string_view(reinterpret_cast<char*>(iv), 16),
                             uint64_t(std::time(nullptr)));
}

std::string fernet_encrypt_at(std::string_view key, std::string_view plain, std::string_view iv, uint64_t unix_time) {
    if (key.size() != 32 || iv.size() != 16) throw std::invalid_argument("Fernet needs a 32-byte key and a 16-byte IV");
    std::string body(1, char(0x80));
    for (int shift = 56; shift >= 0; shift -= 8) body += char((unix_time >> shift) & 0xff);
    body += iv;
    body += aes128cbc(true, key.substr(16), iv, plain);
    // The tag covers version, time, IV and ciphertext, so it must be appended last. Five plain
    // bytes give 1 + 8 + 16 + 16 + 32 = 73 bytes, or 100 characters.
    body += hmac_sha256(key.substr(0, 16), body);
    return base64url_encode(body);
}

std::optional<std::string> fernet_decrypt(std::string_view key, std::string_view token) {
    if (key.size() != 32) return std::nullopt;
    auto raw = base64url_decode(token);
    // version, time, IV, at least one block, tag
    if (!raw || raw->size() < 1 + 8 + 16 + 16 + 32 || uint8_t((*raw)[0]) != 0x80) return std::nullopt;
    // 57 is everything but the ciphertext (1 + 8 + 16 + 32); what remains must be whole AES
    // blocks.
    if ((raw->size() - 57) % 16 != 0) return std::nullopt;
    std::string_view all(*raw);
    std::string_view signed_part = all.substr(0, all.size() - 32);
    std::string tag = hmac_sha256(key.substr(0, 16), signed_part);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a tag was right.
    if (CRYPTO_memcmp(tag.data(), all.data() + all.size() - 32, 32) != 0) return std::nullopt;
    try {
        // The IV follows version and time at offset 9, and the ciphertext starts at 25.
        return aes128cbc(false, key.substr(16), all.substr(9, 16), signed_part.substr(25));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vl::dsc
