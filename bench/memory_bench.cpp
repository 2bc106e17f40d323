// Resident memory of the running program after the pages people open at a
// busy company's year, and after the ledger views of a book of about
// 1,000,000 voucher lines, through the whole application on loopback.
//
// The books are seeded by this process; each set of pages is then opened by a
// fresh child (this program started again with --serve), so the figures are
// the server's own and not those of the seeding. The figures are the child's
// VmRSS read from /proc/self/status once it holds still after each answer
// (the worker gives memory back after it has sent a large answer).
//
//   veldora-memory-bench [year|book|both, default both] [keep: leave the seeded folders]
//
// The target: under 200 MB after the year's pages, and back under 200 MB
// after each ledger view of the big book.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"

extern char** environ;

using namespace vl;

namespace {

constexpr int64_t kVouchers = 416667;  // 2.4 lines each: 1,000,000 lines
constexpr int64_t kParties = 1200;

double rss_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// One GET, then the resident memory once the worker has finished with it.
void open_page(bench::Served& served, const char* what, const std::string& path) {
    auto t0 = std::chrono::steady_clock::now();
    size_t bytes = served.page(path)();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The reading once it holds still (a worker gives memory back after the
    // answer has gone out), for at most two seconds.
    double rss = rss_mib();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double now = rss_mib();
        const bool still = std::abs(now - rss) < 1.0;
        rss = now;
        if (still && i >= 2) break;
    }
    std::printf("%-44s %8.1f ms %10zu bytes   RSS %7.1f MiB\n", what, ms, bytes, rss);
    std::fflush(stdout);
}

std::string year_period() {
    auto year_ago = std::chrono::sys_days(std::chrono::year_month_day(
                        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))) -
                    std::chrono::days(364);
    std::chrono::year_month_day y(year_ago);
    char first[16];
    std::snprintf(first, sizeof first, "%04d-%02u-%02u", int(y.year()), unsigned(y.month()), unsigned(y.day()));
    return std::string("start=") + first + "&end=" + bench::iso_today();
}

// Child: the pages of one set, on the folder the parent seeded.
int serve(const std::string& what, const std::filesystem::path& root) {
    Config cfg = load_config(root / "app");
    auto app = build_app(cfg, BuildOptions{});
    bench::Served served(*app, cfg, 600);
    std::printf("%-44s %30s RSS %7.1f MiB\n", "started", "", rss_mib());
    if (what == "year") {
        const std::string year = year_period();
        const std::string month = bench::iso_today().substr(0, 7);
        auto db = Db::connect(cfg.DATABASE.string());
        const int64_t cash = db->scalar("SELECT id FROM acc_ledgers WHERE company_id = 1 AND code = 'cash'").as_int();
        const int64_t customer = db->scalar("SELECT MIN(id) FROM customers WHERE company_id = 1").as_int();
        db.reset();
        const std::string cash_ledger = "ledger?id=" + std::to_string(cash) + "&" + year;
        open_page(served, "GET /dashboard", "/dashboard");
        open_page(served, "GET /invoices", "/invoices");
        open_page(served, "GET /reports/pending-payments", "/reports/pending-payments");
        open_page(served, "GET /reports (the whole year)", "/reports?" + year);
        open_page(served, "GET Cash ledger (the year)", "/accounting/report/" + cash_ledger);
        open_page(served, "GET Cash ledger PDF (the year)", "/accounting/export/ledger.pdf?" + cash_ledger.substr(7));
        open_page(served, "GET /gst-summary (this month)", "/gst-summary?month=" + month);
        open_page(served, "GET one customer's ledger", "/customers/" + std::to_string(customer) + "/ledger");
    } else {
        auto db = Db::connect(cfg.DATABASE.string());
        const int64_t cash = db->scalar("SELECT id FROM acc_ledgers WHERE company_id = 1 AND code = 'cash'").as_int();
        const int64_t party =
            db->scalar("SELECT MIN(id) FROM acc_ledgers WHERE company_id = 1 AND code LIKE 'debtor:%'").as_int();
        db.reset();
        const std::string year = "start=2025-04-01&end=2026-03-31";
        for (int i = 1; i <= 5; ++i) {
            open_page(served, ("GET Cash ledger, 2025-26, view " + std::to_string(i)).c_str(),
                      "/accounting/report/ledger?id=" + std::to_string(cash) + "&" + year);
            open_page(served, ("GET one party's ledger, 2025-26, view " + std::to_string(i)).c_str(),
                      "/accounting/report/ledger?id=" + std::to_string(party) + "&" + year);
        }
    }
    served.stop();
    std::printf("%-44s %30s RSS %7.1f MiB\n", "server stopped", "", rss_mib());
    return 0;
}

int run_child(const std::string& what, const std::filesystem::path& root) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--serve", what, root.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int phase(const std::string& what, bool keep) {
    auto home = bench::make_home("memory-" + what);
    int code = 0;
    try {
        Config& cfg = home.cfg;
        {
            auto app = build_app(cfg, BuildOptions{});
            auto db = Db::connect(cfg.DATABASE.string());
            if (what == "year") {
                bench::seed_busy_year(*db, cfg.DATA_DIR);
            } else {
                bench::seed_company(*db);
                bench::seed_book(*db, kVouchers, kParties);
                bench::settle(*db);
            }
        }
        std::printf("-- %s --\n", what == "year" ? "a busy year's pages" : "ledger views of a 1,000,000-line book");
        code = run_child(what, home.root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    return bench::finish(home, code, keep);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[1]) == "--serve") {
        try {
            return serve(argv[2], argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench failed: %s\n", e.what());
            return 1;
        }
    }
    const std::string which = argc > 1 ? argv[1] : "both";
    const bool keep = argc > 2 && std::string(argv[2]) == "keep";
    int code = 0;
    if (which == "year" || which == "both") code |= phase("year", keep);
    if (which == "book" || which == "both") code |= phase("book", keep);
    return code;
}
