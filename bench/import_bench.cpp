// A sales list of many rows (500,000 by default: two lines a bill, 2,000
// buyers, 400 items) uploaded as CSV through the whole application on
// loopback, checked and imported by background jobs, while a person keeps
// opening pages: the rows per second of the check and of the import, the
// process's peak memory while they run (the upload itself, which the bench's
// own client holds, is left out), and the time of each page opened meanwhile
// (median, 99th percentile, worst). Beside it, the same list written by a
// Python script (bench/import_anchor.py: csv and sqlite3 executemany in one
// transaction) into a copy of the same billing.db taken just before the
// import, its triggers live: the two rates side by side, with the load.
//
//   veldora-import-bench [rows, default 500000] [keep: leave the folder for a closer look]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "bench/support/child_run.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/web/server.h"
#include "core/web/session.h"
#include "exchange/jobs/jobs.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

// The first three fields of /proc/loadavg are the averages over 1, 5 and 15 minutes. If the file
// can't be read the fields stay empty and the result is just two spaces, so the bench goes on
// without the figure.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Every value comes from the row number, so a given row count yields the same bytes each time. Row
// i = 5 gives bill SB-3 of 04-04-2026, Buyer 3 from Kerala, Cotton fabric 5, quantity 6 at 105.50.
// The order of the columns is repeated as numbers in the column choice that main posts, so the two
// must change together.
std::string sales_csv(int rows) {
    std::string s = "Bill No,Bill Date,Customer,Customer State,Item,HSN,Qty,Unit,Rate,GST %\n";
    // The longest row at the default size (bill SB-250000, buyer 1999, item 399) takes 89 bytes,
    // so 90 a row avoids growing and copying the string on the way.
    s.reserve(size_t(rows) * 90);
    char line[256];
    for (int i = 0; i < rows; ++i) {
        // Rows 0 and 1 make bill 1, rows 2 and 3 bill 2. Date, buyer and state hang on the bill
        // and not on the row, so both lines of a bill agree on them. An odd row count leaves the
        // last bill with one line.
        const int bill = i / 2 + 1;
        // The day stays within 1 to 28, so it exists in every month.
        std::snprintf(line, sizeof line, "SB-%d,%02d-%02d-2026,Buyer %d Traders,%s,Cotton fabric %d,5208,%d,Mtr,%d.50,5\n",
                      bill, 1 + bill % 28, 1 + bill % 12, bill % 2000, bill % 3 ? "Tamil Nadu" : "Kerala", i % 400,
                      1 + i % 9, 100 + i % 300);
        s += line;
    }
    return s;
}

// Page times of one stretch of work: add() as each page is answered, then report() once at the
// end, which sorts the times and so loses the order they came in.
struct Pages {
    std::vector<double> ms;
    double worst = 0;
    // Kept apart from the times because sorting them would lose which page was the slowest.
    std::string worst_path;
    std::map<std::string, int> slow;  // pages over 100 ms by address
    void add(double v, const std::string& path) {
        ms.push_back(v);
        if (v > 100) ++slow[path];
        if (v > worst) worst = v, worst_path = path;
    }
    void report(const char* what) {
        for (const auto& [path, n] : slow) std::printf("%-40s %d of them over 100 ms: %s\n", what, n, path.c_str());
        // A job that is over before its first status poll has no pages, and the median and maximum
        // below need at least one.
        if (ms.empty()) {
            std::printf("%-40s no pages opened\n", what);
            return;
        }
        std::sort(ms.begin(), ms.end());
        // The median is the upper middle: of 9 times, index 4. The p99 index is the count times
        // 0.99 cut to a whole number, so 9 times give index 8, the maximum itself; up to 100 pages
        // p99 and max are the same figure.
        std::printf("%-40s %5zu pages  median %6.1f ms  p99 %6.1f ms  max %6.1f ms (%s)\n", what, ms.size(),
                    ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))], ms.back(),
                    worst_path.c_str());
    }
};

// The name the import's audit rows gave the importing person.
std::string bench_user_name(Db& db) {
    // Takes the newest row by id, whatever wrote it, so it has to be read after the import and
    // before any other audited change.
    return db.scalar("SELECT user_name FROM audit_log ORDER BY id DESC LIMIT 1").as_text();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number counts as 0 and so becomes 2 rows, one whole bill, not the
    // default.
    const int rows = argc > 1 ? std::max(2, std::atoi(argv[1])) : 500000;
    auto home = bench::make_home("import-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        std::string cookie, csrf;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            bench::seed_owner(*db, "Bench Traders", "Tamil Nadu");
            cookie = bench::signed_in_cookie(*app, *db, 1, 1, &csrf);
        }
        web::Server server(*app);
        const int port = server.start();
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(600, 0);
        httplib::Headers h = {{"Cookie", std::string(web::kSessionCookie) + "=" + cookie}};
        // The session cookie as a browser keeps it: the upload's token lives in it.
        auto keep = [&](const httplib::Result& r) {
            // Called before the answer is checked, so a request that failed altogether has to pass
            // through here; the caller throws right after.
            if (!r) return;
            const std::string name = std::string(web::kSessionCookie) + "=";
            for (const auto& [k, v] : r->headers)
                if (k == "Set-Cookie" && v.rfind(name, 0) == 0) {
                    // Cuts the value between "name=" and the first semicolon. With no semicolon
                    // the length is still huge, so the rest of the header is taken.
                    cookie = v.substr(name.size(), v.find(';') - name.size());
                    // The other helpers hold h by reference, so the next request of each already
                    // carries the new cookie.
                    h = {{"Cookie", name + cookie}};
                }
        };
        auto fetch_json = [&](const std::string& path) {
            // A copy, so that the extra header does not end up on the ordinary page requests.
            httplib::Headers j = h;
            j.emplace("X-Requested-With", "fetch");
            auto r = cli.Get(path, j);
            if (!r || r->status != 200) throw std::runtime_error(path + " answered nothing");
            return nlohmann::json::parse(r->body);
        };
        auto key = [] {
            static int n = 0;
            char buf[65];
            // A counter padded to 64 hex digits: each post of the run gets a key of its own, and
            // none is taken for a repeat.
            std::snprintf(buf, sizeof buf, "%064x", ++n);
            return std::string(buf);
        };

        std::printf("load average before: %s\n", load_average().c_str());
        const std::string csv = sales_csv(rows);
        std::printf("%d rows, %.1f MB of CSV\n", rows, double(csv.size()) / 1048576.0);
        auto up = cli.Post("/data/import/excel", h,
                           httplib::MultipartFormDataItems{{"_csrf", csrf, "", ""},
                                                           {"_idempotency_key", key(), "", ""},
                                                           {"kind", "sales", "", ""},
                                                           {"file", csv, "sales.csv", "text/csv"}});
        keep(up);
        // The client does not follow redirects unless told to, so the 302 arrives here as it is,
        // with the token in its Location.
        if (!up || up->status != 302) throw std::runtime_error("the upload was refused");
        std::smatch m;
        const std::string loc = up->get_header_value("Location");
        if (!std::regex_search(loc, m, std::regex("token=([0-9a-f]+)"))) throw std::runtime_error("no token: " + loc);
        const std::string token = m[1];

        // The person keeps opening pages while a job runs.
        auto watch = [&](const std::string& job_loc, Pages& pages) {
            // The job's id is what follows the last slash: ".../progress/17" gives "17".
            const std::string id = job_loc.substr(job_loc.rfind('/') + 1);
            httplib::Client person("127.0.0.1", port);
            person.set_keep_alive(true);
            const char* paths[] = {"/customers", "/menu", "/products", "/data"};
            int k = 0;
            auto t0 = Clock::now();
            nlohmann::json status;
            // Each round asks for the status, opens one page and rests 150 ms. The end is noticed
            // only at the next poll, so the time returned can be longer than the job by about one
            // page and one rest, which matters for small row counts.
            for (;;) {
                status = fetch_json("/data/import/job/" + id);
                if (status["status"] != "running") break;
                const std::string path = paths[k++ % 4];
                auto p0 = Clock::now();
                auto r = person.Get(path, h);
                if (!r || r->status != 200) throw std::runtime_error("a page failed during the job");
                pages.add(std::chrono::duration<double, std::milli>(Clock::now() - p0).count(), path);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            // Any other ending, a missing status included, stops the bench with the whole answer
            // in the message.
            if (status["status"] != "done") throw std::runtime_error("the job ended: " + status.dump());
            return s;
        };

        // Each page opened once first: its template parsed, its statements made.
        for (const char* path : {"/customers", "/menu", "/products", "/data"}) cli.Get(path, h);

        // Set back only after the upload and the warm-up pages, so their peaks do not count
        // towards the check.
        bench::reset_peak();
        // The numbers are positions from 0 in the header of sales_csv: 0 is Bill No, 9 is GST %.
        auto chk = cli.Post("/data/import/excel/columns", h,
                            httplib::Params{{"_csrf", csrf}, {"_idempotency_key", key()}, {"token", token},
                                            {"col_number", "0"}, {"col_date", "1"}, {"col_party", "2"},
                                            {"col_party_state", "3"}, {"col_item", "4"}, {"col_hsn", "5"},
                                            {"col_quantity", "6"}, {"col_unit", "7"}, {"col_rate", "8"},
                                            {"col_gst_rate", "9"}});
        keep(chk);
        if (!chk || chk->status != 302) throw std::runtime_error("the column choice was refused");
        // A redirect alone proves nothing: without a progress address there is no job id to watch.
        // The reason is then looked for in the message on the data page, or else the start of that
        // page is shown.
        if (chk->get_header_value("Location").find("/progress/") == std::string::npos) {
            auto page = cli.Get("/data", h);
            std::smatch f;
            std::string why = page ? page->body : std::string();
            if (std::regex_search(why, f, std::regex("class=\"flash flash-[a-z]+\"[^>]*>([^<]*)<"))) why = f[1];
            throw std::runtime_error("the check did not start as a job: " + chk->get_header_value("Location") + " " +
                                     why.substr(0, 300));
        }
        Pages check_pages;
        const double check_s = watch(chk->get_header_value("Location"), check_pages);
        const double check_peak = bench::peak_mib();

        // The anchor's copy: the file as the import finds it.
        const fs::path anchor_db = home.root / "anchor.db";
        // Taken between the check and the import, since afterwards the file would already hold the
        // bills the script is to write. VACUUM INTO makes a consistent copy while the server has
        // the file open, and refuses a target that already has content.
        Db::open_plain(cfg.DATABASE.string(), true)->exec_script("VACUUM INTO '" + anchor_db.string() + "'");

        // After the copy, so that making it does not count towards the import's peak.
        bench::reset_peak();
        auto imp = cli.Post("/data/import/confirm", h,
                            httplib::Params{{"_csrf", csrf}, {"_idempotency_key", key()}, {"token", token}});
        keep(imp);
        if (!imp || imp->status != 302 || imp->get_header_value("Location").find("/progress/") == std::string::npos)
            throw std::runtime_error("the import did not start as a job");
        Pages import_pages;
        const double import_s = watch(imp->get_header_value("Location"), import_pages);
        const double import_peak = bench::peak_mib();

        // The same pages with no job running, for comparison.
        for (const char* path : {"/customers", "/menu", "/products", "/data"}) {
            // One set per address, so each page gets its own line to hold against the times under
            // load.
            Pages idle;
            for (int i = 0; i < 9; ++i) {
                auto p0 = Clock::now();
                cli.Get(path, h);
                idle.add(std::chrono::duration<double, std::milli>(Clock::now() - p0).count(), path);
            }
            idle.report((std::string("idle ") + path).c_str());
        }
        auto db = Db::connect(cfg.DATABASE.string());
        const int64_t bills = db->scalar("SELECT COUNT(*) FROM sales_bills").as_int();
        const int64_t lines = db->scalar("SELECT COUNT(*) FROM sales_bill_items").as_int();
        const int64_t buyers = db->scalar("SELECT COUNT(*) FROM customers").as_int();
        const fs::path csv_file = home.root / "sales.csv";
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the script opens it.
        std::ofstream(csv_file, std::ios::binary) << csv;
        const bench::ChildRun anchor =
            bench::run_child({"/usr/bin/python3", std::string(VELDORA_BENCH_DIR) + "/import_anchor.py",
                              anchor_db.string(), csv_file.string(), "1", "1", bench_user_name(*db)});
        // The last match is used, and 8 is the length of "rows/s: ": "rows/s: 41250.7" reads as
        // 41250.7.
        const size_t at = anchor.out.rfind("rows/s: ");
        if (anchor.status != 0 || at == std::string::npos) throw std::runtime_error("the anchor script failed");
        const double anchor_rate = std::strtod(anchor.out.c_str() + at + 8, nullptr);
        std::printf("check:  %6.1f s  %8.0f rows/s  peak %6.1f MiB\n", check_s, rows / check_s, check_peak);
        std::printf("import: %6.1f s  %8.0f rows/s  peak %6.1f MiB  (%lld bills, %lld lines, %lld buyers)\n", import_s,
                    rows / import_s, import_peak, (long long)bills, (long long)lines, (long long)buyers);
        std::printf("import: %8.0f rows/s, the Python script (csv + executemany) on the same file: %8.0f rows/s "
                    "(load %s)\n",
                    rows / import_s, anchor_rate, load_average().c_str());
        check_pages.report("pages during the check");
        import_pages.report("pages during the import");
        std::printf("load average after: %s\n", load_average().c_str());
        exchange::stop_jobs();
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    // Needed here too, as an exception skips the call above; the jobs must have ended before the
    // folder they work in is dealt with.
    exchange::stop_jobs();
    // "keep" is looked for only as the second argument, so a row count has to come before it.
    return bench::finish(home, code, argc > 2 && std::string(argv[2]) == "keep");
}
