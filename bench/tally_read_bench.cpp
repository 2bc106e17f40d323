// Resident memory and time of the Tally XML reader over a generated Day Book
// of about a gigabyte (some 680,000 sales vouchers with their masters,
// bench support's generator),
// streamed (in one pass, its masters coming first) into import records that are counted and
// dropped. The file is written to a temporary folder and deleted afterwards.
//
//   veldora-tally-read-bench [MiB, default 1024] [utf16: write UTF-16 without a mark] [lxml]
//
// The target: peak resident memory under 150 MB whatever the file's size.
// With "lxml" the same file is then read by Python's lxml iterparse with
// element clearing (bench/tally_lxml_anchor.py, python3-lxml), the script a
// person would otherwise reach for; the aim is at least 3x its speed at a
// tenth of its peak memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/support/tally_day_book.h"
#include "exchange/tally/tally_xml.h"

using namespace vl;

namespace {

double status_mib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1024.0;
    return 0;
}

struct ChildRun {
    double seconds = 0;
    double peak_mib = 0;
    int status = -1;
};

// A program on the file as a child process given an argument vector, its
// wall time and its own peak resident memory.
ChildRun run_child(const std::vector<std::string>& argv) {
    ChildRun run;
    auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return run;
    struct rusage usage {};
    int status = 0;
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.peak_mib = double(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

// Both passes over a file, records counted and dropped.
double read_file(const std::filesystem::path& file, std::map<std::string, int64_t>& counts, double& peak_during) {
    const uint64_t size = std::filesystem::file_size(file);
    int64_t seen = 0;
    auto t0 = std::chrono::steady_clock::now();
    exchange::tally::Opener opener = [&file]() -> std::unique_ptr<std::istream> {
        return std::make_unique<std::ifstream>(file, std::ios::binary);
    };
    exchange::tally::iter_read(opener, size, {}, {}, [&](exchange::ImportRecord&& r) {
        ++counts[r.kind];
        if (++seen % 100000 == 0) peak_during = std::max(peak_during, status_mib("VmRSS:"));
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
    // The reader alone on a given file, so its peak memory is not the generator's.
    if (argc == 3 && std::string(argv[1]) == "--read") {
        std::map<std::string, int64_t> counts;
        double peak_during = 0;
        const double start = status_mib("VmHWM:");
        const double secs = read_file(argv[2], counts, peak_during);
        std::printf("this reader alone: %lld vouchers in %.1f s, peak resident %.1f MiB (%.1f MiB at start: the "
                    "program's libraries)\n",
                    static_cast<long long>(counts["vouchers"]), secs, status_mib("VmHWM:"), start);
        return 0;
    }
    int64_t mib = 1024;
    bool utf16 = false, lxml = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "utf16")
            utf16 = true;
        else if (a == "lxml")
            lxml = true;
        else
            mib = std::atoll(a.c_str());
    }
    const auto dir = std::filesystem::temp_directory_path() / ("veldora-tally-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "DayBook.xml";
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};

    const int64_t vouchers = bench::write_tally_day_book(file, mib, utf16);
    const uint64_t size = std::filesystem::file_size(file);
    const double before = status_mib("VmHWM:");

    std::map<std::string, int64_t> counts;
    double peak_during = 0;
    const double secs = read_file(file, counts, peak_during);

    std::printf("file: %.1f MiB (%s), %lld vouchers written\n", double(size) / 1048576.0,
                utf16 ? "UTF-16 without a mark" : "UTF-8", static_cast<long long>(vouchers));
    for (const auto& [kind, n] : counts) std::printf("  %-14s %lld\n", kind.c_str(), static_cast<long long>(n));
    std::printf("read in %.1f s (%.1f MiB/s over both passes)\n", secs, 2 * double(size) / 1048576.0 / secs);
    std::printf("peak resident: %.1f MiB before reading, %.1f MiB at the end (VmHWM), %.1f MiB sampled while reading\n",
                before, status_mib("VmHWM:"), peak_during);
    const double peak = status_mib("VmHWM:");
    const bool ok = peak < 150.0;
    std::printf("%s: peak resident memory %s 150 MB\n", ok ? "PASS" : "FAIL", ok ? "under" : "over");
    if (lxml) {
        // Both as fresh processes on the same file, measured alike.
        std::fflush(stdout);
        const ChildRun ours = run_child({"/proc/self/exe", "--read", file.string()});
        const ChildRun anchor =
            run_child({"/usr/bin/python3", std::string(VELDORA_BENCH_DIR) + "/tally_lxml_anchor.py", file.string()});
        if (ours.status != 0 || anchor.status != 0) {
            std::printf("a child did not run (exits %d, %d): is python3-lxml installed?\n", ours.status,
                        anchor.status);
            return 1;
        }
        std::printf("as processes: this reader %.1f s, %.1f MiB peak; lxml %.1f s, %.1f MiB peak (wait4)\n",
                    ours.seconds, ours.peak_mib, anchor.seconds, anchor.peak_mib);
        std::printf("this reader: %.2fx the anchor's speed (aim 3x), %.3f of its peak memory (aim 0.1)\n",
                    anchor.seconds / ours.seconds, ours.peak_mib / anchor.peak_mib);
    }
    return ok ? 0 : 1;
}
