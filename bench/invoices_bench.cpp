// Time per request of the invoice list on a company with 10,000 invoices
// (three goods rows each, export and domestic, a few cancelled), through the
// whole application on loopback: median, 99th percentile and worst of each
// page, the processor time it took, and the same for the list query alone,
// so a slow page shows where its time goes. The aim for the full list is a
// 99th percentile under 50 ms.
//
//   veldora-invoices-bench [requests per page, default 200]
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
#include "core/auth/security.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/web/util.h"
#include "records/invoices/invoice_store.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kInvoices = 10000;
constexpr int kRowsPerInvoice = 3;

void seed(Db& db) {
    auto t0 = Clock::now();
    bench::seed_owner(db, "Bench Exports");
    bench::seed_buyers(db, 200);
    Transaction tx(db);
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoices (id, company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
        "bill_to_name, freight, insurance, round_off, status, token) "
        "SELECT i, 1, CASE WHEN i % 4 = 0 THEN NULL ELSE i % 200 + 1 END, "
        "CASE WHEN i % 3 = 0 THEN 'domestic' ELSE 'export' END, "
        "CASE WHEN i % 3 = 0 THEN 'TN/' ELSE 'EXP/' END || i || '/26-27', "
        "date('2025-04-01', '+' || (i % 730) || ' days'), CASE WHEN i % 3 = 0 THEN 'INR' ELSE 'USD' END, "
        "'Buyer ' || (i % 500), i % 7 * 2.5, 0, 0.25, CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'unpaid' END, "
        "'tok' || i FROM n",
        {kInvoices});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, cgst_amount, "
        "sgst_amount, igst_amount, gst_rate) "
        "SELECT i / ? + 1, 'Goods ' || i, 1 + i % 9, 10.25, (1 + i % 9) * 10.25, 0, 0, "
        "round((1 + i % 9) * 10.25 * 0.18, 2), 18 FROM n",
        {kInvoices * kRowsPerInvoice, kRowsPerInvoice});
    tx.commit();
    bench::settle(db);
    std::printf("seeded %d invoices with %d goods rows in %.1f s\n", kInvoices, kInvoices * kRowsPerInvoice,
                std::chrono::duration<double>(Clock::now() - t0).count());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    auto home = bench::make_home("invoices-bench");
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
            bench::report("store: invoice list (all)", bench::measure(runs, [&] { return invoice_store::list(*db, 1).size(); }));
        }

        bench::Served served(*app, cfg);
        bench::report("GET /invoices (10,000 rows)", bench::measure(runs, served.page("/invoices")));
        bench::report("GET /invoices?type=domestic", bench::measure(runs, served.page("/invoices?type=domestic")));
        bench::report("GET /invoices?status=cancelled", bench::measure(runs, served.page("/invoices?status=cancelled")));
        bench::report("GET /invoices/4242", bench::measure(runs, served.page("/invoices/4242")));
        served.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home.root, ec);
    return code;
}
