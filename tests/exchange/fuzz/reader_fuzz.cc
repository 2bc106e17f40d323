// libFuzzer target of the file reader, built by scripts/fuzz_reader.sh with
// the address and undefined-behaviour sanitizers (a test-only program; the
// ".cc" keeps it out of the gtest program that globs this folder's .cpp
// files). READER picks what is fuzzed: csv, html, json, xlsx, ods, xls,
// sniff, pdf, or all (the default, by the first byte). Every input must be
// read or refused with a ReadProblem; anything else aborts. (clang 14 cannot
// build qpdf's headers in C++20, so the script leaves the ruled tables out:
// FUZZ_NO_TABLES; the gtest loop feeds them mutated PDFs.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "exchange/pdf_text/pdf_text.h"
#include "exchange/reader/reader.h"

using namespace vl::filereader;

namespace {

std::string mode() {
    const char* m = std::getenv("READER");
    return m ? m : "all";
}

void run(const std::string& m, std::string_view d) {
    if (m == "csv") sheets("f.csv", d, "text");
    else if (m == "html") sheets("f.html", d, "html");
    else if (m == "json") sheets("f.json", d, "json");
    else if (m == "xlsx") sheets("f.xlsx", d, "xlsx");
    else if (m == "ods") sheets("f.ods", d, "ods");
    else if (m == "xls") sheets("f.xls", d, "xls");
    else if (m == "sniff") sniff("f", d);
    else if (m == "pdf") {
        pdf_text(d);
#ifndef FUZZ_NO_TABLES
        pdf_tables(d);
#endif
    } else {
        sheets("f", d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string m = mode();
    std::string_view d(reinterpret_cast<const char*>(data), size);
    try {
        run(m, d);
    } catch (const ReadProblem&) {
    }
    return 0;
}
