// Certificates, companies and PDF routes of the signing tests: .pfx files
// made with the openssl program and with OpenSSL itself (for dates and key
// usages the program cannot set), and the real server with two bill routes
// that answer real layouts through the PDF answer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/site/guards.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "pdf/signing/certificates.h"
#include "tests/pdf/layouts/layout_fixtures.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/flash_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "records/company/company_store.h"

namespace vl::test {

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// What the openssl program makes: a CA and a leaf it issued (a real-looking
// DSC), packed as a .pfx with the CA as its other certificate.
struct OpensslPfx {
    std::string pfx;
    std::string password = "Kaveri#2026 pass";
};
inline OpensslPfx openssl_pfx(const std::filesystem::path& dir, const std::string& common_name) {
    auto run = [](std::vector<std::string> argv) {
        ToolResult r = run_tool(argv);
        EXPECT_EQ(r.status, 0) << argv[1] << " " << argv[2];
    };
    std::string d = dir.string();
    OpensslPfx out;
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out",
         d + "/ca.pem", "-days", "30", "-subj", "/CN=Test Licensed CA 2026/O=Trust Lab"});
    run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/leaf.key", "-out", d + "/leaf.csr",
         "-subj", "/CN=" + common_name + "/O=Kaveri Export House"});
    write_bytes(dir / "ext.cnf", "keyUsage=critical,digitalSignature,nonRepudiation\n");
    run({"openssl", "x509", "-req", "-in", d + "/leaf.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-out", d + "/leaf.pem", "-days", "20", "-sha256", "-extfile", d + "/ext.cnf"});
    run({"openssl", "pkcs12", "-export", "-inkey", d + "/leaf.key", "-in", d + "/leaf.pem", "-certfile",
         d + "/ca.pem", "-out", d + "/leaf.pfx", "-passout", "pass:" + out.password});
    out.pfx = read_bytes(dir / "leaf.pfx");
    return out;
}

// A self-signed .pfx made with OpenSSL directly. `key_usage`: an extension
// value ("" for none); validity from `from_days` to `to_days` around now.
inline std::string crafted_pfx(const std::string& password, const std::string& key_usage, long from_days,
                               long to_days, const std::string& cn = "Crafted Signer") {
    using namespace vl::dsc;
    PkeyPtr key(EVP_RSA_gen(2048));
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_days * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_days * 86400L);
    X509_set_pubkey(cert.get(), key.get());
    if (!key_usage.empty()) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, key_usage.c_str());
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), key.get(), EVP_sha256());
    PKCS12* p12 = PKCS12_create(password.empty() ? nullptr : password.c_str(), "crafted", key.get(), cert.get(),
                                nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    int len = i2d_PKCS12(p12, &der);
    std::string out(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    PKCS12_free(p12);
    return out;
}

// The pdfsig report of a PDF.
inline std::string pdfsig(const PdfFile& f) { return run_tool({"pdfsig", f.path().string()}).out; }

struct BillRoutes {
    std::string last_unsigned;  // the bytes the last bill route drew, before the answer
};

// The real server with:
//   GET /test/invoices/<iid>/pdf: the three-copy tax invoice of the open
//       company, as a sales-invoice, keeping the bytes it drew (the real
//       invoice route stores and answers them, but cannot hand them out);
//   GET /test/typed/<type>/pdf: one tax-invoice copy answered as `type`;
//   GET /test/plain/pdf: a one-page PDF without a signatory gap, as a sales-bill.
inline TestServer::Options signing_options(std::shared_ptr<BillRoutes> routes) {
    TestServer::Options o;
    o.before_start = [routes](web::App& app) {
        auto invoice = [] {
            pdf::Invoice inv;
            inv.id = 9;
            inv.company_id = 1;
            inv.invoice_no = "TN/26-27/0007";
            inv.invoice_date = "02-05-2026";
            inv.unit_of_measure = "Mtr";
            inv.bill_to = {"Lakshmi Silks", "45 Car Street", "India", "Tamil Nadu", "Kanchipuram", "", "", ""};
            inv.ship_to_same = true;
            return inv;
        };
        auto items = [] {
            return std::vector<pdf::BillItem>{
                pdf::BillItem{"Kanchi silk saree", "Pure zari border", "5007", "", 4, 250, 0, 5, 1000, 25, 25, 0}};
        };
        app.get("/test/invoices/<int:iid>/pdf", "test_invoice_pdf", web::Open, [=](web::Request& req) {
            const records::Company co = company::from_row(need_company(req));
            std::string pdf = pdf::build_tax_invoice_set_pdf(co, with_lines(invoice(), items()), {});
            routes->last_unsigned = pdf;
            return pdf::pdf_response(req, std::move(pdf), "sales-invoice", "2026-27", "TN/26-27/0007",
                                     "Invoice.pdf");
        });
        app.get("/test/typed/<type>/pdf", "test_typed_pdf", web::Open, [=](web::Request& req) {
            const records::Company co = company::from_row(need_company(req));
            std::string pdf = pdf::build_tax_invoice_pdf(co, with_lines(invoice(), items()), {});
            routes->last_unsigned = pdf;
            return pdf::pdf_response(req, std::move(pdf), req.arg("type"), "2026-27", "DOC-7", "Doc.pdf");
        });
        app.get("/test/plain/pdf", "test_plain_pdf", web::Open, [=](web::Request& req) {
            need_company(req);
            layout::DocTemplate doc = pdf::plain_doc();
            pdf::Story story{pdf::p("Sales bill SB-12", pdf::normal_styles().title_style)};
            std::string pdf = pdf::build_doc(doc, std::move(story), nullptr);
            routes->last_unsigned = pdf;
            return pdf::pdf_response(req, std::move(pdf), "sales-bill", "2026-27", "SB-12", "Bill.pdf");
        });
    };
    return o;
}

}  // namespace vl::test
