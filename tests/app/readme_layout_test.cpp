// The README's layout table shows the tree as it is: a row for every
// top-level folder with C++ sources and every room of core/, and no row for a
// folder that does not exist (yet).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

bool holds_cpp(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const auto ext = e.path().extension();
        if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) return true;
    }
    return false;
}

TEST(ReadmeLayout, TheTableNamesEveryFolderWithSourcesAndOnlyFoldersThatExist) {
    const fs::path root = VELDORA_SOURCE_DIR;
    std::ifstream in(root / "README.md");
    ASSERT_TRUE(in);
    std::set<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        const std::string first = line.substr(0, line.find(" |", 2));
        // Every `name/` of the row's first cell ("`templates/`, `static/`, ...").
        for (size_t p = first.find('`'); p != std::string::npos; p = first.find('`', p + 1)) {
            size_t end = first.find('`', p + 1);
            if (end == std::string::npos) break;
            std::string name = first.substr(p + 1, end - p - 1);
            if (!name.empty() && name.back() == '/') rows.insert(name.substr(0, name.size() - 1));
            p = end;
        }
    }
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) EXPECT_TRUE(fs::is_directory(root / r)) << "the README names " << r << "/, which is not there";

    for (const auto& e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (!e.is_directory() || name[0] == '.' || name.rfind("build", 0) == 0) continue;
        if (holds_cpp(e.path())) EXPECT_TRUE(rows.count(name)) << name << "/ holds C++ sources but has no row";
    }
    for (const auto& e : fs::directory_iterator(root / "core"))
        if (e.is_directory()) {
            const std::string room = "core/" + e.path().filename().string();
            EXPECT_TRUE(rows.count(room)) << room << "/ has no row";
        }
}

}  // namespace
