// Time of the Cash ledger PDF of a busy book in one process, as the ledger
// export makes it (a read snapshot, the account read in turn while its pages
// are drawn), on the book the busy-year bench's ledger rows use: 1,000,000
// voucher lines, the Cash ledger from 1 April 2024 to the day of its
// 50,000th line. Beside the whole PDF: the rows read alone, for how much of
// the whole the reading is.
//
//   veldora-ledger-pdf-bench [--runs N (5)] [--folder DIR] [--write FILE] [--drawers K] [--arenas A]
//
// With --folder the book is kept there and a book already there is used
// again (to compare a change without seeding anew). --write saves the last
// PDF made, to compare the bytes of two builds. --drawers sets how many
// threads draw the later pages of a long PDF (1: one surface draws all).
// --arenas bounds the allocator's arenas as the server bounds them (8), for
// the figure the program would give.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "accounting/books/books.h"
#include "accounting/reports/export/acc_export.h"
#include "accounting/reports/reports.h"
#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "pdf/layout/document.h"
#include "records/company/company_store.h"

using namespace vl;
using namespace vl::accounting;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kVouchers = 416667;  // 2.4 lines each: 1,000,000 lines
constexpr int64_t kParties = 1200;
constexpr int64_t kLedgerLines = 50000;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Figures {
    double wall = 0, cpu = 0, first = 0, best = 0;
};

// Medians of `runs` timings (wall and process CPU) and the shortest, in milliseconds.
Figures timed(int runs, const std::function<void()>& f) {
    std::vector<double> w, c;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        const double c0 = cpu_ms();
        f();
        w.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        c.push_back(cpu_ms() - c0);
    }
    Figures out;
    out.first = w.front();
    std::sort(w.begin(), w.end());
    std::sort(c.begin(), c.end());
    out.wall = w[w.size() / 2];
    out.best = w.front();
    out.cpu = c[c.size() / 2];
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string folder, write;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--folder" && i + 1 < argc) folder = argv[++i];
        else if (a == "--write" && i + 1 < argc) write = argv[++i];
        else if (a == "--drawers" && i + 1 < argc) layout::set_page_drawers(std::max(1, std::atoi(argv[++i])));
        else if (a == "--arenas" && i + 1 < argc) ::mallopt(M_ARENA_MAX, std::max(1, std::atoi(argv[++i])));
        else {
            std::fprintf(stderr,
                         "usage: veldora-ledger-pdf-bench [--runs N] [--folder DIR] [--write FILE] [--drawers K] "
                         "[--arenas A]\n");
            return 2;
        }
    }
    const bool keep = !folder.empty();
    const auto dir = keep ? std::filesystem::path(folder)
                          : std::filesystem::temp_directory_path() / ("veldora-ledger-pdf-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "billing.db").string();
    const bool seeded = std::filesystem::exists(path);
    init_db(path);  // also brings a kept book's schema up to date
    auto db = Db::connect(path);
    if (!seeded) {
        const auto t0 = Clock::now();
        bench::seed_company(*db);
        bench::seed_book(*db, kVouchers, kParties);
        bench::settle(*db);
        std::printf("seeded in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const Row company = *db->query_one("SELECT * FROM companies WHERE id = 1");
    const records::Company printed = company::from_row(company);
    const int64_t cash = db->scalar("SELECT id FROM acc_ledgers WHERE company_id = 1 AND code = 'cash'").as_int();
    const std::string end = db->scalar("SELECT v.vdate FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                                       "WHERE v.company_id = 1 AND e.ledger_id = ? ORDER BY v.vdate, v.id "
                                       "LIMIT 1 OFFSET ?",
                                       {cash, kLedgerLines - 1})
                                .as_text();
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("Cash ledger from 2024-04-01 to %s, %d runs, %d drawing threads, load average %.1f\n", end.c_str(),
                runs, layout::page_drawers(), load[0]);

    size_t rows = 0;
    const Figures read = timed(runs, [&] {
        Transaction snapshot(*db, Transaction::Deferred);
        Books books(*db, company);
        LedgerAccount account(books, cash, "2024-04-01", end);
        rows = 0;
        for (;;) {
            const size_t n = account.next_rows(256).size();
            if (n == 0) break;
            rows += n;
        }
    });
    std::printf("  %-22s median %8.1f ms  best %8.1f ms  cpu %8.1f ms  first %8.1f ms  (%zu rows)\n",
                "its rows read alone", read.wall, read.best, read.cpu, read.first, rows);

    std::string bytes;
    const Figures pdf = timed(runs, [&] {
        Transaction snapshot(*db, Transaction::Deferred);
        Books books(*db, company);
        LedgerAccount account(books, cash, "2024-04-01", end);
        bytes = acc_export::ledger_pdf(account, printed);
    });
    std::printf("  %-22s median %8.1f ms  best %8.1f ms  cpu %8.1f ms  first %8.1f ms  (%zu bytes)\n", "its PDF",
                pdf.wall, pdf.best, pdf.cpu, pdf.first, bytes.size());
    getloadavg(load, 3);
    std::printf("load average after: %.1f\n", load[0]);
    if (!write.empty()) std::ofstream(write, std::ios::binary) << bytes;
    db.reset();
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
