// Saves on a full disk: the person is told the disk is full and that nothing
// was saved, and nothing was: a database write, an upload larger than the
// space left, and a PDF that does not fit in the Bills folder (these two
// through the real program, which then goes on answering). The disk is a
// real one that fills up: a small tmpfs in a mount namespace of its own, in
// which this test runs itself again (unshare maps this account to root
// inside the namespace; no privilege is needed outside it).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/core/company/company_test_support.h"
#include "tests/support/program.h"
#include "tests/support/program_owner.h"

extern char** environ;

namespace vl::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideEnv = "VELDORA_SMALL_DISK";
constexpr int kCannotMount = 77;
constexpr const char* kDiskFull = "The disk is full, so nothing was saved. Free some space on the disk and try again.";

// Runs `argv` with the environment plus `extra`; its exit code, or -1.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (char** p = environ; *p; ++p) e.push_back(*p);
    for (const auto& s : extra) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Outside the small disk: runs `test` of this program again, alone, on a
// tmpfs of `size` in a mount namespace of its own, and expects it to pass;
// empty, or why it could not run there. Inside, the test finds the disk's
// folder in kInsideEnv (TMPDIR points there too).
std::string run_on_small_disk(const std::string& test, const std::string& size) {
    if (run({"/usr/bin/unshare", "-rm", "true"}, {}) != 0) return "No mount namespaces here.";
    TempDir mount;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const int code = run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                          "mount -t tmpfs -o size=" + size + " tmpfs \"$0\" || exit 77; exec \"$@\"",
                          mount.path().string(), self, "--gtest_filter=" + test},
                         {std::string(kInsideEnv) + "=" + mount.path().string(), "TMPDIR=" + mount.path().string()});
    if (code == kCannotMount) return "No tmpfs can be mounted here.";
    EXPECT_EQ(code, 0) << "the test inside the small disk failed (its output is above)";
    return {};
}

// Fills the disk of `filler` with it and then frees `room` bytes of it again.
void leave_room(const fs::path& filler, uintmax_t room) {
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (out.write(block.data(), std::streamsize(block.size()))) out.flush();
    }
    const uintmax_t size = fs::file_size(filler);
    fs::resize_file(filler, size > room ? size - room : 0);
}

// Every file below `dir` (none when it is missing).
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().lexically_relative(dir).string());
    return out;
}

class DiskFull : public CompanyTest {
protected:
    // Everything of the company's records as text (the request's own
    // bookkeeping aside).
    std::string dump() {
        auto d = srv().db();
        std::string out;
        for (const auto& t : d->query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            std::string name = t.s("name");
            if (name == "sessions" || name == "idempotency_keys") continue;
            out += "## " + name + "\n";
            for (const auto& r : d->query("SELECT * FROM \"" + name + "\"")) {
                for (size_t i = 0; i < r.size(); ++i) out += r.at(i).as_text("NULL") + "|";
                out += "\n";
            }
        }
        return out;
    }
};

TEST_F(DiskFull, ASaveOnAFullDiskSaysSoAndKeepsNothing) {
    const char* inside = std::getenv(kInsideEnv);
    if (!inside) {
        // Outside: the same test again, alone, on a 24 MB disk of its own.
        const std::string cannot = run_on_small_disk("DiskFull.ASaveOnAFullDiskSaysSoAndKeepsNothing", "24m");
        if (!cannot.empty()) GTEST_SKIP() << cannot;
        return;
    }

    // Inside: the data folder is on the small disk (TMPDIR points there).
    ASSERT_EQ(srv().root().string().rfind(inside, 0), 0u) << srv().root();
    int64_t owner = user("owner");
    int64_t company = srv().add_company(owner, "Asha Exports");
    TestClient c = as(owner, company);
    ASSERT_EQ(c.post_form("/customers/new", {{"name", "Before the disk filled"}})->status, 302);
    c.get("/customers");
    {
        // Every commit folded into the main file and the log emptied: the next
        // write needs new blocks, as on a disk that has been full for a while.
        auto d = srv().db();
        d->exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const std::string before = dump();

    const fs::path filler = fs::path(inside) / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (out.write(block.data(), std::streamsize(block.size()))) out.flush();
    }
    auto r = c.post_form("/customers/new", {{"name", "On a full disk"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 507);
    EXPECT_NE(r->body.find(kDiskFull), std::string::npos) << r->body.substr(0, 2000);
    EXPECT_EQ(r->body.find("Something went wrong"), std::string::npos);
    // A page script is told the same in JSON.
    r = c.post_form("/customers/new", {{"name", "On a full disk"}}, {{"Accept", "application/json"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 507);
    EXPECT_NE(r->body.find("The disk is full"), std::string::npos) << r->body;

    fs::remove(filler);
    EXPECT_EQ(dump(), before);
    // With room again the same save goes through.
    r = c.post_form("/customers/new", {{"name", "After room was made"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE name = 'After room was made'"), 1);
}

TEST(DiskFullFiles, AnUploadAndAPdfOnAFullDiskSaySoAndLeaveNothingBehind) {
    const char* inside = std::getenv(kInsideEnv);
    if (!inside) {
        const std::string cannot =
            run_on_small_disk("DiskFullFiles.AnUploadAndAPdfOnAFullDiskSaySoAndLeaveNothingBehind", "24m");
        if (!cannot.empty()) GTEST_SKIP() << cannot;
        return;
    }

    // Inside: the real program keeps all its folders on the small disk.
    const fs::path disk = fs::path(inside) / "program";
    fs::create_directories(disk);
    const std::string secret = "a-full-disk-files-test-key-of-enough-length-0123456789";
    ProgramRun p(disk, program_environment(disk, secret));
    ASSERT_TRUE(p.started());
    const int port = p.await_port();
    ASSERT_NE(port, 0) << p.out() << p.err();
    const fs::path database = disk / "data" / "billing.db";
    TestClient c = program_owner_client(port, secret, database, add_program_owner(database, "Meena", "Meena Exports"));
    const std::string pdf = "/reports/export.pdf?start=2026-04-01&end=2026-04-30";
    auto sent = c.get(pdf);  // sent, not kept
    ASSERT_TRUE(sent && sent->status == 200);
    const fs::path filler = fs::path(inside) / "filler";
    const fs::path bills = disk / "local" / "VELDORA" / "Bills";

    // An upload of 4 MB with 256 KB left.
    leave_room(filler, 256 * 1024);
    std::string list = "Name,City\n";
    while (list.size() < 4u << 20) list += "Buyer number " + std::to_string(list.size()) + ",Tiruppur\n";
    const httplib::MultipartFormDataItems upload = {{"kind", "customers", "", ""},
                                                    {"file", list, "buyers.csv", "text/csv"}};
    auto r = c.post_multipart("/data/import/excel", upload);
    ASSERT_TRUE(r) << "no answer: " << p.err();
    EXPECT_EQ(r->status, 507);
    EXPECT_NE(r->body.find(kDiskFull), std::string::npos) << r->body.substr(0, 2000);
    EXPECT_EQ(files_in(disk / "data" / ".uploads"), std::vector<std::string>{});
    EXPECT_EQ(files_in(disk / "data" / "imports"), std::vector<std::string>{});

    // A PDF kept in the Bills folder with less room than it needs; the page
    // script that asks for the kept file's path is told in JSON.
    fs::remove(filler);
    ASSERT_GT(sent->body.size(), 16u * 1024);
    leave_room(filler, 8 * 1024);
    const httplib::Headers script = {{"Accept", "application/json"}};
    r = c.get(pdf + "&open=1", script);
    ASSERT_TRUE(r) << "no answer: " << p.err();
    EXPECT_EQ(r->status, 507);
    EXPECT_EQ(nlohmann::json::parse(r->body, nullptr, false).value("error", ""), kDiskFull) << r->body;
    EXPECT_EQ(files_in(bills), std::vector<std::string>{});

    // With room again the program does both.
    fs::remove(filler);
    r = c.get(pdf + "&open=1", script);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(files_in(bills).size(), 1u);
    r = c.post_multipart("/data/import/excel", upload);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_NE(r->get_header_value("Location").find("/data/import/columns"), std::string::npos);
}

}  // namespace
}  // namespace vl::test
