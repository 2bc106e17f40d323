// Time of the annual return of a busy company: 30,000 invoices in one
// financial year (three goods rows each, a third of them exports in dollars),
// 6,000 purchase entries of three lines, 1,200 older purchase bills and 600
// sales and purchase notes. GSTR-9 reads the year once and splits it by
// month; the second bench asks GSTR-3B of each month in turn, as a reader
// without that split would, for comparison; the third is one month's GSTR-3B.
//
//   veldora-gstr9-bench [--benchmark_* options]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "gst/returns/inward/gstr3b.h"

using namespace vl;

namespace {

// Invoices and purchase entries get three lines each, so their item tables hold 90,000 and 18,000
// rows.
constexpr int kInvoices = 30000, kEntries = 6000, kPurchaseBills = 1200, kNotes = 600;

// Everything the benchmarks share. The company row is read once and handed to each return, so
// fetching it is not part of the timings.
struct Seeded {
    std::filesystem::path dir;
    std::unique_ptr<Db> db;
    Row company;
};

// The static is filled on the first call and reused by every later one, including the repeated
// calls the benchmark library makes while it settles the iteration count. Each benchmark calls
// this before its timed loop, so seeding never counts.
Seeded& seeded() {
    static Seeded s = [] {
        Seeded out;
        out.dir = std::filesystem::temp_directory_path() / "veldora-gstr9-bench";
        out.db = bench::fresh_db(out.dir);
        Db& db = *out.db;
        Transaction tx(db);
        db.execute("INSERT INTO users (name, email, password_hash) VALUES ('b', 'b@example.com', '!')");
        // The company's GSTIN starts with 33, Tamil Nadu, while the supplier's starts with 29,
        // Karnataka. That is why the item rows below carry IGST and no CGST or SGST.
        db.execute("INSERT INTO companies (user_id, company_name, gst, gst_state) VALUES (1, 'Bench Traders', "
                   "'33AAFCA1111N1Z1', 'Tamil Nadu')");
        db.execute("INSERT INTO customers (company_id, name, gst) VALUES (1, 'Ravi Traders', '33AADCR1111M1Z9')");
        db.execute("INSERT INTO suppliers (company_id, name, gst) VALUES (1, 'Kumar Yarns', '29AAFCK2222N1Z1')");
        // An SQL expression over the counter i, spliced into several inserts. The offsets 0 to 364
        // run from 2025-04-01 to 2026-03-31, so every document falls in the year 2025-26: i = 364
        // is the last day and i = 365 is back on the first.
        const char* days = "date('2025-04-01', '+' || (i % 365) || ' days')";
        // Remainder by 3 sets the kind: 0 is a dollar export, 1 a domestic buyer without a GSTIN,
        // 2 a domestic buyer with one. Every fiftieth is cancelled, and since 50 and 3 share no
        // factor, cancellations fall on all three kinds.
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO invoices (id, company_id, invoice_no, invoice_date, invoice_type, currency, "
                               "exchange_rate, bill_to_name, bill_to_gst, bill_to_state, status, token) "
                               "SELECT i, 1, 'INV/' || i, ") +
                       days +
                       ", CASE WHEN i % 3 = 0 THEN 'export' ELSE 'domestic' END, CASE WHEN i % 3 = 0 THEN 'USD' "
                       "ELSE 'INR' END, CASE WHEN i % 3 = 0 THEN 83.25 ELSE 1 END, 'Buyer ' || (i % 500), "
                       "CASE WHEN i % 3 = 1 THEN '' ELSE '29AABCM5678B1Z2' END, 'Karnataka', "
                       "CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'unpaid' END, 'tok' || i FROM n",
                   {kInvoices});
        // The counter starts at 0 so that integer division groups the rows: 0, 1 and 2 go to
        // invoice 1, row 3 to invoice 2 and row 89999 to invoice 30000. A line is 10 at 12.35, or
        // 123.5, with 18% IGST of 22.23.
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
            "INSERT INTO invoice_items (invoice_id, description, hsn_code, quantity, unit_price, gst_rate, "
            "taxable_value, cgst_amount, sgst_amount, igst_amount) "
            "SELECT i / 3 + 1, 'Goods', '52051210', 10, 12.35, 18, 123.5, 0, 0, 22.23 FROM n",
            {kInvoices * 3});
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO purchase_entries (id, company_id, supplier_id, purchase_no, entry_no, "
                               "purchase_date) SELECT i, 1, 1, 'KY/' || i, 'PUR/' || i, ") +
                       days + " FROM n",
                   {kEntries});
        // Grouped by three as above. The last line of each entry carries no tax, so an entry has
        // 306 taxable and 36.72 IGST.
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
            "INSERT INTO purchase_entry_items (purchase_id, description, quantity, rate, taxable, cgst, sgst, igst) "
            "SELECT i / 3 + 1, 'Yarn', 4, 25.5, 102, 0, 0, CASE WHEN i % 3 = 2 THEN 0 ELSE 18.36 END FROM n",
            {kEntries * 3});
        // These bills hold their tax as a named rate in JSON, not as amounts, so a reader has to
        // work it out: 12% of 999.99 is 119.9988, which does not fall on a whole paisa. Odd bills
        // have only a supplier name and no supplier id.
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_id, supplier_name, "
                               "quantity, unit_price, other_charges, taxes_json) SELECT 1, 'PB/' || i, ") +
                       days + ", CASE WHEN i % 2 = 0 THEN 1 ELSE NULL END, 'Loose Supplier', 3, 333.33, 0, "
                              "'[{\"name\":\"IGST\",\"rate\":12}]' FROM n",
                   {kPurchaseBills});
        // The two remainders are independent, so the pattern repeats every six notes: 200 credit
        // and 200 debit notes on the sales side, 100 of each on the purchase side.
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO gst_notes (id, company_id, note_type, side, note_no, note_date, reason, "
                               "party_name, party_gstin, party_state, currency) SELECT i, 1, "
                               "CASE WHEN i % 2 = 0 THEN 'credit' ELSE 'debit' END, "
                               "CASE WHEN i % 3 = 0 THEN 'purchase' ELSE 'sales' END, 'N/' || i, ") +
                       days + ", 'Sales return', 'Ravi Traders', '29AABCM5678B1Z2', 'Karnataka', 'INR' FROM n",
                   {kNotes});
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO gst_note_items (note_id, description, hsn_code, quantity, gst_rate, taxable, cgst, sgst, igst) "
            "SELECT i, 'Goods', '52051210', 1, 18, 50, 0, 0, 9 FROM n",
            {kNotes});
        tx.commit();
        out.company = *db.query_one("SELECT * FROM companies WHERE id = 1");
        return out;
    }();
    return s;
}

// DoNotOptimize keeps the compiler from dropping a result nothing else reads.
void BM_Gstr9(benchmark::State& state) {
    Seeded& s = seeded();
    for (auto _ : state) benchmark::DoNotOptimize(gst::gstr9(*s.db, s.company, "2025-26"));
}
BENCHMARK(BM_Gstr9)->Unit(benchmark::kMillisecond);

// One iteration covers the whole list of months, so its time compares directly with BM_Gstr9. The
// list is built before the loop and is not timed.
void BM_TwelveMonthlyGstr3b(benchmark::State& state) {
    Seeded& s = seeded();
    const auto months = gst::financial_year_months("2025-26");
    for (auto _ : state)
        for (const auto& m : months) benchmark::DoNotOptimize(gst::gstr3b(*s.db, s.company, m));
}
BENCHMARK(BM_TwelveMonthlyGstr3b)->Unit(benchmark::kMillisecond);

// November is offsets 214 to 243, with 82 invoices a day, so 2,460 invoices fall in it, cancelled
// ones included.
void BM_Gstr3bMonth(benchmark::State& state) {
    Seeded& s = seeded();
    for (auto _ : state) benchmark::DoNotOptimize(gst::gstr3b(*s.db, s.company, "2025-11"));
}
BENCHMARK(BM_Gstr3bMonth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
