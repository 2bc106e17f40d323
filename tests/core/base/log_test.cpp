/*
 * Writes log lines into a temp folder and reads the files back to check the line layout, the
 * rotation by size and the text of a caught exception.
 */
#include "core/base/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(Log, LineLayoutAndRotationNames) {
    vl::test::TempDir tmp;
    auto file = tmp / "Logs" / "app.log";
    vl::log::setup(file);
    vl::log::info("app", "hello");
    std::string first;
    {
        std::ifstream in(file);
        std::getline(in, first);
    }
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO app: hello)"))) << first;
    std::string big(1000, 'x');
    // Over 5,000,000 bytes in all, more than four files of 1048576 can hold, so a fourth old file
    // would appear if the number kept were not limited to three.
    for (int i = 0; i < 5000; ++i) vl::log::warning("launcher", big);
    EXPECT_TRUE(fs::exists(tmp / "Logs" / "app.log.1"));
    EXPECT_TRUE(fs::exists(tmp / "Logs" / "app.log.3"));
    EXPECT_FALSE(fs::exists(tmp / "Logs" / "app.log.4"));
    EXPECT_LE(fs::file_size(file), 1048576u);
    EXPECT_LE(fs::file_size(tmp / "Logs" / "app.log.1"), 1048576u);
    try {
        throw std::runtime_error("disk on fire");
    } catch (...) {
        // The exception is not passed in, so this has to be called inside the catch block, while
        // it is still the current one.
        vl::log::exception("app", "Saving failed");
    }
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    auto text = ss.str();
    EXPECT_NE(text.find("ERROR app: Saving failed\nTraceback"), std::string::npos);
    EXPECT_NE(text.find("std::runtime_error: disk on fire"), std::string::npos);
    vl::log::shutdown();
}
