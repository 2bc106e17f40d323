// Time per request of the export pages of a busy exporter's year: 30,000
// invoices (two thirds export invoices in dollars, a few cancelled), 6,000
// sales bills, 40,000 customer payments, 8,000 realisations, and costs,
// benefits and document ticks on 5,000 shipments, through the whole
// application on loopback: median, 99th percentile and worst, and the
// processor time per request.
//
//   veldora-exports-bench [requests, default 10] [keep: leave the seeded folder for a closer look]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "accounting/posting/sync.h"
#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "exports/month_end/month_report.h"
#include "exports/risk/risk.h"
#include "exports/shipment/shipment.h"
#include "exports/tracking/tracking.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

// These counts are bound as the upper limit of the recursive counters in seed. The ids derived
// from them must stay inside the invoices: realisations go to invoice 3 * i - 2, at most 23998
// here, and costs to 3 * i - 1, at most 14999. Either count above 10000 would point past invoice
// 30000.
constexpr int kInvoices = 30000;
constexpr int kSalesBills = 6000;
constexpr int kPayments = 40000;
constexpr int kRealisations = 8000;
constexpr int kCosted = 5000;
constexpr int kCustomers = 400;

// Fills the database with set-based inserts, where a recursive counter n makes the ids and i
// modulo some number picks each variation, so every run gets the same mix. It creates no tables,
// and it expects empty ones, because later rows name user 1 and company 1 outright.
void seed(Db& db, const std::filesystem::path& data_dir) {
    auto t0 = Clock::now();
    // Eighteen months up to today: some invoices are past their realisation deadline.
    const std::string start = "date('" + bench::iso_today() + "', '-540 days')";
    // One transaction spans all the inserts, so SQLite commits once and not after each statement.
    Transaction tx(db);
    db.execute("INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
    db.execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Bench Exports')");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customers (id, company_id, name) SELECT i, 1, 'Customer ' || i FROM n",
        {kCustomers});
    // The parameters bind in text order: the row limit, then the customer count twice, so id and
    // name agree (i = 401 gives customer 2 and 'Customer 2'). The first matching WHEN wins:
    // invoice 7 is a dollar export without a rate, while 21 is domestic at rate 1. Cancelled
    // invoices are all domestic, since 60 is a multiple of 3. The brackets around i % 540 matter
    // because || binds tighter than % in SQLite.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoices (id, company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
        "exchange_rate, bill_to_name, freight, status, payment_terms, token, gst_details) "
        "SELECT i, 1, 1 + i % ?, CASE WHEN i % 3 = 0 THEN 'domestic' ELSE 'export' END, 'EXP/' || i, "
        "date(" + start + ", '+' || (i % 540) || ' days'), CASE WHEN i % 3 = 0 THEN 'INR' ELSE 'USD' END, "
        "CASE WHEN i % 3 = 0 THEN 1 WHEN i % 7 = 0 THEN NULL ELSE 83.25 END, 'Customer ' || (1 + i % ?), i % 5, "
        "CASE WHEN i % 60 = 0 THEN 'cancelled' ELSE 'unpaid' END, '60 days', 'tok' || i, "
        "CASE WHEN i % 2 = 0 THEN '{\"export\":{\"port_code\":\"INMAA1\",\"shipping_bill_no\":\"SB' || i || "
        "'\",\"shipping_bill_date\":\"' || date(" + start + ", '+' || (i % 540 + 3) || ' days') || '\"}}' ELSE '' END "
        "FROM n",
        {kInvoices, kCustomers, kCustomers});
    // Reads the invoices back, so it must follow their insert. Each gets one line of 100 at 12.5,
    // which is 1250.
    db.execute(
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, unit, taxable_value, cost_price) "
        "SELECT id, 'Cotton yarn ' || (id % 40), 100, 12.5, 'kg', 1250, 600 FROM invoices");
    // Even invoices get a second line of 200, which brings their goods to 1450 and the table to
    // 45,000 lines.
    db.execute(
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, unit, taxable_value, cost_price) "
        "SELECT id, 'Linen', 10, 20, 'm', 200, 90 FROM invoices WHERE id % 2 = 0");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, status, grand_total) "
        "SELECT i, 1, 1 + i % ?, 'SB/' || i, date(" + start + ", '+' || (i % 540) || ' days'), 'INR', 'unpaid', 590 FROM n",
        {kSalesBills, kCustomers});
    // Each payment settles either an invoice or a sales bill, with the other column NULL: every
    // fifth goes to a bill. The modulus wraps, so some invoices are paid more than once: payments
    // 1 and 30001 both go to invoice 2.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customer_payments (company_id, customer_id, invoice_id, sales_bill_id, amount, payment_date, method) "
        "SELECT 1, 1 + (i % ?), CASE WHEN i % 5 <> 0 THEN 1 + i % ? ELSE NULL END, "
        "CASE WHEN i % 5 = 0 THEN 1 + i % ? ELSE NULL END, 150.25, date(" + start + ", '+' || (i % 540) || ' days'), "
        "'bank' FROM n",
        {kPayments, kCustomers, kInvoices, kSalesBills});
    // Invoices 1, 4, 7 and so on leave remainder 1 by 3, so all are exports. The 700 dollars are
    // less than the goods value of 1250, and the rate of 84.1 differs from the 83.25 on the
    // invoices that carry one.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO export_realizations (company_id, invoice_id, realized_on, amount_fc, exchange_rate, brc_no) "
        "SELECT 1, 3 * i - 2, date(" + start + ", '+' || ((3 * i - 2) % 540 + 40) || ' days'), 700, 84.1, 'BRC' || i FROM n",
        {kRealisations});
    // Invoices 2, 5, 8 up to 14999, again exports only.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO export_costs (invoice_id, company_id, goods, freight, bank) SELECT 3 * i - 1, 1, 60000, 4000, 350 FROM n",
        {kCosted});
    // Benefits here and document ticks below take their invoice ids from export_costs, so both
    // must come after it and cover the same 5,000 shipments.
    db.execute(
        "INSERT INTO export_benefits (invoice_id, company_id, rodtep, drawback, status) "
        "SELECT invoice_id, 1, 800, 300, 'claimed' FROM export_costs");
    db.execute(
        "INSERT INTO export_documents (invoice_id, company_id, doc_key, done) "
        "SELECT invoice_id, 1, 'invoice', 1 FROM export_costs");
    tx.commit();
    // The commit counts as seeding time. The second figure printed runs until after settle, so it
    // covers more than the sync call.
    auto t1 = Clock::now();
    accounting::sync(db, 1, true, data_dir);
    bench::settle(db);
    std::printf("seeded %d invoices, %d sales bills, %d payments, %d realisations in %.1f s; books rebuilt in %.1f s\n",
                kInvoices, kSalesBills, kPayments, kRealisations, std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(Clock::now() - t1).count());
}

}  // namespace

// A request count that is not a number reads as 0 and is raised to 1; without the argument it is
// 10. The word keep is looked for only as the second argument, so a count must come before it.
int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Made outside the try block because finish needs it after a failure too.
    auto home = bench::make_home("exports-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            seed(*db, cfg.DATA_DIR);
        }
        {
            // The read models alone, on one connection.
            auto db = Db::connect(cfg.DATABASE.string());
            // Dereferenced without a check: seed has just inserted company 1. The row is fetched
            // once, outside the timed calls.
            Row company = *db->query_one("SELECT * FROM companies WHERE id = 1");
            const std::string ym = bench::iso_today().substr(0, 7);
            // Each lambda returns the size of its result, so all the readers fit the same
            // measuring call as the pages further down.
            bench::report("tracking_rows", bench::measure(runs, [&] { return exports::tracking_rows(*db, company).size(); }));
            bench::report("customer_risk", bench::measure(runs, [&] { return exports::customer_risk(*db, company).size(); }));
            bench::report("profit_rows", bench::measure(runs, [&] { return exports::profit_rows(*db, company).rows.size(); }));
            bench::report("benefit_rows", bench::measure(runs, [&] { return exports::benefit_rows(*db, company).size(); }));
            bench::report("missing_docs", bench::measure(runs, [&] { return exports::missing_docs(*db, company).size(); }));
            bench::report("month_report", bench::measure(runs, [&] { return exports::month_report(*db, company, ym).chart.size(); }));
        }
        bench::Served served(*app, cfg, 300);
        const std::string month = bench::iso_today().substr(0, 7);
        const std::pair<const char*, std::string> pages[] = {
            {"GET /exports", "/exports"},
            {"GET /exports?show=all", "/exports?show=all"},
            {"GET /exports/<id> (a realised, costed invoice)", "/exports/2"},
            {"GET /customers/risk", "/customers/risk"},
            {"GET /customers (with risk badges)", "/customers"},
            {"GET /exports/profit", "/exports/profit"},
            {"GET /exports/exchange-gain-loss", "/exports/exchange-gain-loss"},
            {"GET /exports/benefits", "/exports/benefits"},
            {"GET /reports/month-end (this month)", "/reports/month-end?month=" + month},
            {"GET /reports/month-end.pdf (this month)", "/reports/month-end.pdf?month=" + month},
            {"GET /dashboard (export boxes and reminders)", "/dashboard"},
        };
        // Pages run one after another in the order listed, each with the same number of runs.
        for (const auto& [what, path] : pages) bench::report(what, bench::measure(runs, served.page(path)));
        served.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    // Reached on success and after a caught exception alike, so the folder is dealt with and the
    // exit code passed on either way.
    return bench::finish(home, code, argc > 2 && std::string(argv[2]) == "keep");
}
