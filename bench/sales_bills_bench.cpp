// Time per request of the sales bill list on a company with 10,000 sales
// bills (two item rows each, a few cancelled, older single-item bills among
// them) and 5,000 receipts naming them, through the whole application on
// loopback: median, 99th percentile and worst of each page, the processor
// time it took, and the same for the store's list alone (totals included),
// so a slow page shows where its time goes.
//
//   veldora-sales-bills-bench [requests per page, default 100]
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
#include "records/sales_bills/sales_bill_store.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBills = 10000;
constexpr int kRowsPerBill = 2;

void seed(Db& db) {
    auto t0 = Clock::now();
    bench::seed_owner(db, "Bench Traders");
    bench::seed_buyers(db, 200);
    Transaction tx(db);
    // Every tenth bill is an older single-item bill with typed tax rows.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, status, "
        "grand_total, round_off, quantity, unit_price, other_charges, taxes_json) "
        "SELECT i, 1, CASE WHEN i % 4 = 0 THEN NULL ELSE i % 200 + 1 END, 'SB-' || i, "
        "date('2025-04-01', '+' || (i % 730) || ' days'), 'INR', "
        "CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'unpaid' END, "
        "CASE WHEN i % 10 = 0 THEN NULL ELSE 1000 + i END, 0, "
        "CASE WHEN i % 10 = 0 THEN 2 ELSE 0 END, CASE WHEN i % 10 = 0 THEN 50 ELSE 0 END, "
        "CASE WHEN i % 10 = 0 THEN 10 ELSE 0 END, "
        "CASE WHEN i % 10 = 0 THEN '[{\"name\": \"CGST\", \"rate\": 9.0}, {\"name\": \"SGST\", \"rate\": 9.0}]' "
        "ELSE '[]' END FROM n",
        {kBills});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO sales_bill_items (bill_id, description, quantity, unit, rate, taxable, cgst, sgst, igst, gst_rate) "
        "SELECT i / ? + 1, 'Goods ' || i, 1 + i % 9, 'Nos', 10.25, (1 + i % 9) * 10.25, 0, 0, "
        "round((1 + i % 9) * 10.25 * 0.18, 2), 18 FROM n WHERE (i / ? + 1) % 10 <> 0",
        {kBills * kRowsPerBill, kRowsPerBill, kRowsPerBill});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customer_payments (company_id, customer_id, sales_bill_id, amount, payment_date, method) "
        "SELECT 1, i % 200 + 1, i * 2, 500, '2026-01-01', 'Cash' FROM n",
        {kBills / 2});
    tx.commit();
    bench::settle(db);
    std::printf("seeded %d sales bills with their rows and %d receipts in %.1f s\n", kBills, kBills / 2,
                std::chrono::duration<double>(Clock::now() - t0).count());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    auto home = bench::make_home("sales-bills-bench");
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
            bench::report("store: sales bill list", bench::measure(runs, [&] { return sales_bill_store::sales_list(*db, 1).size(); }));
        }

        bench::Served served(*app, cfg);
        bench::report("GET /bills/sales (10,000 rows)", bench::measure(runs, served.page("/bills/sales")));
        bench::report("GET /bills/sales?status=partial", bench::measure(runs, served.page("/bills/sales?status=partial")));
        bench::report("GET /bills/sales?status=cancelled", bench::measure(runs, served.page("/bills/sales?status=cancelled")));
        bench::report("GET /bills/sales/4242", bench::measure(runs, served.page("/bills/sales/4242")));
        bench::report("GET /bills/sales/4240 (older bill)", bench::measure(runs, served.page("/bills/sales/4240")));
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
