// Time of one month's GST summary on a large company: 120,000 invoices of
// five goods rows each (a third of them in dollars), 24,000 sales bills,
// 24,000 purchase entries of three lines and 12,000 older purchase bills, all
// spread over two financial years, so one month holds about a twenty-fourth
// of each. Also the return reminders of the same company with a year of
// filed-return markers.
//
//   veldora-gst-summary-bench [--benchmark_* options]
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "gst/periods/periods.h"
#include "gst/summary/gst_summary.h"

using namespace vl;

namespace {

struct Seeded {
    std::filesystem::path dir;
    std::unique_ptr<Db> db;
    Row company;
};

Seeded& seeded() {
    static Seeded s = [] {
        Seeded out;
        out.dir = std::filesystem::temp_directory_path() / "veldora-gst-summary-bench";
        out.db = bench::fresh_db(out.dir);
        bench::seed_gst_year(*out.db);
        out.company = *out.db->query_one("SELECT * FROM companies WHERE id = 1");
        return out;
    }();
    return s;
}

void BM_MonthlySummary(benchmark::State& state) {
    Seeded& s = seeded();
    size_t bills = 0;
    for (auto _ : state) {
        auto m = gst::monthly(*s.db, 1, "2026-11");
        bills = m.sales.bills.size() + m.purchases.bills.size();
        benchmark::DoNotOptimize(m);
    }
    state.counters["bills"] = double(bills);
}
BENCHMARK(BM_MonthlySummary)->Unit(benchmark::kMillisecond);

void BM_Reminders(benchmark::State& state) {
    Seeded& s = seeded();
    using namespace std::chrono;
    const gst::Date today{year{2026}, month{12}, day{13}};
    for (auto _ : state) benchmark::DoNotOptimize(gst::reminders(*s.db, s.company, today, 12));
}
BENCHMARK(BM_Reminders)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
