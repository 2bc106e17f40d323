// Time of GSTR-1 on a company with 30,000 invoices a year: three goods rows
// each, a mix of registered and unregistered buyers on both sides of the
// state line, dollar exports with a saved rate, some nil-rated lines and a
// few cancelled; plus 3,000 sales bills, 1,200 sales notes and 600 challans
// a year. One month (about 2,500 invoices) and one quarter are computed, and
// the month's JSON file and workbook are written.
//
//   veldora-gstr-bench [--benchmark_* options]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/support/bench_support.h"
#include "core/db/db.h"
#include "gst/returns/gstr1_file/gstr1_file.h"
#include "gst/returns/outward/outward.h"

using namespace vl;

namespace {

// The item inserts multiply or reuse these counts, so headers and lines grow together. Notes name
// 'INV/' || i as their original, so kNotes must not exceed kInvoices.
constexpr int kInvoices = 30000, kSalesBills = 3000, kNotes = 1200, kChallans = 600;

// Shared by all four benchmarks; the company row is loaded once and passed to every call.
struct Seeded {
    std::filesystem::path dir;
    std::unique_ptr<Db> db;
    Row company;
};

// Seeds on the first call only, through the static's initialiser, and later calls return the same
// data. Callers fetch it before their timed loop, which keeps the seeding out of every figure.
Seeded& seeded() {
    static Seeded s = [] {
        Seeded out;
        out.dir = std::filesystem::temp_directory_path() / "veldora-gstr-bench";
        out.db = bench::fresh_db(out.dir);
        Db& db = *out.db;
        // All rows go in under one transaction, which spares a commit for each insert.
        Transaction tx(db);
        db.execute("INSERT INTO users (name, email, password_hash) VALUES ('b', 'b@example.com', '!')");
        db.execute("INSERT INTO companies (user_id, company_name, gst, gst_state) "
                   "VALUES (1, 'Bench Traders', '33AAFCA1111N1Z1', 'Tamil Nadu')");
        db.execute("INSERT INTO customers (company_id, name, gst) VALUES (1, 'Ravi Traders', '33AADCR1111M1Z9')");
        // One financial year: 2026-04-01 to 2027-03-31.
        const char* days = "date('2026-04-01', '+' || (i % 365) || ' days')";
        // i % 10: 0-3 registered (two states), 4-5 unregistered other state,
        // 6-7 unregistered own state, 8 dollar export, 9 rupee export.
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO invoices (id, company_id, invoice_no, invoice_date, invoice_type, currency, "
                               "exchange_rate, bill_to_name, bill_to_gst, bill_to_state, freight, round_off, status, "
                               "gst_details, token) SELECT i, 1, 'INV/' || i, ") +
                       days +
                       ", CASE WHEN i % 10 >= 8 THEN 'export' ELSE 'domestic' END, "
                       "CASE WHEN i % 10 = 8 THEN 'USD' ELSE 'INR' END, CASE WHEN i % 10 = 8 THEN 83.25 ELSE 1 END, "
                       "'Buyer ' || (i % 700), "
                       "CASE i % 10 WHEN 0 THEN '29AABCM' || printf('%04d', i % 10000) || 'B1Z2' "
                       "WHEN 1 THEN '33AABCM' || printf('%04d', i % 10000) || 'B1Z2' "
                       "WHEN 2 THEN '27AABCM' || printf('%04d', i % 500) || 'B1Z2' "
                       "WHEN 3 THEN '33AABCN' || printf('%04d', i % 500) || 'B1Z2' ELSE '' END, "
                       "CASE WHEN i % 10 IN (4, 5) THEN 'Kerala' WHEN i % 10 IN (6, 7) THEN 'Tamil Nadu' ELSE '' END, "
                       "CASE WHEN i % 3 = 0 THEN 150 ELSE 0 END, 0.4, "
                       "CASE WHEN i % 97 = 0 THEN 'cancelled' ELSE 'unpaid' END, "
                       "CASE WHEN i % 10 >= 8 THEN '{\"export\":{\"port_code\":\"INMAA1\",\"shipping_bill_no\":\"SB-' "
                       "|| i || '\",\"shipping_bill_date\":\"2026-05-01\"}}' ELSE '{}' END, 'tok' || i FROM n",
                   {kInvoices});
        // Row i belongs to invoice i / 3 + 1, whose last digit decides the tax. Digits 1, 3, 6 and
        // 7 are buyers in the company's own state and split the tax into CGST and SGST; 0, 2, 4, 5
        // and 9 carry IGST; 8, the dollar export, carries none. Every seventh row is nil-rated
        // whatever the buyer. The lists must follow the kinds set on the invoices: row 12 is on
        // invoice 5 with IGST 22.23, row 15 on invoice 6 with 11.12 and 11.11, which add up to the
        // same 22.23.
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
            "INSERT INTO invoice_items (invoice_id, description, hsn_code, unit, quantity, unit_price, gst_rate, "
            "taxable_value, cgst_amount, sgst_amount, igst_amount) "
            "SELECT i / 3 + 1, 'Goods ' || (i % 40), printf('%04d', 5200 + i % 40), 'Pcs', 10, 12.35, "
            "CASE WHEN i % 7 = 0 THEN 0 ELSE 18 END, 123.5, "
            "CASE WHEN i % 7 = 0 OR (i / 3 + 1) % 10 IN (0, 2, 4, 5, 8, 9) THEN 0 ELSE 11.12 END, "
            "CASE WHEN i % 7 = 0 OR (i / 3 + 1) % 10 IN (0, 2, 4, 5, 8, 9) THEN 0 ELSE 11.11 END, "
            "CASE WHEN i % 7 = 0 OR (i / 3 + 1) % 10 NOT IN (0, 2, 4, 5, 9) THEN 0 ELSE 22.23 END FROM n",
            {kInvoices * 3});
        // Every fourth bill has no grand total and, by the next insert, no item rows, so its value
        // has to come from the quantity, price and taxes_json on the header. The others hold 1180,
        // which is 1000 plus 9% CGST and 9% SGST.
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, "
                               "grand_total, quantity, unit_price, other_charges, taxes_json, bill_to_state) "
                               "SELECT i, 1, 1, 'SB/' || i, ") +
                       days +
                       ", 'INR', CASE WHEN i % 4 = 0 THEN NULL ELSE 1180 END, 10, 100, 5, "
                       "'[{\"name\":\"CGST\",\"rate\":9},{\"name\":\"SGST\",\"rate\":9}]', 'Tamil Nadu' FROM n",
                   {kSalesBills});
        // The WHERE clause must keep matching the NULL grand_total condition above. It leaves
        // 2,250 bills with a line of 1000 and 90 of each tax, and 750 with the header alone.
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO sales_bill_items (bill_id, description, hsn_code, unit, quantity, rate, gst_rate, taxable, "
            "cgst, sgst, igst) SELECT i, 'Goods', '5208', 'Mtr', 10, 100, 18, 1000, 90, 90, 0 FROM n WHERE i % 4 != 0",
            {kSalesBills});
        // All notes are on the sales side. Every third is a debit note, which makes 400 against
        // 800 credit notes. Even ones are returns from a party with a GSTIN, odd ones rate
        // differences without one, so both note types occur for both kinds of party.
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO gst_notes (id, company_id, note_type, side, note_no, note_date, reason, "
                               "original_no, original_date, party_name, party_gstin, party_state) "
                               "SELECT i, 1, CASE WHEN i % 3 = 0 THEN 'debit' ELSE 'credit' END, 'sales', 'CN/' || i, ") +
                       days +
                       ", CASE WHEN i % 2 = 0 THEN 'Sales return' ELSE 'Rate difference' END, 'INV/' || i, "
                       "'2026-04-01', 'Buyer', CASE WHEN i % 2 = 0 THEN '29AABCM1234B1Z2' ELSE '' END, 'Kerala' FROM n",
                   {kNotes});
        // One line a note, tied by the explicit note id: 2 at 50 is 100, with 18 IGST.
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO gst_note_items (note_id, description, hsn_code, quantity, unit, rate, gst_rate, taxable, "
            "cgst, sgst, igst) SELECT i, 'Goods', '5201', 2, 'Pcs', 50, 18, 100, 0, 0, 18 FROM n",
            {kNotes});
        // The three reasons take turns, giving 200 challans each.
        db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO delivery_challans (company_id, challan_no, challan_date, reason) "
                               "SELECT 1, 'DC/' || i, ") +
                       days + ", CASE i % 3 WHEN 0 THEN 'Job work' WHEN 1 THEN 'Supply on approval' ELSE 'Other' END FROM n",
                   {kChallans});
        tx.commit();
        // ANALYZE gathers the statistics SQLite's planner uses to choose indexes, so it has to run
        // after the rows are in; on empty tables it would have nothing to count.
        db.exec_script("ANALYZE");
        out.company = *db.query_one("SELECT * FROM companies WHERE id = 1");
        return out;
    }();
    return s;
}

// November 2026 is offsets 214 to 243 of the seeded year, which gives 82 invoices and 8 sales
// bills a day: 2,460 and 240 before any are left out. The counter shows the invoice_count of the
// last iteration, a quick check that the period really held data.
void BM_Gstr1Month(benchmark::State& state) {
    Seeded& s = seeded();
    int docs = 0;
    for (auto _ : state) {
        auto r = gst::gstr1(*s.db, s.company, "2026-11");
        docs = r.invoice_count;
        benchmark::DoNotOptimize(r);
    }
    state.counters["documents"] = docs;
}
BENCHMARK(BM_Gstr1Month)->Unit(benchmark::kMillisecond);

// The same call as for a month; the form of the period text, "2026-Q3" against "2026-11", selects
// the longer span.
void BM_Gstr1Quarter(benchmark::State& state) {
    Seeded& s = seeded();
    int docs = 0;
    for (auto _ : state) {
        auto r = gst::gstr1(*s.db, s.company, "2026-Q3");
        docs = r.invoice_count;
        benchmark::DoNotOptimize(r);
    }
    state.counters["documents"] = docs;
}
BENCHMARK(BM_Gstr1Quarter)->Unit(benchmark::kMillisecond);

// The return is computed once before the loop, so only turning it into JSON text is timed. Moving
// that call inside would add the database reads that BM_Gstr1Month already measures.
void BM_Gstr1Json(benchmark::State& state) {
    Seeded& s = seeded();
    auto r = gst::gstr1(*s.db, s.company, "2026-11");
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = gst::gstr1_json(s.company, r);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Gstr1Json)->Unit(benchmark::kMillisecond);

// Also works from a return computed beforehand. The workbook comes back as a string in memory, and
// its size is reported next to the time.
void BM_Gstr1Workbook(benchmark::State& state) {
    Seeded& s = seeded();
    auto r = gst::gstr1(*s.db, s.company, "2026-11");
    size_t bytes = 0;
    for (auto _ : state) {
        std::string book = gst::gstr1_workbook(s.company, r);
        bytes = book.size();
        benchmark::DoNotOptimize(book);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Gstr1Workbook)->Unit(benchmark::kMillisecond);

}  // namespace

// Whichever benchmark runs first pays for the seeding, so a filter that picks a single one still
// finds its data.
BENCHMARK_MAIN();
