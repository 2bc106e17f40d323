// Time per request of one customer's ledger page when the customer has 5,000
// bills (2,500 invoices and 2,500 sales bills, some in dollars, a few
// cancelled) and 5,000 payments recorded against them, through the whole
// application on loopback: median, 99th percentile and worst, and the
// processor time per request.
//
//   veldora-customer-ledger-bench [requests, default 50]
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

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kInvoices = 2500;
constexpr int kSalesBills = 2500;
// Must stay at or below twice the smaller bill count: the seed hands payments alternately to
// invoices and sales bills, so 5,000 gives each of the 2,500 of either kind exactly one.
constexpr int kPayments = 5000;

// Fills the database in one transaction, bills before the lines and payments that refer to them by
// id. Ids are set explicitly, counting from 1, so that a payment's number alone tells which bill
// it belongs to.
void seed(Db& db) {
    auto t0 = Clock::now();
    bench::seed_owner(db, "Bench Exports");
    Transaction tx(db);
    // The statements below name this customer as id 1, and so does the measured address, so the
    // customers table must be empty here.
    db.execute("INSERT INTO customers (company_id, name, email) VALUES (1, 'Meena Stores', 'm@example.com')");
    // Every third invoice is an export in USD. Every 60th is cancelled, and since 60 is a multiple
    // of 3 the cancelled ones are all exports. Dates wrap after 400 days, so they run from
    // 2025-04-01 to 2026-05-05.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoices (id, company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
        "bill_to_name, freight, round_off, status, token) "
        "SELECT i, 1, 1, CASE WHEN i % 3 = 0 THEN 'export' ELSE 'domestic' END, 'TN/' || i || '/26-27', "
        "date('2025-04-01', '+' || (i % 400) || ' days'), CASE WHEN i % 3 = 0 THEN 'USD' ELSE 'INR' END, "
        "'Meena Stores', i % 5, 0.25, CASE WHEN i % 60 = 0 THEN 'cancelled' ELSE 'partial' END, 'tok' || i FROM n",
        {kInvoices});
    // One line per invoice: 3 x 110.50 = 331.50, with 18% tax of 59.67.
    db.execute(
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, igst_amount, gst_rate) "
        "SELECT id, 'Goods', 3, 110.5, 331.5, 59.67, 18 FROM invoices");
    // The stored total has to agree with the line inserted next: 500 taxable + 45 + 45 tax = 590,
    // plus other charges of 0 to 2.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, other_charges, status, "
        "items_subtotal, grand_total) "
        "SELECT i, 1, 1, 'SB/' || i, date('2025-04-01', '+' || (i % 400) || ' days'), 'INR', i % 3, "
        "CASE WHEN i % 70 = 0 THEN 'cancelled' ELSE 'partial' END, 500, 590 + i % 3 FROM n",
        {kSalesBills});
    db.execute(
        "INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, cgst, sgst) "
        "SELECT id, 'Towels', 2, 250, 500, 45, 45 FROM sales_bills");
    // Even numbers pay invoice i / 2, odd ones sales bill (i + 1) / 2: payment 84 goes to invoice
    // 42, payment 83 to sales bill 42. Cancelled bills get one too.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customer_payments (company_id, customer_id, invoice_id, sales_bill_id, amount, payment_date, "
        "method, reference) "
        "SELECT 1, 1, CASE WHEN i % 2 = 0 THEN i / 2 ELSE NULL END, CASE WHEN i % 2 = 1 THEN (i + 1) / 2 ELSE NULL END, "
        "100.25, date('2025-05-01', '+' || (i % 400) || ' days'), CASE i % 3 WHEN 0 THEN 'Cash' WHEN 1 THEN 'UPI' "
        "ELSE 'Bank' END, 'REF' || i FROM n",
        {kPayments});
    tx.commit();
    bench::settle(db);
    std::printf("seeded %d invoices, %d sales bills and %d payments of one customer in %.1f s\n", kInvoices,
                kSalesBills, kPayments, std::chrono::duration<double>(Clock::now() - t0).count());
}

// User plus system time of the whole process, all threads together. The server runs inside this
// process, so the figure includes the requesting side's work as well.
double cpu_now_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Needs at least one run, as it divides by the count and reads the sorted list's last entry. With
// up to 100 runs the 99th percentile is the maximum itself: 50 runs give index 49, the last.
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
    std::printf("%-40s median %7.1f ms  p99 %7.1f ms  max %7.1f ms  cpu %6.1f ms  %9zu bytes\n", what,
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))], ms.back(), cpu,
                bytes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    auto home = bench::make_home("customer-ledger-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            seed(*db);
        }
        // Declared after the application it refers to, so it is destroyed first, also when an
        // exception leaves the block.
        bench::Served served(*app, cfg);
        measure("GET /customers/1/ledger (5,000 bills)", runs, served.page("/customers/1/ledger"));
        // Invoice 42 is a USD export that is not cancelled and has one payment.
        measure("GET /customers/1/ledger?bill=invoice:42", runs, served.page("/customers/1/ledger?bill=invoice:42"));
        served.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    log::shutdown();
    // Reached after a failure too; an error while deleting is ignored and leaves the exit code as
    // it was.
    std::error_code ec;
    std::filesystem::remove_all(home.root, ec);
    return code;
}
