// A Tally Day Book of about a gigabyte (some 680,000 sales vouchers behind
// 2,000 stock items and 5,000 customers, written by bench support's
// generator) taken through the real program's Tally import as a person takes
// it: the program (`veldora --headless`) started on a data folder of its own
// whose company "Bench Exports" is the file's, a signed-in browser choosing
// the file under Import from Tally (one multipart POST /data/import/tally of
// the whole file, read from disk as it goes out), the check's progress page
// polled as its page script polls it until the preview is ready, the preview read, Import
// clicked and the import's progress polled until it is done.
//
//   veldora-tally-import-bench [MiB, default 1024] [--keep]
//
// Printed: the time of the upload, the check and the import, the preview's
// counts, the bills and vouchers in the database afterwards, and the
// program's resident memory (VmRSS) and peak (VmHWM of the server process)
// after each step. The target: a peak under 150 MiB whatever the file's size.
// The file is well inside the upload limit the data screen gives Tally files
// (2 GB), so nothing is raised for it. --keep leaves the data folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/support/bench_support.h"
#include "bench/support/tally_day_book.h"
#include "core/backup/backup.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

void memory(const bench::Program& prog, const char* when) {
    std::printf("  server resident memory %s: %.1f MiB (peak %.1f MiB), load %s\n", when, prog.rss_mib(),
                prog.peak_mib(), load().c_str());
    std::fflush(stdout);
}

// The job behind a progress page polled as its page script polls it, once a
// second and again three seconds after a request that got no answer, until
// it ends; its last status. Prints a line every half minute.
nlohmann::json follow(bench::Browser& b, const bench::Program& prog, const std::string& progress_url,
                      double& highest_rss) {
    const std::string id = progress_url.substr(progress_url.rfind('/') + 1);
    auto last_line = Clock::now();
    int unanswered = 0;
    for (;;) {
        auto r = b.get("/data/import/job/" + id, true);
        if (r.status == 0 && ++unanswered <= 20) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            continue;
        }
        if (r.status != 200) throw std::runtime_error("the job's status answered " + std::to_string(r.status));
        auto j = nlohmann::json::parse(r.body);
        highest_rss = std::max(highest_rss, prog.rss_mib());
        if (j.value("status", "") != "running") return j;
        if (secs_since(last_line) >= 30) {
            last_line = Clock::now();
            std::printf("    %3d%% %-24s %10lld records, %5.0f s; server %.1f MiB (peak %.1f MiB), load %s\n",
                        j.value("percent", 0), j.value("phase", std::string()).c_str(),
                        static_cast<long long>(j.value("records", int64_t(0))), j.value("seconds", 0.0),
                        prog.rss_mib(), prog.peak_mib(), load().c_str());
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

std::string token_of(const std::string& location) {
    std::smatch m;
    static const std::regex re("[?&]token=([^&]+)");
    return std::regex_search(location, m, re) ? m[1].str() : std::string();
}

// The preview's table: kind -> new / duplicate / error.
std::map<std::string, std::string> preview_counts(const std::string& page) {
    std::map<std::string, std::string> out;
    static const std::regex re(
        "<tr data-kind=\"([a-z_]+)\"><td>[^<]*</td><td class=\"num\">(\\d+)</td><td class=\"num\">(\\d+)</td><td "
        "class=\"num\">(\\d+)</td>");
    for (std::sregex_iterator it(page.begin(), page.end(), re), end; it != end; ++it)
        out[(*it)[1]] = (*it)[2].str() + " new / " + (*it)[3].str() + " duplicate / " + (*it)[4].str() + " error";
    return out;
}

int run(const bench::Home& home, int64_t mib) {
    std::filesystem::create_directories(home.cfg.DATABASE.parent_path());
    init_db(home.cfg.DATABASE, {}, fresh_layout_image());
    // The day's backup counts as made, so none runs beside the measured steps.
    update_backup_settings(backup_places(home.cfg), [](nlohmann::json& s) {
        s["last_backup"] = local_time_text(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S");
    });
    auto db = Db::connect(home.cfg.DATABASE.string());
    bench::seed_owner(*db, "Bench Exports", "Tamil Nadu");

    const auto file = home.root / "DayBook.xml";
    auto t0 = Clock::now();
    const int64_t vouchers = bench::write_tally_day_book(file, mib);
    const uint64_t size = std::filesystem::file_size(file);
    std::printf("Tally Day Book: %.1f MiB, %lld sales vouchers, 2,000 items, 5,000 customers (written in %.1f s)\n",
                double(size) / 1048576.0, static_cast<long long>(vouchers), secs_since(t0));
    std::printf("load at the start: %s\n", load().c_str());

    bench::Program prog;
    auto b = bench::sign_in(home.cfg.SECRET_KEY, *db, prog.port(), 1, 1);
    memory(prog, "after start and sign-in");
    double highest = prog.rss_mib();

    // The upload.
    t0 = Clock::now();
    auto up = b->upload("/data/import/tally", "file", file);
    const double upload_s = secs_since(t0);
    if ((up.status != 302 && up.status != 303) || up.location.find("/data/import/progress/") == std::string::npos)
        throw std::runtime_error("the upload answered " + std::to_string(up.status) + " " + up.location + " " +
                                 up.body.substr(0, 300));
    std::printf("upload (POST /data/import/tally, %.1f MiB): %.1f s\n", double(size) / 1048576.0, upload_s);
    memory(prog, "after the upload");

    // The check, then the preview.
    t0 = Clock::now();
    auto checked = follow(*b, prog, up.location, highest);
    const double check_s = secs_since(t0);
    if (checked.value("status", "") != "done") throw std::runtime_error("the check ended: " + checked.dump());
    std::printf("check (background job until the preview is ready): %.1f s, %lld records\n", check_s,
                static_cast<long long>(checked.value("records", int64_t(0))));
    auto done = b->get(checked.value("done_url", std::string()));
    const std::string token = token_of(done.location);
    if (token.empty()) throw std::runtime_error("the check's end led to " + done.location);
    t0 = Clock::now();
    auto preview = b->get("/data/import/preview?token=" + token);
    if (preview.status != 200) throw std::runtime_error("the preview answered " + std::to_string(preview.status));
    std::printf("preview page: %.0f ms, %zu bytes\n", secs_since(t0) * 1000, preview.body.size());
    for (const auto& [kind, counts] : preview_counts(preview.body))
        std::printf("  %-10s %s\n", kind.c_str(), counts.c_str());
    memory(prog, "after the check and the preview");

    // The import.
    t0 = Clock::now();
    auto confirm = b->send("/data/import/confirm", {{"token", token}});
    if (confirm.location.find("/data/import/progress/") == std::string::npos)
        throw std::runtime_error("Import answered " + std::to_string(confirm.status) + " " + confirm.location);
    auto imported = follow(*b, prog, confirm.location, highest);
    const double import_s = secs_since(t0);
    if (imported.value("status", "") != "done") throw std::runtime_error("the import ended: " + imported.dump());
    std::printf("import (background job): %.1f s\n", import_s);
    std::printf("  %s\n", imported.value("message", std::string()).c_str());
    b->get(imported.value("done_url", std::string()));
    memory(prog, "after the import");

    auto count = [&](const char* sql) { return static_cast<long long>(db->scalar(sql).as_int()); };
    const long long bills = count("SELECT COUNT(*) FROM sales_bills WHERE company_id = 1 AND import_source = 'tally-books'");
    std::printf("in the database: %lld sales bills, %lld vouchers, %lld customers, %lld stock items\n", bills,
                count("SELECT COUNT(*) FROM acc_vouchers WHERE company_id = 1"),
                count("SELECT COUNT(*) FROM customers WHERE company_id = 1"),
                count("SELECT COUNT(*) FROM products WHERE company_id = 1"));
    std::error_code ec;
    std::printf("billing.db: %.0f MiB\n", double(std::filesystem::file_size(home.cfg.DATABASE, ec)) / 1048576.0);

    const double peak = prog.peak_mib();
    std::printf("server peak resident memory (VmHWM): %.1f MiB (highest VmRSS seen while polling %.1f MiB)\n", peak,
                highest);
    std::printf("times: upload %.1f s, check %.1f s, import %.1f s; load at the end %s\n", upload_s, check_s,
                import_s, load().c_str());
    const bool ok = peak < 150.0 && bills == vouchers;
    std::printf("%s: peak resident memory %s 150 MiB%s\n", ok ? "PASS" : "FAIL", peak < 150.0 ? "under" : "over",
                bills == vouchers ? "" : ", and not every voucher became a bill");
    prog.stop();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t mib = 1024;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep")
            keep = true;
        else if (a == "--help" || a == "-h") {
            std::printf("veldora-tally-import-bench [MiB, default 1024] [--keep]\n");
            return 0;
        } else
            mib = std::atoll(a.c_str());
    }
    if (mib <= 0) mib = 1024;
    const bench::Home home = bench::make_home("tally-import-bench");
    int code = 1;
    try {
        code = run(home, mib);
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        code = 1;
    }
    return bench::finish(home, code, keep);
}
