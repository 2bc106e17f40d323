/*
 * Signs bill PDFs, and data for filings, with the certificate that a company record points to, and
 * builds what pages show about that choice. sign_if_due is the gate for bills: it refuses, hands
 * the PDF back unchanged, or lets find_slot look for the signature box and sign_pdf do the
 * signing. sign_pdf turns either source, a stored file or the token store, into one KeySource, so
 * the code after that point is the same for both. No certificate or key is kept between calls: the
 * file or the store is read anew each time, and shared settings are read under their mutex.
 */
#include "pdf/signing/signing.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <sstream>

#include "core/base/log.h"
#include "core/site/guards.h"
#include "core/web/session.h"
#include "pdf/render_record.h"
#include "records/company/company_store.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::dsc {

namespace fs = std::filesystem;

namespace {

// Only the value "1" in the sign header makes a request an explicit one; the other two headers are
// read in that case alone.
constexpr const char* kSignHeader = "X-DSC-Sign";
constexpr const char* kPinHeader = "X-DSC-PIN";
constexpr const char* kCsrfHeader = "X-CSRF-Token";

// PDF points per millimetre: 72 points to the inch, 25.4 mm to the inch, so about 2.835.
constexpr double kMm = 72.0 / 25.4;

// Returns a copy made while the shared lock is held, so the caller can go on using the key after
// settings change. The lock ends with the call, which lets load_company_pfx call this and
// signing_dir one after the other without nesting locks.
std::string app_secret_key(const web::App& app) {
    std::shared_lock lock(app.settings().mutex);
    return app.settings().config.SECRET_KEY;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw DscError(kFileMissing);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Thumbprints are compared and checked in upper case, so a stored lower-case one still matches.
// The cast matters: toupper on a negative char is undefined.
std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The signer of the store source: a certificate whose key stays on the token.
class StoreKey : public KeySource {
public:
    // Everything about the certificate is settled here, before a digest goes to the token: it is
    // fetched, parsed and date-checked. The store is held by reference and must outlive this
    // object; sign_pdf keeps the key only for one call.
    StoreKey(CertificateStore& store, std::string thumbprint, std::string pin)
        : store_(store), thumbprint_(std::move(thumbprint)), pin_(std::move(pin)) {
        auto [der, chain] = store_.certificate_and_chain(thumbprint_);
        cert_ = std::move(der);
        chain_ = std::move(chain);
        X509Ptr x = cert_from_der(cert_);
        if (!x) throw DscError("The certificate could not be read.");
        check_dates(x.get());
        EVP_PKEY* pub = X509_get0_pubkey(x.get());
        type_ = pub && EVP_PKEY_is_a(pub, "EC") ? KeyType::Ec : KeyType::Rsa;
        // Bits rounded up to whole bytes: a 2048-bit RSA key gives 256, a 256-bit EC key gives 32.
        // Without a readable public key the RSA default of 256 stands.
        bytes_ = pub ? size_t(EVP_PKEY_get_bits(pub) + 7) / 8 : 256;
    }
    const std::string& certificate_der() const override { return cert_; }
    const std::vector<std::string>& chain_der() const override { return chain_; }
    KeyType key_type() const override { return type_; }
    // The longest signature to expect. An RSA signature is as long as the key; a DER-encoded EC
    // one holds two integers plus tags, lengths and possible sign bytes, so a 256-bit curve gives
    // 2 * 32 + 9 = 73, just above the real maximum of 72.
    size_t key_bytes() const override { return type_ == KeyType::Ec ? 2 * bytes_ + 9 : bytes_; }
    std::string sign_sha256(const std::string& digest) override {
        if (digest.size() != 32) throw DscError("Only SHA-256 signatures are supported.");
        std::string raw = store_.sign_digest(thumbprint_, digest, type_, pin_);
        // The store returns an EC signature as the bare pair r||s, while this interface hands out
        // DER, so only EC results are converted.
        return type_ == KeyType::Ec ? ecdsa_der_from_raw(raw) : raw;
    }

private:
    CertificateStore& store_;
    std::string thumbprint_, pin_, cert_;
    std::vector<std::string> chain_;
    KeyType type_ = KeyType::Rsa;
    size_t bytes_ = 256;
};

// The bill's status from the route that made the PDF: empty when unknown.
std::string bill_status(web::Request& req, const records::Company& company) {
    // A purchase entry keeps no status.
    const std::string& e = req.endpoint();
    const bool invoice = e == "invoice_pdf";
    // Other endpoints have no status to look up. The empty answer differs from "cancelled", so
    // sign_if_due carries on.
    if (!invoice && e != "old_bill_open_pdf") return {};
    const std::string id_text = req.arg(invoice ? "iid" : "bill_id");
    int64_t id = 0;
    const char* end = id_text.data() + id_text.size();
    // The whole text must be a number: for "12a" parsing stops at the "a", short of the end, and
    // the status counts as unknown.
    if (id_text.empty() || std::from_chars(id_text.data(), end, id).ptr != end) return {};
    const std::optional<std::string> status =
        invoice ? invoice_store::status_of(req.db(), id, company.id)
                : sales_bill_store::status_of(req.db(), req.arg("kind") == "sales" ? "sales" : "purchase", id,
                                              company.id);
    if (!status) return {};
    std::string s = *status;
    // Lower case, because sign_if_due compares the result with "cancelled" exactly.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const std::vector<SourceInfo>& sources() {
    // Built once, on first use. The keys are the values that company.dsc_source is compared with
    // throughout, so changing one here means changing those comparisons and the stored records
    // too.
    static const std::vector<SourceInfo> s = {
        {"store", "USB token / Windows certificate"}, {"pfx", ".pfx file"}, {"test", "Test certificate"}};
    return s;
}

// needs_pin is not part of this JSON; settings_view reads it from the Description and turns it
// into the auto_note sentence.
web::Json to_json(const Description& d) {
    return web::Json{{"name", d.name},         {"issuer", d.issuer},     {"valid_from", d.valid_from},
                     {"valid_to", d.valid_to}, {"expired", d.expired},   {"not_yet_valid", d.not_yet_valid},
                     {"test", d.test},         {"provider", d.provider}, {"hardware", d.hardware},
                     {"thumbprint", d.thumbprint}, {"source", d.source}};
}

fs::path signing_dir(const web::App& app) {
    std::shared_lock lock(app.settings().mutex);
    return app.settings().config.DATA_DIR / "signing";
}

fs::path pfx_path(const web::App& app, const records::Company& company) {
    // Only the last component counts: a stored name never leads elsewhere.
    fs::path name = fs::path(company.dsc_pfx_file).filename();
    if (name.empty() || name == "." || name == "..") throw DscError(kFileMissing);
    fs::path p = signing_dir(app) / name;
    // The error_code form reports a failed lookup as "not a regular file" instead of throwing a
    // filesystem error, so the person gets the same sentence for a directory, a missing file or an
    // unreadable path.
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) throw DscError(kFileMissing);
    return p;
}

Pfx load_company_pfx(const web::App& app, const records::Company& company) {
    std::string data = read_file(pfx_path(app, company));
    std::string password = unseal_password(app_secret_key(app), company.dsc_pfx_secret);
    Pfx pfx = load_pfx(data, password);
    // The password is overwritten with OPENSSL_cleanse because a plain clearing of a string about
    // to be destroyed may be optimised away.
    OPENSSL_cleanse(password.data(), password.size());
    return pfx;
}

std::vector<Description> store_certificates(web::App& app) {
    std::vector<Description> out;
    auto* store = app.settings().services.find<CertificateStore>();
    // Without a registered store the list is simply empty; callers need no separate case for it.
    if (!store) return out;
    for (const auto& c : store->list_certificates()) {
        X509Ptr x = cert_from_der(c.der);
        // Certificates that do not parse or may not sign are dropped. Expired ones stay, so that
        // the settings page can show them.
        if (!x || !can_sign(x.get())) continue;
        out.push_back(describe(x.get(), "store", c.provider, c.hardware));
        out.back().needs_pin = c.needs_pin;
    }
    auto lower = [](std::string s) {
        for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    // Only expiry and the name without regard to case decide the order; a certificate not yet
    // valid sorts among the unexpired ones. Entries equal in both keep the order in which the
    // store listed them.
    std::stable_sort(out.begin(), out.end(), [&](const Description& a, const Description& b) {
        if (a.expired != b.expired) return !a.expired;
        return lower(a.name) < lower(b.name);
    });
    return out;
}

State state(web::Request& req, const records::Company& company) {
    State st;
    if (!company.dsc_on) return st;
    std::string source = company.dsc_source;
    if (source.empty()) return st;
    // On means switched on with a source chosen. Whether the certificate can be loaded is found
    // out only when signing.
    st.on = true;
    st.automatic = company.dsc_auto;
    st.test = source == "test";
    if (source == "store") {
        std::string want = upper(company.dsc_thumbprint);
        // pin_required stays false for an unlisted token, so automatic signing does not take the
        // unsigned way out in sign_if_due but goes on to sign_pdf.
        st.needs_pin = true;  // not listed now: the token may be unplugged
        for (const auto& d : store_certificates(req.app()))
            // A hardware token may show its own PIN window; any token that
            // requires a login without one needs the PIN typed here.
            if (d.thumbprint == want) {
                // A hardware token that does not ask for a typed login gives needs_pin true and
                // pin_required false: the page offers the PIN, yet automatic signing is still
                // tried.
                st.needs_pin = d.hardware || d.needs_pin;
                st.pin_required = d.needs_pin;
            }
    }
    return st;
}

web::Json settings_view(web::Request& req, const records::Company& company) {
    std::string source = company.dsc_source;
    web::Json srcs = web::Json::array();
    for (const auto& s : sources())
        srcs.push_back({{"key", s.key}, {"label", s.label}, {"selected", source == s.key}});
    web::Json view{{"on", company.dsc_on},
                   {"auto", company.dsc_auto},
                   {"source", source},
                   {"thumbprint", upper(company.dsc_thumbprint)},
                   {"sources", srcs},
                   {"current", nullptr},
                   {"certificates", web::Json::array()},
                   {"error", ""}};
    std::vector<Description> listed;
    bool pin_typed = false;  // the chosen token signs only with its PIN typed on the bill's page
    // Listing has its own try block, so a failing token driver leaves an error text but does not
    // stop a .pfx certificate from being shown below.
    try {
        listed = store_certificates(req.app());
        for (const auto& d : listed) {
            web::Json j = to_json(d);
            j["selected"] = d.thumbprint == view["thumbprint"].get<std::string>();
            view["certificates"].push_back(j);
        }
        view["has_certificates"] = !listed.empty();
    } catch (const std::exception& e) {
        log::exception("dsc", "Listing certificates failed");
        view["error"] = std::string("The Windows certificate list could not be read: ") + e.what();
    }
    try {
        if ((source == "pfx" || source == "test") && !company.dsc_pfx_file.empty()) {
            Pfx pfx = load_company_pfx(req.app(), company);
            view["current"] = to_json(describe(pfx.cert.get(), source));
        } else if (source == "store") {
            // Searches the list read above instead of asking the token again. If listing failed or
            // the token is unplugged, there is no match and "current" stays null.
            for (const auto& d : listed)
                if (d.thumbprint == view["thumbprint"].get<std::string>()) {
                    view["current"] = to_json(d);
                    pin_typed = d.needs_pin;
                }
        }
    } catch (const DscError& e) {
        // This text replaces a listing error set earlier, since it concerns the certificate in
        // use.
        view["error"] = e.what();
        view["current"] = nullptr;
    }
    // What automatic signing does with the saved choice (English; the page translates it).
    view["auto_note"] = company.dsc_on && company.dsc_auto && !view["current"].is_null()
                            ? web::Json(pin_typed ? kAutoNeedsPin : kAutoSigns)
                            : web::Json(false);
    return view;
}

SignBox fallback_box() {
    return SignBox{-1, 138 * kMm, 1 * kMm, 200 * kMm, 9.5 * kMm};
}

std::optional<SignBox> find_slot(const std::string& pdf) {
    // The log exists only while a request is being rendered or answered; without it sign_pdf falls
    // back to the fixed box.
    pdf::RenderLog* log = pdf::current_render_log();
    if (!log) return std::nullopt;
    const std::string* target = &pdf;
    // A joined PDF never equals a single rendering, so the search continues with the bytes of its
    // first part, whose page indexes also hold in the joined file.
    for (const auto& m : log->dsc_merges)
        if (m.pdf == pdf) {
            target = &m.first_part;
            break;
        }
    // Newest first, so that when two renderings have identical bytes the later one counts. A match
    // without slots ends the search.
    for (auto it = log->dsc_renders.rbegin(); it != log->dsc_renders.rend(); ++it) {
        if (it->pdf != *target) continue;
        if (it->slots.empty()) return std::nullopt;
        const auto& s = it->slots.front();
        return SignBox{s.page_index, s.x1 + 1, s.y1 + 0.5, s.x2 - 1, s.y2 - 0.5};
    }
    return std::nullopt;
}

std::string signing_time_text(std::time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min);
    std::string out = buf;
    if (tm.tm_zone) {
        // The offset is split without its sign: 19800 seconds gives 19800 / 3600 = 5 and 1800 / 60
        // = 30, so "+05:30"; -12600 gives "-03:30".
        long off = tm.tm_gmtoff;
        char sign = off < 0 ? '-' : '+';
        off = std::labs(off);
        std::snprintf(buf, sizeof buf, " %c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
        out += buf;
    }
    return out;
}

std::string sign_pdf(web::Request& req, const records::Company& company, const std::string& pdf, std::optional<SignBox> slot,
                     std::optional<std::string> pin) {
    try {
        const std::string source = company.dsc_source;
        std::unique_ptr<KeySource> key;
        if (source == "pfx" || source == "test") {
            Pfx pfx = load_company_pfx(req.app(), company);
            // The dates are checked before the move, because pfx is emptied into the key on the
            // next line.
            check_dates(pfx.cert.get());
            key = std::make_unique<SoftwareKey>(std::move(pfx));
        } else if (source == "store") {
            std::string thumb = upper(company.dsc_thumbprint);
            // A SHA-1 thumbprint is 20 bytes, hence exactly 40 hex digits. Anything else,
            // including an empty field, means no certificate has been chosen.
            if (thumb.size() != 40 || thumb.find_first_not_of("0123456789ABCDEF") != std::string::npos)
                throw DscError(kChooseStore);
            auto* store = req.app().settings().services.find<CertificateStore>();
            if (!store) throw DscError(kChooseStore);
            key = std::make_unique<StoreKey>(*store, thumb, pin.value_or(""));
        } else {
            throw DscError(kChooseFirst);
        }
        // The visible text is taken from the certificate the key really uses, so the printed name
        // and the signature cannot disagree.
        Description d = describe_der(key->certificate_der(), source);
        SignatureText text;
        text.signer = d.name;
        text.test = d.test;
        text.when = signing_time_text(std::time(nullptr));
        std::string name = company.company_name;
        text.reason = d.test ? "TEST signature - not valid"
                             : "Authorised signatory of " + (name.empty() ? std::string("the company") : name);
        text.location = company.gst_state;
        return sign_pdf_bytes(pdf, slot.value_or(fallback_box()), text, *key);
    } catch (const DscError&) {
        // DscError already carries a sentence for the person and passes unchanged; other
        // exceptions are logged and wrapped below.
        throw;
    } catch (const std::exception& e) {
        log::exception("dsc", "Signing the PDF failed");
        throw DscError(std::string("The PDF could not be signed: ") + e.what());
    }
}

Signed sign_if_due(web::Request& req, std::string pdf, std::string number) {
    const bool forced = req.header(kSignHeader) == "1";
    const std::optional<Row> open = current_company(req);
    if (!open) return {std::move(pdf), std::move(number)};
    const records::Company company = company::from_row(*open);
    const bool on = company.dsc_on;
    if (forced) {
        std::string sent = req.header(kCsrfHeader);
        auto mine = req.session().get_str("_csrf");
        // An absent or empty session token is refused, or an empty header would match it. Lengths
        // are compared first because CRYPTO_memcmp reads the same number of bytes from both sides;
        // its running time does not reveal where they differ.
        if (!mine || mine->empty() || sent.size() != mine->size() ||
            CRYPTO_memcmp(sent.data(), mine->data(), sent.size()) != 0)
            throw DscError(kPageExpired);
        if (!on) throw DscError(kSigningOff);
    } else if (!on || !company.dsc_auto) {
        return {std::move(pdf), std::move(number)};
    }
    if (bill_status(req, company) == "cancelled") {
        // An explicit request gets the reason; an automatic one still opens the cancelled bill,
        // unsigned.
        if (forced) throw DscError(kCancelled);
        return {std::move(pdf), std::move(number)};
    }
    std::optional<std::string> pin;
    // The page percent-encodes the PIN; the HTTP layer hands header values
    // over already decoded once, which is the one decoding it gets (the
    // token test pins this down).
    if (forced && !req.header(kPinHeader).empty()) pin = req.header(kPinHeader);
    // Automatic signing cannot ask for a PIN: a token that wants one typed
    // gives the PDF unsigned, and the page's PIN box and "Sign PDF" make the
    // signed copy, rather than no PDF opening at all.
    if (!forced && company.dsc_source == "store" && state(req, company).pin_required) {
        log::info("dsc", "Automatic signing skipped: the token needs its PIN typed on the page");
        return {std::move(pdf), std::move(number), kNeedsPin};
    }
    // find_slot compares whole byte strings, so it must get the PDF exactly as rendered, before
    // anything alters it.
    std::string signed_pdf = sign_pdf(req, company, pdf, find_slot(pdf), pin);
    return {std::move(signed_pdf), number + "-signed"};
}

std::string sign_data(web::App& app, const records::Company& company, const std::string& data) {
    std::string source = company.dsc_source;
    // Filing needs the key itself in pkcs7_detached, which a token never gives out, so only the
    // file sources pass. dsc_auto plays no part here.
    if (!company.dsc_on || (source != "pfx" && source != "test")) throw DscError(kFilingNeedsFile);
    Pfx pfx = load_company_pfx(app, company);
    check_dates(pfx.cert.get());
    return pkcs7_detached(pfx, data);
}

}  // namespace vl::dsc
