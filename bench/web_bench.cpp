// Requests per second and latency through the whole request pipeline, with
// the server and the load generator on loopback:
//   page: GET of a small page (session decode, hooks, context, template render)
//   post: POST of a form (session decode, CSRF check, one-time key claim
//         committed to billing.db, template render of the answer)
//
//   veldora-web-bench [seconds per run, default 3]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/base/log.h"
#include "core/web/app.h"
#include "core/web/server.h"
#include "core/web/session.h"
#include "core/web/util.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

// Each client thread fills one of these for itself and run merges them into a total. A failed
// request is counted in requests as well and leaves a latency too, so latencies_ms has one entry
// per request. Only the total gets its seconds set.
struct Result {
    long requests = 0, failures = 0;
    double seconds = 0;
    std::vector<double> latencies_ms;
};

// Cuts out the value of the first data-csrf attribute, or gives an empty string when the page has
// none. The 11 is the length of the searched text up to and including its quote: for
// data-csrf="abc" at position 0 the value starts at 11, the closing quote is at 14, and 3
// characters are returned.
std::string csrf_of(const std::string& html) {
    auto p = html.find("data-csrf=\"");
    if (p == std::string::npos) return {};
    p += 11;
    return html.substr(p, html.find('"', p) - p);
}

// Closed-loop load: a client sends its next request only after the last answer, so the rate
// depends on latency and on the number of clients. Each thread has its own connection and tallies,
// and shares only the stop flag and the locked total.
Result run(int port, int clients, double seconds, bool post, const std::string& cookie, const std::string& token) {
    Result total;
    std::mutex mu;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client cli("127.0.0.1", port);
            cli.set_keep_alive(true);
            cli.set_tcp_nodelay(true);
            httplib::Headers h = {{"Cookie", "session=" + cookie}};
            Result mine;
            while (!stop.load(std::memory_order_relaxed)) {
                auto t0 = Clock::now();
                // A fresh one-time key for each request makes every post a new claim instead of a
                // repeat. The parameters are built after t0, and for page runs too, so their cost
                // is part of both latencies.
                httplib::Params p = {
                    {"_csrf", token}, {"_idempotency_key", web::random_hex(32)}, {"name", "Asha Exports"}};
                auto r = post ? cli.Post("/bench/save", h, p) : cli.Get("/bench/page", h);
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                // The missing answer has to be tested first, since there is no status to read
                // then. Any status but 200 is a failure, a redirect included.
                if (!r || r->status != 200) ++mine.failures;
                ++mine.requests;
                mine.latencies_ms.push_back(ms);
            }
            // Taken once per thread, after its loop, so that clients do not wait on each other's
            // bookkeeping while they measure.
            std::lock_guard lock(mu);
            total.requests += mine.requests;
            total.failures += mine.failures;
            total.latencies_ms.insert(total.latencies_ms.end(), mine.latencies_ms.begin(), mine.latencies_ms.end());
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : threads) th.join();
    // Read after the joins, because requests in flight at the stop are still finished and counted;
    // dividing by the planned seconds would overstate the rate.
    total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return total;
}

void report(const char* name, int clients, Result r) {
    std::sort(r.latencies_ms.begin(), r.latencies_ms.end());
    // Picks a measured value by rank, without interpolation: with 250 latencies p99 is index 247
    // (0.99 * 250 = 247.5, cut down). The min keeps the index inside the vector, and a run without
    // requests reports 0.
    auto pct = [&](double p) {
        if (r.latencies_ms.empty()) return 0.0;
        return r.latencies_ms[std::min(r.latencies_ms.size() - 1, size_t(p * double(r.latencies_ms.size())))];
    };
    std::printf("%-5s clients=%-2d requests=%-7ld failures=%-3ld rps=%8.0f  p50=%6.2f ms  p90=%6.2f ms  p99=%6.2f ms\n",
                name, clients, r.requests, r.failures, double(r.requests) / r.seconds, pct(0.5), pct(0.9), pct(0.99));
    std::fflush(stdout);
}

}  // namespace

int run_bench(double seconds, bool features);

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    int code = run_bench(seconds, false);
    // The second configuration runs only when the first returned 0, so the exit code is that of
    // the first failure.
    return code ? code : run_bench(seconds, true);
}

int run_bench(double seconds, bool features) {
    auto home = bench::make_home("web-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        BuildOptions bo;
        bo.feature_modules = features;
        auto app = build_app(cfg, bo);
        // Both routes render the same template, so the gap between page and post comes from the
        // handling of the form and not from a different page.
        app->get("/bench/page", "bench_page", web::Open, [](web::Request& req) {
            return web::render(req, "home.html", {{"page_title", "Bench"}});
        });
        app->post("/bench/save", "bench_save", web::Open, [](web::Request& req) {
            return web::render(req, "home.html", {{"page_title", req.f("name")}});
        });
        std::string cookie, token;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            Transaction tx(*db);
            // The cookie below is made for account 1, so this has to be the first account in the
            // database.
            db->execute(
                "INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
            tx.commit();
            cookie = bench::signed_in_cookie(*app, *db, 1, std::nullopt, &token);
        }
        web::Server server(*app);
        int port = server.start();
        {
            // Checked before timing starts: the page must carry the token that belongs to the
            // cookie's session. Otherwise the runs would time error pages or refused posts.
            httplib::Client probe("127.0.0.1", port);
            auto r = probe.Get("/bench/page", {{"Cookie", "session=" + cookie}});
            if (!r || r->status != 200 || csrf_of(r->body) != token) {
                std::fprintf(stderr, "bench page did not render as expected\n");
                return 1;
            }
        }
        std::printf("%s: %zu before-request hooks, 127.0.0.1:%d, %.1f s per run\n",
                    features ? "whole application" : "core pipeline only", app->before_request_names().size(), port,
                    seconds);
        // One client shows latency without competition, eight show it under parallel load. That is
        // four runs per configuration, so the default 3 s gives about 24 s of load over both.
        for (int clients : {1, 8}) report("page", clients, run(port, clients, seconds, false, cookie, token));
        for (int clients : {1, 8}) report("post", clients, run(port, clients, seconds, true, cookie, token));
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    log::shutdown();
    std::error_code ec;
    // The objects of the try block are destroyed by now, so the folder is not deleted under a
    // running server. With the error code a failed deletion does not throw and leaves the result
    // as it is.
    std::filesystem::remove_all(home.root, ec);
    return code;
}
