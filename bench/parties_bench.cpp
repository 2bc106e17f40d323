// Time per request of the customer and supplier lists of a busy company:
// 2,000 customers sharing a year of 30,000 invoices (a third in dollars, a
// few cancelled), 6,000 sales bills and 50,000 customer payments, 200
// suppliers with 3,000 purchase entries, the books rebuilt from them, through
// the whole application on loopback: median, 99th percentile and worst, and
// the processor time per request. The target is 100 ms (p99, one client) for
// the customer list. The customer list shows each buyer's risk badge, worked
// out from the whole year's bills and payments once per request: that work is
// timed on its own as well, to tell it apart from the list's own.
//
//   veldora-parties-bench [requests, default 30] [keep: leave the seeded folder for a closer look]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "accounting/posting/sync.h"
#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "exports/risk/risk.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCustomers = 2000;
constexpr int kSuppliers = 200;

// The busy year's 400 customers grown to 2,000, with the documents and
// payments spread over all of them, and 200 suppliers; the books rebuilt.
void grow_parties(Db& db, const std::filesystem::path& data_dir) {
    auto t0 = Clock::now();
    {
        Transaction tx(db);
        const int64_t have = db.scalar("SELECT COUNT(*) FROM customers WHERE company_id = 1").as_int();
        bench::series(db,
                      "INSERT INTO customers (id, company_id, name, email, phone, gst, country, state, city, address) "
                      "SELECT ? + i, 1, 'Customer ' || (? + i), 'buyer' || (? + i) || '@example.com', "
                      "'98' || (70000000 + ? + i), CASE WHEN i % 3 = 0 THEN '33AABCU' || (1000 + i % 9000) || 'R1Z5' "
                      "ELSE '' END, CASE WHEN i % 4 = 0 THEN 'Germany' ELSE 'India' END, "
                      "CASE WHEN i % 4 = 0 THEN '' ELSE 'Tamil Nadu' END, 'Tiruppur', 'Door ' || i || ', Mill Road' "
                      "FROM n",
                      kCustomers - have, {have, have, have, have});
        const std::string n = std::to_string(kCustomers);
        db.execute("UPDATE invoices SET customer_id = 1 + id % " + n + ", bill_to_name = 'Customer ' || (1 + id % " + n +
                   ") WHERE company_id = 1");
        db.execute("UPDATE sales_bills SET customer_id = 1 + id % " + n + " WHERE company_id = 1");
        // A payment belongs to the buyer of the bill it pays.
        db.execute(
            "UPDATE customer_payments SET customer_id = COALESCE("
            "(SELECT customer_id FROM invoices WHERE invoices.id = customer_payments.invoice_id), "
            "(SELECT customer_id FROM sales_bills WHERE sales_bills.id = customer_payments.sales_bill_id), "
            "customer_id) WHERE company_id = 1");
        const int64_t suppliers = db.scalar("SELECT COUNT(*) FROM suppliers WHERE company_id = 1").as_int();
        bench::series(db,
                      "INSERT INTO suppliers (id, company_id, name, email, phone, gst, country, state, city, address) "
                      "SELECT ? + i, 1, 'Supplier ' || (? + i), 'seller' || i || '@example.com', "
                      "'94' || (40000000 + i), '33AAFCS' || (1000 + i) || 'K1Z2', 'India', 'Tamil Nadu', 'Erode', "
                      "'Unit ' || i || ', SIPCOT' FROM n",
                      kSuppliers - suppliers, {suppliers, suppliers});
        db.execute("UPDATE purchase_entries SET supplier_id = 1 + id % " + std::to_string(kSuppliers) +
                   " WHERE company_id = 1");
        tx.commit();
    }
    accounting::sync(db, 1, true, data_dir);
    bench::settle(db);
    std::printf("grew to %d customers and %d suppliers, books rebuilt, in %.1f s\n", kCustomers, kSuppliers,
                std::chrono::duration<double>(Clock::now() - t0).count());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    auto home = bench::make_home("parties-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            bench::seed_busy_year(*db, cfg.DATA_DIR);
            grow_parties(*db, cfg.DATA_DIR);
            // The tour stays out of the way of the measured pages.
            Transaction tx(*db);
            db->exec_script("CREATE TABLE IF NOT EXISTS app_flags (user_id INTEGER NOT NULL, flag TEXT NOT NULL, "
                            "value TEXT NOT NULL DEFAULT '', PRIMARY KEY (user_id, flag))");
            db->execute("INSERT INTO app_flags (user_id, flag, value) VALUES (1, 'tour_done', '1')");
            tx.commit();
        }
        bench::Served served(*app, cfg, 300);
        bench::report("GET /customers (2,000)", bench::measure(runs, served.page("/customers")));
        bench::report("GET /suppliers (200)", bench::measure(runs, served.page("/suppliers")));
        {
            auto db = Db::connect(cfg.DATABASE.string());
            Row company = *db->query_one("SELECT * FROM companies WHERE id = 1");
            bench::report("risk of every customer (no HTTP)", bench::measure(runs, [&]() -> size_t {
                              return exports::risk_by_customer_id(*db, company).size();
                          }));
        }
        served.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    return bench::finish(home, code, argc > 2 && std::string(argv[2]) == "keep");
}
