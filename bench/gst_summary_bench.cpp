// Time of one month's GST summary on a large company: 120,000 invoices of
// five goods rows each (a third of them in dollars), 24,000 sales bills,
// 24,000 purchase entries of three lines and 12,000 older purchase bills, all
// spread over two financial years, so one month holds about a twenty-fourth
// of each. Also the return reminders of the same company with a year of
// filed-return markers.
//
//   veldora-gst-summary-bench [--benchmark_* options]
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "gst/periods/periods.h"
#include "gst/summary/gst_summary.h"

using namespace vl;

namespace {

constexpr int kInvoices = 120000, kSalesBills = 24000, kEntries = 24000, kPurchaseBills = 12000;

struct Seeded {
    std::filesystem::path dir;
    std::unique_ptr<Db> db;
    Row company;
};

Seeded& seeded() {
    static Seeded s = [] {
        Seeded out;
        out.dir = std::filesystem::temp_directory_path() / "veldora-gst-summary-bench";
        out.db = bench::fresh_db(out.dir);
        Db& db = *out.db;
        Transaction tx(db);
        db.execute("INSERT INTO users (name, email, password_hash) VALUES ('b', 'b@example.com', '!')");
        db.execute("INSERT INTO companies (user_id, company_name, gst_state) VALUES (1, 'Bench Traders', 'Tamil Nadu')");
        db.execute("INSERT INTO customers (company_id, name, gst) VALUES (1, 'Ravi Traders', '33AADCR1111M1Z9')");
        db.execute("INSERT INTO suppliers (company_id, name, gst) VALUES (1, 'Kumar Yarns', '33AAFCK2222N1Z1')");
        const char* days = "date('2025-04-01', '+' || (i % 730) || ' days')";
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO invoices (id, company_id, invoice_no, invoice_date, invoice_type, currency, "
                               "exchange_rate, bill_to_name, bill_to_gst, status, token) "
                               "SELECT i, 1, 'INV/' || i, ") +
                       days +
                       ", CASE WHEN i % 3 = 0 THEN 'export' ELSE 'domestic' END, CASE WHEN i % 3 = 0 THEN 'USD' "
                       "ELSE 'INR' END, CASE WHEN i % 3 = 0 THEN 83.25 ELSE 1 END, 'Buyer ' || (i % 500), "
                       "'29AABCM5678B1Z2', CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'unpaid' END, 'tok' || i FROM n",
                   {kInvoices});
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
            "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, cgst_amount, "
            "sgst_amount, igst_amount) SELECT i / 5 + 1, 'Goods', 10, 12.35, 123.5, 0, 0, 22.23 FROM n",
            {kInvoices * 5});
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, "
                               "grand_total, quantity, unit_price, other_charges, taxes_json) "
                               "SELECT i, 1, 1, 'SB/' || i, ") +
                       days +
                       ", 'INR', CASE WHEN i % 4 = 0 THEN NULL ELSE 1180 END, 10, 100, 5, "
                       "'[{\"name\":\"CGST\",\"rate\":9},{\"name\":\"SGST\",\"rate\":9}]' FROM n",
                   {kSalesBills});
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, cgst, sgst, igst) "
            "SELECT i, 'Goods', 10, 100, 1000, 90, 90, 0 FROM n WHERE i % 4 != 0",
            {kSalesBills});
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO purchase_entries (id, company_id, supplier_id, purchase_no, entry_no, "
                               "purchase_date) SELECT i, 1, 1, 'KY/' || i, 'PUR/' || i, ") +
                       days + " FROM n",
                   {kEntries});
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
            "INSERT INTO purchase_entry_items (purchase_id, description, quantity, rate, taxable, cgst, sgst, igst) "
            "SELECT i / 3 + 1, 'Yarn', 4, 25.5, 102, 9.18, 9.18, 0 FROM n",
            {kEntries * 3});
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_id, supplier_name, "
                               "quantity, unit_price, other_charges, taxes_json) SELECT 1, 'PB/' || i, ") +
                       days + ", CASE WHEN i % 2 = 0 THEN 1 ELSE NULL END, 'Loose Supplier', 3, 333.33, 0, "
                              "'[{\"name\":\"IGST\",\"rate\":12}]' FROM n",
                   {kPurchaseBills});
        for (int m = 1; m <= 12; ++m) {
            char period[16];
            std::snprintf(period, sizeof period, "2025-%02d", m);
            db.execute("INSERT INTO gst_filed (company_id, return_type, period, filed_on) VALUES (1, 'GSTR1', ?, '')",
                       {std::string(period)});
        }
        tx.commit();
        out.company = *db.query_one("SELECT * FROM companies WHERE id = 1");
        return out;
    }();
    return s;
}

void BM_MonthlySummary(benchmark::State& state) {
    Seeded& s = seeded();
    size_t bills = 0;
    for (auto _ : state) {
        auto m = gst::monthly(*s.db, 1, "2026-11");
        bills = m.sales.bills.size() + m.purchases.bills.size();
        benchmark::DoNotOptimize(m);
    }
    state.counters["bills"] = double(bills);
}
BENCHMARK(BM_MonthlySummary)->Unit(benchmark::kMillisecond);

void BM_Reminders(benchmark::State& state) {
    Seeded& s = seeded();
    using namespace std::chrono;
    const gst::Date today{year{2026}, month{12}, day{13}};
    for (auto _ : state) benchmark::DoNotOptimize(gst::reminders(*s.db, s.company, today, 12));
}
BENCHMARK(BM_Reminders)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
