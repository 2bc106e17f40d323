// Time of the business report's figures (report_data) for the whole year of
// a busy company (bench support's seed_busy_year: 30,000 invoices, 6,000
// sales bills, 50,000 payments, 3,000 purchases, 1,200 expenses), without
// the HTTP and the page around it: the median and the slowest of the runs,
// and the median processor time.
//
//   veldora-business-report-bench [--runs N (30)] [--db FILE] [--dump FILE]
//
// --db reads an existing billing.db (company 1, e.g. a data folder the
// busy-year bench kept) instead of seeding a new one. --dump writes every
// figure of the report, amounts as exact hexadecimal doubles, so two builds
// can be compared to the bit on the same file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "core/numbering/numbering.h"
#include "core/schema/init_db.h"
#include "documents/reports/business_report.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

std::string iso(std::chrono::sys_days d) {
    std::chrono::year_month_day y(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(y.year()), unsigned(y.month()), unsigned(y.day()));
    return buf;
}

// This thread's processor time: on a busy machine steadier than the clock.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void dump(const business_reports::Report& r, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fprintf(f, "range %s %s %s\n", r.start.c_str(), r.end.c_str(), r.currency.c_str());
    for (const auto& s : r.sales)
        std::fprintf(f, "sale %s %s %s %s %a\n", s.date.c_str(), s.number.c_str(), s.customer.c_str(),
                     s.currency.c_str(), s.total.to_double());
    for (const auto& p : r.purchases)
        std::fprintf(f, "purchase %s %s %s %a\n", p.date.c_str(), p.number.c_str(), p.currency.c_str(),
                     p.total.to_double());
    for (const auto& [k, s] : r.summary)
        std::fprintf(f, "summary %s %a %a %a %a %a %a %a %a\n", k.c_str(), s.sales, s.purchases, s.profit, s.expenses,
                     s.net_profit, s.pending, s.today_sales, s.month_sales);
    const std::pair<const char*, const std::map<std::string, double>*> maps[] = {
        {"profit", &r.profit},       {"pending", &r.pending},   {"today", &r.today_sales},
        {"month", &r.month_sales}, {"expenses", &r.expenses}};
    for (const auto& [name, m] : maps)
        for (const auto& [k, v] : *m) std::fprintf(f, "%s %s %a\n", name, k.c_str(), v);
    for (const auto& d : r.daily) std::fprintf(f, "day %s %a %a\n", d.date.c_str(), d.sales, d.purchases);
    for (const auto& m : r.monthly) std::fprintf(f, "month %s %a %a\n", m.month.c_str(), m.sales, m.purchases);
    for (const auto& c : r.top_customers)
        std::fprintf(f, "customer %s %s %a\n", c.name.c_str(), c.currency.c_str(), c.total);
    for (const auto& p : r.top_products)
        std::fprintf(f, "product %s %s %s %a %a\n", p.name.c_str(), p.unit.c_str(), p.currency.c_str(), p.quantity,
                     p.sales);
    for (const auto& g : r.gst)
        std::fprintf(f, "gst %a %s %a %a %a %a %a %a %a\n", g.rate, g.currency.c_str(), g.taxable, g.cgst, g.sgst,
                     g.igst, g.input_cgst, g.input_sgst, g.input_igst);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 30;
    std::string db_file, dump_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--db" && i + 1 < argc) db_file = argv[++i];
        else if (a == "--dump" && i + 1 < argc) dump_file = argv[++i];
        else {
            std::fprintf(stderr, "usage: veldora-business-report-bench [--runs N] [--db FILE] [--dump FILE]\n");
            return 2;
        }
    }
    std::filesystem::path folder;
    const bool seeded = db_file.empty();
    if (seeded) {
        folder = std::filesystem::temp_directory_path() / ("veldora-business-report-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        db_file = (folder / "billing.db").string();
    }
    // As the program's start does: a file of an older layout gets this one's.
    init_db(db_file, {}, fresh_layout_image());
    if (seeded) {
        auto seed = Db::connect(db_file);
        bench::seed_busy_year(*seed, folder);
    }
    int code = 0;
    try {
        auto db = Db::connect(db_file);
        const auto today = std::chrono::sys_days(bill_numbers::today());
        const std::string start = iso(today - std::chrono::days(364)), end = iso(today);
        // The first report keeps whatever payment states are missing.
        auto rep = business_reports::report_data(*db, 1, start, end, "INR");
        std::vector<double> ms, cpu;
        for (int i = 0; i < runs; ++i) {
            const auto t0 = Clock::now();
            const double c0 = cpu_ms();
            rep = business_reports::report_data(*db, 1, start, end, "INR");
            cpu.push_back(cpu_ms() - c0);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("report_data, whole year %s to %s (%zu sales, %zu purchases): median %.1f ms, slowest %.1f ms, "
                    "processor time median %.1f ms over %d runs\n",
                    start.c_str(), end.c_str(), rep.sales.size(), rep.purchases.size(), ms[ms.size() / 2], ms.back(),
                    cpu[cpu.size() / 2], runs);
        if (!dump_file.empty()) dump(rep, dump_file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        code = 1;
    }
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return code;
}
