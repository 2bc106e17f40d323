// The certificate store of the program: the certificates of the plugged-in
// DSC tokens, reached through PKCS#11 (platform/pkcs11). The key never leaves
// the token; its sentences reach the person unchanged.
#include "platform/pkcs11/token_signer.h"
#include "pdf/signing/signing.h"

namespace vl::dsc {

namespace {

class TokenStore : public CertificateStore {
public:
    std::vector<StoreCertificate> list_certificates() override {
        std::vector<StoreCertificate> out;
        for (auto& c : pkcs11::list_certificates())
            out.push_back({std::move(c.der), std::move(c.provider), c.hardware, c.needs_pin});
        return out;
    }
    std::pair<std::string, std::vector<std::string>> certificate_and_chain(const std::string& thumbprint) override {
        try {
            return pkcs11::certificate_and_chain(thumbprint);
        } catch (const pkcs11::StoreError& e) {
            throw DscError(e.what());
        }
    }
    std::string sign_digest(const std::string& thumbprint, const std::string& digest, KeyType type,
                            const std::string& pin) override {
        try {
            return pkcs11::sign_digest(thumbprint, digest, type == KeyType::Ec ? "ec" : "rsa", pin);
        } catch (const pkcs11::StoreError& e) {
            throw DscError(e.what());
        }
    }
};

}  // namespace

std::shared_ptr<CertificateStore> token_store() { return std::make_shared<TokenStore>(); }

}  // namespace vl::dsc
