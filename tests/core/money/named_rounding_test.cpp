// Amounts outside core/money are rounded by a named rule (core/money/rounding.h),
// never by the bare round_double: the name says which rule a figure follows,
// so two screens that must agree are seen to agree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "core/money/rounding.h"

namespace {

namespace fs = std::filesystem;

// The lines of `text` that call round_double, comments left out.
std::vector<std::string> bare_rounding(const std::string& text) {
    std::vector<std::string> found;
    bool in_block = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start), code;
        for (size_t i = 0; i < line.size();) {
            if (in_block) {
                size_t close = line.find("*/", i);
                if (close == std::string::npos) break;
                in_block = false;
                i = close + 2;
            } else if (line.compare(i, 2, "//") == 0) {
                break;
            } else if (line.compare(i, 2, "/*") == 0) {
                in_block = true;
                i += 2;
            } else {
                code += line[i++];
            }
        }
        if (code.find("round_double(") != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

TEST(NamedRounding, TheCheckSeesCallsAndPassesOverComments) {
    EXPECT_EQ(bare_rounding("double r = round_double(v, 2);\n").size(), 1u);
    EXPECT_EQ(bare_rounding("int a;\n  return round_double(x, 3); // why\n").size(), 1u);
    EXPECT_TRUE(bare_rounding("// round_double(v, 2) rounds the binary value\n").empty());
    EXPECT_TRUE(bare_rounding("/* round_double(v, 2)\n   round_double(w, 2) */ int b;\n").empty());
    EXPECT_TRUE(bare_rounding("double r = rounding::binary_to(v, 2);\n").empty());
}

// The calls moved to the named binary rule give what they gave before, bit
// for bit: the same sign of a zero, the same last digit, and values that are
// not finite handed back as they came.
TEST(NamedRounding, TheBinaryRuleGivesWhatTheBareRoundingGave) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0,     -0.0,      2.675,   -2.675,  0.125,   1.005,  100.005, 33.335 * 3,
                                  83.1234565, 2.0005, -0.004, 0.005,  1e15,    -1e15,  1e300,   4.9e-324,
                                  inf,     -inf,      std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 draw(67);
    std::uniform_real_distribution<double> amount(-1e7, 1e7);
    for (int i = 0; i < 20000; ++i) values.push_back(amount(draw));
    for (int i = 0; i < 2000; ++i) values.push_back(std::round(amount(draw) * 1000) / 1000 + 0.0005);
    for (double v : values)
        for (int places : {0, 1, 2, 3, 4, 6}) {
            const double named = vl::rounding::binary_to(v, places), bare = vl::round_double(v, places);
            EXPECT_EQ(std::bit_cast<uint64_t>(named), std::bit_cast<uint64_t>(bare)) << v << " to " << places;
        }
    EXPECT_TRUE(std::isnan(vl::rounding::binary_to(std::nan(""), 2)));
    EXPECT_EQ(vl::rounding::binary_to(-inf, 2), -inf);
}

TEST(NamedRounding, ProductCodeRoundsByNamedRules) {
    const fs::path root = VELDORA_SOURCE_DIR;
    size_t files = 0;
    for (const char* dir : {"core", "records", "documents", "pdf", "accounting", "gst", "exchange", "exports", "shell",
                            "network", "platform", "app", "bench", "tools"}) {
        if (!fs::is_directory(root / dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            const fs::path& p = e.path();
            if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
            const std::string rel = p.lexically_relative(root).generic_string();
            if (rel.rfind("core/money/", 0) == 0) continue;  // where the rules are written
            std::ifstream in(p, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            ++files;
            for (const auto& line : bare_rounding(text)) ADD_FAILURE() << rel << ": " << line;
        }
    }
    EXPECT_GT(files, 100u);
}

}  // namespace
