// Local backups, rotation, the settings file, folder checks and the full backup.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/backup/backup.h"
#include "core/db/db.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vl;
using vl::test::TempDir;

namespace {

// Checks local backups, the settings file, the chosen backup folder and the full backup against
// real files in a temporary folder. Each test that needs a database builds an Install, which owns
// the folder and hands its BackupPlaces to the code under test; names_in then shows what is left
// on disk. The early tests take one step at a time (copy, rotation, settings, folder checks), and
// the BackupNow tests run the steps together and read the outcome back from the settings. Times
// and modification times are set by hand where a name, an age or a recorded value depends on them.
struct Install {
    TempDir tmp;
    BackupPlaces places;
    Install() {
        places.database = tmp / "Data" / "billing.db";
        places.backup_dir = tmp / "Backups";
        fs::create_directories(places.database.parent_path());
        vl::test::make_live_db(places.database);
    }
};

// A missing folder gives an empty list, so a test for "nothing left behind" holds whether or not
// the failed backup had already made the folder. The names are sorted because directory_iterator
// promises no order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(BackupCreate, NamedByTimeCheckedAndComplete) {
    Install in;
    fs::path p = create_database_backup(in.places);
    EXPECT_EQ(p.parent_path(), in.places.backup_dir);
    // regex_match must fit the whole name, so a leftover suffix or a leading dot would fail here.
    // PelvaroApp-Backup-2026-03-01-100000-000000.sqlite3 is a name that passes.
    EXPECT_TRUE(std::regex_match(p.filename().string(),
                                 std::regex(R"(PelvaroApp-Backup-\d{4}-\d{2}-\d{2}-\d{6}-\d{6}\.sqlite3)")))
        << p.filename();
    EXPECT_TRUE(database_intact(p));
    auto copy = Db::open_plain(p.string(), true);
    EXPECT_EQ(copy->scalar("SELECT COUNT(*) FROM customers").as_int(), 3);
    EXPECT_TRUE(missing_required_tables(p).empty());
    // Nothing but the finished file is left behind.
    EXPECT_EQ(names_in(in.places.backup_dir), std::vector<std::string>{p.filename().string()});
}

TEST(BackupCreate, ConcurrentCallsGetDistinctFiles) {
    Install in;
    std::vector<fs::path> got(4);
    std::vector<std::thread> ts;
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
    // i is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { got[i] = create_database_backup(in.places); });
    for (auto& t : ts) t.join();
    std::sort(got.begin(), got.end());
    // std::unique finds only neighbouring duplicates, hence the sort before it; it returns end()
    // when there are none. The count of files below also shows that no call wrote over another's
    // copy.
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(names_in(in.places.backup_dir).size(), 4u);
}

TEST(BackupCreate, DamagedCopyIsRefusedAndLeavesNothing) {
    Install in;
    // Pages are numbered from 1, so the page count names the last page.
    vl::test::damage_page(in.places.database, vl::test::page_count(in.places.database));
    try {
        create_database_backup(in.places);
        FAIL() << "a damaged database was backed up";
    } catch (const DbError& e) {
        // Either the check of the copy or the copy itself refuses it.
        SUCCEED() << e.what();
    }
    EXPECT_TRUE(names_in(in.places.backup_dir).empty());
}

TEST(BackupCreate, IntegrityFailureSentence) {
    Install in;
    // Damage an index page only: the page copy succeeds, the check of the copy fails.
    auto db = Db::open_plain(in.places.database.string(), true);
    // The root page of one index on users, whichever comes first. Table rows do not live in it, so
    // a copy made page by page does not notice the damage.
    int64_t root = db->scalar("SELECT rootpage FROM sqlite_master WHERE type='index' AND tbl_name='users' LIMIT 1").as_int();
    // Closes the connection before the file is overwritten underneath it.
    db.reset();
    // Page 1 holds the file header and the schema. Damage there would make the file unreadable as
    // a database, and the copy itself would fail instead of the check after it.
    ASSERT_GT(root, 1);
    vl::test::damage_page(in.places.database, int(root));
    try {
        create_database_backup(in.places);
        FAIL();
    } catch (const DbError& e) {
        // The exact sentence proves which step refused the backup; the test before this one
        // accepts any DbError.
        EXPECT_STREQ(e.what(), "The database backup did not pass its integrity check.");
    }
    EXPECT_TRUE(names_in(in.places.backup_dir).empty());
}

TEST(BackupRotate, KeepsNewestThirtyAndIgnoresOtherFiles) {
    TempDir tmp;
    fs::path dir = tmp / "Backups";
    fs::create_directories(dir);
    auto base = vl::test::local("2026-01-01 10:00:00");
    for (int i = 0; i < 32; ++i) {
        // Names deliberately out of time order: age is judged by modification time.
        fs::path p = dir / ("PelvaroApp-Backup-" + std::to_string(100 - i) + ".sqlite3");
        vl::test::write_file(p, "x");
        vl::test::set_mtime(p, base + std::chrono::hours(i));
    }
    for (const char* other : {"PelvaroApp-notes.txt", "ZUV-Backup-1.sqlite3", "mine.sqlite3"}) {
        vl::test::write_file(dir / other, "keep");
        // Older than every backup in the folder, so a rotation that went by age alone would delete
        // these first.
        vl::test::set_mtime(dir / other, base - std::chrono::hours(100));
    }
    rotate_backups(dir);
    auto names = names_in(dir);
    // 30 backups kept and 3 other files. The count also covers ZUV-Backup-1.sqlite3, which is not
    // looked up by name below.
    EXPECT_EQ(names.size(), 33u);
    // The two oldest (i = 0 and 1) are gone.
    EXPECT_FALSE(fs::exists(dir / "PelvaroApp-Backup-100.sqlite3"));
    // This file tells the two orders apart: sorted as text, the lowest names are 100 and 69, so
    // pruning by name would have kept 99.
    EXPECT_FALSE(fs::exists(dir / "PelvaroApp-Backup-99.sqlite3"));
    EXPECT_TRUE(fs::exists(dir / "PelvaroApp-Backup-98.sqlite3"));
    EXPECT_TRUE(fs::exists(dir / "PelvaroApp-notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "mine.sqlite3"));
}

TEST(BackupSettings, ReadingNeverFails) {
    Install in;
    fs::path f = in.places.settings_file();
    // Some of these are valid JSON of the wrong type (a list, a string, null) and others do not
    // parse. Callers get an object either way and can look up keys without checking first.
    for (const char* content : {"[1,2,3]", "{not json", "", "\"text\"", "null"}) {
        vl::test::write_file(f, content);
        EXPECT_EQ(load_backup_settings(in.places), json::object()) << content;
    }
    fs::remove(f);
    EXPECT_EQ(load_backup_settings(in.places), json::object());

    // A list is replaced by an object at the next write.
    vl::test::write_file(f, "[1]");
    // The list has to be replaced before the callback runs: nlohmann's operator[] with a text key
    // throws on an array.
    update_backup_settings(in.places, [](json& s) { s["folder"] = "/mnt/pen/Bäckups"; });
    std::string text = vl::test::file_bytes(f);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\\u00e4"), std::string::npos) << text;  // non-ASCII escaped
    EXPECT_EQ(load_backup_settings(in.places)["folder"], "/mnt/pen/Bäckups");
    // No temporary file stays beside it.
    for (const auto& n : names_in(f.parent_path())) EXPECT_NE(n.rfind(".backup-settings-", 0), 0u) << n;
}

// Reading, changing and writing back must be one step for each caller. If two threads started from
// the same contents, the later write would drop the other's key and one of the eight would be
// missing.
TEST(BackupSettings, WritersKeepEachOthersKeys) {
    Install in;
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] { update_backup_settings(in.places, [&](json& s) { s["k" + std::to_string(i)] = i; }); });
    for (auto& t : ts) t.join();
    json s = load_backup_settings(in.places);
    // Looking up a missing key on this non-const object adds a null, which does not equal i, so a
    // lost key fails the comparison.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s["k" + std::to_string(i)], i);
}

TEST(BackupFolder, Problems) {
    TempDir tmp;
    const std::string full = "Type the full path of a folder, for example D:\\ZUV Backups.";
    EXPECT_EQ(folder_problem(""), full);
    EXPECT_EQ(folder_problem("relative/dir"), full);
    fs::path ok = tmp / "pen" / "ZUV Backups";
    // nullopt means the folder can be used. Neither "pen" nor the folder in it exists yet, so the
    // check creates the whole path, as the next line confirms.
    EXPECT_EQ(folder_problem(ok.string()), std::nullopt);
    EXPECT_TRUE(fs::is_directory(ok));
    EXPECT_FALSE(fs::exists(ok / ".zuv-write-test"));
    vl::test::write_file(tmp / "afile", "x");
    // A plain file in the middle of the path makes creating the folder fail for every user, root
    // included, which a test built on permissions would not.
    auto p = folder_problem((tmp / "afile" / "sub").string());
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, "The folder cannot be used (Not a directory). Is the pen drive or drive connected?");
}

// Where a copy of every company's data may not go: the operating system's
// folders, judged after links and ".." are resolved. A home folder kept under
// /var and drives mounted under /run/media are the person's own. Judging
// makes nothing.
TEST(BackupFolder, SystemFolders) {
    TempDir tmp;
    // A fixed home folder keeps the verdicts below the same whoever runs the test.
    vl::test::ScopedEnv home("HOME", "/var/home/asha");
    fs::create_directory_symlink("/etc", tmp / "link");
    struct Case {
        std::string folder;
        bool system;
    };
    // Some cases mark the edges of a rule. /run/media itself is refused while a drive below it is
    // allowed; /var/home/other is refused because only the HOME folder is excepted; /etcetera/x
    // shows that whole path parts are compared, not the leading text "/etc".
    const Case cases[] = {
        {"/", true},
        {"/etc", true},
        {"/etc/cron.d", true},
        {"/usr/local/backups", true},
        {"/bin", true},
        {"/sbin/x", true},
        {"/lib/x", true},
        {"/lib64", true},
        {"/libx32/x", true},
        {"/boot/grub", true},
        {"/dev/shm/x", true},
        {"/proc/1", true},
        {"/sys/x", true},
        {"/run/user/1000", true},
        {"/run/media", true},
        {"/var/backups", true},
        {"/var/tmp/x", true},
        {"/opt/x", true},
        {(tmp / "link").string(), true},
        {(tmp / "link" / "cron.d").string(), true},
        {(tmp / "new" / ".." / "link" / "x").string(), true},
        {"/var/home/other", true},
        {"/var/home/asha", false},
        {"/var/home/asha/Backups", false},
        {"/run/media/asha/PEN DRIVE/Backups", false},
        {"/home/asha/Backups", false},
        {"/mnt/usb/Backups", false},
        {"/media/asha/PEN", false},
        {"/etcetera/x", false},
        {(tmp / "pen").string(), false},
    };
    for (const auto& k : cases) EXPECT_EQ(system_folder(k.folder), k.system) << k.folder;
    {
        // A home folder that is a top folder itself is no exception.
        vl::test::ScopedEnv top("HOME", "/var");
        EXPECT_TRUE(system_folder("/var/x"));
    }
    // Must stop the test on failure: folder_problem creates a folder it accepts, so a wrong
    // verdict here would lead the next call to try to make one in /etc.
    ASSERT_TRUE(system_folder(tmp / "link" / "veldora-never-made"));
    auto p = folder_problem((tmp / "link" / "veldora-never-made").string());
    ASSERT_TRUE(p);
    // The message names the folder the link leads to, not the path that was typed.
    EXPECT_EQ(*p,
              "Backups cannot be kept in /etc/veldora-never-made: it is a folder of the operating system. Choose a "
              "folder in your home folder or on a pen drive.");
    EXPECT_FALSE(fs::exists("/etc/veldora-never-made"));
}

TEST(BackupNow, CopiesToChosenFolderAndRecordsSuccess) {
    Install in;
    fs::path pen = in.tmp / "pen";
    update_backup_settings(in.places, [&](json& s) { s["folder"] = pen.string(); });
    auto now = vl::test::local("2026-03-05 14:07:09");
    BackupResult r = backup_now(in.places, "manual", now);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Backup saved in " + pen.string() + ".");
    EXPECT_TRUE(database_intact(pen / "ZUV-Backup-2026-03-05-140709.sqlite3"));
    EXPECT_EQ(names_in(in.places.backup_dir).size(), 1u);
    json s = load_backup_settings(in.places);
    EXPECT_EQ(s["last_attempt"], "2026-03-05T14:07:09");
    EXPECT_EQ(s["last_backup"], "2026-03-05T14:07:09");
    EXPECT_EQ(s["last_error"], "");
    EXPECT_EQ(s["last_where"], pen.string());
    // Recording the outcome leaves the person's own setting in place.
    EXPECT_EQ(s["folder"], pen.string());

    // The same second again: one file in the chosen folder, two local copies.
    EXPECT_TRUE(backup_now(in.places, "manual", now).ok);
    // The name in the chosen folder goes down to the second, so both runs share one name. Local
    // names carry a further group of digits and stay distinct.
    EXPECT_EQ(names_in(pen).size(), 1u);
    EXPECT_EQ(names_in(in.places.backup_dir).size(), 2u);
}

TEST(BackupNow, WithoutFolderEndsInBackupsFolder) {
    Install in;
    BackupResult r = backup_now(in.places, "daily", vl::test::local("2026-03-05 14:07:09"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(load_backup_settings(in.places)["last_where"], in.places.backup_dir.string());
}

TEST(BackupNow, MissingDriveKeepsLocalCopyAndOldLastBackup) {
    Install in;
    // A plain file where a folder should be stands in for a drive that is not connected.
    vl::test::write_file(in.tmp / "notadir", "x");
    std::string folder = (in.tmp / "notadir" / "pen").string();
    update_backup_settings(in.places, [&](json& s) {
        s["folder"] = folder;
        s["last_backup"] = "2026-03-01T09:00:00";
    });
    BackupResult r = backup_now(in.places, "daily", vl::test::local("2026-03-05 14:07:09"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "The copy to " + folder + " failed (Not a directory). Check that the drive is connected.");
    EXPECT_EQ(names_in(in.places.backup_dir).size(), 1u);
    json s = load_backup_settings(in.places);
    // last_backup moves only on success, while last_attempt and last_error describe the latest
    // run. The time seeded above must therefore survive the failure.
    EXPECT_EQ(s["last_backup"], "2026-03-01T09:00:00");
    EXPECT_EQ(s["last_error"], r.message);
    EXPECT_EQ(s["last_attempt"], "2026-03-05T14:07:09");
}

TEST(BackupNow, FailedLocalCopyIsReported) {
    Install in;
    fs::remove(in.places.database);
    BackupResult r = backup_now(in.places, "manual", vl::test::local("2026-03-05 14:07:09"));
    EXPECT_FALSE(r.ok);
    // Only the opening is compared, since the reason after it comes from the failed copy.
    EXPECT_EQ(r.message.rfind("The backup could not be made: ", 0), 0u) << r.message;
    EXPECT_EQ(load_backup_settings(in.places)["last_error"], r.message);
    EXPECT_FALSE(fs::exists(in.places.database));  // no empty database was created by the attempt
}

TEST(BackupNow, ChosenFolderPrunedToThirtyByName) {
    Install in;
    fs::path pen = in.tmp / "pen";
    fs::create_directories(pen);
    for (int d = 1; d <= 30; ++d) {
        char n[64];
        // %02d keeps the order of the names equal to the order of the dates. The files are all
        // written at about the same moment, so their modification times say nothing useful about
        // age.
        std::snprintf(n, sizeof n, "ZUV-Backup-2026-01-%02d-120000.sqlite3", d);
        vl::test::write_file(pen / n, "old");
    }
    vl::test::write_file(pen / "ZUV-Backup-2026-01-01-120000.sqlite3.part", "abandoned");
    vl::test::write_file(pen / "holiday.jpg", "mine");
    update_backup_settings(in.places, [&](json& s) { s["folder"] = pen.string(); });
    ASSERT_TRUE(backup_now(in.places, "manual", vl::test::local("2026-02-01 08:00:00")).ok);
    EXPECT_FALSE(fs::exists(pen / "ZUV-Backup-2026-01-01-120000.sqlite3"));
    // The 30 old files and the new one make 31, so just one has to go. Had the .part file or the
    // picture been counted, more than one would be over the limit.
    EXPECT_TRUE(fs::exists(pen / "ZUV-Backup-2026-01-02-120000.sqlite3"));
    EXPECT_TRUE(fs::exists(pen / "ZUV-Backup-2026-02-01-080000.sqlite3"));
    EXPECT_TRUE(fs::exists(pen / "holiday.jpg"));
    EXPECT_TRUE(fs::exists(pen / "ZUV-Backup-2026-01-01-120000.sqlite3.part"));
}

TEST(BackupNow, LocalHookIsUsedWhenSet) {
    Install in;
    int calls = 0;
    set_local_backup_hook([&](const BackupPlaces& p) {
        ++calls;
        return create_database_backup(p);
    });
    EXPECT_TRUE(backup_now(in.places).ok);
    // The hook outlives this test and holds a reference to the local calls, so it is cleared
    // before the test ends; later backups would otherwise call into a dead variable.
    set_local_backup_hook(nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(BackupCreate, CommitsStillInTheLogAreInTheBackupWhichIsOneFile) {
    Install in;
    // Keep this connection open until the backup is made: when the last connection to a database
    // in WAL mode closes, SQLite moves the log into the main file, and there would be nothing left
    // to test.
    auto open = vl::test::commit_into_log(in.places.database, "Only In The Log");
    ASSERT_EQ(open->scalar("PRAGMA journal_mode").as_text(), "wal");
    // Proves the starting point: the row is not in the main file yet, so copying that file alone
    // would lose it.
    ASSERT_EQ(vl::test::named_in_main_file(in.places.database, "Only In The Log", in.tmp / "scratch"), 0);

    fs::path p = create_database_backup(in.places);
    EXPECT_TRUE(database_intact(p));
    auto copy = Db::open_plain(p.string(), true);
    EXPECT_EQ(copy->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Only In The Log'").as_int(), 1);
    // A rollback-journal file: readers (the checks above, a restore, another
    // program, a read-only drive) need nothing beside it and leave nothing.
    EXPECT_EQ(copy->scalar("PRAGMA journal_mode").as_text(), "delete");
    // Closes the copy first, so the listing shows what remains once a reader has finished.
    copy.reset();
    EXPECT_EQ(names_in(in.places.backup_dir), std::vector<std::string>{p.filename().string()});
}
