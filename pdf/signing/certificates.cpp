/*
 * Reads, describes, checks and creates signing certificates and makes detached PKCS#7 signatures
 * with them. load_pfx turns file bytes into a Pfx that owns its key and certificates, and
 * pkcs7_detached signs with such a Pfx; neither looks at dates or key usage, so a caller that
 * needs those checks has to call check_dates and can_sign itself. Bad certificates, passwords and
 * sealed tokens are reported as DscError, while failed OpenSSL steps become a runtime_error worded
 * by openssl_error. DscError derives from runtime_error, so a handler for both must catch it
 * first.
 */
#include "pdf/signing/certificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <ctime>

#include "pdf/signing/fernet.h"

namespace vl::dsc {

namespace {

// Part of the key that seals .pfx passwords, so the same secret key gives
// other parts of the program other keys.
constexpr const char* kSealLabel = "sig-vault-cipher:";

std::string utf8_entry(X509_NAME* name, int nid) {
    // The search starts after the given index, so -1 includes entry 0 and the first match wins.
    int idx = X509_NAME_get_index_by_NID(name, nid, -1);
    if (idx < 0) return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
    unsigned char* utf8 = nullptr;
    // OpenSSL converts whichever string type the entry has and allocates the result, which has to
    // be released with OPENSSL_free.
    int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0) return {};
    std::string out(reinterpret_cast<char*>(utf8), size_t(len));
    OPENSSL_free(utf8);
    return out;
}

std::string rfc4514(X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Without ESC_MSB non-ASCII letters stay readable UTF-8 instead of becoming backslashes and
    // hex digits.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return bio_bytes(bio.get());
}

std::string name_text(X509_NAME* name) {
    std::string cn = utf8_entry(name, NID_commonName);
    return cn.empty() ? rfc4514(name) : cn;
}

std::string day_text(const ASN1_TIME* t) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[32];
    // tm_mon counts from 0 and tm_year from 1900: month 2 and year 126 with day 5 give "05 Mar
    // 2026".
    std::snprintf(buf, sizeof buf, "%02d %s %04d", tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900);
    return buf;
}

// <0 when `t` is before now, >0 after, 0 equal.
int versus_now(const ASN1_TIME* t) {
    int day = 0, sec = 0;
    // diff from now to t
    if (!ASN1_TIME_diff(&day, &sec, nullptr, t)) return 0;
    // Days and seconds never have opposite signs, so either one decides: a time 90,000 seconds ago
    // gives day -1 and sec -3600.
    if (day < 0 || sec < 0) return -1;
    if (day > 0 || sec > 0) return 1;
    return 0;
}

std::string hex_upper(const unsigned char* p, size_t n) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
    }
    return out;
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how long the character is: 0xC3 starts two bytes, 0xE0 three.
        // Stepping by whole characters keeps a shortened name valid UTF-8, as the MBSTRING_UTF8
        // entries of the test certificate require.
        size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        i += len;
        ++count;
    }
    // If the text ends inside a character, i has run past the end and is clamped here.
    return s.substr(0, std::min(i, s.size()));
}

}  // namespace

std::string cert_der(X509* cert) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself and the caller frees it.
    int len = i2d_X509(cert, &der);
    if (len <= 0) throw std::runtime_error(openssl_error("certificate"));
    std::string out(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

X509Ptr cert_from_der(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // The result is null when the bytes do not parse, so callers must test it. d2i_X509 advances
    // p, which is why a separate pointer is used.
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

std::string bio_bytes(BIO* bio) {
    char* data = nullptr;
    // The pointer refers to memory the BIO still owns, so the bytes are copied before the BIO goes
    // away.
    long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, size_t(len)) : std::string();
}

std::string openssl_error(const std::string& what) {
    // This takes the oldest queued error; the rest of the queue is dropped so that it cannot turn
    // up in the message of a later, unrelated failure.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return what + " failed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return what + " failed: " + buf;
}

Description describe(X509* cert, const std::string& source, const std::string& provider, bool hardware) {
    Description d;
    d.name = name_text(X509_get_subject_name(cert));
    d.issuer = name_text(X509_get_issuer_name(cert));
    d.valid_from = day_text(X509_get0_notBefore(cert));
    d.valid_to = day_text(X509_get0_notAfter(cert));
    d.expired = versus_now(X509_get0_notAfter(cert)) < 0;
    d.not_yet_valid = versus_now(X509_get0_notBefore(cert)) > 0;
    // Equal issuer and subject names count as self-signed here.
    d.test = source == "test" || X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) == 0;
    d.provider = provider;
    d.hardware = hardware;
    d.source = source;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha1(), md, &len);
    d.thumbprint = hex_upper(md, len);
    return d;
}

Description describe_der(const std::string& der, const std::string& source, const std::string& provider,
                         bool hardware) {
    X509Ptr cert = cert_from_der(der);
    if (!cert) throw DscError("The certificate could not be read.");
    return describe(cert.get(), source, provider, hardware);
}

void check_dates(X509* cert) {
    if (versus_now(X509_get0_notAfter(cert)) < 0)
        throw DscError("Your digital signature certificate expired on " + day_text(X509_get0_notAfter(cert)) +
                       ". Renew your DSC (or choose another certificate in Settings > Digital signature).");
    if (versus_now(X509_get0_notBefore(cert)) > 0)
        throw DscError("Your digital signature certificate is valid only from " +
                       day_text(X509_get0_notBefore(cert)) + ". Check the date and time on this PC.");
}

bool can_sign(X509* cert) {
    uint32_t usage = X509_get_key_usage(cert);
    if (usage == UINT32_MAX) return true;  // no key-usage extension
    // Either bit is enough; a certificate meant for key encipherment alone has neither and gives
    // false.
    return (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
}

Pfx load_pfx(const std::string& data, const std::string& password) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    std::unique_ptr<PKCS12, OsslFree> p12(d2i_PKCS12(nullptr, &p, long(data.size())));
    if (!p12) {
        // The error is answered with a fixed sentence, so the queue is emptied or a later
        // openssl_error would report this one.
        ERR_clear_error();
        throw DscError(kWrongPassword);
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (PKCS12_parse(p12.get(), password.empty() ? nullptr : password.c_str(), &key, &cert, &ca) != 1) {
        ERR_clear_error();
        throw DscError(kWrongPassword);
    }
    Pfx out;
    out.key.reset(key);
    out.cert.reset(cert);
    // Each certificate passes to a smart pointer in `others`, so afterwards only the stack itself
    // is freed; sk_X509_pop_free would release the certificates twice.
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) out.others.emplace_back(sk_X509_value(ca, i));
    sk_X509_free(ca);
    // Checked only now that `out` owns everything, so the throw also releases whatever part was
    // found.
    if (!out.key || !out.cert) throw DscError(kNoKey);
    return out;
}

TestCertificate make_test_certificate(const std::string& company_name) {
    const std::string n = company_name.empty() ? std::string("Company") : company_name;
    PkeyPtr key(EVP_RSA_gen(2048));  // public exponent 65537
    if (!key) throw std::runtime_error(openssl_error("RSA key"));

    X509Ptr cert(X509_new());
    // The field counts from 0, so 2 means X.509 version 3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    {
        std::unique_ptr<BIGNUM, OsslFree> serial(BN_new());
        // The forced top bit makes the serial exactly 127 bits long: it is never zero and fits 16
        // bytes as a positive number.
        BN_rand(serial.get(), 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
    }
    X509_NAME* name = X509_get_subject_name(cert.get());
    auto add = [&](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0);
    };
    // OpenSSL limits a common name to 64 characters; the 7 of the prefix and at most 50 of the
    // company's name make 57.
    add("CN", "TEST - " + first_chars(n, 50));
    add("O", first_chars(n, 60));
    add("OU", "TEST CERTIFICATE - NOT A REAL DSC");
    // Issuer equals subject, so describe marks this certificate as a test one whatever source it
    // is given. The subject must be complete before it is copied here.
    X509_set_issuer_name(cert.get(), name);
    // Starting a day back keeps the certificate valid on a clock that runs up to a day behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 730L * 86400L);
    X509_set_pubkey(cert.get(), key.get());

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,nonRepudiation"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) throw std::runtime_error(openssl_error("certificate extension"));
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers names, dates, public key and extensions, so it comes after all of them;
    // a later change would invalidate it.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error(openssl_error("self-signing"));

    unsigned char rnd[24];
    if (RAND_bytes(rnd, sizeof rnd) != 1) throw std::runtime_error(openssl_error("random"));
    TestCertificate out;
    // 24 is a multiple of 3, so the password is 24 / 3 * 4 = 32 characters with no "=" padding.
    out.password = base64url_encode(std::string_view(reinterpret_cast<char*>(rnd), sizeof rnd));
    OPENSSL_cleanse(rnd, sizeof rnd);

    // AES-256 for key and certificates and a SHA-256 MAC: the strongest the
    // PKCS#12 writer offers.
    std::unique_ptr<PKCS12, OsslFree> p12(PKCS12_create_ex(out.password.c_str(), "zuv-test-dsc", key.get(),
                                                            cert.get(), nullptr, NID_aes_256_cbc, NID_aes_256_cbc,
                                                            PKCS12_DEFAULT_ITER, -1, 0, nullptr, nullptr));
    if (!p12) throw std::runtime_error(openssl_error("PKCS#12"));
    // The MAC iteration count of -1 above makes the writer leave the MAC out; it is added here,
    // with SHA-256, and must be in place before the encoding below.
    PKCS12_set_mac(p12.get(), out.password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256());
    unsigned char* der = nullptr;
    int len = i2d_PKCS12(p12.get(), &der);
    if (len <= 0) throw std::runtime_error(openssl_error("PKCS#12"));
    out.pfx.assign(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

std::string seal_password(const std::string& secret_key, const std::string& password) {
    // The key depends on the label as well as on the secret, so changing either makes every token
    // sealed before unreadable.
    return fernet_encrypt(derive_key(kSealLabel, secret_key), password);
}

std::string unseal_password(const std::string& secret_key, const std::string& token) {
    auto plain = fernet_decrypt(derive_key(kSealLabel, secret_key), token);
    if (!plain) throw DscError(kPasswordUnreadable);
    return *plain;
}

std::string pkcs7_detached(const Pfx& pfx, const std::string& data) {
    BioPtr in(BIO_new_mem_buf(data.data(), int(data.size())));
    std::unique_ptr<PKCS7, OsslFree> p7(
        PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_DETACHED | PKCS7_BINARY | PKCS7_PARTIAL));
    if (!p7 || !PKCS7_sign_add_signer(p7.get(), pfx.cert.get(), pfx.key.get(), EVP_sha256(), PKCS7_BINARY) ||
        PKCS7_final(p7.get(), in.get(), PKCS7_DETACHED | PKCS7_BINARY) != 1)
        throw std::runtime_error(openssl_error("PKCS#7 signing"));
    unsigned char* der = nullptr;
    int len = i2d_PKCS7(p7.get(), &der);
    if (len <= 0) throw std::runtime_error(openssl_error("PKCS#7"));
    std::string out(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace vl::dsc
