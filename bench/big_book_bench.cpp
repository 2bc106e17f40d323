// Time and peak memory of the whole-book reports on a book of about
// 1,000,000 voucher lines (416,667 vouchers over two financial years among
// 1,200 parties), and of a ledger report of about 50,000 lines exported to
// PDF and to a workbook.
//
// Each measurement runs in a fresh child process (this program started again
// with --measure), so its peak resident memory is that of a report page's
// work alone, not of the seeding.
//
//   veldora-big-book-bench [runs] [folder]
//
// With a folder, the book is kept there and a book already there is used
// again (to compare a change without seeding anew).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accounting/books/books.h"
#include "accounting/reports/export/acc_export.h"
#include "records/company/company_store.h"
#include "accounting/reports/reports.h"
#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"

extern char** environ;

using namespace vl;
using namespace vl::accounting;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kVouchers = 416667;  // 2.4 lines each: 1,000,000 lines
constexpr int64_t kParties = 1200;
constexpr int64_t kLedgerLines = 50000;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The median and the first of `runs` timings, in milliseconds; `cpu` gets the
// median processor time, which a busy machine disturbs less than the clock.
std::pair<double, double> timed(int runs, const std::function<void()>& f, double* cpu = nullptr) {
    std::vector<double> t, c;
    for (int i = 0; i < runs; ++i) {
        auto s = Clock::now();
        const double c0 = cpu_ms();
        f();
        t.push_back(ms_since(s));
        c.push_back(cpu_ms() - c0);
    }
    const double first = t.front();
    std::sort(t.begin(), t.end());
    std::sort(c.begin(), c.end());
    if (cpu) *cpu = c[c.size() / 2];
    return {t[t.size() / 2], first};
}

// Child: one kind of work on the seeded file, its figures on stdout.
int measure(const std::string& path, const std::string& what, int runs) {
    auto db = Db::connect(path);
    const Row company = *db->query_one("SELECT * FROM companies WHERE id = 1");
    const records::Company printed = company::from_row(company);
    auto report = [&](const char* name, const std::function<Report(Books&)>& build) {
        size_t rows = 0;
        double cpu = 0;
        auto [median, first] = timed(
            runs,
            [&] {
                Books b(*db, company);  // as a report page does: a fresh read model each time
                const Report r = build(b);
                rows = r.rows.size();
                for (const auto& side : r.sides) rows += side.rows.size();
            },
            &cpu);
        std::printf("  %-40s median %8.1f ms  cpu %8.1f ms  first %8.1f ms  (%zu rows)\n", name, median, cpu, first,
                    rows);
    };
    if (what == "whole") {
        report("trial balance, year 2025-26", [](Books& b) { return trial_balance(b, "2025-04-01", "2026-03-31"); });
        report("trial balance, June 2025", [](Books& b) { return trial_balance(b, "2025-06-01", "2025-06-30"); });
        report("profit and loss, year 2025-26", [](Books& b) { return profit_loss(b, "2025-04-01", "2026-03-31"); });
        report("balance sheet at 31-03-2026", [](Books& b) { return balance_sheet(b, "2026-03-31"); });
        const int64_t cash = db->scalar("SELECT id FROM acc_ledgers WHERE company_id = 1 AND code = 'cash'").as_int();
        const int64_t party =
            db->scalar("SELECT MIN(id) FROM acc_ledgers WHERE company_id = 1 AND code LIKE 'debtor:%'").as_int();
        Books b(*db, company);
        double v = 0;
        double cpu = 0;
        auto [bal_cash, f1] = timed(runs, [&] { v = b.balance(cash, "2026-03-31").to_double(); }, &cpu);
        std::printf("  %-40s median %8.1f ms  cpu %8.1f ms  first %8.1f ms  (%.2f)\n", "balance of Cash at 31-03-2026",
                    bal_cash, cpu, f1, v);
        auto [bal_party, f2] = timed(runs, [&] { v = b.balance(party, "2026-03-31").to_double(); }, &cpu);
        std::printf("  %-40s median %8.1f ms  cpu %8.1f ms  first %8.1f ms  (%.2f)\n", "balance of a party at 31-03-2026",
                    bal_party, cpu, f2, v);
        // Every ledger's balance on one read model, as the ledger list shows them.
        auto [all_ms, f3] = timed(
            runs,
            [&] {
                Books fresh(*db, company);
                for (const auto& l : fresh.ledgers) v = fresh.balance(l.id, "2026-03-31").to_double();
            },
            &cpu);
        std::printf("  %-40s median %8.1f ms  cpu %8.1f ms  first %8.1f ms\n", "every ledger's balance (1,218)", all_ms,
                    cpu, f3);
        return 0;
    }
    // "ledger": the Cash ledger from 1 April 2024 to the day its 50,000th line falls on.
    const int64_t cash = db->scalar("SELECT id FROM acc_ledgers WHERE company_id = 1 AND code = 'cash'").as_int();
    const std::string end = db->scalar("SELECT v.vdate FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                                       "WHERE v.company_id = 1 AND e.ledger_id = ? ORDER BY v.vdate, v.id "
                                       "LIMIT 1 OFFSET ?",
                                       {cash, kLedgerLines - 1})
                                .as_text();
    Report led;
    double cpu = 0;
    auto [build_ms, build_first] = timed(
        runs,
        [&] {
            Books b(*db, company);
            led = ledger_report(b, cash, "2024-04-01", end);
        },
        &cpu);
    std::printf("  %-40s median %8.1f ms  cpu %8.1f ms  first %8.1f ms  (%zu rows, to %s)\n", "ledger report of Cash",
                build_ms, cpu, build_first, led.rows.size(), end.c_str());
    std::string bytes;
    auto [pdf_ms, pdf_first] = timed(runs, [&] { bytes = acc_export::to_pdf(led, printed); }, &cpu);
    std::printf("  %-40s median %8.1f ms  cpu %8.1f ms  first %8.1f ms  (%zu bytes)\n", "its PDF", pdf_ms, cpu,
                pdf_first, bytes.size());
    auto [xlsx_ms, xlsx_first] = timed(runs, [&] { bytes = acc_export::to_xlsx(led, printed); }, &cpu);
    std::printf("  %-40s median %8.1f ms  cpu %8.1f ms  first %8.1f ms  (%zu bytes)\n", "its workbook", xlsx_ms, cpu,
                xlsx_first, bytes.size());
    return 0;
}

// Parent: runs this program again as a child for `what` and prints the child's peak memory.
void child(const std::string& path, const char* what, int runs) {
    std::fflush(stdout);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string runs_text = std::to_string(runs);
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("--measure"),
                               const_cast<char*>(path.c_str()), const_cast<char*>(what),
                               const_cast<char*>(runs_text.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::printf("could not start the measuring child\n");
        return;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf("  peak resident memory of this child: %.1f MiB%s\n", double(usage.ru_maxrss) / 1024.0,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (the child failed)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool keep = argc > 2;
    const auto dir = keep ? std::filesystem::path(argv[2])
                          : std::filesystem::temp_directory_path() / ("veldora-big-book-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "billing.db").string();
    const bool seeded = std::filesystem::exists(path);
    init_db(path);  // also brings a kept book's schema up to date
    {
        auto db = Db::connect(path);
        auto t = Clock::now();
        if (!seeded) {
            bench::seed_company(*db);
            bench::seed_book(*db, kVouchers, kParties);
            std::printf("seeded in %.1f s\n", ms_since(t) / 1000);
        }
        std::printf("book: %lld vouchers, %lld lines, %lld ledgers\n",
                    (long long)db->scalar("SELECT COUNT(*) FROM acc_vouchers").as_int(),
                    (long long)db->scalar("SELECT COUNT(*) FROM acc_entries").as_int(),
                    (long long)db->scalar("SELECT COUNT(*) FROM acc_ledgers").as_int());
        db->exec_script("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    std::printf("whole-book reports (%d runs):\n", runs);
    child(path, "whole", runs);
    std::printf("ledger report and its exports (%d runs):\n", runs);
    child(path, "ledger", runs);
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
