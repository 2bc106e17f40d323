// Time and peak memory of the books rebuild on a large company: 100,000
// documents (invoices in rupees and dollars, sales bills, purchase entries,
// customer and supplier payments, expenses, credit notes) posted from
// nothing, then a rebuild that finds nothing changed, then the one lookup of
// clean books.
//
//   veldora-books-bench
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "accounting/posting/sync.h"
#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

using bench::peak_mib;
using bench::reset_peak;
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double rusage_peak_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("veldora-books-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "billing.db").string();
    init_db(path);
    auto db = Db::connect(path);
    auto t0 = Clock::now();
    const int documents = bench::seed_documents(*db);
    const double seed_s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("seeded %d documents in %.2f s\n", documents, seed_s);

    auto run = [&](const char* what, bool force) {
        reset_peak();
        const double before = peak_mib();
        auto t = Clock::now();
        const double cpu = cpu_seconds();
        const bool rebuilt = accounting::sync(*db, 1, force, dir);
        const double secs = std::chrono::duration<double>(Clock::now() - t).count();
        std::printf("%-34s %8.3f s (cpu %.3f s)  rebuilt=%d  peak %.1f MiB (%.1f MiB above the start)\n", what, secs,
                    cpu_seconds() - cpu, rebuilt, peak_mib(), peak_mib() - before);
    };
    run("full rebuild (nothing posted yet)", false);
    std::printf("  vouchers %lld, lines %lld\n",
                (long long)db->scalar("SELECT COUNT(*) FROM acc_vouchers").as_int(),
                (long long)db->scalar("SELECT COUNT(*) FROM acc_entries").as_int());
    run("rebuild with nothing changed", true);
    run("clean books (one lookup)", false);
    std::printf("process peak (getrusage ru_maxrss) %.1f MiB\n", rusage_peak_mib());
    db.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
