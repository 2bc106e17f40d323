// The start-up check of billing.db.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/backup/backup.h"
#include "core/db/db.h"
#include "core/db/write_gate.h"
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

TEST(StartupCheck, NoGoodBackupLeavesTheDamagedFileWhereItIs) {
    RecoveryInstall in;
    const auto now = vl::test::local("2026-03-05 08:30:15");
    vl::test::make_live_db(in.places.database);
    vl::test::damage_page(in.places.database, vl::test::page_count(in.places.database));
    vl::test::write_file(fs::path(in.places.database.string() + "-journal"), "journal");
    // Only a backup that cannot be used: a stray SQLite file of something else.
    {
        auto db = Db::connect((in.places.backup_dir / "photos.sqlite3").string());
        db->exec_script("CREATE TABLE photos (id INTEGER PRIMARY KEY, name TEXT)");
    }
    const std::string before = vl::test::file_bytes(in.places.database);
    try {
        check_database_on_start(in.places, now);
        ADD_FAILURE() << "a damaged file without a good backup must stop the start";
    } catch (const DamagedDatabase& e) {
        EXPECT_EQ(std::string(e.what()), "The data file " + in.places.database.string() +
                                             " is damaged (database disk image is malformed) and no good backup "
                                             "was found, so it was left as it is.");
    }
    EXPECT_EQ(vl::test::file_bytes(in.places.database), before);
    EXPECT_EQ(vl::test::file_bytes(in.places.database.string() + "-journal"), "journal");
    EXPECT_TRUE(damaged_files(in.data_dir()).empty());
    EXPECT_FALSE(fs::exists(in.places.database.string() + ".part"));
}

// A file left with a rollback journal by a crash mid-save (an older version
// wrote without the write-ahead log) is sound once the journal is played
// back: the check says so and touches neither file.
TEST(StartupCheck, AFileWithAJournalToPlayBackIsNotTakenForDamage) {
    RecoveryInstall live;
    vl::test::make_live_db(live.places.database, 2);
    {
        auto db = Db::open_plain(live.places.database.string());
        ASSERT_EQ(sqlite3_exec(db->handle(),
                               "PRAGMA journal_mode = DELETE; CREATE TABLE kept (line TEXT); "
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                               "INSERT INTO kept SELECT printf('line %d of the kept lines', i) FROM n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    auto writer = Db::open_plain(live.places.database.string());
    // A save that never committed: the transaction stays open while the files are copied.
    ASSERT_EQ(sqlite3_exec(writer->handle(),
                           "PRAGMA cache_size = 2; BEGIN; UPDATE kept SET line = line || ' changed'; "
                           "INSERT INTO kept SELECT line || ' copy' FROM kept;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(writer->handle());
    RecoveryInstall in;
    fs::copy_file(live.places.database, in.places.database);
    fs::copy_file(live.places.database.string() + "-journal", in.places.database.string() + "-journal");
    writer.reset();
    const std::string db_bytes = vl::test::file_bytes(in.places.database);
    const std::string journal_bytes = vl::test::file_bytes(in.places.database.string() + "-journal");
    ASSERT_FALSE(journal_bytes.empty());
    EXPECT_EQ(check_database_on_start(in.places), std::nullopt);
    EXPECT_TRUE(vl::test::file_bytes(in.places.database) == db_bytes);
    EXPECT_TRUE(vl::test::file_bytes(in.places.database.string() + "-journal") == journal_bytes);
    EXPECT_TRUE(damaged_files(in.data_dir()).empty());
    // The first writing connection plays it back: the save never happened.
    auto db = Db::open_plain(in.places.database.string(), /*readonly=*/false);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM kept").as_int(), 500);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM kept WHERE line LIKE '%changed'").as_int(), 0);
    EXPECT_EQ(db->scalar("PRAGMA integrity_check").as_text(), "ok");
}

TEST(StartupCheck, EmptyFileIsRestoredWhenAGoodBackupExistsElseMadeAnew) {
    const auto now = vl::test::local("2026-03-05 08:30:15");
    {
        RecoveryInstall in;
        vl::test::make_live_db(in.places.backup_dir / "PelvaroApp-Backup-2026-03-01-100000-000000.sqlite3", 5);
        vl::test::write_file(in.places.database, "");
        auto msg = check_database_on_start(in.places, now);
        ASSERT_TRUE(msg);
        EXPECT_EQ(customers_in(in.places.database), 5);
        EXPECT_EQ(damaged_files(in.data_dir()), std::vector<std::string>{"billing.damaged-20260305-083015.db"});
    }
    {
        RecoveryInstall in;
        vl::test::write_file(in.places.database, "");
        EXPECT_EQ(check_database_on_start(in.places, now), std::nullopt);
        EXPECT_TRUE(fs::exists(in.places.database));
        EXPECT_EQ(fs::file_size(in.places.database), 0u);
        EXPECT_TRUE(damaged_files(in.data_dir()).empty());
    }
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

// The start-up check reads the file on its own read-only connection, in a read
// transaction, and takes no write lock or write gate for a sound file: a save
// that is half done when the check starts, and saves made while it runs, go on
// without waiting (each saving connection gives up at the first busy lock).
TEST(StartupCheck, SavesGoOnWhileASoundFileIsChecked) {
    RecoveryInstall in;
    vl::test::make_live_db(in.places.database, 3000);
    auto save = [&](Db& db, const std::string& name) {
        SharedWriteHold gate;  // as a saving request holds it
        Transaction tx(db);
        db.execute("INSERT INTO customers (company_id, name) VALUES ((SELECT MIN(id) FROM companies), ?)", {name});
        tx.commit();
    };
    auto no_waiting = [&] {
        auto db = Db::connect(in.places.database.string());
        sqlite3_busy_timeout(db->handle(), 0);
        return db;
    };

    // A save holding the write lock and the gate across the whole check, then committing.
    {
        std::promise<void> begun, checked;
        std::exception_ptr failed;
        std::thread saver([&] {
            try {
                auto db = no_waiting();
                SharedWriteHold gate;
                Transaction tx(*db);
                db->execute("INSERT INTO customers (company_id, name) VALUES ((SELECT MIN(id) FROM companies), "
                            "'Half saved')");
                begun.set_value();
                checked.get_future().wait();
                tx.commit();
            } catch (...) {
                failed = std::current_exception();
                begun.set_value();
            }
        });
        begun.get_future().wait();
        std::optional<std::string> verdict;
        std::string check_failed;
        try {
            verdict = check_database_on_start(in.places);
        } catch (const std::exception& e) {
            check_failed = e.what();
        }
        checked.set_value();
        saver.join();
        EXPECT_EQ(check_failed, "");
        EXPECT_EQ(verdict, std::nullopt);
        EXPECT_FALSE(failed) << "the half-done save failed";
    }

    // Saves made one after another while checks run on another thread.
    std::atomic<bool> done{false};
    std::atomic<int> checks{0};
    std::thread checker([&] {
        try {
            for (int i = 0; i < 5; ++i) {
                if (check_database_on_start(in.places)) break;
                ++checks;
            }
        } catch (...) {
        }
        done = true;
    });
    auto db = no_waiting();
    int saves = 0;
    std::optional<std::string> failure;
    while (!done || saves == 0) {
        try {
            save(*db, "During the check " + std::to_string(saves));
            ++saves;
        } catch (const std::exception& e) {
            failure = e.what();
            break;
        }
    }
    checker.join();
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(checks.load(), 5);
    EXPECT_EQ(customers_in(in.places.database), 3000 + 1 + saves);
}
