// The supplier ledger and the purchase register on a company with 50,000
// purchase entries (two item rows each, half of them from one supplier),
// through the whole application on loopback: median, 99th percentile and
// worst of each request and the processor time it took; the same for the
// store figures alone (the balance a payment is checked against, the
// register rows), so a slow page shows where its time goes.
//
//   veldora-purchases-bench [requests per page, default 20]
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
#include "core/base/log.h"
#include "core/db/db.h"
#include "records/purchases/purchase_store.h"
#include "documents/suppliers/ledger_store.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

// Seeds one company's purchase book with bulk SQL in a temporary home, then times store calls on
// their own and pages through the served application. Each figure takes the same path: measure
// runs a callable repeatedly and fills a Timing, which report prints as one line. seed only
// inserts, so the tables must exist before it runs, and it finishes before any timing starts.
constexpr int kEntries = 50000;

void seed(Db& db) {
    auto t0 = Clock::now();
    bench::seed_owner(db, "Bench Traders", "Tamil Nadu");
    Transaction tx(db);
    // The later inserts name suppliers by number, so these 50 rows must get ids 1 to 50, as they
    // do in an empty table.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
        "INSERT INTO suppliers (company_id, name, state, gst) SELECT 1, 'Supplier ' || i, "
        "CASE WHEN i % 2 = 0 THEN 'Tamil Nadu' ELSE 'Kerala' END, '33ABCDE1234F1Z5' FROM n");
    // Half the entries from supplier 1, the rest spread over the others.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO purchase_entries (id, company_id, supplier_id, purchase_no, purchase_date, currency, round_off, "
        "entry_no) SELECT i, 1, CASE WHEN i % 2 = 0 THEN 1 ELSE i % 49 + 2 END, 'SB-' || i, "
        "date('2025-04-01', '+' || (i % 730) || ' days'), CASE WHEN i % 10 = 0 THEN 'USD' ELSE 'INR' END, -0.25, "
        "'PUR/' || i || '/26-27' FROM n",
        {kEntries});
    // Integer division pairs the rows: i = 0 and 1 go to entry 1, i = 99,998 and 99,999 to entry
    // 50,000. For i = 7 the quantity is 8, the taxable value 82.00 and each tax half 2.05.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO purchase_entry_items (purchase_id, description, quantity, unit, rate, gst_rate, taxable, cgst, "
        "sgst, igst, hsn_code) SELECT i / 2 + 1, 'Yarn ' || i, 1 + i % 9, 'kg', 10.25, 5, (1 + i % 9) * 10.25, "
        "round((1 + i % 9) * 10.25 * 0.025, 2), round((1 + i % 9) * 10.25 * 0.025, 2), 0, '5205' FROM n",
        {kEntries * 2});
    // All 500 payments go to supplier 1, one a day from 2025-05-02, so the busiest ledger mixes
    // payments with its 25,000 entries.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO supplier_payments (company_id, supplier_id, payment_date, currency, amount, payment_mode) "
        "SELECT 1, 1, date('2025-05-01', '+' || i || ' days'), 'INR', 100, 'Bank' FROM n");
    tx.commit();
    // Called after the commit, so it sees the whole seed, and before the clock is read, so its
    // time counts as seeding.
    bench::settle(db);
    std::printf("seeded %d purchase entries with %d item rows in %.1f s\n", kEntries, kEntries * 2,
                std::chrono::duration<double>(Clock::now() - t0).count());
}

// The three wall times describe single calls, while cpu_ms is the mean over the timed runs.
struct Timing {
    double median_ms = 0, p99_ms = 0, max_ms = 0;
    double cpu_ms = 0;
    size_t bytes = 0;
};

// Counts user and system time of all threads in the process, so a page's figure covers the
// client's work here too.
double cpu_now_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// runs must be at least 1: zero would divide by zero and index an empty vector. The first call is
// a warm-up, outside both the wall and processor figures.
Timing measure(int runs, const std::function<size_t()>& once) {
    once();
    std::vector<double> ms;
    Timing t;
    double cpu0 = cpu_now_ms();
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        t.bytes = once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    t.cpu_ms = (cpu_now_ms() - cpu0) / runs;
    std::sort(ms.begin(), ms.end());
    t.median_ms = ms[ms.size() / 2];
    // Up to 100 runs this is the last element, so p99 equals the maximum: 20 runs give index 19.
    // From 101 runs on the two can differ.
    t.p99_ms = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    t.max_ms = ms.back();
    return t;
}

void report(const char* what, const Timing& t) {
    std::printf("%-44s median %8.1f ms  p99 %8.1f ms  max %8.1f ms  cpu %7.1f ms  %9zu bytes\n", what, t.median_ms,
                t.p99_ms, t.max_ms, t.cpu_ms, t.bytes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which becomes one run.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    auto home = bench::make_home("purchases-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            seed(*db);
        }
        {
            auto db = Db::connect(cfg.DATABASE.string());
            report("store: supplier 1 balances (25,000 entries)",
                   measure(runs, [&] { return supplier_ledger::balances(*db, 1, 1).size(); }));
            report("store: register rows, one year (~25,000)",
                   measure(runs, [&] { return purchase_store::register_rows(*db, 1, "2025-04-01", "2026-03-31").size(); }));
            report("store: purchase list (50,000)", measure(runs, [&] { return purchase_store::list(*db, 1).size(); }));
        }

        bench::Served served(*app, cfg, 600);
        report("GET /suppliers/1/ledger (25,000 entries)", measure(runs, served.page("/suppliers/1/ledger")));
        // Supplier 2 gets the odd multiples of 49 up to 50,000, which makes 510 entries.
        report("GET /suppliers/2/ledger (~510 entries)", measure(runs, served.page("/suppliers/2/ledger")));
        report("register PDF, one month (~2,000 rows)",
               measure(runs, served.page("/purchases/register/open-pdf?start=2025-05-01&end=2025-05-31")));
        // A tenth of the runs, at least one: the default 20 gives two timed requests after the
        // warm-up.
        report("register PDF, one year (~25,000 rows)",
               measure(std::max(1, runs / 10), served.page("/purchases/register/open-pdf?start=2025-04-01&end=2026-03-31")));
        served.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    // Reached after success and after a caught failure; the application and its server are already
    // destroyed, being local to the try block.
    log::shutdown();
    std::error_code ec;
    // The error_code form does not throw, so a failed removal leaves the exit code as it was.
    std::filesystem::remove_all(home.root, ec);
    return code;
}
