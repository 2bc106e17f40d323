// The bank statement import at a busy exporter's size: a CSV statement of
// 5,000 lines read, suggested against 2,000 open bills, posted, and the
// posted statement matched automatically against a Bank Book of 50,000
// entries, then the books rebuilt. Each step as the import screens run it:
// wall time and this process's processor time (on a busy machine the wall
// time waits for a processor), with the load average before and after.
//
// Of the 5,000 lines, 2,000 are already in the Bank Book (recognised, not
// posted, matched), 2,000 are receipts of open bills, 1,000 are bank charges,
// interest and cash drawn.
//
//   veldora-bank-import-bench
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "accounting/bank/batches/batches.h"
#include "accounting/bank/reading/statement.h"
#include "accounting/bank/reading/tables.h"
#include "accounting/bank/recon/recon.h"
#include "accounting/chart/chart.h"
#include "accounting/posting/sync.h"
#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"

using namespace vl;
using namespace vl::accounting::bank;
using Clock = std::chrono::steady_clock;

namespace {

// The first kBooked statement lines come from the Bank Book, so kBooked must not exceed kBook.
// Receipt i names bill i, so kReceipts must not exceed kBills.
constexpr int kBook = 50000;
constexpr int kBills = 2000;
constexpr int kBooked = 2000, kReceipts = 2000, kLedger = 1000;

// The three averages stay as text because they are only printed. If the file can't be opened the
// strings stay empty and the result is two spaces.
std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// User plus system time of all the process's threads, so a step that runs in parallel can show
// more processor time than wall time. Seconds are scaled up and microseconds down: 1 s and 500,000
// µs give 1500.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A lap timer: construction starts the first lap, and done() closes the current one and starts the
// next. Anything run between two done() calls is charged to the later one.
struct Step {
    Clock::time_point t0 = Clock::now();
    double c0 = cpu_ms();
    double total_ms = 0;
    void done(const char* what, size_t n) {
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("%-44s %8.0f ms wall %8.0f ms cpu  (%zu)\n", what, wall, cpu_ms() - c0, n);
        total_ms += wall;
        // Both clocks restart after the printing, so the output's cost falls in no lap.
        t0 = Clock::now();
        c0 = cpu_ms();
    }
};

// A date of April 2026 for line i.
std::string april(int i) {
    char d[16];
    std::snprintf(d, sizeof d, "%02d/04/2026", 1 + i % 28);
    return d;
}

}  // namespace

int main() {
    auto home = bench::make_home("bank-import-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        auto db = Db::connect(cfg.DATABASE.string());
        auto t0 = Clock::now();
        bench::seed_owner(*db, "Bench Exports");
        bench::seed_buyers(*db, 200);
        int64_t bank = 0, sales = 0;
        {
            Transaction tx(*db);
            // ensure_defaults answers the groups; the entries go to the system ledgers.
            accounting::ensure_defaults(*db, 1);
            // Finds a ledger of company 1 by its code; the defaults must already be there.
            auto ledger = [&](const char* code) {
                return db->scalar("SELECT id FROM acc_ledgers WHERE company_id = 1 AND code = ?", {code}).as_int();
            };
            bank = ledger("bank");
            sales = ledger("sales");
            // Open bills: invoice i of buyer i % 200 + 1 owes 10,000 + i rupees.
            db->execute(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO invoices (id, company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
                "bill_to_name, round_off, status, token) SELECT i, 1, i % 200 + 1, 'domestic', 'INV/' || i, "
                "date('2026-01-01', '+' || (i % 80) || ' days'), 'INR', 'Buyer ' || (i % 200 + 1), 0, 'unpaid', "
                "'tok' || i FROM n",
                {kBills});
            // One item per bill, priced 10,000 + id, so bill 7 owes 10,007, the sum its receipt
            // line pays in below.
            db->execute(
                "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value) "
                "SELECT id, 'Goods', 1, 10000 + id, 10000 + id FROM invoices");
            // The Bank Book: receipts and payments over the year to March 2026.
            db->execute(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO acc_vouchers (company_id, vtype, number, vdate, narration) "
                "SELECT 1, CASE WHEN i % 3 = 0 THEN 'payment' ELSE 'receipt' END, 'BK/' || i, "
                "date('2025-04-01', '+' || (i * 365 / ?) || ' days'), 'Bank Book ' || i FROM n",
                {kBook, kBook});
            // The bank side of each voucher, positive for a receipt and negative for a payment.
            // The amount is spread by voucher id: id 250 gives 500 + 9250 + 0.50 = 9750.50.
            db->execute(
                "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) SELECT id, ?, "
                "CASE WHEN vtype = 'receipt' THEN 1 ELSE -1 END * (500 + (id * 37) % 90000 + (id % 100) / 100.0), 0 "
                "FROM acc_vouchers WHERE company_id = 1 AND number LIKE 'BK/%'",
                {bank});
            // The other side, read from the bank entries just written, so it must run after them.
            // Negating the amount makes each voucher sum to zero.
            db->execute(
                "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) SELECT voucher_id, ?, -amount, 1 "
                "FROM acc_entries WHERE ledger_id = ?",
                {sales, bank});
            tx.commit();
        }
        accounting::sync(*db, 1, true);
        ensure_tables(*db);
        bench::settle(*db);
        std::printf("seeded %d open bills and a Bank Book of %d entries in %.1f s\n", kBills, kBook,
                    std::chrono::duration<double>(Clock::now() - t0).count());

        // The statement: lines already in the Bank Book (its last entries,
        // seen by the bank a day later), receipts of open bills, charges.
        std::string csv = "Date,Narration,Chq./Ref.No.,Withdrawal Amt.,Deposit Amt.,Closing Balance\r\n";
        int lines = 0;
        // The newest entries, BK/48001 to BK/50000, fall between 17 March and 1 April 2026; the
        // extra day makes the statement's dates 18 March to 2 April.
        for (const auto& r : db->query(
                 "SELECT v.number, date(v.vdate, '+1 day') AS d, e.amount FROM acc_vouchers v JOIN acc_entries e ON "
                 "e.voucher_id = v.id AND e.ledger_id = ? WHERE v.number LIKE 'BK/%' ORDER BY v.id DESC LIMIT ?",
                 {bank, kBooked})) {
            const std::string d = r.s("d");
            const double a = r.d("amount");
            char amount[32];
            // The amount is written without its sign; the column it lands in tells money out from
            // money in.
            std::snprintf(amount, sizeof amount, "%.2f", a < 0 ? -a : a);
            // Turns 2026-03-18 into 18/03/2026, the form april() writes. The reference and closing
            // balance stay empty, and the comma goes after a withdrawal but before a deposit, so
            // the row keeps six fields.
            csv += d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4) + ",TRANSFER " + r.s("number") +
                   ",," + (a < 0 ? std::string(amount) + "," : std::string(",") + amount) + ",\r\n";
            ++lines;
        }
        for (int i = 1; i <= kReceipts; ++i) {
            csv += april(i) + ",NEFT CR BUYER " + std::to_string(i % 200 + 1) + " INV/" + std::to_string(i) + ",N" +
                   std::to_string(900000 + i) + ",," + std::to_string(10000 + i) + ".00,\r\n";
            ++lines;
        }
        for (int i = 1; i <= kLedger; ++i) {
            static const char* const kinds[] = {"SMS CHARGES", "INTEREST CREDIT", "ATM CASH WDL"};
            const int k = i % 3;
            csv += april(i) + "," + kinds[k] + " " + std::to_string(i) + ",," +
                   (k == 1 ? std::string(",") + std::to_string(10 + i % 90) + ".50"
                           : std::to_string(10 + i % 90) + ".50,") +
                   ",\r\n";
            ++lines;
        }
        std::printf("statement: %d lines, %.1f KB of CSV\nload average before: %s\n\n", lines, csv.size() / 1024.0,
                    load().c_str());

        const Row company = *db->query_one("SELECT * FROM companies WHERE id = 1");
        // Created only now, so seeding and building the CSV stay out of the first lap.
        Step step;
        StatementResult read = read_statement(db.get(), 1, "statement.csv", csv);
        // Without recognised columns the later steps would measure nothing useful, so the run ends
        // with exit code 1.
        if (read.needs_mapping) throw std::runtime_error("the statement's columns were not recognised");
        step.done("read (file reader, columns, balance check)", read.lines.size());

        Books books(*db, company, bank);
        step.done("the suggestions' books (bills, Bank Book)", books.bills.size());
        int64_t batch = 0;
        {
            Transaction tx(*db);
            // The commit comes before done(), so its cost counts towards this step.
            batch = create_batch(*db, books, "statement.csv", read.lines, read.bank, 1);
            tx.commit();
        }
        size_t chosen_count = 0;
        // Counts lines by the posting loop's test, apart from include_it, which that loop also
        // requires.
        for (const auto& r : db->query("SELECT status, action FROM bimp_lines WHERE batch_id = ?", {batch}))
            chosen_count += r.s("status") == "pending" && r.s("action") != "skip";
        step.done("suggested and stored (lines to post)", chosen_count);

        int64_t sid = 0;
        {
            // One transaction covers the vouchers, the stored lines, the statement and the batch's
            // status, so they are committed together.
            Transaction tx(*db, Transaction::Immediate);
            VoucherWriter writer(*db, 1);
            std::vector<BatchLine> all = batch_lines(*db, batch);
            std::vector<StatementLine> statement;
            for (auto& l : all) {
                if (l.status == "pending" && l.include_it && l.action != "skip") {
                    // post_line() answers with a kind and an id; the kind decides which of the
                    // line's two id fields receives it. Id and status must be set before
                    // store_line() writes the line back.
                    Posted p = post_line(*db, books, writer, l, 1);
                    (p.kind == "voucher" ? l.voucher_id : l.realization_id) = p.id;
                    l.status = "posted";
                    store_line(*db, l);
                    learn(*db, books, 1, l);
                }
                // Lines that were not posted still join the statement unless marked duplicate, so
                // auto_match() gets to see them too.
                if (l.status != "duplicate") statement.push_back(l.statement_line());
            }
            sid = create_statement(*db, 1, bank, "statement.csv", statement, 1).id;
            db->execute("UPDATE bimp_batches SET status = 'posted', statement_id = ? WHERE id = ?", {sid, batch});
            tx.commit();
        }
        step.done("posted (vouchers, lines, statement)", chosen_count);

        int matched = 0;
        {
            Transaction tx(*db);
            matched = auto_match(*db, 1, sid);
            tx.commit();
        }
        step.done("auto-matched against the Bank Book", size_t(matched));
        // Copied before the rebuild, because the next done() adds its time to the same total.
        const double import_ms = step.total_ms;

        accounting::sync(*db, 1, true);
        step.done("books rebuilt (after the import)", 0);
        std::printf("\nthe import (read, suggest, post, match): %.0f ms; with the rebuild %.0f ms\n", import_ms,
                    step.total_ms);
        std::printf("load average after: %s\n", load().c_str());
    } catch (const std::exception& e) {
        // The error is reported and control goes on to the cleanup. The database and the
        // application belong to the try block, so they are gone before their folder is deleted.
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    std::error_code ec;
    // With an error_code, a folder that can't be removed neither throws nor changes the exit code.
    std::filesystem::remove_all(home.root, ec);
    return code;
}
