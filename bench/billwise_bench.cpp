// The payment states of the invoice list on a company with 10,000 invoices,
// 20,000 receipt vouchers naming them (Agst Ref) and 5,000 customer payments:
// building the one index a page makes, working out every invoice's state from
// it, and the whole /invoices page (and its state filter) through the
// application on loopback. Median, 99th percentile and worst of each, and the
// processor time per run.
//
//   veldora-billwise-bench [runs per figure, default 50]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accounting/billwise/billwise.h"
#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "records/invoices/invoice_store.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

// The counts are tied together: seeding maps voucher v to invoice (v + 1) / 2 and payment i to
// invoice 2i, so vouchers must stay at twice the invoices and payments at no more than half, or
// rows would name invoices that are not there.
constexpr int kInvoices = 10000;
constexpr int kVouchers = 20000;
constexpr int kPayments = 5000;

// Only inserts rows, so the tables must exist already. The rows use literal ids (company 1, groups
// 1 and 2, ledger 1), which hold only on a new database and in this order of inserts.
void seed(Db& db) {
    auto t0 = Clock::now();
    bench::seed_owner(db, "Bench Exports");
    bench::seed_buyers(db, 200);
    Transaction tx(db);
    // Everything about an invoice follows from its number i: invoice 50 is for customer 51, in USD
    // and cancelled. Dates run from 2025-04-01 to 2027-03-31.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoices (id, company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
        "bill_to_name, round_off, status, token) "
        "SELECT i, 1, i % 200 + 1, CASE WHEN i % 3 = 0 THEN 'domestic' ELSE 'export' END, 'INV/' || i, "
        "date('2025-04-01', '+' || (i % 730) || ' days'), CASE WHEN i % 5 = 0 THEN 'USD' ELSE 'INR' END, "
        "'Buyer ' || (i % 200 + 1), 0, CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'unpaid' END, 'tok' || i FROM n",
        {kInvoices});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value) "
        "SELECT i, 'Goods', 10, 100, 1000 FROM n",
        {kInvoices});
    db.execute("INSERT INTO acc_groups (company_id, code, name, nature) VALUES (1, 'debtors', 'Sundry Debtors', 'asset')");
    db.execute("INSERT INTO acc_groups (company_id, code, name, nature) VALUES (1, 'bank', 'Bank Accounts', 'asset')");
    // Must be the first ledger, since the bank side of every receipt is posted to ledger id 1.
    db.execute("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (1, 2, 'Bank Account', 'bank')");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO acc_ledgers (company_id, group_id, name, code) SELECT 1, 1, 'Buyer ' || i, 'party:c:' || i FROM n");
    // Two receipts per invoice, each naming it: 300 and 200 of its 1000.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO acc_vouchers (id, company_id, vtype, number, vdate) "
        "SELECT i, 1, 'receipt', 'RCT/' || i, date('2025-05-01', '+' || (i % 700) || ' days') FROM n",
        {kVouchers});
    db.execute(
        "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) SELECT id, 1, "
        "CASE WHEN id % 2 = 0 THEN 300 ELSE 200 END, 0 FROM acc_vouchers");
    // Integer division pairs the vouchers: 1 and 2 both give invoice 1, whose customer is 1 % 200
    // + 1 = 2, so both credit party:c:2.
    db.execute(
        "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) SELECT v.id, "
        "(SELECT id FROM acc_ledgers WHERE code = 'party:c:' || (((v.id + 1) / 2) % 200 + 1)), "
        "CASE WHEN v.id % 2 = 0 THEN -300 ELSE -200 END, 1 FROM acc_vouchers v");
    // Reads the party lines just inserted, so it must follow them. The negative credit is turned
    // into a positive amount with side -1, and the reference is in lower case where the invoice
    // number has INV/.
    db.execute(
        "INSERT INTO acc_bill_allocs (voucher_id, line, ledger_id, bill_ref, bill_type, amount, side) "
        "SELECT e.voucher_id, 1, e.ledger_id, 'inv/' || ((e.voucher_id + 1) / 2), 'Agst Ref', -e.amount, -1 "
        "FROM acc_entries e WHERE e.line = 1");
    // Even invoices get 500 on top of their 500 of receipts; odd ones have the receipts alone.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customer_payments (company_id, customer_id, invoice_id, amount, payment_date, method) "
        "SELECT 1, i % 200 + 1, i * 2, 500, '2025-06-01', 'NEFT' FROM n",
        {kPayments});
    tx.commit();
    bench::settle(db);
    std::printf("seeded %d invoices, %d vouchers naming them, %d customer payments in %.1f s\n", kInvoices, kVouchers,
                kPayments, std::chrono::duration<double>(Clock::now() - t0).count());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    auto home = bench::make_home("billwise-bench");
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
            using namespace accounting::billwise;
            bench::report("Index (one per page)", bench::measure(runs, [&] { return Index(*db, 1).named.size(); }));
            // Read once outside the timing, so the figure below covers the index and the states
            // but not the listing.
            const auto listed = invoice_store::list(*db, 1);
            size_t paid = 0, partial = 0;
            bench::report("Index + 10,000 states", bench::measure(runs, [&] {
                       Index index(*db, 1);
                       // Reset on each run, so the counts printed afterwards are those of one pass
                       // and not a sum over the runs.
                       paid = partial = 0;
                       for (const auto& l : listed) {
                           BillFacts f{l.id, l.customer_id, l.invoice_no, l.bill_to_name, l.currency, l.status};
                           auto s = invoice_state(index, f, l.total).state;
                           paid += s == "paid";
                           partial += s == "partial";
                       }
                       return listed.size();
                   }));
            std::printf("states: %zu paid, %zu partly paid of %zu\n", paid, partial, listed.size());
        }

        bench::Served served(*app, cfg);
        bench::report("GET /invoices (10,000 rows)", bench::measure(runs, served.page("/invoices")));
        bench::report("GET /invoices?status=partial", bench::measure(runs, served.page("/invoices?status=partial")));
        // Invoice 4242 is an uncancelled rupee invoice with vouchers 8483 and 8484 and payment
        // 2121 against it.
        bench::report("GET /invoices/4242", bench::measure(runs, served.page("/invoices/4242")));
        served.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    log::shutdown();
    // The app and its connections ended with the try block, so nothing there still holds the
    // folder's files. With an error code, a failed removal does not throw or change the exit
    // status.
    std::error_code ec;
    std::filesystem::remove_all(home.root, ec);
    return code;
}
