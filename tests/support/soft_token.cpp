/*
 * Builds a throwaway SoftHSM token from child processes and PKCS#11 calls. The constructor writes
 * two configurations, points SOFTHSM2_CONF at the first, has softhsm2-util and openssl create the
 * token, keys and certificates, and finally stores the certificates through p11-kit. That
 * environment variable is the shared state: the child processes inherit it and the module loaded
 * into this process reads it, so it has to be set before either is used. Taking the token out and
 * putting it back only switches the variable between the two configurations and leaves the token's
 * files alone.
 */
#include "tests/support/soft_token.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <p11-kit/p11-kit.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vl::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLabel = "veldora-test";

// Finds the program through PATH, discards its output and blocks until it ends. A failed start, a
// non-zero exit or death by a signal throws. The failure text reads argv[1], so a command needs at
// least one argument.
void run(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call; the list must end in a null
    // pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("could not run " + argv[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The certificates go on the token through PKCS#11 itself (the token's tool
// imports keys only).
void put_certificates(const std::vector<std::pair<std::string, std::string>>& id_and_der) {
    // Loading by path means the token works here even when p11-kit's registry does not list the
    // module.
    CK_FUNCTION_LIST* m = p11_kit_module_load(SoftToken::module_path().c_str(), 0);
    if (!m) throw std::runtime_error("the software token's module does not load");
    if (p11_kit_module_initialize(m) != CKR_OK) throw std::runtime_error("the software token does not start");
    CK_ULONG n = 0;
    // Asked with a null buffer, the call reports only the count; the second call fills the sized
    // vector. CK_TRUE leaves out slots without a token.
    m->C_GetSlotList(CK_TRUE, nullptr, &n);
    std::vector<CK_SLOT_ID> slots(n);
    m->C_GetSlotList(CK_TRUE, slots.data(), &n);
    bool done = false;
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        if (m->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
        // The label field is padded with blanks and has no terminating NUL, so only the 12
        // characters of kLabel are compared.
        if (std::strncmp(reinterpret_cast<const char*>(info.label), kLabel, std::strlen(kLabel)) != 0) continue;
        CK_SESSION_HANDLE s;
        // Objects that stay on the token can only be created in a read-write session.
        if (m->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK) break;
        std::string pin = SoftToken::PIN;
        m->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
        // Taken by value because CK_ATTRIBUTE needs pointers to non-const data.
        for (auto [id, der] : id_and_der) {
            // d2i_X509 moves this pointer past what it parsed, so it is kept apart from der, which
            // is stored whole below.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            X509* x = d2i_X509(nullptr, &p, long(der.size()));
            unsigned char* subj = nullptr;
            // Given a null pointer, i2d_X509_NAME allocates the buffer itself, hence the
            // OPENSSL_free after the object is created.
            int subj_len = i2d_X509_NAME(X509_get_subject_name(x), &subj);
            CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
            CK_CERTIFICATE_TYPE type = CKC_X_509;
            // As CKA_TOKEN this makes the certificate persist; a session object would vanish when
            // the session closes.
            CK_BBOOL yes = CK_TRUE;
            std::string label = "cert " + id;
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                                {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                                {CKA_TOKEN, &yes, sizeof yes},
                                {CKA_VALUE, der.data(), der.size()},
                                {CKA_SUBJECT, subj, CK_ULONG(subj_len)},
                                {CKA_ID, id.data(), id.size()},
                                {CKA_LABEL, label.data(), label.size()}};
            CK_OBJECT_HANDLE h;
            CK_RV rv = m->C_CreateObject(s, t, sizeof t / sizeof t[0], &h);
            OPENSSL_free(subj);
            X509_free(x);
            if (rv != CKR_OK) throw std::runtime_error("the certificate could not be put on the token");
        }
        m->C_Logout(s);
        m->C_CloseSession(s);
        done = true;
        break;
    }
    p11_kit_module_finalize(m);
    p11_kit_module_release(m);
    if (!done) throw std::runtime_error("the test token is not there");
}

}  // namespace

std::string sha1_hex(const std::string& bytes) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : md) {
        // High half first: byte 0xAF gives "A", then "F".
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

fs::path SoftToken::module_path() {
    for (const char* p : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
        if (fs::exists(p)) return p;
    return "libsofthsm2.so";
}

bool SoftToken::registered() {
    CK_FUNCTION_LIST** mods = p11_kit_modules_load(nullptr, 0);
    bool found = false;
    // The list ends with a null entry, and the list itself is null when loading failed.
    for (CK_FUNCTION_LIST** m = mods; m && *m; ++m) {
        char* file = p11_kit_module_get_filename(*m);
        if (file && std::strstr(file, "softhsm")) found = true;
        // p11-kit hands over an allocated string that the caller frees.
        free(file);
    }
    if (mods) p11_kit_modules_release(mods);
    return found;
}

void SoftToken::write_conf(const fs::path& conf, const fs::path& tokens) {
    fs::create_directories(tokens);
    std::ofstream(conf) << "directories.tokendir = " << tokens.string() << "\nobjectstore.backend = file\n"
                        << "log.level = ERROR\nslots.removable = false\n";
}

SoftToken::SoftToken() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vl-token-" + std::to_string(rd()) + "-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("SOFTHSM2_CONF")) {
        had_conf_ = true;
        old_conf_ = old;
    }
    write_conf(dir_ / "softhsm2.conf", dir_ / "tokens");
    write_conf(dir_ / "unplugged.conf", dir_ / "no-tokens");
    // Must precede the commands below, since each child receives the environment as it is when
    // spawned.
    plug_in();

    auto f = [&](const char* name) { return (dir_ / name).string(); };
    // --free picks a slot that holds no initialised token yet.
    run({"softhsm2-util", "--init-token", "--free", "--label", kLabel, "--so-pin", "87654321", "--pin", PIN});
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ca.key"), "-out", f("ca.pem"),
         "-days", "30", "-subj", "/CN=Veldora Test CA"});
    // The id is hex text for softhsm2-util: "01" becomes the single byte 0x01, the same id the
    // matching certificate gets at the end of the constructor.
    struct Signer {
        const char* name;
        std::vector<std::string> newkey;
        const char* id;
    };
    for (const Signer& s : {Signer{"rsa", {"-newkey", "rsa:2048"}, "01"},
                            Signer{"ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "02"}}) {
        std::string n = s.name;
        std::vector<std::string> req{"openssl", "req"};
        req.insert(req.end(), s.newkey.begin(), s.newkey.end());
        req.insert(req.end(), {"-nodes", "-keyout", f((n + ".key").c_str()), "-out", f((n + ".csr").c_str()),
                               "-subj", "/CN=Test Signer " + n});
        run(req);
        run({"openssl", "x509", "-req", "-in", f((n + ".csr").c_str()), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
             "-CAcreateserial", "-days", "30", "-out", f((n + ".pem").c_str())});
        run({"softhsm2-util", "--import", f((n + ".key").c_str()), "--token", kLabel, "--label", n, "--id", s.id,
             "--pin", PIN});
    }
    for (const char* n : {"ca", "rsa", "ec"})
        run({"openssl", "x509", "-in", f((std::string(n) + ".pem").c_str()), "-outform", "DER", "-out",
             f((std::string(n) + ".der").c_str())});
    ca_der = read_file(dir_ / "ca.der");
    rsa_der = read_file(dir_ / "rsa.der");
    ec_der = read_file(dir_ / "ec.der");
    // Equal ids tie a certificate to its private key: 0x01 for RSA, 0x02 for EC. No key was
    // imported under 0x0a, so the CA certificate stands alone.
    put_certificates({{"\x01", rsa_der}, {"\x02", ec_der}, {"\x0a", ca_der}});
}

SoftToken::~SoftToken() {
    // The flag tells a variable that was unset from one that was set but empty.
    if (had_conf_)
        ::setenv("SOFTHSM2_CONF", old_conf_.c_str(), 1);
    else
        ::unsetenv("SOFTHSM2_CONF");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void SoftToken::unplug() { ::setenv("SOFTHSM2_CONF", (dir_ / "unplugged.conf").c_str(), 1); }

void SoftToken::plug_in() { ::setenv("SOFTHSM2_CONF", (dir_ / "softhsm2.conf").c_str(), 1); }

}  // namespace vl::test
