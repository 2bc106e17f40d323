// Time per request of the owner's dashboard, the pending payments and the
// business report of a busy company's year: 30,000 invoices (a third in
// dollars, a few cancelled), 6,000 sales bills, 50,000 customer payments and
// 3,000 purchase entries, with the books rebuilt from them, through the whole
// application on loopback: median, 99th percentile and worst, and the
// processor time per request.
//
//   veldora-dashboard-bench [requests, default 20] [keep: leave the seeded folder for a closer look]
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accounting/posting/sync.h"
#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/numbering/numbering.h"
#include "core/web/server.h"
#include "core/web/session.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kInvoices = 30000;
constexpr int kSalesBills = 6000;
constexpr int kPayments = 50000;
constexpr int kPurchases = 3000;
constexpr int kCustomers = 400;

std::string iso_today() {
    auto t = bill_numbers::today();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(t.year()), unsigned(t.month()), unsigned(t.day()));
    return buf;
}

void seed(Db& db, const std::filesystem::path& data_dir) {
    auto t0 = Clock::now();
    // The year ends today, so the dashboard's week, month and chart all hold bills.
    const std::string start = "date('" + iso_today() + "', '-364 days')";
    Transaction tx(db);
    db.execute("INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
    db.execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Bench Exports')");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customers (id, company_id, name, phone) SELECT i, 1, 'Customer ' || i, '98765' || (10000 + i) FROM n",
        {kCustomers});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO products (id, company_id, name, unit, opening_stock, min_stock, barcode_code) "
        "SELECT i, 1, 'Product ' || i, 'pcs', 100, i % 7, 'B' || i FROM n");
    db.execute(
        "INSERT INTO suppliers (id, company_id, name) VALUES (1, 1, 'Cotton Mills'), (2, 1, 'Yarn House')");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoices (id, company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
        "exchange_rate, bill_to_name, freight, round_off, status, token) "
        "SELECT i, 1, 1 + i % ?, CASE WHEN i % 3 = 0 THEN 'export' ELSE 'domestic' END, 'TN/' || i || '/26-27', "
        "date(" + start + ", '+' || (i % 365) || ' days'), CASE WHEN i % 3 = 0 THEN 'USD' ELSE 'INR' END, "
        "CASE WHEN i % 3 = 0 THEN 83.25 ELSE 1 END, 'Customer ' || (1 + i % ?), i % 5, 0.25, "
        "CASE WHEN i % 60 = 0 THEN 'cancelled' ELSE 'unpaid' END, 'tok' || i FROM n",
        {kInvoices, kCustomers, kCustomers});
    db.execute(
        "INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, unit, taxable_value, "
        "igst_amount, gst_rate, cost_price) "
        "SELECT id, 1 + id % 200, 'Goods', 3, 110.5, 'pcs', 331.5, 59.67, 18, 70 FROM invoices");
    db.execute(
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, unit, taxable_value, cgst_amount, "
        "sgst_amount, gst_rate) SELECT id, 'Freight service', 1, 40, 'job', 40, 2.4, 2.4, 12 FROM invoices "
        "WHERE id % 2 = 0");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, status, items_subtotal, "
        "grand_total) SELECT i, 1, 1 + i % ?, 'SB/' || i, date(" + start + ", '+' || (i % 365) || ' days'), 'INR', "
        "CASE WHEN i % 70 = 0 THEN 'cancelled' ELSE 'unpaid' END, 500, 590 FROM n",
        {kSalesBills, kCustomers});
    db.execute(
        "INSERT INTO sales_bill_items (bill_id, product_id, description, quantity, rate, taxable, cgst, sgst, gst_rate, "
        "cost_price) SELECT id, 1 + id % 200, 'Towels', 2, 250, 500, 45, 45, 18, 180 FROM sales_bills");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customer_payments (company_id, customer_id, invoice_id, sales_bill_id, amount, payment_date, "
        "method, reference) SELECT 1, 1 + (i % ?), CASE WHEN i % 5 <> 0 THEN 1 + i % ? ELSE NULL END, "
        "CASE WHEN i % 5 = 0 THEN 1 + i % ? ELSE NULL END, 150.25, date(" + start + ", '+' || (i % 365) || ' days'), "
        "'UPI', 'REF' || i FROM n",
        {kPayments, kCustomers, kInvoices, kSalesBills});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO purchase_entries (id, company_id, supplier_id, purchase_no, purchase_date, currency, round_off) "
        "SELECT i, 1, 1 + i % 2, 'PB-' || i, date(" + start + ", '+' || (i % 365) || ' days'), 'INR', 0.3 FROM n",
        {kPurchases});
    db.execute(
        "INSERT INTO purchase_entry_items (purchase_id, product_id, description, quantity, rate, gst_rate, taxable, "
        "cgst, sgst) SELECT id, 1 + id % 200, 'Yarn', 10, 70, 12, 700, 42, 42 FROM purchase_entries");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO expenses (company_id, expense_date, category, currency, amount, payment_mode) "
        "SELECT 1, date(" + start + ", '+' || (i % 365) || ' days'), 'rent', 'INR', 1500, 'Bank' FROM n");
    tx.commit();
    auto t1 = Clock::now();
    accounting::sync(db, 1, true, data_dir);
    db.exec_script("ANALYZE");
    db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("seeded %d invoices, %d sales bills, %d payments, %d purchases in %.1f s; books rebuilt in %.1f s\n",
                kInvoices, kSalesBills, kPayments, kPurchases,
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(Clock::now() - t1).count());
}

double cpu_now_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

void measure(const char* what, int runs, const std::function<size_t()>& once) {
    once();  // warm: templates, statements and pages of the file
    std::vector<double> ms;
    size_t bytes = 0;
    double cpu0 = cpu_now_ms();
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        bytes = once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    double cpu = (cpu_now_ms() - cpu0) / runs;
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.1f ms  p99 %7.1f ms  max %7.1f ms  cpu %6.1f ms  %9zu bytes\n", what,
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))], ms.back(), cpu,
                bytes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    auto home = bench::make_home("dashboard-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            seed(*db, cfg.DATA_DIR);
        }
        web::Server server(*app);
        int port = server.start();
        std::string cookie;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            cookie = bench::signed_in_cookie(*app, *db, 1, 1);
        }
        httplib::Client cli("127.0.0.1", port);
        cli.set_keep_alive(true);
        cli.set_read_timeout(300, 0);
        httplib::Headers h = {{"Cookie", std::string(web::kSessionCookie) + "=" + cookie}};
        auto page = [&](const std::string& path) {
            return [&, path]() -> size_t {
                auto r = cli.Get(path, h);
                if (!r || r->status != 200)
                    throw std::runtime_error(path + " answered " + (r ? std::to_string(r->status) : "nothing"));
                return r->body.size();
            };
        };
        const std::string today = iso_today();
        auto year_ago = std::chrono::sys_days(bill_numbers::today()) - std::chrono::days(364);
        std::chrono::year_month_day y(year_ago);
        char first[16];
        std::snprintf(first, sizeof first, "%04d-%02u-%02u", int(y.year()), unsigned(y.month()), unsigned(y.day()));
        const std::string year = std::string("start=") + first + "&end=" + today;
        measure("GET /dashboard (owner)", runs, page("/dashboard"));
        measure("GET /reports/pending-payments", runs, page("/reports/pending-payments"));
        measure("GET /reports (this month)", runs, page("/reports"));
        measure("GET /reports (the whole year)", runs, page("/reports?" + year));
        measure("GET /reports/export.xlsx (the whole year)", runs, page("/reports/export.xlsx?" + year));
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    log::shutdown();
    if (argc > 2 && std::string(argv[2]) == "keep") {
        std::printf("kept %s\n", home.root.c_str());
        return code;
    }
    std::error_code ec;
    std::filesystem::remove_all(home.root, ec);
    return code;
}
