// Makes a software PKCS#11 token standing in for a USB DSC token, for the
// browser walks: its files in FOLDER/tokens and the software token's
// configuration in FOLDER/softhsm2.conf. A program started with SOFTHSM2_CONF
// naming that file lists the token's certificates and signs with its keys
// (the software token's module is registered with p11-kit). Prints one line
// of JSON: the configuration file, the user PIN and the thumbprint of the RSA
// signer's certificate. The folder is the caller's to remove.
//
//   veldora-soft-token FOLDER
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "tests/support/soft_token.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 2) {
        std::fprintf(stderr, "usage: veldora-soft-token FOLDER\n");
        return 2;
    }
    try {
        const fs::path folder = fs::absolute(argv[1]);
        vl::test::SoftToken token;
        fs::create_directories(folder);
        // The token's files name no folder: copied, they are the same token.
        fs::copy(token.dir() / "tokens", folder / "tokens", fs::copy_options::recursive);
        const fs::path conf = folder / "softhsm2.conf";
        std::ofstream(conf) << "directories.tokendir = " << (folder / "tokens").string()
                            << "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
        std::printf("{\"conf\": \"%s\", \"pin\": \"%s\", \"thumbprint\": \"%s\", \"registered\": %s}\n",
                    conf.c_str(), vl::test::SoftToken::PIN, vl::test::sha1_hex(token.rsa_der).c_str(),
                    vl::test::SoftToken::registered() ? "true" : "false");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veldora-soft-token: %s\n", e.what());
        return 1;
    }
}
