// A save on a full disk: the person is told the disk is full and that nothing
// was saved, and nothing was. The disk is a real one that fills up: a small
// tmpfs in a mount namespace of its own, in which this test runs itself again
// (unshare maps this account to root inside the namespace; no privilege is
// needed outside it).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/core/company/company_test_support.h"

extern char** environ;

namespace vl::test {
namespace {

constexpr const char* kInsideEnv = "VELDORA_SMALL_DISK";
constexpr int kCannotMount = 77;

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
        if (run({"/usr/bin/unshare", "-rm", "true"}, {}) != 0) GTEST_SKIP() << "No mount namespaces here.";
        TempDir mount;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        int code = run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                        "mount -t tmpfs -o size=24m tmpfs \"$0\" || exit 77; exec \"$@\"", mount.path().string(), self,
                        "--gtest_filter=DiskFull.ASaveOnAFullDiskSaysSoAndKeepsNothing"},
                       {std::string(kInsideEnv) + "=" + mount.path().string(), "TMPDIR=" + mount.path().string()});
        if (code == kCannotMount) GTEST_SKIP() << "No tmpfs can be mounted here.";
        EXPECT_EQ(code, 0) << "the test inside the small disk failed (its output is above)";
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

    const std::filesystem::path filler = std::filesystem::path(inside) / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (out.write(block.data(), std::streamsize(block.size()))) out.flush();
    }
    auto r = c.post_form("/customers/new", {{"name", "On a full disk"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 507);
    EXPECT_NE(r->body.find("The disk is full, so nothing was saved. Free some space on the disk and try again."),
              std::string::npos)
        << r->body.substr(0, 2000);
    EXPECT_EQ(r->body.find("Something went wrong"), std::string::npos);
    // A page script is told the same in JSON.
    r = c.post_form("/customers/new", {{"name", "On a full disk"}}, {{"Accept", "application/json"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 507);
    EXPECT_NE(r->body.find("The disk is full"), std::string::npos) << r->body;

    std::filesystem::remove(filler);
    EXPECT_EQ(dump(), before);
    // With room again the same save goes through.
    r = c.post_form("/customers/new", {{"name", "After room was made"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE name = 'After room was made'"), 1);
}

}  // namespace
}  // namespace vl::test
