// Speed of the shared helpers every document uses: one GST line, an amount in
// words, an invoice's totals, and taking a document number while other savers
// write to the same file.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/numbering/numbering.h"
#include "records/invoices/invoice.h"
#include "records/invoices/invoice_store.h"
#include "core/schema/init_db.h"

namespace {

using namespace vl;
namespace fs = std::filesystem;

void BM_GstLineTotals(benchmark::State& state) {
    double q = 3, p = 33.335;
    for (auto _ : state) {
        auto t = gst_line_totals(q, p, 10.0, 18.0, true);
        benchmark::DoNotOptimize(t);
        p += 0.001;
    }
}
BENCHMARK(BM_GstLineTotals);

void BM_GstLineTotalsFromText(benchmark::State& state) {
    for (auto _ : state) {
        auto t = gst_line_totals("12.5", "1234.567", "2.5", "12", false);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_GstLineTotalsFromText);

// The decimal operations under the GST split: amounts times rates, divided by
// 100 (exact) and by 3 (a quotient that needs all 28 digits). Operands cycle
// through amounts with one to four decimals, as stored doubles enter.
std::vector<Decimal> sample_amounts() {
    std::vector<Decimal> v;
    double x = 0.37;
    for (int i = 0; i < 256; ++i) {
        v.push_back(Decimal::from_double(x));
        x = x * 1.37 + 0.0137 * i;
        if (x > 1e7) x = 0.5 + i * 0.25;
    }
    return v;
}

void BM_DecimalMultiply(benchmark::State& state) {
    const auto amounts = sample_amounts();
    const Decimal rate = Decimal::from_double(12.5);
    size_t i = 0;
    for (auto _ : state) {
        Decimal r = amounts[i++ & 255] * rate;
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DecimalMultiply);

void BM_DecimalDivide(benchmark::State& state) {
    const auto amounts = sample_amounts();
    const Decimal hundred(100);
    size_t i = 0;
    for (auto _ : state) {
        Decimal r = amounts[i++ & 255] / hundred;
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DecimalDivide);

void BM_DecimalDivideInexact(benchmark::State& state) {
    const auto amounts = sample_amounts();
    const Decimal three(3);
    size_t i = 0;
    for (auto _ : state) {
        Decimal r = amounts[i++ & 255] / three;
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DecimalDivideInexact);

void BM_AmountInWordsInr(benchmark::State& state) {
    double v = 1234567.5;
    for (auto _ : state) {
        auto w = amount_in_words(v, "INR");
        benchmark::DoNotOptimize(w);
        v += 1.01;
    }
}
BENCHMARK(BM_AmountInWordsInr);

void BM_AmountInWordsUsd(benchmark::State& state) {
    for (auto _ : state) {
        auto w = amount_in_words(98765.43, "USD");
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(BM_AmountInWordsUsd);

void BM_Money(benchmark::State& state) {
    for (auto _ : state) {
        auto s = money(1234567.891);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Money);

records::InvoiceLine item_line(double q, double p) {
    auto t = gst_line_totals(q, p, 0.0, 18.0, false);
    records::InvoiceLine l;
    l.quantity = q;
    l.unit_price = Decimal::from_double(p);
    l.gst_rate = 18;
    l.taxable_value = t.taxable_value.decimal();
    l.igst_amount = t.igst_amount.decimal();
    return l;
}

// An invoice of state.range(0) goods rows.
void BM_InvoiceTotals(benchmark::State& state) {
    records::Invoice inv;
    inv.freight = Decimal::from_text("125.5");
    inv.insurance = Decimal(10);
    inv.round_off = Decimal::from_text("-0.4");
    for (int i = 0; i < state.range(0); ++i) inv.lines.push_back(item_line(1 + i % 7, 99.99 + i));
    for (auto _ : state) {
        auto t = records::invoice_totals(inv);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InvoiceTotals)->Arg(10)->Arg(200);

// ---- numbering under concurrent writers -------------------------------------------

std::once_flag g_db_once;
fs::path g_db_path;
int64_t g_company = 0;

void make_database() {
    char tmpl[] = "/tmp/veldora-bench-XXXXXX";
    g_db_path = fs::path(mkdtemp(tmpl)) / "billing.db";
    // The file as the program makes it: the base script alone lacks the
    // columns later layouts added (the number keys among them).
    init_db(g_db_path, {}, fresh_layout_image());
    auto db = Db::connect(g_db_path.string());
    Transaction tx(*db);
    db->execute("INSERT INTO users (name, email, password_hash) VALUES ('b', 'b@example.com', 'x')");
    db->execute("INSERT INTO companies (user_id, company_name, export_short_name) VALUES (?, 'Bench', 'EXP')",
                {db->last_insert_id()});
    g_company = db->last_insert_id();
    tx.commit();
    std::atexit([] { fs::remove_all(g_db_path.parent_path()); });
}

// Each benchmark thread is one saving request with its own connection: an
// immediate transaction, the number, the invoice row, the commit (with the
// program's full-sync setting, so this measures what a save really costs).
void BM_AllocateConcurrentWriters(benchmark::State& state) {
    std::call_once(g_db_once, make_database);
    auto db = Db::connect(g_db_path.string());
    auto company = *db->query_one("SELECT * FROM companies WHERE id = ?", {g_company});
    auto day = std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(5), std::chrono::day(1)};
    for (auto _ : state) {
        Transaction tx(*db);
        std::string no = bill_numbers::allocate(*db, invoice_store::number_scope(), company, "export", day);
        db->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, token) "
            "VALUES (?, ?, '2026-05-01', lower(hex(randomblob(16))))",
            {g_company, no});
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocateConcurrentWriters)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
