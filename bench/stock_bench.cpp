// Time per request and peak memory of the product list and the stock pages
// on a large company: 10,000 products and 1,000,000 stock movements written
// by 160,000 invoices and 40,000 purchase entries over two financial years,
// through the whole application on loopback. Each figure is also given for
// the store call alone (the SQL), so a slow page shows where its time goes.
//
//   veldora-stock-bench [requests per page, default 5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/web/app.h"
#include "core/web/util.h"
#include "records/products/product_store.h"
#include "documents/stock/stock_reports.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProducts = 10000;
constexpr int kMovements = 1000000;
// Sets the number of documents: 1,000,000 / 5 = 200,000. The statement that writes the movements
// has this 5 in its text as i / 5, so the two must change together.
constexpr int kRowsPerDocument = 5;

// Reads the VmRSS line, whose figure is in kB: atof starts after the six characters of the name
// and skips the blanks, so 204800 kB gives 200. Without such a line the result is 0.
double resident_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Needs empty tables, since later rows name user 1, company 1 and supplier 1 by number. Movement
// i, from 0, belongs to document i / 5: rows 0 to 4 to invoice 1, and row 800,000 to purchase 1,
// as the 160,000 invoices come first. Its product is i * 104729 % 10000 + 1, a step that shares no
// factor with 10,000, so the five rows of a document name five products.
void seed(Db& db) {
    auto t0 = Clock::now();
    Transaction tx(db);
    db.execute("INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
    db.execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Bench Traders')");
    db.execute("INSERT INTO suppliers (company_id, name) VALUES (1, 'Ravi Mills')");
    // 7919 shares no factor with 10,000, so i * 7919 % 10000 + 1 gives each number once, in mixed
    // order: row 1 is Product 07920. The names therefore don't follow the ids.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO products (company_id, name, category, unit, opening_stock, min_stock, purchase_price, "
        "selling_price, barcode_code, hsn_code) "
        "SELECT 1, 'Product ' || printf('%05d', (i * 7919) % ? + 1), 'Group ' || (i % 40), 'pcs', 2000, i % 9 * 40, "
        "10 + i % 50 + 0.25, 15 + i % 50, 'T0001' || printf('%010d', i), printf('%04d', 5200 + i % 100) FROM n",
        {kProducts, kProducts});
    // 200,000 documents, of which 200,000 * 4 / 5 = 160,000 are invoices and the other 40,000
    // purchases.
    int documents = kMovements / kRowsPerDocument;
    int invoices = documents * 4 / 5;
    // The dates run from 2025-04-01 by i % 730 days, so the last is 2027-03-31 and both financial
    // years are filled.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoices (id, company_id, invoice_no, invoice_date, bill_to_name, token) "
        "SELECT i, 1, 'EXP/' || i, date('2025-04-01', '+' || (i % 730) || ' days'), 'Buyer ' || (i % 500), "
        "'tok' || i FROM n",
        {invoices});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO purchase_entries (id, company_id, supplier_id, purchase_no, purchase_date) "
        "SELECT i, 1, 1, 'P/' || i, date('2025-04-01', '+' || (i % 730) || ' days') FROM n",
        {documents - invoices});
    // Five rows per document, each of another product; inflows from the purchases.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO stock_movements (company_id, product_id, source_type, source_id, source_line_id, "
        "quantity_delta) "
        "SELECT 1, (i * 104729) % ? + 1, CASE WHEN i / 5 < ? THEN 'invoice' ELSE 'purchase_entry' END, "
        "CASE WHEN i / 5 < ? THEN i / 5 + 1 ELSE i / 5 - ? + 1 END, i, "
        "CASE WHEN i / 5 < ? THEN -(1 + i % 3) ELSE 4 + i % 5 END FROM n",
        {kMovements, kProducts, invoices, invoices, invoices, invoices});
    tx.commit();
    // Run on the full tables, so that SQLite's planner has their statistics when the pages are
    // timed.
    db.exec_script("ANALYZE");
    std::printf("seeded %d products, %d invoices, %d purchase entries, %d movements in %.1f s\n", kProducts, invoices,
                documents - invoices, kMovements, std::chrono::duration<double>(Clock::now() - t0).count());
}

struct Timing {
    // min_ms starts far above a real time so that the first run replaces it.
    double min_ms = 1e18, avg_ms = 0, max_ms = 0, peak_mib = 0;
    size_t bytes = 0;
};

Timing measure(int runs, const std::function<size_t()>& once) {
    Timing t;
    // The peak is lowered to the present use before base is read, so peak less base is what the
    // runs added. No warming call is made: a slow first run counts in the average and the maximum.
    bench::reset_peak();
    double base = resident_mib();
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        // The length of the body for a page, but a number of rows or godowns for a store call; the
        // last run's value is kept.
        t.bytes = once();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        total += ms;
        t.min_ms = std::min(t.min_ms, ms);
        t.max_ms = std::max(t.max_ms, ms);
    }
    t.avg_ms = total / runs;
    t.peak_mib = bench::peak_mib() - base;
    return t;
}

void report(const char* what, const Timing& t) {
    std::printf("%-44s min %8.1f ms  avg %8.1f ms  max %8.1f ms  peak +%6.1f MiB  %9zu bytes\n", what, t.min_ms,
                t.avg_ms, t.max_ms, t.peak_mib, t.bytes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // At least one run, as measure divides by it; atoi gives 0 for text that is no number, which
    // also becomes 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto home = bench::make_home("stock-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        // Built before the seeding, which fills tables but creates none.
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            seed(*db);
        }
        std::printf("database file: %.0f MiB\n", double(std::filesystem::file_size(cfg.DATABASE)) / 1048576.0);

        // The store calls alone, on a connection of their own.
        {
            auto db = Db::connect(cfg.DATABASE.string());
            report("store: products with stock on hand", measure(runs, [&] {
                       return product_store::list_active(*db, 1).size();
                   }));
            stock::Period year{"2026-04-01", "2027-03-31"};
            report("store: stock summary (financial year)", measure(runs, [&] {
                       return stock::stock_summary(*db, 1, year, "", false).rows.size();
                   }));
            report("store: godown stock", measure(runs, [&] {
                       return stock::godown_stock(*db, 1, "2027-03-31").godowns.size();
                   }));
            report("store: item register (one item)", measure(runs, [&] {
                       return stock::item_register(*db, 1, 4242, year)->lines.size();
                   }));
        }

        // Signs in as user 1 in company 1, so it must follow the seeding.
        bench::Served served(*app, cfg);
        report("GET /products", measure(runs, served.page("/products")));
        report("GET /stock (financial year)", measure(runs, served.page("/stock?start=2026-04-01&end=2027-03-31")));
        report("GET /stock?low=1", measure(runs, served.page("/stock?start=2026-04-01&end=2027-03-31&low=1")));
        // Ten seeded names hold this text, Product 00420 to Product 00429.
        report("GET /stock?q=Product 0042", measure(runs, served.page("/stock?q=Product+0042")));
        report("GET /stock.xlsx", measure(runs, served.page("/stock.xlsx?start=2026-04-01&end=2027-03-31")));
        report("GET /stock/godowns", measure(runs, served.page("/stock/godowns?end=2027-03-31")));
        report("GET /stock/item/4242", measure(runs, served.page("/stock/item/4242?start=2025-04-01&end=2027-03-31")));
        served.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    // The app, the server and the connections were local to the try block and are already
    // destroyed here, also after an exception; the log is closed next and the folder goes last.
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home.root, ec);
    return code;
}
