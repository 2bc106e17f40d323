// Start to first answer, measured from outside as a person meets it: the real
// program (`veldora --headless`) started on a data folder and timed from the
// moment it is started until its sign-in page has answered over HTTP; then
// stopped with SIGTERM, as a closed window stops it (a clean close).
//
// Rows (each the median of --runs starts, with the fastest and slowest; under
// each, the CPU time the program had used by its first answer, all its
// threads, user and system, which a loaded machine stretches far less than
// the wall time):
//   - a new data folder (no billing.db yet), a folder of its own each run;
//   - a large billing.db after a clean close: the busy year (bench support's
//     seed_busy_year, about 160 MB) and, with --gst, the GST year
//     (seed_gst_year, about 470 MB); each started and closed once first;
//   - the same file after an unclean stop (the program killed), whose start
//     checks the whole file again.
// The day's backup is marked as made in each folder, so no backup runs at the
// closes between the starts. The machine's load (/proc/loadavg) is printed
// before and after: on a busy machine every figure grows.
//
// --against PATH measures another build of the program beside this one, the
// two started in turn for every run (each on its own copy of a large file),
// so that both columns meet the same load.
//
//   veldora-start-bench [--runs N (9)] [--gst] [--keep] [--program PATH] [--against PATH]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "core/backup/backup.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int runs = 9;
    bool gst = false;
    bool keep = false;
    std::vector<std::string> programs{""};  // "": the program beside this bench
};

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A row's figures for each program measured, in the programs' order.
using Samples = std::vector<std::vector<double>>;

void row(const std::string& what, Samples samples) {
    std::string line = "  " + what;
    line.resize(std::max<size_t>(line.size(), 46), ' ');
    for (auto& ms : samples) {
        std::sort(ms.begin(), ms.end());
        char cell[64];
        if (ms.empty())
            std::snprintf(cell, sizeof cell, " %26s", "");
        else
            std::snprintf(cell, sizeof cell, " %8.0f %8.0f %8.0f", ms[ms.size() / 2], ms.front(), ms.back());
        line += cell;
    }
    std::printf("%s %5zu\n", line.c_str(), samples.front().size());
    std::fflush(stdout);
}

// The CPU time, ms, the process `pid` has used so far (all its threads, user
// and system: fields 14 and 15 of /proc/PID/stat, after the command's
// parenthesis).
double cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// One start's wall and CPU time to its first answer, ms.
struct Start {
    double wall = 0, cpu = 0;
};

// Figures of a row for each program measured, in the programs' order.
struct Figures {
    explicit Figures(size_t programs) : wall(programs), cpu(programs) {}
    Samples wall, cpu;
    void add(size_t p, Start s) {
        wall[p].push_back(s.wall);
        cpu[p].push_back(s.cpu);
    }
};

void row(const std::string& what, const Figures& f) {
    row(what, f.wall);
    row("  CPU to the first answer", f.cpu);
}

// One start: from the spawn until GET /login has answered 200. The program
// is left running for the caller to stop.
Start start_to_first_answer(const std::string& program, std::unique_ptr<bench::Program>& prog) {
    const auto t0 = Clock::now();
    prog = std::make_unique<bench::Program>(program);
    httplib::Client client("127.0.0.1", prog->port());
    client.set_read_timeout(600);
    auto page = client.Get("/login");
    Start s;
    s.wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    s.cpu = cpu_ms(prog->pid());
    if (!page || page->status != 200) throw std::runtime_error("the sign-in page did not answer 200");
    return s;
}

// A clean close: SIGTERM, and the wait for the program's end.
void close_cleanly(std::unique_ptr<bench::Program>& prog) {
    prog->stop();
    prog.reset();
}

// An unclean stop: the program killed, its log files left as they are.
void kill_program(std::unique_ptr<bench::Program>& prog) {
    ::kill(prog->pid(), SIGKILL);
    prog->stop();  // reaps it (its SIGTERM then finds nothing)
    prog.reset();
}

// The day's backup marked as made, so no close makes one.
void mark_backup_made(const bench::Home& home) {
    update_backup_settings(backup_places(home.cfg), [](nlohmann::json& s) {
        s["last_backup"] = local_time_text(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S");
    });
}

// The environment names the data folder of `home` for the programs started next.
void use_home(const bench::Home& home) {
    ::setenv("LOCALAPPDATA", (home.root / "appdata").c_str(), 1);
    ::setenv("PELVARO_DATA_DIR", (home.root / "data").c_str(), 1);
}

void new_folder(const Options& o) {
    Figures ms(o.programs.size());
    for (int i = 0; i < o.runs; ++i) {
        for (size_t p = 0; p < o.programs.size(); ++p) {
            bench::Home home = bench::make_home("start-bench-new");
            mark_backup_made(home);
            std::unique_ptr<bench::Program> prog;
            ms.add(p, start_to_first_answer(o.programs[p], prog));
            close_cleanly(prog);
            std::error_code ec;
            std::filesystem::remove_all(home.root, ec);
        }
    }
    row("new data folder", ms);
}

void large_file(const Options& o, const std::string& name, const std::function<void(Db&, const bench::Home&)>& seed) {
    std::vector<bench::Home> homes{bench::make_home("start-bench-" + name)};
    {
        const bench::Home& home = homes.front();
        init_db(home.cfg.DATABASE, {}, fresh_layout_image());
        auto db = Db::connect(home.cfg.DATABASE.string());
        const auto t0 = Clock::now();
        seed(*db, home);
        bench::settle(*db);
        std::printf("  (seeded %s: %.0f MB in %.0f s)\n", name.c_str(),
                    double(std::filesystem::file_size(home.cfg.DATABASE)) / 1048576.0,
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }
    mark_backup_made(homes.front());
    // Every other program measured gets a copy of its own.
    for (size_t p = 1; p < o.programs.size(); ++p) {
        homes.push_back(bench::make_home("start-bench-" + name));
        std::filesystem::copy(
            homes.front().root / "data", homes.back().root / "data",
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
    std::unique_ptr<bench::Program> prog;
    auto each = [&](const std::function<void(size_t)>& step) {
        for (size_t p = 0; p < o.programs.size(); ++p) {
            use_home(homes[p]);
            step(p);
        }
    };
    // The first start finds a file another program wrote: checked in full.
    Figures first(o.programs.size()), clean(o.programs.size()), unclean(o.programs.size());
    each([&](size_t p) {
        first.add(p, start_to_first_answer(o.programs[p], prog));
        close_cleanly(prog);
    });
    row(name + ", first start", first);
    for (int i = 0; i < o.runs; ++i)
        each([&](size_t p) {
            clean.add(p, start_to_first_answer(o.programs[p], prog));
            close_cleanly(prog);
        });
    row(name + ", after a clean close", clean);
    for (int i = 0; i < std::max(1, o.runs / 3); ++i)
        each([&](size_t p) {
            start_to_first_answer(o.programs[p], prog);
            kill_program(prog);
            unclean.add(p, start_to_first_answer(o.programs[p], prog));
            close_cleanly(prog);
        });
    row(name + ", after an unclean stop", unclean);
    for (const auto& home : homes) bench::finish(home, 0, o.keep);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--gst")
            o.gst = true;
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--program" && i + 1 < argc)
            o.programs.front() = std::filesystem::absolute(argv[++i]).string();
        else if (a == "--against" && i + 1 < argc)
            o.programs.push_back(std::filesystem::absolute(argv[++i]).string());
        else {
            std::fprintf(stderr,
                         "usage: veldora-start-bench [--runs N] [--gst] [--keep] [--program PATH] [--against PATH]\n");
            return 2;
        }
    }
    std::printf("start to first answer (GET /login over HTTP), ms; load average before: %s\n", loadavg().c_str());
    std::string head = "  data folder";
    head.resize(46, ' ');
    for (size_t p = 0; p < o.programs.size(); ++p)
        std::printf("  columns %zu: %s\n", p + 1, o.programs[p].empty() ? "this build" : o.programs[p].c_str());
    for (size_t p = 0; p < o.programs.size(); ++p) head += "   median      min      max";
    std::printf("%s  runs\n", head.c_str());
    int code = 0;
    try {
        new_folder(o);
        large_file(o, "busy year",
                   [](Db& db, const bench::Home& home) { bench::seed_busy_year(db, home.cfg.DATA_DIR); });
        if (o.gst) large_file(o, "GST year", [](Db& db, const bench::Home&) { bench::seed_gst_year(db); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    std::printf("load average after: %s\n", loadavg().c_str());
    return code;
}
