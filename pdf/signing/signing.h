// A company's digital signature: its certificate (a .pfx file it uploaded,
// the program's test certificate, or a certificate of the certificate store /
// a USB token), the signing state pages read, the settings view, PDF signing
// of bills and the detached PKCS#7 signature of return filings.
//
// The company comes as its record (records/company, the guards read it); a
// bill's status through its store (records/invoices, records/sales_bills);
// the settings routes (signature_routes.cpp) write the company's signature
// columns through core/accounts. Files: DATA_DIR/signing.
//
// Every refusal is a DscError with one sentence for the person.
// Thread-safety: request threads, any number at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/app.h"
#include "pdf/signing/certificates.h"
#include "pdf/signing/key_source.h"
#include "pdf/signing/pdf_signature.h"
#include "records/company/company.h"

namespace vl::dsc {

// Certificates whose keys stay on a token or in the operating system's
// store. Provided (as a web service) by the platform's token signer; without
// one the store list is empty and the store source cannot sign. The
// signature routes provide token_store() unless one is there already.
struct StoreCertificate {
    std::string der;
    std::string provider;
    bool hardware = false;
    bool needs_pin = false;  // the token wants its user PIN typed in this program before it signs
};
struct CertificateStore {
    virtual ~CertificateStore() = default;
    virtual std::vector<StoreCertificate> list_certificates() = 0;
    // The certificate with this SHA-1 thumbprint and its issuer chain (DER).
    // Throws DscError with a sentence when it is not there.
    virtual std::pair<std::string, std::vector<std::string>> certificate_and_chain(const std::string& thumbprint) = 0;
    // The raw signature of a SHA-256 digest: PKCS#1 v1.5 for RSA, r||s for EC.
    virtual std::string sign_digest(const std::string& thumbprint, const std::string& digest, KeyType type,
                                    const std::string& pin) = 0;
};

// The plugged-in DSC tokens (PKCS#11), the store this program provides.
std::shared_ptr<CertificateStore> token_store();

// The source keys and how they are shown.
struct SourceInfo {
    const char* key;
    const char* label;
};
const std::vector<SourceInfo>& sources();

// What bill and filing pages need: `on` false alone when signing is not usable.
struct State {
    bool on = false, automatic = false, needs_pin = false, test = false;
    // The token cannot sign without its PIN typed here (automatic signing
    // then leaves the PDF unsigned).
    bool pin_required = false;
};
State state(web::Request& req, const records::Company& company);

// The settings section's data: on, auto, source, thumbprint, sources,
// current (or null), certificates (the store list), error.
web::Json settings_view(web::Request& req, const records::Company& company);
web::Json to_json(const Description& d);

// The company's stored certificate file; DscError when unset or missing.
std::filesystem::path pfx_path(const web::App& app, const records::Company& company);
std::filesystem::path signing_dir(const web::App& app);
// The company's .pfx file loaded with its unsealed password.
Pfx load_company_pfx(const web::App& app, const records::Company& company);
// The store certificates that may sign, valid ones first, then by name.
std::vector<Description> store_certificates(web::App& app);

// The signature box of `pdf` from the request's render records: the slot
// drawn on the rendering with exactly these bytes (through a join's first
// part), moved in by 1 pt left and right and 0.5 pt at top and bottom; none
// outside a request or when no rendering matches.
std::optional<SignBox> find_slot(const std::string& pdf);
// The box when there is no slot: the last page's bottom right, 62 x 8.5 mm.
SignBox fallback_box();

// The signed PDF. `pin`: the token PIN, or none.
std::string sign_pdf(web::Request& req, const records::Company& company, const std::string& pdf, std::optional<SignBox> slot,
                     std::optional<std::string> pin);

// The bytes and number to store: unchanged, or signed with "-signed" added.
// For a document type that may be signed (the PDF answer's maybe_sign
// chooses them and then asks here).
struct Signed {
    std::string pdf;
    std::string number;
    // When automatic signing had to leave the PDF unsigned: the sentence that
    // tells the person so and how to sign it (English, a form with {number}).
    std::string unsigned_note{};
};
Signed sign_if_due(web::Request& req, std::string pdf, std::string number);

// The DER detached PKCS#7 signature of `data` with the company's .pfx or test certificate.
std::string sign_data(web::App& app, const records::Company& company, const std::string& data);

// "14-12-2026 18:05 +05:30": local time, with the zone's offset when known.
std::string signing_time_text(std::time_t t);

// The two settings routes and the template values dsc_state, dsc_settings
// (on the settings page) and dsc_is_owner.
void register_signature_routes(web::App& app);

inline constexpr const char* kChooseFirst = "Choose a certificate in Settings > Digital signature first.";
inline constexpr const char* kPageExpired = "The page expired. Reload it and click Sign PDF again.";
inline constexpr const char* kSigningOff = "Digital signature is off. Turn it on in Settings > Digital signature.";
inline constexpr const char* kCancelled = "This bill is cancelled. Only final, active bills can be signed.";
inline constexpr const char* kChooseStore = "Choose your DSC certificate in Settings > Digital signature.";
inline constexpr const char* kNeedsPin =
    "The PDF of {number} was not signed: your DSC token needs its PIN, and automatic signing cannot type it. To sign "
    "it, type the token PIN beside \"Sign PDF\" on the bill's page and click \"Sign PDF\".";
// What the settings say of automatic signing: it signs every bill, except
// with a token that needs its PIN typed.
inline constexpr const char* kAutoSigns = "Bills are signed automatically.";
inline constexpr const char* kAutoNeedsPin =
    "Bills are not signed automatically: your DSC token needs its PIN, which automatic signing cannot type. Bill "
    "PDFs open unsigned, with a note; to sign one, type the token PIN beside \"Sign PDF\" on the bill's page and "
    "click \"Sign PDF\".";
inline constexpr const char* kFileMissing =
    "The certificate file is missing. Choose it again in Settings > Digital signature.";
inline constexpr const char* kFilingNeedsFile =
    "Filing with DSC needs a certificate file (.pfx) chosen in Settings > Digital signature. For a token, file with "
    "EVC instead.";

}  // namespace vl::dsc
