// Start-up cost of the database check and of init_db: on a new file, and on
// a current file holding 100,000 invoices with three goods rows each. The
// check reads every page once (a quick check) before anything is served. A
// start on a current file does
// metadata reads, the every-start clean-ups (item units and values, suppliers
// of older purchase bills, import notes) and the audit trigger check; only
// the clean-ups read the rows, each in one statement or one pass per table.
//
//   veldora-init_db-bench [--invoices=N] [google benchmark flags]
//   veldora-init_db-bench [--invoices=N] --write-db=FILE
//       only builds that file (for timing the program's start on it) and exits
//
// Peak RSS is reported per benchmark (getrusage, whole process, so it only
// ever rises).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "core/audit/triggers.h"
#include "core/backup/backup.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "core/schema/init_db_steps.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;
fs::path g_large;
long g_invoices = 100000;

double peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

struct Stmt {
    sqlite3_stmt* st = nullptr;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
    ~Stmt() { sqlite3_finalize(st); }
    void text(int i, const std::string& s) { sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_TRANSIENT); }
    void real(int i, double d) { sqlite3_bind_double(st, i, d); }
    void integer(int i, sqlite3_int64 v) { sqlite3_bind_int64(st, i, v); }
    void run() {
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert failed");
        sqlite3_reset(st);
    }
};

// A current file with `n` invoices, their goods and packing rows, customers,
// products and older purchase bills, filled without audit lines (as an import
// of history would leave it).
void build_large_file(const fs::path& file, long n) {
    vl::init_db(file);
    auto db = vl::Db::connect(file.string());
    vl::audit::drop_triggers(*db);
    vl::Transaction tx(*db);
    db->execute("INSERT INTO users (name, email, password_hash, username) VALUES ('Owner', 'o@x.in', 'h', 'owner')");
    db->execute("INSERT INTO companies (user_id, company_name, gst_state) VALUES (1, 'Bench Exports', 'Tamil Nadu')");
    sqlite3* h = db->handle();
    std::mt19937 rng(7);
    {
        Stmt c(h, "INSERT INTO customers (company_id, name, address, country, email) VALUES (1, ?, ?, 'Germany', ?)");
        for (int i = 1; i <= 2000; ++i) {
            c.text(1, "Customer " + std::to_string(i));
            c.text(2, std::to_string(i) + " Hauptstrasse, Hamburg");
            c.text(3, "buyer" + std::to_string(i) + "@example.de");
            c.run();
        }
        Stmt p(
            h,
            "INSERT INTO products (company_id, name, barcode_code, unit, selling_price) VALUES (1, ?, ?, 'meters', ?)");
        for (int i = 1; i <= 5000; ++i) {
            p.text(1, "Fabric " + std::to_string(i));
            char code[32];
            std::snprintf(code, sizeof code, "T%04d%08d", 1, i);
            p.text(2, code);
            p.real(3, 10 + i % 90);
            p.run();
        }
    }
    Stmt inv(h,
             "INSERT INTO invoices (company_id, customer_id, bill_to_name, bill_to_address, invoice_no, invoice_date, "
             "currency, notes, token, port_of_loading, port_of_discharge, marks_nos, packages_kind, payment_terms, "
             "gst_details) VALUES (1, ?, ?, ?, ?, ?, 'USD', ?, ?, 'Chennai', 'Hamburg', 'BX 1-40', '40 bales', 'D.A', "
             "'{\"transport\":{\"mode\":\"1\"}}')");
    Stmt item(h,
              "INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, unit, hsn_code, "
              "taxable_value, gst_rate) VALUES (?, ?, ?, ?, ?, 'meters', '5208', ?, 0)");
    Stmt pack(h,
              "INSERT INTO packing_lines (invoice_id, marks_nos, kind_of_pkgs, description, bundles, net_wt, gross_wt) "
              "VALUES (?, 'BX', 'bales', 'Cotton fabric', 10, 250.5, 262)");
    for (long i = 1; i <= n; ++i) {
        int cust = int(rng() % 2000) + 1;
        inv.integer(1, cust);
        inv.text(2, "Customer " + std::to_string(cust));
        inv.text(3, std::to_string(cust) + " Hauptstrasse, Hamburg");
        inv.text(4, "EXP/" + std::to_string(i));
        char date[16];
        std::snprintf(date, sizeof date, "20%02ld-%02ld-%02ld", 20 + (i % 6), 1 + (i % 12), 1 + (i % 28));
        inv.text(5, date);
        inv.text(6, "Goods of Indian origin. We declare that this invoice shows the actual price of the goods.");
        inv.text(7, "tok" + std::to_string(i));
        inv.run();
        const sqlite3_int64 id = sqlite3_last_insert_rowid(h);
        for (int k = 0; k < 3; ++k) {
            double qty = 100 + int(rng() % 900), price = 2.5 + int(rng() % 40);
            item.integer(1, id);
            item.integer(2, sqlite3_int64(rng() % 5000) + 1);
            item.text(3, "Cotton fabric, dyed, 58 inch width");
            item.real(4, qty);
            item.real(5, price);
            item.real(6, qty * price);
            item.run();
        }
        pack.integer(1, id);
        pack.run();
    }
    tx.commit();
    db.reset();
    vl::init_db(file);  // puts the triggers back: the state a start finds
}

void BM_InitDbFreshFile(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        auto file = g_dir / ("fresh-" + std::to_string(n++) + ".db");
        vl::init_db(file);
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_InitDbCurrentLargeFile(benchmark::State& state) {
    for (auto _ : state) vl::init_db(g_large);
    state.counters["invoices"] = double(g_invoices);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

// The every-start steps that read rows, one by one, rolled back after each run.
void BM_EveryStartStep(benchmark::State& state) {
    auto db = vl::Db::connect(g_large.string());
    for (auto _ : state) {
        vl::Transaction tx(*db);  // never committed: each run leaves the file as it was
        switch (state.range(0)) {
            case 0:
                vl::init_steps::clean_import_notes(*db);
                break;
            case 1:
                vl::init_steps::link_purchase_bill_suppliers(*db);
                break;
            case 2:
                vl::init_steps::add_columns(*db);
                break;  // metadata reads and the item clean-ups
            case 3:
                vl::audit::ensure(*db);
                break;
        }
    }
    static const char* names[] = {"import notes", "purchase-bill suppliers", "column additions + item clean-ups",
                                  "audit trigger check"};
    state.SetLabel(names[state.range(0)]);
}

// The start-up database check the launcher runs before the schema set-up and
// before the first page is served: a quick check of every page of the file.
void BM_StartupCheckLargeFile(benchmark::State& state) {
    vl::BackupPlaces places{g_large, g_dir / "Backups"};
    for (auto _ : state)
        if (vl::check_database_on_start(places)) state.SkipWithError("the file was taken for damaged");
    state.counters["invoices"] = double(g_invoices);
    state.counters["mb"] = double(fs::file_size(g_large)) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_StartupCheckLargeFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InitDbFreshFile)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_InitDbCurrentLargeFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EveryStartStep)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    fs::path write_to;
    for (int i = 1; i < argc; ++i) {
        bool ours = false;
        if (std::strncmp(argv[i], "--invoices=", 11) == 0) {
            g_invoices = std::atol(argv[i] + 11);
            ours = true;
        } else if (std::strncmp(argv[i], "--write-db=", 11) == 0) {
            write_to = argv[i] + 11;
            ours = true;
        }
        if (ours) {
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    if (!write_to.empty()) {
        if (fs::exists(write_to)) {
            std::fprintf(stderr, "%s already exists\n", write_to.c_str());
            return 1;
        }
        if (write_to.has_parent_path()) fs::create_directories(write_to.parent_path());
        build_large_file(write_to, g_invoices);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    g_dir = fs::temp_directory_path() / ("veldora-initdb-bench-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    g_large = g_dir / "large.db";
    auto t0 = std::chrono::steady_clock::now();
    build_large_file(g_large, g_invoices);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "built %ld invoices (%.1f MB) in %.1f s\n", g_invoices,
                 double(fs::file_size(g_large)) / (1024.0 * 1024.0), secs);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!std::getenv("VELDORA_BENCH_KEEP")) fs::remove_all(g_dir, ec);
    return 0;
}
