// Saves per second of a new 20-row invoice through the whole application:
// the real server on loopback, the session and form checks, the invoice
// checks, one immediate transaction (number, header, rows, packing, GST
// details, stock, round-off) committed to billing.db with its fsync, and the
// redirect. One client saves one invoice after another, as a person does.
//
//   veldora-invoice-save-bench [seconds, default 3]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/accounts/session_store.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/web/app.h"
#include "core/web/server.h"
#include "core/web/session.h"
#include "core/web/util.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    auto root = std::filesystem::temp_directory_path() / ("veldora-invoice-bench-" + web::random_hex(6));
    std::filesystem::create_directories(root / "appdata");
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "app");
    ::setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);
    ::setenv("PELVARO_DATA_DIR", (root / "data").c_str(), 1);
    ::unsetenv("DATABASE_URL");
    int code = 0;
    try {
        Config cfg = load_config(root / "app");
        auto app = build_app(cfg, BuildOptions{});
        const std::string session_token = web::random_hex(32);
        int64_t company = 0, product = 0;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            Transaction tx(*db);
            db->execute(
                "INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
            session_store::create(*db, {session_store::token_hash(session_token), 1, double(std::time(nullptr)), 15});
            db->execute("INSERT INTO companies (user_id, company_name, gst_state, domestic_short_name) VALUES "
                        "(1, 'Asha Exports', 'Tamil Nadu', 'DOM')");
            company = db->last_insert_id();
            db->execute("INSERT INTO products (company_id, name, unit, opening_stock, barcode_code) VALUES "
                        "(?, 'Cotton Towel', 'pcs', 100000000, 'TB1')",
                        {company});
            product = db->last_insert_id();
            tx.commit();
        }
        web::Server server(*app);
        int port = server.start();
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
        auto first = cli.Post("/invoices/new", h, bench::invoice_form(csrf, product));
        if (!first || first->status != 302) {
            std::fprintf(stderr, "the first save was refused (status %d)\n", first ? first->status : 0);
            return 1;
        }
        std::vector<double> ms;
        long failures = 0;
        auto start = Clock::now();
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            auto form = bench::invoice_form(csrf, product);
            auto t0 = Clock::now();
            auto r = cli.Post("/invoices/new", h, form);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!r || r->status != 302) ++failures;
        }
        double total = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(ms.begin(), ms.end());
        auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))]; };
        std::printf("invoice save, 20 goods rows + 3 packing rows: saves=%zu failures=%ld saves/s=%.0f  "
                    "p50=%.2f ms  p90=%.2f ms  p99=%.2f ms\n",
                    ms.size(), failures, double(ms.size()) / total, pct(0.5), pct(0.9), pct(0.99));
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
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return code;
}
