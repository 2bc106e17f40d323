// Resident memory and time of the Tally XML reader over a generated Day Book
// of about a gigabyte (some 1,000,000 sales vouchers with their masters),
// streamed in its two passes into import records that are counted and
// dropped. The file is written to a temporary folder and deleted afterwards.
//
//   veldora-tally-read-bench [MiB, default 1024] [utf16: write UTF-16 without a mark]
//
// The target: peak resident memory under 150 MB whatever the file's size.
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

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const bool utf16 = argc > 2 && std::string(argv[2]) == "utf16";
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
              "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<ENVELOPE>\r\n <HEADER><TALLYREQUEST>Import Data"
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
    int64_t seen = 0;
    auto t0 = std::chrono::steady_clock::now();
    exchange::tally::Opener opener = [&file]() -> std::unique_ptr<std::istream> {
        return std::make_unique<std::ifstream>(file, std::ios::binary);
    };
    exchange::tally::iter_read(opener, size, {}, {}, [&](exchange::ImportRecord&& r) {
        ++counts[r.kind];
        if (++seen % 100000 == 0) peak_during = std::max(peak_during, status_mib("VmRSS:"));
    });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("file: %.1f MiB (%s), %lld vouchers written\n", double(size) / 1048576.0,
                utf16 ? "UTF-16 without a mark" : "UTF-8", static_cast<long long>(vouchers));
    for (const auto& [kind, n] : counts) std::printf("  %-14s %lld\n", kind.c_str(), static_cast<long long>(n));
    std::printf("read in %.1f s (%.1f MiB/s over both passes)\n", secs, 2 * double(size) / 1048576.0 / secs);
    std::printf("peak resident: %.1f MiB before reading, %.1f MiB at the end (VmHWM), %.1f MiB sampled while reading\n",
                before, status_mib("VmHWM:"), peak_during);
    const bool ok = status_mib("VmHWM:") < 150.0;
    std::printf("%s: peak resident memory %s 150 MB\n", ok ? "PASS" : "FAIL", ok ? "under" : "over");
    return ok ? 0 : 1;
}
