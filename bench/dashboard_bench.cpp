// Time per request of the owner's dashboard, the pending payments and the
// business report of a busy company's year: 30,000 invoices (a third in
// dollars, a few cancelled), 6,000 sales bills, 50,000 customer payments and
// 3,000 purchase entries, with the books rebuilt from them, through the whole
// application on loopback: median, 99th percentile and worst, and the
// processor time per request.
//
//   veldora-dashboard-bench [requests, default 20] [keep: leave the seeded folder for a closer look]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/numbering/numbering.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_now_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

void measure(const char* what, int runs, const std::function<size_t()>& once) {
    once();  // warm: templates, statements and pages of the file
    std::vector<double> ms;
    size_t bytes = 0;
    double cpu0 = cpu_now_ms();
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        bytes = once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    double cpu = (cpu_now_ms() - cpu0) / runs;
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.1f ms  p99 %7.1f ms  max %7.1f ms  cpu %6.1f ms  %9zu bytes\n", what,
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))], ms.back(), cpu,
                bytes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    auto home = bench::make_home("dashboard-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            bench::seed_busy_year(*db, cfg.DATA_DIR);
        }
        bench::Served served(*app, cfg, 300);
        const std::string today = bench::iso_today();
        auto year_ago = std::chrono::sys_days(bill_numbers::today()) - std::chrono::days(364);
        std::chrono::year_month_day y(year_ago);
        char first[16];
        std::snprintf(first, sizeof first, "%04d-%02u-%02u", int(y.year()), unsigned(y.month()), unsigned(y.day()));
        const std::string year = std::string("start=") + first + "&end=" + today;
        measure("GET /dashboard (owner)", runs, served.page("/dashboard"));
        measure("GET /reports/pending-payments", runs, served.page("/reports/pending-payments"));
        measure("GET /reports (this month)", runs, served.page("/reports"));
        measure("GET /reports (the whole year)", runs, served.page("/reports?" + year));
        measure("GET /reports/export.xlsx (the whole year)", runs, served.page("/reports/export.xlsx?" + year));
        served.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    return bench::finish(home, code, argc > 2 && std::string(argv[2]) == "keep");
}
