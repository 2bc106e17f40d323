// The real program's start-up around billing.db and its backups: damage that
// a clean close's mark cannot see, the copies a killed backup left behind,
// and a data folder that lost its data file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/backup/backup.h"
#include "core/backup/clean_close.h"
#include "core/backup/data_move.h"
#include "core/db/db.h"
#include "core/site/pipeline.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/support/flash_messages.h"
#include "tests/support/program.h"
#include "tests/support/program_owner.h"
#include "tests/support/temp_dir.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSecret = "a-program-start-test-key-of-enough-length-0123456789abcdef";

std::string filled(std::string form, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) form.replace(form.find("{" + name + "}"), name.size() + 2, value);
    return form;
}

void stop(ProgramRun& p) {
    p.signal(SIGTERM);
    ASSERT_EQ(p.wait(90s), 0) << p.err();
}

// The page of `file` whose bytes hold `marker` (numbered from 1) and the page size.
std::pair<size_t, size_t> page_holding(const fs::path& file, const std::string& marker) {
    const std::string bytes = file_bytes(file);
    const size_t page_size =
        (size_t(static_cast<unsigned char>(bytes[16])) << 8) | static_cast<unsigned char>(bytes[17]);
    const size_t at = bytes.find(marker);
    if (at == std::string::npos || page_size == 0) return {0, page_size};
    return {at / page_size + 1, page_size};
}

// Overwrites one page where it lies, as a failing disk does: the file keeps
// its size, its modification time (to the nanosecond) and its header.
void damage_keeping_identity(const fs::path& file, size_t page, size_t page_size) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string junk(page_size, '\xff');
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), off_t((page - 1) * page_size)), ssize_t(junk.size()));
    ::fsync(fd);
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_ino, before.st_ino);
}

std::vector<std::string> names_in(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path().filename().string());
    return out;
}

// After a clean close the start leaves out the full check when billing.db
// looks as the close left it. Damage that keeps the size, time and change
// counter (a failing disk) is found by the first page that reads it: the
// person is told the way back, no clean-close mark is written over the
// damaged file, and the next start's full check brings back the backup.
TEST(ProgramStart, DamageFoundByAPageSendsTheNextStartToTheFullCheck) {
    TempDir run;
    const fs::path data = run / "data", database = data / "billing.db", backups = run / "Backups";
    const fs::path log_file = run / "local" / "VELDORA" / "Logs" / "app.log";
    const std::string address(180, 'q');
    int64_t target = 0;
    ProgramOwner owner;
    {
        ProgramRun p(run.path(), program_environment(run.path(), kSecret));
        ASSERT_TRUE(p.started());
        ASSERT_NE(p.await_port(), 0) << p.out() << p.err();
        owner = add_program_owner(database, "Meena", "Meena Exports");
        {
            // Enough buyers for the table to span many pages; the one asked for
            // below sits in the middle.
            auto db = Db::connect(database.string());
            Transaction tx(*db);
            for (int i = 0; i < 400; ++i) {
                db->execute("INSERT INTO customers (company_id, name, address) VALUES (?, ?, ?)",
                            {owner.company_id, "Buyer " + std::to_string(i),
                             (i == 200 ? std::string("Damaged Lane ") : std::string("Street ")) + address});
                if (i == 200) target = db->last_insert_id();
            }
            tx.commit();
        }
        stop(p);
    }
    ASSERT_TRUE(fs::exists(data / kCleanCloseMark));
    ASSERT_EQ(names_in(backups, LOCAL_BACKUP_PREFIX).size(), 1u) << "the close made the backup to come back to";

    const auto [page, page_size] = page_holding(database, "Damaged Lane ");
    ASSERT_GT(page, 1u);
    damage_keeping_identity(database, page, page_size);
    const std::string edit = "/customers/" + std::to_string(target) + "/edit";

    {
        ProgramRun p(run.path(), program_environment(run.path(), kSecret));
        ASSERT_TRUE(p.started());
        const int port = p.await_port();
        ASSERT_NE(port, 0) << p.out() << p.err();
        ASSERT_NE(file_text(log_file).find("is as the last clean close left it; no full check is needed"),
                  std::string::npos)
            << "the damage must be of the kind the mark does not see";
        TestClient c = program_owner_client(port, kSecret, database, owner);
        // A mark that vouches for the file, as another program's clean close
        // of it would leave: the damage takes it away.
        write_file(data / kCleanCloseMark, nlohmann::json{{"file", "billing.db"}}.dump());
        auto r = c.get(edit);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 500);
        EXPECT_NE(unescape_html(r->body).find(kDamagedDatabase), std::string::npos) << r->body.substr(0, 3000);
        EXPECT_EQ(r->body.find("Something went wrong"), std::string::npos);
        r = c.get(edit, {{"Accept", "application/json"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(nlohmann::json::parse(r->body, nullptr, false).value("error", ""), kDamagedDatabase) << r->body;
        EXPECT_FALSE(fs::exists(data / kCleanCloseMark));
        stop(p);
    }
    EXPECT_FALSE(fs::exists(data / kCleanCloseMark)) << "a clean close vouched for the damaged file";
    EXPECT_TRUE(names_in(data, "billing.damaged-").empty());

    {
        ProgramRun p(run.path(), program_environment(run.path(), kSecret));
        ASSERT_TRUE(p.started());
        const int port = p.await_port();
        ASSERT_NE(port, 0) << p.out() << p.err();
        const auto kept = names_in(data, "billing.damaged-");
        EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const std::string& n) { return n.ends_with(".db"); }), 1)
            << kept.size();
        std::ifstream in(data / "backup-settings.json");
        const auto settings = nlohmann::json::parse(in, nullptr, false);
        EXPECT_NE(settings.value("recovered", "").find(LOCAL_BACKUP_PREFIX), std::string::npos) << settings.dump();
        TestClient c = program_owner_client(port, kSecret, database, owner);
        auto r = c.get(edit);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find("Damaged Lane "), std::string::npos);
        stop(p);
    }
}

// A backup killed half-way leaves its hidden copy (as large as billing.db)
// and the copy's journal files; the next start removes them, and nothing
// else: files of the same look but another name, folders and links stay.
TEST(ProgramStart, LeftoversOfAKilledBackupAreRemovedAtTheNextStart) {
    TempDir run;
    const fs::path data = run / "data", backups = run / "Backups", pen = run / "pen", mine = run / "mine";
    for (const auto& d : {data, backups, pen, mine}) fs::create_directories(d);
    write_file(data / "backup-settings.json", nlohmann::json{{"folder", pen.string()}}.dump());
    write_file(mine / "accounts.xlsx", "a person's own file");
    struct Case {
        fs::path path;
        bool removed;
    };
    const std::string copy = ".PelvaroApp-Backup-2026-03-01-100000-123456.sqlite3.Ab12Cd.tmp";
    const std::vector<Case> cases = {
        {backups / copy, true},
        {backups / (copy + "-journal"), true},
        {backups / (copy + "-wal"), true},
        {backups / (copy + "-shm"), true},
        {backups / ".pelvaro-backup-Xy34Zw.sqlite3", true},  // the name earlier versions used
        {backups / ".pelvaro-backup-Xy34Zw.sqlite3-journal", true},
        {pen / ".ZUV-Backup-2026-03-01-100000.sqlite3.Qw12Er.tmp", true},
        {pen / "ZUV-Backup-2026-03-01-100000.sqlite3.part", true},  // the name earlier versions used
        {backups / "PelvaroApp-Backup-2026-03-01-100000-123456.sqlite3", false},
        {pen / "ZUV-Backup-2026-03-01-100000.sqlite3", false},
        {backups / ".PelvaroApp-Backup-2026-03-01-100000-123456.sqlite3.Ab12C.tmp", false},
        {backups / ".PelvaroApp-Backup-2026-03-01-100000.sqlite3.Ab12Cd.tmp", false},
        {backups / ".PelvaroApp-Backup-2026-03-01-100000-123456.sqlite3.Ab12Cd.tmp.old", false},
        {backups / ".PelvaroApp-Backup-notes.sqlite3.Ab12Cd.tmp", false},
        {backups / "PelvaroApp-Backup-2026-03-01-100000-123456.sqlite3.Ab12Cd.tmp", false},
        {backups / "accounts.sqlite3.Ab12Cd.tmp", false},
        {backups / ".pelvaro-backup-Xy34Z.sqlite3", false},
        {pen / ".ZUV-Backup-2026-03-01-100000.sqlite3.Qw12Er.tmp-journal", false},
        {pen / "ZUV-Backup-2026-03-01.sqlite3.part", false},
    };
    for (const auto& c : cases) write_file(c.path, "x");
    // A folder and a link with a leftover's name are never the program's.
    const fs::path folder_named = backups / ".PelvaroApp-Backup-2026-03-01-100000-123456.sqlite3.Fo1der.tmp";
    const fs::path link_named = backups / ".PelvaroApp-Backup-2026-03-01-100000-123456.sqlite3.L1nk00.tmp";
    fs::create_directories(folder_named);
    fs::create_symlink(mine / "accounts.xlsx", link_named);

    ProgramRun p(run.path(), program_environment(run.path(), kSecret));
    ASSERT_TRUE(p.started());
    ASSERT_NE(p.await_port(), 0) << p.out() << p.err();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_directory(folder_named));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link_named)));
    EXPECT_EQ(file_bytes(mine / "accounts.xlsx"), "a person's own file");
    stop(p);
}

// The environment of a program whose data folder is the standard one under
// dir/local (no PELVARO_DATA_DIR), so that it can be moved.
std::vector<std::string> movable_environment(const fs::path& dir) {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.string(), "LOCALAPPDATA=" + (dir / "local").string(),
            "TMPDIR=" + dir.string(), "SECRET_KEY=" + std::string(kSecret)};
}

// Removes a folder made outside the test's own folder, whatever the test did.
struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The data folder may not move into a memory folder (emptied by a restart);
// and a start whose data-location.json names a folder that lost the data
// file it held stops with what happened and where the data still is,
// instead of starting a new, empty billing.db.
TEST(ProgramStart, AMovedDataFolderThatLostItsDataFileStopsTheStart) {
    TempDir run;
    const fs::path home = run / "local" / "VELDORA", old_dir = home / "Data", location = home / "data-location.json";
    const fs::path moved = run / "Moved" / "Data";
    std::random_device rd;
    RemovedAtEnd shm{"/dev/shm/veldora-move-test-" + std::to_string(rd())};
    {
        ProgramRun p(run.path(), movable_environment(run.path()));
        ASSERT_TRUE(p.started());
        const int port = p.await_port();
        ASSERT_NE(port, 0) << p.out() << p.err();
        const ProgramOwner owner = add_program_owner(old_dir / "billing.db", "Meena", "Meena Exports");
        TestClient c = program_owner_client(port, kSecret, old_dir / "billing.db", owner);

        const fs::path in_memory = shm.path / "Data";
        auto r = c.post_form("/settings/data-folder", {{"data_dir", in_memory.string()}});
        ASSERT_TRUE(r);
        const auto refused = flash_messages(c, &r);
        EXPECT_EQ(refused, std::vector<std::string>{
                               data_move::unsafe_data_folder_sentence(resolved_folder(in_memory.string()).string())});
        EXPECT_FALSE(fs::exists(shm.path));
        EXPECT_FALSE(fs::exists(location));
        c.get("/settings");

        r = c.post_form("/settings/data-folder", {{"data_dir", moved.string()}});
        ASSERT_TRUE(r);
        EXPECT_EQ(flash_messages(c, &r), std::vector<std::string>{data_move::kDone});
        stop(p);
    }
    {
        std::ifstream in(location);
        const auto loc = nlohmann::json::parse(in, nullptr, false);
        EXPECT_EQ(loc.value("data_dir", ""), moved.string());
        EXPECT_EQ(loc.value("moved_from", ""), old_dir.string());
        EXPECT_EQ(loc.value("had_database", false), true);
    }
    ASSERT_TRUE(fs::exists(moved / "billing.db"));

    // The new folder is gone, as a memory folder is after a restart.
    fs::remove_all(moved);
    std::string backup;
    {
        ProgramRun p(run.path(), movable_environment(run.path()));
        ASSERT_TRUE(p.started());
        ASSERT_EQ(p.wait(60s), 1) << p.out() << p.err();
        const std::string said = p.err();
        EXPECT_NE(said.find(filled(data_move::kLostMissing, {{"folder", moved.string()}})), std::string::npos) << said;
        const std::string old_form = data_move::kLostOldDefault;
        EXPECT_NE(said.find(filled(old_form.substr(0, old_form.find(" (")), {{"folder", old_dir.string()}})),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("To use it again, delete " + location.string() + "."), std::string::npos) << said;
        const std::string lead = "The newest good backup is ";
        const size_t at = said.find(lead);
        ASSERT_NE(at, std::string::npos) << said;
        backup = said.substr(at + lead.size(), said.find(" (made ", at) - at - lead.size());
        EXPECT_NE(said.find("copy it into " + moved.string() + " under the name billing.db."), std::string::npos)
            << said;
        EXPECT_NE(said.find(data_move::kLostThen), std::string::npos);
        EXPECT_FALSE(fs::exists(moved)) << "nothing is made in the lost folder";
    }
    ASSERT_TRUE(fs::is_regular_file(backup)) << backup;

    // The folder is back, but empty (a drive put back without its files).
    fs::create_directories(moved);
    {
        ProgramRun p(run.path(), movable_environment(run.path()));
        ASSERT_TRUE(p.started());
        ASSERT_EQ(p.wait(60s), 1) << p.out() << p.err();
        EXPECT_NE(p.err().find(filled(data_move::kLostEmpty, {{"folder", moved.string()}})), std::string::npos)
            << p.err();
        EXPECT_FALSE(fs::exists(moved / "billing.db"));
    }

    // Doing what the sentence says brings the data back.
    fs::copy_file(backup, moved / "billing.db");
    {
        ProgramRun p(run.path(), movable_environment(run.path()));
        ASSERT_TRUE(p.started());
        ASSERT_NE(p.await_port(), 0) << p.out() << p.err();
        {
            auto db = Db::open_plain((moved / "billing.db").string(), /*readonly=*/true);
            EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM companies WHERE company_name = 'Meena Exports'").as_int(), 1);
        }
        stop(p);
    }
}

}  // namespace
}  // namespace vl::test
