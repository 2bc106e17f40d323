// The HTTP side of the peer comparison (bench/peers/run.sh): one load
// generator for every server, so VELDORA, the bare transport and the Flask
// peer are all measured by the same client, plus the servers and the start
// timer the comparison needs.
//
//   veldora-load-bench serve-app
//       VELDORA's whole application on 127.0.0.1 (a throw-away data folder),
//       with /bench/page (a page) and /bench/save (a form that goes through
//       the session cookie, the CSRF check, the one-time form key claimed in
//       billing.db and a template render). Prints "PORT n" and "COOKIE c" (a
//       signed-in session) and serves until SIGINT or SIGTERM.
//   veldora-load-bench serve-bytes FILE
//       A bare cpp-httplib server with VELDORA's transport settings (TCP_NODELAY,
//       the same pool and keep-alive) answering every GET with FILE's bytes.
//   veldora-load-bench load --port P [--clients N] [--seconds S] [--warmup S]
//                           [--cookie NAME=VALUE] (--get PATH | --post PATH --form-page PAGE)
//       N keep-alive connections, each sending its next request when the last
//       answer is in. Cookies the server sets are sent back, as a browser does.
//       A POST carries the page's CSRF token (its data-csrf), a fresh 64-hex
//       form key and a name. Prints one JSON line: requests, failures, rps,
//       p50/p90/p99 in ms, the size of the last answer.
//   veldora-load-bench start [--env NAME=VALUE]... [--path P] -- PROGRAM ARGS...
//       Runs PROGRAM, reads the http://127.0.0.1:PORT address it prints and
//       asks for P until any HTTP answer comes back. Prints one JSON line with
//       the milliseconds from exec to the printed address and to that answer,
//       then stops the program with SIGTERM, waits for it and adds the time
//       the stop took and the processor time of the whole run.
//   veldora-load-bench schema
//       Prints the tables and indexes of a new billing.db as init_db leaves it
//       (the peer's fresh start creates the same ones; the audit triggers are
//       left out, they call functions only VELDORA registers).
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/base/log.h"
#include "core/schema/init_db.h"
#include "core/web/app.h"
#include "core/web/server.h"
#include "core/web/session.h"
#include "core/web/util.h"

using namespace vl;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "veldora-load-bench: %s (see the comment at the top of bench/load_bench.cpp)\n", why);
    std::exit(2);
}

// SIGINT/SIGTERM are blocked in every thread and taken by sigwait here, so a
// server can be stopped in order from the main thread.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
void block_stop_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
void wait_for_stop_signal() {
    sigset_t set = stop_signals();
    int sig = 0;
    sigwait(&set, &sig);
}

// ---- servers ------------------------------------------------------------------

int serve_app() {
    block_stop_signals();
    auto home = bench::make_home("load-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg);
        app->get("/bench/page", "bench_page", web::Open,
                 [](web::Request& req) { return web::render(req, "home.html", {{"page_title", "Bench"}}); });
        app->post("/bench/save", "bench_save", web::Open,
                  [](web::Request& req) { return web::render(req, "home.html", {{"page_title", req.f("name")}}); });
        std::string cookie;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            Transaction tx(*db);
            db->execute(
                "INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
            tx.commit();
            cookie = bench::signed_in_cookie(*app, *db, 1);
        }
        web::Server server(*app);
        int port = server.start();
        std::printf("PORT %d\nCOOKIE session=%s\n", port, cookie.c_str());
        std::fflush(stdout);
        wait_for_stop_signal();
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "serve-app failed: %s\n", e.what());
        code = 1;
    }
    log::shutdown();
    std::error_code ec;
    fs::remove_all(home.root, ec);
    return code;
}

int serve_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) usage(("cannot read " + file).c_str());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string body = ss.str();
    block_stop_signals();
    // The transport settings of core/web/server.cpp's defaults.
    httplib::Server svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    svr.set_keep_alive_max_count(std::numeric_limits<size_t>::max());  // no limit, as VELDORA's
    svr.set_keep_alive_timeout(1);
    svr.set_tcp_nodelay(true);
    svr.Get(".*", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html; charset=utf-8");
    });
    int port = svr.bind_to_any_port("127.0.0.1");
    if (port <= 0) usage("could not bind 127.0.0.1");
    std::thread serving([&] { svr.listen_after_bind(); });
    std::printf("PORT %d\n", port);
    std::fflush(stdout);
    wait_for_stop_signal();
    svr.stop();
    serving.join();
    return 0;
}

// ---- load ---------------------------------------------------------------------

struct LoadOptions {
    int port = 0;
    int clients = 1;
    double seconds = 3;
    double warmup = 0.5;
    std::string cookie;  // NAME=VALUE
    std::string get_path, post_path, form_page;
};

struct ThreadResult {
    long requests = 0, failures = 0;
    size_t last_bytes = 0;
    std::vector<double> latencies_ms;
    std::string first_failure;
};

class CookieJar {
public:
    void set(const std::string& name_value) {
        auto eq = name_value.find('=');
        if (eq == std::string::npos) return;
        jar_[name_value.substr(0, eq)] = name_value.substr(eq + 1);
    }
    void take(const httplib::Response& r) {
        size_t n = r.get_header_value_count("Set-Cookie");
        for (size_t i = 0; i < n; ++i) {
            std::string c = r.get_header_value("Set-Cookie", i);
            set(c.substr(0, c.find(';')));
        }
    }
    httplib::Headers headers() const {
        std::string all;
        for (auto& [k, v] : jar_) all += (all.empty() ? "" : "; ") + k + "=" + v;
        if (all.empty()) return {};
        return {{"Cookie", all}};
    }

private:
    std::map<std::string, std::string> jar_;
};

std::string csrf_of(const std::string& html) {
    auto p = html.find("data-csrf=\"");
    if (p == std::string::npos) return {};
    p += 11;
    return html.substr(p, html.find('"', p) - p);
}

std::string form_key(std::mt19937_64& rng) {
    static const char* hex = "0123456789abcdef";
    std::string k(64, '0');
    for (int i = 0; i < 64; i += 16) {
        uint64_t v = rng();
        for (int j = 0; j < 16; ++j) k[size_t(i + j)] = hex[(v >> (j * 4)) & 15];
    }
    return k;
}

std::string url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void client_loop(const LoadOptions& o, Clock::time_point record_from, Clock::time_point stop_at, ThreadResult& out) {
    httplib::Client cli("127.0.0.1", o.port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    cli.set_read_timeout(30, 0);
    CookieJar jar;
    if (!o.cookie.empty()) jar.set(o.cookie);
    std::string token;
    if (!o.post_path.empty()) {
        auto r = cli.Get(o.form_page, jar.headers());
        if (!r || r->status != 200) {
            out.first_failure = "the form page did not answer 200";
            out.failures = 1;
            return;
        }
        jar.take(*r);
        token = csrf_of(r->body);
        if (token.empty()) {
            out.first_failure = "the form page has no data-csrf";
            out.failures = 1;
            return;
        }
    }
    std::mt19937_64 rng(std::random_device{}());
    while (true) {
        auto t0 = Clock::now();
        if (t0 >= stop_at) break;
        std::string body;
        if (!o.post_path.empty())
            body = "_csrf=" + url_encode(token) + "&_idempotency_key=" + form_key(rng) +
                   "&name=" + url_encode("Asha Exports");
        t0 = Clock::now();
        auto r = o.post_path.empty() ? cli.Get(o.get_path, jar.headers())
                                     : cli.Post(o.post_path, jar.headers(), body, "application/x-www-form-urlencoded");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bool ok = r && r->status == 200;
        if (r) {
            jar.take(*r);
            out.last_bytes = r->body.size();
        }
        if (t0 < record_from) continue;
        ++out.requests;
        out.latencies_ms.push_back(ms);
        if (!ok) {
            ++out.failures;
            if (out.first_failure.empty())
                out.first_failure = r ? "status " + std::to_string(r->status) + ": " + r->body.substr(0, 200)
                                      : "no answer (" + httplib::to_string(r.error()) + ")";
        }
    }
}

int load(const LoadOptions& o) {
    if (o.port <= 0) usage("load needs --port");
    if (o.get_path.empty() == o.post_path.empty()) usage("load needs one of --get PATH or --post PATH");
    if (!o.post_path.empty() && o.form_page.empty()) usage("--post needs --form-page PAGE");
    std::vector<ThreadResult> results(size_t(o.clients));
    std::vector<std::thread> threads;
    auto start = Clock::now();
    auto record_from = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
    auto stop_at = record_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    for (int t = 0; t < o.clients; ++t)
        threads.emplace_back([&, t] { client_loop(o, record_from, stop_at, results[size_t(t)]); });
    for (auto& th : threads) th.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - record_from).count();
    ThreadResult all;
    for (auto& r : results) {
        all.requests += r.requests;
        all.failures += r.failures;
        all.last_bytes = std::max(all.last_bytes, r.last_bytes);
        all.latencies_ms.insert(all.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
        if (all.first_failure.empty()) all.first_failure = r.first_failure;
    }
    if (!all.first_failure.empty()) std::fprintf(stderr, "first failure: %s\n", all.first_failure.c_str());
    std::sort(all.latencies_ms.begin(), all.latencies_ms.end());
    auto pct = [&](double p) {
        if (all.latencies_ms.empty()) return 0.0;
        return all.latencies_ms[std::min(all.latencies_ms.size() - 1, size_t(p * double(all.latencies_ms.size())))];
    };
    std::printf(
        "{\"requests\": %ld, \"failures\": %ld, \"rps\": %.1f, \"p50_ms\": %.4f, \"p90_ms\": %.4f, \"p99_ms\": %.4f, "
        "\"bytes\": %zu}\n",
        all.requests, all.failures, double(all.requests) / elapsed, pct(0.5), pct(0.9), pct(0.99), all.last_bytes);
    return all.failures == 0 && all.requests > 0 ? 0 : 1;
}

// ---- start to first answer ----------------------------------------------------

int start_program(const std::vector<std::string>& env, const std::string& path, const std::vector<std::string>& argv) {
    if (argv.empty()) usage("start needs -- PROGRAM ARGS...");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) usage("pipe failed");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid < 0) usage("fork failed");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        for (auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "could not run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    auto ms_since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };

    // The address line; whatever else the program writes is read and dropped.
    std::string seen;
    int port = 0;
    static const std::regex addr(R"(http://127\.0\.0\.1:(\d+))");
    while (port == 0) {
        pollfd pfd{out[0], POLLIN, 0};
        if (::poll(&pfd, 1, 120000) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
        std::smatch m;
        if (std::regex_search(seen, m, addr)) port = std::stoi(m[1]);
    }
    double to_address = ms_since();
    std::thread drain([fd = out[0]] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });

    double to_answer = -1;
    int status = 0;
    if (port > 0) {
        auto give_up = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < give_up) {
            httplib::Client cli("127.0.0.1", port);
            cli.set_connection_timeout(1, 0);
            auto r = cli.Get(path);
            if (r) {
                to_answer = ms_since();
                status = r->status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The orderly stop (the real program makes its backup on close).
    ::kill(pid, SIGTERM);
    auto stop_t0 = Clock::now();
    int wstatus = 0;
    rusage ru{};
    while (::wait4(pid, &wstatus, WNOHANG, &ru) == 0) {
        if (Clock::now() - stop_t0 > std::chrono::seconds(120)) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &wstatus, 0, &ru);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The whole run's processor time, start to stop: tells waiting from working.
    double cpu_ms = (double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                     double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3);
    double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_t0).count();
    drain.join();
    ::close(out[0]);
    if (port == 0) std::fprintf(stderr, "no address was printed; the program wrote:\n%s\n", seen.c_str());
    std::printf(
        "{\"to_address_ms\": %.2f, \"to_answer_ms\": %.2f, \"status\": %d, \"stop_ms\": %.1f, \"cpu_ms\": %.1f}\n",
        to_address, to_answer, status, stop_ms, cpu_ms);
    return to_answer >= 0 ? 0 : 1;
}

int print_schema() {
    char tmpl[] = "/tmp/veldora-schema-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    int code = 0;
    try {
        init_db(dir / "billing.db");
        auto db = Db::connect((dir / "billing.db").string());
        for (const auto& r : db->query(
                 "SELECT sql FROM sqlite_master WHERE type IN ('table', 'index') AND sql IS NOT NULL "
                 "AND name NOT LIKE 'sqlite_%' ORDER BY rowid"))
            std::printf("%s;\n", r.s("sql").c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "schema failed: %s\n", e.what());
        code = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage("name a mode: serve-app, serve-bytes, load, start or schema");
    std::string mode = argv[1];
    std::vector<std::string> a(argv + 2, argv + argc);
    auto value = [&](size_t& i) -> std::string {
        if (i + 1 >= a.size()) usage((a[i] + " needs a value").c_str());
        return a[++i];
    };
    if (mode == "serve-app") return serve_app();
    if (mode == "serve-bytes") {
        if (a.size() != 1) usage("serve-bytes FILE");
        return serve_bytes(a[0]);
    }
    if (mode == "schema") return print_schema();
    if (mode == "load") {
        LoadOptions o;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == "--port") o.port = std::stoi(value(i));
            else if (a[i] == "--clients") o.clients = std::max(1, std::stoi(value(i)));
            else if (a[i] == "--seconds") o.seconds = std::stod(value(i));
            else if (a[i] == "--warmup") o.warmup = std::stod(value(i));
            else if (a[i] == "--cookie") o.cookie = value(i);
            else if (a[i] == "--get") o.get_path = value(i);
            else if (a[i] == "--post") o.post_path = value(i);
            else if (a[i] == "--form-page") o.form_page = value(i);
            else usage(("unknown option " + a[i]).c_str());
        }
        return load(o);
    }
    if (mode == "start") {
        std::vector<std::string> env, prog;
        std::string path = "/";
        size_t i = 0;
        for (; i < a.size() && a[i] != "--"; ++i) {
            if (a[i] == "--env") env.push_back(value(i));
            else if (a[i] == "--path") path = value(i);
            else usage(("unknown option " + a[i]).c_str());
        }
        if (i < a.size()) prog.assign(a.begin() + long(i) + 1, a.end());
        return start_program(env, path, prog);
    }
    usage(("unknown mode " + mode).c_str());
}
