// Resident memory and time of the Tally XML reader over a generated Day Book
// of about a gigabyte (some 1,000,000 sales vouchers with their masters),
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

std::string voucher(int64_t n) {
    const std::string num = std::to_string(n);
    const std::string party = "Customer " + std::to_string(n % 5000);
    const std::string item = "Item " + std::to_string(n % 2000);
    return " <TALLYMESSAGE xmlns:UDF=\"TallyUDF\">\r\n"
           "  <VOUCHER REMOTEID=\"a1b2c3d4-0000-" + num + "\" VCHTYPE=\"Sales\" ACTION=\"Create\">\r\n"
           "   <DATE>20240501</DATE>\r\n   <GUID>a1b2c3d4-0000-" + num + "</GUID>\r\n"
           "   <NARRATION>Goods sold as per order " + num + "</NARRATION>\r\n"
           "   <VOUCHERTYPENAME>Sales</VOUCHERTYPENAME>\r\n   <VOUCHERNUMBER>S-" + num + "</VOUCHERNUMBER>\r\n"
           "   <PARTYLEDGERNAME>" + party + "</PARTYLEDGERNAME>\r\n   <STATENAME>Tamil Nadu</STATENAME>\r\n"
           "   <ISCANCELLED>No</ISCANCELLED>\r\n   <ISOPTIONAL>No</ISOPTIONAL>\r\n"
           "   <ALLINVENTORYENTRIES.LIST>\r\n    <STOCKITEMNAME>" + item + "</STOCKITEMNAME>\r\n"
           "    <ISDEEMEDPOSITIVE>No</ISDEEMEDPOSITIVE>\r\n    <RATE>250.00/Kg</RATE>\r\n"
           "    <AMOUNT>1000.00</AMOUNT>\r\n    <ACTUALQTY> 4 Kg</ACTUALQTY>\r\n    <BILLEDQTY> 4 Kg</BILLEDQTY>\r\n"
           "    <ACCOUNTINGALLOCATIONS.LIST>\r\n     <LEDGERNAME>Sales</LEDGERNAME>\r\n"
           "     <ISDEEMEDPOSITIVE>No</ISDEEMEDPOSITIVE>\r\n     <AMOUNT>1000.00</AMOUNT>\r\n"
           "    </ACCOUNTINGALLOCATIONS.LIST>\r\n   </ALLINVENTORYENTRIES.LIST>\r\n"
           "   <LEDGERENTRIES.LIST>\r\n    <LEDGERNAME>" + party + "</LEDGERNAME>\r\n"
           "    <ISDEEMEDPOSITIVE>Yes</ISDEEMEDPOSITIVE>\r\n    <ISPARTYLEDGER>Yes</ISPARTYLEDGER>\r\n"
           "    <AMOUNT>-1050.00</AMOUNT>\r\n    <BILLALLOCATIONS.LIST>\r\n     <NAME>S-" + num + "</NAME>\r\n"
           "     <BILLTYPE>New Ref</BILLTYPE>\r\n     <AMOUNT>-1050.00</AMOUNT>\r\n    </BILLALLOCATIONS.LIST>\r\n"
           "   </LEDGERENTRIES.LIST>\r\n"
           "   <LEDGERENTRIES.LIST>\r\n    <LEDGERNAME>Output CGST</LEDGERNAME>\r\n    <AMOUNT>25.00</AMOUNT>\r\n"
           "   </LEDGERENTRIES.LIST>\r\n"
           "   <LEDGERENTRIES.LIST>\r\n    <LEDGERNAME>Output SGST</LEDGERNAME>\r\n    <AMOUNT>25.00</AMOUNT>\r\n"
           "   </LEDGERENTRIES.LIST>\r\n  </VOUCHER>\r\n </TALLYMESSAGE>\r\n";
}

void write(std::ofstream& out, const std::string& s, bool utf16) {
    if (!utf16) {
        out << s;
        return;
    }
    std::string w;
    w.reserve(s.size() * 2);
    for (char c : s) {
        w += c;
        w += '\0';
    }
    out << w;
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

    int64_t vouchers = 0;
    {
        std::ofstream out(file, std::ios::binary);
        write(out,
              std::string("<?xml version=\"1.0\" encoding=\"") + (utf16 ? "utf-16" : "utf-8") +
                  "\"?>\r\n<ENVELOPE>\r\n <HEADER><TALLYREQUEST>Import Data"
              "</TALLYREQUEST></HEADER>\r\n <BODY><IMPORTDATA><REQUESTDESC><STATICVARIABLES><SVCURRENTCOMPANY>Bench "
              "Exports</SVCURRENTCOMPANY></STATICVARIABLES></REQUESTDESC><REQUESTDATA>\r\n",
              utf16);
        for (int i = 0; i < 2000; ++i)
            write(out,
                  " <TALLYMESSAGE><STOCKITEM NAME=\"Item " + std::to_string(i) +
                      "\"><BASEUNITS>Kg</BASEUNITS><HSNCODE>5205</HSNCODE><GSTDETAILS.LIST><APPLICABLEFROM>20170701"
                      "</APPLICABLEFROM><RATEDETAILS.LIST><GSTRATEDUTYHEAD>IGST</GSTRATEDUTYHEAD><GSTRATE>5</GSTRATE>"
                      "</RATEDETAILS.LIST></GSTDETAILS.LIST></STOCKITEM></TALLYMESSAGE>\r\n",
                  utf16);
        for (int i = 0; i < 5000; ++i)
            write(out,
                  " <TALLYMESSAGE><LEDGER NAME=\"Customer " + std::to_string(i) +
                      "\"><PARENT>Sundry Debtors</PARENT><LEDSTATENAME>Tamil Nadu</LEDSTATENAME></LEDGER>"
                      "</TALLYMESSAGE>\r\n",
                  utf16);
        const int64_t target = mib * 1048576;
        while (int64_t(out.tellp()) < target) {
            std::string block;
            for (int k = 0; k < 1000; ++k) block += voucher(++vouchers);
            write(out, block, utf16);
        }
        write(out, "</REQUESTDATA></IMPORTDATA></BODY>\r\n</ENVELOPE>\r\n", utf16);
    }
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
