// A software PKCS#11 token in a temporary folder, standing in for a USB DSC
// token: a test CA, an RSA and an EC signer certificate issued by it, their
// private keys on the token under the ids 01 and 02, and the CA certificate
// on the token without a key. SOFTHSM2_CONF points at the folder for the
// object's life. Used by the token signer's tests and its benchmark.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vl::test {

class SoftToken {
public:
    SoftToken();
    ~SoftToken();
    SoftToken(const SoftToken&) = delete;
    SoftToken& operator=(const SoftToken&) = delete;

    static constexpr const char* PIN = "123456";
    std::string ca_der, rsa_der, ec_der;  // the three certificates, DER

    // The software token's module file.
    static std::filesystem::path module_path();
    // Whether p11-kit's registry lists the software token's module.
    static bool registered();
    // The token is taken out: the software token looks in an empty folder.
    void unplug();
    // And put back.
    void plug_in();

    const std::filesystem::path& dir() const { return dir_; }

private:
    void write_conf(const std::filesystem::path& conf, const std::filesystem::path& tokens);
    std::filesystem::path dir_;
    std::string old_conf_;
    bool had_conf_ = false;
};

// SHA-1 of the bytes as 40 upper-case hex digits.
std::string sha1_hex(const std::string& bytes);

}  // namespace vl::test
