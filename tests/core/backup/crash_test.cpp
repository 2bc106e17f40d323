// A writer killed with SIGKILL at random moments never loses a committed row
// and never leaves a damaged file; a backup taken while it writes is intact.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "core/backup/backup.h"
#include "core/db/db.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vl;

namespace {

// The child: saves customers one transaction at a time, each with an edit of
// an earlier row (so commits touch several pages), and reports an id through
// the pipe only after its commit returned.
[[noreturn]] void writer_child(const std::string& db_path, int out_fd, int64_t company_id, unsigned seed) {
    try {
        std::mt19937 rng(seed);
        auto db = Db::connect(db_path);
        for (;;) {
            Transaction t(*db);
            db->execute("INSERT INTO customers (company_id, name, address) VALUES (?, '', ?)",
                        {company_id, std::string(200 + rng() % 3000, 'a' + char(rng() % 26))});
            int64_t id = db->last_insert_id();
            db->execute("UPDATE customers SET name = ? WHERE id = ?", {"Customer " + std::to_string(id), id});
            db->execute("UPDATE customers SET city = ? WHERE id = (SELECT MIN(id) FROM customers)", {std::to_string(id)});
            t.commit();
            if (::write(out_fd, &id, sizeof id) != sizeof id) ::_exit(3);
            if (rng() % 4 == 0) ::usleep(500);
        }
    } catch (...) {
        ::_exit(2);
    }
}

// The writer program beside the tests; a fresh process, so nothing of this
// test process (its threads, SQLite's locks) can stall it.
std::string crash_tool() {
    const char* dir = std::getenv("VELDORA_TEST_BINARY_DIR");
    fs::path p = fs::path(dir ? dir : VELDORA_BINARY_DIR) / "veldora-crashtest";
    return fs::exists(p) ? p.string() : std::string();
}

pid_t start_writer(const std::string& tool, const std::string& db_path, int64_t company_id, int out_fd, int read_fd,
                   unsigned seed) {
    if (tool.empty()) {
        // Built without the tool: the same loop in a forked child.
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(read_fd);
            writer_child(db_path, out_fd, company_id, seed);
        }
        return pid;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The pipe is close-on-exec (no other child may keep it open); the writer
    // gets its end as descriptor 3.
    posix_spawn_file_actions_adddup2(&fa, out_fd, 3);
    std::vector<std::string> args = {tool, db_path, std::to_string(company_id), "3", std::to_string(seed)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

std::vector<int64_t> read_ids(int fd) {
    std::vector<int64_t> ids;
    int64_t id;
    while (::read(fd, &id, sizeof id) == sizeof id) ids.push_back(id);
    return ids;
}

}  // namespace

TEST(BackupCrash, KilledWriterKeepsEveryCommittedRowAndBackupsStayIntact) {
    vl::test::TempDir tmp;
    BackupPlaces pl{tmp / "Data" / "billing.db", tmp / "Backups"};
    fs::create_directories(pl.database.parent_path());
    vl::test::make_live_db(pl.database, 0);
    int64_t company_id = Db::connect(pl.database.string())->scalar("SELECT id FROM companies").as_int();
    // The writer commits into the write-ahead log, as the program does: a
    // kill leaves committed rows in billing.db-wal, not yet in the file.
    ASSERT_EQ(Db::open_plain(pl.database.string(), true)->scalar("PRAGMA journal_mode").as_text(), "wal");

    const std::string tool = crash_tool();
    std::mt19937 rng(20260305);
    std::set<int64_t> committed;
    int backups_checked = 0;
    const int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_t pid = start_writer(tool, pl.database.string(), company_id, fds[1], fds[0], unsigned(run));
        ASSERT_GT(pid, 0);
        ::close(fds[1]);
        // Wait for the writer's first commit before timing the kill: a loaded
        // machine can take longer than the random delay just to start it, and
        // a writer killed before writing proves nothing.
        std::vector<int64_t> ids;
        {
            pollfd pfd{fds[0], POLLIN, 0};
            int64_t first = 0;
            ASSERT_EQ(::poll(&pfd, 1, 30000), 1) << "the writer never committed in run " << run;
            ASSERT_EQ(::read(fds[0], &first, sizeof first), ssize_t(sizeof first));
            ids.push_back(first);
        }
        // Drain the pipe while the child runs so it never blocks on a full pipe.
        std::thread reader([&] {
            auto rest = read_ids(fds[0]);
            ids.insert(ids.end(), rest.begin(), rest.end());
        });

        if (run % 5 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fs::path b = create_database_backup(pl);
            EXPECT_TRUE(database_intact(b)) << b;
            EXPECT_TRUE(missing_required_tables(b).empty());
            ++backups_checked;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        reader.join();
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
        committed.insert(ids.begin(), ids.end());

        // The next opener rolls back whatever the kill interrupted.
        auto db = Db::connect(pl.database.string());
        ASSERT_EQ(db->scalar("PRAGMA integrity_check").as_text(), "ok") << "run " << run;
        std::set<int64_t> present;
        for (const Row& r : db->query("SELECT id, name FROM customers WHERE name LIKE 'Customer %'")) {
            present.insert(r.i("id"));
            EXPECT_EQ(r.s("name"), "Customer " + std::to_string(r.i("id")));
        }
        for (int64_t id : committed) ASSERT_TRUE(present.count(id)) << "committed row " << id << " lost in run " << run;
        // Every transaction is whole: no row without its edit.
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customers WHERE name = ''").as_int(), 0);
    }
    EXPECT_GT(committed.size(), size_t(kRuns));
    EXPECT_EQ(backups_checked, kRuns / 5);
}
