// Background imports that run out of disk space, in the real program whose
// data folder is a small file system of its own: a tmpfs mounted in a mount
// namespace of this test's own (which needs root), its room set before each
// import. An import that stops for lack of space takes out what it saved at
// once, or, while the disk stays full, says so and leaves it to the undo or
// the next start; the undo never passes it over for the good import before
// it, and the program started again with the space freed holds exactly what
// it held before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/db.h"
#include "tests/exchange/db_snapshot.h"
#include "tests/support/flash_messages.h"
#include "tests/support/program.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

extern char** environ;

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Set in the copy of this test that runs inside the private mount namespace.
constexpr const char* kInside = "VELDORA_DISK_FULL_INSIDE";
const std::string kDiskFullSecret = "a-disk-full-test-key-of-enough-length-0123456789abcdef";

// The real program on the data folder `run/data`, with a signed-in owner.
class RunningOnTmpfs {
public:
    RunningOnTmpfs(const fs::path& run, int64_t uid, int64_t cid)
        : program_(run, {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + run.string(),
                         "LOCALAPPDATA=" + (run / "local").string(), "PELVARO_DATA_DIR=" + (run / "data").string(),
                         "SECRET_KEY=" + kDiskFullSecret}) {
        const int port = program_.await_port();
        if (port == 0) throw std::runtime_error("the program did not start: " + program_.err());
        client_.emplace(port, kDiskFullSecret, "", (run / "data" / "billing.db"));
        if (uid) sign_in(uid, cid);
    }
    void sign_in(int64_t uid, int64_t cid) {
        client_->sign_in(uid);
        client_->get("/");  // the program's run is written into the session
        const std::string run_id = client_->session().value("run_id", std::string());
        client_->set_session({{"user_id", uid}, {"run_id", run_id}, {"company_id", cid}, {"_permanent", true}});
    }
    TestClient& c() { return *client_; }
    std::optional<int> stop() {
        program_.signal(SIGTERM);
        return program_.wait(sanitizer_wait(60s));
    }

private:
    ProgramRun program_;
    std::optional<TestClient> client_;
};

std::string token_in(const std::string& location) {
    std::smatch m;
    return std::regex_search(location, m, std::regex("token=([0-9a-f]+)")) ? m[1].str() : std::string();
}

// Follows a job until it ends; gives its last status.
json follow_job(TestClient& c, const std::string& progress_location) {
    const std::string id = progress_location.substr(progress_location.rfind('/') + 1);
    for (int i = 0; i < 2400; ++i) {
        json j = json::parse(c.get("/data/import/job/" + id)->body);
        if (j["status"] != "running") return j;
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// Uploads a customer list and waits for its check; gives its token.
std::string check_buyers(TestClient& c, const std::string& csv) {
    auto r = c.post_multipart("/data/import/excel",
                              {{"kind", "customers", "", ""}, {"file", csv, "buyers.csv", "text/csv"}});
    const std::string token = token_in(r->get_header_value("Location"));
    r = c.post_form("/data/import/excel/columns", {{"token", token}, {"col_name", "0"}, {"col_city", "1"}});
    const std::string checked = r->get_header_value("Location");
    if (checked.find("/data/import/progress/") != std::string::npos) follow_job(c, checked);
    return token;
}

// Confirms a checked list; gives the last status of its import job.
json import_in_background(TestClient& c, const std::string& token) {
    const std::string job = c.post_form("/data/import/confirm", {{"token", token}})->get_header_value("Location");
    if (job.find("/data/import/progress/") == std::string::npos) return {{"went", job}};
    return follow_job(c, job);
}

int64_t buyers_of(Db& db, int64_t cid) {
    return db.query_one("SELECT COUNT(*) AS n FROM customers WHERE company_id = ?", {cid})->i("n");
}

// The upload waiting in the imports folder, held open: deleting it then
// gives no room back until it is let go.
struct HeldUpload {
    void hold(const fs::path& data) {
        for (const auto& f : fs::directory_iterator(data / "imports"))
            if (f.path().extension() == ".upload") fd = ::open(f.path().c_str(), O_RDONLY);
    }
    ~HeldUpload() { let_go(); }
    void let_go() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd = -1;
};

constexpr const char* kTakenOut =
    "The disk is full, so the import stopped. Nothing was kept: the records saved so far were removed again. Free "
    "some space on the disk, then import the file again.";
constexpr const char* kNotTakenOut =
    "The disk is full, so the import stopped, and the records it saved so far could not be removed yet. Free some "
    "space on the disk, then click \"Undo the last import\" to remove them (the app also removes them when it next "
    "starts).";

// Makes the file system at `at` as large as what it holds and `free` bytes more.
void leave_free(const fs::path& at, uint64_t free) {
    struct statvfs s {};
    ASSERT_EQ(::statvfs(at.c_str(), &s), 0);
    const uint64_t used = uint64_t(s.f_blocks - s.f_bfree) * s.f_frsize;
    const std::string size = "size=" + std::to_string((used + free) / 1024) + "k";
    ASSERT_EQ(::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT, size.c_str()), 0) << std::strerror(errno);
}

// Checks `csv` with room to spare, then imports it with `kRoom` left and
// its upload held open; gives the import job's last status.
constexpr uint64_t kRoom = 2 * 1048576;
json import_with_upload_held(TestClient& c, const fs::path& data, const std::string& csv, HeldUpload& held) {
    leave_free(data, 64 * 1048576);
    const std::string token = check_buyers(c, csv);
    held.hold(data);
    EXPECT_GE(held.fd, 0);
    leave_free(data, kRoom);
    return import_in_background(c, token);
}

// The tables that differ, by name (the rows of a large import are too many to print).
std::string tables_apart(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [table, rows] : b)
        if (!a.count(table) || a.at(table) != rows) out += table + " ";
    return out;
}

void fill_the_disk_inside(const fs::path& run) {
    const fs::path data = run / "data";
    fs::create_directories(data);
    ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256m"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{data};

    // A list of some 5 MB, far more than the room each import is left.
    std::string big = "Name,City\n";
    for (int i = 0; i < 150000; ++i) big += "Buyer number " + std::to_string(i) + ",Tiruppur\n";

    int64_t uid = 0, cid = 0;
    std::map<std::string, std::string> empty, good;
    {
        RunningOnTmpfs p(run, 0, 0);
        auto db = Db::connect((data / "billing.db").string());
        {
            Transaction tx(*db);
            db->execute(
                "INSERT INTO users (name, username, email, password_hash) VALUES ('Meena', 'meena', "
                "'meena@example.com', '!')");
            uid = db->last_insert_id();
            db->execute(
                "INSERT INTO companies (user_id, company_name, gst_state) VALUES (?, 'Meena Exports', "
                "'Tamil Nadu')",
                {uid});
            cid = db->last_insert_id();
            tx.commit();
        }
        p.sign_in(uid, cid);
        empty = snapshot(*db);
        // A good import first: the one the undo must keep for last.
        import_in_background(p.c(), check_buyers(p.c(), "Name,City\nKumar Textiles,Tiruppur\nAnand Mills,Salem\n"));
        flash_messages(p.c());
        p.c().get("/data");
        ASSERT_EQ(buyers_of(*db, cid), 2);
        good = snapshot(*db);

        // The disk fills: the upload's room given back, what the import
        // saved is taken out at once.
        leave_free(data, 64 * 1048576);
        const std::string token = check_buyers(p.c(), big);
        leave_free(data, kRoom);
        json j = import_in_background(p.c(), token);
        EXPECT_EQ(j.value("status", ""), "error") << j.dump();
        EXPECT_EQ(j.value("message", ""), kTakenOut);
        EXPECT_EQ(tables_apart(good, snapshot(*db)), "");

        // The disk still full when the import stops (the upload held open
        // gives no room back), so its rows stay for now.
        {
            HeldUpload held;
            j = import_with_upload_held(p.c(), data, big, held);
            EXPECT_EQ(j.value("message", ""), kNotTakenOut) << j.dump();
            const int64_t left = buyers_of(*db, cid);
            ASSERT_GT(left, 2);
            EXPECT_TRUE(has(p.c().get("/data"), "This import did not finish. Undo it to remove the records it saved."));
            // The undo never passes it over for the good import: while the
            // disk is full it saves nothing, once there is room it takes that
            // import out.
            EXPECT_EQ(p.c().post_form("/data/import/undo", {})->status, 507);
            EXPECT_EQ(buyers_of(*db, cid), left);
            held.let_go();
            ASSERT_EQ(p.c().post_form("/data/import/undo", {})->status, 302);
            auto said = flash_messages(p.c());
            p.c().get("/data");
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find(": removed " + std::to_string(left - 2) + " record(s)."), std::string::npos)
                << said[0];
            EXPECT_EQ(tables_apart(good, snapshot(*db)), "");
        }

        // Once more, and the program stops before the room comes back.
        HeldUpload held;
        j = import_with_upload_held(p.c(), data, big, held);
        EXPECT_EQ(j.value("message", ""), kNotTakenOut) << j.dump();
        EXPECT_GT(buyers_of(*db, cid), 2);
        ASSERT_EQ(p.stop(), 0);
    }

    // The space freed, the program started again holds what it held before.
    leave_free(data, 64 * 1048576);
    {
        RunningOnTmpfs p(run, uid, cid);
        auto db = Db::connect((data / "billing.db").string());
        EXPECT_EQ(tables_apart(good, snapshot(*db)), "");
        EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM import_batches WHERE summary = 'unfinished'")->i("n"), 0);
        ASSERT_EQ(p.c().post_form("/data/import/undo", {})->status, 302);
        EXPECT_EQ(tables_apart(empty, snapshot(*db)), "") << "the undo after it takes the good import";
        ASSERT_EQ(p.stop(), 0);
    }
}

TEST(ImportDiskFull, AnImportThatRunsOutOfSpaceKeepsNothingAndTheUndoNeverPassesItOver) {
    if (const char* inside = std::getenv(kInside); inside && *inside) {
        fill_the_disk_inside(inside);
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    // This same test again, in a mount namespace of its own.
    TempDir run;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kInside) + "=" + (run / "inside").string());
    fs::create_directories(run / "inside");
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    ProgramRun inner(
        run.path(), env,
        {"--mount", "--propagation", "private", "--", self.string(),
         "--gtest_filter=ImportDiskFull.AnImportThatRunsOutOfSpaceKeepsNothingAndTheUndoNeverPassesItOver"},
        "/usr/bin/unshare");
    ASSERT_TRUE(inner.started());
    EXPECT_EQ(inner.wait(sanitizer_wait(280s)), 0) << inner.out() << inner.err();
}

}  // namespace
}  // namespace vl::test
