// The start-up check of billing.db.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/backup/backup.h"
#include "core/db/db.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vl;

namespace {

struct RecoveryInstall {
    vl::test::TempDir tmp;
    BackupPlaces places;
    RecoveryInstall() {
        places.database = tmp / "Data" / "billing.db";
        places.backup_dir = tmp / "Backups";
        fs::create_directories(places.database.parent_path());
        fs::create_directories(places.backup_dir);
    }
    fs::path data_dir() const { return places.database.parent_path(); }
};

int64_t customers_in(const fs::path& p) {
    auto db = Db::open_plain(p.string(), true);
    return db->scalar("SELECT COUNT(*) FROM customers").as_int();
}

// The kept damaged files (their -wal, -shm and -journal aside).
std::vector<std::string> damaged_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.rfind("billing.damaged-", 0) == 0 && e.path().extension() == ".db") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(StartupCheck, SoundOrMissingDatabaseIsLeftAlone) {
    RecoveryInstall in;
    EXPECT_EQ(check_database_on_start(in.places), std::nullopt);
    vl::test::make_live_db(in.places.database);
    std::string before = vl::test::file_bytes(in.places.database);
    EXPECT_EQ(check_database_on_start(in.places), std::nullopt);
    EXPECT_EQ(vl::test::file_bytes(in.places.database), before);
}

TEST(StartupCheck, NewestIntactBackupOfThisProgramIsRestored) {
    RecoveryInstall in;
    const auto now = vl::test::local("2026-03-05 08:30:15");
    // An intact older backup (5 customers) in the Backups folder.
    fs::path good = in.places.backup_dir / "PelvaroApp-Backup-2026-03-01-100000-000000.sqlite3";
    vl::test::make_live_db(good, 5);
    vl::test::set_mtime(good, now - std::chrono::hours(96));
    // A newer damaged one in the chosen folder.
    fs::path pen = in.tmp / "pen";
    fs::create_directories(pen);
    fs::path bad = pen / "ZUV-Backup-2026-03-04-100000.sqlite3";
    vl::test::make_live_db(bad, 7);
    vl::test::damage_page(bad, vl::test::page_count(bad));
    vl::test::set_mtime(bad, now - std::chrono::hours(24));
    // The newest of all: a sound SQLite file of something else.
    fs::path stray = pen / "photos.sqlite3";
    {
        auto db = Db::connect(stray.string());
        db->exec_script("CREATE TABLE photos (id INTEGER PRIMARY KEY, name TEXT)");
    }
    vl::test::set_mtime(stray, now - std::chrono::hours(1));
    // Hidden files and other extensions never qualify.
    vl::test::write_file(in.places.backup_dir / ".pelvaro-backup-abc.sqlite3", "half");
    update_backup_settings(in.places, [&](json& s) { s["folder"] = pen.string(); });

    // The live file: damaged, with a journal beside it.
    vl::test::make_live_db(in.places.database, 2);
    std::string damaged_bytes(4096, '\x5a');
    vl::test::write_file(in.places.database, "SQLite format 3" + damaged_bytes);
    vl::test::write_file(fs::path(in.places.database.string() + "-journal"), "journal");

    auto msg = check_database_on_start(in.places, now);
    ASSERT_TRUE(msg);
    EXPECT_EQ(*msg,
              "The data file was damaged, so the newest good backup (PelvaroApp-Backup-2026-03-01-100000-000000.sqlite3) "
              "was restored. The damaged file was kept as billing.damaged-20260305-083015.db.");
    EXPECT_TRUE(database_intact(in.places.database));
    EXPECT_EQ(customers_in(in.places.database), 5);
    // The damaged file and its journal are kept, byte for byte.
    fs::path kept = in.data_dir() / "billing.damaged-20260305-083015.db";
    EXPECT_EQ(vl::test::file_bytes(kept), "SQLite format 3" + damaged_bytes);
    EXPECT_EQ(vl::test::file_bytes(kept.string() + "-journal"), "journal");
    EXPECT_FALSE(fs::exists(in.places.database.string() + "-journal"));
    EXPECT_FALSE(fs::exists(in.places.database.string() + ".part"));
    EXPECT_EQ(load_backup_settings(in.places)["recovered"],
              "2026-03-05 08:30|PelvaroApp-Backup-2026-03-01-100000-000000.sqlite3");
    // The backups themselves are untouched.
    EXPECT_TRUE(fs::exists(good));
    EXPECT_TRUE(fs::exists(stray));
}

TEST(StartupCheck, NoGoodBackupKeepsDamagedFile) {
    RecoveryInstall in;
    const auto now = vl::test::local("2026-03-05 08:30:15");
    vl::test::make_live_db(in.places.database);
    vl::test::damage_page(in.places.database, vl::test::page_count(in.places.database));
    std::string before = vl::test::file_bytes(in.places.database);
    auto msg = check_database_on_start(in.places, now);
    ASSERT_TRUE(msg);
    EXPECT_EQ(*msg, "The data file was damaged and no good backup was found. The damaged file was kept as "
                    "billing.damaged-20260305-083015.db.");
    EXPECT_FALSE(fs::exists(in.places.database));
    EXPECT_EQ(vl::test::file_bytes(in.data_dir() / "billing.damaged-20260305-083015.db"), before);

    // A second damaged start in the same second never overwrites the first kept copy.
    vl::test::make_live_db(in.places.database);
    vl::test::damage_page(in.places.database, vl::test::page_count(in.places.database));
    ASSERT_TRUE(check_database_on_start(in.places, now));
    EXPECT_EQ(damaged_files(in.data_dir()).size(), 2u);
}

namespace {

// The files a program killed now would leave: billing.db and its log as they
// are on disk while `open` (a connection of that program) is still open, put
// in `into`'s data folder. With `with_index` the -shm comes too, as after a
// killed process; without it, as after a machine that lost its memory.
void copy_as_left_by_a_crash(const fs::path& db, const RecoveryInstall& into, bool with_index) {
    for (const char* sfx : {"", "-wal", "-shm"}) {
        if (std::string(sfx) == "-shm" && !with_index) continue;
        fs::copy_file(db.string() + sfx, into.places.database.string() + sfx);
    }
}

}  // namespace

TEST(StartupCheck, SoundFileWithCommitsStillInItsLogIsKeptWhole) {
    RecoveryInstall live;
    vl::test::make_live_db(live.places.database, 2);
    auto open = vl::test::commit_into_log(live.places.database, "Only In The Log");
    for (bool with_index : {true, false}) {
        RecoveryInstall in;
        copy_as_left_by_a_crash(live.places.database, in, with_index);
        ASSERT_EQ(vl::test::named_in_main_file(in.places.database, "Only In The Log", in.tmp / "scratch"), 0);
        EXPECT_EQ(check_database_on_start(in.places), std::nullopt) << with_index;
        EXPECT_TRUE(damaged_files(in.data_dir()).empty());
        auto db = Db::connect(in.places.database.string());
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Only In The Log'").as_int(), 1);
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customers").as_int(), 3);
    }
}

TEST(StartupCheck, DamagedFileIsSetAsideWithItsLogAndTheBackupGetsNone) {
    const auto now = vl::test::local("2026-03-05 08:30:15");
    RecoveryInstall live;
    vl::test::make_live_db(live.places.database, 2);
    auto open = vl::test::commit_into_log(live.places.database, "Only In The Log");
    RecoveryInstall in;
    copy_as_left_by_a_crash(live.places.database, in, true);
    open.reset();
    const std::string wal = vl::test::file_bytes(in.places.database.string() + "-wal");
    ASSERT_FALSE(wal.empty());
    vl::test::write_file(in.places.database, "SQLite format 3" + std::string(4096, '\x5a'));
    fs::path good = in.places.backup_dir / "PelvaroApp-Backup-2026-03-01-100000-000000.sqlite3";
    vl::test::make_live_db(good, 5);

    ASSERT_TRUE(check_database_on_start(in.places, now));
    fs::path kept = in.data_dir() / "billing.damaged-20260305-083015.db";
    // The log with its commits goes along byte for byte; the index beside it
    // is SQLite's to rebuild and readers may have refreshed it.
    EXPECT_TRUE(vl::test::file_bytes(kept.string() + "-wal") == wal);
    EXPECT_TRUE(fs::exists(kept.string() + "-shm"));
    // The restored file starts without a log: the damaged file's log would
    // otherwise be applied to it.
    EXPECT_FALSE(fs::exists(in.places.database.string() + "-wal"));
    EXPECT_FALSE(fs::exists(in.places.database.string() + "-shm"));
    EXPECT_EQ(customers_in(in.places.database), 5);
    auto db = Db::connect(in.places.database.string());
    EXPECT_EQ(db->scalar("PRAGMA integrity_check").as_text(), "ok");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customers").as_int(), 5);
}
