// Time and peak memory of the books rebuild on a large company: 100,000
// documents (invoices in rupees and dollars, sales bills, purchase entries,
// customer and supplier payments, expenses, credit notes) posted from
// nothing, then a rebuild that finds nothing changed, then the one lookup of
// clean books; then one party's ledger over a year on the rebuilt books.
//
//   veldora-books-bench [dump-file]
//
// With a file, the rebuilt books (vouchers without their time stamps, lines,
// bill allocations, ledgers) are written to it as text, to compare two builds.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "accounting/books/books.h"
#include "accounting/posting/sync.h"
#include "accounting/reports/reports.h"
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

void dump(Db& db, const std::string& file) {
    std::ofstream out(file, std::ios::binary);
    for (const char* sql :
         {"SELECT id, company_id, vtype, number, vdate, narration, source_type, source_id, fingerprint, currency, "
          "fx_rate, fx_manual, fx_missing FROM acc_vouchers ORDER BY id",
          "SELECT * FROM acc_entries ORDER BY id", "SELECT * FROM acc_bill_allocs ORDER BY id",
          "SELECT id, company_id, group_id, name, code, opening FROM acc_ledgers ORDER BY id",
          "SELECT name, seq FROM sqlite_sequence WHERE name LIKE 'acc_%' ORDER BY name"}) {
        out << sql << '\n';
        for (const auto& r : db.query(sql)) {
            for (size_t i = 0; i < r.size(); ++i) out << (i ? "|" : "") << r.at(i).as_text();
            out << '\n';
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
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
    if (argc > 1) dump(*db, argv[1]);
    run("rebuild with nothing changed", true);
    run("clean books (one lookup)", false);

    // One party's ledger over a year, as its page reads it.
    {
        const int64_t party =
            db->scalar("SELECT MIN(id) FROM acc_ledgers WHERE company_id = 1 AND code LIKE 'party:%'").as_int();
        for (const auto& r : db->query("EXPLAIN QUERY PLAN SELECT v.id, v.vdate, v.vtype, v.number, v.narration, "
                                       "e.amount FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                                       "WHERE v.company_id = ? AND e.ledger_id = ? AND v.vdate >= ? AND v.vdate <= ? "
                                       "ORDER BY v.vdate, v.id, e.line, e.id",
                                       {1, party, "2024-04-01", "2025-03-31"}))
            std::printf("  plan: %s\n", r.s("detail").c_str());
        accounting::Books books(*db, 1);
        auto t = Clock::now();
        const auto report = accounting::ledger_report(books, party, "2024-04-01", "2025-03-31");
        std::printf("%-34s %8.3f s  (%zu rows)\n", "one party's ledger, 2024-25",
                    std::chrono::duration<double>(Clock::now() - t).count(), report.rows.size());
    }
    std::printf("process peak (getrusage ru_maxrss) %.1f MiB\n", rusage_peak_mib());
    db.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
