// The token signer against a real software token: the certificates it lists,
// the issuer chain, RSA and EC signatures checked with OpenSSL, and the
// sentences for a wrong PIN, a missing PIN and a token that is not there.
#include "platform/pkcs11/token_signer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <thread>

#include "platform/pkcs11/token_errors.h"
#include "tests/support/soft_token.h"

namespace vl::pkcs11 {
namespace {

using test::SoftToken;

std::string sha256(const std::string& data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

// Whether `sig` (PKCS#1 v1.5 for RSA, DER for EC) is the certificate's key's
// signature of the SHA-256 digest.
bool verifies(const std::string& cert_der, const std::string& digest, const std::string& sig) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cert_der.data());
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, long(cert_der.size())), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(x.get()), EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
    if (EVP_PKEY_verify_init(ctx.get()) != 1) return false;
    if (EVP_PKEY_base_id(key.get()) == EVP_PKEY_RSA) EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                           reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

// The token-missing sentence with the certificate-not-there note.
std::string missing_sentence() {
    std::string s = TOKEN_MISSING;
    s += NOT_ON_TOKEN;
    return s;
}

std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const StoreError& e) {
        return e.what();
    }
    return "(no error)";
}

class TokenSignerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        token_ = new SoftToken;
        // The software token is normally in p11-kit's registry (its package
        // registers it); when it is not, it is loaded by its file.
        if (!SoftToken::registered()) use_module_files({SoftToken::module_path()});
    }
    static void TearDownTestSuite() {
        use_module_files({});
        delete token_;
        token_ = nullptr;
    }
    void TearDown() override { token_->plug_in(); }
    static SoftToken& token() { return *token_; }
    static SoftToken* token_;
};
SoftToken* TokenSignerTest::token_ = nullptr;

TEST_F(TokenSignerTest, ListsTheCertificatesThatHaveAKeyOnTheToken) {
    auto list = list_certificates();
    std::vector<std::string> thumbs;
    for (const auto& c : list) {
        thumbs.push_back(c.thumbprint);
        EXPECT_EQ(c.thumbprint, test::sha1_hex(c.der));
        EXPECT_EQ(c.provider, "SoftHSM project SoftHSM v2");
        EXPECT_FALSE(c.hardware);
    }
    // A token lists its objects in no promised order.
    std::vector<std::string> want{test::sha1_hex(token().rsa_der), test::sha1_hex(token().ec_der)};
    std::sort(thumbs.begin(), thumbs.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(thumbs, want);
    // The CA's certificate is on the token without a key: not listed.
}

TEST_F(TokenSignerTest, FindsTheCertificateWithItsIssuer) {
    std::string thumb = test::sha1_hex(token().ec_der);
    for (auto& c : thumb) c = char(std::tolower(c));  // either case
    auto [der, chain] = certificate_and_chain(thumb);
    EXPECT_EQ(der, token().ec_der);
    EXPECT_EQ(chain, std::vector<std::string>{token().ca_der});
}

TEST_F(TokenSignerTest, SignsDigestsThatOpenSslVerifies) {
    const std::string digest = sha256("Invoice INV-2026-0042, 1,18,000.00");
    std::string rsa = sign_digest(test::sha1_hex(token().rsa_der), digest, "rsa", SoftToken::PIN);
    EXPECT_EQ(rsa.size(), 256u);  // as long as the 2048-bit modulus
    EXPECT_TRUE(verifies(token().rsa_der, digest, rsa));
    EXPECT_FALSE(verifies(token().rsa_der, sha256("another bill"), rsa));

    std::string ec = sign_digest(test::sha1_hex(token().ec_der), digest, "ec", SoftToken::PIN);
    EXPECT_EQ(ec.size(), 64u);  // r and s of P-256, 32 bytes each
    EXPECT_TRUE(verifies(token().ec_der, digest, ecdsa_der(ec)));
    EXPECT_FALSE(verifies(token().ec_der, sha256("another bill"), ecdsa_der(ec)));
}

TEST_F(TokenSignerTest, RefusalsSayWhatToDo) {
    const std::string digest = sha256("x");
    const std::string rsa = test::sha1_hex(token().rsa_der);
    const std::string missing = missing_sentence();
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"wrong PIN", [&] { sign_digest(rsa, digest, "rsa", "000000"); }, WRONG_PIN},
        {"no PIN", [&] { sign_digest(rsa, digest, "rsa"); }, NEEDS_PIN},
        {"unknown certificate", [&] { sign_digest(std::string(40, 'A'), digest, "rsa", SoftToken::PIN); }, missing},
        {"not a thumbprint", [&] { certificate_and_chain("../x"); }, missing},
        {"CA without key", [&] { certificate_and_chain(test::sha1_hex(token().ca_der)); }, missing},
        {"SHA-1 digest", [&] { sign_digest(rsa, std::string(20, 'x'), "rsa", SoftToken::PIN); }, ONLY_SHA256},
        {"RSA key asked for EC", [&] { sign_digest(rsa, digest, "ec", SoftToken::PIN); },
         "The DSC token could not prepare the signature (error 0x00000063)."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.call), c.sentence) << c.what;
}

TEST_F(TokenSignerTest, AnUnpluggedTokenIsNotPluggedIn) {
    const std::string rsa = test::sha1_hex(token().rsa_der);
    ASSERT_EQ(certificate_and_chain(rsa).first, token().rsa_der);
    token().unplug();
    EXPECT_TRUE(list_certificates().empty());
    const std::string missing = missing_sentence();
    EXPECT_EQ(error_of([&] { certificate_and_chain(rsa); }), missing);
    EXPECT_EQ(error_of([&] { sign_digest(rsa, sha256("x"), "rsa", SoftToken::PIN); }), missing);
    token().plug_in();
    EXPECT_EQ(sign_digest(rsa, sha256("x"), "rsa", SoftToken::PIN).size(), 256u);
}

// Bills signed by several requests at once: each call has its own sessions,
// so none closes or logs out another's.
TEST_F(TokenSignerTest, SignaturesOnSeveralThreadsAtOnce) {
    const std::string digest = sha256("Sales bill SB/0007");
    std::vector<std::string> sigs(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sigs.size(); ++i)
        threads.emplace_back([&, i] {
            const std::string& der = i % 2 ? token().ec_der : token().rsa_der;
            try {
                std::string s = sign_digest(test::sha1_hex(der), digest, i % 2 ? "ec" : "rsa", SoftToken::PIN);
                sigs[i] = i % 2 ? ecdsa_der(s) : s;
            } catch (const StoreError& e) {
                sigs[i] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < sigs.size(); ++i)
        EXPECT_TRUE(verifies(i % 2 ? token().ec_der : token().rsa_der, digest, sigs[i])) << i << ": " << sigs[i];
}

TEST(TokenErrorsTest, ReturnValuesBecomeSentences) {
    struct Case {
        unsigned long rv;
        const char* action;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {0xA0, SIGN, WRONG_PIN},                   // PIN incorrect
        {0xA1, OPEN, WRONG_PIN},                   // PIN invalid
        {0xA2, OPEN, WRONG_PIN},                   // PIN length out of range
        {0xA4, OPEN, PIN_LOCKED},                  // PIN locked
        {0x50, SIGN, CANCELLED},                   // cancelled at the token
        {0xE0, OPEN, TOKEN_MISSING},               // token not present
        {0x32, SIGN, TOKEN_MISSING},               // device removed
        {0x30, SIGN, TOKEN_MISSING},               // device error
        {0xB3, SIGN, TOKEN_MISSING},               // session gone with the token
        {0x101, SIGN, NEEDS_PIN},                  // not logged in
        {0x70, PREPARE, NO_SHA256},                // mechanism not offered
        {0x80100001, SIGN, "The DSC token could not sign (error 0x80100001)."},
        {0x05, OPEN, "The DSC token could not be opened (error 0x00000005)."},
        {0x1234567800000068ul, PREPARE, "The DSC token could not prepare the signature (error 0x00000068)."},
    };
    for (const auto& c : cases) EXPECT_EQ(message_for(c.rv, c.action), c.sentence) << std::hex << c.rv;
}

TEST(TokenErrorsTest, SoftwareTokensAreNotHardware) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SoftHSM project SoftHSM v2", false}, {"SOFTHSM project", false}, {"PKCS#11 Kit System Trust", false},
        {"Mozilla Foundation NSS 3", false},   {"Gnome Keyring", false},   {"Longmai mToken", true},
        {"WD ePass2003", true},                {"", true},
    };
    for (const auto& [name, hw] : cases) EXPECT_EQ(is_hardware(name), hw) << name;
}

TEST(TokenErrorsTest, EcValuesBecomeDer) {
    // Leading zeros dropped, a high bit gets a zero byte in front.
    std::string rs = std::string("\x00\x00\x7f\x01", 4) + std::string("\x80\x00\x00\x02", 4);
    EXPECT_EQ(ecdsa_der(rs), std::string("\x30\x0b\x02\x02\x7f\x01\x02\x05\x00\x80\x00\x00\x02", 13));
    EXPECT_THROW(ecdsa_der("abc"), StoreError);
}

}  // namespace
}  // namespace vl::pkcs11
