// Four office computers saving invoices through the Main PC at once, against
// the same load on one computer. Each client saves one 5-row domestic invoice
// after another for the given time, as four people at four desks would:
//
//   1. one computer: four clients on this computer's own server, not sharing
//      (no write lock: saves queue only on SQLite's own write lock);
//   2. office network: the same four clients as four computers (addresses
//      10.73.0.2-5 of a network namespace the bench makes for itself), each
//      paired with the connection code, through the LAN server of a Main PC
//      that shares (one saving request at a time).
//
// After each run every answered save must be in billing.db and the invoice
// number series must be whole: 1 to n, none twice, none missing. Prints one
// JSON line per run (saves, saves per second, p50/p99/max in ms, failures) and
// the machine's load average when it ran.
//
//   veldora-network-bench [seconds per run, default 60]
//
// Needs the right to make a network namespace (root); without it only the
// one-computer run is measured.
#include <fcntl.h>
#include <httplib.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/web/app.h"
#include "core/web/server.h"
#include "core/web/util.h"
#include "network/lan/office.h"
#include "network/settings/net_settings.h"

extern char** environ;

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

bool run(const std::vector<std::string>& argv) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = -1;
    if (rc == 0) ::waitpid(pid, &status, 0);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A network of the bench's own: nothing it sends reaches the host's interfaces.
bool private_network() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    bool ok = run({"ip", "link", "set", "lo", "up"}) &&
              run({"ip", "link", "add", "vlb0", "type", "veth", "peer", "name", "vlb1"});
    for (int i = 1; i <= 5; ++i)
        ok = ok && run({"ip", "addr", "add", "10.73.0." + std::to_string(i) + "/24", "dev", "vlb0"});
    return ok && run({"ip", "link", "set", "vlb1", "up"}) && run({"ip", "link", "set", "vlb0", "up"});
}

httplib::Params invoice_form(const std::string& csrf, int desk, int n) {
    httplib::Params p = {{"_csrf", csrf},
                         {"_idempotency_key", web::random_hex(32)},
                         {"invoice_type", "domestic"},
                         {"invoice_no", ""},
                         {"invoice_date", "2026-05-04"},
                         {"currency", "INR"},
                         {"bill_to_name", "Desk " + std::to_string(desk) + " buyer " + std::to_string(n)},
                         {"bill_to_country", "India"},
                         {"bill_to_state", "Karnataka"},
                         {"bill_to_city", "Bengaluru"},
                         {"bill_to_gst", "29ABCDE1234F1Z5"},
                         {"freight", "0"},
                         {"insurance", "0"}};
    for (int i = 0; i < 5; ++i) {
        p.emplace("item_desc", "Cotton towel, style " + std::to_string(i));
        p.emplace("item_qty", std::to_string(1 + i));
        p.emplace("item_price", std::to_string(100 + i) + ".45");
        p.emplace("item_hsn", "6302");
        p.emplace("item_unit", "pcs");
        p.emplace("item_discount", "0");
        p.emplace("item_gst_rate", "12");
        p.emplace("item_product", "");
        p.emplace("item_detail", "");
        p.emplace("item_uqc", "");
    }
    return p;
}

struct Desk {
    std::string host;    // where it sends
    std::string source;  // its own address (empty: any)
    int port = 0;
    std::string cookies;
    std::string csrf;
};

struct Result {
    int saved = 0, failed = 0;
    double seconds = 0;
    std::vector<double> ms;
};

Result load(std::vector<Desk>& desks, int seconds) {
    Result out;
    std::mutex mu;
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (size_t d = 0; d < desks.size(); ++d)
        threads.emplace_back([&, d] {
            Desk& desk = desks[d];
            httplib::Client cli(desk.host, desk.port);
            if (!desk.source.empty()) cli.set_interface(desk.source);
            cli.set_keep_alive(true);
            cli.set_read_timeout(120, 0);
            cli.set_follow_location(false);
            std::vector<double> ms;
            int saved = 0, failed = 0;
            for (int n = 0; Clock::now() < end; ++n) {
                auto t0 = Clock::now();
                auto r = cli.Post("/invoices/new", httplib::Headers{{"Cookie", desk.cookies}},
                                  invoice_form(desk.csrf, int(d), n));
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (r && r->status == 302 && r->get_header_value("Location").rfind("/invoices/", 0) == 0)
                    ++saved;
                else
                    ++failed;
            }
            std::lock_guard lock(mu);
            out.saved += saved;
            out.failed += failed;
            out.ms.insert(out.ms.end(), ms.begin(), ms.end());
        });
    for (auto& t : threads) t.join();
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(out.ms.begin(), out.ms.end());
    return out;
}

double pct(const std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Every invoice in the database, and the series 1..n whole.
bool series_whole(Db& db, int expected, std::string* why) {
    auto rows = db.query("SELECT invoice_no FROM invoices");
    std::set<int> seen;
    for (const auto& r : rows) {
        std::string no = r.s("invoice_no");  // DOM/<n>/26-27
        auto a = no.find('/'), b = no.rfind('/');
        if (a == std::string::npos || b <= a) {
            *why = "malformed number " + no;
            return false;
        }
        if (!seen.insert(std::stoi(no.substr(a + 1, b - a - 1))).second) {
            *why = "number used twice: " + no;
            return false;
        }
    }
    if (int(rows.size()) != expected) {
        *why = std::to_string(rows.size()) + " invoices stored for " + std::to_string(expected) + " saves answered";
        return false;
    }
    if (!seen.empty() && (*seen.begin() != 1 || *seen.rbegin() != int(seen.size()))) {
        *why = "the series has a gap";
        return false;
    }
    return true;
}

void report(const char* run_name, const Result& r, bool whole, const std::string& why) {
    std::printf(
        "{\"run\": \"%s\", \"desks\": 4, \"seconds\": %.1f, \"saves\": %d, \"failures\": %d, \"saves_per_second\": %.1f, "
        "\"p50_ms\": %.1f, \"p99_ms\": %.1f, \"max_ms\": %.1f, \"series_whole\": %s%s%s%s, \"load\": \"%s\"}\n",
        run_name, r.seconds, r.saved, r.failed, double(r.saved) / r.seconds, pct(r.ms, 0.5), pct(r.ms, 0.99),
        r.ms.empty() ? 0.0 : r.ms.back(), whole ? "true" : "false", why.empty() ? "" : ", \"problem\": \"",
        why.c_str(), why.empty() ? "" : "\"", loadavg().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    bool lan = private_network();
    if (!lan) std::printf("{\"note\": \"no network namespace can be made here: the office-network run is left out\"}\n");
    ::setenv("VELDORA_FIND_PORT", "0", 1);
    ::setenv("VELDORA_LAN_PORT", "0", 1);
    bench::Home home = bench::make_home("network");
    auto app = build_app(home.cfg);
    web::Server local(*app);
    int port = local.start("127.0.0.1", 0);
    auto db = Db::connect(home.cfg.DATABASE.string());
    bench::seed_owner(*db, "Bench Traders", "Tamil Nadu");
    {
        Transaction tx(*db);
        db->execute("UPDATE companies SET gst = '33ABCDE1234F1Z5', domestic_short_name = 'DOM' WHERE id = 1");
        tx.commit();
    }
    auto desk = [&](const std::string& host, const std::string& source, int p) {
        Desk d{host, source, p, "", ""};
        d.cookies = std::string(web::kSessionCookie) + "=" + bench::signed_in_cookie(*app, *db, 1, 1, &d.csrf);
        return d;
    };

    std::vector<Desk> desks;
    for (int i = 0; i < 4; ++i) desks.push_back(desk("127.0.0.1", "", port));
    Result one = load(desks, seconds);
    std::string why;
    bool whole = series_whole(*db, one.saved, &why);
    report("one computer", one, whole, why);

    int code = 0;
    if (lan) {
        auto& office = network::office(*app);
        office.options().host = "10.73.0.1";
        network::change(*app, [](network::NetSettings& s) {
            s.mode = "server";
            s.code = "246810";
        });
        auto [ok, problem] = office.start_server();
        if (!ok) {
            std::printf("{\"problem\": \"%s\"}\n", problem.c_str());
            return 1;
        }
        desks.clear();
        for (int i = 2; i <= 5; ++i) {
            std::string source = "10.73.0." + std::to_string(i);
            Desk d = desk("10.73.0.1", source, office.lan_port());
            // The computer pairs with the code, as its window does.
            httplib::Client cli(d.host, d.port);
            cli.set_interface(source);
            auto r = cli.Get("/multipc/join?code=246810&pc=Desk%20" + std::to_string(i));
            if (!r || r->status != 200) {
                std::printf("{\"problem\": \"desk %d could not pair\"}\n", i);
                return 1;
            }
            for (auto it = r->headers.lower_bound("Set-Cookie"); it != r->headers.end() && it->first == "Set-Cookie"; ++it)
                d.cookies += "; " + it->second.substr(0, it->second.find(';'));
            desks.push_back(d);
        }
        Result office_run = load(desks, seconds);
        why.clear();
        whole = series_whole(*db, one.saved + office_run.saved, &why);
        report("office network", office_run, whole, why);
        if (!whole || office_run.failed) code = 1;
        office.stop_server();
    }
    if (!whole || one.failed) code = 1;
    local.stop();
    db.reset();
    app.reset();
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home.root, ec);
    return code;
}
