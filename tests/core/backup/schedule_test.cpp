// The daily rule, the closing rule, the status record and the daily thread.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/backup/backup.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vl;
using vl::test::local;

// The clock is fixed at 14:00:00 and each row changes only the stored settings. A finished backup
// counts by calendar day, not by 24 hours: one at 23:59:59 yesterday is only about 14 hours old,
// yet a new one is due. A failed attempt, meaning last_error is not empty, holds the next try back
// for 10800 s: from 11:00:01 it is 10799 s and still waits, from 11:00:00 it is 10800 s and is
// due. Values that cannot be read as times are ignored here, which leaves the backup due.
TEST(BackupDue, DailyRuleAtItsBoundaries) {
    const auto now = local("2026-03-05 14:00:00");
    struct Case {
        const char* what;
        json settings;
        bool due;
    } cases[] = {
        {"never backed up", json::object(), true},
        {"done today", {{"last_backup", "2026-03-05T00:00:01"}}, false},
        {"done yesterday", {{"last_backup", "2026-03-04T23:59:59"}}, true},
        {"failed 10799 s ago", {{"last_attempt", "2026-03-05T11:00:01"}, {"last_error", "x"}}, false},
        {"failed 10800 s ago", {{"last_attempt", "2026-03-05T11:00:00"}, {"last_error", "x"}}, true},
        {"attempt without error", {{"last_attempt", "2026-03-05T13:59:00"}, {"last_error", ""}}, true},
        {"unparsable attempt ignored", {{"last_attempt", "yesterday"}, {"last_error", "x"}}, true},
        {"failed attempt after midnight catch-up",
         {{"last_backup", "2026-03-04T10:00:00"}, {"last_attempt", "2026-03-05T13:00:00"}, {"last_error", "x"}},
         false},
        {"value of the wrong type", {{"last_backup", 5}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(daily_backup_due(c.settings, now), c.due) << c.what;
}

// The closing rule looks at elapsed seconds, not at the day: a backup is due once 600 s have
// passed since the last one, or when there is none. Unlike the daily rule with its unreadable
// values, a last_backup that does not parse throws, so a caller has to be ready for
// std::invalid_argument.
TEST(BackupDue, CloseRuleAtItsBoundaries) {
    const auto now = local("2026-03-05 14:10:00");
    EXPECT_FALSE(close_backup_due({{"last_backup", "2026-03-05T14:00:01"}}, now));  // 599 s
    EXPECT_TRUE(close_backup_due({{"last_backup", "2026-03-05T14:00:00"}}, now));   // 600 s
    EXPECT_TRUE(close_backup_due(json::object(), now));
    EXPECT_THROW(close_backup_due({{"last_backup", "soon"}}, now), std::invalid_argument);
}

// The missing backup folder is the proof that nothing was copied, so the two skipping cases have
// to run before the one that makes a backup.
TEST(BackupOnClose, SkipsRecentAndUnparsableMakesNoBackup) {
    vl::test::TempDir tmp;
    BackupPlaces pl{tmp / "Data" / "billing.db", tmp / "Backups"};
    fs::create_directories(pl.database.parent_path());
    vl::test::make_live_db(pl.database);
    const auto now = local("2026-03-05 14:10:00");

    update_backup_settings(pl, [](json& s) { s["last_backup"] = "2026-03-05T14:00:01"; });
    backup_on_close(pl, now);
    EXPECT_FALSE(fs::exists(pl.backup_dir));

    // close_backup_due throws on such a value; backup_on_close must not let that out, since it
    // would fail the test here, and must not take it as due either.
    update_backup_settings(pl, [](json& s) { s["last_backup"] = "garbage"; });
    backup_on_close(pl, now);
    EXPECT_FALSE(fs::exists(pl.backup_dir));

    update_backup_settings(pl, [](json& s) { s["last_backup"] = "2026-03-05T14:00:00"; });
    backup_on_close(pl, now);
    // The time recorded is the one passed in, not the wall clock, so it can be compared exactly.
    EXPECT_EQ(load_backup_settings(pl)["last_backup"], "2026-03-05T14:10:00");
}

// Days are counted between calendar dates: from 23:59 on 2 March to 09:00 on 8 March is under five
// and a half days, but gives 6. The warning starts at 7 days, and also shows when there is no last
// backup or its time cannot be read; in both cases days stays empty.
TEST(BackupStatus, DaysAndWarning) {
    vl::test::TempDir tmp;
    BackupPlaces pl{tmp / "billing.db", tmp / "Backups"};
    const auto now = local("2026-03-08 09:00:00");
    BackupStatus none = backup_status(pl, now);
    EXPECT_EQ(none.last, "");
    EXPECT_FALSE(none.days.has_value());
    EXPECT_TRUE(none.warn);

    struct Case {
        const char* last;
        int days;
        bool warn;
    } cases[] = {{"2026-03-02T23:59:00", 6, false}, {"2026-03-01T00:00:00", 7, true}, {"2026-03-08T08:00:00", 0, false}};
    for (const auto& c : cases) {
        update_backup_settings(pl, [&](json& s) {
            s["last_backup"] = c.last;
            s["folder"] = "/mnt/pen";
            s["recovered"] = "2026-03-01 10:00|PelvaroApp-Backup-x.sqlite3";
        });
        BackupStatus st = backup_status(pl, now);
        ASSERT_TRUE(st.days.has_value()) << c.last;
        EXPECT_EQ(*st.days, c.days) << c.last;
        EXPECT_EQ(st.warn, c.warn) << c.last;
        // The shown time drops the T and the seconds: "2026-03-02T23:59:00" becomes "2026-03-02
        // 23:59".
        EXPECT_EQ(st.last, std::string(c.last).substr(0, 10) + " " + std::string(c.last).substr(11, 5));
        EXPECT_EQ(st.folder, "/mnt/pen");
        EXPECT_EQ(st.recovered, "2026-03-01 10:00|PelvaroApp-Backup-x.sqlite3");
    }
    update_backup_settings(pl, [](json& s) { s["last_backup"] = "not a date"; });
    BackupStatus bad = backup_status(pl, now);
    EXPECT_FALSE(bad.days.has_value());
    EXPECT_TRUE(bad.warn);
}

namespace {
// Linux lists each thread of the process as a folder here, with its name in comm. The kernel keeps
// at most 15 characters of a name, so a longer one would never match.
bool thread_named(const std::string& name) {
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(e.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) return true;
    }
    return false;
}
}  // namespace

TEST(BackupScheduler, RunsDueBackupOnceAndStopsPromptly) {
    vl::test::TempDir tmp;
    BackupPlaces pl{tmp / "Data" / "billing.db", tmp / "Backups"};
    fs::create_directories(pl.database.parent_path());
    vl::test::make_live_db(pl.database);

    SchedulerOptions opt;
    // The scheduler reaches pl by reference, so it has to be stopped before pl goes out of scope.
    // The checks between start and stop are EXPECT, not ASSERT, because an early return would skip
    // the stop.
    opt.places = [&] { return pl; };
    // The clock stands still, so every round sees the same day: the first makes the backup and
    // records it, and the later ones find it done.
    opt.clock = [] { return local("2026-03-05 14:00:00"); };
    opt.first_delay = std::chrono::milliseconds(10);
    opt.period = std::chrono::milliseconds(20);
    start_scheduler(opt);
    start_scheduler(opt);  // a second start does nothing
    EXPECT_TRUE(scheduler_running());
    EXPECT_TRUE(thread_named("daily-backup"));
    // Four rounds need well under a second with these delays; the ten seconds only keep a
    // scheduler that never runs from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (scheduler_rounds() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop_scheduler();
    EXPECT_FALSE(scheduler_running());
    EXPECT_GE(scheduler_rounds(), 4);
    // Several rounds on one day: exactly one backup.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(pl.backup_dir)) ++n;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(load_backup_settings(pl)["last_backup"], "2026-03-05T14:00:00");
}

// The hour-long period puts the thread to sleep after its first round, so a quick stop shows that
// the sleep is interrupted and not waited out.
TEST(BackupScheduler, StopInterruptsLongSleepAndClientSkips) {
    vl::test::TempDir tmp;
    BackupPlaces pl{tmp / "Data" / "billing.db", tmp / "Backups"};
    fs::create_directories(pl.database.parent_path());
    vl::test::make_live_db(pl.database);
    SchedulerOptions opt;
    opt.places = [&] { return pl; };
    opt.is_network_client = [] { return true; };
    opt.first_delay = std::chrono::milliseconds(0);
    opt.period = std::chrono::hours(1);
    start_scheduler(opt);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A round has to be counted before the stop, or the missing backup folder could simply mean
    // that no round ever ran.
    while (scheduler_rounds() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto t0 = std::chrono::steady_clock::now();
    stop_scheduler();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(pl.backup_dir));  // an office-network client never backs up
    stop_scheduler();                          // twice is harmless
}
