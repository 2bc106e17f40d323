// Delivery challan PDF speed: the three copies of a short challan (the filler
// search probes up to six times before the one kept rendering) and of a long
// one that runs over several pages, with the PDF's size and pages.
//
//   veldora-challan-pdf-bench              runs the benchmarks
//   veldora-challan-pdf-bench --out FILE   writes the short challan's three copies to FILE
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "core/db/db.h"
#include "pdf/layouts/challan/challan_pdf.h"
#include "records/company/company_store.h"

using namespace vl;

namespace {

Row row(const std::vector<std::pair<std::string, Value>>& kv) {
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<Value> vals;
    for (const auto& [k, v] : kv) {
        cols->push_back(k);
        vals.push_back(v);
    }
    return Row(cols, vals);
}

records::Company company_record() {
    return vl::company::from_row(row({{"company_name", "Kaveri Export House"}, {"address", "12 Anna Salai"}, {"location", "Chennai"},
                {"phone", "+91 44 2434 1200"}, {"gst", "33ABCDE1234F1Z5"}, {"gst_state", "Tamil Nadu"},
                {"watermark_on", 1}, {"challan_terms", ""}}));
}
// The challan with `n` lines.
records::Challan challan_of(int n) {
    records::Challan c;
    c.challan_no = "KEH/DC/12/26-27";
    c.challan_date = "2026-06-10";
    c.consignee = {"Ravi Dyeing", "33AAACR5555B1Z2", "7 Canal Street", "Tamil Nadu", "641601"};
    c.transport_mode = "Road";
    c.vehicle_no = "TN39AB1234";
    for (int i = 0; i < n; ++i) {
        records::ChallanLine l;
        l.description = "Cotton yarn lot " + std::to_string(i);
        l.hsn_code = "5205";
        l.unit = "kg";
        l.quantity = 3.0 + i;
        l.approx_value = Decimal::from_double(100.0 * (i + 1));
        l.gst_rate = 5.0;
        c.lines.push_back(std::move(l));
    }
    return c;
}

void BM_ChallanPdf(benchmark::State& state) {
    const records::Company company = company_record();
    const records::Challan challan = challan_of(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string pdf = pdf::build_challan_pdf(company, challan);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf);
    }
    state.counters["pdf_kib"] = double(bytes) / 1024;
    state.counters["pages"] = pdf::last_challan_pages();
    state.counters["fillers"] = pdf::last_challan_fillers();
}
BENCHMARK(BM_ChallanPdf)->Arg(5)->Arg(90)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--out") == 0) {
        std::ofstream(argv[2], std::ios::binary) << pdf::build_challan_pdf(company_record(), challan_of(5));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
