// Certificates of the signing room: reading and describing them, the date and
// key-usage checks with their sentences, .pfx files, the sealed password and
// the program's own test certificate. Everything here works on bytes; where
// the files lie and which company they belong to is signing.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/render_record.h"  // DscError
#include "pdf/signing/ossl.h"

namespace vl::dsc {

using pdf::DscError;

// What pages and the signature show of a certificate.
struct Description {
    std::string name;        // subject's first common name, else the whole subject (RFC 4514)
    std::string issuer;      // the same of the issuer
    std::string valid_from;  // "05 Mar 2026"
    std::string valid_to;
    bool expired = false;
    bool not_yet_valid = false;
    bool test = false;  // source "test", or self-signed
    std::string provider;
    bool hardware = false;
    bool needs_pin = false;  // a store certificate whose token wants its PIN typed here
    std::string thumbprint;  // SHA-1 of the DER bytes, 40 upper-case hex digits
    std::string source;
};

Description describe(X509* cert, const std::string& source = {}, const std::string& provider = {},
                     bool hardware = false);
// The same of DER bytes; throws DscError when they are no certificate.
Description describe_der(const std::string& der, const std::string& source = {}, const std::string& provider = {},
                         bool hardware = false);

// Throws DscError when the certificate is expired or not valid yet (UTC).
void check_dates(X509* cert);
// No key-usage extension, or one that allows digital signature or content commitment.
bool can_sign(X509* cert);

struct Pfx {
    PkeyPtr key;
    X509Ptr cert;
    std::vector<X509Ptr> others;
};
// Reads PKCS#12 bytes with the password (none when empty). Throws DscError
// (wrong password or no PKCS#12; no key or no certificate).
Pfx load_pfx(const std::string& data, const std::string& password);

struct TestCertificate {
    std::string pfx;       // PKCS#12 bytes
    std::string password;  // 32 URL-safe characters; only ever stored sealed
};
// A self-signed RSA-2048 certificate for `company_name` ("Company" when
// empty), valid from a day ago for 730 days, in a password-protected PKCS#12.
TestCertificate make_test_certificate(const std::string& company_name);

// The .pfx password sealed with this computer's secret key, and back.
// unseal throws DscError when the token cannot be read with this key.
std::string seal_password(const std::string& secret_key, const std::string& password);
std::string unseal_password(const std::string& secret_key, const std::string& token);

// A detached PKCS#7 SignedData (DER) of `data`: SHA-256, default signed
// attributes, the signer's certificate included, the other certificates not.
std::string pkcs7_detached(const Pfx& pfx, const std::string& data);

inline constexpr const char* kPasswordUnreadable =
    "The saved .pfx password cannot be read on this PC. Upload the .pfx file again.";
inline constexpr const char* kWrongPassword =
    "The .pfx password is wrong, or the file is not a .pfx / .p12 certificate.";
inline constexpr const char* kNoKey = "This .pfx file has no private key, so it cannot sign.";

}  // namespace vl::dsc
