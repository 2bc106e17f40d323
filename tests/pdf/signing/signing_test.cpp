// Signing bill PDFs with the company's certificate, end to end: the settings
// routes that choose it, the PDF answer that signs, pdfsig and qpdf reading
// the results, and every refusal a person can meet.
#include <gtest/gtest.h>

#include <openssl/cms.h>

#include "core/auth/security.h"
#include "pdf/signing/fernet.h"
#include "pdf/signing/signing.h"
#include "tests/pdf/signing/signing_support.h"
#include "records/company/company_store.h"

using namespace vl;
using namespace std::string_literals;
using vl::test::PdfFile;

namespace {

// Seventy characters, longer than the 50 and 60 that the certificate test below expects to survive
// in the common name and organisation, so both cuts show up.
const std::string kLongName(70, 'K');

// Gives each test a running server of its own with one owner and one company. Tests change the
// company's row through the HTTP routes or directly with set(), then read it back with row(), so a
// test can arrange states that the settings page would refuse to store.
class Signing : public ::testing::Test {
protected:
    // The routes object must exist before the server, whose options are built from it. The state
    // is written here because signed PDFs carry it as their location: the invoice test looks for
    // "/Location (Tamil Nadu)".
    void SetUp() override {
        routes_ = std::make_shared<test::BillRoutes>();
        srv_ = std::make_unique<test::TestServer>(test::signing_options(routes_));
        owner_ = srv_->add_user("meena");
        company_ = srv_->add_company(owner_, "Kaveri Export House");
        auto d = srv_->db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET gst_state = 'Tamil Nadu' WHERE id = ?", {company_});
        tx.commit();
    }
    // Stops the server while routes_ and tmp_ still exist. Left to the destructor, tmp_ would go
    // first, because members are destroyed in reverse order of declaration.
    void TearDown() override { srv_.reset(); }

    test::TestClient owner() {
        auto c = srv_->client();
        c.sign_in(owner_, company_);
        return c;
    }
    // Runs an UPDATE on the company's row past all route checks. The assignments are pasted into
    // the SQL as they stand, so values from variables belong in p. The company id is appended last
    // to match the final placeholder: with "dsc_source = 'store', dsc_thumbprint = ?" the
    // thumbprint binds first and the id second.
    void set(const std::string& assignments, const Params& p = {}) {
        auto d = srv_->db();
        Transaction tx(*d);
        Params all = p;
        all.push_back(company_);
        d->execute("UPDATE companies SET " + assignments + " WHERE id = ?", all);
        tx.commit();
    }
    // Reads the row afresh on each call, so changes made by a request are seen. The result is
    // dereferenced unchecked, so the company must exist.
    Row row() { return *srv_->db()->query_one("SELECT * FROM companies WHERE id = ?", {company_}); }
    // The same company as the typed record that dsc::sign_data takes. A copy held across a
    // settings change keeps the old certificate choice, so call it again after one.
    records::Company record() { return *company::find(*srv_->db(), company_); }
    // The token is built from the status, so the two invoices of the refusal test get "tok-unpaid"
    // and "tok-Cancelled" while sharing one invoice number. The slashes in that number matter to
    // the file name check of the stored copy.
    int64_t add_invoice(const std::string& status) {
        auto d = srv_->db();
        Transaction tx(*d);
        d->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, token, status) VALUES (?, 'TN/26-27/0007', '2026-05-02', ?, ?)",
                   {company_, "tok-" + status, status});
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
    // A forced signing request (the page's "Sign PDF").
    httplib::Headers sign_headers(test::TestClient& c) {
        // The form token is the client's own, so headers must be built from the client that sends
        // them. Without a matching token a signing request is answered with dsc::kPageExpired.
        return {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", c.csrf()}};
    }
    // Posts the settings form with a certificate file. Passing extra replaces the default instead
    // of adding to it, so a caller who wants dsc_auto and still wants signing on must repeat
    // dsc_on.
    httplib::Result upload(test::TestClient& c, const std::string& pfx, const std::string& password,
                           httplib::Params extra = {{"dsc_on", "1"}}) {
        httplib::MultipartFormDataItems items = {{"dsc_source", "pfx", "", ""},
                                                 {"dsc_pfx", pfx, "signer.pfx", "application/x-pkcs12"},
                                                 {"dsc_pfx_password", password, "", ""}};
        for (auto& [k, v] : extra) items.push_back({k, v, "", ""});
        return c.post_multipart("/settings/digital-signature", items);
    }
    // Joins the waiting flash messages, each in square brackets. The brackets let a test pin the
    // start of a message by searching for "[" plus its first words, or a whole message by adding
    // "]" as well.
    std::string flashes(test::TestClient& c) {
        std::string all;
        for (const auto& m : test::flash_messages(c)) all += "[" + m + "]";
        return all;
    }

    // Shared with the server's options. Tests read last_unsigned from it to compare an answer with
    // the PDF as it was before signing.
    std::shared_ptr<test::BillRoutes> routes_;
    std::unique_ptr<test::TestServer> srv_;
    int64_t owner_ = 0, company_ = 0;
    // Working directory for the certificate files that test::openssl_pfx makes.
    test::TempDir tmp_;
};

// --- the sealed password

TEST(Fernet, KnownTokenOfThePublishedFormat) {
    // A Fernet token depends on key, message, IV and time. Fixing all four makes the result
    // repeatable, so encryption can be compared with a known token character by character.
    auto key = *dsc::base64url_decode("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
    std::string iv;
    for (int i = 0; i < 16; ++i) iv += char(i);
    const std::string token =
        "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
    // The variant that takes the IV and the time as arguments exists for this comparison;
    // seal_password below gives a different token on each call.
    EXPECT_EQ(dsc::fernet_encrypt_at(key, "hello", iv, 499162800), token);
    EXPECT_EQ(dsc::fernet_decrypt(key, token), std::optional<std::string>("hello"));

    std::string other = key;
    // The first 16 bytes of a Fernet key authenticate the token and the last 16 encrypt it.
    // Flipping a bit in byte 3 therefore makes the authentication fail, which must give an empty
    // optional and not garbled text.
    other[3] ^= 1;
    EXPECT_FALSE(dsc::fernet_decrypt(other, token));
    std::string damaged = token;
    // Swaps one character for another valid base64url letter, so the token still decodes and the
    // refusal has to come from the authentication check. The condition guarantees a real change
    // even if the character was already an A.
    damaged[30] = damaged[30] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(dsc::fernet_decrypt(key, damaged));
    EXPECT_FALSE(dsc::fernet_decrypt(key, "not a token"));
}

TEST(Fernet, SealedPasswordOpensOnlyWithTheSameSecretKey) {
    std::string secret(64, 'a');
    std::string token = dsc::seal_password(secret, "pässwörd 1");
    EXPECT_NE(token, dsc::seal_password(secret, "pässwörd 1"));  // fresh IV and time
    EXPECT_EQ(dsc::unseal_password(secret, token), "pässwörd 1");
    // The exception is caught by hand, not with EXPECT_THROW, because the sentence shown to the
    // person is part of the contract. FAIL() catches the case where nothing is thrown.
    try {
        dsc::unseal_password(std::string(64, 'b'), token);
        FAIL();
    } catch (const pdf::DscError& e) {
        EXPECT_STREQ(e.what(), dsc::kPasswordUnreadable);
    }
}

// --- certificates

TEST(Certificates, TestCertificateAsDescribed) {
    dsc::TestCertificate t = dsc::make_test_certificate(kLongName);
    // The length and the 64-character alphabet are fixed here: letters, digits, hyphen and
    // underscore.
    EXPECT_EQ(t.password.size(), 32u);
    EXPECT_EQ(t.password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    dsc::Pfx pfx = dsc::load_pfx(t.pfx, t.password);
    X509* c = pfx.cert.get();
    EXPECT_TRUE(pfx.others.empty());
    // Returns the raw bytes of the first subject entry of the given kind. The subject must hold
    // such an entry, as the index found is used without a check.
    auto entry = [&](int nid) {
        X509_NAME* n = X509_get_subject_name(c);
        int i = X509_NAME_get_index_by_NID(n, nid, -1);
        ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i));
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
    };
    // X.509 limits both names to 64 characters. Seventy Ks are cut to 50 and prefixed with the 7
    // characters of "TEST - ", giving 57 for the common name; the organisation has no prefix and
    // keeps 60.
    EXPECT_EQ(entry(NID_commonName), "TEST - " + std::string(50, 'K'));
    EXPECT_EQ(entry(NID_organizationName), std::string(60, 'K'));
    EXPECT_EQ(entry(NID_organizationalUnitName), "TEST CERTIFICATE - NOT A REAL DSC");
    // Zero means equal: issuer and subject are the same name, as in a self-signed certificate.
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(c), X509_get_subject_name(c)), 0);
    EXPECT_EQ(EVP_PKEY_get_bits(pfx.key.get()), 2048);
    EXPECT_TRUE(EVP_PKEY_is_a(pfx.key.get(), "RSA"));
    EXPECT_EQ(X509_get_signature_nid(c), NID_sha256WithRSAEncryption);
    // Both extensions critical; not a CA; signing usages only.
    EXPECT_EQ(X509_get_key_usage(c), uint32_t(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));
    // The -1 starts the search before the first extension. A missing extension would also fail
    // here.
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(c, X509_get_ext_by_NID(c, NID_key_usage, -1))), 1);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(c, X509_get_ext_by_NID(c, NID_basic_constraints, -1))), 1);
    EXPECT_EQ(X509_check_ca(c), 0);
    int day = 0, sec = 0;
    ASN1_TIME_diff(&day, &sec, X509_get0_notBefore(c), X509_get0_notAfter(c));
    // The certificate starts one day before now, as the next check shows, so 731 days in all leave
    // 730 from today, two years of 365 days.
    EXPECT_EQ(day, 731);
    // A null end time means the current time to OpenSSL. The whole days are counted, so the
    // seconds the test has taken do not change the 1.
    ASN1_TIME_diff(&day, &sec, X509_get0_notBefore(c), nullptr);
    EXPECT_EQ(day, 1);
    // The friendly name.
    EXPECT_NE(t.pfx.find("z\0u\0v\0-\0t\0e\0s\0t\0-\0d\0s\0c"s), std::string::npos);
    // describe() must recognise the certificate as a test one by itself, since here it is given
    // nothing but the certificate.
    dsc::Description d = dsc::describe(c);
    EXPECT_TRUE(d.test);
    EXPECT_EQ(d.thumbprint.size(), 40u);
    EXPECT_FALSE(d.expired);

    // An empty company name must still give a usable common name, so "Company" stands in for it.
    dsc::TestCertificate unnamed = dsc::make_test_certificate("");
    EXPECT_EQ(dsc::describe(dsc::load_pfx(unnamed.pfx, unnamed.password).cert.get()).name, "TEST - Company");
}

TEST(Certificates, KeyUsagesDatesAndPasswords) {
    struct Case {
        std::string usage;
        bool signs;
    };
    // An empty usage means a certificate without any key usage restriction, and that may sign.
    // Otherwise one of digitalSignature or nonRepudiation is enough, while encipherment usages
    // alone are refused.
    for (const Case& c : std::vector<Case>{{"", true},
                                           {"keyEncipherment", false},
                                           {"digitalSignature", true},
                                           {"nonRepudiation", true},
                                           {"keyEncipherment,dataEncipherment", false}}) {
        dsc::Pfx pfx = dsc::load_pfx(test::crafted_pfx("pw", c.usage, -1, 10), "pw");
        EXPECT_EQ(dsc::can_sign(pfx.cert.get()), c.signs) << c.usage;
    }
    // Makes a certificate valid between two day offsets from now and returns the refusal, or an
    // empty string when the dates are accepted. So (-1, 10) is valid today, (-30, -2) ended two
    // days ago and (3, 30) has not begun.
    auto message_of = [](long from, long to) {
        dsc::Pfx pfx = dsc::load_pfx(test::crafted_pfx("pw", "", from, to), "pw");
        try {
            dsc::check_dates(pfx.cert.get());
        } catch (const pdf::DscError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message_of(-1, 10), "");
    // The sentence contains a date that depends on the day of the run, so the fixed text before
    // and after it is searched for separately.
    EXPECT_NE(message_of(-30, -2).find("Your digital signature certificate expired on "), std::string::npos);
    EXPECT_NE(message_of(-30, -2).find(". Renew your DSC (or choose another certificate in Settings > Digital signature)."),
              std::string::npos);
    EXPECT_NE(message_of(3, 30).find("Your digital signature certificate is valid only from "), std::string::npos);

    // An empty password reads a file made without one; a wrong one is refused.
    EXPECT_NO_THROW(dsc::load_pfx(test::crafted_pfx("", "", -1, 10), ""));
    try {
        dsc::load_pfx(test::crafted_pfx("right", "", -1, 10), "wrong");
        FAIL();
    } catch (const pdf::DscError& e) {
        EXPECT_STREQ(e.what(), dsc::kWrongPassword);
    }
    try {
        // Bytes that are no PKCS#12 file at all give the same sentence as a wrong password, so
        // callers cannot tell the two apart by the message.
        dsc::load_pfx("not a certificate at all", "");
        FAIL();
    } catch (const pdf::DscError& e) {
        EXPECT_STREQ(e.what(), dsc::kWrongPassword);
    }
}

TEST(Certificates, SignDataIsADetachedPkcs7OfTheBytes) {
    dsc::Pfx pfx = dsc::load_pfx(test::crafted_pfx("pw", "digitalSignature", -1, 10), "pw");
    const std::string data = "{\"gstin\":\"33ABCDE1234F1Z5\",\"ret_period\":\"112026\"}";
    std::string der = dsc::pkcs7_detached(pfx, data);
    test::TempDir dir;
    test::write_bytes(dir.path() / "sig.der", der);
    test::write_bytes(dir.path() / "data.json", data);
    // OpenSSL's own tool judges the signature, independent of the code under test. The data goes
    // in through -content because the signature does not hold it, -binary prevents line ending
    // conversion, and -noverify skips the chain check that a home-made certificate could not pass.
    auto ok = test::run_tool({"openssl", "cms", "-verify", "-inform", "DER", "-in", (dir.path() / "sig.der").string(),
                              "-content", (dir.path() / "data.json").string(), "-binary", "-noverify", "-out",
                              (dir.path() / "out").string()});
    EXPECT_EQ(ok.status, 0);
    // One added space must break the signature, which proves that the check above really covered
    // the content.
    test::write_bytes(dir.path() / "data.json", data + " ");
    auto bad = test::run_tool({"openssl", "cms", "-verify", "-inform", "DER", "-in", (dir.path() / "sig.der").string(),
                               "-content", (dir.path() / "data.json").string(), "-binary", "-noverify", "-out",
                               (dir.path() / "out").string()});
    EXPECT_NE(bad.status, 0);
    // Detached: the data is not inside; the signer's certificate is.
    EXPECT_EQ(der.find(data), std::string::npos);
    auto text = test::run_tool({"openssl", "pkcs7", "-inform", "DER", "-in", (dir.path() / "sig.der").string(),
                                "-print_certs", "-noout"});
    EXPECT_NE(text.out.find("Crafted Signer"), std::string::npos);
}

// --- the PDF signature itself

TEST(PdfSignature, UnsignedBytesStayAPrefixAndTheBoxTextFits) {
    records::Company company = test::layout_company();
    pdf::Invoice inv;
    inv.invoice_no = "TN/1";
    inv.invoice_date = "02-05-2026";
    std::string unsigned_pdf = pdf::build_tax_invoice_pdf(company, inv, {});
    // The key object takes over the loaded certificate and private key, so no separate Pfx has to
    // be kept alive for the signing call.
    dsc::SoftwareKey key(dsc::load_pfx(test::crafted_pfx("pw", "", -1, 10, "A Signer"), "pw"));
    dsc::SignatureText text{"A Signer", "14-12-2026 18:05 +05:30", "Authorised signatory of X", "Tamil Nadu", false};
    std::string signed_pdf = dsc::sign_pdf_bytes(unsigned_pdf, dsc::fallback_box(), text, key);
    ASSERT_GT(signed_pdf.size(), unsigned_pdf.size());
    // The signature must be appended to the file, not written by redrawing it: the unsigned PDF
    // has to be found unchanged, byte for byte, at the front.
    EXPECT_EQ(signed_pdf.compare(0, unsigned_pdf.size(), unsigned_pdf), 0);
    PdfFile f(signed_pdf);
    EXPECT_TRUE(f.qpdf_ok());
    std::string report = test::pdfsig(f);
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    // pdfsig says this when the signed byte range spans the whole file, so nothing may be added
    // after signing.
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    EXPECT_NE(report.find("Signing Hash Algorithm: SHA-256"), std::string::npos) << report;

    // A box at least 26 pt high shows three lines, a lower one two; a test adds one.
    struct Case {
        double h;
        bool test;
        int lines;
    };
    // 26 sits on the boundary and must count as high enough. 24.1 is about the height of the
    // fallback box, 8.5 mm or 24.094 pt, so a bill without a slot gets the two-line form.
    for (const Case& c : std::vector<Case>{{40, false, 3}, {26, false, 3}, {24.1, false, 2}, {40, true, 4}, {20, true, 3}}) {
        dsc::SignatureText t{"A Signer", "14-12-2026 18:05", "r", "", c.test};
        std::string s = dsc::appearance_stream(170, c.h, t);
        // Each shown string ends in a Tj operator. A test appearance shows one string besides its
        // lines, which is taken off first: at 40 pt a test signature has 5 strings, and 5 - 1
        // gives the expected 4.
        EXPECT_EQ(test::count_of(s, " Tj\n") - (c.test ? 1 : 0), c.lines) << c.h << " " << c.test;
    }
    // A long name in a narrow box: 3.5 pt at least, then cut with an ellipsis.
    dsc::SignatureText longer{std::string(120, 'W'), "14-12-2026 18:05", "r", "", false};
    // 120 wide letters cannot fit in 80 pt even at the smallest size, so both the size floor and
    // the cut come into play.
    std::string s = dsc::appearance_stream(80, 30, longer);
    EXPECT_NE(s.find("/F2 3.5 Tf"), std::string::npos);
    // 0x85 is the ellipsis in the Windows Latin encoding of PDF text. The closing bracket right
    // behind it shows that the ellipsis ends the string.
    EXPECT_NE(s.find("\x85) Tj"), std::string::npos);
}

// --- over HTTP

TEST_F(Signing, TestCertificateSignsTheInvoiceAtTheOriginalCopysSlot) {
    auto c = owner();
    // One request makes the certificate, stores it, chooses it as the source and turns signing on,
    // so no settings form has to be posted before the invoice is signed.
    auto made = c.post_form("/settings/digital-signature/test-certificate", {});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 302);
    EXPECT_EQ(made->get_header_value("Location"), "/settings#digital-signature");
    EXPECT_NE(flashes(c).find("Test certificate created and chosen. PDFs signed with it say TEST and are not legally valid."),
              std::string::npos);
    Row r = row();
    EXPECT_EQ(r.s("dsc_source"), "test");
    EXPECT_EQ(r.i("dsc_on"), 1);
    EXPECT_EQ(r.i("dsc_auto"), 0);  // automatic signing stays as it was
    EXPECT_EQ(r.s("dsc_pfx_file"), "company-" + std::to_string(company_) + "-test.pfx");
    EXPECT_TRUE(std::filesystem::exists(srv_->data_dir() / "signing" / r.s("dsc_pfx_file")));
    // A find at position 0 means the value starts with this text. It is how current Fernet tokens
    // begin, so the password was stored sealed and not as plain text.
    EXPECT_EQ(r.s("dsc_pfx_secret").rfind("gAAAAA", 0), 0u);

    int64_t iid = add_invoice("unpaid");
    // Automatic signing is still off here, so it is the header that asks for the signature.
    auto res = c.get("/test/invoices/" + std::to_string(iid) + "/pdf", sign_headers(c));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // This is a reference to what the routes hold, not a copy. Make the comparisons before the
    // next PDF request, which may replace the bytes.
    const std::string& unsigned_pdf = routes_->last_unsigned;
    ASSERT_FALSE(unsigned_pdf.empty());
    EXPECT_EQ(res->body.compare(0, unsigned_pdf.size(), unsigned_pdf), 0) << "the drawn bytes stay at the front";
    PdfFile f(res->body);
    EXPECT_TRUE(f.qpdf_ok());
    EXPECT_EQ(f.pages(), 3);
    std::string report = test::pdfsig(f);
    // The field name and the signature type are checked along with validity, because other
    // programs find and interpret the signature by them.
    for (const char* want : {"Signature Field Name: AuthorisedSignatory", "Signature is Valid",
                             "Signing Hash Algorithm: SHA-256", "Signature Type: adbe.pkcs7.detached",
                             "Total document signed", "Signer Certificate Common Name: TEST - Kaveri Export House"})
        EXPECT_NE(report.find(want), std::string::npos) << want << "\n" << report;
    EXPECT_NE(res->body.find("/Reason (TEST signature - not valid)"), std::string::npos);
    EXPECT_NE(res->body.find("/Location (Tamil Nadu)"), std::string::npos);
    // On the original copy (the first page), red TEST marks in its box.
    EXPECT_NE(f.text(1, 1).find("TEST SIGNATURE - NOT VALID"), std::string::npos) << f.text(1, 1);
    // The other two copies must carry no signature text; the visible box belongs to the original
    // copy alone.
    EXPECT_EQ(f.text(2, 3).find("Digitally signed by"), std::string::npos);
    // The red stroke colour is searched for in the raw file, so this works as long as the
    // appearance stream is stored uncompressed.
    EXPECT_NE(res->body.find("0.776 0.157 0.157 RG"), std::string::npos);

    // The page's path request stores the signed copy under the number with -signed.
    auto path = c.get("/test/invoices/" + std::to_string(iid) + "/pdf?open=1", sign_headers(c));
    ASSERT_TRUE(path);
    ASSERT_EQ(path->status, 200) << path->body;
    std::string stored = nlohmann::json::parse(path->body)["path"];
    // The slashes of TN/26-27/0007 would be read as directories, so the file name has hyphens in
    // their place.
    EXPECT_EQ(std::filesystem::path(stored).filename(), "TN-26-27-0007-signed.pdf");
}

TEST_F(Signing, UploadedPfxSignsAutomaticallyWithItsNameAndChain) {
    auto c = owner();
    test::OpensslPfx made = test::openssl_pfx(tmp_.path(), "Meena Raman");
    // Both switches are given because this argument replaces the default that turns signing on.
    auto res = upload(c, made.pfx, made.password, {{"dsc_on", "1"}, {"dsc_auto", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_NE(flashes(c).find("Digital signature settings saved. Bills are signed automatically."), std::string::npos);
    Row r = row();
    EXPECT_EQ(r.s("dsc_pfx_file"), "company-" + std::to_string(company_) + ".pfx");
    // The typed password must not turn up readable in the database row, in the server log or,
    // further down, in the settings page.
    EXPECT_EQ(r.s("dsc_pfx_secret").find(made.password), std::string::npos);
    EXPECT_EQ(srv_->log_text().find(made.password), std::string::npos);

    // The settings page shows the chosen certificate, never the password.
    auto page = c.get("/settings");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Meena Raman"), std::string::npos);
    EXPECT_NE(page->body.find("Test Licensed CA 2026"), std::string::npos);
    EXPECT_EQ(page->body.find(made.password), std::string::npos);

    // Automatic: no header needed, on the sales bill without a slot too.
    for (const std::string& address : {"/test/invoices/1/pdf", "/test/plain/pdf"}) {
        auto pdf = c.get(address);
        ASSERT_TRUE(pdf);
        ASSERT_EQ(pdf->status, 200) << pdf->body;
        // Compared inside the loop, straight after its own request, since last_unsigned follows
        // the latest PDF drawn.
        EXPECT_EQ(pdf->body.compare(0, routes_->last_unsigned.size(), routes_->last_unsigned), 0);
        PdfFile f(pdf->body);
        EXPECT_TRUE(f.qpdf_ok());
        std::string report = test::pdfsig(f);
        EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
        EXPECT_NE(report.find("Signer Certificate Common Name: Meena Raman"), std::string::npos) << report;
        EXPECT_NE(report.find("AuthorisedSignatory"), std::string::npos);
        EXPECT_NE(pdf->body.find("/Reason (Authorised signatory of Kaveri Export House)"), std::string::npos);
        EXPECT_NE(pdf->body.find("0.102 0.498 0.216 RG"), std::string::npos) << "the green tick";
        // The CA travels along as an extra certificate.
        EXPECT_EQ(test::run_tool({"pdfsig", "-dump", f.path().string()}).status, 0);
    }
    // The sales bill without a slot: the 62 x 8.5 mm box at the last page's bottom right.
    auto plain = c.get("/test/plain/pdf");
    // In points, the width is 566.929 - 391.181 = 175.748, which is 62 mm, and the height 26.929 -
    // 2.835 = 24.094, which is 8.5 mm. The box starts 2.835 pt, or 1 mm, above the bottom edge.
    EXPECT_NE(plain->body.find("/Rect [391.181 2.835 566.929 26.929]"), std::string::npos);
}

TEST_F(Signing, OnlyTheBillTypesAreEverSigned) {
    auto c = owner();
    c.post_form("/settings/digital-signature/test-certificate", {});
    set("dsc_auto = 1");
    // Signing is demanded in both ways at once, by header and by the automatic setting. These
    // types must still be answered with status 200 and exactly the unsigned bytes, not with a
    // refusal.
    for (const std::string type : {"packing-list", "delivery-challan", "purchase-register", "quotation",
                                   "credit-note", "debit-note", "voucher", "reports", "statements"}) {
        auto res = c.get("/test/typed/" + type + "/pdf", sign_headers(c));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << type;
        EXPECT_EQ(res->body, routes_->last_unsigned) << type;
    }
    // No header is sent here, so the automatic setting alone has to sign these. /ByteRange is the
    // entry that a signature dictionary brings into the file.
    for (const std::string type : {"sales-invoice", "sales-bill", "purchase-bill", "purchase"}) {
        auto res = c.get("/test/typed/" + type + "/pdf");
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("/ByteRange"), std::string::npos) << type;
    }
    // The product label sheet of the real products route.
    auto labels = c.get("/products/barcode-labels.pdf", sign_headers(c));
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->status, 200);
    EXPECT_EQ(labels->body.find("/ByteRange"), std::string::npos);
    EXPECT_TRUE(PdfFile(labels->body).qpdf_ok());
}

TEST_F(Signing, RefusalsOverHttp) {
    auto c = owner();
    c.post_form("/settings/digital-signature/test-certificate", {});
    // The file name and sealed password are kept so that reset() can restore a working certificate
    // after a case has replaced them.
    const std::string test_file = row().s("dsc_pfx_file");
    const std::string test_secret = row().s("dsc_pfx_secret");
    int64_t iid = add_invoice("unpaid");
    int64_t cancelled = add_invoice("Cancelled");
    // With open=1 the request wants a stored path, and refusals then come back as JSON with status
    // 400. Without it they become a flash message and a redirect, as the last part of this test
    // shows.
    const std::string bill = "/test/invoices/" + std::to_string(iid) + "/pdf?open=1";

    std::string expired_pfx = test::crafted_pfx("pw", "", -40, -3);
    // Written straight into the signing directory because the settings route refuses to accept an
    // expired certificate. This stands for one that ran out after it was chosen.
    test::write_bytes(srv_->data_dir() / "signing" / "company-x-old.pfx", expired_pfx);
    // Sealed with the server's own key, so the password opens and the request gets as far as the
    // date check.
    const std::string expired_secret = dsc::seal_password(srv_->config().SECRET_KEY, "pw");

    struct Case {
        std::string name;
        std::function<void()> arrange;
        httplib::Headers headers;
        std::string address;
        std::string message;  // empty: answered unsigned
    };
    auto token = c.csrf();
    // Puts the company back to a working test certificate with signing on and automatic signing
    // off. Each case begins with it, so the cases do not depend on their order. A new case that
    // changes other columns must extend it.
    auto reset = [&] { set("dsc_on = 1, dsc_auto = 0, dsc_source = 'test', dsc_pfx_file = ?, dsc_pfx_secret = ?",
                           {test_file, test_secret}); };
    // Each case breaks one condition and leaves the rest working, so the sentence names that
    // condition. The file name with ../ points outside the signing directory and must be answered
    // as a missing file. A cancelled bill is refused when a signature is asked for but handed out
    // unsigned when signing is automatic.
    std::vector<Case> cases = {
        {"no form token", reset, {{"X-DSC-Sign", "1"}}, bill, dsc::kPageExpired},
        {"another form token", reset, {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", std::string(48, 'a')}}, bill,
         dsc::kPageExpired},
        {"signing off", [&] { reset(); set("dsc_on = 0"); }, {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", token}}, bill,
         dsc::kSigningOff},
        {"X-DSC-Sign true is no request to sign", reset, {{"X-DSC-Sign", "true"}}, bill, ""},
        {"no certificate chosen", [&] { reset(); set("dsc_source = ''"); },
         {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", token}}, bill, dsc::kChooseFirst},
        {"store source without a thumbprint", [&] { reset(); set("dsc_source = 'store'"); },
         {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", token}}, bill, dsc::kChooseStore},
        {"certificate file gone", [&] { reset(); set("dsc_pfx_file = '../../billing.db'"); },
         {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", token}}, bill, dsc::kFileMissing},
        {"expired certificate",
         [&] { reset(); set("dsc_source = 'pfx', dsc_pfx_file = 'company-x-old.pfx', dsc_pfx_secret = ?", {expired_secret}); },
         {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", token}}, bill, "Your digital signature certificate expired on "},
        {"cancelled bill, asked", reset, {{"X-DSC-Sign", "1"}, {"X-CSRF-Token", token}},
         "/invoices/" + std::to_string(cancelled) + "/pdf?open=1", dsc::kCancelled},
        {"cancelled bill, automatic", [&] { reset(); set("dsc_auto = 1"); }, {},
         "/invoices/" + std::to_string(cancelled) + "/pdf", ""},
    };
    for (const Case& k : cases) {
        k.arrange();
        auto res = c.get(k.address, k.headers);
        ASSERT_TRUE(res) << k.name;
        // An empty message marks the cases where no signature is wanted or allowed but the bill
        // must still be delivered.
        if (k.message.empty()) {
            EXPECT_EQ(res->status, 200) << k.name;
            EXPECT_EQ(res->body.find("/ByteRange"), std::string::npos) << k.name;
            continue;
        }
        EXPECT_EQ(res->status, 400) << k.name << ": " << res->body;
        std::string error = nlohmann::json::parse(res->body).value("error", "");
        // Matches the start of the sentence, because the expiry message goes on with a date.
        EXPECT_EQ(error.rfind(k.message, 0), 0u) << k.name << ": " << error;
    }

    // A window navigation (no path wanted) flashes the sentence and goes back.
    reset();
    // The same cancelled bill and headers as above but without open=1, so the browser is sent back
    // with a flash message and not shown JSON.
    auto nav = c.get("/invoices/" + std::to_string(cancelled) + "/pdf", sign_headers(c));
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->status, 302);
    EXPECT_NE(flashes(c).find(dsc::kCancelled), std::string::npos);
}

TEST_F(Signing, ChangedSecretKeyMakesTheSealedPasswordUnreadableUntilUploadedAgain) {
    auto c = owner();
    test::OpensslPfx made = test::openssl_pfx(tmp_.path(), "Meena Raman");
    upload(c, made.pfx, made.password);
    int64_t iid = add_invoice("unpaid");
    const std::string bill = "/test/invoices/" + std::to_string(iid) + "/pdf?open=1";
    ASSERT_EQ(c.get(bill, sign_headers(c))->status, 200);

    {
        // Server threads read these settings, so the change is made under their mutex. The
        // surrounding block releases it before the next request, which might otherwise wait for it
        // without end.
        std::unique_lock lock(srv_->app().settings().mutex);
        srv_->app().settings().config.SECRET_KEY = std::string(64, 'f');
    }
    auto res = c.get(bill, sign_headers(c));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // The session and its form token still work after the key change, as the request gets as far
    // as opening the sealed password.
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], dsc::kPasswordUnreadable);
    auto page = c.get("/settings");
    // The page escapes the sentence for HTML, so it is unescaped before the comparison.
    EXPECT_NE(test::unescape_html(page->body).find(dsc::kPasswordUnreadable), std::string::npos);

    // A new upload seals the password with the present key, which is all that is needed to sign
    // again.
    upload(c, made.pfx, made.password);
    EXPECT_EQ(c.get(bill, sign_headers(c))->status, 200);
}

TEST_F(Signing, SettingsRouteChecksEveryUpload) {
    auto c = owner();
    // Holds the sentence for a pfx source with no file to use, in spite of its name. The size
    // refusal is spelled out in the first case.
    const std::string too_large = "Choose your .pfx file and type its password.";
    struct Case {
        std::string name;
        std::function<httplib::Result()> post;
        std::string message;
    };
    // The limit is 1048576 bytes. One byte more is refused for its size, while exactly that many
    // get through to the parser, which then reports the wrong password sentence for the
    // meaningless content. The later cases rely on the earlier ones having stored nothing, so a
    // case that succeeds does not belong in this list.
    std::vector<Case> cases = {
        {"1 MiB and one byte", [&] { return upload(c, std::string(1048577, 'x'), "pw"); },
         "The .pfx file is too large (at most 1 MB)."},
        {"exactly 1 MiB passes the size check", [&] { return upload(c, std::string(1048576, 'x'), "pw"); },
         dsc::kWrongPassword},
        {"wrong password", [&] { return upload(c, test::crafted_pfx("right", "", -1, 10), "wrong"); },
         dsc::kWrongPassword},
        {"key encipherment only", [&] { return upload(c, test::crafted_pfx("pw", "keyEncipherment", -1, 10), "pw"); },
         "This certificate is not meant for signing (it has no signing key usage)."},
        {"expired", [&] { return upload(c, test::crafted_pfx("pw", "", -40, -3), "pw"); },
         "Your digital signature certificate expired on "},
        {"pfx without a file",
         [&] { return c.post_multipart("/settings/digital-signature", {{"dsc_source", "pfx", "", ""}}); }, too_large},
        {"test without a test certificate",
         [&] { return c.post_form("/settings/digital-signature", {{"dsc_source", "test"}}); },
         "Click \"Create test certificate\" first."},
        {"on without a source", [&] { return c.post_form("/settings/digital-signature", {{"dsc_on", "1"}}); },
         "Choose where your certificate is before turning digital signature on."},
        {"a store certificate not listed",
         [&] { return c.post_form("/settings/digital-signature", {{"dsc_source", "store"}, {"dsc_thumbprint", std::string(40, 'A')}}); },
         "Choose a certificate from the list. Plug in your DSC token first, then reload this page."},
    };
    // Refusals are redirects with a flash message, so the status alone does not tell them from
    // success. The message and the unchanged row do.
    for (const Case& k : cases) {
        auto res = k.post();
        ASSERT_TRUE(res) << k.name;
        EXPECT_EQ(res->status, 302) << k.name;
        std::string said = flashes(c);
        EXPECT_NE(said.find("[" + k.message), std::string::npos) << k.name << ": " << said;
        Row r = row();
        EXPECT_EQ(r.s("dsc_source"), "") << k.name << ": nothing is stored";
        EXPECT_EQ(r.i("dsc_on"), 0) << k.name;
    }
    // Crafted files: no key usage signs; an empty password is read without one.
    auto ok = upload(c, test::crafted_pfx("", "", -1, 10), "");
    EXPECT_NE(flashes(c).find("[Digital signature settings saved.]"), std::string::npos);
    EXPECT_EQ(row().s("dsc_source"), "pfx");
    // pfx without a new file while a pfx is stored keeps it.
    c.post_multipart("/settings/digital-signature", {{"dsc_source", "pfx", "", ""}});
    EXPECT_NE(flashes(c).find("[Digital signature settings saved.]"), std::string::npos);
    // Off and no source stores an empty source: signing is then off. The file stays.
    c.post_form("/settings/digital-signature", {});
    EXPECT_EQ(row().s("dsc_source"), "");
    // Clearing the source leaves the file name in the row, so code must look at dsc_source and not
    // at the file name to learn whether a certificate is chosen.
    EXPECT_EQ(row().s("dsc_pfx_file"), "company-" + std::to_string(company_) + ".pfx");
    // pfx without a file while the stored source is test is refused.
    c.post_form("/settings/digital-signature/test-certificate", {});
    // The earlier upload does not help here: making the test certificate changed the stored
    // source, and a pfx choice without a file is accepted when the stored source is already pfx.
    c.post_multipart("/settings/digital-signature", {{"dsc_source", "pfx", "", ""}, {"dsc_on", "1", "", ""}});
    EXPECT_NE(flashes(c).find(too_large), std::string::npos);
    EXPECT_EQ(row().s("dsc_source"), "test");
}

TEST_F(Signing, AccountantsAndStaffAreRefusedTheSettingsRoutes) {
    for (const std::string role : {"accountant", "staff"}) {
        int64_t uid = srv_->add_user(role + "1");
        srv_->add_member(company_, uid, role);
        auto c = srv_->client();
        c.sign_in(uid, company_);
        // Both routes are tried because the second would choose a certificate by itself, without
        // any form fields.
        for (const std::string address : {"/settings/digital-signature", "/settings/digital-signature/test-certificate"}) {
            auto res = c.post_form(address, {{"dsc_source", "test"}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 403) << role << " " << address;
            EXPECT_NE(res->body.find("Only the Admin of the company can delete entries or change settings."),
                      std::string::npos);
        }
    }
    // A 403 is not enough: had the test certificate route done its work before refusing, the
    // source would now be "test".
    EXPECT_EQ(row().s("dsc_source"), "");
}

TEST_F(Signing, SignDataForFilingNeedsACertificateFile) {
    // The company has no certificate yet, so signing data must fail with the sentence that asks
    // for a certificate file.
    const records::Company r = record();
    try {
        dsc::sign_data(srv_->app(), r, "summary");
        FAIL();
    } catch (const pdf::DscError& e) {
        EXPECT_STREQ(e.what(), dsc::kFilingNeedsFile);
    }
    auto c = owner();
    c.post_form("/settings/digital-signature/test-certificate", {});
    // The record is read again here, because the copy above dates from before the certificate was
    // made.
    std::string der = dsc::sign_data(srv_->app(), record(), "summary");
    // The 7 bytes of input cannot account for this size; a 2048-bit RSA signature alone is 256
    // bytes and the certificate comes on top.
    EXPECT_GT(der.size(), 500u);
    set("dsc_source = 'store', dsc_thumbprint = ?", {std::string(40, 'A')});
    // The test certificate's file and password are still in the row, yet the call must throw: the
    // source decides, and a certificate from the store is not accepted for signing data even with
    // a thumbprint set.
    EXPECT_THROW(dsc::sign_data(srv_->app(), record(), "summary"), pdf::DscError);
}

}  // namespace
