// Resident memory and time of the Tally XML reader over a generated Day Book
// of about a gigabyte (some 680,000 sales vouchers with their masters,
// bench support's generator),
// streamed (in one pass, its masters coming first) into import records that are counted and
// dropped. The file is written to a temporary folder and deleted afterwards.
//
//   veldora-tally-read-bench [MiB, default 1024] [utf16: write UTF-16 without a mark] [lxml]
//                            [file=PATH: read this file, neither written nor deleted]
//   veldora-tally-read-bench --read FILE full|parse WORKERS
//   veldora-tally-read-bench --write FILE MiB
//
// The target: peak resident memory under 150 MB whatever the file's size.
// With "lxml" the same file is then read by fresh processes of this program,
// both ways with 0, 1 and 4 parsing threads, and by Python's lxml iterparse
// with element clearing (bench/tally_lxml_anchor.py, python3-lxml), the
// script a person would otherwise reach for; the aim is at least 3x its speed
// at a tenth of its peak memory. "full" is what an import reads (masters
// kept, every voucher converted); "parse" does what the anchor does: every
// record element built, its voucher's number, party and ledger amounts
// looked at, then dropped, no masters kept and nothing converted. Each is
// given as its resident size at start (the program's libraries), its peak,
// and the growth between them.
//
// The program links the reader's library alone (no database, no web server),
// so its size at start is that of a small C++ program; where the static
// libraries are installed, veldora-tally-read-bench-static is the same bench
// linked statically.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/child_run.h"
#include "bench/support/tally_day_book.h"
#include "exchange/tally/xml/tally_xml.h"

using namespace vl;

namespace {

double status_mib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1024.0;
    return 0;
}

// What the allocator holds from the system (every arena and mapped block) and
// what of it is in use, in MiB.
struct Heap {
    double held = 0, used = 0;
};
Heap heap_now() {
    const struct mallinfo2 m = mallinfo2();
    return {double(m.arena + m.hblkhd) / 1048576.0, double(m.uordblks + m.hblkhd) / 1048576.0};
}

// The number after `label` in a child's output, 0 when absent.
double figure(const std::string& out, const std::string& label) {
    const size_t at = out.rfind(label);
    return at == std::string::npos ? 0 : std::strtod(out.c_str() + at + label.size(), nullptr);
}

struct Reading {
    std::map<std::string, int64_t> counts;
    int64_t vouchers = 0;
    double seconds = 0;
    double peak_during = 0;  // VmRSS sampled every 100,000 records
    Heap heap_peak;          // the allocator's, sampled alike
};

void sample(Reading& r) {
    r.peak_during = std::max(r.peak_during, status_mib("VmRSS:"));
    const Heap h = heap_now();
    r.heap_peak.held = std::max(r.heap_peak.held, h.held);
    r.heap_peak.used = std::max(r.heap_peak.used, h.used);
}

// The whole read an import makes, records counted and dropped.
void read_full(const std::filesystem::path& file, int workers, Reading& r) {
    const uint64_t size = std::filesystem::file_size(file);
    int64_t seen = 0;
    auto t0 = std::chrono::steady_clock::now();
    exchange::tally::Opener opener = [&file]() -> std::unique_ptr<std::istream> {
        return std::make_unique<std::ifstream>(file, std::ios::binary);
    };
    exchange::tally::iter_read(
        opener, size, {}, {},
        [&](exchange::ImportRecord&& rec) {
            ++r.counts[rec.kind];
            if (++seen % 100000 == 0) sample(r);
        },
        workers);
    r.vouchers = r.counts["vouchers"];
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The anchor's work: every record element built and handed out; of each
// voucher its number, party and the sum of its ledger amounts; then dropped.
void read_parse(const std::filesystem::path& file, int workers, Reading& r) {
    using namespace exchange::tally;
    int64_t seen = 0;
    double total = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    stream_placed_records(
        in, {}, {},
        [&](const std::string& tag, Element& e, bool in_master) {
            ++r.counts[tag];
            if (tag == "VOUCHER" && !in_master) {
                ++r.vouchers;
                (void)direct_text(e, {"VOUCHERNUMBER"});
                (void)direct_text(e, {"PARTYLEDGERNAME"});
                for (const Element* entry : children_named(e, {"LEDGERENTRIES.LIST"}))
                    total += number(direct_text(*entry, {"AMOUNT"}));
            }
            if (++seen % 100000 == 0) sample(r);
        },
        {}, workers);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (total == 0.123) std::printf(" ");  // keeps the sums from being optimised away
}

// One child's row of the table: time, resident size at start, peak, growth.
struct Row {
    std::string name;
    double seconds = 0, start = 0, peak = 0;
    int64_t vouchers = 0;
};

void print_row(const Row& row, const Row& anchor) {
    std::printf("  %-22s %7.1f s %6.2fx  %7.1f MiB %7.1f MiB %7.1f MiB  %5.3f %5.3f  %lld\n", row.name.c_str(),
                row.seconds, anchor.seconds / row.seconds, row.start, row.peak, row.peak - row.start,
                row.peak / anchor.peak, (row.peak - row.start) / (anchor.peak - anchor.start),
                static_cast<long long>(row.vouchers));
}

std::string load_now() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    // The reader alone on a given file, so its peak memory is not the generator's.
    if (argc == 5 && std::string(argv[1]) == "--read") {
        const double start = status_mib("VmRSS:");
        const std::string mode = argv[3];
        const int workers = std::atoi(argv[4]);
        Reading r;
        if (mode == "parse")
            read_parse(argv[2], workers, r);
        else
            read_full(argv[2], workers, r);
        const Heap after = heap_now();
        std::printf("this reader (%s, %d workers): %lld vouchers in %.2f s; resident at start %.2f MiB, peak %.2f MiB "
                    "(VmHWM), sampled while reading %.2f MiB; allocator at most %.2f MiB held, %.2f MiB in use, "
                    "after the read %.2f MiB held\n",
                    mode.c_str(), workers, static_cast<long long>(r.vouchers), r.seconds, start, status_mib("VmHWM:"),
                    r.peak_during, r.heap_peak.held, r.heap_peak.used, after.held);
        std::printf("figures: seconds %.3f start %.3f peak %.3f vouchers %lld\n", r.seconds, start,
                    status_mib("VmHWM:"), static_cast<long long>(r.vouchers));
        return 0;
    }
    // A Day Book kept for runs of "file=".
    if (argc == 4 && std::string(argv[1]) == "--write") {
        std::printf("%lld vouchers written\n",
                    static_cast<long long>(bench::write_tally_day_book(argv[2], std::atoll(argv[3]))));
        return 0;
    }
    int64_t mib = 1024;
    bool utf16 = false, lxml = false;
    std::filesystem::path given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "utf16")
            utf16 = true;
        else if (a == "lxml")
            lxml = true;
        else if (a.rfind("file=", 0) == 0)
            given = a.substr(5);
        else
            mib = std::atoll(a.c_str());
    }
    const auto dir = std::filesystem::temp_directory_path() / ("veldora-tally-bench-" + std::to_string(getpid()));
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        }
    } cleanup{given.empty() ? dir : std::filesystem::path()};
    std::filesystem::path file = given;
    int64_t vouchers = 0;
    if (given.empty()) {
        std::filesystem::create_directories(dir);
        file = dir / "DayBook.xml";
        vouchers = bench::write_tally_day_book(file, mib, utf16);
    }
    const uint64_t size = std::filesystem::file_size(file);
    const double before = status_mib("VmHWM:");

    Reading r;
    read_full(file, -1, r);

    if (given.empty())
        std::printf("file: %.1f MiB (%s), %lld vouchers written\n", double(size) / 1048576.0,
                    utf16 ? "UTF-16 without a mark" : "UTF-8", static_cast<long long>(vouchers));
    else
        std::printf("file: %.1f MiB (%s)\n", double(size) / 1048576.0, file.c_str());
    for (const auto& [kind, n] : r.counts) std::printf("  %-14s %lld\n", kind.c_str(), static_cast<long long>(n));
    std::printf("read in %.1f s (%.1f MiB/s)\n", r.seconds, double(size) / 1048576.0 / r.seconds);
    std::printf("peak resident: %.1f MiB before reading, %.1f MiB at the end (VmHWM), %.1f MiB sampled while reading\n",
                before, status_mib("VmHWM:"), r.peak_during);
    const double peak = status_mib("VmHWM:");
    const bool ok = peak < 150.0;
    std::printf("%s: peak resident memory %s 150 MB\n", ok ? "PASS" : "FAIL", ok ? "under" : "over");
    if (lxml) {
        // Every run a fresh process on the same file, measured alike: its
        // resident size at start and its peak as it tells them. (wait4's
        // peak would be this process's: a child's counts from the fork.)
        std::fflush(stdout);
        const bench::ChildRun anchor_run =
            bench::run_child({"/usr/bin/python3", std::string(VELDORA_BENCH_DIR) + "/tally_lxml_anchor.py", file.string()});
        if (anchor_run.status != 0) {
            std::printf("the anchor did not run (exit %d): is python3-lxml installed?\n", anchor_run.status);
            return 1;
        }
        const Row anchor{"lxml iterparse", anchor_run.seconds, figure(anchor_run.out, " MiB ("),
                         figure(anchor_run.out, "peak resident "), int64_t(figure(anchor_run.out, "iterparse: "))};
        std::vector<Row> rows;
        for (const char* mode : {"parse", "full"})
            for (int workers : {0, 1, 4}) {
                const bench::ChildRun ours =
                    bench::run_child({"/proc/self/exe", "--read", file.string(), mode, std::to_string(workers)});
                if (ours.status != 0) {
                    std::printf("this reader did not run (exit %d)\n", ours.status);
                    return 1;
                }
                std::printf("%s", ours.out.c_str());
                rows.push_back({std::string(mode) + ", " + std::to_string(workers) + " workers", ours.seconds,
                                figure(ours.out, " start "), figure(ours.out, " peak "),
                                int64_t(figure(ours.out, " vouchers "))});
            }
        std::printf("%s", anchor_run.out.c_str());
        std::printf("as processes (load %s):\n", load_now().c_str());
        std::printf("  %-22s %9s %7s  %11s %11s %11s  %5s %5s  %s\n", "", "time", "speed", "at start", "peak",
                    "growth", "peak", "grow.", "vouchers");
        for (const Row& row : rows) print_row(row, anchor);
        print_row(anchor, anchor);
        std::printf("  (speed, peak and growth as parts of the anchor's; the aim: 3x its speed at a tenth of its "
                    "peak)\n");
    }
    return ok ? 0 : 1;
}
