// Where a signature's key lives. The PDF signature asks a KeySource for its
// certificate, the certificates to carry along, and a raw signature of one
// SHA-256 digest; it never sees the key itself. A .pfx file (SoftwareKey)
// and a hardware token through the certificate store are two sources.
#pragma once

#include <string>
#include <vector>

#include "pdf/signing/certificates.h"

namespace vl::dsc {

enum class KeyType { Rsa, Ec };

class KeySource {
public:
    virtual ~KeySource() = default;
    virtual const std::string& certificate_der() const = 0;
    // Extra certificates for the signature (the issuer chain).
    virtual const std::vector<std::string>& chain_der() const = 0;
    virtual KeyType key_type() const = 0;
    // (key size in bits + 7) / 8.
    virtual size_t key_bytes() const = 0;
    // The signature value of a SHA-256 digest: PKCS#1 v1.5 for RSA, the DER
    // ECDSA-Sig-Value for EC. Throws DscError with a sentence for the person.
    virtual std::string sign_sha256(const std::string& digest) = 0;
};

// The key of a .pfx file, in this process's memory.
class SoftwareKey : public KeySource {
public:
    explicit SoftwareKey(Pfx pfx);
    const std::string& certificate_der() const override { return cert_; }
    const std::vector<std::string>& chain_der() const override { return chain_; }
    KeyType key_type() const override;
    size_t key_bytes() const override;
    std::string sign_sha256(const std::string& digest) override;
    const Pfx& pfx() const { return pfx_; }

private:
    Pfx pfx_;
    std::string cert_;
    std::vector<std::string> chain_;
};

// The DER ECDSA-Sig-Value of a raw r||s signature (two halves of equal length).
std::string ecdsa_der_from_raw(const std::string& raw);

// A CMS SignedData (DER), detached, of content whose SHA-256 is
// `content_digest`: one signer with the source's certificate, SHA-256, the
// signed attributes content type, signing time and message digest, and the
// source's chain as extra certificates.
std::string cms_detached_for_digest(KeySource& key, const std::string& content_digest);

}  // namespace vl::dsc
