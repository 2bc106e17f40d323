// The store source through the CertificateStore seam: a stand-in store whose
// keys are in memory plays the token, so the paths a USB token takes (the
// list in the settings, the PIN header, RSA and EC raw signatures) are signed
// and read back with pdfsig.
#include <gtest/gtest.h>
#include <openssl/ec.h>

#include "pdf/signing/signing.h"
#include "platform/fake_shell.h"
#include "platform/pkcs11/token_signer.h"
#include "tests/pdf/signing/signing_support.h"
#include "tests/support/soft_token.h"

using namespace vl;
using vl::test::PdfFile;

namespace {

// The listing, the certificate lookup and the signing all work from `entries`. An entry is known
// by its thumbprint to the server and by its index to the tests. `pins` and `unplugged` are plain
// fields, so a test can read or change them between two requests.
struct FakeToken : dsc::CertificateStore {
    struct Entry {
        dsc::PkeyPtr key;
        dsc::X509Ptr cert;
        bool hardware;
        // Only reported in the listing. `sign_digest` neither looks at it nor checks the PIN, so a
        // PIN-needing entry stays unsigned only because the server decides not to ask.
        bool needs_pin = false;
    };
    std::vector<Entry> entries;
    std::vector<std::string> pins;  // what sign_digest was given
    // While set, the listing is empty and `find` throws for every thumbprint; the entries
    // themselves stay.
    bool unplugged = false;

    // The days count from now and may be negative: -1 and 300 give a certificate valid since
    // yesterday, -400 and -2 one that ended two days ago.
    void add(const char* cn, bool ec, long from_days, long to_days, bool hardware) {
        Entry e;
        e.key.reset(ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
        e.cert.reset(X509_new());
        // X.509 counts versions from zero, so 2 means version 3.
        X509_set_version(e.cert.get(), 2);
        // Serials run 7, 8, 9 and on with the entries. All entries share one issuer name, so the
        // serial must differ for issuer and serial together to name one certificate.
        ASN1_INTEGER_set(X509_get_serialNumber(e.cert.get()), long(entries.size() + 7));
        X509_NAME* n = X509_get_subject_name(e.cert.get());
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        X509_NAME* issuer = X509_NAME_new();
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Token CA"), -1,
                                   -1, 0);
        // OpenSSL copies the name into the certificate, so the local one still has to be freed.
        X509_set_issuer_name(e.cert.get(), issuer);
        X509_NAME_free(issuer);
        // The offset is in seconds: 300 days become 300 * 86400 = 25920000.
        X509_gmtime_adj(X509_getm_notBefore(e.cert.get()), from_days * 86400L);
        X509_gmtime_adj(X509_getm_notAfter(e.cert.get()), to_days * 86400L);
        X509_set_pubkey(e.cert.get(), e.key.get());
        // Comes after every other field, because the signature covers them all. The entry's own
        // key signs, although the issuer name is "Token CA", so no CA key is needed here.
        X509_sign(e.cert.get(), e.key.get(), EVP_sha256());
        e.hardware = hardware;
        entries.push_back(std::move(e));
    }
    // Worked out afresh from the certificate, in the spelling `describe` gives; `find` compares
    // against exactly that spelling.
    std::string thumb(size_t i) { return dsc::describe(entries[i].cert.get()).thumbprint; }

    // An unplugged token gives an empty list, not an error; the error comes only when a
    // certificate is asked for by its thumbprint.
    std::vector<dsc::StoreCertificate> list_certificates() override {
        std::vector<dsc::StoreCertificate> out;
        if (unplugged) return out;
        for (auto& e : entries) out.push_back({dsc::cert_der(e.cert.get()), "Stand-in Token", e.hardware, e.needs_pin});
        return out;
    }
    // An unknown thumbprint and an unplugged token end in the same sentence, since the plugged-in
    // check is part of the match. The reference points into the vector, so it must not be kept
    // across an `add`.
    Entry& find(const std::string& t) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (thumb(i) == t && !unplugged) return entries[i];
        throw pdf::DscError("Your DSC token is not plugged in.");
    }
    // The chain is empty: a signature made through this store gets no issuer certificate from it.
    std::pair<std::string, std::vector<std::string>> certificate_and_chain(const std::string& t) override {
        return {dsc::cert_der(find(t).cert.get()), {}};
    }
    // Takes a finished SHA-256 digest and signs it without hashing again. The answer has the shape
    // a token gives: the plain signature block for RSA, 64 bytes of r and s for EC. `type` picks
    // the shape, so it must fit the entry's key.
    std::string sign_digest(const std::string& t, const std::string& digest, dsc::KeyType type,
                            const std::string& pin) override {
        // Recorded before the lookup, so an attempt that then fails counts too, and an empty
        // `pins` proves that signing was never tried.
        pins.push_back(pin);
        Entry& e = find(t);
        dsc::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(e.key.get(), nullptr));
        EVP_PKEY_sign_init(ctx.get());
        // Tells OpenSSL which hash the digest came from. For RSA the name of the hash becomes part
        // of the padded block, and a verifier expects it there.
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
        size_t len = 0;
        auto* md = reinterpret_cast<const unsigned char*>(digest.data());
        // With no buffer this call only gives the largest possible length: 256 bytes for the RSA
        // key, a little over 70 for P-256.
        EVP_PKEY_sign(ctx.get(), nullptr, &len, md, digest.size());
        std::string sig(len, '\0');
        EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, md, digest.size());
        // The second call sets `len` to what was really written. An EC signature in DER varies in
        // length and is often shorter than the first answer, so the spare zero bytes are cut off.
        sig.resize(len);
        if (type == dsc::KeyType::Rsa) return sig;
        // A token gives r and s as two 32-byte halves.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
        // Parsing moves `p` forward, which is why it is a separate pointer and not the string's
        // own. The result is a new object, freed below once both numbers are copied out.
        ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, long(sig.size()));
        std::string raw(64, '\0');
        // Pads on the left to a full 32 bytes. An r of 31 bytes gets one zero in front; without
        // that its bytes would sit one place too early and be read as another number.
        BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(es);
        return raw;
    }
};

// Each test starts with a new server and token with three entries: 0 is a valid RSA certificate, 1
// a valid EC one, 2 an expired one. A certificate a test adds is therefore entry 3.
class TokenSeam : public ::testing::Test {
protected:
    void SetUp() override {
        token_ = std::make_shared<FakeToken>();
        token_->add("Meena Raman RSA", false, -1, 300, true);
        token_->add("Meena Raman EC", true, -1, 300, true);
        token_->add("Old Token Cert", false, -400, -2, true);
        routes_ = std::make_shared<test::BillRoutes>();
        auto options = test::signing_options(routes_);
        // Local copies, so that the hook below holds its own share of the token and the shell and
        // does not depend on the fixture object. The server and the test then see the same token.
        auto token = token_;
        shell_ = std::make_shared<platform::FakeShell>();
        auto shell = shell_;
        // Must be set before the server is built from these options. It acts for slot 13 alone and
        // leaves the app untouched for any other.
        options.after_slot = [token, shell](web::App& app, int slot) {
            if (slot != 13) return;
            app.settings().services.provide<dsc::CertificateStore>(token, "the test");
            // The desktop that opens a stored PDF, when the window asks for one.
            app.settings().services.provide<platform::Shell>(shell, "the test");
        };
        srv_ = std::make_unique<test::TestServer>(options);
        owner_ = srv_->add_user("meena");
        company_ = srv_->add_company(owner_, "Kaveri Export House");
    }
    test::TestClient owner() {
        auto c = srv_->client();
        c.sign_in(owner_, company_);
        return c;
    }
    // Brackets keep the notices apart: two give "[a][b]", none gives "". Comparing the whole
    // string thus also checks that no further notice was shown.
    std::string flashes(test::TestClient& c) {
        std::string all;
        for (const auto& m : test::flash_messages(c)) all += "[" + m + "]";
        return all;
    }
    std::shared_ptr<FakeToken> token_;
    std::shared_ptr<platform::FakeShell> shell_;
    std::shared_ptr<test::BillRoutes> routes_;
    std::unique_ptr<test::TestServer> srv_;
    int64_t owner_ = 0, company_ = 0;
};

// The chosen certificate is kept in the settings while the PIN comes with each request, so the
// test saves once per key type and then signs, first with a PIN and afterwards without one.
TEST_F(TokenSeam, ATokenCertificateIsChosenAndSignsWithThePinOfTheRequest) {
    auto c = owner();
    auto page = c.get("/settings");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Meena Raman EC"), std::string::npos);
    // Valid ones first, then by name.
    EXPECT_LT(page->body.find("Meena Raman EC"), page->body.find("Meena Raman RSA"));
    EXPECT_LT(page->body.find("Meena Raman RSA"), page->body.find("Old Token Cert"));

    // Entry 2 ended two days ago, so choosing it must bring the expiry sentence.
    c.post_form("/settings/digital-signature", {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_thumbprint", token_->thumb(2)}});
    EXPECT_NE(flashes(c).find("This certificate expired on "), std::string::npos);

    // Entry 0 signs with RSA, entry 1 with EC. For EC a valid report also shows that the raw r and
    // s were turned into the DER form a PDF signature holds.
    for (size_t which : {0u, 1u}) {
        std::string thumb = token_->thumb(which);
        // `find` wants the exact spelling, so a thumbprint changed here can sign only if the
        // server brings it back to the form the store uses. The cast is needed because `tolower`
        // is undefined for negative values.
        for (auto& ch : thumb) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        c.post_form("/settings/digital-signature", {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_thumbprint", thumb}});
        EXPECT_NE(flashes(c).find("[Digital signature settings saved.]"), std::string::npos);
        // The PIN header is percent-encoded. "12%2534%C3%A9" decoded once is "12%34" and an
        // accented e; decoded twice, the "%34" left over would turn into "4" and the PIN would be
        // wrong.
        auto res = c.get("/test/invoices/1/pdf",
                         {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", c.csrf()}, {"X-DSC-PIN", "12%2534%C3%A9"}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(token_->pins.back(), "12%34\xC3\xA9") << "decoded once";
        PdfFile f(res->body);
        std::string report = test::pdfsig(f);
        EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
        EXPECT_NE(report.find(which == 0 ? "Meena Raman RSA" : "Meena Raman EC"), std::string::npos) << report;
        // Searched in the raw bytes of the file: the reason is built from the company's name.
        EXPECT_NE(res->body.find("/Reason (Authorised signatory of Kaveri Export House)"), std::string::npos);
    }

    // Automatic signing never has a PIN; a pulled-out token is refused with its own sentence.
    auto d = srv_->db();
    {
        Transaction tx(*d);
        // The forms posted above left `dsc_auto` out, so the switch is set in the table directly.
        d->execute("UPDATE companies SET dsc_auto = 1 WHERE id = ?", {company_});
        tx.commit();
    }
    // No signing header this time: the switch alone starts the signature, with entry 1, the last
    // one saved.
    ASSERT_EQ(c.get("/test/invoices/1/pdf")->status, 200);
    // The last PIN before this was not empty, so an empty one here proves that the store was asked
    // again.
    EXPECT_EQ(token_->pins.back(), "");
    token_->unplugged = true;
    // A missing token is refused with 400, unlike a token that needs its PIN, where the PDF goes
    // out unsigned.
    auto res = c.get("/test/invoices/1/pdf?open=1");
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], "Your DSC token is not plugged in.");
}

// A token that wants its PIN typed cannot sign automatically: the PDF goes
// out unsigned and the person is told so, in their language, wherever the
// PDF goes, with how to sign it.
TEST_F(TokenSeam, AutomaticSigningWithoutThePinTellsThePersonOnThePage) {
    token_->add("Meena Raman PIN", false, -1, 300, true);
    // Changed on the entry just added, before the server is first asked for its certificates.
    token_->entries.back().needs_pin = true;
    auto c = owner();
    c.post_form("/settings/digital-signature",
                {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_auto", "1"}, {"dsc_thumbprint", token_->thumb(3)}});
    {
        auto d = srv_->db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET dsc_auto = 1 WHERE id = ?", {company_});
        tx.commit();
    }
    // Compared as a whole below, both in the JSON answer and as a notice.
    const std::string sentence =
        "The PDF of TN/26-27/0007 was not signed: your DSC token needs its PIN, and automatic signing cannot type it. "
        "To sign it, type the token PIN beside \"Sign PDF\" on the bill's page and click \"Sign PDF\".";
    ASSERT_EQ(c.get("/settings")->status, 200);  // shows (and so drops) the settings' own notices
    ASSERT_EQ(flashes(c), "");

    // A page button asks for the stored file: the answer carries the sentence.
    auto path = c.get("/test/invoices/1/pdf?open=1");
    ASSERT_EQ(path->status, 200) << path->body;
    auto answer = nlohmann::json::parse(path->body);
    EXPECT_FALSE(answer["path"].get<std::string>().empty());
    EXPECT_EQ(answer["note"], sentence);
    // `sign_digest` notes the PIN before anything else, so an empty list means the server knew
    // from the listing that signing could not work.
    EXPECT_TRUE(token_->pins.empty()) << "the token was never asked";

    // The PDF itself (a plain browser): unsigned, and the notice waits for the next page.
    auto plain = c.get("/test/invoices/1/pdf");
    ASSERT_EQ(plain->status, 200);
    EXPECT_EQ(test::pdfsig(PdfFile(plain->body)).find("Signature is Valid"), std::string::npos);
    EXPECT_EQ(flashes(c), "[" + sentence + "]");

    // The desktop window's page after opening the PDF says it too.
    srv_->app().settings().DESKTOP_MODE = true;
    // In desktop mode the same address answers with a page and not with the PDF's bytes, so the
    // sentence is looked for in HTML.
    auto opened = c.get("/test/invoices/1/pdf");
    // Switched back right after the one request, so that the requests further down are answered as
    // before.
    srv_->app().settings().DESKTOP_MODE = false;
    ASSERT_EQ(opened->status, 200);
    EXPECT_NE(
        opened->body.find(
            "class=\"flash flash-warning pdf-unsigned\" role=\"status\">The PDF of TN/26-27/0007 was not signed: "),
        std::string::npos);

    // In Tamil and Hindi.
    for (const auto& [lang, start] : std::vector<std::pair<std::string, std::string>>{
             {"ta", "TN/26-27/0007 இன் PDF கையொப்பமிடப்படவில்லை"}, {"hi", "TN/26-27/0007 का PDF हस्ताक्षरित नहीं हुआ"}}) {
        // The sentence follows the person's saved language; the PDF's address stays the same in
        // each round.
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
        auto r = c.get("/test/invoices/1/pdf?open=1");
        // `rfind` with position 0 can match only at the very start, so this means "begins with".
        EXPECT_EQ(nlohmann::json::parse(r->body)["note"].get<std::string>().rfind(start, 0), 0u) << lang;
    }

    // A token that shows its own PIN window signs automatically, without a sentence.
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});
    c.post_form("/settings/digital-signature",
                {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_auto", "1"}, {"dsc_thumbprint", token_->thumb(0)}});
    auto signed_answer = nlohmann::json::parse(c.get("/test/invoices/1/pdf?open=1")->body);
    EXPECT_FALSE(signed_answer.contains("note"));
    // The stored file's name tells the signed PDF from the unsigned one.
    EXPECT_NE(signed_answer["path"].get<std::string>().find("-signed"), std::string::npos);
}

// The settings say bills are signed automatically only where the token signs
// without a PIN typed, and otherwise what happens; the sentence of a PDF left
// unsigned names the invoice by its number, whatever copy or language its
// stored file is.
TEST_F(TokenSeam, TheSettingsSayWhatAutomaticSigningDoesAndTheNoteNamesTheInvoice) {
    token_->add("Meena Raman PIN", false, -1, 300, true);
    token_->entries.back().needs_pin = true;
    auto c = owner();
    const std::string needs_pin =
        "Bills are not signed automatically: your DSC token needs its PIN, which automatic signing cannot type. Bill "
        "PDFs open unsigned, with a note; to sign one, type the token PIN beside \"Sign PDF\" on the bill's page and "
        "click \"Sign PDF\".";
    c.post_form("/settings/digital-signature",
                {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_auto", "1"}, {"dsc_thumbprint", token_->thumb(3)}});
    // Both sentences come as one notice, inside a single pair of brackets.
    EXPECT_EQ(flashes(c), "[Digital signature settings saved. " + needs_pin + "]");
    auto page = c.get("/settings");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<p class=\"small dsc-auto-note\">Bills are not signed automatically: "),
              std::string::npos);

    // A token that shows its own PIN window (or none at all) signs every bill.
    c.post_form("/settings/digital-signature",
                {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_auto", "1"}, {"dsc_thumbprint", token_->thumb(0)}});
    EXPECT_EQ(flashes(c), "[Digital signature settings saved. Bills are signed automatically.]");
    EXPECT_NE(c.get("/settings")->body.find("<p class=\"small dsc-auto-note\">Bills are signed automatically.</p>"),
              std::string::npos);
    // Without automatic signing nothing is said of it.
    c.post_form("/settings/digital-signature",
                {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_thumbprint", token_->thumb(3)}});
    // `dsc_auto` is left out of the form, as a browser does for an unticked box. That turns the
    // switch off, so even entry 3, which needs its PIN, brings no further sentence.
    EXPECT_EQ(flashes(c), "[Digital signature settings saved.]");
    EXPECT_EQ(c.get("/settings")->body.find("dsc-auto-note"), std::string::npos);

    // In Tamil, both sentences of the notice.
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    // Opening the page uses up the notice of the language change; otherwise it would stand first
    // and the check for how the Tamil notice begins would fail.
    c.get("/settings");
    c.post_form("/settings/digital-signature",
                {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_auto", "1"}, {"dsc_thumbprint", token_->thumb(3)}});
    const std::string tamil = flashes(c);
    EXPECT_EQ(tamil.rfind("[டிஜிட்டல் கையொப்ப அமைப்புகள் சேமிக்கப்பட்டன. பில்களில் தானாகக் கையொப்பமிடப்படாது: ", 0), 0u)
        << tamil;
    c.get("/settings");

    // An export invoice of the real form, its PDF in Tamil and as the duplicate copy.
    auto saved = c.post_form("/invoices/new", {{"invoice_type", "export"},
                                               {"invoice_no", ""},
                                               {"invoice_date", "2026-05-04"},
                                               {"currency", "USD"},
                                               {"exchange_rate", "83.5"},
                                               {"bill_to_name", "Meena Stores"},
                                               {"item_desc", "Cotton towels"},
                                               {"item_qty", "10"},
                                               {"item_price", "5"},
                                               {"item_hsn", "6302"},
                                               {"item_unit", "pcs"},
                                               {"item_discount", "0"},
                                               {"item_gst_rate", "0"},
                                               {"item_product", ""},
                                               {"item_detail", ""},
                                               {"item_uqc", ""}});
    // A saved invoice redirects to its own page. A refused form does not, and the start of its
    // body is then printed.
    ASSERT_EQ(saved->status, 302) << saved->body.substr(0, 400);
    const std::string invoice = saved->get_header_value("Location");
    // The number was posted empty, so the app chose it. It is read from the newest row and not
    // assumed.
    const std::string number =
        srv_->db()->query_one("SELECT invoice_no FROM invoices ORDER BY id DESC LIMIT 1")->s("invoice_no");
    ASSERT_FALSE(number.empty());
    // Entry 3 is still chosen with automatic signing on, so this PDF comes back unsigned with a
    // note.
    auto tamil_pdf = c.get(invoice + "/pdf?language=ta&open=1");
    ASSERT_EQ(tamil_pdf->status, 200) << tamil_pdf->body;
    auto tamil_answer = nlohmann::json::parse(tamil_pdf->body);
    EXPECT_NE(tamil_answer["path"].get<std::string>().find("tamil"), std::string::npos) << "the stored file says Tamil";
    // The path contains "tamil" but the note must begin with the invoice number, so the note
    // cannot have been made from the file's name.
    EXPECT_EQ(tamil_answer["note"].get<std::string>().rfind(number + " இன் PDF கையொப்பமிடப்படவில்லை", 0), 0u)
        << tamil_answer["note"];
    // The note is compared in English next, so the person's language is put back first.
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});
    auto duplicate = nlohmann::json::parse(c.get(invoice + "/pdf?language=en&copy=duplicate&open=1")->body);
    EXPECT_EQ(duplicate["note"],
              "The PDF of " + number +
                  " was not signed: your DSC token needs its PIN, and automatic signing cannot type it. To sign it, "
                  "type the token PIN beside \"Sign PDF\" on the bill's page and click \"Sign PDF\".");
    EXPECT_TRUE(token_->pins.empty()) << "the token was never asked";
}

}  // namespace

// The real token path: the software token stands in for a USB DSC token, its
// certificate is chosen in the settings and signs through PKCS#11 with the PIN
// of the request.
namespace {

// No store is provided here, so the server uses its own way to the token. Listing, PIN check and
// signature are then the software token's work, and a wrong PIN is really refused.
class SoftTokenSigning : public ::testing::Test {
protected:
    void SetUp() override {
        token_ = std::make_unique<test::SoftToken>();
        // The module is named by its file only where it is not registered already.
        if (!test::SoftToken::registered()) pkcs11::use_module_files({test::SoftToken::module_path()});
        routes_ = std::make_shared<test::BillRoutes>();
        srv_ = std::make_unique<test::TestServer>(test::signing_options(routes_));
        owner_ = srv_->add_user("meena");
        company_ = srv_->add_company(owner_, "Kaveri Export House");
    }
    // The server goes first, while the token it may be using still exists. Then the module list is
    // emptied, and the token is removed last.
    void TearDown() override {
        srv_.reset();
        pkcs11::use_module_files({});
        token_.reset();
    }
    std::unique_ptr<test::SoftToken> token_;
    std::shared_ptr<test::BillRoutes> routes_;
    std::unique_ptr<test::TestServer> srv_;
    int64_t owner_ = 0, company_ = 0;
};

TEST_F(SoftTokenSigning, ATokenCertificateSignsWithItsPinAndCarriesItsIssuer) {
    auto c = srv_->client();
    c.sign_in(owner_, company_);
    // Worked out from the certificate's own bytes, so finding it on the page also checks the
    // thumbprint the server shows.
    const std::string thumb = test::sha1_hex(token_->rsa_der);
    auto page = c.get("/settings");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(thumb), std::string::npos) << "the token's certificate is offered";
    c.post_form("/settings/digital-signature", {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_thumbprint", thumb}});
    auto company = srv_->db()->query_one("SELECT dsc_source, dsc_thumbprint FROM companies WHERE id = ?", {company_});
    // Checked before signing, so that a form that was not saved is not mistaken for a failed
    // signature.
    ASSERT_EQ(company->s("dsc_source"), "store");

    auto res = c.get("/test/invoices/1/pdf", {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", c.csrf()}, {"X-DSC-PIN", test::SoftToken::PIN}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The signature must be appended: the signed file begins with the unsigned PDF, byte for byte.
    EXPECT_EQ(res->body.compare(0, routes_->last_unsigned.size(), routes_->last_unsigned), 0);
    PdfFile f(res->body);
    EXPECT_TRUE(f.qpdf_ok());
    std::string report = test::pdfsig(f);
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("AuthorisedSignatory"), std::string::npos) << report;

    // Signing was asked for outright, so a wrong PIN gives an error and not an unsigned PDF.
    auto wrong = c.get("/test/invoices/1/pdf?open=1", {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", c.csrf()}, {"X-DSC-PIN", "000000"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    EXPECT_NE(wrong->body.find("The PIN is wrong."), std::string::npos) << wrong->body;
}

// A software token asks for its user PIN as a USB token does: the bill page
// offers the PIN box, automatic signing (which has no PIN to give) leaves the
// PDF unsigned instead of refusing it, and the PIN typed in the box signs.
TEST_F(SoftTokenSigning, ATokenThatRequiresItsPinGetsThePinBoxWhateverItsKind) {
    auto c = srv_->client();
    c.sign_in(owner_, company_);
    const std::string thumb = test::sha1_hex(token_->rsa_der);
    c.post_form("/settings/digital-signature",
                {{"dsc_source", "store"}, {"dsc_on", "1"}, {"dsc_auto", "1"}, {"dsc_thumbprint", thumb}});
    {
        auto d = srv_->db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET dsc_auto = 1 WHERE id = ?", {company_});
        tx.commit();
    }
    auto saved = c.post_form("/invoices/new", {{"invoice_type", "export"},
                                               {"invoice_no", ""},
                                               {"invoice_date", "2026-05-04"},
                                               {"currency", "INR"},
                                               {"bill_to_name", "Meena Stores"},
                                               {"item_desc", "Cotton towels"},
                                               {"item_qty", "10"},
                                               {"item_price", "50"},
                                               {"item_hsn", "6302"},
                                               {"item_unit", "pcs"},
                                               {"item_discount", "0"},
                                               {"item_gst_rate", "0"},
                                               {"item_product", ""},
                                               {"item_detail", ""},
                                               {"item_uqc", ""}});
    ASSERT_EQ(saved->status, 302) << saved->body.substr(0, 400);
    const std::string invoice = saved->get_header_value("Location");

    // The box must be on the page before any signing is tried, so the need for a PIN has to be
    // known from the token itself.
    auto page = c.get(invoice);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("class=\"sign-pin\""), std::string::npos) << "the PIN box is offered";

    auto automatic = c.get(invoice + "/pdf");
    ASSERT_TRUE(automatic);
    // Status 200 is the point here: automatic signing that lacks a PIN must not keep the person
    // from the bill.
    ASSERT_EQ(automatic->status, 200) << automatic->body.substr(0, 400);
    EXPECT_EQ(automatic->get_header_value("Content-Type"), "application/pdf");
    PdfFile plain(automatic->body);
    EXPECT_TRUE(plain.qpdf_ok());
    EXPECT_EQ(test::pdfsig(plain).find("Signature is Valid"), std::string::npos) << "no PIN: not signed";

    // Automatic signing is still on; the signing header and the PIN take precedence over it for
    // this request.
    auto with_pin = c.get(invoice + "/pdf",
                          {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", c.csrf()}, {"X-DSC-PIN", test::SoftToken::PIN}});
    ASSERT_EQ(with_pin->status, 200) << with_pin->body.substr(0, 400);
    PdfFile signed_pdf(with_pin->body);
    EXPECT_NE(test::pdfsig(signed_pdf).find("Signature is Valid"), std::string::npos);
}

}  // namespace
