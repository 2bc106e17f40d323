// The one way files that must survive a crash are written: whole or not at
// all, nothing left beside them, the old file kept on any failure.
#include "core/base/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

using namespace vl;
namespace fs = std::filesystem;

namespace {

std::string contents_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> files_beside(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(DurableFile, ReplacesWholeAndLeavesNothingBeside) {
    test::TempDir tmp;
    const fs::path target = tmp.path() / "new" / "folder" / "settings.json";
    write_file_durably(target, "{\"a\": 1}");
    EXPECT_EQ(contents_of(target), "{\"a\": 1}");
    EXPECT_EQ(mode_of(target), 0600u);
    write_file_durably(target, std::string(3 << 20, 'x'));
    EXPECT_EQ(contents_of(target).size(), size_t(3 << 20));
    write_file_durably(target, "");
    EXPECT_EQ(contents_of(target), "");
    EXPECT_EQ(files_beside(target.parent_path()), std::vector<std::string>{"settings.json"});

    // A file meant for others to read keeps the mode asked for.
    write_file_durably(tmp.path() / "shared.txt", "x", 0644);
    EXPECT_EQ(mode_of(tmp.path() / "shared.txt"), 0644u);

    // A writer of the content that fails leaves the old file and no part.
    const fs::path backup = tmp.path() / "backups" / "copy.sqlite3";
    write_file_durably(backup, "old");
    EXPECT_THROW(replace_file_durably(backup,
                                      [](const fs::path& part) {
                                          std::ofstream(part) << "half";
                                          throw std::runtime_error("disk full");
                                      }),
                 std::runtime_error);
    EXPECT_EQ(contents_of(backup), "old");
    replace_file_durably(backup, [](const fs::path& part) { std::ofstream(part) << "new"; });
    EXPECT_EQ(contents_of(backup), "new");
    EXPECT_EQ(files_beside(backup.parent_path()), std::vector<std::string>{"copy.sqlite3"});
}

TEST(DurableFile, AFailedRenameLeavesNoPart) {
    test::TempDir tmp;
    // The name is taken by a folder: the rename fails, and nothing is left.
    const fs::path taken = tmp.path() / "taken";
    fs::create_directories(taken / "inside");
    EXPECT_THROW(write_file_durably(taken, "x"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    EXPECT_EQ(files_beside(tmp.path()), std::vector<std::string>{"taken"});
    // A folder that is a file: nothing can be made there.
    write_file_durably(tmp.path() / "plain", "x");
    EXPECT_THROW(create_file_durably(tmp.path() / "plain" / "key", "x"), fs::filesystem_error);
    EXPECT_EQ(contents_of(tmp.path() / "plain"), "x");
}

TEST(DurableFile, CreateNeverReplacesAndOneOfManyWins) {
    test::TempDir tmp;
    const fs::path key = tmp.path() / "secret.key";
    EXPECT_TRUE(create_file_durably(key, "first"));
    EXPECT_FALSE(create_file_durably(key, "second"));
    EXPECT_EQ(contents_of(key), "first");

    // Many makers at once: exactly one file, whole, of the one that won.
    const fs::path raced = tmp.path() / "raced.key";
    std::atomic<int> won{0};
    std::vector<std::thread> makers;
    std::vector<std::string> texts;
    for (int i = 0; i < 8; ++i) texts.push_back(std::string(100000, char('a' + i)));
    for (int i = 0; i < 8; ++i)
        makers.emplace_back([&, i] {
            if (create_file_durably(raced, texts[size_t(i)])) ++won;
        });
    for (auto& t : makers) t.join();
    EXPECT_EQ(won.load(), 1);
    std::string got = contents_of(raced);
    EXPECT_NE(std::find(texts.begin(), texts.end(), got), texts.end());
    EXPECT_EQ(files_beside(tmp.path()), (std::vector<std::string>{"raced.key", "secret.key"}));
}
