// Owners for the OpenSSL objects of the signing room, so every path (errors
// included) frees what it made.
#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace vl::dsc {

struct OsslFree {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

using X509Ptr = std::unique_ptr<X509, OsslFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree>;
using BioPtr = std::unique_ptr<BIO, OsslFree>;

// DER bytes of a certificate, and back (null when the bytes are no certificate).
std::string cert_der(X509* cert);
X509Ptr cert_from_der(const std::string& der);

// The bytes of a memory BIO.
std::string bio_bytes(BIO* bio);

// The newest OpenSSL error text, for logs and "could not be signed" sentences.
std::string openssl_error(const std::string& what);

}  // namespace vl::dsc
