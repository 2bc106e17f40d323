// Time per request of the home page and of its live cards at a busy
// company's year (30,000 invoices, 6,000 sales bills, 50,000 customer
// payments and 3,000 purchases, the books rebuilt from them), through the
// whole application on loopback, for the owner and for a staff member:
// median, 99th percentile and worst, and the processor time per request.
// The live cards are asked for again every minute while the home page is
// open, so they must stay cheap: the target is 50 ms a poll, 100 ms the page.
//
//   veldora-home-bench [requests, default 30] [keep: leave the seeded folder for a closer look]
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/web/server.h"
#include "core/web/session.h"

using namespace vl;

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    auto home = bench::make_home("home-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            bench::seed_busy_year(*db, cfg.DATA_DIR);
            Transaction tx(*db);
            db->execute("INSERT INTO users (name, username, email, password_hash) VALUES ('s', 'staff', "
                        "'s@example.com', '!')");
            db->execute("INSERT INTO company_members (company_id, user_id, role) VALUES (1, 2, 'staff')");
            // The tour stays out of the way of the measured pages.
            db->exec_script("CREATE TABLE IF NOT EXISTS app_flags (user_id INTEGER NOT NULL, flag TEXT NOT NULL, "
                            "value TEXT NOT NULL DEFAULT '', PRIMARY KEY (user_id, flag))");
            db->execute("INSERT INTO app_flags (user_id, flag, value) VALUES (1, 'tour_done', '1'), (2, 'tour_done', '1')");
            tx.commit();
        }
        web::Server server(*app);
        int port = server.start();
        std::string owner_cookie, staff_cookie;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            owner_cookie = bench::signed_in_cookie(*app, *db, 1, 1);
            staff_cookie = bench::signed_in_cookie(*app, *db, 2, 1);
        }
        httplib::Client cli("127.0.0.1", port);
        cli.set_keep_alive(true);
        cli.set_read_timeout(300, 0);
        auto page = [&](const std::string& cookie, const std::string& path) {
            httplib::Headers h = {{"Cookie", std::string(web::kSessionCookie) + "=" + cookie},
                                  {"Accept", path == "/home/live" ? "application/json" : "text/html"}};
            return [&cli, h, path]() -> size_t {
                auto r = cli.Get(path, h);
                if (!r || r->status != 200)
                    throw std::runtime_error(path + " answered " + (r ? std::to_string(r->status) : "nothing"));
                return r->body.size();
            };
        };
        bench::report("GET /home/live (owner)", bench::measure(runs, page(owner_cookie, "/home/live")));
        bench::report("GET /menu (owner's home page)", bench::measure(runs, page(owner_cookie, "/menu")));
        bench::report("GET /home/live (staff)", bench::measure(runs, page(staff_cookie, "/home/live")));
        bench::report("GET /section/reports (owner)", bench::measure(runs, page(owner_cookie, "/section/reports")));
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    return bench::finish(home, code, argc > 2 && std::string(argv[2]) == "keep");
}
