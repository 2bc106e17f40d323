// The everyday pages at a busy company's size, measured from outside as a
// person meets them: the real program (`veldora --headless`) started on a
// seeded data folder, a signed-in browser opening the company through the
// company switch, and each page asked for over HTTP. For each row: the median
// and 99th percentile of the requests (after one warm-up request), the page's
// bytes, the server's processor time per request and the machine's load
// average (one minute) when the row was done, since a busy machine stretches
// the clock figures; then the server's resident memory (VmRSS) once the pages
// are done.
//
// Four data folders, each served by its own start of the program:
//   - the busy year (bench support's seed_busy_year: 30,000 invoices, 6,000
//     sales bills, 50,000 payments, 3,000 purchases, 1,200 expenses, the
//     books rebuilt): the dashboard, the invoice list, the pending payments,
//     the business report of the whole year, the owner's live cards and the
//     home page and the dashboard in English, Tamil and Hindi; then saves of a 20-row invoice
//     by one client and by four at once;
//   - a book of 1,000,000 voucher lines (seed_book, as big_book_bench makes
//     it): the ledger report of Cash up to its 50,000th line and its PDF,
//     a party's and Cash's ledger for the year 2025-26, and the trial
//     balance of the year 2025-26;
//   - a company of 120,000 invoices (seed_gst_year, as gst_summary_bench
//     makes it): one month's GST summary;
//   - 100,000 documents never posted (seed_documents, as books_bench makes
//     them): the first accounting page, which rebuilds the books in full,
//     timed once, and the same page on clean books.
// The day's backup is marked as made in each folder, so no backup runs
// beside the measured pages.
//
//   veldora-busy-year-bench [--runs N (20)] [--saves N (100)] [--quick] [--only PART | --book] [--keep]
//                           [--rows TEXT] [--folder DIR] [--program PATH] [--bodies DIR]
//
// --quick measures the busy year only (no 1,000,000-line book, no GST year,
// no 100,000-document rebuild); --only measures one of the four folders
// (busy, book, gst or rebuild; --book is --only book). --keep leaves the data
// folders for a closer look.
//
// For a closer look at one busy-year page (the other folders are then left
// out unless --only names one): --rows measures only the rows (the busy
// year's, or with --only book the book's)
// whose name holds TEXT (e.g. --rows /reports; "saves" names the
// invoice saves); --folder seeds the busy year once into DIR and uses it as
// it is on later runs (left in place; the saves would grow it, so they are
// measured only when asked for by --rows); with --only book, gst or rebuild
// it does the same for that folder (the rebuild's documents are kept as
// seeded, never posted, and each run starts from a copy of them);
// --program measures another build of the program (before and after pairs
// taken at the same moment); --bodies writes each page measured, as last
// answered, into DIR (page-1.html, ... for the busy year; book-1, ... and
// rebuild-1, ... for those folders) to compare two builds' pages byte for
// byte.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/bench_support.h"
#include "core/backup/backup.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/numbering/numbering.h"
#include "core/schema/init_db.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kBookVouchers = 416667;  // 2.4 lines each: 1,000,000 lines
constexpr int64_t kBookParties = 1200;
constexpr int64_t kLedgerLines = 50000;

struct Options {
    int runs = 20;
    int saves = 100;
    bool quick = false;
    bool keep = false;
    std::string only;  // one folder's rows only: busy, book, gst or rebuild
    std::string rows;  // the busy year's rows whose name holds this only
    std::string folder;  // the busy year's data folder, seeded once and kept
    std::string program;  // the program measured, when not the one beside the bench
    std::string bodies;   // a folder receiving each busy-year page as last answered
    bool wants(const char* part) const { return only.empty() ? (!quick || part == std::string("busy")) : only == part; }
    bool wants_row(const std::string& what) const { return rows.empty() || what.find(rows) != std::string::npos; }
};

double secs_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Every line of the closing table, kept to print again at the end.
std::vector<std::string> g_table;

void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_table.emplace_back(buf);
    std::printf("%s\n", buf);
    std::fflush(stdout);
}

void heading(const std::string& what) {
    line("%s", "");
    line("%s", what.c_str());
    line("  %-52s %9s %9s %11s %12s %6s", "row", "p50 ms", "p99 ms", "bytes", "server cpu", "load");
}

// The machine's load average over the last minute.
double load_now() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

// One row: `runs` requests of the page after a warm-up one.
void row(const bench::Program& prog, const std::string& what, int runs, const std::function<size_t()>& page) {
    const double cpu0 = prog.cpu_ms();
    const bench::Timing t = bench::measure(runs, page);
    const double cpu = (prog.cpu_ms() - cpu0) / (runs + 1);
    line("  %-52s %9.1f %9.1f %11zu %9.1f ms %6.1f", what.c_str(), t.median_ms, t.p99_ms, t.bytes, cpu, load_now());
}

void memory(const bench::Program& prog, const char* when) {
    line("  server resident memory %s: %.0f MiB (peak %.0f MiB)", when, prog.rss_mib(), prog.peak_mib());
}

// A data folder of its own, the database made as a first start makes it,
// and the day's backup marked as made; removed at the end of its scope
// unless kept.
struct Folder {
    static constexpr const char* kSeededMark = "seeded";
    bench::Home home;
    bool keep;
    bool seeded = false;  // a kept folder of an earlier run, its data already in place
    Folder(const std::string& name, bool keep_it) : home(bench::make_home(name)), keep(keep_it) {
        make_db();
        mark_backup();
    }
    // The folder `dir`, made on first use and always kept.
    explicit Folder(const std::filesystem::path& dir) : home(bench::make_home_at(dir)), keep(true) {
        seeded = std::filesystem::exists(dir / kSeededMark);
        if (!seeded) make_db();
        mark_backup();
    }
    void mark_seeded() const { std::ofstream(home.root / kSeededMark) << "seeded\n"; }

private:
    void make_db() {
        std::filesystem::create_directories(home.cfg.DATABASE.parent_path());
        init_db(home.cfg.DATABASE, {}, fresh_layout_image());
    }
    void mark_backup() {
        const auto now = std::chrono::system_clock::now();
        update_backup_settings(backup_places(home.cfg), [&](nlohmann::json& s) {
            s["last_backup"] = local_time_text(now, "%Y-%m-%dT%H:%M:%S");
        });
    }

public:
    ~Folder() {
        if (keep) {
            std::printf("kept %s\n", home.root.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(home.root, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

std::string iso(std::chrono::sys_days d) {
    std::chrono::year_month_day y(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(y.year()), unsigned(y.month()), unsigned(y.day()));
    return buf;
}

// Percentiles of a sorted list.
double pct(const std::vector<double>& ms, double p) {
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))];
}

// `clients` browsers each saving `each` invoices one after another, all at once.
std::vector<double> saves(const bench::Home& home, Db& db, const bench::Program& prog, int clients, int each,
                          int64_t product, long* failures) {
    std::vector<std::unique_ptr<bench::Browser>> browsers;
    for (int c = 0; c < clients; ++c) browsers.push_back(bench::sign_in(home.cfg.SECRET_KEY, db, prog.port(), 1, 1));
    std::vector<std::vector<double>> ms(static_cast<size_t>(clients));
    std::vector<long> failed(static_cast<size_t>(clients), 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            auto& b = *browsers[size_t(c)];
            for (int i = 0; i < each; ++i) {
                auto form = bench::invoice_form(b.csrf(), product);
                const auto t0 = Clock::now();
                const int status = b.post("/invoices/new", std::move(form));
                ms[size_t(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (status != 302) ++failed[size_t(c)];
            }
        });
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& m : ms) all.insert(all.end(), m.begin(), m.end());
    std::sort(all.begin(), all.end());
    *failures = 0;
    for (long f : failed) *failures += f;
    return all;
}

void busy_year(const Options& o) {
    std::unique_ptr<Folder> kept_folder = o.folder.empty()
                                              ? std::make_unique<Folder>("busy-year-bench", o.keep)
                                              : std::make_unique<Folder>(std::filesystem::path(o.folder));
    const Folder& folder = *kept_folder;
    const bench::Home& home = folder.home;
    auto db = Db::connect(home.cfg.DATABASE.string());
    int64_t product = 0;
    if (folder.seeded) {
        product = db->scalar("SELECT id FROM products WHERE company_id = 1 AND barcode_code = 'TB1'").as_int();
        std::printf("using the busy year seeded in %s\n", home.root.c_str());
    } else {
        bench::seed_busy_year(*db, home.cfg.DATA_DIR);
        // What the invoice form needs of the company, as the save bench has it,
        // and a product with stock for every row that names one.
        Transaction tx(*db);
        db->execute("UPDATE companies SET gst_state = 'Tamil Nadu', domestic_short_name = 'DOM' WHERE id = 1");
        db->execute("INSERT INTO products (company_id, name, unit, opening_stock, barcode_code) VALUES "
                    "(1, 'Cotton Towel', 'pcs', 100000000, 'TB1')");
        product = db->last_insert_id();
        // The tour stays out of the way of the measured pages.
        db->exec_script("CREATE TABLE IF NOT EXISTS app_flags (user_id INTEGER NOT NULL, flag TEXT NOT NULL, "
                        "value TEXT NOT NULL DEFAULT '', PRIMARY KEY (user_id, flag))");
        db->execute("INSERT INTO app_flags (user_id, flag, value) VALUES (1, 'tour_done', '1')");
        tx.commit();
        if (!o.folder.empty()) folder.mark_seeded();
    }
    bench::Program prog(o.program);
    auto b = bench::sign_in(home.cfg.SECRET_KEY, *db, prog.port(), 1, 1);
    // An earlier run in the same folder may have left another language chosen.
    if (folder.seeded && b->post("/language", {{"language", "en"}}) != 302)
        throw std::runtime_error("choosing en was refused");
    const auto today = std::chrono::sys_days(bill_numbers::today());
    const std::string year = "start=" + iso(today - std::chrono::days(364)) + "&end=" + iso(today);
    heading("busy year: 30,000 invoices, 6,000 sales bills, 50,000 payments (program started in " +
            std::to_string(int(prog.start_ms())) + " ms)");
    int measured = 0;
    auto page = [&](const std::string& what, const std::string& path) {
        if (!o.wants_row(what)) return;
        row(prog, what, o.runs, b->page(path));
        ++measured;
        if (!o.bodies.empty())
            std::ofstream(std::filesystem::path(o.bodies) / ("page-" + std::to_string(measured) + ".html"),
                          std::ios::binary)
                << b->get(path).body;
    };
    page("GET /dashboard", "/dashboard");
    page("GET /invoices (first page: 200 of 30,000 rows)", "/invoices");
    page("GET /invoices?page=75 (a middle page)", "/invoices?page=75");
    page("GET /reports/pending-payments", "/reports/pending-payments");
    page("GET /reports/pending-payments?page=20", "/reports/pending-payments?page=20");
    page("GET /bills/sales (first page of 6,000 bills)", "/bills/sales");
    page("GET /purchases (first page of 3,000 entries)", "/purchases");
    page("GET /customers (first page)", "/customers");
    page("GET /reports (the whole year)", "/reports?" + year);
    page("GET /home/live (owner)", "/home/live");
    // The home page and the dashboard in each language: a page in Tamil or
    // Hindi should cost about what the English one does.
    for (const char* lang : {"en", "ta", "hi"}) {
        const std::string menu = std::string("GET /menu (") + lang + ")";
        const std::string dashboard = std::string("GET /dashboard (") + lang + ")";
        if (!o.wants_row(menu) && !o.wants_row(dashboard)) continue;
        if (int status = b->post("/language", {{"language", lang}}); status != 302)
            throw std::runtime_error(std::string("choosing ") + lang + " answered " + std::to_string(status));
        if (o.wants_row(menu)) row(prog, menu, o.runs, b->page("/menu"));
        if (o.wants_row(dashboard)) row(prog, dashboard, o.runs, b->page("/dashboard"));
    }
    memory(prog, "after these pages");

    // The saves grow the company: in a kept folder only when asked for.
    if (o.rows.empty() ? o.folder.empty() : o.wants_row("POST /invoices/new saves")) {
        long failures = 0;
        b->post("/invoices/new", bench::invoice_form(b->csrf(), product));  // warm
        auto one = saves(home, *db, prog, 1, o.saves, product, &failures);
        line("  %-52s %9.1f %9.1f %11s %12s %6.1f", "POST /invoices/new, 20 rows, 1 client (p50, p99)",
             pct(one, 0.5), pct(one, 0.99), "", failures ? "FAILURES" : "", load_now());
        auto four = saves(home, *db, prog, 4, std::max(1, o.saves / 4), product, &failures);
        line("  %-52s %9.1f %9.1f %11s %12s %6.1f", "POST /invoices/new, 20 rows, 4 clients (p50, p99)",
             pct(four, 0.5), pct(four, 0.99), "", failures ? "FAILURES" : "", load_now());
        line("  invoices in the company after the saves: %lld",
             (long long)db->scalar("SELECT COUNT(*) FROM invoices WHERE company_id = 1").as_int());
        memory(prog, "after the saves");
    }
    prog.stop();
}

// The folder of one part: `name` in the temp folder, or the one --folder names, kept.
std::unique_ptr<Folder> folder_of(const Options& o, const char* name) {
    return o.folder.empty() ? std::make_unique<Folder>(name, o.keep)
                            : std::make_unique<Folder>(std::filesystem::path(o.folder));
}

// The page a row measured, as last answered, written to the --bodies folder.
void keep_body(const Options& o, bench::Browser& b, const std::string& name, const std::string& path) {
    if (o.bodies.empty()) return;
    std::ofstream(std::filesystem::path(o.bodies) / name, std::ios::binary) << b.get(path).body;
}

void big_book(const Options& o) {
    const auto kept_folder = folder_of(o, "big-book-pages-bench");
    const Folder& folder = *kept_folder;
    const bench::Home& home = folder.home;
    auto db = Db::connect(home.cfg.DATABASE.string());
    auto t0 = Clock::now();
    if (!folder.seeded) {
        bench::seed_company(*db);
        bench::seed_book(*db, kBookVouchers, kBookParties);
        bench::settle(*db);
        if (!o.folder.empty()) folder.mark_seeded();
    }
    const int64_t lines = db->scalar("SELECT COUNT(*) FROM acc_entries").as_int();
    std::printf("%s a book of %lld lines in %.1f s\n", folder.seeded ? "found" : "seeded", (long long)lines,
                secs_since(t0));
    const int64_t cash = db->scalar("SELECT id FROM acc_ledgers WHERE company_id = 1 AND code = 'cash'").as_int();
    const int64_t party =
        db->scalar("SELECT MIN(id) FROM acc_ledgers WHERE company_id = 1 AND code LIKE 'debtor:%'").as_int();
    // The Cash ledger from 1 April 2024 to the day its 50,000th line falls on.
    const std::string end = db->scalar("SELECT v.vdate FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                                       "WHERE v.company_id = 1 AND e.ledger_id = ? ORDER BY v.vdate, v.id "
                                       "LIMIT 1 OFFSET ?",
                                       {cash, kLedgerLines - 1})
                                .as_text();
    const int64_t cash_lines = db->scalar("SELECT COUNT(*) FROM acc_entries e JOIN acc_vouchers v ON v.id = "
                                          "e.voucher_id WHERE e.ledger_id = ? AND v.vdate BETWEEN '2024-04-01' AND ?",
                                          {cash, end})
                                   .as_int();
    bench::Program prog(o.program);
    auto b = bench::sign_in(home.cfg.SECRET_KEY, *db, prog.port(), 1, 1);
    heading("book of " + std::to_string(lines) + " lines (program started in " + std::to_string(int(prog.start_ms())) +
            " ms)");
    const std::string led = "id=" + std::to_string(cash) + "&start=2024-04-01&end=" + end;
    int measured = 0;
    auto page = [&](const std::string& what, const std::string& path, const char* kind) {
        if (!o.wants_row(what)) return;
        row(prog, what, o.runs, b->page(path));
        keep_body(o, *b, "book-" + std::to_string(++measured) + kind, path);
    };
    page("ledger of Cash, " + std::to_string(cash_lines) + " lines (page)", "/accounting/report/ledger?" + led,
         ".html");
    // The ledger is shown 200 rows a page: a page in the middle and the last
    // (a page past the end shows the last one).
    const std::string middle = std::to_string((cash_lines + 1) / 200 / 2 + 1);
    page("ledger of Cash, page " + middle, "/accounting/report/ledger?" + led + "&page=" + middle, ".html");
    page("ledger of Cash, last page", "/accounting/report/ledger?" + led + "&page=100000", ".html");
    page("ledger of Cash, " + std::to_string(cash_lines) + " lines (PDF)", "/accounting/export/ledger.pdf?" + led,
         ".pdf");
    page("a party's ledger, year 2025-26",
         "/accounting/report/ledger?id=" + std::to_string(party) + "&start=2025-04-01&end=2026-03-31", ".html");
    page("ledger of Cash, year 2025-26",
         "/accounting/report/ledger?id=" + std::to_string(cash) + "&start=2025-04-01&end=2026-03-31", ".html");
    page("trial balance, year 2025-26", "/accounting/report/trial_balance?start=2025-04-01&end=2026-03-31", ".html");
    memory(prog, "after these views");
    prog.stop();
}

void gst_year(const Options& o) {
    const auto kept_folder = folder_of(o, "gst-year-bench");
    const Folder& folder = *kept_folder;
    const bench::Home& home = folder.home;
    auto db = Db::connect(home.cfg.DATABASE.string());
    auto t0 = Clock::now();
    if (!folder.seeded) {
        bench::seed_gst_year(*db);
        bench::settle(*db);
        if (!o.folder.empty()) folder.mark_seeded();
    }
    const int64_t month = db->scalar("SELECT COUNT(*) FROM invoices WHERE invoice_date LIKE '2026-11-%'").as_int();
    std::printf("%s 120,000 invoices in %.1f s\n", folder.seeded ? "found" : "seeded", secs_since(t0));
    bench::Program prog(o.program);
    auto b = bench::sign_in(home.cfg.SECRET_KEY, *db, prog.port(), 1, 1);
    heading("company of 120,000 invoices (program started in " + std::to_string(int(prog.start_ms())) + " ms)");
    row(prog, "GST monthly summary, 2026-11 (" + std::to_string(month) + " invoices)", o.runs,
        b->page("/gst-summary?month=2026-11"));
    memory(prog, "after the summary");
    prog.stop();
}

void documents(const Options& o) {
    const auto kept_folder = folder_of(o, "rebuild-bench");
    const Folder& folder = *kept_folder;
    const bench::Home& home = folder.home;
    // A kept folder holds the documents as seeded, never posted: each run starts from a copy.
    const std::filesystem::path& file = home.cfg.DATABASE;
    const std::filesystem::path never_posted = home.root / "never-posted.db";
    if (folder.seeded) {
        for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(file.string() + side);
        std::filesystem::copy_file(never_posted, file, std::filesystem::copy_options::overwrite_existing);
    }
    auto db = Db::connect(file.string());
    auto t0 = Clock::now();
    if (!folder.seeded) {
        bench::seed_documents(*db);
        bench::settle(*db);
        if (!o.folder.empty()) {
            std::filesystem::copy_file(file, never_posted, std::filesystem::copy_options::overwrite_existing);
            folder.mark_seeded();
        }
    }
    const int n = int(db->scalar("SELECT (SELECT COUNT(*) FROM invoices) + (SELECT COUNT(*) FROM sales_bills) + "
                                 "(SELECT COUNT(*) FROM purchase_entries) + (SELECT COUNT(*) FROM customer_payments) + "
                                 "(SELECT COUNT(*) FROM supplier_payments) + (SELECT COUNT(*) FROM expenses) + "
                                 "(SELECT COUNT(*) FROM gst_notes)")
                          .as_int());
    std::printf("%s %d documents in %.1f s\n", folder.seeded ? "found" : "seeded", n, secs_since(t0));
    bench::Program prog(o.program);
    auto b = bench::sign_in(home.cfg.SECRET_KEY, *db, prog.port(), 1, 1);
    heading(std::to_string(n) + " documents, books never posted (program started in " +
            std::to_string(int(prog.start_ms())) + " ms)");
    const double cpu0 = prog.cpu_ms();
    auto page = b->page("/accounting");
    t0 = Clock::now();
    const size_t bytes = page();
    const double first = secs_since(t0) * 1000;
    line("  %-52s %9.1f %9s %11zu %9.1f ms %6.1f", "GET /accounting, full books rebuild (one run)", first, "", bytes,
         prog.cpu_ms() - cpu0, load_now());
    line("    vouchers %lld, lines %lld",
         (long long)db->scalar("SELECT COUNT(*) FROM acc_vouchers WHERE company_id = 1").as_int(),
         (long long)db->scalar("SELECT COUNT(*) FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                               "WHERE v.company_id = 1")
             .as_int());
    row(prog, "GET /accounting, clean books", o.runs, page);
    keep_body(o, *b, "rebuild-1.html", "/accounting");
    memory(prog, "after the rebuild");
    prog.stop();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) o.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--saves" && i + 1 < argc) o.saves = std::max(4, std::atoi(argv[++i]));
        else if (a == "--quick") o.quick = true;
        else if (a == "--book") o.only = "book";
        else if (a == "--keep") o.keep = true;
        else if (a == "--only" && i + 1 < argc) o.only = argv[++i];
        else if (a == "--rows" && i + 1 < argc) o.rows = argv[++i];
        else if (a == "--folder" && i + 1 < argc) o.folder = std::filesystem::absolute(argv[++i]).string();
        else if (a == "--program" && i + 1 < argc) o.program = std::filesystem::absolute(argv[++i]).string();
        else if (a == "--bodies" && i + 1 < argc) o.bodies = std::filesystem::absolute(argv[++i]).string();
        else {
            std::fprintf(stderr,
                         "usage: veldora-busy-year-bench [--runs N] [--saves N] [--quick] [--only PART | --book] [--keep]\n"
                         "                               [--rows TEXT] [--folder DIR] [--program PATH] [--bodies DIR]\n");
            return 2;
        }
    }
    // A closer look at the busy year leaves the other folders out.
    if ((!o.rows.empty() || !o.folder.empty()) && o.only.empty()) o.only = "busy";
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const auto t0 = Clock::now();
    int code = 0;
    try {
        if (o.wants("busy")) busy_year(o);
        if (o.wants("book")) big_book(o);
        if (o.wants("gst")) gst_year(o);
        if (o.wants("rebuild")) documents(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    double after[3] = {0, 0, 0};
    getloadavg(after, 3);
    std::printf("\n==== %d requests a row after one warm-up; load average %.1f before, %.1f after; %.0f s in all\n",
                o.runs, load[0], after[0], secs_since(t0));
    for (const auto& l : g_table) std::printf("%s\n", l.c_str());
    return code;
}
