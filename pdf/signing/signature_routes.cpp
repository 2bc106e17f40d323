// Writes the company's signature columns (dsc_on, dsc_auto, dsc_source, dsc_thumbprint, dsc_pfx_file,
// dsc_pfx_secret) through core/accounts/company_store.
// Files written: DATA_DIR/signing/company-<id>.pfx and company-<id>-test.pfx.
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/base/durable_file.h"
#include "core/accounts/company_store.h"
#include "core/base/log.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/web/session.h"
#include "pdf/signing/signing.h"
#include "records/company/company_store.h"

namespace vl::dsc {

namespace fs = std::filesystem;
using web::Request;
using web::Response;

namespace {

Response save_digital_signature(Request& req);
Response create_test_certificate(Request& req);
void dsc_context(Request& req, web::Json& ctx);

}  // namespace

void register_signature_routes(web::App& app) {
    // Like the settings page holding their form, the two routes are the
    // company admin's alone. Room for a .pfx a little over the 1 MiB limit,
    // so that limit is the one the person is told.
    app.post("/settings/digital-signature", "save_digital_signature", web::Admin, save_digital_signature,
             {.max_body = 4ull << 20, .uploads = true});
    app.post("/settings/digital-signature/test-certificate", "create_test_certificate", web::Admin,
             create_test_certificate);
    app.context_processor(site::stage::page_values, "dsc_context", dsc_context,
                          [](Request& req) -> std::optional<std::string> {
                              if (req.session().user_id()) return std::nullopt;
                              return std::string();
                          });
    // A store registered before this call is kept, so another implementation can be put in place
    // by providing it first.
    if (!app.settings().services.find<CertificateStore>())
        app.settings().services.provide<CertificateStore>(token_store(), "digital signature");
}

namespace {

// The upload is read up to one byte beyond this, which is enough to tell a file at the limit from
// one over it.
constexpr uint64_t kMaxPfx = 1048576;

// Gives the page templates the signature state. Without a signed-in user or a company, or when the
// company cannot be looked up, it sets no keys at all, so templates must cope with their absence.
void dsc_context(Request& req, web::Json& ctx) {
    if (!req.session().user_id()) return;
    std::optional<Row> company;
    try {
        company = current_company(req);
    } catch (const std::exception&) {
        return;
    }
    if (!company) return;
    const records::Company co = company::from_row(*company);
    State st;
    try {
        st = state(req, co);
    } catch (const std::exception&) {
        // A state that cannot be read must not take the whole page down: the failure is logged and
        // the page gets the values of a default State.
        log::exception("dsc", "Reading the digital signature state failed");
        st = State{};
    }
    ctx["dsc_state"] = {{"on", st.on}, {"auto", st.automatic}, {"needs_pin", st.needs_pin}, {"test", st.test}};
    ctx["dsc_is_owner"] = is_company_owner(req, &*company);
    // Reading the certificate file costs a key derivation: only the page that shows it.
    if (req.endpoint() == "settings") ctx["dsc_settings"] = settings_view(req, co);
}

Response back(Request& req) { return web::redirect(web::url_for("settings") + "#digital-signature"); }

// Written whole beside the target, then moved over it in one step, readable by this user only.
void store_file(const fs::path& target, const std::string& bytes) {
    try {
        write_file_durably(target, bytes);
    } catch (const fs::filesystem_error& e) {
        // Only the sentence changes; the path and the error code of the first failure are kept for
        // whoever handles it.
        throw fs::filesystem_error("The certificate file could not be stored", e.path1(), e.code());
    }
}

// Returns a copy, so the lock is released before the key is used.
std::string secret_key(const web::App& app) {
    std::shared_lock lock(app.settings().mutex);
    return app.settings().config.SECRET_KEY;
}

// Works in two stages: the try block checks the form and collects the new values without storing
// anything, and only then are the file and the row written. A DscError from the checks becomes a
// message on the settings page and the stored settings stay as they were.
Response save_digital_signature(Request& req) {
    const records::Company company = company::from_row(need_company(req));
    const int64_t id = company.id;
    std::string source = req.f("dsc_source");
    // An unknown source is treated as none chosen, which is refused below only if the signature is
    // being turned on.
    if (source != "store" && source != "pfx" && source != "test") source.clear();
    const bool on = !req.form("dsc_on").empty();
    const bool automatic = !req.form("dsc_auto").empty();
    const std::string stored_source = company.dsc_source;
    const bool stored_file = !company.dsc_pfx_file.empty();

    // The chosen token signs only with its PIN typed on the bill's page.
    bool pin_typed = false;
    // Each source fills only its own fields: the thumbprint for a certificate from the store, the
    // file name and sealed password for a newly uploaded .pfx. The test source and a .pfx kept
    // from before add none.
    company_store::SignatureSettings values;
    values.on = on;
    values.automatic = automatic;
    values.source = source;
    std::optional<std::pair<fs::path, std::string>> new_file;
    try {
        if (source == "store") {
            std::string thumb = req.f("dsc_thumbprint");
            // The comparison with the listed certificates is exact, so the form's value is put in
            // upper case first: "ab12" becomes "AB12".
            for (auto& c : thumb) c = char(std::toupper(static_cast<unsigned char>(c)));
            std::optional<Description> found;
            for (auto& d : store_certificates(req.app()))
                if (d.thumbprint == thumb) found = d;
            if (!found) throw DscError("Choose a certificate from the list. Plug in your DSC token first, then reload this page.");
            if (found->expired) throw DscError("This certificate expired on " + found->valid_to + ". Choose a valid one.");
            values.thumbprint = thumb;
            // Needed only for the closing message, which differs when automatic signing has to
            // wait for a PIN.
            pin_typed = found->needs_pin;
        } else if (source == "pfx") {
            const web::UploadedFile* file = req.file("dsc_pfx");
            // A browser sends a file field with an empty name when nothing was chosen, so the name
            // is tested as well as the pointer.
            if (file && !file->filename.empty()) {
                std::string data;
                {
                    std::ifstream in(file->path, std::ios::binary);
                    data.resize(kMaxPfx + 1);
                    in.read(data.data(), std::streamsize(data.size()));
                    // Cuts the buffer to what was read. A file of 3000 bytes leaves 3000; one over
                    // the limit leaves 1048577, which the next check refuses without reading the
                    // rest.
                    data.resize(size_t(in.gcount()));
                }
                if (data.size() > kMaxPfx) throw DscError("The .pfx file is too large (at most 1 MB).");
                std::string password = req.form("dsc_pfx_password");
                // The file is opened with the given password and its certificate checked before
                // the password is sealed or the file kept.
                Pfx pfx = load_pfx(data, password);
                check_dates(pfx.cert.get());
                if (!can_sign(pfx.cert.get()))
                    throw DscError("This certificate is not meant for signing (it has no signing key usage).");
                std::string name = "company-" + std::to_string(id) + ".pfx";
                values.pfx_file = name;
                values.pfx_secret = seal_password(secret_key(req.app()), password);
                // Wipes this copy of the password, which must wait until the sealed form has been
                // made from it.
                OPENSSL_cleanse(password.data(), password.size());
                new_file = {{signing_dir(req.app()) / name, std::move(data)}};
            } else if (!(stored_source == "pfx" && stored_file)) {
                // Leaving the file field empty is accepted only when a .pfx is already stored
                // under this same source; a stored test certificate does not count.
                throw DscError("Choose your .pfx file and type its password.");
            }
        } else if (source == "test") {
            if (!(stored_source == "test" && stored_file)) throw DscError("Click \"Create test certificate\" first.");
        } else if (on) {
            throw DscError("Choose where your certificate is before turning digital signature on.");
        }
    } catch (const DscError& e) {
        web::flash(req, e.what(), "error");
        return back(req);
    }

    // The file goes first: if it cannot be written, the exception leaves before the row is
    // touched, so the row never names a file that failed to be stored.
    if (new_file) store_file(new_file->first, new_file->second);
    Transaction tx(req.db());
    company_store::set_signature(req.db(), id, values);
    tx.commit();
    // Comes after the commit, so that a company read again from here on has the saved columns.
    forget_current_company(req);
    // Each sentence in the person's language: the flash is one text made of two.
    std::string message = translate(req, "Digital signature settings saved.");
    if (on && automatic) message += " " + translate(req, pin_typed ? kAutoNeedsPin : kAutoSigns);
    web::flash(req, message, "ok");
    return back(req);
}

// Makes a new test certificate for the company and selects it at once. The password is generated
// with it and kept only in sealed form, and the file is written before the row that names it.
Response create_test_certificate(Request& req) {
    const records::Company company = company::from_row(need_company(req));
    const int64_t id = company.id;
    TestCertificate cert = make_test_certificate(company.company_name);
    // The name differs from that of an uploaded .pfx, so company 7 has company-7-test.pfx beside
    // company-7.pfx and neither overwrites the other. Creating a test certificate again replaces
    // the earlier test file.
    std::string name = "company-" + std::to_string(id) + "-test.pfx";
    std::string sealed = seal_password(secret_key(req.app()), cert.password);
    // The plain password is wiped as soon as it is sealed, before the file and database steps that
    // could fail.
    OPENSSL_cleanse(cert.password.data(), cert.password.size());
    store_file(signing_dir(req.app()) / name, cert.pfx);
    Transaction tx(req.db());
    company_store::use_test_certificate(req.db(), id, name, sealed);
    tx.commit();
    forget_current_company(req);
    web::flash(req, "Test certificate created and chosen. PDFs signed with it say TEST and are not legally valid.",
               "ok");
    return back(req);
}

}  // namespace

}  // namespace vl::dsc
