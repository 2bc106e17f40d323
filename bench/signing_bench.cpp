// PDF signing speed with a key in memory (a .pfx of RSA-2048): signatures
// per second of a one-copy tax invoice and of the three-copy set (the
// incremental update, the appearance and the CMS signature), the cost of the
// CMS signature alone, of the detached PKCS#7 of a return summary, and of
// opening a .pfx with its sealed password (what every signature pays first).
#include <benchmark/benchmark.h>

#include "core/db/db.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "pdf/signing/certificates.h"
#include "pdf/signing/fernet.h"
#include "pdf/signing/pdf_signature.h"

using namespace vl;

namespace {

// Made on the first call and kept until the program ends, so the benchmarks share one certificate.
// Each benchmark calls this before its timed loop, which keeps the making out of the figures.
const dsc::TestCertificate& certificate() {
    static const dsc::TestCertificate c = dsc::make_test_certificate("Kaveri Export House");
    return c;
}

records::Company kaveri() {
    records::Company c;
    c.id = 1;
    c.company_name = "Kaveri Export House";
    c.gst_state = "Tamil Nadu";
    return c;
}

std::string invoice_pdf(bool set) {
    pdf::Invoice inv;
    inv.invoice_no = "TN/26-27/0007";
    inv.invoice_date = "02-05-2026";
    inv.bill_to = {"Lakshmi Silks", "45 Car Street", "India", "Tamil Nadu", "Kanchipuram", "", "", ""};
    inv.ship_to_same = true;
    // Eight equal lines whose amounts are written out, not worked out here: 4 x 250 = 1000
    // taxable, and 5 % of that is 50, split as 25 CGST and 25 SGST. Change the quantity, price or
    // rate and the other figures must follow.
    for (int i = 0; i < 8; ++i) {
        pdf::InvoiceLine l;
        l.description = "Kanchi silk saree";
        l.detail = "Pure zari border";
        l.hsn_code = "5007";
        l.quantity = 4;
        l.unit_price = Decimal(250);
        l.gst_rate = 5;
        l.taxable_value = Decimal(1000);
        l.cgst_amount = Decimal(25);
        l.sgst_amount = Decimal(25);
        inv.lines.push_back(l);
    }
    return set ? pdf::build_tax_invoice_set_pdf(kaveri(), inv, {}) : pdf::build_tax_invoice_pdf(kaveri(), inv, {});
}

void BM_SignInvoicePdf(benchmark::State& state) {
    // An argument other than 3 gives the one-copy invoice. The PDF and the key are ready before
    // the loop, so only the signing is timed.
    const std::string pdf = invoice_pdf(state.range(0) == 3);
    dsc::SoftwareKey key(dsc::load_pfx(certificate().pfx, certificate().password));
    dsc::SignatureText text{"TEST - Kaveri Export House", "14-12-2026 18:05 +05:30", "TEST signature - not valid",
                            "Tamil Nadu", true};
    size_t out = 0;
    for (auto _ : state) {
        // Each turn signs the same unsigned bytes, not the last result, so the input stays the
        // same size and out holds the size of one signed copy.
        std::string signed_pdf = dsc::sign_pdf_bytes(pdf, dsc::SignBox{0, 380, 60, 560, 100}, text, key);
        out = signed_pdf.size();
        benchmark::DoNotOptimize(signed_pdf);
    }
    state.counters["signatures_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pdf_KB"] = double(pdf.size()) / 1024;
    // Both sizes are unsigned, so this needs a signed file no smaller than its source; 100 KB that
    // becomes 120 KB shows as 20.
    state.counters["update_KB"] = double(out - pdf.size()) / 1024;
}
BENCHMARK(BM_SignInvoicePdf)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_CmsSignatureOnly(benchmark::State& state) {
    dsc::SoftwareKey key(dsc::load_pfx(certificate().pfx, certificate().password));
    // A ready digest of 32 bytes, the length of a SHA-256 digest, stands for the document, so its
    // size plays no part here.
    const std::string digest(32, '\x5a');
    for (auto _ : state) benchmark::DoNotOptimize(dsc::cms_detached_for_digest(key, digest));
    state.counters["signatures_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CmsSignatureOnly)->Unit(benchmark::kMillisecond);

void BM_FilingSignature(benchmark::State& state) {
    dsc::Pfx pfx = dsc::load_pfx(certificate().pfx, certificate().password);
    const std::string summary(4096, '{');
    for (auto _ : state) benchmark::DoNotOptimize(dsc::pkcs7_detached(pfx, summary));
    state.counters["signatures_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilingSignature)->Unit(benchmark::kMillisecond);

void BM_OpenSealedPfx(benchmark::State& state) {
    const std::string secret(64, 'c');
    // Sealed once outside the loop; each turn then unseals the password and opens the .pfx with
    // it, so the figure is the sum of both.
    const std::string sealed = dsc::seal_password(secret, certificate().password);
    for (auto _ : state) {
        std::string password = dsc::unseal_password(secret, sealed);
        benchmark::DoNotOptimize(dsc::load_pfx(certificate().pfx, password));
    }
}
BENCHMARK(BM_OpenSealedPfx)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
