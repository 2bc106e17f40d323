// DSC token signing speed on the software token (the test CA with an RSA 2048
// and an EC P-256 signer): signatures per second as a bill's signing would
// make them (each call finds the certificate, logs in, signs and closes
// everything), and the listing of the tokens' certificates.
//
//   veldora-token-bench        runs the benchmarks (needs softhsm2 and openssl)
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include "platform/pkcs11/token_signer.h"
#include "tests/support/soft_token.h"

using namespace vl;

namespace {

test::SoftToken& token() {
    static test::SoftToken* t = [] {
        auto* made = new test::SoftToken;
        if (!test::SoftToken::registered()) pkcs11::use_module_files({test::SoftToken::module_path()});
        return made;
    }();
    return *t;
}

std::string digest() {
    unsigned char md[SHA256_DIGEST_LENGTH];
    const std::string bill = "Invoice KEH/2026-27/0142";
    SHA256(reinterpret_cast<const unsigned char*>(bill.data()), bill.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

void sign(benchmark::State& state, const std::string& der, const char* key_type) {
    const std::string thumb = test::sha1_hex(der), d = digest();
    for (auto _ : state) benchmark::DoNotOptimize(pkcs11::sign_digest(thumb, d, key_type, test::SoftToken::PIN));
    state.counters["signatures_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SignRsa2048(benchmark::State& state) { sign(state, token().rsa_der, "rsa"); }
void BM_SignEcP256(benchmark::State& state) { sign(state, token().ec_der, "ec"); }

void BM_ListCertificates(benchmark::State& state) {
    token();
    for (auto _ : state) benchmark::DoNotOptimize(pkcs11::list_certificates());
}

void BM_CertificateAndChain(benchmark::State& state) {
    const std::string thumb = test::sha1_hex(token().rsa_der);
    for (auto _ : state) benchmark::DoNotOptimize(pkcs11::certificate_and_chain(thumb));
}

}  // namespace

BENCHMARK(BM_SignRsa2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SignEcP256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListCertificates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CertificateAndChain)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    token();
    benchmark::RunSpecifiedBenchmarks();
    delete &token();
    return 0;
}
