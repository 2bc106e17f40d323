/*
 * Signs SHA-256 digests with a key held in memory and builds detached CMS signatures around any
 * KeySource. cms_detached_for_digest asks the source for its certificates, assembles the signed
 * attributes, hashes them and has the source sign that hash, so the private key never has to leave
 * the source. The order is fixed: attributes first, then their hash, then the signature value.
 * ecdsa_der_from_raw converts raw ECDSA signatures into the DER form that CMS carries.
 */
#include "pdf/signing/key_source.h"

#include <openssl/ecdsa.h>

#include <algorithm>
#include <ctime>

namespace vl::dsc {

// The Pfx must hold a key and a certificate, as load_pfx ensures; the DER copies are made once
// here.
SoftwareKey::SoftwareKey(Pfx pfx) : pfx_(std::move(pfx)) {
    cert_ = cert_der(pfx_.cert.get());
    for (const auto& c : pfx_.others) chain_.push_back(cert_der(c.get()));
}

KeyType SoftwareKey::key_type() const { return EVP_PKEY_is_a(pfx_.key.get(), "EC") ? KeyType::Ec : KeyType::Rsa; }

// Rounds up to whole bytes: 2048 bits give 256, and 521 bits give 66.
size_t SoftwareKey::key_bytes() const { return size_t(EVP_PKEY_get_bits(pfx_.key.get()) + 7) / 8; }

std::string SoftwareKey::sign_sha256(const std::string& digest) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pfx_.key.get(), nullptr));
    // The input is already a digest. Naming SHA-256 makes OpenSSL check its length and, for RSA,
    // wrap it in the DigestInfo that PKCS#1 v1.5 signatures contain.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        throw std::runtime_error(openssl_error("signing"));
    if (key_type() == KeyType::Rsa) EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    size_t len = 0;
    auto* md = reinterpret_cast<const unsigned char*>(digest.data());
    // The call without a buffer only asks for the largest possible size. A DER-encoded ECDSA
    // signature is often shorter, hence the resize after the real call.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, md, digest.size()) != 1)
        throw std::runtime_error(openssl_error("signing"));
    std::string sig(len, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, md, digest.size()) != 1)
        throw std::runtime_error(openssl_error("signing"));
    sig.resize(len);
    return sig;
}

std::string ecdsa_der_from_raw(const std::string& raw) {
    if (raw.empty() || raw.size() % 2) throw DscError("The token gave a signature of an unexpected size.");
    // The raw form is r followed by s, both big-endian and equally long: 64 bytes for P-256 split
    // into 32 and 32.
    size_t half = raw.size() / 2;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), int(half), nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + half, int(half), nullptr);
    // On success ECDSA_SIG_set0 takes over r and s, so they are freed by hand only on failure;
    // BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        throw std::runtime_error(openssl_error("ECDSA signature"));
    }
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) throw std::runtime_error(openssl_error("ECDSA signature"));
    std::string out(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

namespace {

std::string der_length(size_t n) {
    // Short lengths are one byte. Longer ones start with 0x80 plus the number of length bytes that
    // follow: 300 becomes 82 01 2C.
    if (n < 0x80) return std::string(1, char(n));
    std::string bytes;
    while (n) {
        bytes.insert(bytes.begin(), char(n & 0xff));
        n >>= 8;
    }
    return std::string(1, char(0x80 | bytes.size())) + bytes;
}

// The DER of the signed attributes as a SET OF (what the signature covers).
std::string signed_attributes_der(CMS_SignerInfo* si) {
    std::vector<std::string> items;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        unsigned char* der = nullptr;
        int len = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(si, i), &der);
        if (len <= 0) throw std::runtime_error(openssl_error("signed attributes"));
        items.emplace_back(reinterpret_cast<char*>(der), size_t(len));
        OPENSSL_free(der);
    }
    std::sort(items.begin(), items.end());  // DER orders a SET OF by its encodings
    std::string body;
    for (const auto& s : items) body += s;
    // Inside the CMS structure the attributes carry another tag, but the standard has the
    // signature cover them with the SET tag 0x31, so the bytes are built here.
    return "\x31" + der_length(body.size()) + body;
}

}  // namespace

std::string cms_detached_for_digest(KeySource& key, const std::string& content_digest) {
    X509Ptr cert = cert_from_der(key.certificate_der());
    if (!cert) throw DscError("The certificate could not be read.");
    std::unique_ptr<CMS_ContentInfo, OsslFree> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
    if (!cms) throw std::runtime_error(openssl_error("CMS"));
    // The public key stands in for the private one: the signature value is
    // set below from the key source, so OpenSSL never signs here.
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert.get(), X509_get0_pubkey(cert.get()), EVP_sha256(),
                                         CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP);
    if (!si) throw std::runtime_error(openssl_error("CMS signer"));
    for (const auto& der : key.chain_der()) {
        X509Ptr extra = cert_from_der(der);
        // A chain certificate that does not parse is left out and the signature is still made.
        if (extra) CMS_add1_cert(cms.get(), extra.get());
    }
    std::unique_ptr<ASN1_TIME, OsslFree> now(X509_time_adj_ex(nullptr, 0, 0, nullptr));
    // All attributes must be added before they are hashed below. The signer is declared as
    // SHA-256, so content_digest has to be the raw 32-byte SHA-256 of the content. The time passes
    // its own type because it may be UTCTime or GeneralizedTime, depending on the year.
    if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, now->type, now.get(), -1) != 1 ||
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, content_digest.data(),
                                    int(content_digest.size())) != 1)
        throw std::runtime_error(openssl_error("CMS attributes"));

    std::string attrs = signed_attributes_der(si);
    unsigned char md[32];
    unsigned int md_len = 0;
    EVP_Digest(attrs.data(), attrs.size(), md, &md_len, EVP_sha256(), nullptr);
    // What gets signed is the hash of the attributes; the content is bound in through the
    // messageDigest attribute among them.
    std::string value = key.sign_sha256(std::string(reinterpret_cast<char*>(md), md_len));
    // ASN1_STRING_set copies the value into the signer info, which `cms` owns.
    if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), value.data(), int(value.size())) != 1)
        throw std::runtime_error(openssl_error("CMS signature"));

    unsigned char* der = nullptr;
    int len = i2d_CMS_ContentInfo(cms.get(), &der);
    if (len <= 0) throw std::runtime_error(openssl_error("CMS"));
    std::string out(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace vl::dsc
