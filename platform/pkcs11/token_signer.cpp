// The token signer over PKCS#11 (see token_signer.h).
//
// Modules are loaded "managed" by p11-kit: every call gets its own view of a
// module, p11-kit counts the initialisations, and a call's finalisation ends
// only that call's sessions. So calls on several threads never close each
// other's sessions or log each other out.
#include "platform/pkcs11/token_signer.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/p11-kit.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/pkcs11/token_errors.h"

namespace vl::pkcs11 {

namespace {

using Bytes = std::string;

// Guards module_files(). Being function-local, both are created at first use and do not depend on
// the order in which other files' statics are initialised.
std::mutex& files_mutex() {
    static std::mutex m;
    return m;
}
std::vector<std::filesystem::path>& module_files() {
    static std::vector<std::filesystem::path> files;
    return files;
}

// The loaded modules of one call, finalised and released at its end.
class Modules {
public:
    // Copies the file list under the lock and loads without it, so a slow driver does not hold up
    // use_module_files(). No files set means the modules that p11-kit is configured with. Modules
    // that fail to load or initialise are left out; if none remain, list() is empty and nothing is
    // thrown.
    Modules() {
        std::vector<std::filesystem::path> files;
        {
            std::lock_guard lock(files_mutex());
            files = module_files();
        }
        if (files.empty()) {
            registry_ = p11_kit_modules_load_and_initialize(0);
            if (registry_)
                for (CK_FUNCTION_LIST** m = registry_; *m; ++m) list_.push_back(*m);
            return;
        }
        for (const auto& f : files) {
            CK_FUNCTION_LIST* m = p11_kit_module_load(f.c_str(), 0);
            if (!m) continue;
            if (p11_kit_module_initialize(m) != CKR_OK) {
                // Loaded but not initialised: it must be released here, since the destructor
                // handles only what reached list_.
                p11_kit_module_release(m);
                continue;
            }
            list_.push_back(m);
        }
    }
    // Modules that came as a registry go back as a whole, and list_ then merely repeats their
    // pointers. Those loaded one by one are each finalised before being released.
    ~Modules() {
        if (registry_) {
            p11_kit_modules_finalize_and_release(registry_);
            return;
        }
        for (CK_FUNCTION_LIST* m : list_) {
            p11_kit_module_finalize(m);
            p11_kit_module_release(m);
        }
    }
    // A copy would finalise and release the same modules a second time.
    Modules(const Modules&) = delete;
    Modules& operator=(const Modules&) = delete;
    const std::vector<CK_FUNCTION_LIST*>& list() const { return list_; }

private:
    CK_FUNCTION_LIST** registry_ = nullptr;
    std::vector<CK_FUNCTION_LIST*> list_;
};

// A read-only session on one slot, closed at the end of its scope. A failed opening does not
// throw: callers must check status() before using handle(). The module has to stay loaded for the
// session's whole life, so a Session must be declared after the Modules object it draws on.
class Session {
public:
    Session(CK_FUNCTION_LIST* m, CK_SLOT_ID slot) : m_(m) {
        rv_ = m_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h_);
    }
    ~Session() {
        if (rv_ == CKR_OK) m_->C_CloseSession(h_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    CK_RV status() const { return rv_; }
    CK_SESSION_HANDLE handle() const { return h_; }
    CK_FUNCTION_LIST* f() const { return m_; }

private:
    CK_FUNCTION_LIST* m_;
    CK_SESSION_HANDLE h_ = 0;
    CK_RV rv_ = CKR_GENERAL_ERROR;
};

// CK_TRUE asks for slots that hold a token. The first call gets the count, the second the ids; the
// final resize covers a token pulled out in between, when fewer come back. Errors give an empty
// list, so the callers move on to the next module.
std::vector<CK_SLOT_ID> present_slots(CK_FUNCTION_LIST* m) {
    CK_ULONG n = 0;
    if (m->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n == 0) return {};
    std::vector<CK_SLOT_ID> slots(n);
    if (m->C_GetSlotList(CK_TRUE, slots.data(), &n) != CKR_OK) return {};
    slots.resize(n);
    return slots;
}

// PKCS#11 text fields have a fixed width, padded with blanks and without a terminator, hence the
// explicit length.
std::string trimmed(const unsigned char* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

// The maker comes first because is_hardware() compares the beginning of this string.
std::string provider_of(const CK_TOKEN_INFO& info) {
    std::string maker = trimmed(info.manufacturerID, sizeof info.manufacturerID);
    std::string model = trimmed(info.model, sizeof info.model);
    if (maker.empty()) return model;
    if (model.empty()) return maker;
    return maker + " " + model;
}

// One attribute's bytes; nullopt when the object has none or it is hidden.
std::optional<Bytes> attribute(const Session& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (s.f()->C_GetAttributeValue(s.handle(), obj, &a, 1) != CKR_OK) return std::nullopt;
    // Must be checked before allocating: this marker is the largest CK_ULONG, not a length.
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return std::nullopt;
    Bytes out(a.ulValueLen, '\0');
    a.pValue = out.data();
    if (s.f()->C_GetAttributeValue(s.handle(), obj, &a, 1) != CKR_OK) return std::nullopt;
    // The second call reports the length actually written, which may be below the first answer.
    out.resize(a.ulValueLen);
    return out;
}

// Needs nullopt for a failed read because 0 is a real answer: CKK_RSA is 0.
std::optional<CK_ULONG> ulong_attribute(const Session& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type) {
    CK_ULONG v = 0;
    CK_ATTRIBUTE a{type, &v, sizeof v};
    if (s.f()->C_GetAttributeValue(s.handle(), obj, &a, 1) != CKR_OK) return std::nullopt;
    return v;
}

// An attribute that cannot be read counts as false, so a key without CKA_ALWAYS_AUTHENTICATE is
// taken as needing no second login.
bool bool_attribute(const Session& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type) {
    CK_BBOOL v = CK_FALSE;
    CK_ATTRIBUTE a{type, &v, sizeof v};
    if (s.f()->C_GetAttributeValue(s.handle(), obj, &a, 1) != CKR_OK) return false;
    return v == CK_TRUE;
}

// The template holds pointers to the caller's values, which must outlive the call. An error
// partway returns the handles found so far.
std::vector<CK_OBJECT_HANDLE> find(const Session& s, std::vector<CK_ATTRIBUTE> tmpl) {
    std::vector<CK_OBJECT_HANDLE> found;
    if (s.f()->C_FindObjectsInit(s.handle(), tmpl.data(), tmpl.size()) != CKR_OK) return found;
    // Handles come in batches until one is empty: 70 objects arrive as 32, 32, 6 and then 0. The
    // search has to be ended with C_FindObjectsFinal before the session can start another.
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG n = 0;
    while (s.f()->C_FindObjects(s.handle(), batch, 32, &n) == CKR_OK && n > 0) found.insert(found.end(), batch, batch + n);
    s.f()->C_FindObjectsFinal(s.handle());
    return found;
}

// Gives 40 upper-case digits, the form to which find_certificate() brings the wanted thumbprint
// before comparing.
std::string sha1_hex(const Bytes& der) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), md);
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : md) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

struct TokenCertificate {
    Bytes der;
    // The raw CKA_ID that ties a certificate to its key; empty when the token gives none.
    Bytes id;
    bool has_key = false;
};

// The X.509 certificates of the token behind the session, each with whether a
// key of the same CKA_ID is visible there. A private key is usually hidden
// until the PIN is given, its public half is not: either counts.
std::vector<TokenCertificate> certificates_on(const Session& s) {
    CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE, priv = CKO_PRIVATE_KEY, pub = CKO_PUBLIC_KEY;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    // Empty ids are kept out, and a certificate with an empty id gets no key below; otherwise
    // objects without an id would all seem to belong together.
    std::set<Bytes> key_ids;
    for (CK_OBJECT_CLASS* cls : {&priv, &pub})
        for (CK_OBJECT_HANDLE k : find(s, {{CKA_CLASS, cls, sizeof *cls}}))
            if (auto id = attribute(s, k, CKA_ID); id && !id->empty()) key_ids.insert(*id);
    std::vector<TokenCertificate> out;
    for (CK_OBJECT_HANDLE c :
         find(s, {{CKA_CLASS, &cert_class, sizeof cert_class}, {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}})) {
        auto der = attribute(s, c, CKA_VALUE);
        if (!der || der->empty()) continue;
        TokenCertificate tc;
        tc.der = std::move(*der);
        tc.id = attribute(s, c, CKA_ID).value_or(Bytes{});
        tc.has_key = !tc.id.empty() && key_ids.count(tc.id) > 0;
        out.push_back(std::move(tc));
    }
    return out;
}

// Where a certificate was found, and every certificate seen on the way (for
// the issuer chain).
struct Found {
    // Borrowed from the Modules object that was searched, so it must not be used after that object
    // is gone.
    CK_FUNCTION_LIST* module = nullptr;
    CK_SLOT_ID slot = 0;
    TokenCertificate cert;
    std::vector<Bytes> all;
};

// Forty digits are the 20 bytes of a SHA-1 hash, in either case. The cast matters because isxdigit
// is undefined for negative char values.
bool hex_thumbprint(std::string_view t) {
    return t.size() == 40 && std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

// The first certificate that matches and has a key wins. The search still goes through all the
// remaining slots, because an issuer may sit on another token, and it collects certificates
// without a key too, as issuers usually have none there.
std::optional<Found> find_certificate(const Modules& modules, std::string_view thumbprint) {
    std::string want(thumbprint);
    for (char& c : want) c = char(std::toupper((unsigned char)c));
    std::optional<Found> hit;
    std::vector<Bytes> all;
    for (CK_FUNCTION_LIST* m : modules.list()) {
        for (CK_SLOT_ID slot : present_slots(m)) {
            Session s(m, slot);
            if (s.status() != CKR_OK) continue;
            for (auto& tc : certificates_on(s)) {
                if (!hit && tc.has_key && sha1_hex(tc.der) == want) {
                    // Copies tc, since its der is moved into the pool just below.
                    hit = Found{m, slot, tc, {}};
                }
                all.push_back(std::move(tc.der));
            }
        }
    }
    if (hit) hit->all = std::move(all);
    return hit;
}

Bytes missing_sentence() { return std::string(TOKEN_MISSING) + NOT_ON_TOKEN; }

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Null when the bytes do not parse. d2i_X509 advances the pointer it is given, hence the local p.
X509Ptr parse(const Bytes& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

// The issuers of `leaf` among `pool`, direct issuer first; stops at a
// self-issued certificate, a missing issuer or a loop.
std::vector<Bytes> issuer_chain(const Bytes& leaf, const std::vector<Bytes>& pool) {
    // The pool is parsed once up front; copies of the leaf and entries that do not parse drop out.
    std::vector<std::pair<Bytes, X509Ptr>> parsed;
    for (const Bytes& der : pool)
        if (der != leaf)
            if (auto x = parse(der)) parsed.emplace_back(der, std::move(x));
    std::vector<Bytes> chain;
    X509Ptr current = parse(leaf);
    // Keyed by the DER bytes, so the same issuer found on two tokens enters the chain once. Every
    // round adds a new entry, which guarantees that the loop ends.
    std::set<Bytes> seen{leaf};
    // X509_check_issued matches names and key identifiers and does not verify signatures. With
    // leaf, intermediate and root in the pool the chain is intermediate, root: the root is added
    // first and then ends the loop as self-issued. A self-issued leaf gives an empty chain.
    while (current && X509_check_issued(current.get(), current.get()) != X509_V_OK) {
        const std::pair<Bytes, X509Ptr>* issuer = nullptr;
        for (const auto& p : parsed)
            if (!seen.count(p.first) && X509_check_issued(p.second.get(), current.get()) == X509_V_OK) {
                issuer = &p;
                break;
            }
        if (!issuer) break;
        seen.insert(issuer->first);
        chain.push_back(issuer->first);
        current = parse(issuer->first);
    }
    return chain;
}

// The DigestInfo that PKCS#1 v1.5 puts before a SHA-256 digest.
const unsigned char SHA256_PREFIX[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Wipes the PIN however the signing ends.
struct Wipe {
    // A reference, so the signer's own string is overwritten and not a copy. OPENSSL_cleanse is
    // used because a plain memset before destruction may be optimised away.
    std::string& s;
    ~Wipe() {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
        s.clear();
    }
};

}  // namespace

// A token pulled out mid-call can surface as a lost device, a closed session or an invalid handle,
// so these share one sentence. Codes not listed get the general one: 5 with SIGN gives "The DSC
// token could not sign (error 0x00000005)."
std::string message_for(unsigned long rv, std::string_view action) {
    switch (rv) {
        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE:
            return WRONG_PIN;
        case CKR_PIN_LOCKED:
            return PIN_LOCKED;
        case CKR_FUNCTION_CANCELED:
            return CANCELLED;
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_TOKEN_NOT_RECOGNIZED:
        case CKR_DEVICE_REMOVED:
        case CKR_DEVICE_ERROR:
        case CKR_SLOT_ID_INVALID:
        case CKR_SESSION_CLOSED:
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_KEY_HANDLE_INVALID:
            return TOKEN_MISSING;
        case CKR_USER_NOT_LOGGED_IN:
            return NEEDS_PIN;
        case CKR_MECHANISM_INVALID:
        case CKR_MECHANISM_PARAM_INVALID:
            return NO_SHA256;
        default:
            break;
    }
    char code[16];
    // CK_RV is an unsigned long, 64 bits wide on 64-bit Linux; the mask and cast fit it to the
    // eight digits of %08X.
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(rv & 0xFFFFFFFFul));
    return "The DSC token could not " + std::string(action) + " (error 0x" + code + ").";
}

// Matches case-insensitively and only at the start of the name: "SoftHSM project" is software. A
// name that is not recognised, even an empty one, counts as hardware.
bool is_hardware(std::string_view provider_name) {
    // Tokens that keep their keys in files or in memory on this computer.
    static const char* software[] = {"softhsm", "pkcs#11 kit", "p11-kit", "mozilla", "gnome keyring",
                                     "gnome-keyring", "opencryptoki soft"};
    std::string lower(provider_name);
    for (char& c : lower) c = char(std::tolower((unsigned char)c));
    for (const char* s : software)
        if (lower.rfind(s, 0) == 0) return false;
    return true;
}

// Takes effect for Modules objects built afterwards; a call already running keeps the copy it
// took. An empty list goes back to p11-kit's configured modules.
void use_module_files(std::vector<std::filesystem::path> files) {
    std::lock_guard lock(files_mutex());
    module_files() = std::move(files);
}

// Works without a login, because certificates_on() also accepts a visible public key as proof of a
// key. Slots that cannot be read are skipped rather than failing the listing, and a certificate
// held on two tokens appears twice.
std::vector<ListedCertificate> list_certificates() {
    std::vector<ListedCertificate> out;
    Modules modules;
    for (CK_FUNCTION_LIST* m : modules.list()) {
        for (CK_SLOT_ID slot : present_slots(m)) {
            CK_TOKEN_INFO info{};
            if (m->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
            Session s(m, slot);
            if (s.status() != CKR_OK) continue;
            std::string provider = provider_of(info);
            for (auto& tc : certificates_on(s)) {
                if (!tc.has_key) continue;
                ListedCertificate lc;
                // The thumbprint has to be computed before der is moved away.
                lc.thumbprint = sha1_hex(tc.der);
                lc.der = std::move(tc.der);
                lc.provider = provider;
                lc.hardware = is_hardware(provider);
                // With a protected authentication path the PIN is entered on the device, so the
                // program need not ask: login required plus that flag gives false.
                lc.needs_pin = (info.flags & CKF_LOGIN_REQUIRED) && !(info.flags & CKF_PROTECTED_AUTHENTICATION_PATH);
                out.push_back(std::move(lc));
            }
        }
    }
    return out;
}

// A malformed thumbprint is turned away before any module is loaded, with the same sentence as one
// that is not found. The chain may be empty when no issuer is on the tokens.
std::pair<std::string, std::vector<std::string>> certificate_and_chain(std::string_view thumbprint) {
    if (!hex_thumbprint(thumbprint)) throw StoreError(missing_sentence());
    Modules modules;
    auto found = find_certificate(modules, thumbprint);
    if (!found) throw StoreError(missing_sentence());
    return {found->cert.der, issuer_chain(found->cert.der, found->all)};
}

// Checks the arguments before touching a token, then finds the certificate, opens a session, logs
// in, looks up the private key and signs. An RSA result is the finished signature; an EC result is
// r and s side by side, the input that ecdsa_der() expects.
std::string sign_digest(std::string_view thumbprint, std::string_view digest, std::string_view key_type,
                        std::string pin) {
    // Comes before the first check so that every throw below also clears this function's copy of
    // the PIN.
    Wipe wipe{pin};
    if (digest.size() != 32) throw StoreError(ONLY_SHA256);
    if (key_type != "rsa" && key_type != "ec") throw StoreError(KEY_TYPES);
    if (!hex_thumbprint(thumbprint)) throw StoreError(missing_sentence());

    Modules modules;
    auto found = find_certificate(modules, thumbprint);
    if (!found) throw StoreError(missing_sentence());
    CK_FUNCTION_LIST* m = found->module;

    CK_TOKEN_INFO info{};
    CK_RV rv = m->C_GetTokenInfo(found->slot, &info);
    if (rv != CKR_OK) throw StoreError(message_for(rv, OPEN));
    // The search closed its own sessions, and object handles do not carry over, so the key is
    // looked up anew in this one. Declared after modules, it closes before they are finalised.
    Session s(m, found->slot);
    if (s.status() != CKR_OK) throw StoreError(message_for(s.status(), OPEN));

    const bool pin_pad = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    // Used for both logins. A typed PIN goes first; a null PIN tells a token with its own PIN
    // entry to ask there. With neither, the code returned is the one message_for() turns into
    // NEEDS_PIN.
    auto login = [&](CK_USER_TYPE who) -> CK_RV {
        if (!pin.empty())
            return m->C_Login(s.handle(), who, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
        if (pin_pad) return m->C_Login(s.handle(), who, nullptr, 0);
        return CKR_USER_NOT_LOGGED_IN;
    };
    if (!pin.empty() || pin_pad) {
        rv = login(CKU_USER);
        // Login state belongs to the token and is shared by the application's sessions, so being
        // logged in already is as good as success.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) throw StoreError(message_for(rv, OPEN));
    }

    CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY;
    Bytes id = found->cert.id;
    // Has to follow the login, since private keys are usually hidden before it. The id is not
    // empty here, because find_certificate() accepts only certificates with has_key set.
    auto keys = find(s, {{CKA_CLASS, &priv, sizeof priv}, {CKA_ID, id.data(), id.size()}});
    if (keys.empty()) {
        // No key without a login may just mean that it is hidden, so the PIN is asked for. After a
        // login, the key really is not there: the certificate may have matched on a public key
        // alone.
        if (pin.empty() && !pin_pad && (info.flags & CKF_LOGIN_REQUIRED)) throw StoreError(NEEDS_PIN);
        throw StoreError(NO_KEY);
    }
    CK_OBJECT_HANDLE key = keys.front();
    auto type = ulong_attribute(s, key, CKA_KEY_TYPE);
    const CK_KEY_TYPE want = key_type == "rsa" ? CKK_RSA : CKK_EC;
    // A type that cannot be read is let through, leaving the decision to C_SignInit.
    if (type && *type != want) throw StoreError(message_for(CKR_KEY_TYPE_INCONSISTENT, PREPARE));

    Bytes data;
    // CKM_RSA_PKCS pads but does not hash or name the hash, so RSA input is the 19-byte prefix
    // plus the 32-byte digest, 51 bytes. CKM_ECDSA takes the bare 32 bytes.
    CK_MECHANISM mech{want == CKK_RSA ? CKM_RSA_PKCS : CKM_ECDSA, nullptr, 0};
    if (want == CKK_RSA) data.assign(reinterpret_cast<const char*>(SHA256_PREFIX), sizeof SHA256_PREFIX);
    data.append(digest);

    rv = m->C_SignInit(s.handle(), &mech, key);
    if (rv != CKR_OK) throw StoreError(message_for(rv, PREPARE));
    // A key marked for a PIN at every use wants it again right before it signs.
    if (bool_attribute(s, key, CKA_ALWAYS_AUTHENTICATE)) {
        // PKCS#11 accepts a context-specific login only while an operation is active, so it has to
        // stand between C_SignInit and C_Sign.
        rv = login(CKU_CONTEXT_SPECIFIC);
        if (rv != CKR_OK) throw StoreError(message_for(rv, SIGN));
    }
    auto* in = reinterpret_cast<CK_BYTE_PTR>(data.data());
    CK_ULONG size = 0;
    // With a null buffer this only asks for the size and leaves the signing operation active; the
    // next call signs. The first size may be an upper bound, hence the resize after it.
    rv = m->C_Sign(s.handle(), in, data.size(), nullptr, &size);
    if (rv != CKR_OK) throw StoreError(message_for(rv, SIGN));
    Bytes sig(size, '\0');
    rv = m->C_Sign(s.handle(), in, data.size(), reinterpret_cast<CK_BYTE_PTR>(sig.data()), &size);
    if (rv != CKR_OK) throw StoreError(message_for(rv, SIGN));
    sig.resize(size);
    return sig;
}

// Turns r and s, big-endian and of equal length, into a DER SEQUENCE of two INTEGERs. The bytes 00
// 7F 80 01 split into 00 7F and 80 01 and become 30 08 02 01 7F 02 03 00 80 01.
std::string ecdsa_der(std::string_view r_and_s) {
    if (r_and_s.empty() || r_and_s.size() % 2) throw StoreError("The token's EC signature has an odd length.");
    auto integer = [](std::string_view be) {
        // Drops leading zeros as DER demands the shortest form, but keeps the last byte so that
        // zero stays one 00.
        size_t i = 0;
        while (i + 1 < be.size() && be[i] == 0) ++i;
        Bytes v(be.substr(i));
        // DER integers are signed: without the extra 00, a first byte of 80 or more would read as
        // negative.
        if ((unsigned char)v[0] & 0x80) v.insert(v.begin(), '\0');
        return v;
    };
    auto tlv = [](unsigned char tag, const Bytes& body) {
        Bytes out(1, char(tag));
        size_t n = body.size();
        // Lengths below 128 take one byte; longer ones are preceded by 80 plus the number of
        // length bytes. Two 66-byte halves can make a body of 136 bytes, written 81 88.
        if (n < 0x80) {
            out.push_back(char(n));
        } else {
            Bytes len;
            for (size_t k = n; k; k >>= 8) len.insert(len.begin(), char(k & 0xFF));
            out.push_back(char(0x80 | len.size()));
            out += len;
        }
        return out + body;
    };
    size_t half = r_and_s.size() / 2;
    return tlv(0x30, tlv(0x02, integer(r_and_s.substr(0, half))) + tlv(0x02, integer(r_and_s.substr(half))));
}

}  // namespace vl::pkcs11
