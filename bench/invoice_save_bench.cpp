// Saves per second of a new 20-row invoice through the whole application:
// the real server on loopback, the session and form checks, the invoice
// checks, one immediate transaction (number, header, rows, packing, GST
// details, stock, round-off) committed to billing.db with its fsync, and the
// redirect. The company already holds `invoices` stored invoices of the same
// series (20 goods rows each, half of them moving one of 100 products, the
// saved one among them), as a
// company some years old does. One client saves one invoice after another, as
// a person does; then four clients save at once, as an office does.
//
//   veldora-invoice-save-bench [seconds per phase, default 3] [invoices, default 30000]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/accounts/session_store.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/numbering/numbering.h"
#include "core/web/app.h"
#include "core/web/server.h"
#include "core/web/session.h"
#include "core/web/util.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

// `count` invoices DOM/1/26-27 ... of the company, written as the store
// writes them (number key included when the file has the column), with their
// goods rows and stock movements, and the series' counter past them.
void fill_company(Db& db, int64_t company, int64_t saved_product, int count) {
    // One transaction holds all the stored invoices, so filling 30,000 of them costs one commit
    // instead of one per row.
    Transaction tx(db);
    // The saved product takes index 0 and the loop adds 99 more, giving the 100 entries that the
    // `% 100` below relies on.
    std::vector<int64_t> products{saved_product};
    for (int p = 1; p < 100; ++p) {
        db.execute("INSERT INTO products (company_id, name, unit, opening_stock, barcode_code) "
                   "VALUES (?, ?, 'pcs', 100000000, ?)",
                   {company, "Stored product " + std::to_string(p), "SP" + std::to_string(p)});
        products.push_back(db.last_insert_id());
    }
    const bool keyed = !db.scalar("SELECT 1 FROM pragma_table_info('invoices') WHERE name = 'number_key'").is_null();
    for (int n = 1; n <= count; ++n) {
        const std::string number = "DOM/" + std::to_string(n) + "/26-27";
        db.execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, currency, bill_to_name, "
                   "token) VALUES (?, ?, '2026-05-04', 'domestic', 'INR', 'Meena Stores', ?)",
                   {company, number, web::random_hex(16)});
        // The invoice's id has to be read before its goods rows are inserted, since each insert
        // changes what last_insert_id returns.
        const int64_t iid = db.last_insert_id();
        if (keyed)
            db.execute("UPDATE invoices SET number_key = ? WHERE id = ?", {bill_numbers::normalise(number), iid});
        for (int i = 0; i < 20; ++i) {
            // Spreads the rows over the products: invoice 3, row 5 takes index 26. Invoice 13, row
            // 9 gives 100 and so index 0, the saved product. Odd rows keep the link to the product
            // and even rows store null.
            const int64_t product = products[size_t((n * 7 + i) % 100)];
            // The amounts agree with one another: 2 at 100.45 is 200.90, and 12% of that is
            // 24.108, of which each half rounds to 12.05.
            db.execute("INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, unit, "
                       "gst_rate, taxable_value, cgst_amount, sgst_amount) VALUES (?, ?, 'Cotton towel', 2, 100.45, "
                       "'pcs', 12, 200.9, 12.05, 12.05)",
                       {iid, i % 2 ? Value(product) : Value()});
            // Only rows linked to a product move stock. The delta of -2 matches the row's
            // quantity, and last_insert_id is here the goods row just written, so nothing may be
            // inserted between the two.
            if (i % 2)
                db.execute("INSERT INTO stock_movements (company_id, product_id, source_type, source_id, "
                           "source_line_id, quantity_delta) VALUES (?, ?, 'invoice', ?, ?, -2)",
                           {company, product, iid, db.last_insert_id()});
        }
    }
    // With 30,000 stored invoices the counter starts at 30,001, so a new save in this series and
    // year doesn't meet a number already taken.
    db.execute("INSERT INTO bill_sequences (company_id, series, financial_year, next_value) "
               "VALUES (?, 'domestic', '26-27', ?)",
               {company, count + 1});
    tx.commit();
}

// The result of one client. Each thread fills its own, so no lock is needed, and `ms` also holds
// the time of requests that failed.
struct Timings {
    std::vector<double> ms;
    long failures = 0;
};

// One client posting new invoices for `seconds`.
Timings save_for(int port, const httplib::Headers& h, const std::string& csrf, int64_t product, double seconds) {
    // A client of its own for each call, so that four threads calling this at once don't share a
    // connection.
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    Timings t;
    auto start = Clock::now();
    // The time is checked between saves: one begun just before the end still finishes and is
    // counted.
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        // The form is built before the clock starts, so its cost stays out of the save's time.
        auto form = bench::invoice_form(csrf, product);
        auto t0 = Clock::now();
        auto r = cli.Post("/invoices/new", h, form);
        t.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!r || r->status != 302) ++t.failures;
    }
    return t;
}

// Merges the clients' timings before sorting, so the percentiles are those of all requests
// together and not an average of each client's own.
void report(const char* what, std::vector<Timings> runs, double seconds) {
    Timings all;
    for (auto& r : runs) {
        all.ms.insert(all.ms.end(), r.ms.begin(), r.ms.end());
        all.failures += r.failures;
    }
    auto& ms = all.ms;
    std::sort(ms.begin(), ms.end());
    // Picks the entry at p times the size: for 300 sorted timings, 0.5 gives index 150. The index
    // is held to the last entry, and an empty list gives 0.
    auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))]; };
    std::printf("invoice save, 20 goods rows + 3 packing rows, %s: saves=%zu failures=%ld saves/s=%.0f  "
                "p50=%.2f ms  p90=%.2f ms  p99=%.2f ms\n",
                what, ms.size(), all.failures, double(ms.size()) / seconds, pct(0.5), pct(0.9), pct(0.99));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    int stored = argc > 2 ? std::atoi(argv[2]) : 30000;
    auto root = std::filesystem::temp_directory_path() / ("veldora-invoice-bench-" + web::random_hex(6));
    std::filesystem::create_directories(root / "appdata");
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "app");
    ::setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);
    ::setenv("PELVARO_DATA_DIR", (root / "data").c_str(), 1);
    ::unsetenv("DATABASE_URL");
    int code = 0;
    try {
        // Comes after the environment is set, so that any folder the configuration takes from
        // there lies under the temporary root.
        Config cfg = load_config(root / "app");
        auto app = build_app(cfg, BuildOptions{});
        const std::string session_token = web::random_hex(32);
        int64_t company = 0, product = 0;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            Transaction tx(*db);
            db->execute(
                "INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
            // The store receives the token's hash, while the cookie made below carries the token
            // itself as "sid". The row names user 1, the first id in a fresh users table.
            session_store::create(*db, {session_store::token_hash(session_token), 1, double(std::time(nullptr)), 15});
            db->execute("INSERT INTO companies (user_id, company_name, gst_state, domestic_short_name) VALUES "
                        "(1, 'Asha Exports', 'Tamil Nadu', 'DOM')");
            company = db->last_insert_id();
            db->execute("INSERT INTO products (company_id, name, unit, opening_stock, barcode_code) VALUES "
                        "(?, 'Cotton Towel', 'pcs', 100000000, 'TB1')",
                        {company});
            product = db->last_insert_id();
            // Committed here because fill_company opens a transaction of its own on the same
            // connection.
            tx.commit();
            fill_company(*db, company, product, stored);
        }
        web::Server server(*app);
        int port = server.start();
        // Builds by hand the session a sign-in would leave. It is encoded with the application's
        // own key and run id, and its "_csrf" is the value that the posted forms repeat.
        web::Session s;
        s.set_int("user_id", 1);
        s.set_int("company_id", company);
        s.set_str("sid", session_token);
        s.set_str("run_id", app->settings().APP_RUN_ID);
        s.set_str("_csrf", web::random_hex(24));
        s.set_permanent(true);
        std::string cookie = s.encode(app->settings().SECRET_KEY);
        std::string csrf = *s.get_str("_csrf");

        httplib::Client cli("127.0.0.1", port);
        cli.set_keep_alive(true);
        cli.set_tcp_nodelay(true);
        httplib::Headers h = {{"Cookie", "session=" + cookie}};
        // An untimed save first shows that the session and the form are accepted, and keeps the
        // cost of the first request out of the figures.
        auto first = cli.Post("/invoices/new", h, bench::invoice_form(csrf, product));
        if (!first || first->status != 302) {
            std::fprintf(stderr, "the first save was refused (status %d)\n", first ? first->status : 0);
            return 1;
        }
        report("1 client", {save_for(port, h, csrf, product, seconds)}, seconds);
        {
            // The vector has its full size before the threads start and doesn't grow, so each
            // thread can write to its element through the pointer it captured.
            std::vector<Timings> runs(4);
            std::vector<std::thread> clients;
            for (auto& r : runs)
                clients.emplace_back([&, out = &r] { *out = save_for(port, h, csrf, product, seconds); });
            // All threads must have ended before `runs` is moved into the report, because they
            // write to its elements.
            for (auto& c : clients) c.join();
            report("4 clients", std::move(runs), seconds);
        }
        {
            auto db = Db::connect(cfg.DATABASE.string());
            std::printf("invoices stored: %lld, goods rows: %lld\n",
                        static_cast<long long>(db->scalar("SELECT COUNT(*) FROM invoices").as_int()),
                        static_cast<long long>(db->scalar("SELECT COUNT(*) FROM invoice_items").as_int()));
        }
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    // Logging ends before the folder is deleted. The error_code form of remove_all doesn't throw,
    // so a failed clean-up leaves the exit code as it was.
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return code;
}
