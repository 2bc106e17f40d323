// Signing with a DSC token: the certificates of the plugged-in USB tokens and
// signatures made by a token's own key.
//
// Tokens are reached through PKCS#11, using the modules registered with the
// system (p11-kit's registry: a token's driver registers its module there when
// installed). The private key never leaves the token: the token gets the
// digest and hands back the signature. A PIN given to sign_digest is passed to
// the token for that one signature and then wiped from memory; it is never
// written anywhere.
//
// Each call loads the modules, opens what it needs and closes everything
// before it returns, so a token plugged in or pulled out between two calls is
// seen by the next one. Calls may run on several threads at once.
//
// Failures are StoreError with one plain sentence for the person.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::pkcs11 {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One certificate on a plugged-in token that has its private key there too.
struct ListedCertificate {
    std::string thumbprint;  // SHA-1 of the DER bytes, 40 upper-case hex digits
    std::string der;         // the certificate's DER bytes
    std::string provider;    // the token's maker and model ("" when the token names neither)
    bool hardware = false;   // is_hardware(provider)
    // The token asks for its user PIN before its key signs (it requires a
    // login and has no PIN pad of its own), whatever kind of token it is.
    bool needs_pin = false;
};

// The certificates with a private key on every plugged-in token, token by
// token in the order the modules list them. Empty when no module loads or no
// token is present; never throws.
std::vector<ListedCertificate> list_certificates();

// Whether a key kept by this provider lives on a hardware token: true unless
// the name, in lower case, begins with one of the software tokens' names
// (an empty name therefore counts as hardware).
bool is_hardware(std::string_view provider_name);

// The certificate with this thumbprint (40 hex digits, either case) and the
// DER bytes of its issuers, from the direct issuer upwards, as far as the
// certificates on the plugged-in tokens reach (the certificate itself is not
// in the list; a missing issuer just ends the list). Throws StoreError, with
// the token-missing sentence when no plugged-in token holds the certificate.
std::pair<std::string, std::vector<std::string>> certificate_and_chain(std::string_view thumbprint);

// The token's raw signature of a 32-byte SHA-256 digest with the private key
// of the certificate with this thumbprint.
//  - key_type "rsa": a PKCS#1 v1.5 signature (SHA-256 DigestInfo), big-endian,
//    as long as the key's modulus;
//  - key_type "ec": the two values r and s of equal length one after the other
//    (ecdsa_der turns them into the DER form a CMS signature carries).
// `pin`: the token's user PIN, or empty to sign without typing one (a token
// with its own PIN pad asks there; any other token that needs a PIN refuses).
// Pass it with std::move: this copy is wiped before the call returns, whatever
// happens. Throws StoreError.
std::string sign_digest(std::string_view thumbprint, std::string_view digest, std::string_view key_type = "rsa",
                        std::string pin = {});

// r and s of equal length one after the other, as the DER ECDSA signature
// value (a sequence of two integers). Throws StoreError for an empty or
// odd-length input.
std::string ecdsa_der(std::string_view r_and_s);

// The module files to load instead of the registered ones (an empty list,
// the default, goes back to the registry). For a token whose driver is
// installed outside the registry, and for tests with a software token.
void use_module_files(std::vector<std::filesystem::path> files);

}  // namespace vl::pkcs11
