// Restore below the routes: refusals leave the live file byte for byte, and
// the swap never loses a write that was under way.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/backup/backup.h"
#include "core/db/db.h"
#include "core/db/write_gate.h"
#include "tests/core/backup/backup_test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vl;

namespace {

struct RestoreInstall {
    vl::test::TempDir tmp;
    BackupPlaces places;
    RestoreInstall() {
        places.database = tmp / "Data" / "billing.db";
        places.backup_dir = tmp / "Backups";
        fs::create_directories(places.database.parent_path());
        vl::test::make_live_db(places.database, 3);
    }
    std::vector<std::string> data_dir_names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(places.database.parent_path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST(Restore, RefusalsLeaveLiveFileByteIdentical) {
    RestoreInstall in;
    const std::string before = vl::test::file_bytes(in.places.database);
    const auto names_before = in.data_dir_names();

    fs::path partial = in.tmp / "partial.sqlite3";
    {
        auto db = Db::connect(partial.string());
        for (const auto& t : required_backup_tables())
            if (t != "users" && t != "companies") db->exec_script("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY)");
    }
    fs::path junk = in.tmp / "junk.db";
    vl::test::write_file(junk, std::string(10000, 'j'));
    fs::path damaged = in.tmp / "damaged.sqlite3";
    vl::test::make_live_db(damaged, 50);
    vl::test::damage_page(damaged, vl::test::page_count(damaged));

    struct Case {
        fs::path file;
        std::string message;  // empty: any refusal
    } cases[] = {
        {partial, "The file is missing required VELDORA tables: companies, users"},
        {junk, "file is not a database"},
        {damaged, ""},
        {in.tmp / "missing.db", ""},
    };
    for (const auto& c : cases) {
        try {
            prepare_restore(in.places, c.file);
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const std::exception& e) {
            if (!c.message.empty()) EXPECT_EQ(std::string(e.what()), c.message) << c.file;
        }
        EXPECT_TRUE(vl::test::file_bytes(in.places.database) == before) << c.file;
        EXPECT_EQ(in.data_dir_names(), names_before) << c.file;
    }
}

TEST(Restore, WalModeBackupBecomesRollbackJournalFile) {
    RestoreInstall in;
    fs::path wal = in.tmp / "wal.sqlite3";
    vl::test::make_live_db(wal, 2);
    Db::connect(wal.string())->exec_script("PRAGMA journal_mode = WAL");
    fs::path prepared = prepare_restore(in.places, wal);
    auto db = Db::open_plain(prepared.string(), true);
    EXPECT_EQ(db->scalar("PRAGMA journal_mode").as_text(), "delete");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM customers").as_int(), 2);
    db.reset();
    fs::remove(prepared);
}

TEST(Restore, MissingTablesIsARefusalForThePerson) {
    RestoreInstall in;
    fs::path other = in.tmp / "other.sqlite3";
    Db::connect(other.string())->exec_script("CREATE TABLE notes (id INTEGER PRIMARY KEY)");
    EXPECT_THROW(prepare_restore(in.places, other), RestoreRefused);
}

TEST(Restore, SwapWaitsForWritersAndKeepsTheirWorkInTheSafetyBackup) {
    RestoreInstall in;
    fs::path upload = in.tmp / "upload.sqlite3";
    vl::test::make_live_db(upload, 9);
    fs::path prepared = prepare_restore(in.places, upload);
    EXPECT_EQ(prepared.parent_path(), in.places.database.parent_path());
    EXPECT_EQ(prepared.filename().string().rfind(".pelvaro-restore-", 0), 0u);

    // A save under way when the restore starts.
    std::atomic<bool> writing{false}, committed{false};
    std::thread writer([&] {
        SharedWriteHold hold;
        auto db = Db::connect(in.places.database.string());
        Transaction tx(*db);
        db->execute("INSERT INTO customers (company_id, name) VALUES (1, 'Saved just before')");
        writing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tx.commit();
        committed = true;
    });
    while (!writing) std::this_thread::yield();
    uint64_t gen = database_generation();
    bool closed = false;
    swap_in_restore(in.places, prepared, [&] {
        closed = true;
        EXPECT_TRUE(committed.load());  // the swap waited for the save
    });
    writer.join();
    EXPECT_TRUE(closed);
    EXPECT_GT(database_generation(), gen);
    EXPECT_FALSE(fs::exists(prepared));

    auto live = Db::open_plain(in.places.database.string(), true);
    EXPECT_EQ(live->scalar("SELECT COUNT(*) FROM customers").as_int(), 9);
    // The save is not lost: it is in the safety backup of the replaced data.
    int found = 0;
    for (const auto& e : fs::directory_iterator(in.places.backup_dir)) {
        auto b = Db::open_plain(e.path().string(), true);
        found += int(b->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Saved just before'").as_int());
    }
    EXPECT_EQ(found, 1);
}

TEST(Restore, CommitsOnlyInTheLiveLogGoToTheSafetyBackupNeverIntoTheRestoredData) {
    RestoreInstall in;
    fs::path upload = in.tmp / "upload.sqlite3";
    vl::test::make_live_db(upload, 9);
    fs::path prepared = prepare_restore(in.places, upload);
    // A connection of the running program, with a save still only in the log.
    auto open = vl::test::commit_into_log(in.places.database, "Only In The Log");
    ASSERT_EQ(vl::test::named_in_main_file(in.places.database, "Only In The Log", in.tmp / "scratch"), 0);

    swap_in_restore(in.places, prepared, nullptr);
    EXPECT_FALSE(fs::exists(prepared));

    // The open connection goes on, on the restored data, and can save.
    EXPECT_EQ(open->scalar("SELECT COUNT(*) FROM customers").as_int(), 9);
    EXPECT_EQ(open->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Only In The Log'").as_int(), 0);
    {
        Transaction tx(*open);
        open->execute("INSERT INTO customers (company_id, name) VALUES (1, 'After The Restore')");
        tx.commit();
    }
    open.reset();  // the last connection: its log is folded into the file

    // Nothing of the old log came back when the file was opened anew.
    EXPECT_FALSE(fs::exists(in.places.database.string() + "-wal"));
    auto live = Db::open_plain(in.places.database.string(), true);
    EXPECT_EQ(live->scalar("PRAGMA integrity_check").as_text(), "ok");
    EXPECT_EQ(live->scalar("SELECT COUNT(*) FROM customers").as_int(), 10);
    EXPECT_EQ(live->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Only In The Log'").as_int(), 0);
    live.reset();
    // The replaced data, with that save, is in the safety backup.
    int found = 0;
    for (const auto& e : fs::directory_iterator(in.places.backup_dir)) {
        auto b = Db::open_plain(e.path().string(), true);
        found += int(b->scalar("SELECT COUNT(*) FROM customers WHERE name = 'Only In The Log'").as_int());
    }
    EXPECT_EQ(found, 1);
}

TEST(Restore, BackupWithAnotherPageSizeIsRestored) {
    RestoreInstall in;
    fs::path upload = in.tmp / "upload.sqlite3";
    vl::test::make_live_db(upload, 4);
    Db::open_plain(upload.string())->exec_script("PRAGMA journal_mode = DELETE; PRAGMA page_size = 8192; VACUUM;");
    ASSERT_EQ(Db::open_plain(upload.string(), true)->scalar("PRAGMA page_size").as_int(), 8192);
    int64_t live_page_size = Db::open_plain(in.places.database.string(), true)->scalar("PRAGMA page_size").as_int();
    ASSERT_NE(live_page_size, 8192);

    swap_in_restore(in.places, prepare_restore(in.places, upload), nullptr);
    auto live = Db::open_plain(in.places.database.string(), true);
    EXPECT_EQ(live->scalar("PRAGMA integrity_check").as_text(), "ok");
    EXPECT_EQ(live->scalar("SELECT COUNT(*) FROM customers").as_int(), 4);
    EXPECT_EQ(live->scalar("PRAGMA page_size").as_int(), live_page_size);
}

TEST(WriteGate, ExclusiveWaitsForSharedAndKeepsNewWritersOut) {
    std::atomic<int> order{0};
    std::atomic<bool> held{false};
    int writer_done_at = -1, second_at = -1;
    std::thread first([&] {
        SharedWriteHold h;
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writer_done_at = order++;
    });
    while (!held) std::this_thread::yield();
    std::thread swapper([&] {
        ExclusiveWriteHold x;
        ++order;  // inside the exclusive section
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread second([&] {
        SharedWriteHold h;  // queued behind the waiting swap
        second_at = order++;
    });
    first.join();
    swapper.join();
    second.join();
    EXPECT_EQ(writer_done_at, 0);
    EXPECT_EQ(second_at, 2);
}

TEST(WriteGate, ARequestHoldingTheGateCanSwapAndTimeoutRestoresHolds) {
    SharedWriteHold mine;  // the restore request's own hold
    {
        ExclusiveWriteHold x(std::chrono::milliseconds(500));
        EXPECT_EQ(write_gate_shared_depth(), 0);
    }
    EXPECT_EQ(write_gate_shared_depth(), 1);

    std::atomic<bool> held{false}, release{false};
    std::thread other([&] {
        SharedWriteHold h;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::yield();
    EXPECT_THROW(ExclusiveWriteHold(std::chrono::milliseconds(50)), WriteGateBusy);
    EXPECT_EQ(write_gate_shared_depth(), 1);
    release = true;
    other.join();
}
