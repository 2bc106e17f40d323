// The sentences of the token signer and the PKCS#11 return values that lead
// to them. Shared by token_signer.cpp and its tests.
#pragma once

#include <string>
#include <string_view>

namespace vl::pkcs11 {

inline constexpr const char* TOKEN_MISSING =
    "Your DSC token is not plugged in, or this computer cannot reach it. Plug in the USB token, wait until its "
    "light is steady, and try again.";
inline constexpr const char* NOT_ON_TOKEN = " (The certificate is not on any plugged-in token right now.)";
inline constexpr const char* WRONG_PIN =
    "The PIN is wrong. Check the PIN and try again (too many wrong PINs lock the token).";
inline constexpr const char* PIN_LOCKED =
    "The token's PIN is locked after too many wrong tries. Unlock it with the token software.";
inline constexpr const char* CANCELLED =
    "Signing was cancelled. If you were asked to insert a smart card, your DSC token is not plugged in: plug it in "
    "and try again.";
inline constexpr const char* NO_KEY = "This certificate has no private key on this PC or token, so it cannot sign.";
inline constexpr const char* NO_SHA256 =
    "The token's driver does not support SHA-256 signatures. Install the latest driver for your token.";
inline constexpr const char* NEEDS_PIN =
    "The DSC token needs its PIN to sign. Click Sign PDF on the bill and type the token's PIN.";
inline constexpr const char* ONLY_SHA256 = "Only SHA-256 signatures are supported.";
inline constexpr const char* KEY_TYPES = "Only RSA and EC keys can sign.";

// Actions named in the general sentence.
inline constexpr const char* OPEN = "be opened";
inline constexpr const char* SIGN = "sign";
inline constexpr const char* PREPARE = "prepare the signature";

// The sentence for a PKCS#11 return value (taken as unsigned 32 bits): one of
// the sentences above, or "The DSC token could not <action> (error 0x<8 hex>)."
std::string message_for(unsigned long rv, std::string_view action);

}  // namespace vl::pkcs11
