// Barcode label sheet speed: the sheet of 1,000 products (42 A4 pages, a Code
// 128 barcode on each label) and of one page of 24, with labels per second,
// the PDF's size and the peak memory.
//
//   veldora-labels-bench              runs the benchmarks
//   veldora-labels-bench --out FILE   writes the 1,000-product sheet to FILE
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "pdf/layouts/labels/labels_pdf.h"

using namespace vl;
using namespace vl::pdf;

namespace {

// Products as a shop's list has them: names of varied length, codes the
// program gives (T + company + product id), a few without a code.
std::vector<LabelProduct> products(int n) {
    static const char* names[] = {"Turmeric powder 500 g", "Black pepper whole 1 kg", "Green cardamom 8 mm bold 250 g",
                                  "Cotton yarn 40s combed", "Cumin seeds", "Organic jaggery blocks 1 kg pack of 2"};
    std::vector<LabelProduct> out;
    out.reserve(size_t(n));
    for (int i = 1; i <= n; ++i) {
        char code[32];
        std::snprintf(code, sizeof code, "T0007%08d", i);
        std::string name = std::string(names[i % 6]) + " #" + std::to_string(i);
        out.push_back({name, i % 50 == 0 ? "" : code, Number(std::to_string(i * 7 % 2000) + ".50")});
    }
    return out;
}

long peak_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void BM_LabelSheet(benchmark::State& state) {
    const auto list = products(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string pdf = build_barcode_labels_pdf(list, "Rs.");
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf);
    }
    state.counters["labels_per_s"] =
        benchmark::Counter(double(list.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pdf_KB"] = double(bytes) / 1024;
    state.counters["peak_rss_MiB"] = double(peak_kib()) / 1024;
}
BENCHMARK(BM_LabelSheet)->Arg(24)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0) {
            if (i + 1 >= argc) {
                std::cerr << "usage: veldora-labels-bench --out FILE\n";
                return 2;
            }
            std::string pdf = build_barcode_labels_pdf(products(1000), "Rs.");
            std::ofstream out(argv[i + 1], std::ios::binary);
            out.write(pdf.data(), std::streamsize(pdf.size()));
            if (!out) {
                std::cerr << "could not write " << argv[i + 1] << "\n";
                return 1;
            }
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
